// The collector: creates the tracer, configures and starts the hardware
// (unless a snapshot is taken), then either streams the events through the
// parser or records them into the tracer's buffer and saves a dump file.
// The signal handler reaches the running collection through
// stop_collector.
#include "evtap_modes.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trc_output.h"
#include "trc_print.h"
#include "trc_trace_dump.h"
#include "trc_utils.h"
#include "trc_vtx_parser.h"
#include "trc_vtx_trace.h"

namespace {

// Set from creation until just before the destruction, so that a late
// signal finds nothing to stop.
std::atomic<trc_vtx_tracer_t*> g_tracer{nullptr};
static_assert(std::atomic<trc_vtx_tracer_t*>::is_always_lock_free, "the signal handler reads g_tracer");
trc_vtx_parser_t* g_parser = nullptr;
// Where the streamed event lines go, and how many events the stream took.
trc_output g_stream_out;
uint64_t g_streamed = 0;
// Why standard output, where the stream's lines go, could take no more (a
// closed pipe or terminal); empty while it takes them.
char g_stream_out_lost[TRC_ERR_MSG_SIZE];
// Printed once, before the collector's first line.
collector_banner_fn g_banner = nullptr;

// Megabytes to events of 8 bytes.
constexpr uint32_t trc_events_per_mb_shift = 17;
// The largest buffer whose event and byte counts fit 32 bits.
constexpr uint32_t trc_max_buf_size_mb = 4095;

void trc_banner(trc_trace_mode_enum mode, trc_mem_access_enum access) {
    const collector_banner_fn banner = g_banner;
    g_banner = nullptr;
    if (banner != nullptr) {
        banner(mode, access);
    }
}

void trc_release(trc_vtx_tracer_t* tracer, bool stop_hw) {
    if (stop_hw) {
        (void)trc_vtx_trace_stop_hw(tracer);
    }
    g_tracer.store(nullptr);
    trc_vtx_trace_destory(tracer);
}

int trc_fail_run(trc_vtx_tracer_t* tracer) {
    trc_release(tracer, true);
    return 1;
}

// A collection that failed: the old FIFO chunks it could not read (one line
// for all of them), then what was kept of it and why it ended, on standard
// error, where a user running it into a pipe or a file still sees it.
void trc_report_failure(const trc_vtx_tracer_t* tracer, uint64_t kept, const char* where, const char* reason) {
    if (tracer->missed_chunks > 1) {
        trc_print_error_stderr("%s (and %u more chunks)\n", tracer->missed_warning, tracer->missed_chunks - 1);
    } else if (tracer->missed_chunks == 1) {
        trc_print_error_stderr("%s\n", tracer->missed_warning);
    }
    if (kept != 0) {
        trc_print_error_stderr("The collection failed after %llu events, which were kept in: %s, Reason: %s\n",
                               static_cast<unsigned long long>(kept), where, reason);
    }
    if (tracer->teardown_err[0] != '\0') {
        trc_print_error_stderr("The tracer's teardown failed too: %s\n", tracer->teardown_err);
    }
}

trc_return_code stream_mode_event_chunk_handler(trc_vtx_tracer_t* tracer, trc_event* events, uint32_t count) {
    if (g_stream_out_lost[0] != '\0') {
        return TRC_RET_OK;  // nowhere to show them; the reader is stopping
    }
    const trc_return_code rc = trc_vtx_parser_parse_stream(g_parser, events, count, 0, g_stream_out.f);
    if (rc == TRC_RET_IO_ERR && g_stream_out.f == stdout) {
        // The stream's product is gone: the collection ends after this
        // transaction, as on a stop signal, and the run fails.
        snprintf(g_stream_out_lost, sizeof(g_stream_out_lost), "%s", trc_get_err_msg());
        trc_vtx_trace_force_stop(tracer);
        return TRC_RET_OK;
    }
    if (rc != TRC_RET_OK) {
        trc_print_error("Error while parsing: %s\n", trc_get_err_msg());
        return TRC_RET_GENERAL_ERR;
    }
    g_streamed += count;
    return TRC_RET_OK;
}

// Closes the stream's output, which keeps every line written to it. 0, or
// 1 after its error line.
int trc_close_stream_out(trc_output* out, const char* print_file) {
    if (trc_output_close(out, print_file) != TRC_RET_OK) {
        trc_print_error("%s", trc_get_err_msg());
        return 1;
    }
    return 0;
}

int trc_stream(trc_vtx_tracer_t* tracer, int is_csv, int print_ts, int print_raw, int print_ts_decimal, int print_delta,
               int real_ts, const char* event_csv_path, const char* enum_csv_path, const char* filter_csv_path,
               const char* print_file, const char* cfg_path) {
    trc_event_db* db = trc_vtx_trace_get_internal_event_db(tracer);
    trc_dump_header header;
    if (trc_vtx_trace_fill_dump_header(tracer, &header) != TRC_RET_OK) {
        trc_print_error("Failed to get device info: %s\n", trc_get_err_msg());
        return 1;
    }
    trc_vtx_parser_cfg cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.mode = TRC_PARSER_MODE_STREAM;
    cfg.dev_freq = header.static_header.dev_freq;
    cfg.ts_event_id = header.static_header.ts_event_id;
    cfg.vtx_dev = static_cast<trc_vtx_device_enum>(header.static_header.vtx_device_type);
    cfg.is_csv = is_csv;
    cfg.print_ts = print_ts;
    cfg.print_raw = print_raw;
    cfg.print_ts_decimal = print_ts_decimal;
    cfg.print_delta = print_delta;
    cfg.print_real_ts = real_ts;
    cfg.enum_csv_path = enum_csv_path;
    cfg.filter_csv_path = filter_csv_path;
    cfg.event_csv_path = event_csv_path;
    g_parser = trc_vtx_parser_init(&cfg, db, &header);
    if (g_parser == nullptr) {
        trc_print_error("Failed to initialize the stream parser, Reason: %s\n", trc_get_err_msg());
        return 1;
    }
    // The event lines go to the output file as they are released (a
    // reader follows them there), as in parse mode; messages, the CSV
    // header and the statistics stay on standard output. The configuration
    // file is never the output.
    if (!trc_output_open(&g_stream_out, print_file, cfg_path)) {
        trc_print_error("%s", trc_get_err_msg());
        trc_vtx_parser_destroy(g_parser);
        g_parser = nullptr;
        return 1;
    }
    auto finish = [&](int rc) {
        if (trc_close_stream_out(&g_stream_out, print_file) != 0) {
            rc = 1;
        }
        trc_vtx_parser_destroy(g_parser);
        g_parser = nullptr;
        return rc;
    };
    trc_print_info(is_csv, "Starting event streaming...\n");
    print_csv_header();
    fflush(stdout);
    g_streamed = 0;
    g_stream_out_lost[0] = '\0';
    const bool failed =
        trc_vtx_trace_start_get_stream_chunks(tracer, 1, 0, stream_mode_event_chunk_handler) != TRC_RET_OK;
    char reason[TRC_ERR_MSG_SIZE];
    memcpy(reason, trc_get_err_msg(), sizeof(reason));
    if (!failed && g_stream_out_lost[0] != '\0') {
        trc_print_error_stderr("The stream stopped: its output was lost, Reason: %s\n", g_stream_out_lost);
        g_stream_out.f = nullptr;  // standard output, which nothing reaches any more
        trc_vtx_parser_destroy(g_parser);
        g_parser = nullptr;
        return 1;
    }
    // The events the parser still holds go out on every road.
    (void)trc_vtx_parser_parse_stream(g_parser, nullptr, 0, 1, g_stream_out.f);
    fflush(stdout);
    // Lines that could not be written (a full disk) fail the run, whenever
    // it was.
    const char* where = print_file != nullptr ? print_file : "standard output";
    const bool lost = trc_output_error(&g_stream_out) != 0;
    if (failed || lost) {
        if (failed) {
            trc_print_error("Failed on events stream, Reason: %s\n", reason);
        }
        trc_report_failure(tracer, lost ? 0 : g_streamed, where, reason);
        trc_output_report_lost(&g_stream_out, where);
        return finish(1);
    }
    trc_print_info(is_csv, "Streaming - DONE\n");
    print_statistics(trc_vtx_parser_get_statistics(g_parser), is_csv);
    return finish(0);
}

int trc_record(trc_vtx_tracer_t* tracer, int is_csv, int continuous_fill, const char* trc_file) {
    // The header first: nothing in it depends on the collection, and a
    // device lost during the collection could not give it afterwards.
    trc_dump dump;
    if (trc_vtx_trace_fill_dump_header(tracer, &dump.dump_header) != TRC_RET_OK) {
        trc_print_error("Failed to get dump file header, Reason: %s\n", trc_get_err_msg());
        return 1;
    }
    trc_print_info(is_csv, "Start reading/recording events (Press ^C to force stop)...\n");
    trc_event* events = nullptr;
    uint32_t count = 0;
    const bool failed =
        trc_vtx_trace_start_get_all(tracer, continuous_fill, &events, &count, print_progress) != TRC_RET_OK;
    char reason[TRC_ERR_MSG_SIZE];
    memcpy(reason, trc_get_err_msg(), sizeof(reason));
    printf("\n");
    if (failed) {
        // What was read before the failure is saved all the same.
        trc_print_error("Failed to read events, Reason: %s\n", reason);
        if (count == 0) {
            trc_report_failure(tracer, 0, trc_file, reason);
            return 1;
        }
    } else {
        trc_print_success(is_csv, "Finished reading events\n");
    }
    dump.dump_header.static_header.event_num = count;
    dump.events = events;  // lent: the tracer frees its record buffer
    if (count == 0) {
        trc_print_info(is_csv, "No events were recorded, Exiting without saving dump file...\n");
        return 0;
    }
    trc_print_info(is_csv, "Saving the dump file: %s...\n", trc_file);
    if (trc_dump_save_file(&dump, trc_file) != TRC_RET_OK) {
        trc_print_error("Failed to save dump TRC file: %s, Reason; %s\n", trc_file, trc_get_err_msg());
        return 1;
    }
    if (failed) {
        trc_report_failure(tracer, count, trc_file, reason);
        return 1;
    }
    trc_print_success(is_csv, "Dump file: %s was saved successfully\n", trc_file);
    return 0;
}

}  // namespace

void set_collector_banner(collector_banner_fn banner) { g_banner = banner; }

void print_progress(uint32_t events_read, uint32_t total) {
    if (total != 0) {
        fprintf(stderr, "Read Event: %u/%u\r", events_read, total);
    } else {
        fprintf(stderr, "Total Read Event: %u\r", events_read);
    }
    fflush(stderr);
}

int start_collector(const char* device, trc_trace_mode_enum trace_mode, trc_mem_access_enum mem_access, int is_csv,
                    const char* cfg_path, uint32_t buf_size_mb, uint32_t sample_delay_usec, int continuous_fill,
                    int stream, int print_ts, int print_raw, int print_ts_decimal, int print_delta, int real_ts,
                    int config_only, int snapshot, const char* event_csv_path, const char* enum_csv_path,
                    const char* filter_csv_path, const char* print_file, const char* trc_file) {
    trc_vtx_tracer_cfg cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.trace_mode = trace_mode;
    cfg.mem_access = mem_access;
    cfg.config_path = cfg_path;
    cfg.qdt_dev = device;
    if (buf_size_mb == TRC_USER_BUFFER_SIZE_DEFAULT) {
        cfg.user_buffer_size = TRC_USER_BUFFER_SIZE_DEFAULT;
    } else if (buf_size_mb > trc_max_buf_size_mb) {
        // Its event count would not fit 32 bits.
        trc_banner(trace_mode, mem_access);
        trc_print_error("Illegal buffer size: %u (the largest is %u [MBytes])\n", buf_size_mb, trc_max_buf_size_mb);
        return 1;
    } else {
        cfg.user_buffer_size = buf_size_mb << trc_events_per_mb_shift;
    }
    cfg.snapshot = snapshot;
    cfg.streaming_mode = stream;
    cfg.sample_delay = sample_delay_usec;

    trc_vtx_tracer_t* tracer = trc_vtx_trace_init(&cfg);
    if (tracer == nullptr) {
        trc_banner(trace_mode, mem_access);
        trc_print_error("Failed to initialize the tracer, Reason: %s\n", trc_get_err_msg());
        return 1;
    }
    g_tracer.store(tracer);
    trc_banner(tracer->tracer_cfg.trace_mode, tracer->tracer_cfg.mem_access);
    trc_print_info(is_csv, "Device is: %s\n", trc_vtx_device_str(trc_vtx_trace_get_vtx_dev_type(tracer)));
    // A dump file that cannot be written there fails now, before the tracer
    // is configured and events are collected for nothing.
    const bool records = !stream && (snapshot || !config_only);
    if (records && trc_dump_check_path(trc_file, cfg_path) != TRC_RET_OK) {
        trc_print_error("%s", trc_get_err_msg());
        return trc_fail_run(tracer);
    }
    if (!snapshot) {
        trc_print_info(is_csv, "Configuring Tracer...\n");
        if (trc_vtx_trace_config_and_start_hw(tracer) != TRC_RET_OK) {
            trc_print_error("Failed to configure the tracer, Reason: %s\n", trc_get_err_msg());
            return trc_fail_run(tracer);
        }
        trc_print_success(is_csv, "Tracer was configured successfully\n");
        if (config_only) {
            trc_release(tracer, false);
            return 0;
        }
    }
    const int rc = stream ? trc_stream(tracer, is_csv, print_ts, print_raw, print_ts_decimal, print_delta, real_ts,
                                       event_csv_path, enum_csv_path, filter_csv_path, print_file, cfg_path)
                          : trc_record(tracer, is_csv, continuous_fill, trc_file);
    if (rc != 0) {
        return trc_fail_run(tracer);
    }
    trc_release(tracer, !config_only);
    return 0;
}

void stop_collector() {
    trc_vtx_tracer_t* tracer = g_tracer.load();
    if (tracer != nullptr) {
        trc_vtx_trace_force_stop(tracer);
    }
}
