// Activation and event enabling: switching the tracer on in its mode, the
// routing of events to memory, unit enablers, timestamps, memory write
// limits and the sync events produced through the CR-space transaction
// filters.
#include "trc_abstract_hw_internal.h"
#include "trc_qdt.h"
#include "trc_utils.h"

namespace {

// Unit enablers saved by a closing trc_abstract_hw_close_open_mem_write and
// restored by the next opening one (fx, qk4, vq).
uint32_t org_unit_enablers = 0;

// The units allowed to emit while sync events are produced; wz and nrl have
// no unit enablers.
constexpr uint32_t trc_sync_units_fx = 2;
// Each of the three values sets a single bit (2 is bit 1, 4096 is bit 12, 2048 is bit 11), so one
// unit per family stays enabled during sync events.
constexpr uint32_t trc_sync_units_qk4 = 4096;
constexpr uint32_t trc_sync_units_vq = 2048;
// The first filter compares the written word address (byte address >> 2);
// the second is parked on an address no write reaches.
constexpr uint32_t trc_sync_filter1_shift = 2;
constexpr uint32_t trc_sync_filter2_shift = 0;
constexpr uint32_t trc_sync_filter2_addr = 0x3C005;
// timestamp_freq while periodic timestamps are off (fx, qk4, vq).
constexpr uint32_t trc_ts_freq_off = 55;
// qk4 workaround written at every activation.
constexpr uint32_t trc_qk4_second_row_plength = 40;

// Family steps of the activation outside the register map.
constexpr trc_hw_register trc_wz_cr_space_events = {0x70320, 0, 5};
// Fills the 5-bit field above: 2^5 - 1 = 31. The two constants must change together.
constexpr uint32_t trc_wz_cr_space_events_all = 31;
// The field has inverted sense: activation writes 0 to turn the core array on. The nrl field below
// works the same way.
constexpr trc_hw_register trc_wz_core_array_off = {0x58138, 10, 1};
// Base, stride and count give six registers 128 bytes apart, from 0x38044 and 0x380C4 up to
// 0x38044 + 5 * 128 = 0x382C4.
constexpr uint32_t trc_wz_agent_en_base = 0x38044;
constexpr uint32_t trc_wz_agent_en_stride = 128;
constexpr uint32_t trc_wz_agent_en_count = 6;
constexpr trc_hw_register trc_nrl_core_array_off = {0x66138, 8, 1};
constexpr trc_hw_register trc_nrl_cr_event_masters = {0xe2438, 20, 4};
constexpr uint32_t trc_nrl_cr_event_masters_all = 15;

// The switches below choose by family rather than by device type, so a new device of a known
// family needs no change in them.
trc_hw_family fam_of(const trc_abstract_hw_t* hw) { return trc_hw_family_of(hw->vtx_dev_type); }

bool has_unit_enablers(const trc_abstract_hw_t* hw) {
    const trc_hw_family f = fam_of(hw);
    return f == TRC_HW_FX || f == TRC_HW_QK4 || f == TRC_HW_VQ;
}

// Runs after the memory routing is set and before trc_active is raised. Some of its writes refine
// what trc_abstract_hw_set_mem_write has just put in the registers, so the two cannot be swapped.
trc_return_code trc_activate_family_steps(trc_abstract_hw_t* hw) {
    const trc_hw_layout& l = hw->hw_layout;
    switch (fam_of(hw)) {
        case TRC_HW_QK4:
            return trc_hw_write(hw, l.second_row_plength, trc_qk4_second_row_plength,
                                "Failed to enable QK4 WA, Reason: %s");
        case TRC_HW_WZ:
            // The routing step has left send_pex at 1 for every mode. NET needs it back at 0,
            // because trc_abstract_hw_get_tracing_mode tells NET from MEM by this bit. FIFO mode
            // skips the write, since pop_en at 0 already identifies it.
            if (hw->trace_mode == TRC_TRACE_MODE_MEM || hw->trace_mode == TRC_TRACE_MODE_NET) {
                if (trc_hw_write(hw, l.send_pex, hw->trace_mode == TRC_TRACE_MODE_MEM ? 1 : 0,
                                 "Failed to enable WZ memory write, Reason: %s") != TRC_RET_OK) {
                    return TRC_RET_QDT_ERR;
                }
            }
            if (trc_hw_write(hw, l.pop_on_full, 1, "Failed to configure cyclic fifo, Reason: %s") != TRC_RET_OK ||
                trc_hw_write(hw, trc_wz_cr_space_events, trc_wz_cr_space_events_all,
                             "Failed to enable CR space events, Reason: %s") != TRC_RET_OK ||
                trc_hw_write(hw, trc_wz_core_array_off, 0, "Failed to turn on the tracer core array, Reason: %s") !=
                    TRC_RET_OK) {
                return TRC_RET_QDT_ERR;
            }
            // Whole registers are written here, with no field to preserve. A failure ends the loop
            // and leaves the agents before it enabled.
            for (uint32_t k = 0; k < trc_wz_agent_en_count; ++k) {
                if (trc_qdt_write_dword(hw->qdt_dev, trc_wz_agent_en_base + trc_wz_agent_en_stride * k, 0xFFFFFFFFu) !=
                    TRC_RET_OK) {
                    trc_wrap_err_msg("Failed to enable all trc_agent_en: %s");
                    return TRC_RET_QDT_ERR;
                }
            }
            return TRC_RET_OK;
        case TRC_HW_NRL:
            if (trc_hw_write(hw, trc_nrl_core_array_off, 0, "Failed to turn on the tracer core array, Reason: %s") !=
                    TRC_RET_OK ||
                trc_hw_write(hw, trc_nrl_cr_event_masters, trc_nrl_cr_event_masters_all,
                             "Failed to enable all cr-space event masters, Reason: %s") != TRC_RET_OK) {
                return TRC_RET_QDT_ERR;
            }
            return TRC_RET_OK;
        // fx and vq need no extra step. An unknown family does not get this far during activation,
        // as the routing step has already rejected it with TRC_RET_DEV_ERR.
        default:
            return TRC_RET_OK;
    }
}

}  // namespace

// Runs the set-up as one chain in which the first failure skips everything after it. Nothing is
// rolled back, so a failed activation can leave the device partly configured. Each failure is
// reported as TRC_RET_QDT_ERR, even when the routing step returned TRC_RET_DEV_ERR.
trc_return_code trc_abstract_hw_activate_tracer(trc_abstract_hw_t* hw) {
    const trc_hw_layout& l = hw->hw_layout;
    const int to_memory = hw->trace_mode == TRC_TRACE_MODE_MEM || hw->trace_mode == TRC_TRACE_MODE_NET;
    // The order matters: routing and family steps are finished before the tracer goes active, and
    // trc_active is raised while the flush bit is held at 1, which is cleared only afterwards.
    bool ok = trc_abstract_hw_set_mem_write(hw, to_memory) == TRC_RET_OK &&
              trc_hw_write(hw, l.timestamp_after_req, 1, nullptr) == TRC_RET_OK &&
              trc_abstract_hw_enable_unrel_bit(hw, 1) == TRC_RET_OK && trc_activate_family_steps(hw) == TRC_RET_OK &&
              trc_hw_write(hw, l.trc_flush_traces, 1, "Failed to set the flush bit, Reason: %s") == TRC_RET_OK &&
              trc_hw_write(hw, l.trc_active, 1, "Failed to set trc_active bit, Reason: %s") == TRC_RET_OK &&
              trc_hw_write(hw, l.trc_flush_traces, 0, "Failed to clear the flush bit, Reason: %s") == TRC_RET_OK;
    // On nrl the active bit is written a second time once the flush bit is back at 0, so the
    // sequence ends with trc_active here and with the flush bit on the other families.
    if (ok && fam_of(hw) == TRC_HW_NRL) {
        ok = trc_hw_write(hw, l.trc_active, 1, "Failed to set trc_active bit, Reason: %s") == TRC_RET_OK;
    }
    if (!ok) {
        trc_wrap_err_msg("Failed to activate tracer, Reason: %s");
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

// TRC_RET_OK does not mean that tracing has stopped: trc_active keeps its value, and the device
// may go on recording after the call.
trc_return_code trc_abstract_hw_deactivate_tracer(trc_abstract_hw_t* /*hw*/) {
    // The tracer is left running on purpose: nothing is written.
    return TRC_RET_OK;
}

// Turns one on/off request into the bits of each family, some of which are inverted. It does not
// look at hw->trace_mode, so it cannot tell MEM from NET.
trc_return_code trc_abstract_hw_set_mem_write(trc_abstract_hw_t* hw, int enable_mem) {
    const trc_hw_layout& l = hw->hw_layout;
    // Reduces any nonzero request to 1 so that 1 - e stays 0 or 1. A raw value of 4 would make the
    // unsigned 1 - 4 wrap to a huge number.
    const uint32_t e = enable_mem != 0 ? 1 : 0;
    switch (fam_of(hw)) {
        case TRC_HW_FX:
        case TRC_HW_QK4:
        case TRC_HW_VQ:
            return trc_hw_write(hw, l.trc_no_mem_write, 1 - e, "Failed to set NO MEM WRITE, Reason: %s");
        case TRC_HW_WZ:
            // Enabling gives stop_addr 0 and pop_en 1, disabling gives 1 and 0. send_pex becomes 1
            // either way, so a later call on a tracer in NET mode replaces the 0 that activation
            // wrote there.
            if (trc_hw_write(hw, l.stop_addr, 1 - e, "Failed to set stop addr, Reason: %s") != TRC_RET_OK ||
                trc_hw_write(hw, l.send_pex, 1, "Failed to set SEND TO PEX, Reason: %s") != TRC_RET_OK ||
                trc_hw_write(hw, l.pop_en, e, "Failed to set NO MEM WRITE, Reason: %s") != TRC_RET_OK) {
                return TRC_RET_QDT_ERR;
            }
            return TRC_RET_OK;
        case TRC_HW_NRL:
            // All three bits are inverted on nrl: enabling writes 0, 0, 0 and disabling writes 1,
            // 1, 1.
            if (trc_hw_write(hw, l.pci_stop, 1 - e, "Failed to set SEND TO PEX, Reason: %s") != TRC_RET_OK ||
                trc_hw_write(hw, l.stop_addr, 1 - e, "Failed to set stop addr, Reason: %s") != TRC_RET_OK ||
                trc_hw_write(hw, l.pop_on_full, 1 - e, "Failed to set NO MEM WRITE, Reason: %s") != TRC_RET_OK) {
                return TRC_RET_QDT_ERR;
            }
            return TRC_RET_OK;
        default:
            return TRC_RET_DEV_ERR;
    }
}

// Derives the mode from the device registers, not from hw->trace_mode, so it reflects what was
// last written there. On failure *mode is left unchanged.
trc_return_code trc_abstract_hw_get_tracing_mode(trc_abstract_hw_t* hw, trc_trace_mode_enum* mode) {
    const trc_hw_layout& l = hw->hw_layout;
    uint32_t a = 0;
    uint32_t b = 0;
    switch (fam_of(hw)) {
        case TRC_HW_FX:
        case TRC_HW_QK4:
        case TRC_HW_VQ:
            if (trc_hw_read(hw, l.trc_no_mem_write, &a, "Failed to get tracing mode, Reason: %s") != TRC_RET_OK) {
                return TRC_RET_QDT_ERR;
            }
            *mode = a == 0 ? TRC_TRACE_MODE_MEM : TRC_TRACE_MODE_FIFO;
            return TRC_RET_OK;
        // pop_en is judged first because send_pex stays at 1 when memory writing is off. Thus
        // pop_en 0 means FIFO whatever send_pex holds, and only with pop_en 1 does send_pex choose
        // between MEM (1) and NET (0).
        case TRC_HW_WZ:
            // a: send_pex, b: pop_en
            if (trc_hw_read(hw, l.send_pex, &a, "Failed to get Tracing mode, Reason: %s") != TRC_RET_OK ||
                trc_hw_read(hw, l.pop_en, &b, "Failed to get Tracing mode, Reason: %s") != TRC_RET_OK) {
                return TRC_RET_QDT_ERR;
            }
            *mode = b == 0 ? TRC_TRACE_MODE_FIFO : (a == 1 ? TRC_TRACE_MODE_MEM : TRC_TRACE_MODE_NET);
            return TRC_RET_OK;
        // pop_on_full must be tested before pci_stop: switching memory writing off sets both to 1,
        // and the opposite order would report that state as NET instead of FIFO.
        case TRC_HW_NRL:
            // a: pop_on_full, b: pci_stop
            if (trc_hw_read(hw, l.pop_on_full, &a, "Failed to get Tracing mode, Reason: %s") != TRC_RET_OK ||
                trc_hw_read(hw, l.pci_stop, &b, "Failed to get Tracing mode, Reason: %s") != TRC_RET_OK) {
                return TRC_RET_QDT_ERR;
            }
            *mode = a == 1 ? TRC_TRACE_MODE_FIFO : (b == 1 ? TRC_TRACE_MODE_NET : TRC_TRACE_MODE_MEM);
            return TRC_RET_OK;
        default:
            return TRC_RET_DEV_ERR;
    }
}

trc_return_code trc_abstract_hw_enable_unrel_bit(trc_abstract_hw_t* hw, int en) {
    // Only fx2, fx3 and fx3pro have the field.
    return trc_hw_write_if_present(hw, hw->hw_layout.unreliable_en, en != 0 ? 1 : 0,
                                   "Failed to write to crspace to enable/disable unreliable bit, Reason: %s");
}

// The mask replaces the previous one rather than being merged into it. On wz and nrl the call
// succeeds without writing anything.
trc_return_code trc_abstract_hw_set_unit_enablers(trc_abstract_hw_t* hw, uint32_t unit_mask) {
    if (!has_unit_enablers(hw)) {
        return TRC_RET_OK;
    }
    return trc_hw_write(hw, hw->hw_layout.cluster_req_mask, unit_mask,
                        "Failed to write unit enabler(cluster req), Reason: %s");
}

// On wz and nrl this returns TRC_RET_OK without touching *unit_mask, so a caller must initialise
// the variable before relying on it.
trc_return_code trc_abstract_hw_get_unit_enablers(trc_abstract_hw_t* hw, uint32_t* unit_mask) {
    if (!has_unit_enablers(hw)) {
        return TRC_RET_OK;
    }
    return trc_hw_read(hw, hw->hw_layout.cluster_req_mask, unit_mask,
                       "Failed to read unit enabler(cluster req), Reason: %s");
}

trc_return_code trc_abstract_hw_set_ts_for_ever(trc_abstract_hw_t* hw, int enable, uint32_t freq) {
    const trc_hw_layout& l = hw->hw_layout;
    const char* msg = "Failed to enable timestamp for ever, Reason: %s";
    // The choice follows the register map, not the family: a map without timestamp_for_ever has
    // only the period to switch with. An enabling call with freq 0 therefore equals switching off
    // there.
    if (!trc_hw_present(l.timestamp_for_ever)) {
        // wz, nrl: a period code of 0 switches the periodic timestamp off.
        return trc_hw_write(hw, l.timestamp_freq, enable != 0 ? freq : 0, msg);
    }
    // The period goes in before the enable bit, so periodic timestamps start with the requested
    // value. When switching off, freq is ignored.
    if (trc_hw_write(hw, l.timestamp_freq, enable != 0 ? freq : trc_ts_freq_off, msg) != TRC_RET_OK ||
        trc_hw_write(hw, l.timestamp_for_ever, enable != 0 ? 1 : 0, msg) != TRC_RET_OK) {
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_pause_resume_events(trc_abstract_hw_t* /*hw*/, int /*pause*/) {
    // Event generation is never paused: nothing is written.
    return TRC_RET_OK;
}

// Sets or lifts the point up to which events are written to memory. With is_limit 0, chunk_idx is
// ignored and the old limit stays in its register, merely disabled.
trc_return_code trc_abstract_hw_limit_mem_write(trc_abstract_hw_t* hw, int is_limit, uint32_t chunk_idx) {
    const trc_hw_layout& l = hw->hw_layout;
    if (is_limit != 0) {
        uint32_t limit = chunk_idx;
        if (fam_of(hw) == TRC_HW_WZ) {
            // The wz limit counts 4096-byte pages, less one; chunk 0 wraps to
            // the field's all-ones value.
            const uint32_t chunks_per_page = 4096u / (8u * hw->chunk_size);
            // With 64 events per chunk, a chunk is 512 bytes and a page holds 8 chunks: chunk 16
            // gives 16 / 8 - 1 = 1, and so do chunks 17 to 23. The division needs chunk_size
            // between 1 and 512 events; beyond that chunks_per_page would be 0.
            limit = chunk_idx / chunks_per_page - 1u;
        }
        if (trc_hw_write(hw, l.trc_ptr_limit, limit, nullptr) != TRC_RET_OK) {
            return TRC_RET_QDT_ERR;
        }
    }
    // The enable bit is written last, so a newly enabled limit never acts on a stale position.
    return trc_hw_write(hw, l.trc_limit_enable, is_limit != 0 ? 1 : 0, nullptr);
}

// Closing and opening calls must come in pairs. A second close in a row would save the 0 written
// by the first, and the next open would restore that 0. The saved mask is one variable shared by
// all hardware records, so pairs on different devices must not overlap.
trc_return_code trc_abstract_hw_close_open_mem_write(trc_abstract_hw_t* hw, int close) {
    if (!has_unit_enablers(hw)) {
        // Without unit enablers, memory writing is held back by a limit at chunk 0 and released by
        // disabling the limit.
        return close != 0 ? trc_abstract_hw_limit_mem_write(hw, 1, 0) : trc_abstract_hw_limit_mem_write(hw, 0, 0);
    }
    if (close != 0) {
        // The mask is saved before it is cleared; if the read fails, the units are left as they
        // were.
        if (trc_abstract_hw_get_unit_enablers(hw, &org_unit_enablers) != TRC_RET_OK ||
            trc_abstract_hw_set_unit_enablers(hw, 0) != TRC_RET_OK) {
            return TRC_RET_QDT_ERR;
        }
        return TRC_RET_OK;
    }
    return trc_abstract_hw_set_unit_enablers(hw, org_unit_enablers) == TRC_RET_OK ? TRC_RET_OK : TRC_RET_QDT_ERR;
}

int trc_abstract_hw_is_ts_sync_bug(const trc_abstract_hw_t* hw) {
    return trc_vtx_dev_is_qk4(hw->vtx_dev_type) || trc_vtx_dev_is_vq(hw->vtx_dev_type) ? 1 : 0;
}

// Prepares the device so that a write to the sync address is recorded as an event; call it before
// trc_abstract_hw_insert_sync_event. The unit mask is overwritten without being saved, and
// trc_abstract_hw_stop_sync_event does not restore it, so the caller has to set the wanted units
// again.
trc_return_code trc_abstract_hw_init_for_sync_event(trc_abstract_hw_t* hw) {
    const trc_hw_layout& l = hw->hw_layout;
    uint32_t units = 0;
    switch (fam_of(hw)) {
        case TRC_HW_FX:
            units = trc_sync_units_fx;
            break;
        case TRC_HW_QK4:
            units = trc_sync_units_qk4;
            break;
        case TRC_HW_VQ:
            units = trc_sync_units_vq;
            break;
        // wz and nrl keep units at 0, but that value is not written, since the check below skips
        // them.
        default:
            break;
    }
    if (has_unit_enablers(hw) && trc_abstract_hw_set_unit_enablers(hw, units) != TRC_RET_OK) {
        trc_set_err_msg("Failed to set unit enabler mask");
        return TRC_RET_QDT_ERR;
    }
    const char* cfg_msg = "Failed to configure cr-space transaction filter, Reason: %s";
    const char* cfg2_msg = "Failed to configure crspsace transaction filter, Reason: %s";
    const char* en_msg = "Failed to to enable crspace event, Reason: %s";
    // Filter 1 takes a word address, hence the division by 4 that matches its shift of 2: byte
    // address 0x1000 would be stored as 0x400. Filter 2 is kept disabled as well as parked.
    if (trc_hw_write_if_present(hw, l.cr_event_enable1, 1, en_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_addr_shft1, trc_sync_filter1_shift, cfg_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_addr_cfg1, l.sync_even_addr.addr / 4, cfg_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_enable2, 0, en_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_addr_shft2, trc_sync_filter2_shift, cfg2_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_addr_cfg2, trc_sync_filter2_addr, cfg2_msg) != TRC_RET_OK) {
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

// The register write itself is the event source, caught by filter 1. It uses the byte address,
// unlike the filter, and may be repeated for further sync events while the filter stays set.
trc_return_code trc_abstract_hw_insert_sync_event(trc_abstract_hw_t* hw) {
    if (trc_qdt_write_dword(hw->qdt_dev, hw->hw_layout.sync_even_addr.addr, TRC_SYNC_PATTERN) != TRC_RET_OK) {
        trc_wrap_err_msg("Failed to write to crspace to insert SyncEvent, Reason: %s");
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

// Clears both filters, each one disabled before its shift and address are zeroed. A failed write
// skips the remaining ones, so filter 2 may keep its settings.
trc_return_code trc_abstract_hw_stop_sync_event(trc_abstract_hw_t* hw) {
    const trc_hw_layout& l = hw->hw_layout;
    const char* dis_msg = "Failed to to disable crspace event, Reason: %s";
    const char* cfg_msg = "Failed to configure crspsace transaction filter, Reason: %s";
    if (trc_hw_write_if_present(hw, l.cr_event_enable1, 0, dis_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_addr_shft1, 0, cfg_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_addr_cfg1, 0, cfg_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_enable2, 0, dis_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_addr_shft2, 0, cfg_msg) != TRC_RET_OK ||
        trc_hw_write_if_present(hw, l.cr_event_addr_cfg2, 0, cfg_msg) != TRC_RET_OK) {
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}
