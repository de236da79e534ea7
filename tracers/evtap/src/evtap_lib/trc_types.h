// Return codes, device families, activation modes and memory-access methods
// of the event tracer, with their texts and family predicates.
#ifndef EVTAP_TRC_TYPES_H
#define EVTAP_TRC_TYPES_H

#include <cstdint>

// Fixes the numbers that the string tables and the family checks depend on, so renumbering an
// enumerator means changing those too. The other three enums end in an unknown member, which the
// text lookups use as their upper bound; this one has none.
enum trc_return_code : int32_t {
    TRC_RET_OK = 0,
    TRC_RET_INVALID_OBJ_ERR = 1,
    TRC_RET_MEM_ERR = 2,
    TRC_RET_GENERAL_ERR = 3,
    TRC_RET_DEV_ERR = 4,
    TRC_RET_IO_ERR = 5,
    TRC_RET_SYNTAX_ERR = 6,
    TRC_RET_QDT_ERR = 7,
};

// A new device goes before the unknown member, with its name at the same index in the table and
// the array size raised in both places.
enum trc_vtx_device_enum : int32_t {
    TRC_VTX_DEV_FERROX = 0,
    TRC_VTX_DEV_FERROX2 = 1,
    TRC_VTX_DEV_FERROX3 = 2,
    TRC_VTX_DEV_QK4 = 3,
    TRC_VTX_DEV_VQ = 4,
    TRC_VTX_DEV_VQ_ETHOIB = 5,
    TRC_VTX_DEV_VQ_FCOIB = 6,
    TRC_VTX_DEV_VQ_FCOE = 7,
    TRC_VTX_DEV_VQ_SERDES = 8,
    TRC_VTX_DEV_WZ = 9,
    TRC_VTX_DEV_NRL = 10,
    TRC_VTX_DEV_FERROX_PRO = 11,
    TRC_VTX_DEV_WDL = 12,
    TRC_VTX_DEV_UNKNOWN = 13,
};

enum trc_trace_mode_enum : int32_t {
    TRC_TRACE_MODE_FIFO = 0,
    TRC_TRACE_MODE_MEM = 1,
    TRC_TRACE_MODE_NET = 2,
    TRC_TRACE_MODE_UNKNOWN = 3,
};

enum trc_mem_access_enum : int32_t {
    TRC_MEM_ACCESS_OBGW_DEV = 0,
    TRC_MEM_ACCESS_MEM_DEV = 1,
    TRC_MEM_ACCESS_DMEM_DEV = 2,
    TRC_MEM_ACCESS_FMEM_DEV = 3,
    TRC_MEM_ACCESS_VMEM = 4,
    TRC_MEM_ACCESS_UNKNOWN = 5,
};

// A bit field of one CR-space word; addr 0xFFFFFFFF marks a register the
// device family does not have.
struct trc_hw_register {
    uint32_t addr;
    uint32_t start_bit;
    uint32_t len;
};

#define TRC_HW_REGISTER_UNINITIALIZED 0xFFFFFFFFu

extern const char* const trc_return_code_str_arr[9];
extern const char* const trc_vtx_device_enum_str_arr[14];

// At most one of these predicates returns 1 for a given device; the unknown device gets 0 from
// all.
int trc_vtx_dev_is_fx(trc_vtx_device_enum dev);
int trc_vtx_dev_is_qk4(trc_vtx_device_enum dev);
int trc_vtx_dev_is_vq(trc_vtx_device_enum dev);
int trc_vtx_dev_is_wz(trc_vtx_device_enum dev);
int trc_vtx_dev_is_nrl(trc_vtx_device_enum dev);
int trc_vtx_dev_is_wdl(trc_vtx_device_enum dev);

trc_vtx_device_enum trc_vtx_device_from_str(const char* name);
// These four return string literals, never null, so the caller must not free them.
const char* trc_vtx_device_str(trc_vtx_device_enum dev);
const char* trc_trace_mode_str(trc_trace_mode_enum mode);
const char* TRC_MEM_access_str(trc_mem_access_enum method);
const char* trc_get_exit_code_str(trc_return_code rc);

#endif
