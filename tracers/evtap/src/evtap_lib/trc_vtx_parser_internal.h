// Shared between the event formatter and the parser.
#ifndef EVTAP_TRC_VTX_PARSER_INTERNAL_H
#define EVTAP_TRC_VTX_PARSER_INTERNAL_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "trc_vtx_parser.h"

// Writes the event text into `out` (at most `cap` characters, no NUL) and
// returns its length, or -1 with the last-error text set.
long trc_format_event_text(const trc_event_db* db, int is_csv, const trc_event* event, uint32_t cr_cf_val, char* out,
                           size_t cap);

// The same text through a cache of prepared names and field pieces, kept
// per event id for the CR-space chooser value it was asked with. On failure
// returns -1 and points `error` at the reason (valid until the next call).
trc_fmt_cache* trc_fmt_cache_create(const trc_event_db* db, int is_csv);
void trc_fmt_cache_destroy(trc_fmt_cache* cache);
long trc_format_event_cached(trc_fmt_cache* cache, const trc_event* event, uint32_t cr_cf_val, char* out, size_t cap,
                             const char** error);

// The two halves of trc_format_event_cached: finding the prepared text of an
// event (none on failure, with `error` as above), and writing it with the
// event's field values (trc_fmt_render, trc_fmt_render.h). A prepared text
// stays valid until the next lookup.
struct trc_fmt_prepared;
const trc_fmt_prepared* trc_fmt_lookup(trc_fmt_cache* cache, const trc_event* event, uint32_t cr_cf_val,
                                       const char** error);
// The part of the cache that the common lookup reads (trc_fmt_lookup_front).
struct trc_fmt_front;
const trc_fmt_front* trc_fmt_cache_front(const trc_fmt_cache* cache);

#endif
