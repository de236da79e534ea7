// CR-space access of the tracer over an open device handle, and detection of
// the tracer family of a device.
#ifndef EVTAP_TRC_QDT_H
#define EVTAP_TRC_QDT_H

#include <cstdint>

#include "dvio.h"
#include "trc_types.h"

trc_return_code trc_qdt_read_dword(mfile* mf, uint32_t addr, uint32_t* data);
trc_return_code trc_qdt_write_dword(mfile* mf, uint32_t addr, uint32_t data);
trc_return_code trc_qdt_read_buf(mfile* mf, uint32_t addr, uint32_t dword_num, uint32_t* buf);
trc_return_code trc_qdt_read_field(mfile* mf, uint32_t addr, uint32_t start_bit, uint32_t len, uint32_t* data);
trc_return_code trc_qdt_write_field(mfile* mf, uint32_t addr, uint32_t start_bit, uint32_t len, uint32_t data);
// An absent register (addr 0xFFFFFFFF) is a programming error: the process
// stops without touching the device.
trc_return_code trc_qdt_read_register(mfile* mf, trc_hw_register reg, uint32_t* data);
trc_return_code trc_qdt_write_register(mfile* mf, trc_hw_register reg, uint32_t data);

trc_return_code trc_qdt_get_vtx_dev_type(mfile* mf, trc_vtx_device_enum* vtx_dev);
trc_vtx_device_enum trc_calc_vq_operation_mode(uint32_t int_phy_type, uint32_t ext_phy_type);

#endif
