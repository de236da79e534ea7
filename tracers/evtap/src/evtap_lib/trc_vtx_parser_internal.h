// Shared between the event formatter and the parser.
#ifndef EVTAP_TRC_VTX_PARSER_INTERNAL_H
#define EVTAP_TRC_VTX_PARSER_INTERNAL_H

#include <cstddef>

#include "trc_vtx_parser.h"

// Writes the event text into `out` (at most `cap` characters, no NUL) and
// returns its length, or -1 with the last-error text set. `cache` (or none)
// keeps the per-id name choice.
long trc_format_event_text(const trc_event_db* db, int is_csv, const trc_event* event, uint32_t cr_cf_val, char* out,
                           size_t cap, trc_vtx_parser_name_cache* cache);

#endif
