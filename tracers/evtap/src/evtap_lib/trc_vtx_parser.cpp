#include "trc_vtx_parser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "trc_fmt_num.h"
#include "trc_fmt_render.h"
#include "trc_output.h"
#include "trc_utils.h"
#include "trc_vtx_parser_internal.h"

uint64_t last_full_ts = 0;

// How lines look, fixed when the parser is created.
struct trc_line_style {
    int is_csv;
    int print_ts;
    int print_raw;
    int print_ts_decimal;
    int print_delta;
    int print_real_ts;
    bool unrel_counts;  // the unreliable flag shows: not a FIFO recording
    uint32_t ts_event_id;
    uint32_t dev_freq;
    uint64_t freq_recip;  // ~0 / dev_freq, for the real-time column
};

// Lines are assembled in the parser's own buffer and handed to the stream in
// pieces of its size: large enough that the system calls cost little, small
// enough that writing the lines and the system's copy of them keep the
// prepared texts in the processor's cache. One entry never needs more than
// the line room.
static const size_t TRC_PARSER_OUT_BUF_SIZE = 1u << 18;
static const size_t TRC_PARSER_LINE_ROOM = TRC_FORMATTED_EVENT_SIZE + 512;

trc_vtx_parser* trc_vtx_parser_init(const trc_vtx_parser_cfg* cfg, trc_event_db* event_db,
                                    const trc_dump_header* dump_header) {
    if (cfg == nullptr || dump_header == nullptr) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return nullptr;
    }
    // The window is sized from the file's header: refuse what would give no
    // window, or one far beyond any hardware chunk, before allocating.
    const uint32_t chunk = dump_header->static_header.chunk_size;
    if (chunk == 0 || chunk > TRC_PARSER_MAX_CHUNK_SIZE) {
        trc_set_err_msg("Invalid chunk size in the dump header: %u, allowed [1-%u]", chunk, TRC_PARSER_MAX_CHUNK_SIZE);
        return nullptr;
    }
    size_t entries = 0;
    size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(chunk), static_cast<size_t>(5), &entries) ||
        __builtin_mul_overflow(entries, sizeof(full_ts_event), &bytes)) {
        trc_set_err_msg("Invalid chunk size in the dump header: %u, allowed [1-%u]", chunk, TRC_PARSER_MAX_CHUNK_SIZE);
        return nullptr;
    }
    trc_vtx_parser* p = static_cast<trc_vtx_parser*>(calloc(1, sizeof(trc_vtx_parser)));
    if (p == nullptr) {
        trc_set_err_msg("Failed to allocate memory for parser object");
        return nullptr;
    }
    p->chunk_size = chunk;
    p->out_cap = TRC_PARSER_OUT_BUF_SIZE;
    p->reorder_buffer = static_cast<full_ts_event*>(malloc(bytes));
    p->sort_scratch = static_cast<full_ts_event*>(malloc(bytes));
    p->out_buf = static_cast<char*>(malloc(TRC_PARSER_OUT_BUF_SIZE));
    if (p->reorder_buffer == nullptr || p->sort_scratch == nullptr || p->out_buf == nullptr) {
        trc_set_err_msg("Failed to allocate memory for reorder buffer");
        trc_vtx_parser_destroy(p);
        return nullptr;
    }
    if (event_db != nullptr) {
        p->event_db = event_db;
        p->event_db_given = 1;
    } else {
        p->event_db =
            trc_event_db_load_csv(cfg->vtx_dev, cfg->event_csv_path, cfg->enum_csv_path, cfg->filter_csv_path, 1);
        if (p->event_db == nullptr) {
            const char* reason = trc_get_err_msg();
            trc_set_err_msg("Failed to load event DB. Reason: %s", reason);
            trc_vtx_parser_destroy(p);
            return nullptr;
        }
    }
    p->fmt_cache = trc_fmt_cache_create(p->event_db, cfg->is_csv);
    if (p->fmt_cache == nullptr) {
        trc_set_err_msg("Failed to allocate memory for parser object");
        trc_vtx_parser_destroy(p);
        return nullptr;
    }
    p->dump_header = dump_header;
    p->cfg = cfg;
    p->line_style = new (std::nothrow) trc_line_style;
    if (p->line_style == nullptr) {
        trc_set_err_msg("Failed to allocate memory for parser object");
        trc_vtx_parser_destroy(p);
        return nullptr;
    }
    trc_line_style* style = p->line_style;
    style->is_csv = cfg->is_csv;
    style->print_ts = cfg->print_ts;
    style->print_raw = cfg->print_raw;
    style->print_ts_decimal = cfg->print_ts_decimal;
    style->print_delta = cfg->print_delta;
    style->print_real_ts = cfg->print_real_ts;
    style->dev_freq = cfg->dev_freq;
    style->freq_recip = cfg->dev_freq != 0 ? ~0ull / cfg->dev_freq : 0;
    style->ts_event_id = cfg->ts_event_id;
    style->unrel_counts = dump_header->static_header.trc_mode != TRC_TRACE_MODE_FIFO;
    printf("%sDevice frequency: %uMHz\n", cfg->is_csv ? "#" : "", cfg->dev_freq);
    return p;
}

trc_return_code trc_vtx_parser_destroy(trc_vtx_parser* parser) {
    if (parser == nullptr) {
        return TRC_RET_OK;
    }
    if (!parser->event_db_given) {
        trc_event_db_destroy(parser->event_db);
    }
    trc_fmt_cache_destroy(parser->fmt_cache);
    delete parser->line_style;
    free(parser->reorder_buffer);
    free(parser->sort_scratch);
    free(parser->out_buf);
    free(parser);
    return TRC_RET_OK;
}

const trc_vtx_parser_statistics* trc_vtx_parser_get_statistics(const trc_vtx_parser* parser) {
    return parser != nullptr ? &parser->statistics : nullptr;
}

// ------------------------------------------------------------ timestamps

// An event's full timestamp from its own 7-bit timestamp `low` and the full
// timestamp (and its low 7 bits) of the timestamp event that follows it.
static inline uint64_t trc_full_ts_from(uint64_t ts_full, uint64_t ts_low, uint64_t low) {
    uint64_t full = (ts_full & ~0x7Full) | low;
    if (low > ts_low) {
        // The low counter wrapped between the two events; below one full turn
        // there is nothing to take it from, and the timestamp stays unknown.
        if (ts_full < 128) {
            return 0;
        }
        full -= 128;
    }
    return full;
}

uint64_t trc_vtx_parser_calc_full_ts(const trc_event* event, const trc_event* ts_event) {
    return trc_full_ts_from(trc_event_get_full_ts(ts_event), trc_event_get_ts(ts_event), trc_event_get_ts(event));
}

static bool trc_family_has_ts_sync_bug_fix(trc_vtx_device_enum dev) {
    return dev == TRC_VTX_DEV_QK4 || dev == TRC_VTX_DEV_VQ_ETHOIB || dev == TRC_VTX_DEV_VQ_FCOIB ||
           dev == TRC_VTX_DEV_VQ_FCOE || dev == TRC_VTX_DEV_VQ_SERDES;
}

// The timestamp-sync correction of the families that need it.
static inline uint64_t trc_sync_fix(const trc_vtx_parser* parser, bool fix, uint64_t full) {
    if (full != 0 && fix) {
        if (parser->ts_bug_sign == 0) {
            full += parser->ts_bug_offset;
        } else {
            full -= parser->ts_bug_offset;
        }
    }
    return full;
}

uint64_t trc_vtx_parser_calc_full_ts_with_ts_sync_fix(const trc_vtx_parser* parser, const trc_event* event,
                                                      const trc_event* ts_event) {
    return trc_sync_fix(parser, trc_family_has_ts_sync_bug_fix(parser->cfg->vtx_dev),
                        trc_vtx_parser_calc_full_ts(event, ts_event));
}

// The offset that the sync event chunk[i] sets.
__attribute__((noinline)) static void trc_sync_event_offset(trc_vtx_parser* parser, const trc_event* chunk, uint32_t i,
                                                            uint32_t count, const trc_event* follower) {
    const trc_vtx_device_enum dev = parser->cfg->vtx_dev;
    const trc_event* next = i + 1 < count ? &chunk[i + 1] : follower;
    if (next == nullptr) {
        return;
    }
    if (dev == TRC_VTX_DEV_QK4 || trc_vtx_dev_is_vq(dev)) {
        if (!trc_event_is_ts(next, parser->cfg->ts_event_id)) {
            trc_set_err_msg("After Sync Event full timestamp event is expected got: EventID[0x%X]",
                            trc_event_get_event_id(next));
            return;
        }
        const uint64_t expected = trc_vtx_parser_calc_full_ts(&chunk[i], next) + 3;
        const uint64_t actual = trc_event_get_full_ts(next);
        if (actual > expected) {
            parser->ts_bug_sign = 0;
            parser->ts_bug_offset = static_cast<uint32_t>(actual - expected);
        } else {
            parser->ts_bug_sign = 1;
            parser->ts_bug_offset = static_cast<uint32_t>(expected - actual);
        }
    } else {
        parser->ts_bug_offset = 0;
        parser->ts_bug_sign = 0;
    }
}

void trc_vtx_parser_set_sync_offset(trc_vtx_parser* parser, const trc_event* chunk, uint32_t count,
                                    const trc_event* follower) {
    const trc_word_layout lay = trc_word_layout_of(g_trc_event_format);
    for (uint32_t i = 0; i < count; ++i) {
        if (trc_word_is_sync(lay, trc_event_get_word(&chunk[i]))) {
            trc_sync_event_offset(parser, chunk, i, count, follower);
        }
    }
}

// The walk over entries [low, length): the entries below `low` hold a full
// timestamp already, so the walk would leave each of them alone.
static trc_return_code trc_calc_full_ts_above(trc_vtx_parser* parser, int low, int length, int stop_on_error) {
    const uint32_t ts_id = parser->cfg->ts_event_id;
    const bool fix = trc_family_has_ts_sync_bug_fix(parser->cfg->vtx_dev);
    const trc_word_layout lay = trc_word_layout_of(g_trc_event_format);
    // The nearest timestamp event at or above the entry: its full timestamp
    // and low bits, taken once.
    bool remembered = false;
    uint64_t rem_full = 0;
    uint64_t rem_low = 0;
    for (int i = length - 1; i >= low; --i) {
        full_ts_event* e = &parser->reorder_buffer[i];
        const uint64_t w = trc_event_get_word(&e->event);
        const bool is_ts = trc_word_is_ts(lay, w, ts_id);
        if (is_ts) {
            remembered = true;
            rem_full = trc_word_full_ts(lay, w);
            rem_low = trc_word_ts(lay, w);
        }
        if (e->full_ts != 0) {
            continue;
        }
        if (is_ts) {
            e->full_ts = rem_full;
        } else if (remembered) {
            e->full_ts = trc_sync_fix(parser, fix, trc_full_ts_from(rem_full, rem_low, trc_word_ts(lay, w)));
        } else if (stop_on_error) {
            trc_set_err_msg("Can't find TS event for events in reorder buffer");
            return TRC_RET_GENERAL_ERR;
        }
    }
    return TRC_RET_OK;
}

trc_return_code trc_vtx_parser_calc_reorder_buf_full_ts(trc_vtx_parser* parser, int length, int stop_on_error) {
    return trc_calc_full_ts_above(parser, 0, length, stop_on_error);
}

// --------------------------------------------------------------- sorting

// Stable sort by full_ts: the order that neighbour exchanges of strictly
// greater entries end in. A window is mostly in order (what stays from the
// last window is sorted, and the device's disorder is small), so insertion
// from the first entry out of order does it in about one pass; a window
// that needs many moves is sorted in n log n with the parser's scratch.
static void trc_sort_window(full_ts_event* a, full_ts_event* scratch, size_t n) {
    size_t i = 1;
    while (i < n && a[i - 1].full_ts <= a[i].full_ts) {
        ++i;
    }
    size_t moves = 4 * n;
    for (; i < n; ++i) {
        const full_ts_event v = a[i];
        size_t j = i;
        while (j > 0 && a[j - 1].full_ts > v.full_ts && moves != 0) {
            a[j] = a[j - 1];
            --j;
            --moves;
        }
        // Out of moves, v may stay short of its place; the merge below
        // keeps the order of equal timestamps all the same.
        a[j] = v;
        if (moves == 0) {
            break;
        }
    }
    if (i >= n) {
        return;
    }
    const size_t RUN = 16;
    for (size_t s = 0; s < n; s += RUN) {
        size_t e = s + RUN < n ? s + RUN : n;
        for (size_t k = s + 1; k < e; ++k) {
            full_ts_event v = a[k];
            size_t j = k;
            while (j > s && a[j - 1].full_ts > v.full_ts) {
                a[j] = a[j - 1];
                --j;
            }
            a[j] = v;
        }
    }
    full_ts_event* src = a;
    full_ts_event* dst = scratch;
    for (size_t w = RUN; w < n; w *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * w) {
            size_t mid = lo + w < n ? lo + w : n;
            size_t hi = lo + 2 * w < n ? lo + 2 * w : n;
            size_t l = lo;
            size_t r = mid;
            size_t o = lo;
            while (l < mid && r < hi) {
                dst[o++] = src[r].full_ts < src[l].full_ts ? src[r++] : src[l++];
            }
            while (l < mid) {
                dst[o++] = src[l++];
            }
            while (r < hi) {
                dst[o++] = src[r++];
            }
        }
        full_ts_event* t = src;
        src = dst;
        dst = t;
    }
    if (src != a) {
        memcpy(a, src, n * sizeof(full_ts_event));
    }
}

// ---------------------------------------------------------------- output

static trc_return_code trc_parser_write_out(trc_vtx_parser* p, FILE* out) {
    // Run-log entries of the events in the buffer go out with them.
    trc_vtx_trace_lib_flush_deferred_log();
    if (p->out_len == 0) {
        return TRC_RET_OK;
    }
    size_t n = p->out_len;
    p->out_len = 0;
    const int err = out != nullptr ? trc_output_write(out, p->out_buf, n) : EINVAL;
    if (err != 0) {
        trc_set_err_msg("Failed to write parsed events to the output stream, Reason: %s", strerror(err));
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}

// Quotient by a divisor fixed for the run: a multiply by the reciprocal and
// at most one correction step, exact for every 64-bit dividend.
static inline uint64_t trc_div_fixed(uint64_t x, uint64_t d, uint64_t recip) {
    uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(x) * recip) >> 64);
    while (x - q * d >= d) {
        ++q;
    }
    return q;
}

static inline uint64_t trc_real_time_ns_fixed(uint64_t full_ts, uint32_t dev_freq, uint64_t recip) {
    if (dev_freq == 0) {
        return 0;
    }
    const uint64_t q = trc_div_fixed(full_ts, dev_freq, recip);
    const uint64_t r = full_ts - q * dev_freq;
    return q * 1000 + trc_div_fixed(r * 1000, dev_freq, recip);
}

static size_t trc_format_ns(char* out, uint64_t ns) {
    // "[%02u:%02u:%02u.%09llu]": hours (not wrapped at 24, as a 32-bit
    // value), minutes, seconds, and the nanoseconds within the second.
    const uint64_t secs = ns / 1000000000ull;
    const uint32_t nsec = static_cast<uint32_t>(ns - secs * 1000000000ull);
    char* p = out;
    *p++ = '[';
    p = trc_put_dec(p, static_cast<uint32_t>(secs / 3600), 2);
    *p++ = ':';
    p = trc_put_u32_digits(p, static_cast<uint32_t>((secs / 60) % 60), 2);
    *p++ = ':';
    p = trc_put_u32_digits(p, static_cast<uint32_t>(secs % 60), 2);
    *p++ = '.';
    p = trc_put_u32_digits(p, nsec, 9);
    *p++ = ']';
    return static_cast<size_t>(p - out);
}

size_t trc_vtx_parser_format_time(char* out, uint64_t full_ts, uint32_t dev_freq) {
    return trc_format_ns(out, trc_vtx_parser_real_time_ns(full_ts, dev_freq));
}

static size_t trc_parser_format_time(const trc_line_style* style, char* out, uint64_t full_ts) {
    return trc_format_ns(out, trc_real_time_ns_fixed(full_ts, style->dev_freq, style->freq_recip));
}

uint64_t trc_vtx_parser_real_time_ns(uint64_t full_ts, uint32_t dev_freq) {
    if (dev_freq == 0) {
        return 0;
    }
    // ts * 1000 / f without forming ts * 1000, which overflows for large
    // counters; equal to it wherever that product fits.
    return (full_ts / dev_freq) * 1000 + ((full_ts % dev_freq) * 1000) / dev_freq;
}

void trc_vtx_parser_print_time(FILE* out, uint64_t full_ts, uint32_t dev_freq) {
    char buf[64];
    size_t n = trc_vtx_parser_format_time(buf, full_ts, dev_freq);
    fwrite(buf, 1, n, out);
}

static const uint64_t TRC_LOW_40_BITS = (1ull << 40) - 1;

// The digits of v / 10^6 for v below 2^40: six, or seven, of which the
// first can only be a 1.
static inline char* trc_put_dec40_high(char* p, uint32_t hi) {
    if (hi >= 1000000u) {
        *p++ = '1';
        hi -= 1000000u;
    }
    return trc_put_6_digits(p, hi);
}

// "%012llu" of a value below 2^40 (at most 13 digits).
static inline char* trc_put_dec40(char* p, uint64_t v) {
    const uint32_t hi = static_cast<uint32_t>(v / 1000000ull);
    p = trc_put_dec40_high(p, hi);
    return trc_put_6_digits(p, static_cast<uint32_t>(v - static_cast<uint64_t>(hi) * 1000000ull));
}

static char* trc_put_ts(char* p, uint64_t full_ts, int decimal) {
    if (decimal) {
        return trc_put_dec40(p, full_ts & TRC_LOW_40_BITS);
    }
    *p++ = '0';
    *p++ = 'x';
    p = trc_put_hex(p, full_ts, 16, true);
    *p++ = ' ';
    return p;
}

static char* trc_put_raw_line(char* p, const full_ts_event* e, int decimal) {
    p = trc_put_str(p, "TimeStamp: ", 11);
    p = trc_put_ts(p, e->full_ts, decimal);
    p = trc_put_str(p, " Event: ", 8);
    p += trc_event_format_raw(&e->event, p);
    *p++ = '\n';
    return p;
}

// "Can't find parsing for EventId[0x%x]: %s", once per such event; apart
// from the hot path, whose frame it would widen. With `ref`, what the run
// log made of the entry is remembered there.
static const char TRC_UNFORMATTED_ENTRY[] = "Can't find parsing for EventId[0x%x]: %s";
__attribute__((noinline)) static void trc_parser_log_unformatted(uint32_t id, const char* error,
                                                                 trc_log_entry_ref* ref) {
    char entry[TRC_ERR_MSG_SIZE + 64];
    char* q = trc_put_str(entry, "Can't find parsing for EventId[0x", 33);
    q = trc_put_hex(q, id, 1, false);
    q = trc_put_str(q, "]: ", 3);
    const size_t elen = strnlen(error, TRC_ERR_MSG_SIZE - 1);
    q = trc_put_str(q, error, elen);
    trc_vtx_trace_lib_push_log_deferred_text_ref(TRC_LIB_ERROR, TRC_UNFORMATTED_ENTRY, entry,
                                                 static_cast<size_t>(q - entry), ref);
}

// The same entry for an id that fails whatever its data: after its first
// event only counted, unless the log has changed since.
static inline void trc_parser_log_failed_id(uint32_t id, trc_fmt_failure* failure) {
    if (trc_vtx_trace_lib_push_log_again(&failure->logged) == 0) {
        trc_parser_log_unformatted(id, failure->error.c_str(), &failure->logged);
    }
}

// The leading digits of the time column, which the lines of neighbouring
// timestamps share: converted once while they stay the same.
struct trc_time_digits {
    uint64_t of = ~0ull;  // the value whose digits `text` holds
    char text[8];
    size_t len = 0;
};

// The time column of an event line: real time, "%012llu" of the low 40
// bits, or "0x%016llX ".
static inline char* trc_put_time_column(const trc_line_style* style, trc_time_digits& lead, char* p, uint64_t full_ts) {
    if (style->print_real_ts) {
        return p + trc_parser_format_time(style, p, full_ts);
    }
    if (style->print_ts_decimal) {
        const uint64_t v = full_ts & TRC_LOW_40_BITS;
        const uint32_t hi = static_cast<uint32_t>(v / 1000000ull);
        if (hi != lead.of) {
            lead.of = hi;
            lead.len = static_cast<size_t>(trc_put_dec40_high(lead.text, hi) - lead.text);
        }
        p = trc_put_str_fixed<sizeof(lead.text)>(p, lead.text, lead.len);
        return trc_put_6_digits(p, static_cast<uint32_t>(v - static_cast<uint64_t>(hi) * 1000000ull));
    }
    const uint64_t hi = full_ts >> 32;
    if (hi != lead.of) {
        lead.of = hi;
        lead.len = static_cast<size_t>(trc_put_hex(lead.text, hi, 8, true) - lead.text);
    }
    memcpy(p, "0x", 2);
    p = trc_put_str_fixed<sizeof(lead.text)>(p + 2, lead.text, lead.len);
    p = trc_put_hex(p, static_cast<uint32_t>(full_ts), 8, true);
    *p++ = ' ';
    return p;
}

// The line of a timestamp event, with --print_ts.
static char* trc_put_timestamp_line(const trc_line_style* style, char* p, const full_ts_event* e) {
    if (style->print_real_ts) {
        p += trc_parser_format_time(style, p, e->full_ts);
    } else if (style->print_ts_decimal) {
        p = trc_put_dec40(p, e->full_ts & TRC_LOW_40_BITS);
        // "%012llu %12s Time Stamp Event" with a blank for %12s
        p = trc_put_str(p, "              Time Stamp Event", 30);
    } else {
        *p++ = '0';
        *p++ = 'x';
        p = trc_put_hex(p, e->full_ts, 16, true);
        // "0x%016llX %13s Time Stamp Event" with a blank for %13s
        p = trc_put_str(p, "               Time Stamp Event", 31);
    }
    if (style->print_raw) {
        p = trc_put_str(p, "    -    Event Bytes:", 21);
        p += trc_event_format_raw(&e->event, p);
    }
    *p++ = '\n';
    return p;
}

// The columns between the time and the text: delta, raw word, U, L and M.
static char* trc_put_middle_columns(const trc_line_style* style, char* p, const full_ts_event* e, uint32_t delta,
                                    bool unrel, bool lost) {
    const int csv = style->is_csv;
    if (style->print_delta) {
        if (csv) {
            *p++ = ',';
        }
        *p++ = '<';
        p = trc_put_dec(p, delta, 8);
        *p++ = '>';
    }
    if (style->print_raw) {
        if (csv) {
            *p++ = ',';
        }
        p = trc_put_str(p, "Event Bytes:", 12);
        p += trc_event_format_raw(&e->event, p);
        p = trc_put_str(p, " - ", 3);
    }
    // U, L and M, each or a blank, and the blank before the text.
    // clang-format off
    static const char kCells[8][4] = {
        {' ', ' ', ' ', ' '}, {'U', ' ', ' ', ' '}, {' ', 'L', ' ', ' '}, {'U', 'L', ' ', ' '},
        {' ', ' ', 'M', ' '}, {'U', ' ', 'M', ' '}, {' ', 'L', 'M', ' '}, {'U', 'L', 'M', ' '},
    };
    // clang-format on
    const unsigned flags = (unrel ? 1u : 0u) | (lost ? 2u : 0u) | (e->full_ts == 0 ? 4u : 0u);
    if (csv) {
        const char* c = kCells[flags];
        const char cells[8] = {',', c[0], ',', c[1], ',', c[2], ',', ' '};
        memcpy(p, cells, sizeof(cells));
        return p + sizeof(cells);
    }
    memcpy(p, kCells[flags], 4);
    return p + 4;
}

// What releasing entries reads and counts, copied from the parser for one
// run of releases: the line writes cannot change the copies, so they stay
// in registers.
struct trc_release_ctx {
    trc_line_style style;
    trc_word_layout lay;
    const uint32_t* cr_cf_values;
    trc_fmt_cache* cache;
    const trc_fmt_front* front;
    trc_vtx_parser_statistics st;
    trc_time_digits lead;
};

// Releases one entry: decides what it prints and counts it, in release
// order (the statistics, the delta reference and the run-log entries all
// follow that order), and writes its line or lines at `line`, which has
// TRC_PARSER_LINE_ROOM bytes of room. Returns the length written.
static inline size_t trc_parser_release(trc_release_ctx& c, const full_ts_event* e, char* line) {
    const trc_line_style* style = &c.style;
    const trc_word_layout& lay = c.lay;
    trc_vtx_parser_statistics& st = c.st;
    const uint64_t w = trc_event_get_word(&e->event);
    if (trc_word_is_ts(lay, w, style->ts_event_id)) {
        st.num_of_ts++;
        return style->print_ts ? static_cast<size_t>(trc_put_timestamp_line(style, line, e) - line) : 0;
    }
    if (trc_word_is_sync(lay, w)) {
        st.num_of_sync_events++;
        return style->print_raw ? static_cast<size_t>(trc_put_raw_line(line, e, style->print_ts_decimal) - line) : 0;
    }
    if (trc_word_is_invalid(lay, w)) {
        return 0;
    }
    st.num_of_events++;
    const uint32_t id = trc_word_event_id(lay, w);
    const uint32_t cr_val = id < TRC_DUMP_CR_CF_VALUES ? c.cr_cf_values[id] : 0;
    const trc_fmt_fixed* known = trc_fmt_front_of(c.front, id, cr_val);
    const trc_fmt_prepared* text = known != nullptr ? known->text : nullptr;
    if (text == nullptr) {
        if (known != nullptr) {
            trc_parser_log_failed_id(id, known->failure);
            return 0;
        }
        const char* error = nullptr;
        text = trc_fmt_lookup(c.cache, &e->event, cr_val, &error);
        if (text == nullptr) {
            // A failure of the id alone is now in the front, which keeps
            // what the log made of its entry.
            known = trc_fmt_front_of(c.front, id, cr_val);
            trc_parser_log_unformatted(
                id, error, known != nullptr && known->failure != nullptr ? &known->failure->logged : nullptr);
            return 0;
        }
    }
    // Delta, U and L count only for events whose text formats.
    uint32_t delta = 0;
    if (style->print_delta) {
        delta = static_cast<uint32_t>(e->full_ts - last_full_ts);
        if (e->full_ts != 0 && e->full_ts < last_full_ts) {
            trc_vtx_trace_lib_push_log_deferred(
                TRC_LIB_ERROR, "Got out of order events, FULL TS1: 0x%016llX, FULL_TS2: 0x%016llX",
                static_cast<unsigned long long>(last_full_ts), static_cast<unsigned long long>(e->full_ts));
        }
        last_full_ts = e->full_ts;
    }
    const bool unrel = style->unrel_counts && trc_word_ts_unrel_bit(lay, e->full_ts) != 0;
    const bool lost = trc_word_lost_bit(lay, w) != 0;
    st.num_of_unrel_events += unrel;
    st.num_of_lost_events += lost;
    char* p = trc_put_time_column(style, c.lead, line, e->full_ts);
    p = trc_put_middle_columns(style, p, e, delta, unrel, lost);
    p += trc_fmt_render(text, &e->event, p, TRC_FORMATTED_EVENT_SIZE - 1);
    *p++ = '\n';
    if (style->print_raw) {
        p = trc_put_raw_line(p, e, style->print_ts_decimal);
    }
    return static_cast<size_t>(p - line);
}

// Releases entries [0, n) into the parser's buffer and moves the rest to the
// front; with `write_now` the buffer then goes to the stream.
static trc_return_code trc_parser_release_front(trc_vtx_parser* p, int n, FILE* out, bool write_now) {
    trc_return_code rc = TRC_RET_OK;
    trc_release_ctx c{*p->line_style,   trc_word_layout_of(g_trc_event_format), p->dump_header->cr_cf_values,
                      p->fmt_cache,     trc_fmt_cache_front(p->fmt_cache),      p->statistics,
                      trc_time_digits()};
    const full_ts_event* const entries = p->reorder_buffer;
    char* const buf = p->out_buf;
    const size_t cap = p->out_cap;
    size_t len = p->out_len;
    for (int i = 0; i < n; ++i) {
        if (cap - len < TRC_PARSER_LINE_ROOM) {
            if (rc == TRC_RET_OK) {
                p->out_len = len;
                rc = trc_parser_write_out(p, out);
            }
            // After a failed write: keep counting, drop the text.
            len = 0;
        }
        len += trc_parser_release(c, &entries[i], buf + len);
    }
    p->out_len = len;
    p->statistics = c.st;
    int rest = p->reorder_event_count - n;
    if (rest > 0 && n > 0) {
        memmove(p->reorder_buffer, p->reorder_buffer + n, static_cast<size_t>(rest) * sizeof(full_ts_event));
    }
    p->reorder_event_count = rest > 0 ? rest : 0;
    int computed = 0;
    while (computed < p->reorder_event_count && p->reorder_buffer[computed].full_ts != 0) {
        ++computed;
    }
    p->computed_front = computed;
    if (rc == TRC_RET_OK && write_now) {
        rc = trc_parser_write_out(p, out);
    }
    return rc;
}

// One chunk; `follower` is the event after the chunk in the caller's array,
// or none. With `write_now` the lines reach the stream before returning.
static trc_return_code trc_parser_chunk(trc_vtx_parser* parser, const trc_event* events, uint32_t num_of_events,
                                        int flush, FILE* out, const trc_event* follower, bool write_now) {
    if (events == nullptr) {
        if (!flush) {
            trc_set_err_msg("Bad configuration - no chunk given or flush set");
            return TRC_RET_GENERAL_ERR;
        }
        trc_vtx_parser_calc_reorder_buf_full_ts(parser, parser->reorder_event_count, 0);
        return trc_parser_release_front(parser, parser->reorder_event_count, out, true);
    }
    if (num_of_events > parser->chunk_size) {
        trc_set_err_msg("Chunk of %u events is larger than the parser's chunk size (%u)", num_of_events,
                        parser->chunk_size);
        return TRC_RET_GENERAL_ERR;
    }
    if (static_cast<uint64_t>(parser->reorder_event_count) > 4ull * parser->chunk_size) {
        trc_set_err_msg("Reorder buffer holds too much events: %u",
                        static_cast<unsigned>(parser->reorder_event_count + parser->chunk_size));
        return TRC_RET_GENERAL_ERR;
    }
    // The sync offset goes over the chunk as the words are copied: a sync
    // event's offset depends only on the words, so one pass does both.
    const trc_word_layout lay = trc_word_layout_of(g_trc_event_format);
    full_ts_event* const buffer = parser->reorder_buffer;
    int count_in = parser->reorder_event_count;
    for (uint32_t i = 0; i < num_of_events; ++i) {
        const uint64_t w = trc_event_get_word(&events[i]);
        if (trc_word_is_sync(lay, w)) {
            trc_sync_event_offset(parser, events, i, num_of_events, follower);
        }
        if (trc_word_is_invalid(lay, w)) {
            continue;
        }
        full_ts_event* e = &buffer[count_in++];
        e->event = events[i];
        e->full_ts = 0;
    }
    parser->reorder_event_count = count_in;
    const int count = parser->reorder_event_count;
    const uint32_t ts_id = parser->cfg->ts_event_id;
    int last = -1;
    int before_last = -1;
    for (int i = count - 2; i >= 0; --i) {
        if (trc_word_is_ts(lay, trc_event_get_word(&parser->reorder_buffer[i].event), ts_id)) {
            if (last < 0) {
                last = i;
            } else {
                before_last = i;
                break;
            }
        }
    }
    if (count < 2 || before_last < 0) {
        return TRC_RET_OK;
    }
    if (trc_calc_full_ts_above(parser, parser->computed_front < last + 1 ? parser->computed_front : last + 1, last + 1,
                               1) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    trc_sort_window(parser->reorder_buffer, parser->sort_scratch, static_cast<size_t>(last + 1));
    const int n = flush ? count : before_last + 1;
    return trc_parser_release_front(parser, n, out, write_now);
}

trc_return_code trc_vtx_parser_parse_stream(trc_vtx_parser* parser, const trc_event* events, uint32_t num_of_events,
                                            int flush, FILE* out) {
    if (parser == nullptr) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_GENERAL_ERR;
    }
    trc_return_code rc = trc_parser_chunk(parser, events, num_of_events, flush, out, nullptr, true);
    return rc == TRC_RET_OK || rc == TRC_RET_IO_ERR ? rc : TRC_RET_GENERAL_ERR;
}

trc_return_code trc_vtx_parser_parse_offline(trc_vtx_parser* parser, const trc_event* events, uint32_t num_of_events,
                                             FILE* out) {
    if (parser == nullptr || (events == nullptr && num_of_events != 0)) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_GENERAL_ERR;
    }
    const uint32_t chunk = parser->chunk_size;
    for (uint64_t k = 0; k < num_of_events; k += chunk) {
        const uint32_t n = static_cast<uint32_t>(num_of_events - k < chunk ? num_of_events - k : chunk);
        const trc_event* follower = k + n < num_of_events ? &events[k + n] : nullptr;
        if (trc_parser_chunk(parser, &events[k], n, 0, out, follower, false) != TRC_RET_OK) {
            // What was released before the failure still reaches the stream.
            const char* reason = trc_get_err_msg();
            char saved[TRC_ERR_MSG_SIZE];
            snprintf(saved, sizeof(saved), "%s", reason);
            trc_parser_write_out(parser, out);
            trc_set_err_msg("%s", saved);
            return TRC_RET_GENERAL_ERR;
        }
    }
    trc_return_code rc = trc_parser_chunk(parser, nullptr, 0, 1, out, nullptr, true);
    return rc == TRC_RET_OK ? TRC_RET_OK : TRC_RET_GENERAL_ERR;
}

trc_return_code trc_vtx_parser_parse_single_event(trc_vtx_parser* parser, const trc_event* event, uint32_t cr_cf_val,
                                                  FILE* out) {
    if (parser == nullptr || event == nullptr || out == nullptr) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_GENERAL_ERR;
    }
    char buf[TRC_FORMATTED_EVENT_SIZE];
    if (trc_event_get_formatted_event(parser->event_db, parser->cfg->is_csv, event, cr_cf_val, buf) == TRC_RET_OK) {
        fputs(buf, out);
    }
    return TRC_RET_OK;
}
