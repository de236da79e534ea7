#include "tools_dev_types.h"

#include <stddef.h>

#include "dm_kind_facts.h"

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
constexpr u_int32_t kCapsQuist = DM_CAP_PORT_LEDS | DM_CAP_BOOT_STS | DM_CAP_STS_LEDS;
constexpr u_int32_t kCapsHarbal = kCapsQuist | DM_CAP_FREQ;
constexpr u_int32_t kCapsFerrox = kCapsHarbal | DM_CAP_THERM;
constexpr u_int32_t kCapsKurren = DM_CAP_PORT_LEDS | DM_CAP_THERM | DM_CAP_FREQ;
constexpr u_int32_t kCapsTrelle = DM_CAP_THERM | DM_CAP_FREQ;
constexpr u_int32_t kCapsGorv =
    DM_CAP_PORT_LEDS | DM_CAP_STS_LEDS | DM_CAP_THERM | DM_CAP_FANS | DM_CAP_FREQ | DM_CAP_PORT_MAP;
static_assert(kCapsQuist == 0x0b && kCapsHarbal == 0x8b && kCapsFerrox == 0x9b && kCapsKurren == 0x91 &&
                  kCapsTrelle == 0x90 && kCapsGorv == 0x1b9,
              "capability masks");

// Configured core clock sources: reference MHz, PLL word, select word,
// correction word, rules.
constexpr dm_core_pll kNoPll = {0, 0, 0, 0, 0};
constexpr dm_core_pll kNoPllError = {0, 0, 0, 0, DM_PLL_NONE_IS_ERROR};
constexpr dm_core_pll kPllVexor = {156.25, 0x1fb78, 0, 0, 0};
// The double nearest 156.25 / 3.
constexpr dm_core_pll kPllKurren = {52.083333333333336, 0xf0200, 0, 0, 0};
constexpr dm_core_pll kPllTrelle = {156.25, 0xf0200, 0, 0, 0};
constexpr dm_core_pll kPllGorv = {312.5, 0xf0200, 0xf0294, 0, DM_PLL_HALF_RATE_CHECK};
constexpr dm_core_pll kPllFenn = {312.5, 0xf0200, 0xf0594, 0xf107c, DM_PLL_REF200_BIT25 | DM_PLL_HALF_RATE_CHECK};
constexpr dm_core_pll kPllBrask = {312.5, 0xf0200, 0, 0,
                                   DM_PLL_REF200_BIT25 | DM_PLL_HALF_REF_BIT24 | DM_PLL_HALF_RATE_CHECK};

// Device-management columns: caps, GMON word, status-LED table, free-running
// counter (high, low), core clock, thermal generation, PWMs, tachometers.
constexpr dm_kind_facts kNoMgt = {0, 0, DM_STS_LEDS_NONE, 0, 0, kNoPll, DM_THERM_NONE, -1, -1};
constexpr dm_kind_facts kMgtQuist = {kCapsQuist, 0xf0140, DM_STS_LEDS_QUIST, 0, 0, kNoPll, DM_THERM_NONE, -1, -1};
constexpr dm_kind_facts kMgtDremm = {kCapsHarbal, 0xf0140, DM_STS_LEDS_QUIST, 0xf0134, 0xf0138,
                                     kNoPll,      DM_THERM_NONE, -1, -1};

constexpr dev_info g_devs_info[] = {
    {DeviceOrvel, 0xa87c, -1, -1, "Orvel", "Skelda", 8, DM_SWITCH, kNoMgt},
    {DeviceQuist, 0x5a44, -1, -1, "Quist", "Harbal", 2, DM_HCA, kMgtQuist},
    {DeviceDremm, 0x6278, -1, 25208, "Dremm", "HarbalIIIEx", 2, DM_HCA, kMgtDremm},
    {DeviceDremmMF, 0x6278, -1, 25218, "DremmMF", "HarbalIIIEx_MF", 2, DM_HCA, kMgtDremm},
    {DeviceOrvel2, 0xb924, -1, -1, "Orvel2", "SkeldaIII", 24, DM_SWITCH,
     {DM_CAP_FREQ, 0, DM_STS_LEDS_NONE, 0x60128, 0x6012c, kNoPll, DM_THERM_NONE, -1, -1}},
    {DevicePallo, 0x6274, -1, -1, "Pallo", "HarbalIIILx", 1, DM_HCA,
     {kCapsHarbal, 0xf0840, DM_STS_LEDS_PALLO, 0xf02c8, 0xf02cc, kNoPll, DM_THERM_NONE, -1, -1}},
    {DeviceVexor, 0x190, 0xa0, -1, "Vexor", "Ferrox", 2, DM_HCA,
     {kCapsFerrox, 0xf0018, DM_STS_LEDS_VEXOR, 0xf00b8, 0xf00bc, kPllVexor, DM_THERM_VEXOR, -1, -1}},
    {DeviceVexorB0, 0x190, 0xb0, -1, "VexorB0", "Ferrox2", 2, DM_HCA,
     {kCapsFerrox, 0xf0018, DM_STS_LEDS_VEXOR, 0xf00b8, 0xf00bc, kPllVexor, DM_THERM_OLD, -1, -1}},
    {DeviceKurren, 0x1b3, -1, -1, "Kurren", "SkeldaIV", 36, DM_SWITCH,
     {kCapsKurren, 0, DM_STS_LEDS_NONE, 0xf0128, 0xf012c, kPllKurren, DM_THERM_OLD, -1, -1}},
    {DeviceTrelle, 0x17d4, -1, -1, "Trelle", "Quenta", 0, DM_BRIDGE,
     {kCapsTrelle, 0, DM_STS_LEDS_NONE, 0xf0128, 0xf012c, kPllTrelle, DM_THERM_OLD, -1, -1}},
    {DeviceGorv, 0x245, -1, -1, "Gorv", "Palisk", 64, DM_SWITCH,
     {kCapsGorv, 0, DM_STS_LEDS_GORV, 0xf0128, 0xf012c, kPllGorv, DM_THERM_NEW, 5, 10}},
    {DeviceFenn, 0x1f5, -1, -1, "Fenn", "Ferrox3", 2, DM_HCA,
     {kCapsFerrox, 0xf0018, DM_STS_LEDS_FENN, 0xf00b8, 0xf00bc, kPllFenn, DM_THERM_NEW, -1, -1}},
    {DeviceBrask, 0x1ff, -1, -1, "Brask", "Norrel", 2, DM_HCA,
     {kCapsFerrox, 0xffffffff, DM_STS_LEDS_BRASK, 0xe2600, 0xe2604, kPllBrask, DM_THERM_BRASK, -1, -1}},
    {DeviceLomar, 0x1f7, -1, -1, "Lomar", "Ferrox3Pro", 2, DM_HCA,
     {kCapsFerrox, 0xf0018, DM_STS_LEDS_FENN, 0xf00b8, 0xf00bc, kPllFenn, DM_THERM_NEW, -1, -1}},
    // The two kinds without diodes still count as the old generation.
    {DeviceMarlo, 0xdead, -1, -1, "Marlo", "Rundel", 2, DM_SWITCH,
     {0, 0, DM_STS_LEDS_NONE, 0x12028, 0x1202c, kNoPllError, DM_THERM_OLD, -1, -1}},
    // Talvi has no counter: its words are an address the access layer refuses.
    {DeviceTalvi, 0xdead, -1, -1, "Talvi", "Ferrox4", 2, DM_HCA,
     {0, 0, DM_STS_LEDS_NONE, 0xffffffff, 0xffffffff, kNoPllError, DM_THERM_OLD, -1, -1}},
    {DeviceEndMarker, 0, 0, 0, nullptr, nullptr, 0, DM_HCA, kNoMgt},
};

constexpr size_t kRows = sizeof g_devs_info / sizeof g_devs_info[0];

// Row i must hold kind i: a misordered table is a build defect, caught here
// instead of at run time.
constexpr bool rows_in_order() {
    for (size_t i = 0; i < kRows; ++i) {
        if (static_cast<size_t>(g_devs_info[i].dm_id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(kRows == DeviceEndMarker + 1, "the device table has one row per kind and an end marker");
static_assert(rows_in_order(), "row i of the device table must hold kind i");
// Kinds with fans have both counts; a capability without its source is a
// defect of the row.
constexpr bool mgt_rows_consistent() {
    for (size_t i = 0; i < kRows; ++i) {
        const dm_kind_facts& m = g_devs_info[i].mgt;
        if (((m.caps & DM_CAP_FANS) != 0) != (m.pwms > 0 && m.tachos > 0)) return false;
        if (((m.caps & DM_CAP_THERM) != 0) && m.therm == DM_THERM_NONE) return false;
        if (((m.caps & DM_CAP_STS_LEDS) != 0) != (m.sts_leds != DM_STS_LEDS_NONE)) return false;
        if (((m.caps & DM_CAP_BOOT_STS) != 0) && m.gmon_addr == 0) return false;
    }
    return true;
}
static_assert(mgt_rows_consistent(), "device-management columns must agree with the capabilities");

const dev_info* row(dm_dev_id_t type) {
    if (static_cast<unsigned>(type) >= static_cast<unsigned>(DeviceEndMarker)) {
        return nullptr;
    }
    return &g_devs_info[type];
}

bool lookup(u_int32_t hw_id, u_int32_t rev, dm_dev_id_t* out) {
    for (int i = DeviceStartMarker; i < DeviceEndMarker; ++i) {
        const dev_info& r = g_devs_info[i];
        if (r.hw_dev_id == hw_id && (r.hw_rev_id == -1 || static_cast<u_int32_t>(r.hw_rev_id) == rev)) {
            *out = r.dm_id;
            return true;
        }
    }
    return false;
}

}  // namespace tools_dev_types

using tools_dev_types::row;

int dm_get_device_id(mfile* mf, dm_dev_id_t* ptr_dm_dev_id, u_int32_t* ptr_hw_dev_id, u_int32_t* ptr_hw_rev) {
    u_int32_t word = 0;
    if (mread4(mf, DM_HW_ID_ADDR, &word) != 4) {
        return 1;
    }
    u_int32_t hw_id = word & 0xffff;
    u_int32_t rev = (word >> 16) & 0xff;
    *ptr_hw_dev_id = hw_id;
    *ptr_hw_rev = rev;
    dm_dev_id_t kind = DeviceEndMarker;
    if (!tools_dev_types::lookup(hw_id, rev, &kind)) {
        if (hw_id == 0x5e8c) {
            kind = DevicePallo;
        } else {
            u_int32_t alt = 0;
            if (mread4(mf, DM_HW_ID_ALT_ADDR, &alt) != 4) {
                return 1;
            }
            if ((alt & 0xffff) != tools_dev_types::g_devs_info[DeviceOrvel2].hw_dev_id) {
                return 1;
            }
            kind = DeviceOrvel2;
            hw_id = alt & 0xffff;
            rev = (alt >> 16) & 0xff;
            *ptr_hw_dev_id = hw_id;
            *ptr_hw_rev = rev;
        }
    }
    if (hw_id == tools_dev_types::g_devs_info[DeviceDremm].hw_dev_id) {
        u_int32_t w = 0;
        if (mread4(mf, DM_DREMM_ADDR, &w) != 4) {
            return 1;
        }
        kind = DeviceDremm;
    }
    *ptr_dm_dev_id = kind;
    return 0;
}

int dm_get_device_id_offline(u_int32_t devid, u_int32_t chip_rev, dm_dev_id_t* ptr_dev_type) {
    dm_dev_id_t kind;
    if (!tools_dev_types::lookup(devid, chip_rev, &kind)) {
        return 1;
    }
    *ptr_dev_type = kind;
    return 0;
}

const char* dm_dev_type2str(dm_dev_id_t type) {
    const auto* r = row(type);
    return r ? r->name : "Unknown Device";
}

const char* dm_dev_type2str_ext(dm_dev_id_t type) {
    const auto* r = row(type);
    return r ? r->ext_name : "Unknown Device";
}

int dm_get_hw_ports_num(dm_dev_id_t type) {
    const auto* r = row(type);
    return r ? r->port_num : -1;
}

int dm_dev_is_hca(dm_dev_id_t type) {
    const auto* r = row(type);
    return r && r->dev_type == DM_HCA;
}

int dm_dev_is_switch(dm_dev_id_t type) {
    const auto* r = row(type);
    return r && r->dev_type == DM_SWITCH;
}

int dm_dev_is_bridge(dm_dev_id_t type) {
    const auto* r = row(type);
    return r && r->dev_type == DM_BRIDGE;
}

u_int32_t dm_get_hw_dev_id(dm_dev_id_t type) {
    const auto* r = row(type);
    return r ? r->hw_dev_id : 0;
}

const dm_kind_facts* dm_kind_facts_of(dm_dev_id_t type) {
    const auto* r = row(type);
    return r ? &r->mgt : &tools_dev_types::kNoMgt;
}

u_int32_t dm_get_hw_rev_id(dm_dev_id_t type) {
    const auto* r = row(type);
    return r ? static_cast<u_int32_t>(r->hw_rev_id) : 0;
}
