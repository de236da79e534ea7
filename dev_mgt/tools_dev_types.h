// Device kinds, the constant device table and identification of an open
// device by its hardware-id register.
#ifndef DEV_MGT_TOOLS_DEV_TYPES_H
#define DEV_MGT_TOOLS_DEV_TYPES_H

#include <sys/types.h>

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
enum {
    DM_HW_ID_ADDR = 0xf0014,
    DM_HW_ID_ALT_ADDR = 0x60014,
    DM_DREMM_ADDR = 0x82600
};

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
};

inline constexpr dev_info g_devs_info[] = {
    {DeviceOrvel, 0xa87c, -1, -1, "Orvel", "Skelda", 8, DM_SWITCH},
    {DeviceQuist, 0x5a44, -1, -1, "Quist", "Harbal", 2, DM_HCA},
    {DeviceDremm, 0x6278, -1, 25208, "Dremm", "HarbalIIIEx", 2, DM_HCA},
    {DeviceDremmMF, 0x6278, -1, 25218, "DremmMF", "HarbalIIIEx_MF", 2, DM_HCA},
    {DeviceOrvel2, 0xb924, -1, -1, "Orvel2", "SkeldaIII", 24, DM_SWITCH},
    {DevicePallo, 0x6274, -1, -1, "Pallo", "HarbalIIILx", 1, DM_HCA},
    {DeviceVexor, 0x190, 0xa0, -1, "Vexor", "Ferrox", 2, DM_HCA},
    {DeviceVexorB0, 0x190, 0xb0, -1, "VexorB0", "Ferrox2", 2, DM_HCA},
    {DeviceKurren, 0x1b3, -1, -1, "Kurren", "SkeldaIV", 36, DM_SWITCH},
    {DeviceTrelle, 0x17d4, -1, -1, "Trelle", "Quenta", 0, DM_BRIDGE},
    {DeviceGorv, 0x245, -1, -1, "Gorv", "Palisk", 64, DM_SWITCH},
    {DeviceFenn, 0x1f5, -1, -1, "Fenn", "Ferrox3", 2, DM_HCA},
    {DeviceBrask, 0x1ff, -1, -1, "Brask", "Norrel", 2, DM_HCA},
    {DeviceLomar, 0x1f7, -1, -1, "Lomar", "Ferrox3Pro", 2, DM_HCA},
    {DeviceMarlo, 0xdead, -1, -1, "Marlo", "Rundel", 2, DM_SWITCH},
    {DeviceTalvi, 0xdead, -1, -1, "Talvi", "Ferrox4", 2, DM_HCA},
    {DeviceEndMarker, 0, 0, 0, nullptr, nullptr, 0, DM_HCA},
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
