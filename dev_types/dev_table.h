// Device kinds and the constant device table: one row per kind with its
// hardware ids, names, port count, type and family. Here, below every
// library, so that code beneath identification (the access library's
// per-kind quirks) and the tools name a kind's facts from the one table.
// Identification of an open device is in dev_mgt (tools_dev_types.h).
#ifndef DEV_TYPES_DEV_TABLE_H
#define DEV_TYPES_DEV_TABLE_H

#include <stddef.h>
#include <sys/types.h>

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

// The families the tools serve as one: the kinds of a family share the
// gateways and the code paths of the programs.
typedef enum dm_dev_family {
    DM_FAMILY_NONE = 0,  // no family: no gateway or tool treats the kind as one of a group
    DM_FAMILY_FERROX,    // the Ferrox adapters: outbound and QPC gateways in CR space
    DM_FAMILY_NORREL,    // the Norrel adapter: the command interface, the TPT and PXT gateways
    DM_FAMILY_SWITCH     // the Skelda IV and Palisk switches, the Quenta bridge: the outbound gateway's switch form
} dm_dev_family;

// Hardware-id register and the two registers of the fallbacks.
enum { DM_HW_ID_ADDR = 0xf0014, DM_HW_ID_ALT_ADDR = 0x60014, DM_DREMM_ADDR = 0x82600 };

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
    dm_dev_family family;
};

// Rows 14 and 15 carry the placeholder id 0xdead; lookups meet row 14 first.
// clang-format off
inline constexpr dev_info g_devs_info[] = {
    // kind          hw id   rev   sw id  name       ext_name          ports  type       family
    {DeviceOrvel,    0xa87c, -1,   -1,    "Orvel",   "Skelda",         8,     DM_SWITCH, DM_FAMILY_NONE},
    {DeviceQuist,    0x5a44, -1,   -1,    "Quist",   "Harbal",         2,     DM_HCA,    DM_FAMILY_NONE},
    {DeviceDremm,    0x6278, -1,   25208, "Dremm",   "HarbalIIIEx",    2,     DM_HCA,    DM_FAMILY_NONE},
    {DeviceDremmMF,  0x6278, -1,   25218, "DremmMF", "HarbalIIIEx_MF", 2,     DM_HCA,    DM_FAMILY_NONE},
    {DeviceOrvel2,   0xb924, -1,   -1,    "Orvel2",  "SkeldaIII",      24,    DM_SWITCH, DM_FAMILY_NONE},
    {DevicePallo,    0x6274, -1,   -1,    "Pallo",   "HarbalIIILx",    1,     DM_HCA,    DM_FAMILY_NONE},
    {DeviceVexor,    0x190,  0xa0, -1,    "Vexor",   "Ferrox",         2,     DM_HCA,    DM_FAMILY_FERROX},
    {DeviceVexorB0,  0x190,  0xb0, -1,    "VexorB0", "Ferrox2",        2,     DM_HCA,    DM_FAMILY_FERROX},
    {DeviceKurren,   0x1b3,  -1,   -1,    "Kurren",  "SkeldaIV",       36,    DM_SWITCH, DM_FAMILY_SWITCH},
    {DeviceTrelle,   0x17d4, -1,   -1,    "Trelle",  "Quenta",         0,     DM_BRIDGE, DM_FAMILY_SWITCH},
    {DeviceGorv,     0x245,  -1,   -1,    "Gorv",    "Palisk",         64,    DM_SWITCH, DM_FAMILY_SWITCH},
    {DeviceFenn,     0x1f5,  -1,   -1,    "Fenn",    "Ferrox3",        2,     DM_HCA,    DM_FAMILY_FERROX},
    {DeviceBrask,    0x1ff,  -1,   -1,    "Brask",   "Norrel",         2,     DM_HCA,    DM_FAMILY_NORREL},
    {DeviceLomar,    0x1f7,  -1,   -1,    "Lomar",   "Ferrox3Pro",     2,     DM_HCA,    DM_FAMILY_FERROX},
    {DeviceMarlo,    0xdead, -1,   -1,    "Marlo",   "Rundel",         2,     DM_SWITCH, DM_FAMILY_NONE},
    {DeviceTalvi,    0xdead, -1,   -1,    "Talvi",   "Ferrox4",        2,     DM_HCA,    DM_FAMILY_NONE},
    {DeviceEndMarker, 0,     0,    0,     nullptr,   nullptr,          0,     DM_HCA,    DM_FAMILY_NONE},
};
// clang-format on

inline constexpr size_t kRows = sizeof g_devs_info / sizeof g_devs_info[0];

// Row i must hold kind i: a misordered table is a build defect, caught here
// instead of at run time.
constexpr bool rows_in_order() {
    for (size_t i = 0; i < kRows; ++i) {
        if (static_cast<size_t>(g_devs_info[i].dm_id) != i) return false;
    }
    return true;
}
static_assert(kRows == DeviceEndMarker + 1, "the device table has one row per kind and an end marker");
static_assert(rows_in_order(), "row i of the device table must hold kind i");

// The row of a kind; null outside the table (an unsigned test, so negative
// values and the end marker fall outside too).
constexpr const dev_info* row(dm_dev_id_t kind) {
    return static_cast<unsigned>(kind) < static_cast<unsigned>(DeviceEndMarker) ? &g_devs_info[kind] : nullptr;
}

}  // namespace tools_dev_types

// The hardware id and revision (-1: any) of a kind, at compile time.
constexpr u_int16_t dm_hw_id_of(dm_dev_id_t kind) { return tools_dev_types::g_devs_info[kind].hw_dev_id; }
constexpr int dm_hw_rev_of(dm_dev_id_t kind) { return tools_dev_types::g_devs_info[kind].hw_rev_id; }

// The family of a kind; DM_FAMILY_NONE outside the table.
constexpr dm_dev_family dm_family_of(dm_dev_id_t kind) {
    const tools_dev_types::dev_info* r = tools_dev_types::row(kind);
    return r ? r->family : DM_FAMILY_NONE;
}

// Whether a hardware id (whatever the revision) names a kind of the family.
constexpr bool dm_hw_id_in_family(u_int32_t hw_id, dm_dev_family family) {
    for (int i = DeviceStartMarker; i < DeviceEndMarker; ++i) {
        const tools_dev_types::dev_info& r = tools_dev_types::g_devs_info[i];
        if (r.hw_dev_id == hw_id && r.family == family) return true;
    }
    return false;
}

#endif
