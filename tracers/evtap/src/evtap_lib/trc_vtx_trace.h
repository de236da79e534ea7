// The tracer object: the collector side of the tracer library. It owns the
// open device, the hardware abstraction of the device family, the user
// configuration, the event database and the per-event enable state, and
// carries the stop flag that the program's signal handling raises.
#ifndef EVTAP_TRC_VTX_TRACE_H
#define EVTAP_TRC_VTX_TRACE_H

#include <csignal>
#include <cstdint>

#include "dvio.h"
#include "trc_abstract_hw.h"
#include "trc_config_db.h"
#include "trc_event.h"
#include "trc_event_db.h"
#include "trc_trace_dump.h"
#include "trc_types.h"
#include "trc_utils.h"

// What the caller asks for.
struct trc_vtx_tracer_cfg {
    trc_trace_mode_enum trace_mode;  // TRC_TRACE_MODE_UNKNOWN: the family default
    trc_mem_access_enum mem_access;  // TRC_MEM_ACCESS_UNKNOWN: the family default
    const char* config_path;         // borrowed
    const char* events_csv_path;     // borrowed; never read
    const char* qdt_dev;             // borrowed; the device name handed to mopen
    uint32_t user_buffer_size;       // events; 0xFFFFFFFF: the family default
    int snapshot;
    int streaming_mode;
    int ignore_old_events;
    uint32_t sample_delay;  // microseconds between polls
    int is_csv;             // the tracer's own lines start with "#"
};

#define TRC_USER_BUFFER_SIZE_DEFAULT 0xFFFFFFFFu

struct trc_event_enabler {
    uint32_t enable;     // 0 or 1, written into every enable field of the event
    uint32_t cr_cf_val;  // written into the event's CR-space chooser field
};

typedef void (*trc_progress_callback)(uint32_t events_read, uint32_t total);
struct trc_vtx_tracer_t;
typedef trc_return_code (*trc_event_chunk_handler)(trc_vtx_tracer_t* tracer, trc_event* events, uint32_t count);

struct trc_vtx_tracer_t {
    trc_vtx_tracer_cfg tracer_cfg;  // mode, access and buffer size resolved
    mfile* qdt_dev;                 // owned
    trc_vtx_device_enum vtx_dev;
    trc_abstract_hw_t* abstract_hw;                               // owned
    trc_config_db* cfg_db;                                        // owned
    trc_event_db* event_db;                                       // owned
    trc_event_enabler* events_enablers[TRC_EVENT_DB_MAX_EVENTS];  // each owned
    volatile sig_atomic_t stop;
    uint32_t ts_id;
    trc_event* events_arr;  // owned; malloc-allocated
    // Events handed to the record buffer so far; 64 bits, so a long cyclic
    // run still finds its oldest event.
    uint64_t event_read_count;
    trc_progress_callback f_progress_update;
    char comment_chr[2];
    // Old FIFO chunks the last collection could not read (their events are
    // missing from it) and the warning of the first of them.
    uint32_t missed_chunks;
    char missed_warning[TRC_ERR_MSG_SIZE];
    // A failure of the steps after a failed collection (switching the
    // permanent timestamp off), kept beside the collection's own reason;
    // empty when they went well.
    char teardown_err[TRC_ERR_MSG_SIZE];
};

trc_vtx_tracer_t* trc_vtx_trace_init(const trc_vtx_tracer_cfg* cfg);
trc_vtx_device_enum trc_vtx_trace_get_vtx_dev_type(const trc_vtx_tracer_t* tracer);
trc_event_db* trc_vtx_trace_get_internal_event_db(const trc_vtx_tracer_t* tracer);
// Safe from a signal handler: only raises the flag.
trc_return_code trc_vtx_trace_force_stop(trc_vtx_tracer_t* tracer);
trc_return_code trc_vtx_trace_stop_hw(trc_vtx_tracer_t* tracer);
trc_return_code trc_vtx_trace_destory(trc_vtx_tracer_t* tracer);

// Resolves an unknown trace mode or memory access to the family default
// (creation step; needs the open device and its family).
trc_return_code trc_vtx_trace_set_mode_and_memaccess(trc_vtx_tracer_t* tracer);

// Applies the configuration file and leaves the hardware tracer running with
// exactly the configured events and filters.
trc_return_code trc_vtx_trace_config_and_start_hw(trc_vtx_tracer_t* tracer);
trc_return_code trc_vtx_trace_set_filters(trc_vtx_tracer_t* tracer);

// Collection. Both readers hand the events already present first, oldest
// first, then poll for new ones until stopped, until a snapshot is done or
// until the events handed reach `max_chunks_to_read` chunks (0: no limit).
// A handler that fails ends the reading through its failure path, which
// writes "./fifodump" or "./memdump".
trc_return_code trc_vtx_trace_start_get_stream_chunks(trc_vtx_tracer_t* tracer, int flush_events,
                                                      uint32_t max_chunks_to_read, trc_event_chunk_handler handler);
trc_return_code trc_vtx_trace_get_fifo_stream_chunks(trc_vtx_tracer_t* tracer, uint32_t max_chunks_to_read,
                                                     trc_event_chunk_handler handler);
trc_return_code trc_vtx_trace_get_kernel_stream_chunks(trc_vtx_tracer_t* tracer, uint32_t max_chunks_to_read,
                                                       trc_event_chunk_handler handler);
// Record mode: fills the record buffer (kept by the tracer) with at most
// user_buffer_size events, cyclically with `cyclic_fill`, oldest first. When
// the reading fails, the events it handed over are still returned, in
// order, with the failure.
trc_return_code trc_vtx_trace_start_get_all(trc_vtx_tracer_t* tracer, int cyclic_fill, trc_event** events,
                                            uint32_t* event_num, trc_progress_callback progress);
trc_return_code trc_vtx_trace_start_get_all_callback(trc_vtx_tracer_t* tracer, trc_event* events, uint32_t count);
// The dump header from the tracer and the hardware (the core clock through
// the device manager; on wz the current chooser values).
trc_return_code trc_vtx_trace_fill_dump_header(trc_vtx_tracer_t* tracer, trc_dump_header* header);

#endif
