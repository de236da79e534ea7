// Creation of the tracer object with the family defaults, the small queries
// on it, the forced stop, the stop of the hardware and the destruction.
#include "trc_vtx_trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "trc_qdt.h"
#include "trc_utils.h"

// Both defaults are worked out first and stored only where the configuration still says UNKNOWN,
// so an explicit mode or access from the caller survives and each is resolved on its own. The
// device must be open and vtx_dev known. An unsupported family fails even when the caller chose
// both values.
trc_return_code trc_vtx_trace_set_mode_and_memaccess(trc_vtx_tracer_t* tracer) {
    trc_vtx_tracer_cfg& cfg = tracer->tracer_cfg;
    trc_trace_mode_enum mode;
    trc_mem_access_enum access;
    if (trc_vtx_dev_is_fx(tracer->vtx_dev)) {
        mode = TRC_TRACE_MODE_MEM;
        access = TRC_MEM_ACCESS_OBGW_DEV;
    } else if (trc_vtx_dev_is_qk4(tracer->vtx_dev) || trc_vtx_dev_is_vq(tracer->vtx_dev) ||
               trc_vtx_dev_is_wz(tracer->vtx_dev) || trc_vtx_dev_is_wdl(tracer->vtx_dev)) {
        mode = TRC_TRACE_MODE_FIFO;
        access = TRC_MEM_ACCESS_OBGW_DEV;
    } else if (trc_vtx_dev_is_nrl(tracer->vtx_dev)) {
        // A PCI CR-space device can register its own buffer; any other
        // non-empty flag set names a device that still has a verbs device.
        u_int32_t flags = 0;
        (void)mget_mdevs_flags(tracer->qdt_dev, &flags);
        // For example, flags equal to MDEVS_QUIST_CR give MEM with VMEM, any other non-zero flags
        // give FIFO with VMEM, and flags of 0 give FIFO with OBGW_DEV. The last is also the
        // outcome when the query leaves flags at its initial 0.
        mode = flags == MDEVS_QUIST_CR ? TRC_TRACE_MODE_MEM : TRC_TRACE_MODE_FIFO;
        access = flags != 0 ? TRC_MEM_ACCESS_VMEM : TRC_MEM_ACCESS_OBGW_DEV;
    } else {
        trc_set_err_msg("Unknown or unsupported vtx device: %s", trc_vtx_device_str(tracer->vtx_dev));
        return TRC_RET_DEV_ERR;
    }
    if (cfg.trace_mode == TRC_TRACE_MODE_UNKNOWN) {
        cfg.trace_mode = mode;
    }
    if (cfg.mem_access == TRC_MEM_ACCESS_UNKNOWN) {
        cfg.mem_access = access;
    }
    return TRC_RET_OK;
}

// Runs after the mode is resolved and abstract_hw exists. Both sizes are queried whatever the
// mode, so a failure of either one fails the creation even if the caller gave a buffer size.
static trc_return_code trc_vtx_trace_set_defaults(trc_vtx_tracer_t* tracer) {
    uint32_t fifo_size = 0;
    uint32_t kernel_size = 0;
    if (trc_abstract_hw_get_fifo_size(tracer->abstract_hw, &fifo_size) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Failed to get fifo size, Reason: %s\n", reason);
        return TRC_RET_GENERAL_ERR;
    }
    if (trc_abstract_hw_get_kernel_buf_size(tracer->abstract_hw, &kernel_size) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Failed to get kernel buffer size, Reason: %s\n", reason);
        return TRC_RET_GENERAL_ERR;
    }
    trc_vtx_tracer_cfg& cfg = tracer->tracer_cfg;
    // Only 0xFFFFFFFF is replaced; any other size, 0 included, is kept as given. With a fifo_size
    // of 1024 in FIFO mode the default becomes 1024 events.
    if (cfg.user_buffer_size == TRC_USER_BUFFER_SIZE_DEFAULT) {
        if (cfg.trace_mode == TRC_TRACE_MODE_FIFO) {
            cfg.user_buffer_size = fifo_size;
        } else if (cfg.trace_mode == TRC_TRACE_MODE_MEM) {
            cfg.user_buffer_size = kernel_size;
        } else {
            cfg.user_buffer_size = 1;
        }
    }
    return TRC_RET_OK;
}

// Each step needs the one before it: the open device gives the family, the family gives mode and
// access, and these create abstract_hw, which supplies the buffer sizes. The caller owns the
// result and releases it with trc_vtx_trace_destory.
trc_vtx_tracer_t* trc_vtx_trace_init(const trc_vtx_tracer_cfg* cfg) {
    // The empty parentheses zero every member. The failure path depends on this, since the
    // destruction tests pointers that may not have been set yet.
    trc_vtx_tracer_t* tracer = new (std::nothrow) trc_vtx_tracer_t();
    if (tracer == nullptr) {
        trc_set_err_msg("Failed to allocate memory for vtx tracer.");
        return nullptr;
    }
    if (cfg == nullptr) {
        delete tracer;
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return nullptr;
    }
    // Copies the structure but not its strings, so the path and device name pointers still belong
    // to the caller.
    tracer->tracer_cfg = *cfg;
    tracer->comment_chr[0] = cfg->is_csv ? '#' : '\0';
    tracer->comment_chr[1] = '\0';
    auto fail = [tracer]() -> trc_vtx_tracer_t* {
        trc_vtx_trace_destory(tracer);
        return nullptr;
    };

    const char* name = cfg->qdt_dev != nullptr ? cfg->qdt_dev : "";
    tracer->qdt_dev = mopen(name);
    if (tracer->qdt_dev == nullptr) {
        trc_set_err_msg("Failed to open qdt device: %s, Reason: %s", name, strerror(errno));
        return fail();
    }
    if (trc_qdt_get_vtx_dev_type(tracer->qdt_dev, &tracer->vtx_dev) != TRC_RET_OK) {
        return fail();
    }
    if (trc_vtx_trace_set_mode_and_memaccess(tracer) != TRC_RET_OK) {
        return fail();
    }
    trc_vtx_tracer_cfg& resolved = tracer->tracer_cfg;
    // Tested on the resolved values, so a combination that came from the family defaults is
    // refused as well. FIFO mode over the same access passes.
    if (resolved.trace_mode == TRC_TRACE_MODE_MEM && resolved.mem_access == TRC_MEM_ACCESS_OBGW_DEV &&
        tracer->qdt_dev->tp == QDT_IB) {
        trc_set_err_msg("%s is not allowed using inband device", TRC_MEM_access_str(TRC_MEM_ACCESS_OBGW_DEV));
        return fail();
    }
    tracer->abstract_hw = trc_abstract_hw_init(tracer->qdt_dev, name, resolved.trace_mode, resolved.mem_access);
    if (tracer->abstract_hw == nullptr) {
        return fail();
    }
    // Passes the address, not the value, so a stop raised later through trc_vtx_trace_force_stop
    // can be seen by the hardware layer.
    trc_abstract_hw_set_stop_flag(tracer->abstract_hw, &tracer->stop);
    if (trc_vtx_trace_set_defaults(tracer) != TRC_RET_OK) {
        return fail();
    }
    trc_abstract_hw_get_ts_event_id(tracer->abstract_hw, &tracer->ts_id);
    tracer->event_db = trc_event_db_load_csv(tracer->vtx_dev, nullptr, nullptr, nullptr, 1);
    if (tracer->event_db == nullptr) {
        return fail();
    }
    return tracer;
}

trc_vtx_device_enum trc_vtx_trace_get_vtx_dev_type(const trc_vtx_tracer_t* tracer) { return tracer->vtx_dev; }

// The database stays owned by the tracer, so the pointer is dead after trc_vtx_trace_destory.
trc_event_db* trc_vtx_trace_get_internal_event_db(const trc_vtx_tracer_t* tracer) { return tracer->event_db; }

trc_return_code trc_vtx_trace_force_stop(trc_vtx_tracer_t* tracer) {
    tracer->stop = 1;
    return TRC_RET_OK;
}

// Needs a fully created tracer. The destruction does not call this function, so stopping is a
// separate step that must come before it.
trc_return_code trc_vtx_trace_stop_hw(trc_vtx_tracer_t* tracer) {
    if (trc_abstract_hw_deactivate_tracer(tracer->abstract_hw) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Failed to deactivate the tracer, Reason: %s", reason);
        return TRC_RET_DEV_ERR;
    }
    return TRC_RET_OK;
}

// Accepts null and a partly built tracer, as trc_vtx_trace_init uses it to undo a failed creation.
trc_return_code trc_vtx_trace_destory(trc_vtx_tracer_t* tracer) {
    if (tracer == nullptr) {
        return TRC_RET_OK;
    }
    // Goes before mclose because abstract_hw was created on that device handle.
    trc_abstract_hw_destroy(tracer->abstract_hw);
    if (tracer->qdt_dev != nullptr) {
        mclose(tracer->qdt_dev);
    }
    if (tracer->event_db != nullptr) {
        trc_event_db_destroy(tracer->event_db);
    }
    // Allocated with malloc, hence free; a null pointer is fine if nothing was recorded.
    free(tracer->events_arr);
    for (trc_event_enabler*& e : tracer->events_enablers) {
        delete e;
        e = nullptr;
    }
    if (tracer->cfg_db != nullptr) {
        trc_config_db_destroy(tracer->cfg_db);
    }
    delete tracer;
    return TRC_RET_OK;
}
