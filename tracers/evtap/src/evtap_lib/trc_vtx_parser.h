// Stream parser of the event tracer: a reorder window over the event words,
// full timestamps completed from the following timestamp event, the
// timestamp-sync correction of the affected families, sorting by timestamp,
// line assembly and statistics; and the formatting of one event's text.
#ifndef EVTAP_TRC_VTX_PARSER_H
#define EVTAP_TRC_VTX_PARSER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "trc_event.h"
#include "trc_event_db.h"
#include "trc_trace_dump.h"
#include "trc_types.h"

// Size of the text buffer of one formatted event.
#define TRC_FORMATTED_EVENT_SIZE 2048
// Largest chunk a dump header may announce: the reorder window holds five.
#define TRC_PARSER_MAX_CHUNK_SIZE 4096u

enum trc_parser_mode_enum : int32_t {
    TRC_PARSER_MODE_SINGLE = 0,
    TRC_PARSER_MODE_STREAM = 1,
    TRC_PARSER_MODE_OFFLINE = 2,
    TRC_PARSER_MODE_UNKNOWN = 3,
};

struct trc_vtx_parser_cfg {
    trc_parser_mode_enum mode;
    uint32_t dev_freq;
    uint32_t ts_event_id;
    trc_vtx_device_enum vtx_dev;
    int is_csv;
    int print_ts;
    int print_raw;
    int print_ts_decimal;
    int print_delta;
    int print_real_ts;
    const char* enum_csv_path;
    const char* filter_csv_path;
    const char* event_csv_path;
};

struct full_ts_event {
    trc_event event;
    uint64_t full_ts;
};

struct trc_vtx_parser_statistics {
    uint32_t num_of_ts;
    uint32_t num_of_events;
    uint32_t num_of_sync_events;
    uint32_t num_of_lost_events;
    uint32_t num_of_unrel_events;
};

// Prepared event texts of the parser (trc_event_format.cpp).
struct trc_fmt_cache;
// How the lines look (trc_vtx_parser.cpp).
struct trc_line_style;

struct trc_vtx_parser_t {
    trc_event_db* event_db;
    int event_db_given;
    const trc_dump_header* dump_header;
    const trc_vtx_parser_cfg* cfg;
    full_ts_event* reorder_buffer;
    int reorder_event_count;
    uint32_t ts_bug_offset;
    uint8_t ts_bug_sign;
    trc_vtx_parser_statistics statistics;
    // Working storage, allocated once with the parser.
    uint32_t chunk_size;
    full_ts_event* sort_scratch;
    char* out_buf;
    size_t out_len;
    size_t out_cap;
    trc_fmt_cache* fmt_cache;
    trc_line_style* line_style;
    int computed_front;  // leading entries whose full timestamp is known and non-zero
};
typedef trc_vtx_parser_t trc_vtx_parser;

// Full timestamp of the last event line printed with delta printing on; kept
// for the whole process.
extern uint64_t last_full_ts;

trc_vtx_parser* trc_vtx_parser_init(const trc_vtx_parser_cfg* cfg, trc_event_db* event_db,
                                    const trc_dump_header* dump_header);
trc_return_code trc_vtx_parser_destroy(trc_vtx_parser* parser);
// TRC_RET_IO_ERR when lines could not be written to `out`, else
// TRC_RET_GENERAL_ERR on failure.
trc_return_code trc_vtx_parser_parse_stream(trc_vtx_parser* parser, const trc_event* events, uint32_t num_of_events,
                                            int flush, FILE* out);
trc_return_code trc_vtx_parser_parse_offline(trc_vtx_parser* parser, const trc_event* events, uint32_t num_of_events,
                                             FILE* out);
trc_return_code trc_vtx_parser_parse_single_event(trc_vtx_parser* parser, const trc_event* event, uint32_t cr_cf_val,
                                                  FILE* out);
const trc_vtx_parser_statistics* trc_vtx_parser_get_statistics(const trc_vtx_parser* parser);

// Steps of the parser, open for tests.
uint64_t trc_vtx_parser_calc_full_ts(const trc_event* event, const trc_event* ts_event);
void trc_vtx_parser_set_sync_offset(trc_vtx_parser* parser, const trc_event* chunk, uint32_t count,
                                    const trc_event* follower);
trc_return_code trc_vtx_parser_calc_reorder_buf_full_ts(trc_vtx_parser* parser, int length, int stop_on_error);
uint64_t trc_vtx_parser_calc_full_ts_with_ts_sync_fix(const trc_vtx_parser* parser, const trc_event* event,
                                                      const trc_event* ts_event);
// Nanoseconds of a timestamp at `dev_freq` MHz, without 64-bit overflow of
// the intermediate product.
uint64_t trc_vtx_parser_real_time_ns(uint64_t full_ts, uint32_t dev_freq);
// "[hh:mm:ss.nnnnnnnnn]" into `out`; returns its length.
size_t trc_vtx_parser_format_time(char* out, uint64_t full_ts, uint32_t dev_freq);
void trc_vtx_parser_print_time(FILE* out, uint64_t full_ts, uint32_t dev_freq);

// The text of one event: its name and decoded fields (plain or CSV) into a
// buffer of TRC_FORMATTED_EVENT_SIZE characters; a longer text is cut.
trc_return_code trc_event_get_formatted_event(const trc_event_db* event_db, int is_csv, const trc_event* event,
                                              uint32_t cr_cf_val, char* out_buf);

#endif
