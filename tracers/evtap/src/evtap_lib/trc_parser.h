// Parse mode of evtap: a dump file in, its events as lines out, then the
// statistics block.
#ifndef EVTAP_TRC_PARSER_H
#define EVTAP_TRC_PARSER_H

#include <cstdint>

#include "trc_types.h"
#include "trc_vtx_parser.h"

// Prints the events of the dump file `input` as lines, then the statistics.
// `cfg` gives the output flags and the event table paths (none: the
// family's built-in tables); the parser mode and the recording's frequency,
// timestamp-event id and family come from the dump's header. The event lines
// go to the file `print_file`, or to standard output when it is none.
// 0 when every event was parsed, 1 on any failure (after its error line).
int parse_trc_dump(const char* input, const trc_vtx_parser_cfg* cfg, const char* print_file);
int print_statistics(const trc_vtx_parser_statistics* statistics, int is_csv);
void print_csv_header();
int parse_single_event(trc_vtx_device_enum vtx_dev, int is_csv, uint64_t event_word, uint32_t cr_cf_val,
                       const char* enum_csv_path, const char* filter_csv_path, const char* event_csv_path);

#endif
