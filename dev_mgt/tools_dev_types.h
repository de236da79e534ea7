// Device kinds, the constant device table and identification of an open
// device by its hardware-id register.
#ifndef DEV_MGT_TOOLS_DEV_TYPES_H
#define DEV_MGT_TOOLS_DEV_TYPES_H

#include <sys/types.h>

#include "dm_kind_columns.h"
#include "dvio.h"

typedef enum dm_dev_id {
    DeviceStartMarker = 0,
    DeviceOrvel = 0,
    DeviceQuist = 1,
    DeviceDremm = 2,
    DeviceDremmMF = 3,
    DeviceOrvel2 = 4,
    DevicePallo = 5,
    DeviceVexor = 6,
    DeviceVexorB0 = 7,
    DeviceKurren = 8,
    DeviceTrelle = 9,
    DeviceGorv = 10,
    DeviceFenn = 11,
    DeviceBrask = 12,
    DeviceLomar = 13,
    DeviceMarlo = 14,
    DeviceTalvi = 15,
    DeviceEndMarker = 16
} dm_dev_id_t;

typedef enum dm_dev_type { DM_HCA = 0, DM_SWITCH = 1, DM_BRIDGE = 2 } dm_dev_type;

// Hardware-id register and the two registers of the fallbacks.
enum { DM_HW_ID_ADDR = 0xf0014, DM_HW_ID_ALT_ADDR = 0x60014, DM_DREMM_ADDR = 0x82600 };

// The device table: one row per kind, in kind order (checked where the
// table's functions are defined). Here so that code below identification
// (the access library's per-kind quirks) names a kind's hardware id from
// the one table without linking this library.
namespace tools_dev_types {

// One row of the device table.
struct dev_info {
    dm_dev_id_t dm_id;
    u_int16_t hw_dev_id;
    int hw_rev_id;  // -1: any revision
    int sw_dev_id;
    const char* name;
    const char* ext_name;
    int port_num;
    dm_dev_type dev_type;
    dm_kind_facts mgt;  // device-management presets of the kind
};

// Capability masks, named by what they hold.
inline constexpr u_int32_t kCapsQuist = DM_CAP_PORT_LEDS | DM_CAP_BOOT_STS | DM_CAP_STS_LEDS;
inline constexpr u_int32_t kCapsHarbal = kCapsQuist | DM_CAP_FREQ;
inline constexpr u_int32_t kCapsFerrox = kCapsHarbal | DM_CAP_THERM;
inline constexpr u_int32_t kCapsKurren = DM_CAP_PORT_LEDS | DM_CAP_THERM | DM_CAP_FREQ;
inline constexpr u_int32_t kCapsTrelle = DM_CAP_THERM | DM_CAP_FREQ;
inline constexpr u_int32_t kCapsGorv =
    DM_CAP_PORT_LEDS | DM_CAP_STS_LEDS | DM_CAP_THERM | DM_CAP_FANS | DM_CAP_FREQ | DM_CAP_PORT_MAP;
static_assert(kCapsQuist == 0x0b && kCapsHarbal == 0x8b && kCapsFerrox == 0x9b && kCapsKurren == 0x91 &&
                  kCapsTrelle == 0x90 && kCapsGorv == 0x1b9,
              "capability masks");

// Configured core clock sources: reference MHz, PLL word, select word,
// correction word, rules.
inline constexpr dm_core_pll kNoPll = {0, 0, 0, 0, 0};
inline constexpr dm_core_pll kNoPllError = {0, 0, 0, 0, DM_PLL_NONE_IS_ERROR};
inline constexpr dm_core_pll kPllVexor = {156.25, 0x1fb78, 0, 0, 0};
// The double nearest 156.25 / 3.
inline constexpr dm_core_pll kPllKurren = {52.083333333333336, 0xf0200, 0, 0, 0};
inline constexpr dm_core_pll kPllTrelle = {156.25, 0xf0200, 0, 0, 0};
inline constexpr dm_core_pll kPllGorv = {312.5, 0xf0200, 0xf0294, 0, DM_PLL_HALF_RATE_CHECK};
inline constexpr dm_core_pll kPllFenn = {312.5, 0xf0200, 0xf0594, 0xf107c,
                                         DM_PLL_REF200_BIT25 | DM_PLL_HALF_RATE_CHECK};
inline constexpr dm_core_pll kPllBrask = {312.5, 0xf0200, 0, 0,
                                          DM_PLL_REF200_BIT25 | DM_PLL_HALF_REF_BIT24 | DM_PLL_HALF_RATE_CHECK};

// Device-management columns: caps, GMON word, status-LED table, free-running
// counter (high, low), core clock, thermal generation, PWMs, tachometers.
inline constexpr dm_kind_facts kNoMgt = {0, 0, DM_STS_LEDS_NONE, 0, 0, kNoPll, DM_THERM_NONE, -1, -1};
inline constexpr dm_kind_facts kMgtQuist = {kCapsQuist, 0xf0140, DM_STS_LEDS_QUIST, 0, 0, kNoPll, DM_THERM_NONE,
                                            -1,         -1};
inline constexpr dm_kind_facts kMgtDremm = {
    kCapsHarbal, 0xf0140, DM_STS_LEDS_QUIST, 0xf0134, 0xf0138, kNoPll, DM_THERM_NONE, -1, -1};

inline constexpr dev_info g_devs_info[] = {
    {DeviceOrvel, 0xa87c, -1, -1, "Orvel", "Skelda", 8, DM_SWITCH, kNoMgt},
    {DeviceQuist, 0x5a44, -1, -1, "Quist", "Harbal", 2, DM_HCA, kMgtQuist},
    {DeviceDremm, 0x6278, -1, 25208, "Dremm", "HarbalIIIEx", 2, DM_HCA, kMgtDremm},
    {DeviceDremmMF, 0x6278, -1, 25218, "DremmMF", "HarbalIIIEx_MF", 2, DM_HCA, kMgtDremm},
    {DeviceOrvel2,
     0xb924,
     -1,
     -1,
     "Orvel2",
     "SkeldaIII",
     24,
     DM_SWITCH,
     {DM_CAP_FREQ, 0, DM_STS_LEDS_NONE, 0x60128, 0x6012c, kNoPll, DM_THERM_NONE, -1, -1}},
    {DevicePallo,
     0x6274,
     -1,
     -1,
     "Pallo",
     "HarbalIIILx",
     1,
     DM_HCA,
     {kCapsHarbal, 0xf0840, DM_STS_LEDS_PALLO, 0xf02c8, 0xf02cc, kNoPll, DM_THERM_NONE, -1, -1}},
    {DeviceVexor,
     0x190,
     0xa0,
     -1,
     "Vexor",
     "Ferrox",
     2,
     DM_HCA,
     {kCapsFerrox, 0xf0018, DM_STS_LEDS_VEXOR, 0xf00b8, 0xf00bc, kPllVexor, DM_THERM_VEXOR, -1, -1}},
    {DeviceVexorB0,
     0x190,
     0xb0,
     -1,
     "VexorB0",
     "Ferrox2",
     2,
     DM_HCA,
     {kCapsFerrox, 0xf0018, DM_STS_LEDS_VEXOR, 0xf00b8, 0xf00bc, kPllVexor, DM_THERM_OLD, -1, -1}},
    {DeviceKurren,
     0x1b3,
     -1,
     -1,
     "Kurren",
     "SkeldaIV",
     36,
     DM_SWITCH,
     {kCapsKurren, 0, DM_STS_LEDS_NONE, 0xf0128, 0xf012c, kPllKurren, DM_THERM_OLD, -1, -1}},
    {DeviceTrelle,
     0x17d4,
     -1,
     -1,
     "Trelle",
     "Quenta",
     0,
     DM_BRIDGE,
     {kCapsTrelle, 0, DM_STS_LEDS_NONE, 0xf0128, 0xf012c, kPllTrelle, DM_THERM_OLD, -1, -1}},
    {DeviceGorv,
     0x245,
     -1,
     -1,
     "Gorv",
     "Palisk",
     64,
     DM_SWITCH,
     {kCapsGorv, 0, DM_STS_LEDS_GORV, 0xf0128, 0xf012c, kPllGorv, DM_THERM_NEW, 5, 10}},
    {DeviceFenn,
     0x1f5,
     -1,
     -1,
     "Fenn",
     "Ferrox3",
     2,
     DM_HCA,
     {kCapsFerrox, 0xf0018, DM_STS_LEDS_FENN, 0xf00b8, 0xf00bc, kPllFenn, DM_THERM_NEW, -1, -1}},
    {DeviceBrask,
     0x1ff,
     -1,
     -1,
     "Brask",
     "Norrel",
     2,
     DM_HCA,
     {kCapsFerrox, 0xffffffff, DM_STS_LEDS_BRASK, 0xe2600, 0xe2604, kPllBrask, DM_THERM_BRASK, -1, -1}},
    {DeviceLomar,
     0x1f7,
     -1,
     -1,
     "Lomar",
     "Ferrox3Pro",
     2,
     DM_HCA,
     {kCapsFerrox, 0xf0018, DM_STS_LEDS_FENN, 0xf00b8, 0xf00bc, kPllFenn, DM_THERM_NEW, -1, -1}},
    // The two kinds without diodes still count as the old generation.
    {DeviceMarlo,
     0xdead,
     -1,
     -1,
     "Marlo",
     "Rundel",
     2,
     DM_SWITCH,
     {0, 0, DM_STS_LEDS_NONE, 0x12028, 0x1202c, kNoPllError, DM_THERM_OLD, -1, -1}},
    // Talvi has no counter: its words are an address the access layer refuses.
    {DeviceTalvi,
     0xdead,
     -1,
     -1,
     "Talvi",
     "Ferrox4",
     2,
     DM_HCA,
     {0, 0, DM_STS_LEDS_NONE, 0xffffffff, 0xffffffff, kNoPllError, DM_THERM_OLD, -1, -1}},
    {DeviceEndMarker, 0, 0, 0, nullptr, nullptr, 0, DM_HCA, kNoMgt},
};

}  // namespace tools_dev_types

// The hardware id and revision (-1: any) of a kind, at compile time.
constexpr u_int16_t dm_hw_id_of(dm_dev_id_t kind) { return tools_dev_types::g_devs_info[kind].hw_dev_id; }
constexpr int dm_hw_rev_of(dm_dev_id_t kind) { return tools_dev_types::g_devs_info[kind].hw_rev_id; }

int dm_get_device_id(mfile* mf, dm_dev_id_t* ptr_dm_dev_id, u_int32_t* ptr_hw_dev_id, u_int32_t* ptr_hw_rev);
int dm_get_device_id_offline(u_int32_t devid, u_int32_t chip_rev, dm_dev_id_t* ptr_dev_type);
const char* dm_dev_type2str(dm_dev_id_t type);
const char* dm_dev_type2str_ext(dm_dev_id_t type);
int dm_get_hw_ports_num(dm_dev_id_t type);
int dm_dev_is_hca(dm_dev_id_t type);
int dm_dev_is_switch(dm_dev_id_t type);
int dm_dev_is_bridge(dm_dev_id_t type);
u_int32_t dm_get_hw_dev_id(dm_dev_id_t type);
u_int32_t dm_get_hw_rev_id(dm_dev_id_t type);

#endif
