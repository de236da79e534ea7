// The two roads of evtap after the option checks: the collector and the
// dump-file parser.
#ifndef EVTAP_EVTAP_MODES_H
#define EVTAP_EVTAP_MODES_H

#include <cstdint>

#include "trc_parser.h"
#include "trc_types.h"

int start_collector(const char* device, trc_trace_mode_enum trace_mode, trc_mem_access_enum mem_access, int is_csv,
                    const char* cfg_path, uint32_t buf_size_mb, uint32_t sample_delay_usec, int continuous_fill,
                    int stream, int print_ts, int print_raw, int print_ts_decimal, int print_delta, int real_ts,
                    int config_only, int snapshot, const char* event_csv_path, const char* enum_csv_path,
                    const char* filter_csv_path, const char* print_file, const char* trc_file);

// The collector's banner: called once, before the collector's first line,
// with the activation mode and memory-access method the tracer resolved
// (the requested ones, TRC_*_UNKNOWN when not given, when no tracer could
// be created).
typedef void (*collector_banner_fn)(trc_trace_mode_enum mode, trc_mem_access_enum access);
void set_collector_banner(collector_banner_fn banner);

// Asks a running collection to stop; safe to call from a signal handler.
void stop_collector();

// The progress line of record mode, rewritten on standard error.
void print_progress(uint32_t events_read, uint32_t total);

#endif
