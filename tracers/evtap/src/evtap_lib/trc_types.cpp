/*
 * Gives the texts for the tracer's enums, parses device names and sorts devices into families. The
 * string tables are indexed directly by enum value, so their order must follow the enums; the
 * lookups check the range before indexing and fall back to an unknown text.
 */
#include "trc_types.h"

#include <cstring>

// One slot more than there are codes: index 8 has no enumerator and serves codes out of range.
const char* const trc_return_code_str_arr[9] = {
    "TRC_RET_OK",     "TRC_RET_INVALID_OBJ_ERR", "TRC_RET_MEM_ERR", "TRC_RET_GENERAL_ERR", "TRC_RET_DEV_ERR",
    "TRC_RET_IO_ERR", "TRC_RET_SYNTAX_ERR",      "TRC_RET_QDT_ERR", "TRC_RET_UNKNOWN_ERR",
};

const char* const trc_vtx_device_enum_str_arr[14] = {
    "fx1",     "fx2",       "fx3", "qk4", "vq",     "vq_ethoib", "vq_fcoib",
    "vq_fcoe", "vq_serdes", "wz",  "nrl", "fx3pro", "wdl",       "unknown",
};

static const char* const trc_trace_mode_str_arr[4] = {
    "Fifo Mode",
    "Memory Mode",
    "Network Mode",
    "Unknown Mode",
};

static const char* const trc_mem_access_str_arr[6] = {
    "OB GW Access",       "Memory Access MEM",  "Memory Access DMEM",
    "Memory Access FMEM", "Memory Access VMEM", "Unknown Access",
};

// Compared one by one because the values are 0, 1, 2 and 11; a range would take in other families.
int trc_vtx_dev_is_fx(trc_vtx_device_enum dev) {
    return dev == TRC_VTX_DEV_FERROX || dev == TRC_VTX_DEV_FERROX2 || dev == TRC_VTX_DEV_FERROX3 ||
           dev == TRC_VTX_DEV_FERROX_PRO;
}

int trc_vtx_dev_is_qk4(trc_vtx_device_enum dev) { return dev == TRC_VTX_DEV_QK4; }

// Relies on the VQ values staying contiguous, 4 to 8.
int trc_vtx_dev_is_vq(trc_vtx_device_enum dev) { return dev >= TRC_VTX_DEV_VQ && dev <= TRC_VTX_DEV_VQ_SERDES; }

int trc_vtx_dev_is_wz(trc_vtx_device_enum dev) { return dev == TRC_VTX_DEV_WZ; }
int trc_vtx_dev_is_nrl(trc_vtx_device_enum dev) { return dev == TRC_VTX_DEV_NRL; }
int trc_vtx_dev_is_wdl(trc_vtx_device_enum dev) { return dev == TRC_VTX_DEV_WDL; }

trc_vtx_device_enum trc_vtx_device_from_str(const char* name) {
    if (name == nullptr) {
        return TRC_VTX_DEV_UNKNOWN;
    }
    // The match is exact and case-sensitive: "fx3" gives 2, "FX3" gives unknown. Stopping before
    // the last slot loses nothing, since "unknown" ends in the same result.
    for (int i = TRC_VTX_DEV_FERROX; i < TRC_VTX_DEV_UNKNOWN; ++i) {
        if (strcmp(name, trc_vtx_device_enum_str_arr[i]) == 0) {
            return static_cast<trc_vtx_device_enum>(i);
        }
    }
    return TRC_VTX_DEV_UNKNOWN;
}

const char* trc_vtx_device_str(trc_vtx_device_enum dev) {
    if (dev < TRC_VTX_DEV_FERROX || dev > TRC_VTX_DEV_UNKNOWN) {
        return "unknown";
    }
    return trc_vtx_device_enum_str_arr[dev];
}

const char* trc_trace_mode_str(trc_trace_mode_enum mode) {
    if (mode < TRC_TRACE_MODE_FIFO || mode > TRC_TRACE_MODE_UNKNOWN) {
        return "Unknown Mode";
    }
    return trc_trace_mode_str_arr[mode];
}

const char* TRC_MEM_access_str(trc_mem_access_enum method) {
    if (method < TRC_MEM_ACCESS_OBGW_DEV || method > TRC_MEM_ACCESS_UNKNOWN) {
        return "Unknown Access";
    }
    return trc_mem_access_str_arr[method];
}

const char* trc_get_exit_code_str(trc_return_code rc) {
    // A value such as 12 would index past the table, so it gets the text in slot 8.
    if (rc < TRC_RET_OK || rc > TRC_RET_QDT_ERR) {
        return trc_return_code_str_arr[8];
    }
    return trc_return_code_str_arr[rc];
}
