// The prepared text of an event and how it is written with the event's
// field values: shared by the formatter, which prepares the texts, and the
// parser, whose loop writes one per line and takes them inline.
#ifndef EVTAP_TRC_FMT_RENDER_H
#define EVTAP_TRC_FMT_RENDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "trc_event.h"
#include "trc_event_db.h"
#include "trc_fmt_num.h"
#include "trc_utils.h"

// Value kinds of a field without an enum name for its value.
enum { TRC_VAL_HEX = 0, TRC_VAL_CR_ADDR = 1, TRC_VAL_CR_DATA = 2 };

// A value without a name: "0x%x  ", "0x%06X  " of the value times 4, or
// "0x%08x  "; up to 8 bytes behind the end are written.
inline char* trc_put_value_hex(char* p, int kind, uint32_t value) {
    memcpy(p, "0x", 2);
    if (kind == TRC_VAL_CR_ADDR) {
        p = trc_put_hex(p + 2, static_cast<uint32_t>(value * 4u), 6, true);
    } else {
        p = trc_put_hex(p + 2, value, kind == TRC_VAL_CR_DATA ? 8 : 1, false);
    }
    memcpy(p, "  ", 2);
    return p + 2;
}

inline char* trc_put_value(char* p, int kind, uint32_t value, const char* enum_name) {
    if (enum_name != nullptr) {
        p = trc_put_str(p, enum_name, strlen(enum_name));
        *p++ = ' ';
        return p;
    }
    return trc_put_value_hex(p, kind, value);
}

// Room one field piece and value may need: two 63-character names and the
// separators, with the fixed-size copies behind them. When less is left the
// text is cut before the field.
static const size_t TRC_FIELD_ROOM = 160;

// Readable bytes behind the start of every piece and value text: the longest
// fixed copy.
static const size_t TRC_PIECE_READ = 80;

// The texts of a field's values, each as it is printed: the enum name with
// its blank ("%s "), or for a value without a name the hexadecimal form of
// the field's kind. Per value one slot, its text's offset shifted left by 8
// and its length; slot `count` is 0 (not in the table).
struct trc_fmt_values {
    uint32_t count;
    const uint32_t* slots;
    const char* texts;  // with TRC_PIECE_READ readable bytes behind each
};

// One field of a prepared text.
struct trc_fmt_field {
    // The texts of its values, for fields of small values; else for an enum
    // type of larger values the type, looked up per value; none of either
    // for a field printed in hexadecimal.
    const trc_fmt_values* values;
    const trc_enum_type_entry* enum_type;
    // The value is (word >> shift) & mask: the field's place in the word,
    // not in its data, fixed with the family; a value has 32 bits.
    uint32_t mask;
    uint16_t piece_at;  // in the text: "name: " or ",name," of a name of at most 63 characters
    uint8_t piece_len;
    uint8_t shift;
    uint8_t kind;
};

// Copies n bytes (n at most TRC_PIECE_READ) from a source with
// TRC_PIECE_READ readable bytes, in one fixed-size move: short texts, the
// most, in the smallest.
inline char* trc_put_piece(char* p, const char* s, size_t n) {
    return n <= 16 ? trc_put_str_fixed<16>(p, s, n) : trc_put_str_fixed<TRC_PIECE_READ>(p, s, n);
}

// Names up to this long are copied in one fixed-size move.
static const size_t TRC_SHORT_NAME = 64;

// Prepared text of one (event id, CR-space chooser, data chooser): the
// padded name, then the pieces of the fields, in one text; per field its
// position, value form and value names. One block holds this record, the
// fields and the text, so that a line reads few cache lines.
struct trc_fmt_prepared {
    size_t name_len;
    size_t field_count;
    trc_fmt_field* fields;
    char* text;
};

// The fields of a prepared text from `p` on; `kChecked` stops before a field
// when less than TRC_FIELD_ROOM is left before `end`.
template <bool kChecked>
inline char* trc_fmt_fields(const trc_fmt_prepared* pr, uint64_t word, char* p, const char* end) {
    const char* const text = pr->text;
    const trc_fmt_field* const last = pr->fields + pr->field_count;
    for (const trc_fmt_field* f = pr->fields; f != last; ++f) {
        if (kChecked && static_cast<size_t>(end - p) < TRC_FIELD_ROOM) {
            break;
        }
        // Pieces and value texts are copied in fixed sizes; the field room
        // covers both.
        p = trc_put_piece(p, text + f->piece_at, f->piece_len);
        const uint32_t value = static_cast<uint32_t>(word >> f->shift) & f->mask;
        if (f->values != nullptr) {
            const trc_fmt_values* v = f->values;
            const uint32_t slot = v->slots[value < v->count ? value : v->count];
            if (slot != 0) {
                p = trc_put_piece(p, v->texts + (slot >> 8), slot & 0xFFu);
                continue;
            }
        } else if (f->enum_type != nullptr) {
            p = trc_put_value(p, f->kind, value, trc_event_db_get_enum_name_of_val(f->enum_type, value));
            continue;
        }
        p = trc_put_value_hex(p, f->kind, value);
    }
    return p;
}

// The text with the event's field values into `out`, at most `cap`
// characters (up to 8 bytes behind them may be written); returns its length.
inline long trc_fmt_render(const trc_fmt_prepared* pr, const trc_event* event, char* out, size_t cap) {
    const char* const name = pr->text;
    char* p = pr->name_len <= TRC_SHORT_NAME && cap >= TRC_SHORT_NAME
                  ? trc_put_str_fixed<TRC_SHORT_NAME>(out, name, pr->name_len)
                  : trc_put_str(out, name, pr->name_len);
    const uint64_t word = trc_event_get_word(event);
    // A field writes less than its room, so with room for all of them no
    // field needs the check.
    if (pr->name_len + pr->field_count * TRC_FIELD_ROOM <= cap) {
        p = trc_fmt_fields<false>(pr, word, p, out + cap);
    } else {
        p = trc_fmt_fields<true>(pr, word, p, out + cap);
    }
    return static_cast<long>(p - out);
}

// An event id that fails whatever its data (the tables do not know it, or
// define no CR-space chooser for the recorded value): the reason, and what
// the run log made of the entry its events leave there, which the parser
// keeps here so that a repeat is only counted.
struct trc_fmt_failure {
    std::string error;
    trc_log_entry_ref logged{0, nullptr, 0};
};

// What the common lookup reads, the front of the cache of prepared texts:
// per event id, the chooser value it was last asked with and either its
// text, when that does not depend on the event's data, or its failure,
// when that does not either; and the family they were made for.
struct trc_fmt_fixed {
    const trc_fmt_prepared* text = nullptr;
    trc_fmt_failure* failure = nullptr;
    uint32_t cr_cf_val = 0;
};

struct trc_fmt_front {
    int32_t device = -1;
    trc_fmt_fixed fixed[TRC_EVENT_DB_MAX_EVENTS];
};

// What the front holds for event id `id` of the current family with chooser
// value `cr_cf_val`: a text or a failure; else none (then the full lookup
// decides).
inline const trc_fmt_fixed* trc_fmt_front_of(const trc_fmt_front* front, uint32_t id, uint32_t cr_cf_val) {
    if (id < TRC_EVENT_DB_MAX_EVENTS && front->device == g_trc_event_format.g_device_type) {
        const trc_fmt_fixed& f = front->fixed[id];
        if ((f.text != nullptr || f.failure != nullptr) && f.cr_cf_val == cr_cf_val) {
            return &f;
        }
    }
    return nullptr;
}

// The prepared text the front holds for the id, else none.
inline const trc_fmt_prepared* trc_fmt_lookup_front(const trc_fmt_front* front, uint32_t id, uint32_t cr_cf_val) {
    const trc_fmt_fixed* f = trc_fmt_front_of(front, id, cr_cf_val);
    return f != nullptr ? f->text : nullptr;
}

#endif
