// The text of one event: name (with its CR-space and data chooser names) and
// its fields, from the event database.
#include <cstdio>
#include <cstring>

#include "trc_fmt_num.h"
#include "trc_utils.h"
#include "trc_vtx_parser.h"
#include "trc_vtx_parser_internal.h"

// The name shown for an entry: CR-space accesses and embedded-processor
// trace words print under their common name.
static void trc_base_name(const trc_event_entry* ev, trc_vtx_device_enum dev, const char** name, uint32_t* len)
{
    const char* n = ev->event_name;
    const char* base = n;
    if (strstr(n, "CR_ACCESS") != nullptr) {
        base = "CR_ACCESS";
    } else if (trc_vtx_dev_is_vq(dev) && strstr(n, "CORETAIL0") != nullptr) {
        base = "CORETAIL0";
    } else if (trc_vtx_dev_is_vq(dev) && strstr(n, "CORETAIL1") != nullptr) {
        base = "CORETAIL1";
    } else if (trc_vtx_dev_is_wz(dev) && strstr(n, "CORETAIL") != nullptr) {
        base = "CORETAIL";
    }
    *name = base;
    *len = static_cast<uint32_t>(strlen(base));
}

static bool trc_field_named(const char* field_name, const char* word)
{
    // Most fields do not begin with 'C': skip the trimmed comparison for them.
    if (field_name[0] != word[0] && !trc_is_white_space(field_name[0])) {
        return false;
    }
    return trc_string_cmp(field_name, word) == 0;
}

// Appends at most `room` bytes of `s`; returns the new end.
static inline char* trc_put_bounded(char* p, char* end, const char* s, size_t n)
{
    size_t room = static_cast<size_t>(end - p);
    if (n > room) {
        n = room;
    }
    memcpy(p, s, n);
    return p + n;
}

long trc_format_event_text(const trc_event_db* db, int is_csv, const trc_event* event, uint32_t cr_cf_val, char* out,
                           size_t cap, trc_vtx_parser_name_cache* cache)
{
    const uint32_t id = trc_event_get_event_id(event);
    const trc_event_entry* ev = id < TRC_EVENT_DB_MAX_EVENTS ? db->events[id] : nullptr;
    if (ev == nullptr) {
        trc_set_err_msg("Can't find the event id(0x%X) in the EVENTS DB\n", id);
        return -1;
    }
    // CR-space chooser.
    const trc_crspace_chooser* cr = &ev->cr_cf_choosers[0];
    if (ev->is_cr_cf) {
        const uint32_t width = ev->cr_cf_addr.len;
        const uint64_t limit = width >= 32 ? (1ull << 32) : (1ull << width);
        if (cr_cf_val >= limit) {
            trc_set_err_msg("The given crspace chooser field (%u) is larger thant the supported in the EVENT DB, crspace "
                            "chooser field width is %u thus the allowed values [0-%u]",
                            cr_cf_val, width, static_cast<unsigned>(limit - 1));
            return -1;
        }
        cr = nullptr;
        const uint32_t n = ev->cr_cf_number < TRC_EVENT_DB_MAX_CR_CF ? ev->cr_cf_number : TRC_EVENT_DB_MAX_CR_CF;
        for (uint32_t k = 0; k < n; ++k) {
            if (ev->cr_cf_choosers[k].cr_cf_val == cr_cf_val) {
                cr = &ev->cr_cf_choosers[k];
                break;
            }
        }
        if (cr == nullptr) {
            trc_set_err_msg("The given crspace chooser field (%u) was not defined in the EVENT DB for event id: 0x%X",
                            cr_cf_val, id);
            return -1;
        }
    }
    // Data chooser.
    const trc_data_chooser* dc = &cr->data_choosers[0];
    const char* data_name = nullptr;
    if (cr->is_data_cf) {
        const uint32_t val = trc_event_get_data_field(event, cr->data_cf_offs, cr->data_cf_len) & 0xFFu;
        const uint64_t limit = 1ull << (cr->data_cf_len < 63 ? cr->data_cf_len : 63);
        if (val >= limit) {
            trc_set_err_msg("The data chooser field (%u) is larger than the supported for event_id(0x%x) (%u)", val, id,
                            static_cast<unsigned>(limit));
            return -1;
        }
        dc = nullptr;
        const uint32_t n = cr->data_cf_number < TRC_EVENT_DB_MAX_DATA_CF ? cr->data_cf_number : TRC_EVENT_DB_MAX_DATA_CF;
        for (uint32_t k = 0; k < n; ++k) {
            if (cr->data_choosers[k].data_cf_val == val) {
                dc = &cr->data_choosers[k];
                break;
            }
        }
        if (dc == nullptr) {
            trc_set_err_msg("The event's data chooser field (%u) was not defined in the EVENT DB for event id: 0x%X", val,
                            id);
            return -1;
        }
        data_name = dc->data_cf_name;
    }
    // Base name, cached per event id for the family it was computed for.
    const trc_vtx_device_enum dev = trc_event_get_device_type(event);
    const char* base;
    uint32_t base_len;
    int is_na;
    if (cache != nullptr && cache[id].device == dev) {
        base = cache[id].base_name;
        base_len = cache[id].base_len;
        is_na = cache[id].is_na;
    } else {
        trc_base_name(ev, dev, &base, &base_len);
        is_na = trc_string_cmp(ev->event_name, "NA") == 0;
        if (cache != nullptr) {
            cache[id].base_name = base;
            cache[id].base_len = base_len;
            cache[id].is_na = is_na;
            cache[id].device = dev;
        }
    }
    // Full name, at most 1023 characters.
    char name[1024];
    size_t name_len = 0;
    auto add_name = [&](const char* s, size_t n) {
        if (name_len + n > sizeof(name) - 1) {
            n = sizeof(name) - 1 - name_len;
        }
        memcpy(name + name_len, s, n);
        name_len += n;
    };
    if (!ev->is_cr_cf) {
        add_name(base, base_len);
    } else if (!is_na) {
        add_name(base, base_len);
        add_name("-", 1);
        add_name(cr->cr_cf_name, strlen(cr->cr_cf_name));
    } else {
        if (cr->cr_cf_name[0] == '\0') {
            trc_set_err_msg("Error in EVENT DB for EventId: 0x%X- event name given is %sand the crspace chooser field "
                            "name is empty",
                            id, "NA");
            return -1;
        }
        add_name(cr->cr_cf_name, strlen(cr->cr_cf_name));
    }
    if (data_name != nullptr) {
        add_name(":", 1);
        add_name(data_name, strlen(data_name));
        add_name(" ", 1);
    }

    char* p = out;
    char* const end = out + cap;
    // Name column: padded to the longest name + 2, at most 40, never cut.
    uint32_t width = db->max_event_name_len + 2;
    if (width > 40) {
        width = 40;
    }
    p = trc_put_bounded(p, end, name, name_len);
    while (name_len < width && p < end) {
        *p++ = ' ';
        ++name_len;
    }
    // Fields.
    const trc_event_format* fmt = &dc->event_format;
    for (uint32_t i = 0; i < fmt->num_of_fields; ++i) {
        const trc_format_field_entry* f = &fmt->fields[i];
        if (end - p < 160) {
            // No room for the largest field piece (two 63-character names and
            // separators): the text is cut here.
            break;
        }
        const size_t fname_len = strlen(f->field_name);
        if (is_csv) {
            *p++ = ',';
            if (fname_len == 0) {
                *p++ = ' ';
            } else {
                p = trc_put_str(p, f->field_name, fname_len);
            }
            *p++ = ',';
        } else if (fname_len != 0) {
            p = trc_put_str(p, f->field_name, fname_len);
            *p++ = ':';
            *p++ = ' ';
        }
        const uint32_t value = trc_event_get_data_field(event, f->bit_offset, f->len);
        const char* enum_name = f->enum_type != nullptr ? trc_event_db_get_enum_name_of_val(f->enum_type, value) : nullptr;
        if (enum_name != nullptr) {
            p = trc_put_str(p, enum_name, strlen(enum_name));
            *p++ = ' ';
        } else if (trc_field_named(f->field_name, "CR_ADDR")) {
            *p++ = '0';
            *p++ = 'x';
            p = trc_put_hex(p, static_cast<uint32_t>(value * 4u), 6, true);
            *p++ = ' ';
            *p++ = ' ';
        } else if (trc_field_named(f->field_name, "CR_DATA")) {
            *p++ = '0';
            *p++ = 'x';
            p = trc_put_hex(p, value, 8, false);
            *p++ = ' ';
            *p++ = ' ';
        } else {
            *p++ = '0';
            *p++ = 'x';
            p = trc_put_hex(p, value, 1, false);
            *p++ = ' ';
            *p++ = ' ';
        }
    }
    return static_cast<long>(p - out);
}

trc_return_code trc_event_get_formatted_event(const trc_event_db* event_db, int is_csv, const trc_event* event,
                                              uint32_t cr_cf_val, char* out_buf)
{
    if (event_db == nullptr || event == nullptr || out_buf == nullptr) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_GENERAL_ERR;
    }
    long n = trc_format_event_text(event_db, is_csv, event, cr_cf_val, out_buf, TRC_FORMATTED_EVENT_SIZE - 1, nullptr);
    if (n < 0) {
        return TRC_RET_GENERAL_ERR;
    }
    out_buf[n] = '\0';
    return TRC_RET_OK;
}
