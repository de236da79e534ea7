#include "trc_vtx_parser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "trc_fmt_num.h"
#include "trc_line_pool.h"
#include "trc_output.h"
#include "trc_utils.h"
#include "trc_vtx_parser_internal.h"

uint64_t last_full_ts = 0;

// How lines look, fixed when the parser is created. It lives apart from the
// parser, whose counters change with every event, so that the threads that
// render lines read a cache line nobody writes.
struct alignas(64) trc_line_style {
    int is_csv;
    int print_raw;
    int print_ts_decimal;
    int print_delta;
    int print_real_ts;
    uint32_t dev_freq;
    uint64_t freq_recip;  // ~0 / dev_freq, for the real-time column
};

// Lines are assembled in the parser's own buffer and handed to the stream in
// large pieces; one entry never needs more than this much room.
static const size_t TRC_PARSER_OUT_BUF_SIZE = 1u << 20;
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
    style->print_raw = cfg->print_raw;
    style->print_ts_decimal = cfg->print_ts_decimal;
    style->print_delta = cfg->print_delta;
    style->print_real_ts = cfg->print_real_ts;
    style->dev_freq = cfg->dev_freq;
    style->freq_recip = cfg->dev_freq != 0 ? ~0ull / cfg->dev_freq : 0;
    p->line_workers = trc_line_pool_default_workers();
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

void trc_vtx_parser_set_sync_offset(trc_vtx_parser* parser, const trc_event* chunk, uint32_t count,
                                    const trc_event* follower) {
    const trc_vtx_device_enum dev = parser->cfg->vtx_dev;
    for (uint32_t i = 0; i < count; ++i) {
        if (!trc_abstract_hw_is_sync_event(&chunk[i])) {
            continue;
        }
        const trc_event* next = i + 1 < count ? &chunk[i + 1] : follower;
        if (next == nullptr) {
            continue;
        }
        if (dev == TRC_VTX_DEV_QK4 || trc_vtx_dev_is_vq(dev)) {
            if (!trc_event_is_ts(next, parser->cfg->ts_event_id)) {
                trc_set_err_msg("After Sync Event full timestamp event is expected got: EventID[0x%X]",
                                trc_event_get_event_id(next));
                continue;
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
}

trc_return_code trc_vtx_parser_calc_reorder_buf_full_ts(trc_vtx_parser* parser, int length, int stop_on_error) {
    const uint32_t ts_id = parser->cfg->ts_event_id;
    const bool fix = trc_family_has_ts_sync_bug_fix(parser->cfg->vtx_dev);
    // The nearest timestamp event at or above the entry: its full timestamp
    // and low bits, taken once.
    bool remembered = false;
    uint64_t rem_full = 0;
    uint64_t rem_low = 0;
    for (int i = length - 1; i >= 0; --i) {
        full_ts_event* e = &parser->reorder_buffer[i];
        const bool is_ts = trc_event_is_ts(&e->event, ts_id) != 0;
        if (is_ts) {
            remembered = true;
            rem_full = trc_event_get_full_ts(&e->event);
            rem_low = trc_event_get_ts(&e->event);
        }
        if (e->full_ts != 0) {
            continue;
        }
        if (is_ts) {
            e->full_ts = rem_full;
        } else if (remembered) {
            e->full_ts = trc_sync_fix(parser, fix, trc_full_ts_from(rem_full, rem_low, trc_event_get_ts(&e->event)));
        } else if (stop_on_error) {
            trc_set_err_msg("Can't find TS event for events in reorder buffer");
            return TRC_RET_GENERAL_ERR;
        }
    }
    return TRC_RET_OK;
}

// --------------------------------------------------------------- sorting

// Stable sort by full_ts: the order that neighbour exchanges of strictly
// greater entries end in, reached in n log n with the parser's scratch.
static void trc_sort_window(full_ts_event* a, full_ts_event* scratch, size_t n) {
    size_t i = 1;
    while (i < n && a[i - 1].full_ts <= a[i].full_ts) {
        ++i;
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

// "%012llu" of a value below 2^40 (at most 13 digits).
static inline char* trc_put_dec40(char* p, uint64_t v) {
    uint32_t hi = static_cast<uint32_t>(v / 1000000ull);
    const uint32_t lo = static_cast<uint32_t>(v - static_cast<uint64_t>(hi) * 1000000ull);
    if (hi >= 1000000u) {
        // Below 2^40 the thirteenth digit can only be a 1.
        *p++ = '1';
        hi -= 1000000u;
    }
    p = trc_put_6_digits(p, hi);
    return trc_put_6_digits(p, lo);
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
// from the hot path, whose frame it would widen.
__attribute__((noinline)) static void trc_parser_log_unformatted(uint32_t id, const char* error) {
    char entry[TRC_ERR_MSG_SIZE + 64];
    char* q = trc_put_str(entry, "Can't find parsing for EventId[0x", 33);
    q = trc_put_hex(q, id, 1, false);
    q = trc_put_str(q, "]: ", 3);
    const size_t elen = strnlen(error, TRC_ERR_MSG_SIZE - 1);
    q = trc_put_str(q, error, elen);
    trc_vtx_trace_lib_push_log_deferred_text(TRC_LIB_ERROR, entry, static_cast<size_t>(q - entry));
}

// Decides what a released entry prints and counts it, in release order:
// the statistics, the delta reference and the run-log entries all follow
// that order. Returns whether the entry prints a line.
static bool trc_parser_release(trc_vtx_parser* parser, const full_ts_event* e, trc_line_item* item) {
    const trc_vtx_parser_cfg* cfg = parser->cfg;
    trc_vtx_parser_statistics& st = parser->statistics;
    item->e = *e;
    item->text = nullptr;
    item->delta = 0;
    item->unrel = 0;
    item->lost = 0;
    if (trc_event_is_ts(&e->event, cfg->ts_event_id)) {
        st.num_of_ts++;
        item->kind = TRC_LINE_TIMESTAMP;
        return cfg->print_ts != 0;
    }
    if (trc_abstract_hw_is_sync_event(&e->event)) {
        st.num_of_sync_events++;
        item->kind = TRC_LINE_SYNC;
        return cfg->print_raw != 0;
    }
    if (trc_event_is_invalid(&e->event)) {
        return false;
    }
    st.num_of_events++;
    const uint32_t id = trc_event_get_event_id(&e->event);
    const uint32_t cr_val = id < TRC_DUMP_CR_CF_VALUES ? parser->dump_header->cr_cf_values[id] : 0;
    const char* error = nullptr;
    item->text = trc_fmt_lookup(parser->fmt_cache, &e->event, cr_val, &error);
    if (item->text == nullptr) {
        trc_parser_log_unformatted(id, error);
        return false;
    }
    item->kind = TRC_LINE_EVENT;
    // Delta, U and L count only for events whose text formats.
    if (cfg->print_delta) {
        item->delta = static_cast<uint32_t>(e->full_ts - last_full_ts);
        if (e->full_ts != 0 && e->full_ts < last_full_ts) {
            trc_vtx_trace_lib_push_log_deferred(
                TRC_LIB_ERROR, "Got out of order events, FULL TS1: 0x%016llX, FULL_TS2: 0x%016llX",
                static_cast<unsigned long long>(last_full_ts), static_cast<unsigned long long>(e->full_ts));
        }
        last_full_ts = e->full_ts;
    }
    item->unrel =
        trc_event_get_ts_unrel_bit(e->full_ts) && parser->dump_header->static_header.trc_mode != TRC_TRACE_MODE_FIFO;
    item->lost = trc_event_get_lost_bit(&e->event) != 0;
    st.num_of_unrel_events += item->unrel;
    st.num_of_lost_events += item->lost;
    return true;
}

// Writes the line of a released entry (TRC_PARSER_LINE_ROOM bytes of room);
// reads only what the parser fixed before its first line.
static size_t trc_parser_render(const void* ctx, const trc_line_item& it, char* line) {
    const trc_line_style* cfg = static_cast<const trc_line_style*>(ctx);
    const full_ts_event* e = &it.e;
    char* p = line;
    if (it.kind == TRC_LINE_TIMESTAMP) {
        if (cfg->print_real_ts) {
            p += trc_parser_format_time(cfg, p, e->full_ts);
        } else if (cfg->print_ts_decimal) {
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
        if (cfg->print_raw) {
            p = trc_put_str(p, "    -    Event Bytes:", 21);
            p += trc_event_format_raw(&e->event, p);
        }
        *p++ = '\n';
        return static_cast<size_t>(p - line);
    }
    if (it.kind == TRC_LINE_SYNC) {
        return static_cast<size_t>(trc_put_raw_line(p, e, cfg->print_ts_decimal) - line);
    }
    const int csv = cfg->is_csv;
    if (cfg->print_real_ts) {
        p += trc_parser_format_time(cfg, p, e->full_ts);
    } else {
        p = trc_put_ts(p, e->full_ts, cfg->print_ts_decimal);
    }
    if (cfg->print_delta) {
        if (csv) {
            *p++ = ',';
        }
        *p++ = '<';
        p = trc_put_dec(p, it.delta, 8);
        *p++ = '>';
    }
    if (cfg->print_raw) {
        if (csv) {
            *p++ = ',';
        }
        p = trc_put_str(p, "Event Bytes:", 12);
        p += trc_event_format_raw(&e->event, p);
        p = trc_put_str(p, " - ", 3);
    }
    if (csv) {
        *p++ = ',';
    }
    *p++ = it.unrel ? 'U' : ' ';
    if (csv) {
        *p++ = ',';
    }
    *p++ = it.lost ? 'L' : ' ';
    if (csv) {
        *p++ = ',';
    }
    *p++ = e->full_ts == 0 ? 'M' : ' ';
    if (csv) {
        *p++ = ',';
    }
    *p++ = ' ';
    p += trc_fmt_render(it.text, &e->event, p, TRC_FORMATTED_EVENT_SIZE - 1);
    *p++ = '\n';
    if (cfg->print_raw) {
        p = trc_put_raw_line(p, e, cfg->print_ts_decimal);
    }
    return static_cast<size_t>(p - line);
}

// Releases entries [0, n) and moves the rest to the front. The lines go to
// the parser's workers during a whole-array parse, else into its buffer.
static trc_return_code trc_parser_release_front(trc_vtx_parser* p, int n, FILE* out, bool write_now) {
    trc_return_code rc = TRC_RET_OK;
    trc_line_item item;
    for (int i = 0; i < n; ++i) {
        if (!trc_parser_release(p, &p->reorder_buffer[i], &item)) {
            continue;
        }
        if (p->pool != nullptr) {
            trc_line_pool_push(p->pool, item);
            continue;
        }
        if (p->out_cap - p->out_len < TRC_PARSER_LINE_ROOM && rc == TRC_RET_OK) {
            rc = trc_parser_write_out(p, out);
        }
        if (p->out_cap - p->out_len < TRC_PARSER_LINE_ROOM) {
            p->out_len = 0;  // the stream failed; keep counting, drop the text
        }
        p->out_len += trc_parser_render(p->line_style, item, p->out_buf + p->out_len);
    }
    int rest = p->reorder_event_count - n;
    if (rest > 0 && n > 0) {
        memmove(p->reorder_buffer, p->reorder_buffer + n, static_cast<size_t>(rest) * sizeof(full_ts_event));
    }
    p->reorder_event_count = rest > 0 ? rest : 0;
    if (p->pool != nullptr) {
        if (trc_line_pool_failed(p->pool)) {
            trc_set_err_msg("Failed to write parsed events to the output stream");
            return TRC_RET_IO_ERR;
        }
        return TRC_RET_OK;
    }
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
    trc_vtx_parser_set_sync_offset(parser, events, num_of_events, follower);
    for (uint32_t i = 0; i < num_of_events; ++i) {
        if (trc_event_is_invalid(&events[i])) {
            continue;
        }
        full_ts_event* e = &parser->reorder_buffer[parser->reorder_event_count++];
        e->event = events[i];
        e->full_ts = 0;
    }
    const int count = parser->reorder_event_count;
    const uint32_t ts_id = parser->cfg->ts_event_id;
    int last = -1;
    int before_last = -1;
    for (int i = count - 2; i >= 0; --i) {
        if (trc_event_is_ts(&parser->reorder_buffer[i].event, ts_id)) {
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
    if (trc_vtx_parser_calc_reorder_buf_full_ts(parser, last + 1, 1) != TRC_RET_OK) {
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
    return rc == TRC_RET_OK ? TRC_RET_OK : TRC_RET_GENERAL_ERR;
}

// Below this many events a whole-array parse writes on the calling thread:
// starting the workers would cost more than they save.
static const uint32_t TRC_PARSER_POOL_MIN_EVENTS = 1u << 15;

// Writes what the workers hold and ends them; keeps an earlier failure's
// text, or reports the writers' own.
static trc_return_code trc_parser_end_pool(trc_vtx_parser* parser, trc_return_code rc) {
    char saved[TRC_ERR_MSG_SIZE];
    snprintf(saved, sizeof(saved), "%s", trc_get_err_msg());
    const trc_return_code written = trc_line_pool_finish(parser->pool);
    parser->pool = nullptr;
    // Run-log entries of the lines go out with them.
    trc_vtx_trace_lib_flush_deferred_log();
    if (written != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    if (rc != TRC_RET_OK) {
        trc_set_err_msg("%s", saved);
        return TRC_RET_GENERAL_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_vtx_parser_parse_offline(trc_vtx_parser* parser, const trc_event* events, uint32_t num_of_events,
                                             FILE* out) {
    if (parser == nullptr || (events == nullptr && num_of_events != 0)) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_GENERAL_ERR;
    }
    if (out != nullptr && parser->line_workers > 0 && num_of_events >= TRC_PARSER_POOL_MIN_EVENTS) {
        // Lines released before go out first; the workers take the rest.
        if (trc_parser_write_out(parser, out) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
        parser->pool =
            trc_line_pool_start(out, parser->line_workers, trc_parser_render, parser->line_style, TRC_PARSER_LINE_ROOM);
    }
    const uint32_t chunk = parser->chunk_size;
    for (uint64_t k = 0; k < num_of_events; k += chunk) {
        const uint32_t n = static_cast<uint32_t>(num_of_events - k < chunk ? num_of_events - k : chunk);
        const trc_event* follower = k + n < num_of_events ? &events[k + n] : nullptr;
        if (trc_parser_chunk(parser, &events[k], n, 0, out, follower, false) != TRC_RET_OK) {
            // What was released before the failure still reaches the stream.
            if (parser->pool != nullptr) {
                return trc_parser_end_pool(parser, TRC_RET_GENERAL_ERR);
            }
            const char* reason = trc_get_err_msg();
            char saved[TRC_ERR_MSG_SIZE];
            snprintf(saved, sizeof(saved), "%s", reason);
            trc_parser_write_out(parser, out);
            trc_set_err_msg("%s", saved);
            return TRC_RET_GENERAL_ERR;
        }
    }
    trc_return_code rc = trc_parser_chunk(parser, nullptr, 0, 1, out, nullptr, true);
    if (parser->pool != nullptr) {
        return trc_parser_end_pool(parser, rc);
    }
    return rc == TRC_RET_OK ? TRC_RET_OK : TRC_RET_GENERAL_ERR;
}

void trc_vtx_parser_set_line_workers(trc_vtx_parser* parser, unsigned workers) { parser->line_workers = workers; }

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
