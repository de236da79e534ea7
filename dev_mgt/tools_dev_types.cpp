/*
 * Identifies a device and answers questions about its kind from the table g_devs_info.
 * Identification takes a hardware id and revision, read from the device or given by the caller,
 * and matches them against the rows to get a dm_dev_id_t. The remaining functions take that kind,
 * fetch its row and return one property, with a fixed fallback when there is no row.
 */
#include "tools_dev_types.h"

#include <stddef.h>

namespace tools_dev_types {
namespace {

// The first matching row wins, and a hw_rev_id of -1 matches every revision, so a row for one
// revision must stand before a catch-all row with the same id.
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

}  // namespace
}  // namespace tools_dev_types

using tools_dev_types::row;

// Returns 0 on success and 1 on failure. The kind is stored only on success, but the id and
// revision may already be written when 1 is returned.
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
            // An id the table does not know gets a second chance: the alternate id word must name
            // DeviceOrvel2, and its id and revision then replace the first ones.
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

// A row that matches every revision holds -1, which comes back as 0xffffffff; 0 also stands for an
// unknown kind.
u_int32_t dm_get_hw_rev_id(dm_dev_id_t type) {
    const auto* r = row(type);
    return r ? static_cast<u_int32_t>(r->hw_rev_id) : 0;
}
