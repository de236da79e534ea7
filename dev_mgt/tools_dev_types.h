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
