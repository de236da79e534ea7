// The event table: rows per event id and device family, with enable bits,
// CR-space choosers, data choosers and field layouts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trc_event_db.h"
#include "trc_event_db_internal.h"
#include "trc_utils.h"

enum {
    EV_COL_EVENT_NUM,
    EV_COL_EVENT_NAME,
    EV_COL_EVENT_DESC,
    EV_COL_MODE,
    EV_COL_ENABLE_ADDR,
    EV_COL_ENABLE_OFFS,
    EV_COL_FILTER_NAME,
    EV_COL_CR_CF_NAME,
    EV_COL_CR_CF_ADDR,
    EV_COL_CR_CF_OFFS,
    EV_COL_CR_CF_LEN,
    EV_COL_CR_CF_VAL,
    EV_COL_CF_NAME,
    EV_COL_CF_OFFS,
    EV_COL_CF_LEN,
    EV_COL_CF_VAL,
    EV_COL_FIELD_NAME,
    EV_COL_FIELD_OFFS,
    EV_COL_FIELD_LEN,
    EV_COL_FIELD_ENUM,
    EV_COLS
};

static const trc_csv_col_desc_t trc_event_col_desc_arr[EV_COLS] = {
    {"EventNum", -1, 1, 1, 1, 0, 0},
    {"EventName", -1, 1, 0, 0, 128, 0},
    {"EventDescription", -1, 0, 0, 0, 256, 0},
    {"Mode", -1, 1, 0, 0, 32, 0},
    {"EnableBitAddr", -1, 1, 0, 1, 0, 0},
    {"EnableBitOffset", -1, 1, 0, 1, 0, 0},
    {"FilterName", -1, 0, 0, 0, 34, 0},
    {"CR-CF_Name", -1, 0, 0, 0, 128, 0},
    {"CR-CF_Addr", -1, 0, 0, 1, 0, 0},
    {"CR-CF_Offset", -1, 0, 0, 1, 0, 0},
    {"CR-CF_Len", -1, 0, 0, 1, 0, 0},
    {"CR-CF_Val", -1, 0, 0, 1, 0, 0},
    {"CF_Name", -1, 0, 0, 0, 64, 0},
    {"CF_Offset", -1, 0, 0, 1, 0, 0},
    {"CF_Len", -1, 0, 0, 1, 0, 0},
    {"CF_Val", -1, 0, 0, 1, 0, 0},
    {"FieldName", -1, 0, 0, 0, 64, 4},
    {"Offset", -1, 0, 0, 1, 0, 4},
    {"Len", -1, 0, 0, 1, 0, 4},
    {"EnumType", -1, 0, 0, 0, 64, 4},
};

// "contains `word` followed or preceded by a blank, or is `word`"
static int trc_mode_has_word(const char* mode, const char* word)
{
    char with_tail[48];
    char with_head[48];
    snprintf(with_tail, sizeof(with_tail), "%s ", word);
    snprintf(with_head, sizeof(with_head), " %s", word);
    return strstr(mode, with_tail) != nullptr || strstr(mode, with_head) != nullptr || strcmp(mode, word) == 0;
}

int trc_event_db_is_valid_mode(const char* mode, trc_vtx_device_enum vtx_dev)
{
    if (mode == nullptr) {
        mode = "";
    }
    switch (vtx_dev) {
    case TRC_VTX_DEV_FERROX:
        return trc_mode_has_word(mode, "fx1");
    case TRC_VTX_DEV_FERROX2:
        return trc_mode_has_word(mode, "fx2");
    case TRC_VTX_DEV_FERROX3:
        return trc_mode_has_word(mode, "fx3");
    case TRC_VTX_DEV_FERROX_PRO:
        return trc_mode_has_word(mode, "fx3") || trc_mode_has_word(mode, "fx3pro");
    case TRC_VTX_DEV_VQ_ETHOIB:
        return trc_mode_has_word(mode, "ethoib");
    case TRC_VTX_DEV_VQ_FCOIB:
        return trc_mode_has_word(mode, "fcoib");
    case TRC_VTX_DEV_VQ_FCOE:
        return trc_mode_has_word(mode, "fcoeth");
    case TRC_VTX_DEV_VQ_SERDES:
        return trc_mode_has_word(mode, "serdes");
    case TRC_VTX_DEV_QK4:
    case TRC_VTX_DEV_VQ:
    case TRC_VTX_DEV_WZ:
    case TRC_VTX_DEV_NRL:
    case TRC_VTX_DEV_WDL:
        return 1;
    default:
        return 0;
    }
}

// Cuts a ";"-separated list into numbers; empty pieces are skipped. Returns
// the count, or -1 with the conversion's message, or -2 when more than `max`
// numbers are given.
static int trc_read_number_list(const char* cell, uint32_t* out, int max)
{
    if (cell == nullptr) {
        return 0;
    }
    char* copy = strdup(cell);
    if (copy == nullptr) {
        trc_set_err_msg("Failed to allocate memory for string");
        return -1;
    }
    int n = 0;
    char* save = nullptr;
    for (char* piece = strtok_r(copy, ";", &save); piece != nullptr; piece = strtok_r(nullptr, ";", &save)) {
        if (n >= max) {
            free(copy);
            return -2;
        }
        if (trc_string_to_u32(piece, &out[n]) != TRC_RET_OK) {
            free(copy);
            return -1;
        }
        ++n;
    }
    free(copy);
    return n;
}

trc_return_code trc_event_db_load_events(trc_event_db* ptr_event_db, const trc_csv* ptr_event_csv,
                                         trc_vtx_device_enum vtx_dev, int validate_csv)
{
    trc_event_db* db = ptr_event_db;
    const trc_csv* csv = ptr_event_csv;
    trc_csv_col_desc_t cols[EV_COLS];
    memcpy(cols, trc_event_col_desc_arr, sizeof(cols));
    if (trc_parse_csv_header(csv, cols, EV_COLS) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Failed to parse the header row of the EVENTS CSV, Reason: %s", reason);
        return TRC_RET_SYNTAX_ERR;
    }
    if (validate_csv && trc_basic_csv_validation(csv, cols, EV_COLS) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Events CSV validation error, Reason: %s", reason);
        return TRC_RET_SYNTAX_ERR;
    }
    int cr_given = 0;
    for (int d = EV_COL_CR_CF_NAME; d <= EV_COL_CR_CF_VAL; ++d) {
        cr_given += cols[d].csv_idx >= 0;
    }
    int cf_given = 0;
    for (int d = EV_COL_CF_NAME; d <= EV_COL_CF_VAL; ++d) {
        cf_given += cols[d].csv_idx >= 0;
    }
    if (cr_given != 0 && cr_given != 5) {
        trc_set_err_msg("Not all of the crspace chooser columns are given in the CSV file");
        return TRC_RET_SYNTAX_ERR;
    }
    if ((cf_given != 0 && cf_given != 4) || (cf_given == 4 && cr_given != 5)) {
        trc_set_err_msg("Not all of the data chooser columns are given in the CSV file");
        return TRC_RET_SYNTAX_ERR;
    }
    const bool has_cr = cr_given == 5;
    const bool has_cf = cf_given == 4;
    const int32_t fname_col = cols[EV_COL_FIELD_NAME].csv_idx;
    const int32_t fenum_col = cols[EV_COL_FIELD_ENUM].csv_idx;
    const int32_t group_ref = fname_col > fenum_col ? fname_col : fenum_col;

    for (int32_t r = 1; r < csv->rows_num; ++r) {
        auto cell = [&](int d) { return trc_csv_cell(csv, r, cols[d].csv_idx); };

        const char* num_cell = cell(EV_COL_EVENT_NUM);
        if (num_cell == nullptr || trc_is_empty_line(num_cell)) {
            continue;
        }
        uint32_t id = 0;
        if (trc_string_to_u32(num_cell, &id) != TRC_RET_OK) {
            const char* reason = trc_get_err_msg();
            trc_set_err_msg("In row[%d] can't convert event num string(%s) to integer, Reason: %s", r, num_cell,
                            reason);
            return TRC_RET_SYNTAX_ERR;
        }
        if (id >= TRC_EVENT_DB_MAX_EVENTS) {
            trc_set_err_msg("In row[%d] event num (%u) is out of range[0-%d]", r, id, TRC_EVENT_DB_MAX_EVENTS - 1);
            return TRC_RET_SYNTAX_ERR;
        }
        if (!trc_event_db_is_valid_mode(cell(EV_COL_MODE), vtx_dev)) {
            continue;
        }
        const char* name_cell = cell(EV_COL_EVENT_NAME);
        const char* name = name_cell != nullptr ? name_cell : "";
        if (strlen(name) > db->max_event_name_len) {
            db->max_event_name_len = static_cast<uint32_t>(strlen(name));
        }

        trc_event_entry* ev = db->events[id];
        const bool first_row = (ev == nullptr);
        if (first_row) {
            if (trc_event_db_is_empty_cell(name_cell)) {
                continue;
            }
            if (trc_string_cmp(name, "NA") != 0) {
                int other = trc_event_db_find_event(db, name);
                if (other >= 0) {
                    trc_set_err_msg("In EventId[0x%x], the event name(%s) is already defined for EventId[0x%x]", id,
                                    name, static_cast<unsigned>(other));
                    return TRC_RET_SYNTAX_ERR;
                }
            }
            ev = static_cast<trc_event_entry*>(calloc(1, sizeof(trc_event_entry)));
            if (ev == nullptr) {
                trc_set_err_msg("Failed to allocate memory for event entry (event id= %u),", id);
                return TRC_RET_MEM_ERR;
            }
            db->events[id] = ev;
            trc_copy_text(ev->event_name, sizeof(ev->event_name), name);
            trc_copy_text(ev->description, sizeof(ev->description), cell(EV_COL_EVENT_DESC));

            uint32_t addrs[TRC_EVENT_DB_MAX_ENABLE_BITS];
            uint32_t offs[TRC_EVENT_DB_MAX_ENABLE_BITS];
            int n_addr = trc_read_number_list(cell(EV_COL_ENABLE_ADDR), addrs, TRC_EVENT_DB_MAX_ENABLE_BITS);
            if (n_addr == -1) {
                const char* reason = trc_get_err_msg();
                trc_set_err_msg("In EventId[0x%x] can't read ENABLE_ADDR, Reason: %s", id, reason);
                return TRC_RET_SYNTAX_ERR;
            }
            int n_offs = trc_read_number_list(cell(EV_COL_ENABLE_OFFS), offs, TRC_EVENT_DB_MAX_ENABLE_BITS);
            if (n_offs == -1) {
                const char* reason = trc_get_err_msg();
                trc_set_err_msg("In EventId[0x%x] can't read ENABLE_OFFS, Reason: %s", id, reason);
                return TRC_RET_SYNTAX_ERR;
            }
            if (n_addr == -2 || n_offs == -2) {
                trc_set_err_msg("In row[%d] EventId[0x%x] has more than %d enable bits", r, id,
                                TRC_EVENT_DB_MAX_ENABLE_BITS);
                return TRC_RET_SYNTAX_ERR;
            }
            if (n_addr != n_offs) {
                trc_set_err_msg("InEventId[0x%x] number of enable addresses (%d) is different that bit offsets (%d)\n",
                                id, n_addr, n_offs);
                return TRC_RET_SYNTAX_ERR;
            }
            for (int i = 0; i < n_addr; ++i) {
                ev->enable_addr[i].addr = addrs[i];
                ev->enable_addr[i].start_bit = offs[i];
                ev->enable_addr[i].len = 1;
            }
            ev->enable_addr_len = static_cast<uint32_t>(n_addr);
        } else {
            if (trc_string_cmp(name, ev->event_name) != 0) {
                trc_set_err_msg("In EventId[0x%x], defined event name(%s) twice differently (%s)", id, ev->event_name,
                                name);
                return TRC_RET_SYNTAX_ERR;
            }
            trc_copy_text(ev->description, sizeof(ev->description), cell(EV_COL_EVENT_DESC));
        }

        // CR-space chooser of this row.
        trc_crspace_chooser* cr = nullptr;
        if (has_cr && !trc_event_db_is_empty_cell(cell(EV_COL_CR_CF_NAME))) {
            if (!first_row && !ev->is_cr_cf) {
                trc_set_err_msg("In EventId[0x%x] trying to add a cr-cf fields to an already defined row without cr-cf",
                                id);
                return TRC_RET_SYNTAX_ERR;
            }
            ev->is_cr_cf = 1;
            trc_hw_register field = {0, 0, 0};
            uint32_t val = 0;
            if (trc_string_to_u32(cell(EV_COL_CR_CF_ADDR), &field.addr) != TRC_RET_OK ||
                trc_string_to_u32(cell(EV_COL_CR_CF_OFFS), &field.start_bit) != TRC_RET_OK ||
                trc_string_to_u32(cell(EV_COL_CR_CF_LEN), &field.len) != TRC_RET_OK ||
                trc_string_to_u32(cell(EV_COL_CR_CF_VAL), &val) != TRC_RET_OK) {
                const char* reason = trc_get_err_msg();
                trc_set_err_msg("In - EventId[0x%x] Failed to read crspace chooser field, Reason: %s", id, reason);
                return TRC_RET_SYNTAX_ERR;
            }
            // Taken in 64 bits, so that widths of 31 and 32 allow their full range.
            uint64_t max = field.len >= 32 ? 0xFFFFFFFFull : (1ull << field.len) - 1;
            if (val > max) {
                trc_set_err_msg("In EventId[0x%x] cr-space value(%u) is out of range[0-%u] (given cr-cf bit width=%u)",
                                id, val, static_cast<unsigned>(max), field.len);
                return TRC_RET_SYNTAX_ERR;
            }
            const char* cr_name = cell(EV_COL_CR_CF_NAME);
            if (ev->cr_cf_number > 0) {
                if (ev->cr_cf_addr.addr != field.addr || ev->cr_cf_addr.start_bit != field.start_bit ||
                    ev->cr_cf_addr.len != field.len) {
                    trc_set_err_msg("In EventId[0x%x] crspace chooser field address defined twice differently: "
                                    "0x%x.%u:%u & 0x%x.%u:%u",
                                    id, ev->cr_cf_addr.addr, ev->cr_cf_addr.start_bit, ev->cr_cf_addr.len, field.addr,
                                    field.start_bit, field.len);
                    return TRC_RET_SYNTAX_ERR;
                }
                for (uint32_t k = 0; k < ev->cr_cf_number && k < TRC_EVENT_DB_MAX_CR_CF; ++k) {
                    if (ev->cr_cf_choosers[k].cr_cf_val == static_cast<uint8_t>(val)) {
                        if (trc_string_cmp(ev->cr_cf_choosers[k].cr_cf_name, cr_name) != 0) {
                            trc_set_err_msg("In EventId[0x%x] cr-cf-value (%u) was defined twice, once with the name: "
                                            "%s and once with the name: %s",
                                            id, val, ev->cr_cf_choosers[k].cr_cf_name, cr_name);
                            return TRC_RET_SYNTAX_ERR;
                        }
                        cr = &ev->cr_cf_choosers[k];
                        break;
                    }
                }
            }
            if (cr == nullptr) {
                if (ev->cr_cf_number >= TRC_EVENT_DB_MAX_CR_CF) {
                    trc_set_err_msg("Too much cr-cf values is defined for event id 0x%x (max allowed %d)", id,
                                    TRC_EVENT_DB_MAX_CR_CF);
                    return TRC_RET_SYNTAX_ERR;
                }
                cr = &ev->cr_cf_choosers[ev->cr_cf_number];
                ev->cr_cf_number++;
            }
            trc_copy_text(cr->cr_cf_name, sizeof(cr->cr_cf_name), cr_name);
            cr->cr_cf_val = static_cast<uint8_t>(val);
            ev->cr_cf_addr = field;
        } else {
            ev->is_cr_cf = 0;
            ev->cr_cf_number = 1;
            cr = &ev->cr_cf_choosers[0];
        }

        // Data chooser of this row, within its CR-space chooser.
        trc_data_chooser* dc = nullptr;
        if (has_cf && !trc_event_db_is_empty_cell(cell(EV_COL_CF_NAME))) {
            uint32_t offs = 0;
            uint32_t len = 0;
            uint32_t val = 0;
            if (trc_string_to_u32(cell(EV_COL_CF_OFFS), &offs) != TRC_RET_OK ||
                trc_string_to_u32(cell(EV_COL_CF_LEN), &len) != TRC_RET_OK ||
                trc_string_to_u32(cell(EV_COL_CF_VAL), &val) != TRC_RET_OK) {
                const char* reason = trc_get_err_msg();
                trc_set_err_msg("In EventId[0x%x] Failed to read data-chooser field, Reason: %s", id, reason);
                return TRC_RET_SYNTAX_ERR;
            }
            if (static_cast<uint64_t>(offs) + len > TRC_EVENT_DATA_BITS) {
                trc_set_err_msg("In row[%d] EventId[0x%x] data chooser field (offset=%u, len=%u) exceeds the %d event "
                                "data bits",
                                r, id, offs, len, TRC_EVENT_DATA_BITS);
                return TRC_RET_SYNTAX_ERR;
            }
            uint8_t pos = cr->data_cf_number;
            const char* cf_name = cell(EV_COL_CF_NAME);
            for (uint8_t k = 0; k < pos && k < TRC_EVENT_DB_MAX_DATA_CF; ++k) {
                if (cr->data_choosers[k].data_cf_val == static_cast<uint8_t>(val)) {
                    trc_set_err_msg("In EventId[0x%x] defined the data chooser field(index: %d) twice, once with the "
                                    "val (%u) (name=%s) and once with the val (%u) (name=%s)",
                                    id, pos, val, cr->data_choosers[k].data_cf_name, val, cf_name);
                    return TRC_RET_SYNTAX_ERR;
                }
            }
            if (pos >= TRC_EVENT_DB_MAX_DATA_CF) {
                trc_set_err_msg("In row[%d] too many data chooser values are defined for event id 0x%x (max allowed %d)",
                                r, id, TRC_EVENT_DB_MAX_DATA_CF);
                return TRC_RET_SYNTAX_ERR;
            }
            cr->is_data_cf = 1;
            dc = &cr->data_choosers[pos];
            trc_copy_text(dc->data_cf_name, sizeof(dc->data_cf_name), cf_name);
            dc->data_cf_val = static_cast<uint8_t>(val);
            cr->data_cf_offs = static_cast<uint8_t>(offs);
            cr->data_cf_len = static_cast<uint8_t>(len);
            cr->data_cf_number = static_cast<uint8_t>(pos + 1);
        } else {
            cr->is_data_cf = 0;
            cr->data_cf_number = 1;
            dc = &cr->data_choosers[0];
        }

        // Field groups.
        int32_t groups = 0;
        if (group_ref >= 0) {
            for (int32_t g = 0; group_ref + 4 * g < csv->max_cols_num; ++g) {
                const char* fn = fname_col >= 0 ? trc_csv_cell(csv, r, fname_col + 4 * g) : nullptr;
                const char* fe = fenum_col >= 0 ? trc_csv_cell(csv, r, fenum_col + 4 * g) : nullptr;
                if (trc_event_db_is_empty_cell(fn) && trc_event_db_is_empty_cell(fe)) {
                    break;
                }
                ++groups;
            }
        }
        if (groups > 255) {
            trc_set_err_msg("In row[%d] EventId[0x%x] has more than 255 fields", r, id);
            return TRC_RET_SYNTAX_ERR;
        }
        int32_t alloc = groups > 0 ? groups : 1;
        trc_format_field_entry* fields =
            static_cast<trc_format_field_entry*>(calloc(static_cast<size_t>(alloc), sizeof(trc_format_field_entry)));
        if (fields == nullptr) {
            trc_set_err_msg("Failed to allocate memory for event fields");
            return TRC_RET_MEM_ERR;
        }
        free(dc->event_format.fields);
        dc->event_format.fields = fields;
        dc->event_format.num_of_allocated = alloc;
        dc->event_format.num_of_fields = 0;
        if (groups == 0) {
            trc_vtx_trace_lib_push_log(TRC_LIB_WARNING,
                                       "Event[0x%x] Event Name: %s, doesn't contain any field - setting default one...",
                                       id, name);
            trc_copy_text(fields[0].field_name, sizeof(fields[0].field_name), "data");
            fields[0].bit_offset = 0;
            fields[0].len = TRC_EVENT_DATA_BITS;
            fields[0].enum_type = nullptr;
            dc->event_format.num_of_fields = 1;
            continue;
        }
        for (int32_t g = 0; g < groups; ++g) {
            trc_format_field_entry* f = &fields[g];
            const char* fn = fname_col >= 0 ? trc_csv_cell(csv, r, fname_col + 4 * g) : nullptr;
            trc_copy_text(f->field_name, sizeof(f->field_name), fn);
            uint32_t offs = 0;
            uint32_t len = 0;
            const char* offs_cell =
                cols[EV_COL_FIELD_OFFS].csv_idx >= 0 ? trc_csv_cell(csv, r, cols[EV_COL_FIELD_OFFS].csv_idx + 4 * g)
                                                     : nullptr;
            const char* len_cell =
                cols[EV_COL_FIELD_LEN].csv_idx >= 0 ? trc_csv_cell(csv, r, cols[EV_COL_FIELD_LEN].csv_idx + 4 * g)
                                                    : nullptr;
            if (trc_string_to_u32(offs_cell, &offs) != TRC_RET_OK || trc_string_to_u32(len_cell, &len) != TRC_RET_OK) {
                const char* reason = trc_get_err_msg();
                trc_set_err_msg("In EventId[0x%x] Failed to read the (%s) field's offset/len, Reason: %s", id,
                                f->field_name, reason);
                return TRC_RET_SYNTAX_ERR;
            }
            if (static_cast<uint64_t>(offs) + len > TRC_EVENT_DATA_BITS) {
                trc_set_err_msg("In row[%d] EventId[0x%x] field (%s) (offset=%u, len=%u) exceeds the %d event data bits",
                                r, id, f->field_name, offs, len, TRC_EVENT_DATA_BITS);
                return TRC_RET_SYNTAX_ERR;
            }
            f->bit_offset = static_cast<uint8_t>(offs);
            f->len = static_cast<uint8_t>(len);
            const char* fe = fenum_col >= 0 ? trc_csv_cell(csv, r, fenum_col + 4 * g) : nullptr;
            f->enum_type = nullptr;
            if (!trc_event_db_is_empty_cell(fe)) {
                f->enum_type = trc_event_db_find_enum_type(db->enum_db, fe);
                if (f->enum_type == nullptr) {
                    trc_set_err_msg("In EventId[0x%x] field (%s) is using undefined enum type (%s)", id, f->field_name,
                                    fe);
                    return TRC_RET_SYNTAX_ERR;
                }
            }
            dc->event_format.num_of_fields++;
        }
    }
    return TRC_RET_OK;
}
