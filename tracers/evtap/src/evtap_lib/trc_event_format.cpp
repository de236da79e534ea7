// The text of one event: name (with its CR-space and data chooser names) and
// its fields, from the event database; and the same text through a cache of
// prepared names and field pieces, for the parser's hot loop.
#include <cstdio>
#include <cstring>
#include <new>
#include <map>
#include <utility>
#include <vector>

#include "trc_fmt_num.h"
#include "trc_fmt_render.h"
#include "trc_utils.h"
#include "trc_vtx_parser.h"
#include "trc_vtx_parser_internal.h"

// The name shown for an entry: CR-space accesses and embedded-processor
// trace words print under their common name.
static const char* trc_base_name(const trc_event_entry* ev, trc_vtx_device_enum dev) {
    const char* n = ev->event_name;
    // The match is by substring, so a longer event name holding CR_ACCESS prints as plain
    // CR_ACCESS. It is tested first and for every device; the tests below also ask for the device
    // family, which makes the shown name depend on the device.
    if (strstr(n, "CR_ACCESS") != nullptr) {
        return "CR_ACCESS";
    }
    if (trc_vtx_dev_is_vq(dev) && strstr(n, "CORETAIL0") != nullptr) {
        return "CORETAIL0";
    }
    if (trc_vtx_dev_is_vq(dev) && strstr(n, "CORETAIL1") != nullptr) {
        return "CORETAIL1";
    }
    if (trc_vtx_dev_is_wz(dev) && strstr(n, "CORETAIL") != nullptr) {
        return "CORETAIL";
    }
    return n;
}

static const trc_event_entry* trc_find_entry(const trc_event_db* db, uint32_t id) {
    // The id is checked before it indexes the table. An id out of range and an empty slot both end
    // as nullptr with the error text set.
    const trc_event_entry* ev = id < TRC_EVENT_DB_MAX_EVENTS ? db->events[id] : nullptr;
    if (ev == nullptr) {
        trc_set_err_msg("Can't find the event id(0x%X) in the EVENTS DB\n", id);
    }
    return ev;
}

// Returns nullptr with the error text set when the value is too large or not defined. An event
// without a CR-space chooser uses entry 0, and cr_cf_val is ignored.
static const trc_crspace_chooser* trc_choose_cr(const trc_event_entry* ev, uint32_t id, uint32_t cr_cf_val) {
    if (!ev->is_cr_cf) {
        return &ev->cr_cf_choosers[0];
    }
    const uint32_t width = ev->cr_cf_addr.len;
    // A 3-bit chooser gives limit 8, so values 0-7 pass. From 32 bits on the limit stays at 2^32,
    // which no uint32_t reaches, and the shift never gets as far as the width of the type.
    const uint64_t limit = width >= 32 ? (1ull << 32) : (1ull << width);
    if (cr_cf_val >= limit) {
        trc_set_err_msg(
            "The given crspace chooser field (%u) is larger thant the supported in the EVENT DB, crspace "
            "chooser field width is %u thus the allowed values [0-%u]",
            cr_cf_val, width, static_cast<unsigned>(limit - 1));
        return nullptr;
    }
    // The count comes from the database, so it is held to the array size before the search.
    const uint32_t n = ev->cr_cf_number < TRC_EVENT_DB_MAX_CR_CF ? ev->cr_cf_number : TRC_EVENT_DB_MAX_CR_CF;
    for (uint32_t k = 0; k < n; ++k) {
        if (ev->cr_cf_choosers[k].cr_cf_val == cr_cf_val) {
            return &ev->cr_cf_choosers[k];
        }
    }
    trc_set_err_msg("The given crspace chooser field (%u) was not defined in the EVENT DB for event id: 0x%X",
                    cr_cf_val, id);
    return nullptr;
}

// Index of the data chooser, or -1 with the error text set.
static int trc_choose_dc(const trc_crspace_chooser* cr, const trc_event* event, uint32_t id) {
    if (!cr->is_data_cf) {
        return 0;
    }
    // Only the low 8 bits of the field take part in the choice, so val is at most 255. A 2-bit
    // chooser gives limit 4 below; the cap at 63 keeps the shift defined for longer lengths.
    const uint32_t val = trc_event_get_data_field(event, cr->data_cf_offs, cr->data_cf_len) & 0xFFu;
    const uint64_t limit = 1ull << (cr->data_cf_len < 63 ? cr->data_cf_len : 63);
    if (val >= limit) {
        trc_set_err_msg("The data chooser field (%u) is larger than the supported for event_id(0x%x) (%u)", val, id,
                        static_cast<unsigned>(limit));
        return -1;
    }
    const uint32_t n = cr->data_cf_number < TRC_EVENT_DB_MAX_DATA_CF ? cr->data_cf_number : TRC_EVENT_DB_MAX_DATA_CF;
    for (uint32_t k = 0; k < n; ++k) {
        if (cr->data_choosers[k].data_cf_val == val) {
            return static_cast<int>(k);
        }
    }
    trc_set_err_msg("The event's data chooser field (%u) was not defined in the EVENT DB for event id: 0x%X", val, id);
    return -1;
}

// The full name padded to its column (at most 1023 characters of name);
// returns its length, or -1 with the error text set.
static long trc_padded_name(const trc_event_db* db, const trc_event_entry* ev, const trc_crspace_chooser* cr,
                            const char* data_name, uint32_t id, trc_vtx_device_enum dev, char* out, size_t cap) {
    char name[1024];
    size_t len = 0;
    // Appends what still fits and drops the rest. len never passes 1023, so the subtraction can't
    // wrap; no terminator is written, and len alone marks the end.
    auto add = [&](const char* s) {
        size_t n = strlen(s);
        if (len + n > sizeof(name) - 1) {
            n = sizeof(name) - 1 - len;
        }
        memcpy(name + len, s, n);
        len += n;
    };
    const char* base = trc_base_name(ev, dev);
    // Three forms: the base name alone without a CR-space chooser, "base-chooser" with one, and
    // the chooser name alone when the event itself is named NA.
    if (!ev->is_cr_cf) {
        add(base);
    } else if (trc_string_cmp(ev->event_name, "NA") != 0) {
        add(base);
        add("-");
        add(cr->cr_cf_name);
    } else {
        // With the event named NA, the chooser name is all there is to print; an empty one would
        // leave the event nameless, so it is an error.
        if (cr->cr_cf_name[0] == '\0') {
            trc_set_err_msg(
                "Error in EVENT DB for EventId: 0x%X- event name given is %sand the crspace chooser field "
                "name is empty",
                id, "NA");
            return -1;
        }
        add(cr->cr_cf_name);
    }
    // The trailing blank counts as part of the name, so a name that fills its whole column is
    // still separated from the first field.
    if (data_name != nullptr) {
        add(":");
        add(data_name);
        add(" ");
    }
    // Padded to the longest name + 2, at most 40; a longer name is not cut.
    uint32_t width = db->max_event_name_len + 2;
    // A longest name of 20 gives a column of 22; one of 50 gives 40.
    if (width > 40) {
        width = 40;
    }
    // Both the copy and the padding stop at cap, so the returned length never exceeds it. out gets
    // no terminator.
    size_t n = len < cap ? len : cap;
    memcpy(out, name, n);
    while (n < width && n < cap) {
        out[n++] = ' ';
    }
    return static_cast<long>(n);
}

// The kind selects how a number is printed and is also part of the key of the cache's value
// tables.
static int trc_value_kind(const char* field_name) {
    if (trc_string_cmp(field_name, "CR_ADDR") == 0) {
        return TRC_VAL_CR_ADDR;
    }
    if (trc_string_cmp(field_name, "CR_DATA") == 0) {
        return TRC_VAL_CR_DATA;
    }
    return TRC_VAL_HEX;
}

// "name: " in text, ",name," (a blank for an empty name) in CSV.
static size_t trc_field_piece(const char* field_name, int is_csv, char* out) {
    // Nothing is bounded or terminated here: out needs room for the name plus 2 bytes, or 3 bytes
    // for an empty name in CSV. The name "abc" gives "abc: " or ",abc,"; an empty one gives
    // nothing in text and ", ," in CSV.
    const size_t n = strlen(field_name);
    char* p = out;
    if (is_csv) {
        *p++ = ',';
        if (n == 0) {
            *p++ = ' ';
        } else {
            p = trc_put_str(p, field_name, n);
        }
        *p++ = ',';
    } else if (n != 0) {
        p = trc_put_str(p, field_name, n);
        *p++ = ':';
        *p++ = ' ';
    }
    return static_cast<size_t>(p - out);
}

// Returns the length without writing a terminator, or -1 with the error text set. The choices
// build on one another: event id to entry, entry to CR-space chooser, that to data chooser, which
// holds the fields.
long trc_format_event_text(const trc_event_db* db, int is_csv, const trc_event* event, uint32_t cr_cf_val, char* out,
                           size_t cap) {
    const uint32_t id = trc_event_get_event_id(event);
    const trc_event_entry* ev = trc_find_entry(db, id);
    if (ev == nullptr) {
        return -1;
    }
    const trc_crspace_chooser* cr = trc_choose_cr(ev, id, cr_cf_val);
    if (cr == nullptr) {
        return -1;
    }
    const int dci = trc_choose_dc(cr, event, id);
    if (dci < 0) {
        return -1;
    }
    const trc_data_chooser* dc = &cr->data_choosers[dci];
    long name_len = trc_padded_name(db, ev, cr, cr->is_data_cf ? dc->data_cf_name : nullptr, id,
                                    trc_event_get_device_type(event), out, cap);
    if (name_len < 0) {
        return -1;
    }
    char* p = out + name_len;
    char* const end = out + cap;
    const trc_event_format* fmt = &dc->event_format;
    for (uint32_t i = 0; i < fmt->num_of_fields; ++i) {
        // The writers below don't check for room, so it is checked once before each field. A line
        // that gets too long therefore ends after a whole field and still counts as a success.
        if (static_cast<size_t>(end - p) < TRC_FIELD_ROOM) {
            break;
        }
        const trc_format_field_entry* f = &fmt->fields[i];
        p += trc_field_piece(f->field_name, is_csv, p);
        const uint32_t value = trc_event_get_data_field(event, f->bit_offset, f->len);
        const char* enum_name =
            f->enum_type != nullptr ? trc_event_db_get_enum_name_of_val(f->enum_type, value) : nullptr;
        p = trc_put_value(p, trc_value_kind(f->field_name), value, enum_name);
    }
    return static_cast<long>(p - out);
}

// out_buf must hold TRC_FORMATTED_EVENT_SIZE bytes. The text gets one byte less, which leaves room
// for the terminator. On failure out_buf is left as it was, since the errors are found before
// anything is written to it.
trc_return_code trc_event_get_formatted_event(const trc_event_db* event_db, int is_csv, const trc_event* event,
                                              uint32_t cr_cf_val, char* out_buf) {
    if (event_db == nullptr || event == nullptr || out_buf == nullptr) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_GENERAL_ERR;
    }
    long n = trc_format_event_text(event_db, is_csv, event, cr_cf_val, out_buf, TRC_FORMATTED_EVENT_SIZE - 1);
    if (n < 0) {
        return TRC_RET_GENERAL_ERR;
    }
    out_buf[n] = '\0';
    return TRC_RET_OK;
}

// ------------------------------------------------------------ the cache

// The texts of a field's values, one table per enum type (or none) and value
// kind, shared by every field of those: what trc_fmt_values points into.
struct trc_fmt_value_table {
    // Points into the two vectors below, so they must not grow once it is set.
    trc_fmt_values values{};
    // One entry per value: the offset of its text in texts, shifted left by 8, with the text's
    // length in the low 8 bits.
    std::vector<uint32_t> slots;
    std::vector<char> texts;
};

// The struct, its fields and its text share one raw block from ::operator new, so a single
// ::operator delete frees them all and a plain delete would not match.
struct trc_fmt_free {
    void operator()(trc_fmt_prepared* p) const { ::operator delete(p); }
};
typedef std::unique_ptr<trc_fmt_prepared, trc_fmt_free> trc_fmt_prepared_ptr;

// The block of a prepared text with room for its fields and text.
static trc_fmt_prepared_ptr trc_fmt_alloc(size_t field_count, size_t text_len) {
    // Rounds the struct's size up to the alignment of the fields: with size 36 and alignment 8,
    // (36 + 7) / 8 * 8 = 40. The text follows the fields and needs no alignment.
    const size_t fields_at =
        (sizeof(trc_fmt_prepared) + alignof(trc_fmt_field) - 1) / alignof(trc_fmt_field) * alignof(trc_fmt_field);
    const size_t text_at = fields_at + field_count * sizeof(trc_fmt_field);
    char* block = static_cast<char*>(::operator new(text_at + text_len, std::nothrow));
    if (block == nullptr) {
        return nullptr;
    }
    trc_fmt_prepared* pr = reinterpret_cast<trc_fmt_prepared*>(block);
    pr->name_len = 0;
    pr->field_count = field_count;
    pr->fields = reinterpret_cast<trc_fmt_field*>(block + fields_at);
    pr->text = block + text_at;
    return trc_fmt_prepared_ptr(pr);
}

// What is known of one event id, for one CR-space chooser value at a time. While ready is false
// the other members are stale and get rebuilt at the next lookup.
struct trc_fmt_id_state {
    bool ready = false;
    uint32_t cr_cf_val = 0;
    const trc_event_entry* ev = nullptr;
    const trc_crspace_chooser* cr = nullptr;  // none: `failure` holds the reason
    trc_fmt_failure failure;
    // Indexed by data chooser and filled at first use; an event without a data chooser uses index
    // 0. These pointers own the texts that the front refers to.
    trc_fmt_prepared_ptr dc[TRC_EVENT_DB_MAX_DATA_CF];
};

struct trc_fmt_cache : trc_fmt_front {
    const trc_event_db* db;
    int is_csv;
    trc_fmt_id_state ids[TRC_EVENT_DB_MAX_EVENTS];
    // Prepared fields keep pointers into these tables, so the tables sit behind unique_ptr and
    // live as long as the cache. A null entry records that no table could be made.
    std::map<std::pair<const trc_enum_type_entry*, int>, std::unique_ptr<trc_fmt_value_table>> value_tables;
};

// The front's text pointer refers to a block owned by dc, so it has to be cleared whenever the
// blocks are freed. The value tables stay: they depend only on enum type and kind.
static void trc_fmt_forget(trc_fmt_cache* c, uint32_t id) {
    c->fixed[id].text = nullptr;
    c->fixed[id].failure = nullptr;
    for (auto& d : c->ids[id].dc) {
        d.reset();
    }
}

// The cache keeps pointers into db, which must outlive it. is_csv is fixed for its lifetime
// because the separators are part of the prepared pieces. Returns nullptr without memory.
trc_fmt_cache* trc_fmt_cache_create(const trc_event_db* db, int is_csv) {
    trc_fmt_cache* c = new (std::nothrow) trc_fmt_cache;
    if (c != nullptr) {
        c->db = db;
        c->is_csv = is_csv;
    }
    return c;
}

const trc_fmt_front* trc_fmt_cache_front(const trc_fmt_cache* cache) { return cache; }

void trc_fmt_cache_destroy(trc_fmt_cache* cache) { delete cache; }

// Enum types with values up to this many, and the fields of at most this
// many values without one, print their values from a table of texts.
static const uint32_t TRC_DIRECT_ENUM_MAX = 4096;
static const uint32_t TRC_SMALL_VALUES = 256;

// The texts of the values of `type` (none: of a field without one) printed
// as `kind`: every value below TRC_SMALL_VALUES and every value the type
// names. Made at its first use; none for a type of larger values (or
// without memory).
static const trc_fmt_values* trc_fmt_values_of(trc_fmt_cache* c, const trc_enum_type_entry* type, int kind) {
    const auto key = std::make_pair(type, kind);
    auto it = c->value_tables.find(key);
    if (it != c->value_tables.end()) {
        // A null entry found here means an earlier attempt gave no table; it is not tried again.
        return it->second != nullptr ? &it->second->values : nullptr;
    }
    uint32_t count = TRC_SMALL_VALUES;
    // Raises count to cover the largest named value: 300 gives 301 values, while 5 leaves it at
    // 256. A type naming 5000 would need 5001, above the limit, and gets no table.
    for (uint32_t k = 0; type != nullptr && k < type->num_of_enums; ++k) {
        const uint32_t v = type->enums[k].enum_val;
        count = v >= count ? v + 1 : count;
    }
    std::unique_ptr<trc_fmt_value_table> t;
    if (count <= TRC_DIRECT_ENUM_MAX) {
        t.reset(new (std::nothrow) trc_fmt_value_table);
    }
    if (t != nullptr) {
        // The extra slot behind the last value stays 0, which reads as a text of length zero.
        t->slots.assign(count + 1, 0);
        for (uint32_t v = 0; v < count; ++v) {
            char text[TRC_PIECE_READ];
            const char* name = type != nullptr ? trc_event_db_get_enum_name_of_val(type, v) : nullptr;
            size_t len;
            if (name != nullptr) {
                // A name is stored with a blank after it and without a terminator; values the type
                // doesn't name fall to the number form below.
                len = strnlen(name, sizeof(type->enums[0].enum_val_name) - 1);
                memcpy(text, name, len);
                text[len++] = ' ';
            } else {
                len = static_cast<size_t>(trc_put_value_hex(text, kind, v) - text);
            }
            // A text of 9 bytes at offset 18 gives 18 * 256 + 9 = 4617. The length must stay below
            // 256; 4096 such texts then take less than 2^20 bytes, well within the 24 bits left
            // for the offset.
            t->slots[v] = static_cast<uint32_t>(t->texts.size() << 8 | len);
            t->texts.insert(t->texts.end(), text, text + len);
        }
        // Padding that lets a reader copy TRC_PIECE_READ bytes from the start of even the last
        // text without leaving the buffer.
        t->texts.resize(t->texts.size() + TRC_PIECE_READ, ' ');
        t->values.count = count;
        // The addresses are taken only now, after the last growth, because growing a vector may
        // move its contents.
        t->values.slots = t->slots.data();
        t->values.texts = t->texts.data();
    }
    auto& slot = c->value_tables.emplace(key, std::move(t)).first->second;
    return slot != nullptr ? &slot->values : nullptr;
}

// Does once what trc_format_event_text does per event: the name and field pieces are laid out in
// one text, and each field's shift and mask are worked out. The result is owned by s->dc[dci];
// nullptr means failure, with the error text set.
static trc_fmt_prepared* trc_prepare(trc_fmt_cache* c, trc_fmt_id_state* s, int dci, uint32_t id,
                                     trc_vtx_device_enum dev) {
    const trc_data_chooser* dc = &s->cr->data_choosers[dci];
    char name[1100];
    // The limit matches that of trc_event_get_formatted_event, so a long name is cut at the same
    // place.
    long n = trc_padded_name(c->db, s->ev, s->cr, s->cr->is_data_cf ? dc->data_cf_name : nullptr, id, dev, name,
                             TRC_FORMATTED_EVENT_SIZE - 1 < sizeof(name) ? TRC_FORMATTED_EVENT_SIZE - 1 : sizeof(name));
    if (n < 0) {
        return nullptr;
    }
    std::vector<char> text(name, name + n);
    // A short name is filled up with blanks so that TRC_SHORT_NAME bytes can be read from its
    // start; name_len still holds the real length.
    text.resize(static_cast<size_t>(n) > TRC_SHORT_NAME ? static_cast<size_t>(n) : TRC_SHORT_NAME, ' ');
    const trc_event_format* fmt = &dc->event_format;
    std::vector<trc_fmt_field> fields(fmt->num_of_fields);
    for (uint32_t i = 0; i < fmt->num_of_fields; ++i) {
        const trc_format_field_entry* f = &fmt->fields[i];
        trc_fmt_field& ff = fields[i];
        memset(&ff, 0, sizeof(ff));
        // As trc_event_get_data_field reads it: nothing beyond the word.
        const uint32_t offset = g_trc_event_format.g_event_data_offs + f->bit_offset;
        // An offset of 64 or more lies outside the word: the shift becomes 0 and the mask below 0,
        // so the field reads as 0. The global data offset is taken in here, so a text already
        // prepared doesn't follow a later change to it.
        ff.shift = static_cast<uint8_t>(offset < 64 ? offset : 0);
        // A length of 5 gives ~0 >> 59 = 0x1F. Length 0 is handled apart because a shift by 64 is
        // undefined; lengths of 32 and more end as 0xFFFFFFFF after the cast.
        ff.mask = static_cast<uint32_t>(f->len == 0 || offset >= 64 ? 0 : (f->len >= 64 ? ~0ull : ~0ull >> (64 - f->len)));
        ff.kind = static_cast<uint8_t>(trc_value_kind(f->field_name));
        char piece[TRC_PIECE_READ];
        ff.piece_len = static_cast<uint8_t>(trc_field_piece(f->field_name, c->is_csv, piece));
        // Kept as an offset, not a pointer, because text still grows and is then copied into the
        // final block.
        ff.piece_at = static_cast<uint16_t>(text.size());
        text.insert(text.end(), piece, piece + ff.piece_len);
        // Without an enum type a table serves only fields whose values all fit in it: 8 bits (mask
        // 0xFF) qualify, 9 bits (0x1FF) don't.
        if (f->enum_type != nullptr || ff.mask < TRC_SMALL_VALUES) {
            ff.values = trc_fmt_values_of(c, f->enum_type, ff.kind);
            // The enum type is kept only when it has no table, so at most one of values and
            // enum_type is set.
            ff.enum_type = ff.values == nullptr ? f->enum_type : nullptr;
        }
    }
    text.resize(text.size() + TRC_PIECE_READ, ' ');
    trc_fmt_prepared_ptr pr = trc_fmt_alloc(fields.size(), text.size());
    if (pr == nullptr) {
        trc_set_err_msg("Failed to allocate memory for the event text of event id: 0x%X", id);
        return nullptr;
    }
    pr->name_len = static_cast<size_t>(n);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!fields.empty()) {
        memcpy(pr->fields, fields.data(), fields.size() * sizeof(trc_fmt_field));
    }
    memcpy(pr->text, text.data(), text.size());
    s->dc[dci] = std::move(pr);
    return s->dc[dci].get();
}

// Kept out of line so that the common path in trc_fmt_lookup stays small.
__attribute__((noinline)) static const trc_fmt_prepared* trc_fmt_lookup_slow(trc_fmt_cache* c, const trc_event* event,
                                                                             uint32_t cr_cf_val, const char** error);

// The returned text belongs to the cache and lasts until its id is asked with another chooser
// value, the device changes or the cache is destroyed. *error is set when nullptr is returned and
// is not written on a hit in the front.
const trc_fmt_prepared* trc_fmt_lookup(trc_fmt_cache* c, const trc_event* event, uint32_t cr_cf_val,
                                       const char** error) {
    // An event id whose text does not depend on its data, asked with the
    // same chooser value as before: the text prepared then.
    const trc_fmt_prepared* pr = trc_fmt_lookup_front(c, trc_event_get_event_id(event), cr_cf_val);
    return pr != nullptr ? pr : trc_fmt_lookup_slow(c, event, cr_cf_val, error);
}

static const trc_fmt_prepared* trc_fmt_lookup_slow(trc_fmt_cache* c, const trc_event* event, uint32_t cr_cf_val,
                                                   const char** error) {
    const uint32_t id = trc_event_get_event_id(event);
    const trc_vtx_device_enum dev = trc_event_get_device_type(event);
    if (c->device != dev) {
        // The name choice depends on the family: start over for another one.
        for (uint32_t i = 0; i < TRC_EVENT_DB_MAX_EVENTS; ++i) {
            c->ids[i].ready = false;
            trc_fmt_forget(c, i);
        }
        c->device = dev;
    }
    if (id >= TRC_EVENT_DB_MAX_EVENTS) {
        // Called only for the error text it sets; the id is too large to index ids.
        trc_find_entry(c->db, id);
        *error = trc_get_err_msg();
        return nullptr;
    }
    trc_fmt_id_state* s = &c->ids[id];
    // Only one chooser value is kept per id, so an id whose value keeps alternating is prepared
    // anew at each change.
    if (!s->ready || s->cr_cf_val != cr_cf_val) {
        trc_fmt_forget(c, id);
        s->cr_cf_val = cr_cf_val;
        s->ev = trc_find_entry(c->db, id);
        s->cr = s->ev != nullptr ? trc_choose_cr(s->ev, id, cr_cf_val) : nullptr;
        // The message is kept with the id, so that repeated events can report it without searching
        // the database again.
        s->failure.error = s->cr == nullptr ? trc_get_err_msg() : "";
        s->failure.logged = trc_log_entry_ref{0, nullptr, 0};
        s->ready = true;
    }
    if (s->cr == nullptr) {
        // Remembered in the front: the next events of the id fail there.
        c->fixed[id].failure = &s->failure;
        c->fixed[id].cr_cf_val = cr_cf_val;
        *error = s->failure.error.c_str();
        return nullptr;
    }
    // This depends on the event's data, so it is done per event, and a failure is not remembered:
    // the next event of the id may carry a defined value.
    const int dci = trc_choose_dc(s->cr, event, id);
    if (dci < 0) {
        *error = trc_get_err_msg();
        return nullptr;
    }
    trc_fmt_prepared* pr = s->dc[dci] != nullptr ? s->dc[dci].get() : trc_prepare(c, s, dci, id, dev);
    if (pr == nullptr) {
        *error = trc_get_err_msg();
        return nullptr;
    }
    // Only a text that doesn't depend on the data may go to the front. With a data chooser the
    // entry stays null, and each such event comes back here to choose.
    c->fixed[id].text = s->cr->is_data_cf ? nullptr : pr;
    c->fixed[id].cr_cf_val = cr_cf_val;
    return pr;
}

// Returns -1 with *error set when no text can be prepared; otherwise only the event's values
// remain to be filled in.
long trc_format_event_cached(trc_fmt_cache* c, const trc_event* event, uint32_t cr_cf_val, char* out, size_t cap,
                             const char** error) {
    const trc_fmt_prepared* pr = trc_fmt_lookup(c, event, cr_cf_val, error);
    return pr != nullptr ? trc_fmt_render(pr, event, out, cap) : -1;
}
