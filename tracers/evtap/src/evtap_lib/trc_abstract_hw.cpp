// Construction of the hardware abstraction: the register map and the fixed
// properties of each family, the timestamp id and the code-coverage bits
// written at construction, and the destruction.
#include <dlfcn.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "dev_mngr.h"
#include "trc_abstract_hw_internal.h"
#include "trc_qdt.h"
#include "trc_utils.h"

// ------------------------------------------------------------- helpers

trc_hw_family trc_hw_family_of(trc_vtx_device_enum dev) {
    // The family predicates are tried in turn and the first match wins. The result indexes both
    // the register map and trc_family_table, so a new family needs a test here, a column in the
    // map and a row in the table.
    if (trc_vtx_dev_is_fx(dev)) {
        return TRC_HW_FX;
    }
    if (trc_vtx_dev_is_qk4(dev)) {
        return TRC_HW_QK4;
    }
    if (trc_vtx_dev_is_vq(dev)) {
        return TRC_HW_VQ;
    }
    if (trc_vtx_dev_is_wz(dev)) {
        return TRC_HW_WZ;
    }
    if (trc_vtx_dev_is_nrl(dev)) {
        return TRC_HW_NRL;
    }
    // Reached by wdl as well as by unknown devices; trc_abstract_hw_init tells the two apart.
    // Callers must test for this value before they index a table with it.
    return TRC_HW_NONE;
}

// Writes one bit field of a register. Whatever the lower layer returned, a failure comes back as
// TRC_RET_QDT_ERR. wrap_fmt needs one %s, which takes the message already set; with nullptr that
// message is left as it stands.
trc_return_code trc_hw_write(const trc_abstract_hw_t* hw, const trc_hw_register& reg, uint32_t value,
                             const char* wrap_fmt) {
    if (trc_qdt_write_register(hw->qdt_dev, reg, value) != TRC_RET_OK) {
        if (wrap_fmt != nullptr) {
            trc_wrap_err_msg(wrap_fmt);
        }
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

// The reading twin of trc_hw_write, with the same error code and the same use of wrap_fmt. The
// value counts only when TRC_RET_OK is returned.
trc_return_code trc_hw_read(const trc_abstract_hw_t* hw, const trc_hw_register& reg, uint32_t* value,
                            const char* wrap_fmt) {
    if (trc_qdt_read_register(hw->qdt_dev, reg, value) != TRC_RET_OK) {
        if (wrap_fmt != nullptr) {
            trc_wrap_err_msg(wrap_fmt);
        }
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

// Lets shared code write a field that only some families have: where the map holds NA the call
// succeeds without touching the device. A caller that depends on the write taking place must use
// trc_hw_write.
trc_return_code trc_hw_write_if_present(const trc_abstract_hw_t* hw, const trc_hw_register& reg, uint32_t value,
                                        const char* wrap_fmt) {
    return trc_hw_present(reg) ? trc_hw_write(hw, reg, value, wrap_fmt) : TRC_RET_OK;
}

// --------------------------------------------------------- register map

namespace {

// Address, first bit and number of bits. R(0x70204, 8, 6) covers bits 8 to 13, right below the
// one-bit field at bit 14 of the same word.
constexpr trc_hw_register R(uint32_t addr, uint32_t start, uint32_t len) { return trc_hw_register{addr, start, len}; }
// Stands for a field that a family does not have. The marker fills the three members, because 0 is
// a valid start bit and could not mean absent.
constexpr trc_hw_register NA = {TRC_HW_REGISTER_UNINITIALIZED, TRC_HW_REGISTER_UNINITIALIZED,
                                TRC_HW_REGISTER_UNINITIALIZED};

// One field of the map and its cell per family (fx, qk4, vq, wz, nrl).
struct trc_map_row {
    // A pointer to member, so that one loop can fill fields by table instead of one assignment per
    // field and family.
    trc_hw_register trc_hw_layout::*field;
    // Indexed by trc_hw_family, so the column order must follow the values of that enum; swapping
    // two columns would still compile and send writes to another family's addresses.
    trc_hw_register cell[TRC_HW_FAMILIES];
};

// Takes the field and exactly five cells, so a row that forgets a family does not compile; a
// missing register has to be spelled NA. The commas inside R(...) are protected by its
// parentheses.
#define ROW(f, fx, qk4, vq, wz, nrl)                \
    {                                               \
        &trc_hw_layout::f, { fx, qk4, vq, wz, nrl } \
    }

// clang-format off
const trc_map_row trc_hw_map[] = {
    ROW(trc_active,                 R(0x81a84, 0, 1),  R(0x70204, 0, 1),  R(0x70204, 0, 1),  R(0x70200, 0, 1),  R(0x66534, 0, 1)),
    ROW(trc_flush_traces,           R(0x81a84, 1, 1),  R(0x70204, 1, 1),  R(0x70204, 1, 1),  R(0x70200, 2, 1),  R(0x66534, 1, 1)),
    ROW(trc_no_mem_write,           R(0x81a84, 2, 1),  R(0x70204, 2, 1),  R(0x70204, 2, 1),  NA,                NA),
    ROW(timestamp_freq,             R(0x81a84, 8, 6),  R(0x70204, 8, 6),  R(0x70204, 8, 6),  R(0x70200, 8, 6),  R(0x66500, 8, 6)),
    ROW(timestamp_for_ever,         R(0x81a84, 14, 1), R(0x70204, 14, 1), R(0x70204, 14, 1), NA,                NA),
    ROW(timestamp_after_req,        R(0x81a84, 15, 1), R(0x70204, 15, 1), R(0x70204, 15, 1), R(0x70200, 14, 1), R(0x66500, 14, 1)),
    ROW(timestamp_id,               R(0x81a84, 16, 8), R(0x70204, 16, 8), R(0x70204, 16, 8), NA,                NA),
    ROW(cluster_req_mask,           R(0x81a88, 16, 9), R(0x70208, 16, 9), R(0x70238, 0, 12), NA,                NA),
    ROW(trc_size,                   R(0x81a90, 0, 8),  R(0x70210, 0, 10), R(0x70228, 0, 10), R(0x70220, 0, 10), R(0x66520, 1, 9)),
    ROW(trc_ptr,                    R(0x81a90, 8, 24), R(0x70210, 10, 22), R(0x70224, 0, 24), R(0x70260, 8, 13), R(0x66530, 7, 14)),
    ROW(trc_buffer_size,            R(0x81a9c, 0, 5),  R(0x70224, 16, 10), R(0x70220, 0, 5), NA,                NA),
    ROW(trc_limit_enable,           R(0x81aa0, 7, 1),  R(0x70220, 7, 1),  R(0x70220, 7, 1),  R(0x70218, 21, 1), R(0x66518, 21, 1)),
    ROW(trc_ptr_limit,              R(0x81aa0, 8, 24), R(0x70220, 8, 24), R(0x70220, 8, 24), R(0x70218, 12, 9), R(0x66518, 8, 13)),
    ROW(trc_gw_addr,                R(0x81ac0, 22, 7), R(0x70240, 20, 9), R(0x70300, 20, 9), R(0x70280, 19, 9), R(0x66570, 18, 10)),
    ROW(trc_gw_rw_busy_lock,        R(0x81ac0, 29, 3), R(0x70240, 29, 3), R(0x70300, 29, 3), R(0x70280, 28, 4), R(0x66570, 28, 4)),
    ROW(data_127_96,                R(0x81ad0, 0, 32), R(0x70250, 0, 32), R(0x70310, 0, 32), R(0x70290, 0, 32), R(0x66578, 0, 32)),
    ROW(data_95_64,                 R(0x81ad4, 0, 32), R(0x70254, 0, 32), R(0x70314, 0, 32), R(0x70294, 0, 32), R(0x6657c, 0, 32)),
    ROW(data_63_32,                 R(0x81ad8, 0, 32), R(0x70258, 0, 32), R(0x70318, 0, 32), R(0x70298, 0, 32), NA),
    ROW(data_31_0,                  R(0x81adc, 0, 32), R(0x7025c, 0, 32), R(0x7031c, 0, 32), R(0x7029c, 0, 32), NA),
    ROW(trc_base_addr_lsb,          R(0x81a9c, 8, 24), R(0x7026c, 0, 32), R(0x70234, 12, 20), NA,               NA),
    ROW(trc_base_addr_msb,          R(0x81a98, 0, 32), R(0x70268, 0, 32), R(0x70230, 0, 32), NA,                NA),
    ROW(ir_cov_mode,                R(0x81a80, 0, 1),  R(0x70200, 0, 1),  R(0x70200, 0, 1),  R(0x70204, 0, 1),  R(0x66504, 0, 1)),
    ROW(sxd_zpu0,                   R(0x18e54, 16, 1), NA,                NA,                NA,                NA),
    ROW(sxd_zpu1,                   R(0x18e54, 17, 1), NA,                NA,                NA,                NA),
    ROW(tcu_zpu0,                   R(0x40330, 8, 1),  NA,                NA,                NA,                NA),
    ROW(tcu_zpu1,                   R(0x40330, 9, 1),  NA,                NA,                NA,                NA),
    ROW(ldb_zpu,                    R(0x34288, 31, 1), NA,                NA,                NA,                NA),
    ROW(tpt_zpu,                    R(0x82200, 0, 1),  NA,                NA,                NA,                NA),
    ROW(cfg_trc_tlb_start_addr_lsb, NA,                R(0x7026c, 0, 32), R(0x70234, 12, 20), R(0x7022c, 12, 20), NA),
    ROW(cfg_trc_tlb_start_addr_msb, NA,                R(0x70268, 0, 32), R(0x70230, 0, 32), R(0x70228, 0, 32), NA),
    ROW(ibt_sl,                     NA,                R(0x70284, 20, 16), NA,               NA,                NA),
    ROW(ibt_vl,                     NA,                R(0x70284, 28, 4), NA,                NA,                NA),
    ROW(ibt_dlid,                   NA,                R(0x70284, 0, 16), NA,                NA,                NA),
    ROW(ibt_slid,                   NA,                R(0x70288, 0, 16), NA,                NA,                NA),
    ROW(second_row_plength,         NA,                R(0x70288, 16, 11), NA,               NA,                NA),
    ROW(cfg_trc_vl,                 NA,                R(0x70234, 0, 4),  NA,                NA,                NA),
    ROW(cfg_trc_send_ib,            NA,                R(0x70234, 24, 1), NA,                NA,                NA),
    ROW(cfg_zpu0,                   NA,                R(0x7028c, 31, 1), NA,                NA,                NA),
    ROW(cfg_zpu1,                   NA,                R(0x70290, 31, 1), NA,                NA,                NA),
    ROW(cfg_trc_max_page_num,       NA,                NA,                R(0x7022c, 16, 9), NA,                NA),
    ROW(pop_en,                     NA,                NA,                NA,                R(0x70200, 3, 1),  NA),
    ROW(pop_on_full,                NA,                NA,                NA,                R(0x70200, 7, 1),  R(0x66500, 7, 1)),
    ROW(timestamp_after_block,      NA,                NA,                NA,                R(0x70200, 15, 1), R(0x66500, 15, 1)),
    ROW(packet_len,                 NA,                NA,                NA,                R(0x70200, 16, 3), NA),
    ROW(send_pex,                   NA,                NA,                NA,                R(0x70200, 26, 1), NA),
    ROW(page_number,                NA,                NA,                NA,                R(0x7022c, 0, 4),  R(0x6652c, 0, 4)),
    ROW(fifo_write_ptr,             NA,                NA,                R(0x70304, 0, 9),  R(0x70224, 0, 9),  R(0x66524, 1, 8)),
    ROW(pci_stop,                   NA,                NA,                NA,                NA,                R(0x66514, 31, 1)),
    ROW(stop_addr,                  NA,                NA,                NA,                R(0x70234, 31, 1), R(0x66510, 31, 1)),
    ROW(tracer_key,                 NA,                NA,                NA,                NA,                R(0x66528, 0, 32)),
    ROW(addr_ps,                    NA,                NA,                NA,                NA,                R(0x66510, 0, 2)),
    ROW(addr_fsm_write_en,          NA,                NA,                NA,                NA,                R(0x66510, 2, 1)),
    ROW(cr_event_enable1,           NA,                NA,                R(0x41804, 28, 1), R(0x70300, 1, 1),  R(0xe2430, 25, 1)),
    ROW(cr_event_addr_cfg1,         R(0xf3448, 0, 18), R(0x7022c, 0, 18), R(0x41808, 0, 18), R(0x70314, 0, 18), R(0xe2438, 2, 18)),
    ROW(cr_event_addr_shft1,        R(0xf3448, 24, 5), R(0x7022c, 24, 5), R(0x41808, 24, 5), R(0x70314, 24, 5), R(0xe2438, 24, 5)),
    ROW(cr_event_addr_cfg2,         NA,                R(0x70230, 0, 18), NA,                R(0x70318, 0, 18), NA),
    ROW(cr_event_addr_shft2,        NA,                R(0x70230, 24, 5), NA,                R(0x70318, 24, 5), NA),
};
// clang-format on
#undef ROW

// fx2, fx3 and fx3pro mark unreliable events; fx1 has no such field.
constexpr trc_hw_register trc_fx_unreliable_en = R(0x81ab8, 28, 1);
// The word whose writing produces a sync event on fx; every other family
// uses its first gateway data word.
constexpr uint32_t trc_fx_sync_event_addr = 0x100a4;

// Fixed properties of a family.
struct trc_family_props {
    // Copied into hw->fifo_size at construction. In each row it is a whole multiple of chunk_size:
    // 256 / 32 gives 8 chunks on fx, 512 / 16 gives 32 on nrl.
    uint32_t fifo_size;   // events
    uint32_t chunk_size;  // events
    // The event id that marks timestamp events. It is kept in hw->ts_id even where it is not
    // written to the device.
    uint32_t ts_id;
    bool program_ts_id;   // the id is also written into timestamp_id
    bool fifo_write_ptr;  // the FIFO write pointer can be read
    // Code-coverage bits cleared at construction after ir_cov_mode, in order.
    trc_hw_register trc_hw_layout::*code_cov[6];
};

// Indexed by trc_hw_family, so the rows must stay in enum order. Entries left out of code_cov
// become null member pointers, which end the list; fx fills its six places and has no terminator,
// so the loop over it must also stop at the array's end.
const trc_family_props trc_family_table[TRC_HW_FAMILIES] = {
    /* fx  */ {256,
               32,
               0,
               false,
               false,
               {&trc_hw_layout::sxd_zpu0, &trc_hw_layout::sxd_zpu1, &trc_hw_layout::tcu_zpu0, &trc_hw_layout::tcu_zpu1,
                &trc_hw_layout::tpt_zpu, &trc_hw_layout::ldb_zpu}},
    /* qk4 */ {1024, 32, 255, true, false, {&trc_hw_layout::cfg_zpu0, &trc_hw_layout::cfg_zpu1}},
    /* vq  */ {1024, 32, 255, true, false, {}},
    /* wz  */ {1024, 32, 510, false, true, {}},
    /* nrl */ {512, 16, 255, false, true, {}},
};

// Chunk size of a family without a table row (wdl).
constexpr uint32_t trc_default_chunk_size = 32;

// Builds the layout in three steps: mark each field absent, copy the family's column, then add the
// two fields that have no row in the map. The order matters, since the last step reads a field set
// by the second.
void trc_hw_fill_layout(trc_hw_layout* layout, trc_vtx_device_enum dev) {
    // Walks the structure as an array. This holds only while trc_hw_layout consists of nothing but
    // trc_hw_register members and TRC_HW_LAYOUT_FIELDS equals their number.
    trc_hw_register* all = reinterpret_cast<trc_hw_register*>(layout);
    for (size_t i = 0; i < TRC_HW_LAYOUT_FIELDS; ++i) {
        all[i] = NA;
    }
    const trc_hw_family fam = trc_hw_family_of(dev);
    // For wdl the layout stays entirely NA, the sync event address included.
    if (fam == TRC_HW_NONE) {
        return;
    }
    for (const trc_map_row& row : trc_hw_map) {
        layout->*row.field = row.cell[fam];
    }
    // This field depends on the device and not just on the family, so it cannot be a cell of the
    // map. For the other families and for TRC_VTX_DEV_FERROX it stays NA.
    if (fam == TRC_HW_FX && dev != TRC_VTX_DEV_FERROX) {
        layout->unreliable_en = trc_fx_unreliable_en;
    }
    // Only the address is set; start and length keep the NA marker, so this is an address to write
    // a whole word to and not a field for trc_hw_write. It must follow the loop, which fills
    // data_127_96: qk4 gets 0x70250, wz 0x70290.
    layout->sync_even_addr.addr = fam == TRC_HW_FX ? trc_fx_sync_event_addr : layout->data_127_96.addr;
}

// Records the family's timestamp id in the object and, on qk4 and vq, also programs it into the
// device. The other families have program_ts_id false, so for them no register is touched.
trc_return_code trc_abstract_hw_set_ts_event_id(trc_abstract_hw_t* hw) {
    const trc_hw_family fam = trc_hw_family_of(hw->vtx_dev_type);
    if (fam == TRC_HW_NONE) {
        // Only wdl gets here: it has no tracer layout to work with.
        trc_event_missing_implementation("trc_abstract_hw", "trc_abstract_hw_set_ts_event_id", __LINE__);
    }
    // Needs a real family: the table has no row for TRC_HW_NONE.
    const trc_family_props& props = trc_family_table[fam];
    hw->ts_id = props.ts_id;
    // On both families that take this write the field is 8 bits wide, so 255 is the largest id it
    // can hold. The 510 of wz would not fit, but wz has no such register and skips the write.
    if (props.program_ts_id && trc_hw_write(hw, hw->hw_layout.timestamp_id, props.ts_id,
                                            "Failed to set TS event id, Reason: %s") != TRC_RET_OK) {
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

// Clears the coverage mode first and then the family's own bits, stopping at the first failed
// write, so bits later in the list may still be set on an error. It has no check for TRC_HW_NONE
// and counts on trc_abstract_hw_set_ts_event_id having run before it.
trc_return_code trc_abstract_hw_disable_code_cov(trc_abstract_hw_t* hw) {
    const trc_hw_family fam = trc_hw_family_of(hw->vtx_dev_type);
    // This field has a cell in each column of the map, so it can be written without a presence
    // test.
    if (trc_hw_write(hw, hw->hw_layout.ir_cov_mode, 0, "Failed to disable code coverage mechanism, Reason: %s") !=
        TRC_RET_OK) {
        // A second wrap around the message trc_hw_write has already wrapped, so the text names the
        // failed step as well as the mechanism.
        trc_wrap_err_msg("Failed to disable code coverage, Reason: %s\n");
        return TRC_RET_QDT_ERR;
    }
    // Runs in table order: six writes on fx, from sxd_zpu0 to ldb_zpu, two on qk4 and none on vq,
    // wz and nrl, whose first entry is already null.
    for (trc_hw_register trc_hw_layout::*bit : trc_family_table[fam].code_cov) {
        if (bit == nullptr) {
            break;
        }
        if (trc_hw_write(hw, hw->hw_layout.*bit, 0, "Failed to disable code coverage, Reason: %s\n") != TRC_RET_OK) {
            return TRC_RET_QDT_ERR;
        }
    }
    return TRC_RET_OK;
}

}  // namespace

// ---------------------------------------------------------- operations

trc_abstract_hw_t* trc_abstract_hw_init(mfile* qdt_dev, const char* dev_name, trc_trace_mode_enum trace_mode,
                                        trc_mem_access_enum mem_access) {
    // The object starts value-initialized because trc_abstract_hw_destroy may run after any later
    // step and takes a null handle to mean that there is nothing to release.
    trc_abstract_hw_t* hw = new (std::nothrow) trc_abstract_hw_t();
    if (hw == nullptr) {
        trc_set_err_msg("Failed to allocate memory for abstract hw object");
        return nullptr;
    }
    // The device handle is borrowed: trc_abstract_hw_destroy does not close it, but may write
    // registers through it. The caller must therefore keep it open until the object is destroyed.
    hw->qdt_dev = qdt_dev;
    hw->dev_name = dev_name;
    // Common way out once the object exists; it releases whatever the steps so far have acquired,
    // and the caller sees only nullptr.
    auto fail = [hw]() -> trc_abstract_hw_t* {
        trc_abstract_hw_destroy(hw);
        return nullptr;
    };
    // Comes first because the family, the layout and the sizes are all derived from the device
    // type.
    if (trc_qdt_get_vtx_dev_type(qdt_dev, &hw->vtx_dev_type) != TRC_RET_OK) {
        return fail();
    }
    const trc_hw_family fam = trc_hw_family_of(hw->vtx_dev_type);
    if (fam != TRC_HW_NONE) {
        // wdl passes this check without a FIFO size, while any other device without a family is
        // refused here, before a register is written.
        hw->fifo_size = trc_family_table[fam].fifo_size;
    } else if (!trc_vtx_dev_is_wdl(hw->vtx_dev_type)) {
        trc_set_err_msg("Unknown/Unsupported device: %s", trc_vtx_device_str(hw->vtx_dev_type));
        return fail();
    }
    // Must precede the steps below that write registers, since they take their addresses from this
    // layout.
    trc_hw_fill_layout(&hw->hw_layout, hw->vtx_dev_type);
    // The result can be ignored: the call fails only on a null object.
    trc_abstract_hw_get_chunk_size(hw, &hw->chunk_size);
    hw->trace_mode = trace_mode;
    // Stored before the memory access is set up, so that a setup that fails halfway is still
    // cleaned up by the TRC_MEM_ACCESS_VMEM branch of trc_abstract_hw_destroy.
    hw->mem_access = mem_access;
    // Skipped in the other trace modes, which therefore open no memory access object here,
    // whatever mem_access says.
    if (trace_mode == TRC_TRACE_MODE_MEM && trc_abstract_hw_init_mem_access(hw, mem_access) != TRC_RET_OK) {
        trc_wrap_err_msg("Failed to initialize the kernel memory access object, Reason: %s");
        return fail();
    }
    // The first step of this function that may write to the device. It also has to come before the
    // code-coverage step, because it is the one that deals with a device without a family.
    if (trc_abstract_hw_set_ts_event_id(hw) != TRC_RET_OK) {
        return fail();
    }
    if (trc_abstract_hw_disable_code_cov(hw) != TRC_RET_OK) {
        return fail();
    }
    return hw;
}

// Releases a complete object or one that trc_abstract_hw_init gave up on, so each resource is
// tested on its own. Null is accepted and the result is TRC_RET_OK in either case.
trc_return_code trc_abstract_hw_destroy(trc_abstract_hw_t* hw) {
    if (hw == nullptr) {
        return TRC_RET_OK;
    }
    if (hw->mem_access == TRC_MEM_ACCESS_VMEM) {
        // The tracer may still write into the registered buffer: turn memory
        // writing off and invalidate its key before the buffer goes away.
        // A key this run never wrote is another run's (or the firmware's)
        // and stays. Nothing here can be retried, so results are not looked
        // at.
        if (hw->vmem_key_set && trc_hw_family_of(hw->vtx_dev_type) != TRC_HW_NONE) {
            // Writing is turned off before the key is invalidated, and both happen while the
            // buffer is still registered and allocated.
            trc_abstract_hw_set_mem_write(hw, 0);
            // Of the five families only nrl has this field in the map; on the others the call does
            // nothing.
            trc_hw_write_if_present(hw, hw->hw_layout.tracer_key, 0xFFFFFFFFu, nullptr);
        }
        // The function pointers are tested as well as the handles, since a setup that failed early
        // may have left either of them null.
        if (hw->dev_list != nullptr && hw->ibv_free_device_list != nullptr) {
            hw->ibv_free_device_list(hw->dev_list);
        }
        // From here the verbs objects go in reverse order of dependence: the memory region belongs
        // to the protection domain, and the domain to the device context. A domain that still has
        // a region cannot be deallocated.
        if (hw->mr != nullptr && hw->ibv_dereg_mr != nullptr) {
            hw->ibv_dereg_mr(hw->mr);
        }
        if (hw->pd != nullptr && hw->ibv_dealloc_pd != nullptr) {
            hw->ibv_dealloc_pd(hw->pd);
        }
        if (hw->ib_ctx != nullptr && hw->ibv_close_device != nullptr) {
            hw->ibv_close_device(hw->ib_ctx);
        }
        // Comes after the ibv_ calls above, whose code lives in this library; closing it earlier
        // would leave their pointers dangling.
        if (hw->ibverbs_lib_handle != nullptr) {
            dlclose(hw->ibverbs_lib_handle);
        }
        // Freed only after the region is deregistered, so the adapter no longer has the memory
        // registered. A buffer that was never allocated is null, which free accepts.
        free(hw->vbuff_org);
    }
    // Outside the branch above, so this handle is closed whichever access method the object holds.
    if (hw->hma != nullptr) {
        hma_close(hw->hma);
    }
    // The mfile in hw->qdt_dev stays open; closing it is up to whoever passed it in.
    delete hw;
    return TRC_RET_OK;
}

// Keeps the pointer and not the value, so the flag must outlive the object or be replaced before
// it goes away. The type is the one a signal handler may write, and volatile makes each test read
// it again. A null object is ignored.
void trc_abstract_hw_set_stop_flag(trc_abstract_hw_t* hw, const volatile sig_atomic_t* stop_flag) {
    if (hw != nullptr) {
        hw->stop_flag = stop_flag;
    }
}

// Counted in events, not bytes. Unlike trc_abstract_hw_get_chunk_size, this getter does not test
// hw, so it must not be null.
trc_return_code trc_abstract_hw_get_fifo_size(const trc_abstract_hw_t* hw, uint32_t* fifo_size) {
    *fifo_size = hw->fifo_size;
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_get_kernel_buf_size(const trc_abstract_hw_t* hw, uint32_t* kernel_buf_size) {
    *kernel_buf_size = hw->kernel_buf_size;
    return TRC_RET_OK;
}

// Gives the id stored by trc_abstract_hw_set_ts_event_id: 0 on fx, 510 on wz and 255 on qk4, vq
// and nrl. Because 0 is a real id, it cannot be read as unset.
trc_return_code trc_abstract_hw_get_ts_event_id(const trc_abstract_hw_t* hw, uint32_t* ts_id) {
    *ts_id = hw->ts_id;
    return TRC_RET_OK;
}

// Works from the device type and not from hw->chunk_size, because trc_abstract_hw_init calls it to
// fill that very field. The device type must be known by then.
trc_return_code trc_abstract_hw_get_chunk_size(const trc_abstract_hw_t* hw, uint32_t* chunk_size) {
    if (hw == nullptr) {
        return TRC_RET_INVALID_OBJ_ERR;
    }
    // nrl gives 16 events, the other four families 32, and a device without a family the default
    // of 32.
    const trc_hw_family fam = trc_hw_family_of(hw->vtx_dev_type);
    *chunk_size = fam != TRC_HW_NONE ? trc_family_table[fam].chunk_size : trc_default_chunk_size;
    return TRC_RET_OK;
}

// The table's flag decides, not the presence of a register in the map: vq has a fifo_write_ptr
// cell and still gets 0 here, while wz and nrl get 1.
int trc_abstract_hw_is_fifo_write_ptr_supported(const trc_abstract_hw_t* hw) {
    const trc_hw_family fam = trc_hw_family_of(hw->vtx_dev_type);
    return fam != TRC_HW_NONE && trc_family_table[fam].fifo_write_ptr ? 1 : 0;
}

// A device counts as slow when it is reached over I2C, which either of the two flags shows. On
// failure is_slow is left unwritten, so the caller must look at the return code first.
trc_return_code trc_abstract_hw_is_slow_access(const trc_abstract_hw_t* hw, int* is_slow) {
    u_int32_t flags = 0;
    if (mget_mdevs_flags(hw->qdt_dev, &flags) != 0) {
        trc_set_err_msg("Failed to get the device's flags");
        return TRC_RET_QDT_ERR;
    }
    *is_slow = (flags & (MDEVS_I2CM | MDEVS_DEV_I2C)) != 0 ? 1 : 0;
    return TRC_RET_OK;
}

// Reports the core clock in whole MHz. A frequency that cannot be read is not an error here: the
// result is still TRC_RET_OK, with the value 0 and the reason left in the error message, so
// callers have to treat 0 as unknown.
trc_return_code trc_abstract_hw_get_dev_freq(trc_abstract_hw_t* hw, uint32_t* freq) {
    *freq = 0;
    dev_mngr dm = dm_open(hw->qdt_dev);
    if (dm == nullptr) {
        trc_set_err_msg("%s", dm_err_str);
        return TRC_RET_OK;
    }
    // A reading of 156.25 comes out as 156. A negative one wraps, so -1.5 becomes 4294967295, and
    // a NaN fails both comparisons below and leaves 0.
    double mhz = 0;
    if (dm_get_core_configured_freq(dm, &mhz) != 0) {
        trc_set_err_msg("%s", dm_err_str);
        // The handle was opened by this function, so it is closed here as well as on the normal
        // way out.
        dm_close(dm);
        return TRC_RET_OK;
    }
    // Truncated toward zero, then cut to 32 bits as a 32-bit host would; a
    // value no 64-bit integer holds stays 0.
    if (mhz > -9.2e18 && mhz < 9.2e18) {
        *freq = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(mhz)));
    }
    dm_close(dm);
    return TRC_RET_OK;
}
