/*
 * Reads and writes the device's CR space by word, block, bit field or register description, and
 * works out which tracer family a device belongs to. Field access is built on word access, and
 * register access on field access, so a failure low down comes back with its error text already
 * set. Family detection maps the device id directly, except for one device kind whose family
 * depends on its configuration and needs further field reads.
 */
#include "trc_qdt.h"

#include <cstdio>
#include <cstdlib>

#include "bitfield.h"
#include "tools_dev_types.h"
#include "trc_utils.h"

trc_return_code trc_qdt_read_dword(mfile* mf, uint32_t addr, uint32_t* data) {
    if (mread4(mf, addr, data) != 4) {
        trc_set_err_msg("Failed to read from crspace addr=0x%x", addr);
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_qdt_write_dword(mfile* mf, uint32_t addr, uint32_t data) {
    if (mwrite4(mf, addr, data) != 4) {
        trc_set_err_msg("Failed to write data=0x%x to crspace addr=0x%x", data, addr);
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_qdt_read_buf(mfile* mf, uint32_t addr, uint32_t dword_num, uint32_t* buf) {
    // The length is computed in 64 bits because the block read takes it as an int. The largest
    // count accepted is 0x1FFFFFFF words (0x7FFFFFFC bytes); one more would make 0x80000000, which
    // an int cannot hold, and is refused before the device is accessed.
    uint64_t byte_len = static_cast<uint64_t>(dword_num) * 4;
    if (byte_len > 0x7FFFFFFFull ||
        mread4_block(mf, addr, buf, static_cast<int>(byte_len)) != static_cast<int>(byte_len)) {
        trc_set_err_msg("Failed to read buffer from crspace addr=0x%x, len=%u bytes", addr,
                        static_cast<uint32_t>(byte_len));
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_qdt_read_field(mfile* mf, uint32_t addr, uint32_t start_bit, uint32_t len, uint32_t* data) {
    // The word is read into a local first, so `*data` keeps its old value when the read fails.
    uint32_t word = 0;
    if (trc_qdt_read_dword(mf, addr, &word) != TRC_RET_OK) {
        return TRC_RET_QDT_ERR;
    }
    *data = bf_get(word, start_bit, len);
    return TRC_RET_OK;
}

// Changes only the given bits: the whole word is read, the field replaced, and the word written
// back with its other bits as they were read. The two accesses are separate, so a change made to
// the word in between is overwritten. When the read fails, nothing is written.
trc_return_code trc_qdt_write_field(mfile* mf, uint32_t addr, uint32_t start_bit, uint32_t len, uint32_t data) {
    uint32_t word = 0;
    if (mread4(mf, addr, &word) != 4) {
        trc_set_err_msg("Failed to read from crspace addr=0x%x for read modify write", addr);
        return TRC_RET_QDT_ERR;
    }
    return trc_qdt_write_dword(mf, addr, bf_put(word, start_bit, len, data));
}

trc_return_code trc_qdt_read_register(mfile* mf, trc_hw_register reg, uint32_t* data) {
    // The check must come before the field access, because the marker would otherwise be used as a
    // real address.
    if (reg.addr == TRC_HW_REGISTER_UNINITIALIZED) {
        fputs("Accessing(Read) uninitialized hw address", stderr);
        abort();
    }
    return trc_qdt_read_field(mf, reg.addr, reg.start_bit, reg.len, data);
}

trc_return_code trc_qdt_write_register(mfile* mf, trc_hw_register reg, uint32_t data) {
    if (reg.addr == TRC_HW_REGISTER_UNINITIALIZED) {
        fputs("Accessing(Write) uninitialized hw address", stderr);
        abort();
    }
    return trc_qdt_write_field(mf, reg.addr, reg.start_bit, reg.len, data);
}

// Picks the mode from the pair of types, where 0, the range 1 to 3, and 4 are the values that
// matter. Internal 0 with external 4 gives FCOIB, internal 2 with external 4 gives FCOE, and
// internal 0 with external 2 gives ETHOIB. Every other pair, such as 0 with 0 or 2 with 2, falls
// through to SERDES, so there is no error result.
trc_vtx_device_enum trc_calc_vq_operation_mode(uint32_t int_phy_type, uint32_t ext_phy_type) {
    if (ext_phy_type == 4 && int_phy_type == 0) {
        return TRC_VTX_DEV_VQ_FCOIB;
    }
    if (int_phy_type >= 1 && int_phy_type <= 3 && ext_phy_type == 4) {
        return TRC_VTX_DEV_VQ_FCOE;
    }
    if (int_phy_type == 0 && ext_phy_type >= 1 && ext_phy_type <= 3) {
        return TRC_VTX_DEV_VQ_ETHOIB;
    }
    return TRC_VTX_DEV_VQ_SERDES;
}

// Operation mode of the two bridge slices; both must agree.
static trc_return_code trc_get_vq_mode(mfile* mf, trc_vtx_device_enum* vtx_dev) {
    // The order matters: internal then external type for slice 0, followed by the same pair for
    // slice 1, whose addresses lie 0x20000 higher. The mode calculation below picks the values by
    // this position.
    struct {
        uint32_t addr;
        uint32_t start;
        uint32_t len;
    } const regs[4] = {
        {0xBB00, 4, 2},
        {0x4600, 4, 3},
        {0x2BB00, 4, 2},
        {0x24600, 4, 3},
    };
    uint32_t vals[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (trc_qdt_read_field(mf, regs[i].addr, regs[i].start, regs[i].len, &vals[i]) != TRC_RET_OK) {
            const char* reason = trc_get_err_msg();
            trc_set_err_msg("Error while getting VQ operation mode: %s", reason);
            return TRC_RET_QDT_ERR;
        }
    }
    trc_vtx_device_enum slice0 = trc_calc_vq_operation_mode(vals[0], vals[1]);
    trc_vtx_device_enum slice1 = trc_calc_vq_operation_mode(vals[2], vals[3]);
    *vtx_dev = slice0;
    // The output already holds slice 0's mode at this point, also when the slices differ, so a
    // caller must go by the return code and not by the value.
    if (slice0 != slice1) {
        trc_set_err_msg(
            "The two slices of the Quenta aren't configured to same operation mode: slice[0]:%s, "
            "slice[1]: %s",
            trc_vtx_device_str(slice0), trc_vtx_device_str(slice1));
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Error while getting VQ operation mode: %s", reason);
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

// Two kinds of failure are told apart: TRC_RET_QDT_ERR when the device could not be read or its
// slices disagree, and TRC_RET_DEV_ERR when the id was read but has no tracer family here. A
// failed id read leaves `*vtx_dev` untouched, while an unsupported id sets it to the unknown
// family.
trc_return_code trc_qdt_get_vtx_dev_type(mfile* mf, trc_vtx_device_enum* vtx_dev) {
    dm_dev_id_t kind = DeviceEndMarker;
    u_int32_t hw_id = 0;
    u_int32_t hw_rev = 0;
    if (dm_get_device_id(mf, &kind, &hw_id, &hw_rev) != 0) {
        trc_set_err_msg("Failed to get veltrane device id, cr-space read error");
        return TRC_RET_QDT_ERR;
    }
    switch (kind) {
        case DeviceVexor:
            *vtx_dev = TRC_VTX_DEV_FERROX;
            return TRC_RET_OK;
        case DeviceVexorB0:
            *vtx_dev = TRC_VTX_DEV_FERROX2;
            return TRC_RET_OK;
        case DeviceKurren:
            *vtx_dev = TRC_VTX_DEV_QK4;
            return TRC_RET_OK;
        // This id alone does not settle the family; the slices' configured mode does.
        case DeviceTrelle:
            return trc_get_vq_mode(mf, vtx_dev);
        case DeviceGorv:
            *vtx_dev = TRC_VTX_DEV_WZ;
            return TRC_RET_OK;
        case DeviceFenn:
            *vtx_dev = TRC_VTX_DEV_FERROX3;
            return TRC_RET_OK;
        case DeviceBrask:
            *vtx_dev = TRC_VTX_DEV_NRL;
            return TRC_RET_OK;
        case DeviceLomar:
            *vtx_dev = TRC_VTX_DEV_FERROX_PRO;
            return TRC_RET_OK;
        case DeviceMarlo:
            *vtx_dev = TRC_VTX_DEV_WDL;
            return TRC_RET_OK;
        default:
            *vtx_dev = TRC_VTX_DEV_UNKNOWN;
            trc_set_err_msg("Unknown/Unsupported device id: 0x%x", static_cast<unsigned>(kind));
            return TRC_RET_DEV_ERR;
    }
}
