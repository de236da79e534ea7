/*
 * Turns a recorded dump file into event lines and a statistics block, or formats one event word
 * given by the caller. For a dump, control runs in a fixed order: open the output, load the dump,
 * take the recording's settings from its header, create the parser, release the event lines, then
 * print the totals. The output, the dump and the parser are owned by the parse function, and its
 * exits after loading has begun go through one shared cleanup. Messages go to standard output,
 * which may also carry the event lines, so it is flushed wherever the two meet.
 */
#include "trc_parser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trc_output.h"
#include "trc_print.h"
#include "trc_trace_dump.h"
#include "trc_utils.h"

void print_csv_header() { printf("#time stamp, unreliable, lost, mising TS, event name\n"); }

// Lost and unreliable events are shown for information and are not part of the total: 5 sync, 100
// ordinary and 20 timestamp events give 125, however many were lost. The two blank lines in front
// carry no "#" even in CSV mode.
int print_statistics(const trc_vtx_parser_statistics* s, int is_csv) {
    printf("\n\n");
    trc_print_info(is_csv, "Statistics:\n");
    trc_print_info(is_csv, "======================================\n");
    trc_print_info(is_csv, "Lost Events                 : %u\n", s->num_of_lost_events);
    trc_print_info(is_csv, "Unreliable Events           : %u\n", s->num_of_unrel_events);
    trc_print_info(is_csv, "Events                      : %u\n", s->num_of_events);
    trc_print_info(is_csv, "Sync Events                 : %u\n", s->num_of_sync_events);
    trc_print_info(is_csv, "Timestamp Events            : %u\n", s->num_of_ts);
    trc_print_info(is_csv, "Total Events                : %u\n",
                   s->num_of_sync_events + s->num_of_events + s->num_of_ts);
    trc_print_info(is_csv, "======================================\n");
    return 0;
}

// Releases what exists and closes an opened output file, which keeps the
// lines written so far; a failed close is reported once (unless a failed
// write to it was reported already). Returns 1 when the close failed.
static int trc_parse_cleanup(trc_dump* dump, trc_vtx_parser* parser, trc_output* out, const char* print_file,
                             bool write_failure_reported = false) {
    // The parser goes before the dump because it was created with a pointer to the dump's header.
    // Callers pass null for whatever they have not created yet.
    trc_vtx_parser_destroy(parser);
    if (dump != nullptr) {
        trc_dump_destroy(dump);
    }
    // Standard output is not closed here, since messages are still printed to it after the parse.
    if (out->f == stdout) {
        // What standard output lost is the driver's to report, at exit.
        out->f = nullptr;
        fflush(stdout);
        return 0;
    }
    if (trc_output_close(out, print_file) != TRC_RET_OK && !write_failure_reported) {
        trc_print_error("%s", trc_get_err_msg());
        return 1;
    }
    return 0;
}

int parse_trc_dump(const char* input, const trc_vtx_parser_cfg* options, const char* print_file) {
    const int is_csv = options->is_csv;
    // The output file is created or cut first, and takes the lines as the
    // parse releases them: a parse that fails part-way leaves those.
    trc_output output;
    // Opening comes before loading because this call is also what refuses an output that is the
    // input itself. The reverse side is that an input that fails to load still leaves a named
    // output file cut to nothing.
    if (!trc_output_open(&output, print_file, input)) {
        trc_print_error("%s", trc_get_err_msg());
        return 1;
    }
    FILE* out = output.f;
    trc_print_info(is_csv, "Loading TRC dump file: %s\n", input);
    trc_dump* dump = trc_dump_load_file(input);
    if (dump == nullptr) {
        trc_print_error("Failed to load TRC dump file, Reason: %s\n", trc_get_err_msg());
        trc_parse_cleanup(nullptr, nullptr, &output, print_file);
        return 1;
    }
    trc_print_success(is_csv, "Successfully loaded the TRC dump file\n");
    const tools_evtap_dump_header* h = &dump->dump_header.static_header;
    // Real time cannot be worked out from the time stamps without a frequency, so a recording that
    // stored 0 is refused here, before a parser exists.
    if (options->print_real_ts && h->dev_freq == 0) {
        trc_print_error("Failed to get the device frequency while recording events, don't run with [-r|--real_ts]\n");
        trc_parse_cleanup(dump, nullptr, &output, print_file);
        return 1;
    }
    // Works on a copy, so the caller's options keep their own mode, frequency, timestamp id and
    // family.
    trc_vtx_parser_cfg cfg = *options;
    cfg.mode = TRC_PARSER_MODE_OFFLINE;
    cfg.dev_freq = h->dev_freq;
    cfg.ts_event_id = h->ts_event_id;
    // The cast relies on the loader, which has already refused a dump whose device type lies above
    // the last known family.
    cfg.vtx_dev = static_cast<trc_vtx_device_enum>(h->vtx_device_type);
    trc_vtx_parser* parser = trc_vtx_parser_init(&cfg, nullptr, &dump->dump_header);
    if (parser == nullptr) {
        trc_print_error("Failed to initialize the parser, Reason: %s\n", trc_get_err_msg());
        trc_parse_cleanup(dump, nullptr, &output, print_file);
        return 1;
    }
    trc_print_info(is_csv, "Starting parsing the event from dump file...\n");
    print_csv_header();
    // Event lines and messages share standard output: keep them in order.
    fflush(stdout);
    // Events released before a failure are already in the output. The parser's error text is
    // printed first, while it is still the latest one set.
    if (trc_vtx_parser_parse_offline(parser, dump->events, h->event_num, out) != TRC_RET_OK) {
        trc_print_error("Error while parsing events: %s\n", trc_get_err_msg());
        // Lost output is reported separately from the parse error. The result is handed to the
        // cleanup so that a failed close does not report the same loss a second time.
        const bool lost = trc_output_report_lost(&output, print_file != nullptr ? print_file : "standard output");
        trc_parse_cleanup(dump, parser, &output, print_file, lost);
        return 1;
    }
    // The file's lines are all written before the run says so.
    if (out != stdout && trc_output_close(&output, print_file) != TRC_RET_OK) {
        trc_print_error("%s", trc_get_err_msg());
        trc_parse_cleanup(dump, parser, &output, print_file);
        return 1;
    }
    // Pushes out the event lines still buffered on standard output before the success message
    // follows them.
    fflush(stdout);
    trc_print_success(is_csv, "Parsed all events\n");
    print_statistics(trc_vtx_parser_get_statistics(parser), is_csv);
    trc_parse_cleanup(dump, parser, &output, print_file);
    return 0;
}

// Needs no dump and no parser: the word, its family and the `cr_cf_val` used for formatting all
// come from the caller. Returns 0 when the line was printed and 1 after an error line. The event
// tables live only for this call and are released on both the failing and the successful path.
int parse_single_event(trc_vtx_device_enum vtx_dev, int is_csv, uint64_t event_word, uint32_t cr_cf_val,
                       const char* enum_csv_path, const char* filter_csv_path, const char* event_csv_path) {
    trc_event ev;
    trc_event_init64(&ev, event_word, vtx_dev);
    trc_event_db* db = trc_event_db_load_csv(vtx_dev, event_csv_path, enum_csv_path, filter_csv_path, 1);
    if (db == nullptr) {
        trc_print_error("Failed to create event DB, Reason: %s\n", trc_get_err_msg());
        return 1;
    }
    char buf[TRC_FORMATTED_EVENT_SIZE];
    if (trc_event_get_formatted_event(db, is_csv, &ev, cr_cf_val, buf) != TRC_RET_OK) {
        trc_print_error("Error: %s\n", trc_get_err_msg());
        trc_event_db_destroy(db);
        return 1;
    }
    // Reached only once formatting has succeeded, so a failure never leaves a half-filled buffer
    // on the output.
    printf("EventId = 0x%x, Data: %s\n", trc_event_get_event_id(&ev), buf);
    trc_event_db_destroy(db);
    return 0;
}
