// Configuration and start of the hardware tracer: the configuration file
// becomes per-event enable state, every event is switched off, the tracer is
// (re)activated, the FIFO is filled on a first activation, the filters are
// programmed and the configured events switched on.
#include <cstdio>
#include <cstring>
#include <new>

#include "trc_print.h"
#include "trc_qdt.h"
#include "trc_utils.h"
#include "trc_vtx_trace.h"

namespace {

// Formats `fmt` around the current error text and fails.
trc_return_code trc_wrap(const char* fmt) {
    trc_wrap_err_msg(fmt);
    return TRC_RET_GENERAL_ERR;
}

// The same with the event id before the reason.
trc_return_code trc_wrap_id(const char* fmt, int id) {
    // The reason is fetched here because the new message has to carry it after the id, an order
    // that trc_wrap, which passes on a format alone, does not offer.
    const char* reason = trc_get_err_msg();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // `fmt` must take one unsigned conversion and then one %s, as in "event[0x%X], Reason: %s".
    // The compiler's check for non-literal formats is switched off around this call, so a wrong
    // format from a new caller would go unnoticed.
    trc_set_err_msg(fmt, static_cast<unsigned>(id), reason);
#pragma GCC diagnostic pop
    return TRC_RET_GENERAL_ERR;
}

// Callers skip a slot whose address still holds the uninitialized marker; without this test a
// write would go out to the marker as if it were a register address.
bool trc_slot_present(const trc_hw_register& reg) { return reg.addr != TRC_HW_REGISTER_UNINITIALIZED; }

// Bounds the slot count by the size of the address array, so a larger length in the database entry
// cannot lead the loops past its end.
uint32_t trc_enable_slots(const trc_event_entry* ev) {
    return ev->enable_addr_len < TRC_EVENT_DB_MAX_ENABLE_BITS ? ev->enable_addr_len : TRC_EVENT_DB_MAX_ENABLE_BITS;
}

// One event line: the event's enable and, for an event with a CR-space
// chooser, the chooser value.
trc_return_code trc_apply_event_line(trc_vtx_tracer_t* tracer, const trc_config_db_event_entry& line) {
    // The id is an index shared by the database's events and the tracer's enablers; a negative one
    // means the name was not found and must not be used as an index.
    const int id = trc_event_db_find_event(tracer->event_db, line.event_name);
    if (id < 0) {
        trc_set_err_msg("Error in CFG file, Can't find the event name: %s in the events DB", line.event_name);
        return TRC_RET_GENERAL_ERR;
    }
    const trc_event_entry* ev = tracer->event_db->events[id];
    trc_event_enabler* en = tracer->events_enablers[id];
    // trc_vtx_trace_load_user_cfg creates an enabler for each event the database has before it
    // applies the lines, so both pointers are expected to be set by now.
    if (ev == nullptr || en == nullptr) {
        trc_set_err_msg("Error in CFG file, Invalid event name: %s (EventID: 0x%X)", line.event_name,
                        static_cast<unsigned>(id));
        return TRC_RET_GENERAL_ERR;
    }
    // Any nonzero number switches the event on as 1, the value trc_vtx_trace_set_events later
    // writes and compares with. The line's own number is still needed below for the chooser value.
    en->enable = line.enable != 0 ? 1 : 0;
    if (en->enable == 0 || !ev->is_cr_cf) {
        return TRC_RET_OK;
    }
    if (trc_string_cmp(line.cr_cf_enable_name, "") == 0) {
        // Here the enable number doubles as the chooser value plus one: 1 selects value 0 and 3
        // selects value 2. A line with 0 has already returned above.
        en->cr_cf_val = line.enable - 1;
        return TRC_RET_OK;
    }
    const uint32_t n = ev->cr_cf_number < TRC_EVENT_DB_MAX_CR_CF ? ev->cr_cf_number : TRC_EVENT_DB_MAX_CR_CF;
    // The first chooser with a matching name decides; its value is only stored here and reaches
    // the register in trc_vtx_trace_set_events.
    for (uint32_t k = 0; k < n; ++k) {
        if (trc_string_cmp(ev->cr_cf_choosers[k].cr_cf_name, line.cr_cf_enable_name) == 0) {
            en->cr_cf_val = ev->cr_cf_choosers[k].cr_cf_val;
            return TRC_RET_OK;
        }
    }
    // The enabler is already changed at this point, but the failure ends the load, and
    // trc_vtx_trace_config_and_start_hw then stops before it writes to the device.
    trc_set_err_msg("Error in CFG file, in event name: %s (ID: %d), Can't find CR-SPACE CF=%s", line.event_name, id,
                    line.cr_cf_enable_name);
    return TRC_RET_GENERAL_ERR;
}

// The database's filter and sub-filters that a filter line names, in the
// line's order; the refusal of the first name the database lacks.
trc_return_code trc_resolve_filter_line(const trc_vtx_tracer_t* tracer, const trc_config_db_filter_entry& line,
                                        const trc_filter_entry** filter,
                                        const trc_sub_filter_entry* subs[TRC_CONFIG_DB_MAX_SUBFILTERS],
                                        uint32_t* sub_count) {
    *filter = trc_event_db_find_filter(tracer->event_db->filter_db, line.filter_name);
    // The filter has to be found first, because sub-filter names are looked up inside it and not
    // across the whole database.
    if (*filter == nullptr) {
        trc_set_err_msg("Given filter name: %s is illegal", line.filter_name);
        return TRC_RET_GENERAL_ERR;
    }
    *sub_count = line.subfilter_num < TRC_CONFIG_DB_MAX_SUBFILTERS ? line.subfilter_num : TRC_CONFIG_DB_MAX_SUBFILTERS;
    // The count is bounded by the size of `subs`. Callers may use only the first `sub_count`
    // entries, and only after success, since a refused name leaves the later ones unset.
    for (uint32_t k = 0; k < *sub_count; ++k) {
        const trc_config_db_subfilter_entry& sub_line = line.subfilter_arr[k];
        subs[k] = trc_event_db_find_subfilter(*filter, sub_line.subfilter_name);
        if (subs[k] == nullptr) {
            trc_set_err_msg("Given subfilter: %s in filter: %s is illegal", sub_line.subfilter_name, line.filter_name);
            return TRC_RET_GENERAL_ERR;
        }
    }
    return TRC_RET_OK;
}

// Both the check at load time and trc_vtx_trace_set_filters take their line count from here, so
// they cover the same lines and stay inside the array.
uint32_t trc_filter_lines(const trc_config_db* cfg) {
    return cfg->filter_num < TRC_CONFIG_DB_MAX_FILTERS ? cfg->filter_num : TRC_CONFIG_DB_MAX_FILTERS;
}

// Turns the configuration file into enabler state held by the tracer, without writing to registers
// itself. It replaces the previous configuration, checks that the file fits the device, resets the
// enablers, applies the event lines and finally checks the filter names. It can be run again on
// the same tracer.
trc_return_code trc_vtx_trace_load_user_cfg(trc_vtx_tracer_t* tracer) {
    // The previous configuration is released before its pointer is overwritten. If the new load
    // fails, the pointer becomes null and does not keep the destroyed object.
    if (tracer->cfg_db != nullptr) {
        trc_config_db_destroy(tracer->cfg_db);
    }
    tracer->cfg_db = trc_config_db_load(tracer->tracer_cfg.config_path);
    if (tracer->cfg_db == nullptr) {
        return TRC_RET_GENERAL_ERR;
    }
    const trc_vtx_device_enum cfg_dev = tracer->cfg_db->vtx_dev;
    // A file must name the exact device, with one exception: a device that trc_vtx_dev_is_vq
    // accepts may also use a file written for TRC_VTX_DEV_VQ.
    const bool fits = cfg_dev == tracer->vtx_dev || (trc_vtx_dev_is_vq(tracer->vtx_dev) && cfg_dev == TRC_VTX_DEV_VQ);
    if (!fits) {
        trc_set_err_msg("Configuration file isn't suitable for this device: %s, it's for: %s",
                        trc_vtx_device_str(tracer->vtx_dev), trc_vtx_device_str(cfg_dev));
        return TRC_RET_GENERAL_ERR;
    }
    // Events start from zero, so one that the file does not mention is written as disabled later
    // on.
    for (int id = 0; id < TRC_EVENT_DB_MAX_EVENTS; ++id) {
        if (tracer->event_db->events[id] == nullptr) {
            continue;
        }
        // An enabler left from an earlier load is cleared and reused; otherwise events switched on
        // by the old file would stay on under the new one.
        if (tracer->events_enablers[id] != nullptr) {
            *tracer->events_enablers[id] = trc_event_enabler{0, 0};
            continue;
        }
        tracer->events_enablers[id] = new (std::nothrow) trc_event_enabler{0, 0};
        // The non-throwing new reports failure as null. Enablers created before the failure stay
        // with the tracer and are reused by a later load.
        if (tracer->events_enablers[id] == nullptr) {
            trc_set_err_msg("Failed to allocate memory");
            return TRC_RET_GENERAL_ERR;
        }
    }
    const uint32_t lines =
        tracer->cfg_db->event_num < TRC_CONFIG_DB_MAX_EVENTS ? tracer->cfg_db->event_num : TRC_CONFIG_DB_MAX_EVENTS;
    // Lines are applied in file order, so when an event appears twice the later line sets its
    // enable.
    for (uint32_t i = 0; i < lines; ++i) {
        if (trc_apply_event_line(tracer, tracer->cfg_db->event_arr[i]) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
    }
    // Every name of the file is known before anything is written: a
    // mistyped filter must not leave the tracer half configured.
    for (uint32_t i = 0; i < trc_filter_lines(tracer->cfg_db); ++i) {
        // The resolved entries are thrown away, as only the success of the lookup matters here;
        // trc_vtx_trace_set_filters resolves the lines again when it writes them.
        const trc_filter_entry* filter = nullptr;
        const trc_sub_filter_entry* subs[TRC_CONFIG_DB_MAX_SUBFILTERS];
        uint32_t n = 0;
        if (trc_resolve_filter_line(tracer, tracer->cfg_db->filter_arr[i], &filter, subs, &n) != TRC_RET_OK) {
            return trc_wrap("Failed to set filter configurations, Reason: %s");
        }
    }
    return TRC_RET_OK;
}

// Clears the unit enablers first and then the present enable slots of the database's events,
// including those the configuration file leaves out, so nothing switched on by an earlier session
// stays on. The first failed write ends the pass.
trc_return_code trc_vtx_trace_disable_all_events(trc_vtx_tracer_t* tracer) {
    if (trc_abstract_hw_set_unit_enablers(tracer->abstract_hw, 0) != TRC_RET_OK) {
        // The first wrap's return value is dropped because it works on the shared error text. The
        // second wraps the result again, giving "Failed to disable all events ..., Reason: Failed
        // to set unit enabler to 0, Reason: ..." with the lowest cause last.
        trc_wrap("Failed to set unit enabler to 0, Reason: %s");
        return trc_wrap("Failed to disable all events before starting tracer, Reason: %s");
    }
    for (int id = 0; id < TRC_EVENT_DB_MAX_EVENTS; ++id) {
        const trc_event_entry* ev = tracer->event_db->events[id];
        if (ev == nullptr) {
            continue;
        }
        for (uint32_t s = 0; s < trc_enable_slots(ev); ++s) {
            if (!trc_slot_present(ev->enable_addr[s])) {
                continue;
            }
            if (trc_qdt_write_register(tracer->qdt_dev, ev->enable_addr[s], 0) != TRC_RET_OK) {
                trc_wrap_id("Failed to disable event[0x%X], Reason: %s", id);
                return trc_wrap("Failed to disable all events before starting tracer, Reason: %s");
            }
        }
    }
    return TRC_RET_OK;
}

// Prepares the kernel buffer for the reader in memory mode, which takes an invalid word in a
// chunk's first event to mean that the chunk was never written. Writing to memory is closed and
// the chunk index set to 0 before the buffer is invalidated, so the hardware does not write into
// chunks while they are being overwritten.
trc_return_code trc_vtx_trace_invalidate_kernel_buffer(trc_vtx_tracer_t* tracer) {
    trc_abstract_hw_t* hw = tracer->abstract_hw;
    int valid = 0;
    if (trc_abstract_hw_is_mem_valid(hw, &valid) != TRC_RET_OK) {
        return trc_wrap("Failed to check kernel memory buffer, Reason: %s");
    }
    // On this early return neither the buffer nor the chunk index is touched, so what was recorded
    // earlier can still be read as old events.
    if (valid || trc_vtx_dev_is_wz(tracer->vtx_dev)) {
        return TRC_RET_OK;
    }
    const char* outer = "Failed to invalidate events buffer, Reason: %s";
    if (trc_abstract_hw_limit_mem_write(hw, 1, 1) != TRC_RET_OK) {
        trc_wrap("Failed to limit writing to memory, Reason: %s");
        return trc_wrap(outer);
    }
    if (trc_abstract_hw_close_open_mem_write(hw, 1) != TRC_RET_OK) {
        return trc_wrap(outer);
    }
    if (trc_abstract_hw_set_chunk_index(hw, 0) != TRC_RET_OK) {
        trc_wrap("Failed to reset memory pinter, Reason: %s");
        return trc_wrap(outer);
    }
    uint32_t size = 0;
    if (trc_abstract_hw_get_kernel_buf_size(hw, &size) != TRC_RET_OK) {
        return trc_wrap(outer);
    }
    trc_print_info(tracer->tracer_cfg.is_csv, "Invalidating kernel buffer... (Press ^C to skip)\n");
    // The tracer's own stop flag is passed in so that ^C can end a long pass over the buffer.
    if (trc_abstract_hw_invalidate_mem(hw, &tracer->stop) != TRC_RET_OK) {
        return trc_wrap(outer);
    }
    // A stop here ends only the invalidation. The flag is cleared because the readers test the
    // same one and would otherwise end the recording as soon as it started.
    if (tracer->stop) {
        tracer->stop = 0;
        trc_print_info(tracer->tracer_cfg.is_csv, "Skipped\n");
    } else {
        trc_print_info(tracer->tracer_cfg.is_csv, "Done\n");
    }
    // The limit and the closed state set above are lifted after a skip as well as after a full
    // pass, since the hardware needs to write to memory again once the tracer runs.
    if (trc_abstract_hw_limit_mem_write(hw, 0, 1) != TRC_RET_OK) {
        trc_wrap("Failed to limit writing to memory, Reason: %s");
        return trc_wrap(outer);
    }
    if (trc_abstract_hw_close_open_mem_write(hw, 0) != TRC_RET_OK) {
        return trc_wrap(outer);
    }
    return TRC_RET_OK;
}

// Produces `count` sync events between arming and disarming the filter.
trc_return_code trc_vtx_trace_sync_events(trc_abstract_hw_t* hw, uint32_t count, const char* insert_fmt) {
    if (trc_abstract_hw_init_for_sync_event(hw) != TRC_RET_OK) {
        return trc_wrap("Failed to init the chip for generating sync event, Reason: %s");
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (trc_abstract_hw_insert_sync_event(hw) != TRC_RET_OK) {
            // `insert_fmt` lets the caller name the failed step; it must contain one %s for the
            // reason.
            return trc_wrap(insert_fmt);
        }
    }
    if (trc_abstract_hw_stop_sync_event(hw) != TRC_RET_OK) {
        return trc_wrap("Failed to stop sync event configuration, Reason: %s");
    }
    return TRC_RET_OK;
}

// Inserts sync events in two cases: to fill a FIFO that is not yet full in FIFO mode, or, on
// hardware with the timestamp sync bug, to produce a chunk's worth of events. In the remaining
// case it leaves the event stream alone.
trc_return_code trc_vtx_trace_insert_sync_event_steps(trc_vtx_tracer_t* tracer) {
    trc_abstract_hw_t* hw = tracer->abstract_hw;
    uint32_t chunk_size = 0;
    uint32_t fifo_size = 0;
    uint32_t count = 0;
    (void)trc_abstract_hw_get_chunk_size(hw, &chunk_size);
    if (trc_abstract_hw_get_fifo_size(hw, &fifo_size) != TRC_RET_OK) {
        trc_set_err_msg("Failed to get maximum fifo size");
        return TRC_RET_GENERAL_ERR;
    }
    if (trc_abstract_hw_get_fifo_event_count(hw, &count) != TRC_RET_OK) {
        return trc_wrap("Failed to get current fifo top ptr, Reason: %s");
    }
    if (tracer->tracer_cfg.trace_mode == TRC_TRACE_MODE_FIFO && count < fifo_size) {
        // A FIFO that was never filled: fill it with sync events (each one
        // followed by its timestamp event), so that the readers always find
        // a full FIFO.
        const uint32_t missing = fifo_size - count;
        if (trc_abstract_hw_init_for_sync_event(hw) != TRC_RET_OK) {
            return trc_wrap("Failed to init the chip for generating sync event, Reason: %s");
        }
        printf("%sFirst activation - inserting %u events\n", tracer->comment_chr, missing);
        // Each sync event takes two FIFO entries with its timestamp, so half the gap is enough:
        // with 8192 entries and 8000 present, 192 are missing and 96 sync events are inserted.
        for (uint32_t i = 0; i < missing / 2; ++i) {
            if (trc_abstract_hw_insert_sync_event(hw) != TRC_RET_OK) {
                return trc_wrap("Failed to fill buffer with sync events, Reason: %s");
            }
        }
        if (trc_abstract_hw_stop_sync_event(hw) != TRC_RET_OK) {
            return trc_wrap("Failed to stop sync event configuration, Reason: %s");
        }
        // The count is read back from the hardware, as successful inserts alone do not prove that
        // the entries arrived. The FIFO reader refuses a FIFO that is not full on devices without
        // a write pointer, so a shortfall is reported now and not at reading time.
        if (trc_abstract_hw_get_fifo_event_count(hw, &count) != TRC_RET_OK) {
            return trc_wrap("Failed to get current fifo top ptr, Reason: %s");
        }
        if (count < fifo_size) {
            trc_set_err_msg("Failed to insert sync event in order fill the fifo");
            return TRC_RET_GENERAL_ERR;
        }
        return TRC_RET_OK;
    }
    if (trc_abstract_hw_is_ts_sync_bug(hw)) {
        // Half a chunk of sync events plus their timestamps makes one chunk: a chunk size of 64
        // gives 32 sync events and 64 entries.
        return trc_vtx_trace_sync_events(hw, chunk_size / 2, "Failed to insert SyncEvents, Reason: %s");
    }
    return TRC_RET_OK;
}

// Whether a filter of the database is the CR-space filter, and a sub-filter
// its base address (given in bytes, programmed as a word address).
bool trc_is_cr_space_filter(const char* name) {
    // The two spellings match anywhere in the name, while the alternative name has to match in
    // full.
    return strstr(name, "CR_SPACE") != nullptr || strstr(name, "cr_space") != nullptr ||
           strcmp(name, TRC_CR_SPACE_FILTER_ALT_NAME) == 0;
}

// This is a substring match as well, so trc_vtx_trace_set_filters combines it with the filter
// test; a base address in another kind of filter is written unchanged.
bool trc_is_base_addr_subfilter(const char* name) {
    return strstr(name, "base_addr") != nullptr || strcmp(name, TRC_CR_SPACE_BASE_ADDR_ALT_NAME) == 0;
}

// Writes the stored enablers to the device, zeros as well as ones, so the registers end up
// matching the file whatever they held before. It relies on trc_vtx_trace_load_user_cfg having
// filled the enablers.
trc_return_code trc_vtx_trace_set_events(trc_vtx_tracer_t* tracer) {
    for (int id = 0; id < TRC_EVENT_DB_MAX_EVENTS; ++id) {
        const trc_event_entry* ev = tracer->event_db->events[id];
        const trc_event_enabler* en = tracer->events_enablers[id];
        if (ev == nullptr || en == nullptr) {
            continue;
        }
        for (uint32_t s = 0; s < trc_enable_slots(ev); ++s) {
            // The order of the two tests matters: an absent slot ends the condition before the
            // write is tried, and so does not count as a failure.
            if (trc_slot_present(ev->enable_addr[s]) &&
                trc_qdt_write_register(tracer->qdt_dev, ev->enable_addr[s], en->enable) != TRC_RET_OK) {
                trc_wrap_id("Failed to configure event[0x%X], Reason: %s", id);
                return trc_wrap("Failed to set events configurations, Reason: %s");
            }
            // The chooser register is written just for enabled events; for a disabled event the
            // stored value has no meaning and the register is left as it is.
            if (en->enable == 1 && ev->is_cr_cf &&
                trc_qdt_write_register(tracer->qdt_dev, ev->cr_cf_addr, en->cr_cf_val) != TRC_RET_OK) {
                trc_wrap_id("Failed to configure event[0x%X] cr-cf value, Reason: %s", id);
                return trc_wrap("Failed to set events configurations, Reason: %s");
            }
        }
    }
    return TRC_RET_OK;
}

}  // namespace

// Writes the sub-filter values named in the loaded configuration, which must exist before the
// call. Registers of filters the file does not name are not touched.
trc_return_code trc_vtx_trace_set_filters(trc_vtx_tracer_t* tracer) {
    const trc_config_db* cfg = tracer->cfg_db;
    for (uint32_t i = 0; i < trc_filter_lines(cfg); ++i) {
        const trc_config_db_filter_entry& line = cfg->filter_arr[i];
        const trc_filter_entry* filter = nullptr;
        const trc_sub_filter_entry* subs[TRC_CONFIG_DB_MAX_SUBFILTERS];
        uint32_t n = 0;
        // The names were already checked at load time, but the lookup is repeated because the
        // register addresses come from the database entries it returns.
        if (trc_resolve_filter_line(tracer, line, &filter, subs, &n) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
        const bool cr_space = trc_is_cr_space_filter(filter->filter_name);
        for (uint32_t k = 0; k < n; ++k) {
            const trc_config_db_subfilter_entry& sub_line = line.subfilter_arr[k];
            // The shift divides a byte address by four: 0x100 is written as 0x40. The low two bits
            // are lost, so 0x103 gives 0x40 too.
            const uint32_t value =
                cr_space && trc_is_base_addr_subfilter(subs[k]->sub_filter_name) ? sub_line.val >> 2 : sub_line.val;
            // Values go out one by one, and a failure leaves those already written in place.
            if (trc_qdt_write_register(tracer->qdt_dev, subs[k]->addr, value) != TRC_RET_OK) {
                const char* reason = trc_get_err_msg();
                trc_set_err_msg("Failed to configure filter: %s, subfilter: %s, Reason: %s", line.filter_name,
                                sub_line.subfilter_name, reason);
                return TRC_RET_GENERAL_ERR;
            }
        }
    }
    return TRC_RET_OK;
}

trc_return_code trc_vtx_trace_config_and_start_hw(trc_vtx_tracer_t* tracer) {
    // The file is loaded before the first register write, so an error in it leaves the hardware as
    // it was; the short-circuit skips the disabling when the load fails.
    if (trc_vtx_trace_load_user_cfg(tracer) != TRC_RET_OK || trc_vtx_trace_disable_all_events(tracer) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    if (trc_abstract_hw_deactivate_tracer(tracer->abstract_hw) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    // The buffer is prepared between deactivation and activation, so the chunk index is not reset
    // under a running tracer. FIFO mode does not use this buffer and skips the step.
    if (tracer->tracer_cfg.trace_mode == TRC_TRACE_MODE_MEM &&
        trc_vtx_trace_invalidate_kernel_buffer(tracer) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    if (trc_abstract_hw_activate_tracer(tracer->abstract_hw) != TRC_RET_OK) {
        return trc_wrap("Failed to activate tracer, Reason: %s");
    }
    // Sync events can enter the stream only once the tracer is active, and the configured events
    // are still off, so they do not mix with the fill.
    if (trc_vtx_trace_insert_sync_event_steps(tracer) != TRC_RET_OK) {
        return trc_wrap("Failed to insert SyncEvent, Reason: %s");
    }
    // Filters are programmed while the events are still off, so the first events recorded are
    // already filtered.
    if (trc_vtx_trace_set_filters(tracer) != TRC_RET_OK) {
        return trc_wrap("Failed to set filter configurations, Reason: %s");
    }
    // Switching the events on comes last, because from here on the device records them; the
    // function's result is that of this step.
    return trc_vtx_trace_set_events(tracer);
}
