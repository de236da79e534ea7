// The event table: rows per event id and device family, with enable bits,
// CR-space choosers, data choosers and field layouts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "trc_event_db.h"
#include "trc_event_db_internal.h"
#include "trc_utils.h"

// These values index both the descriptor array and trc_event_columns::cols, so the order here must
// match the descriptors. The CR_CF and CF columns are also walked as ranges from NAME to VAL and
// must stay contiguous.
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

// One group of four columns per field.
static constexpr int32_t TRC_FIELD_GROUP = 4;
// The Mode cell is read, not stored: its size has no record field.
static constexpr size_t TRC_MODE_CELL_SIZE = 32;

// Text limits are taken from the record arrays the cells are copied to, so resizing a record field
// moves its limit along. Only the last four columns repeat, each found again four columns further
// on for the next field.
static constexpr trc_csv_col_desc_t trc_event_col_desc_arr[] = {
    trc_number_col("EventNum", TRC_COL_MANDATORY, TRC_COL_VALUE_MANDATORY),
    trc_text_col("EventName", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, sizeof(trc_event_entry::event_name)),
    trc_text_col("EventDescription", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY, sizeof(trc_event_entry::description)),
    trc_text_col("Mode", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, TRC_MODE_CELL_SIZE),
    trc_number_col("EnableBitAddr", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY),
    trc_number_col("EnableBitOffset", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY),
    trc_text_col("FilterName", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY, sizeof(trc_filter_entry::filter_name)),
    trc_text_col("CR-CF_Name", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY, sizeof(trc_crspace_chooser::cr_cf_name)),
    trc_number_col("CR-CF_Addr", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY),
    trc_number_col("CR-CF_Offset", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY),
    trc_number_col("CR-CF_Len", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY),
    trc_number_col("CR-CF_Val", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY),
    trc_text_col("CF_Name", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY, sizeof(trc_data_chooser::data_cf_name)),
    trc_number_col("CF_Offset", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY),
    trc_number_col("CF_Len", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY),
    trc_number_col("CF_Val", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY),
    trc_text_col("FieldName", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY, sizeof(trc_format_field_entry::field_name),
                 TRC_FIELD_GROUP),
    trc_number_col("Offset", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY, TRC_FIELD_GROUP),
    trc_number_col("Len", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY, TRC_FIELD_GROUP),
    trc_text_col("EnumType", TRC_COL_OPTIONAL, TRC_COL_VALUE_ANY, sizeof(trc_enum_type_entry::enum_type_name),
                 TRC_FIELD_GROUP),
};
// This checks the number of descriptors, not their order: two swapped entries would still compile.
static_assert(sizeof(trc_event_col_desc_arr) / sizeof(trc_event_col_desc_arr[0]) == EV_COLS,
              "one descriptor per event column");

// "contains `word` followed or preceded by a blank, or is `word`"
static int trc_mode_has_word(const char* mode, const char* word) {
    // For the word "fx1" the mode "fx1 fx2" matches through the trailing blank, "fx2 fx1" through
    // the leading one, and "fx1" alone only through strcmp. The buffers leave ample room for the
    // short words passed below.
    char with_tail[48];
    char with_head[48];
    snprintf(with_tail, sizeof(with_tail), "%s ", word);
    snprintf(with_head, sizeof(with_head), " %s", word);
    return strstr(mode, with_tail) != nullptr || strstr(mode, with_head) != nullptr || strcmp(mode, word) == 0;
}

// Decides whether a table row applies to the device. A missing Mode cell is read as an empty
// string, which contains none of the words, so a device that looks for one skips such a row.
int trc_event_db_is_valid_mode(const char* mode, trc_vtx_device_enum vtx_dev) {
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
            // This device takes the rows marked for fx3 as well as those of its own.
            return trc_mode_has_word(mode, "fx3") || trc_mode_has_word(mode, "fx3pro");
        case TRC_VTX_DEV_VQ_ETHOIB:
            return trc_mode_has_word(mode, "ethoib");
        case TRC_VTX_DEV_VQ_FCOIB:
            return trc_mode_has_word(mode, "fcoib");
        case TRC_VTX_DEV_VQ_FCOE:
            return trc_mode_has_word(mode, "fcoeth");
        case TRC_VTX_DEV_VQ_SERDES:
            return trc_mode_has_word(mode, "serdes");
        // These devices take every row, whatever its Mode cell holds, even an empty one.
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
static int trc_read_number_list(const char* cell, uint32_t* out, int max) {
    // A missing cell counts as an empty list, not as an error.
    if (cell == nullptr) {
        return 0;
    }
    // strtok_r writes terminators into its input, so it works on a copy and the table's cell stays
    // intact. The cell "16;;20" gives the two numbers 16 and 20.
    char* copy = strdup(cell);
    if (copy == nullptr) {
        trc_set_err_msg("Failed to allocate memory for string");
        return -1;
    }
    int n = 0;
    char* save = nullptr;
    for (char* piece = strtok_r(copy, ";", &save); piece != nullptr; piece = strtok_r(nullptr, ";", &save)) {
        // Tested before the conversion, so out[max] is never written. No message is set for -2;
        // the caller words it, as it knows the row and event.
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

namespace {

// The event table's columns as the header placed them.
struct trc_event_columns {
    // A column's csv_idx is its place in this particular file, and is negative when the header
    // lacks it.
    trc_csv_col_desc_t cols[EV_COLS];
    bool has_cr;  // the five CR-space chooser columns
    bool has_cf;  // the four data chooser columns
};

// One data row of the event table.
struct trc_event_row {
    // The row only borrows the table and the layout; it is built afresh for each pass of the
    // loading loop.
    const trc_csv* csv;
    const trc_event_columns* layout;
    int32_t r;
    uint32_t id;
    const char* name_cell;  // the EventName cell, or none
    const char* name;       // the same, never none

    // Takes an EV_COL_ value and goes through csv_idx, so the file may have its columns in an
    // order of its own.
    const char* cell(int d) const { return trc_csv_cell(csv, r, layout->cols[d].csv_idx); }
    // Here g is the number of the field group, counted from 0; the descriptor carries the distance
    // between groups.
    const char* group_cell(int d, int32_t g) const { return trc_csv_group_cell(csv, r, layout->cols[d], g); }
};

// The names of the entries read so far, for the check that a new event's
// name is not taken: trc_event_db_find_event's answer without its walk over
// every entry for every row.
class trc_event_names {
public:
    // Starts from the entries the database already holds, so a name taken before this load is
    // found too.
    explicit trc_event_names(const trc_event_db* db) : db_(db) {
        for (uint32_t id = 0; id < TRC_EVENT_DB_MAX_EVENTS; ++id) {
            if (db->events[id] != nullptr) {
                add(id);
            }
        }
    }

    // The entry of `id` has its name.
    void add(uint32_t id) {
        // The key is a view into the entry's own event_name, not a copy. It stays valid because
        // slots never move, but the name must be written before this call and not changed
        // afterwards. emplace keeps an existing key, hence the test below: if ids 7 and then 3 are
        // both "NA", the map ends up with 3.
        auto it = by_name_.emplace(trimmed(db_->events[id]->event_name), id).first;
        if (id < it->second) {
            it->second = id;
        }
    }

    // The lowest id whose entry is named `name` (white space at the ends
    // left out), or is named "NA" and has `name` as its generated name
    // "E%05X"; -1 for none.
    int find(const char* name) const {
        // There can be two candidates, and the lower id wins, as in an upward walk. If entry 9 is
        // literally named "E00005" and entry 5 is named "NA", a search for "E00005" gives 5.
        int found = -1;
        auto it = by_name_.find(trimmed(name));
        if (it != by_name_.end()) {
            found = static_cast<int>(it->second);
        }
        const int generated = generated_id(name);
        // A generated name counts only if that id has an entry and the entry is named "NA"; an
        // event with a real name cannot be found by its number.
        if (generated >= 0 && db_->events[generated] != nullptr &&
            trc_string_cmp(db_->events[generated]->event_name, "NA") == 0 && (found < 0 || generated < found)) {
            found = generated;
        }
        return found;
    }

private:
    // Used for keys and searches alike, so both sides follow one rule. The view is valid only as
    // long as the string behind it.
    static std::string_view trimmed(const char* s) {
        const char* b;
        const char* e;
        trc_trim_bounds(s, &b, &e);
        return std::string_view(b, static_cast<size_t>(e - b));
    }

    // The id whose "E%05X" is exactly `name`, or -1.
    static int generated_id(const char* name) {
        // The length is fixed because ids stay below 512 and always print as "E" and five digits.
        if (name[0] != 'E' || strlen(name) != 6) {
            return -1;
        }
        // Builds the number digit by digit: "E0001A" gives 1 * 16 + 10 = 26. Five hex digits reach
        // at most 1048575, so the int cannot overflow.
        int id = 0;
        for (int i = 1; i < 6; ++i) {
            const char c = name[i];
            // Lower-case digits are refused, because the generated form has capitals only and the
            // match must be exact.
            const int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
            if (digit < 0) {
                return -1;
            }
            id = id * 16 + digit;
        }
        // The caller uses the result as an index into events, so larger numbers must not get
        // through.
        return id < TRC_EVENT_DB_MAX_EVENTS ? id : -1;
    }

    const trc_event_db* db_;
    std::unordered_map<std::string_view, uint32_t> by_name_;
};

}  // namespace

// Header, basic validation and the all-or-none rule of the chooser columns.
static trc_return_code trc_event_read_columns(const trc_csv* csv, int validate_csv, trc_event_columns* layout) {
    trc_csv_col_desc_t* cols = layout->cols;
    if (trc_read_table_columns(csv, trc_event_col_desc_arr, EV_COLS, validate_csv, "EVENTS", "Events", cols) !=
        TRC_RET_OK) {
        return TRC_RET_SYNTAX_ERR;
    }
    int cr_given = 0;
    for (int d = EV_COL_CR_CF_NAME; d <= EV_COL_CR_CF_VAL; ++d) {
        // The comparison adds 1 for each column that the header has.
        cr_given += cols[d].csv_idx >= 0;
    }
    int cf_given = 0;
    for (int d = EV_COL_CF_NAME; d <= EV_COL_CF_VAL; ++d) {
        cf_given += cols[d].csv_idx >= 0;
    }
    // Derived from the enum, giving 5 and 4; a column added within a range is counted without a
    // change here.
    const int cr_all = EV_COL_CR_CF_VAL - EV_COL_CR_CF_NAME + 1;
    const int cf_all = EV_COL_CF_VAL - EV_COL_CF_NAME + 1;
    if (cr_given != 0 && cr_given != cr_all) {
        trc_set_err_msg("Not all of the crspace chooser columns are given in the CSV file");
        return TRC_RET_SYNTAX_ERR;
    }
    // The second half makes data chooser columns depend on the CR-space ones: a header with all
    // four CF columns but no CR-CF column is refused. The reverse, CR-CF columns alone, is
    // accepted.
    if ((cf_given != 0 && cf_given != cf_all) || (cf_given == cf_all && cr_given != cr_all)) {
        trc_set_err_msg("Not all of the data chooser columns are given in the CSV file");
        return TRC_RET_SYNTAX_ERR;
    }
    layout->has_cr = cr_given == cr_all;
    layout->has_cf = cf_given == cf_all;
    return TRC_RET_OK;
}

// The row's event id from its EventNum cell (not empty).
static trc_return_code trc_event_row_id(const trc_event_row& row, const char* num_cell, uint32_t* id) {
    // Messages name the table row, since no event id is known yet.
    if (trc_string_to_u32(num_cell, id) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("In row[%d] can't convert event num string(%s) to integer, Reason: %s", row.r, num_cell,
                        reason);
        return TRC_RET_SYNTAX_ERR;
    }
    // The id indexes events and field_lists and picks the slot in the store, so nothing may use it
    // before this test.
    if (*id >= TRC_EVENT_DB_MAX_EVENTS) {
        trc_set_err_msg("In row[%d] event num (%u) is out of range[0-%d]", row.r, *id, TRC_EVENT_DB_MAX_EVENTS - 1);
        return TRC_RET_SYNTAX_ERR;
    }
    return TRC_RET_OK;
}

// The enable bits of an event's first row: the two ";"-separated lists pair
// up into bits of length 1.
static trc_return_code trc_event_read_enable_bits(trc_event_entry* ev, const trc_event_row& row) {
    // Both lists are read in full before the entry is touched. Addresses "100;104" with offsets
    // "3;5" become two single bits: bit 3 at address 100 and bit 5 at address 104. Two empty lists
    // are valid and give an event without enable bits.
    const uint32_t id = row.id;
    uint32_t addrs[TRC_EVENT_DB_MAX_ENABLE_BITS];
    uint32_t offs[TRC_EVENT_DB_MAX_ENABLE_BITS];
    int n_addr = trc_read_number_list(row.cell(EV_COL_ENABLE_ADDR), addrs, TRC_EVENT_DB_MAX_ENABLE_BITS);
    if (n_addr == -1) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("In EventId[0x%x] can't read ENABLE_ADDR, Reason: %s", id, reason);
        return TRC_RET_SYNTAX_ERR;
    }
    int n_offs = trc_read_number_list(row.cell(EV_COL_ENABLE_OFFS), offs, TRC_EVENT_DB_MAX_ENABLE_BITS);
    if (n_offs == -1) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("In EventId[0x%x] can't read ENABLE_OFFS, Reason: %s", id, reason);
        return TRC_RET_SYNTAX_ERR;
    }
    // Has to come before the comparison of the counts: if both lists were too long, -2 would equal
    // -2 and be stored as a length.
    if (n_addr == -2 || n_offs == -2) {
        trc_set_err_msg("In row[%d] EventId[0x%x] has more than %d enable bits", row.r, id,
                        TRC_EVENT_DB_MAX_ENABLE_BITS);
        return TRC_RET_SYNTAX_ERR;
    }
    if (n_addr != n_offs) {
        trc_set_err_msg("InEventId[0x%x] number of enable addresses (%d) is different that bit offsets (%d)\n", id,
                        n_addr, n_offs);
        return TRC_RET_SYNTAX_ERR;
    }
    for (int i = 0; i < n_addr; ++i) {
        ev->enable_addr[i].addr = addrs[i];
        ev->enable_addr[i].start_bit = offs[i];
        ev->enable_addr[i].len = 1;
    }
    ev->enable_addr_len = static_cast<uint32_t>(n_addr);
    return TRC_RET_OK;
}

// The first row of an event id: a new entry with its name, description and
// enable bits. The entry joins the database at once, so a later failure
// leaves it to trc_event_db_destroy.
static trc_return_code trc_event_first_row(trc_event_db* db, trc_event_names& names, const trc_event_row& row,
                                           trc_event_entry** entry) {
    const uint32_t id = row.id;
    // Any number of events may be called "NA", as their generated names tell them apart; every
    // other name must be unique. The search runs before the new entry exists, so it cannot find
    // the event itself.
    if (trc_string_cmp(row.name, "NA") != 0) {
        int other = names.find(row.name);
        if (other >= 0) {
            trc_set_err_msg("In EventId[0x%x], the event name(%s) is already defined for EventId[0x%x]", id, row.name,
                            static_cast<unsigned>(other));
            return TRC_RET_SYNTAX_ERR;
        }
    }
    trc_event_entry* ev = trc_event_db_new_entry(db, id);
    if (ev == nullptr) {
        trc_set_err_msg("Failed to allocate memory for event entry (event id= %u),", id);
        return TRC_RET_MEM_ERR;
    }
    *entry = ev;
    trc_copy_text(ev->event_name, sizeof(ev->event_name), row.name);
    // Only after the name has been copied, because the index keeps a view of the entry's text.
    names.add(id);
    trc_copy_text(ev->description, sizeof(ev->description), row.cell(EV_COL_EVENT_DESC));
    return trc_event_read_enable_bits(ev, row);
}

// A later row of an event id repeats its name and may replace the
// description.
static trc_return_code trc_event_later_row(trc_event_entry* ev, const trc_event_row& row) {
    // The name has to be repeated in each later row: an empty cell is compared as "" and fails
    // against the stored name. Enable bits in later rows are not read at all.
    if (trc_string_cmp(row.name, ev->event_name) != 0) {
        trc_set_err_msg("In EventId[0x%x], defined event name(%s) twice differently (%s)", row.id, ev->event_name,
                        row.name);
        return TRC_RET_SYNTAX_ERR;
    }
    trc_copy_text(ev->description, sizeof(ev->description), row.cell(EV_COL_EVENT_DESC));
    return TRC_RET_OK;
}

// The CR-space chooser the row works on: the one its CR-CF cells define
// (added or taken again), or chooser 0 of a plain event.
static trc_return_code trc_event_row_cr_chooser(trc_event_entry* ev, const trc_event_row& row, bool first_row,
                                                trc_crspace_chooser** chooser) {
    // One event has a single CR-space register field, cr_cf_addr, and up to 16 choosers told apart
    // by their value. Rows with the values 0, 1, 0 work on choosers 0, 1 and again 0.
    const uint32_t id = row.id;
    if (!row.layout->has_cr || trc_event_db_is_empty_cell(row.cell(EV_COL_CR_CF_NAME))) {
        ev->is_cr_cf = 0;
        // A plain event still counts one chooser, so its data choosers and fields are stored in
        // the same place as those of an event with choosers.
        ev->cr_cf_number = 1;
        *chooser = &ev->cr_cf_choosers[0];
        return TRC_RET_OK;
    }
    // In a first row is_cr_cf is still 0 from the zeroed entry, so first_row is needed to tell a
    // new event from one already defined as plain.
    if (!first_row && !ev->is_cr_cf) {
        trc_set_err_msg("In EventId[0x%x] trying to add a cr-cf fields to an already defined row without cr-cf", id);
        return TRC_RET_SYNTAX_ERR;
    }
    ev->is_cr_cf = 1;
    trc_hw_register field = {0, 0, 0};
    uint32_t val = 0;
    if (trc_string_to_u32(row.cell(EV_COL_CR_CF_ADDR), &field.addr) != TRC_RET_OK ||
        trc_string_to_u32(row.cell(EV_COL_CR_CF_OFFS), &field.start_bit) != TRC_RET_OK ||
        trc_string_to_u32(row.cell(EV_COL_CR_CF_LEN), &field.len) != TRC_RET_OK ||
        trc_string_to_u32(row.cell(EV_COL_CR_CF_VAL), &val) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("In - EventId[0x%x] Failed to read crspace chooser field, Reason: %s", id, reason);
        return TRC_RET_SYNTAX_ERR;
    }
    // Taken in 64 bits, so that widths of 31 and 32 allow their full range.
    uint64_t max = field.len >= 32 ? 0xFFFFFFFFull : (1ull << field.len) - 1;
    // A field of width 4 allows values up to 15, so 16 is refused.
    if (val > max) {
        trc_set_err_msg("In EventId[0x%x] cr-space value(%u) is out of range[0-%u] (given cr-cf bit width=%u)", id, val,
                        static_cast<unsigned>(max), field.len);
        return TRC_RET_SYNTAX_ERR;
    }
    const char* cr_name = row.cell(EV_COL_CR_CF_NAME);
    trc_crspace_chooser* cr = nullptr;
    // Zero choosers means that cr_cf_addr has not been set yet, and there is nothing to compare
    // with. From the second chooser row on, the address, start bit and length must all agree with
    // the stored ones.
    if (ev->cr_cf_number > 0) {
        if (ev->cr_cf_addr.addr != field.addr || ev->cr_cf_addr.start_bit != field.start_bit ||
            ev->cr_cf_addr.len != field.len) {
            trc_set_err_msg(
                "In EventId[0x%x] crspace chooser field address defined twice differently: "
                "0x%x.%u:%u & 0x%x.%u:%u",
                id, ev->cr_cf_addr.addr, ev->cr_cf_addr.start_bit, ev->cr_cf_addr.len, field.addr, field.start_bit,
                field.len);
            return TRC_RET_SYNTAX_ERR;
        }
        for (uint32_t k = 0; k < ev->cr_cf_number && k < TRC_EVENT_DB_MAX_CR_CF; ++k) {
            if (ev->cr_cf_choosers[k].cr_cf_val == static_cast<uint8_t>(val)) {
                if (trc_string_cmp(ev->cr_cf_choosers[k].cr_cf_name, cr_name) != 0) {
                    trc_set_err_msg(
                        "In EventId[0x%x] cr-cf-value (%u) was defined twice, once with the name: "
                        "%s and once with the name: %s",
                        id, val, ev->cr_cf_choosers[k].cr_cf_name, cr_name);
                    return TRC_RET_SYNTAX_ERR;
                }
                // A repeated value is no error here: this is how several rows add their data
                // choosers to the same CR-space chooser.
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
        // The count is also the index of the next free slot, so the limit had to be tested before
        // this.
        cr = &ev->cr_cf_choosers[ev->cr_cf_number];
        ev->cr_cf_number++;
    }
    trc_copy_text(cr->cr_cf_name, sizeof(cr->cr_cf_name), cr_name);
    cr->cr_cf_val = static_cast<uint8_t>(val);
    ev->cr_cf_addr = field;
    *chooser = cr;
    return TRC_RET_OK;
}

// The data chooser the row works on within its CR-space chooser: a new one
// from its CF cells, or data chooser 0.
static trc_return_code trc_event_row_data_chooser(trc_crspace_chooser* cr, const trc_event_row& row,
                                                  trc_data_chooser** chooser) {
    const uint32_t id = row.id;
    if (!row.layout->has_cf || trc_event_db_is_empty_cell(row.cell(EV_COL_CF_NAME))) {
        cr->is_data_cf = 0;
        // Data chooser 0 counts as used, and the row's fields go there; another row that ends up
        // here replaces that field list.
        cr->data_cf_number = 1;
        *chooser = &cr->data_choosers[0];
        return TRC_RET_OK;
    }
    uint32_t offs = 0;
    uint32_t len = 0;
    uint32_t val = 0;
    if (trc_string_to_u32(row.cell(EV_COL_CF_OFFS), &offs) != TRC_RET_OK ||
        trc_string_to_u32(row.cell(EV_COL_CF_LEN), &len) != TRC_RET_OK ||
        trc_string_to_u32(row.cell(EV_COL_CF_VAL), &val) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("In EventId[0x%x] Failed to read data-chooser field, Reason: %s", id, reason);
        return TRC_RET_SYNTAX_ERR;
    }
    // Added in 64 bits, since two large 32-bit numbers could wrap round to a small sum. Offset 40
    // with length 8 just fits the 48 bits, length 9 does not. The limit also means that the later
    // casts of both to 8 bits lose nothing.
    if (static_cast<uint64_t>(offs) + len > TRC_EVENT_DATA_BITS) {
        trc_set_err_msg(
            "In row[%d] EventId[0x%x] data chooser field (offset=%u, len=%u) exceeds the %d event "
            "data bits",
            row.r, id, offs, len, TRC_EVENT_DATA_BITS);
        return TRC_RET_SYNTAX_ERR;
    }
    uint8_t pos = cr->data_cf_number;
    const char* cf_name = row.cell(EV_COL_CF_NAME);
    // Unlike a CR-space value, a data value may occur only once within its chooser, so each row
    // with CF cells adds a new data chooser.
    for (uint8_t k = 0; k < pos && k < TRC_EVENT_DB_MAX_DATA_CF; ++k) {
        if (cr->data_choosers[k].data_cf_val == static_cast<uint8_t>(val)) {
            trc_set_err_msg(
                "In EventId[0x%x] defined the data chooser field(index: %d) twice, once with the "
                "val (%u) (name=%s) and once with the val (%u) (name=%s)",
                id, pos, val, cr->data_choosers[k].data_cf_name, val, cf_name);
            return TRC_RET_SYNTAX_ERR;
        }
    }
    // The index must stay below 16 for the array as well as for the bit that marks it in
    // field_lists.
    if (pos >= TRC_EVENT_DB_MAX_DATA_CF) {
        trc_set_err_msg("In row[%d] too many data chooser values are defined for event id 0x%x (max allowed %d)", row.r,
                        id, TRC_EVENT_DB_MAX_DATA_CF);
        return TRC_RET_SYNTAX_ERR;
    }
    cr->is_data_cf = 1;
    trc_data_chooser* dc = &cr->data_choosers[pos];
    trc_copy_text(dc->data_cf_name, sizeof(dc->data_cf_name), cf_name);
    dc->data_cf_val = static_cast<uint8_t>(val);
    cr->data_cf_offs = static_cast<uint8_t>(offs);
    cr->data_cf_len = static_cast<uint8_t>(len);
    cr->data_cf_number = static_cast<uint8_t>(pos + 1);
    *chooser = dc;
    return TRC_RET_OK;
}

// Field groups of the row: group g is looked at while the later of the
// FieldName and EnumType columns, g groups on, lies inside the table, and
// a group with neither cell ends them.
static int32_t trc_event_row_group_count(const trc_event_row& row) {
    const trc_csv_col_desc_t& fname = row.layout->cols[EV_COL_FIELD_NAME];
    const trc_csv_col_desc_t& fenum = row.layout->cols[EV_COL_FIELD_ENUM];
    // Testing the later of the two columns keeps both inside the table. With FieldName at 16,
    // EnumType at 19 and 24 columns, groups 0 and 1 are tested at 19 and 23; group 2 would be at
    // 27 and ends the count at two.
    const int32_t group_ref = fname.csv_idx > fenum.csv_idx ? fname.csv_idx : fenum.csv_idx;
    int32_t groups = 0;
    // The header has neither column, so the row has no groups and will get the default field.
    if (group_ref < 0) {
        return 0;
    }
    // A group with just one of the two cells filled still counts. The width is tested first, so
    // cells are asked for only in groups that lie inside the table.
    while (group_ref + groups * fname.repeat_offs < row.csv->max_cols_num &&
           !(trc_event_db_is_empty_cell(row.group_cell(EV_COL_FIELD_NAME, groups)) &&
             trc_event_db_is_empty_cell(row.group_cell(EV_COL_FIELD_ENUM, groups)))) {
        ++groups;
    }
    return groups;
}

// The row's field list replaces the data chooser's; a row without fields
// gets the single field "data" over the whole data, with a warning.
static trc_return_code trc_event_row_fields(trc_event_db* db, const trc_event_entry* ev, const trc_crspace_chooser* cr,
                                            trc_data_chooser* dc, const trc_event_row& row) {
    const uint32_t id = row.id;
    const int32_t groups = trc_event_row_group_count(row);
    // num_of_fields has 8 bits and could not hold a larger count.
    if (groups > 255) {
        trc_set_err_msg("In row[%d] EventId[0x%x] has more than 255 fields", row.r, id);
        return TRC_RET_SYNTAX_ERR;
    }
    // Without groups there must still be room for the default field.
    int32_t alloc = groups > 0 ? groups : 1;
    trc_format_field_entry* fields =
        static_cast<trc_format_field_entry*>(calloc(static_cast<size_t>(alloc), sizeof(trc_format_field_entry)));
    if (fields == nullptr) {
        trc_set_err_msg("Failed to allocate memory for event fields");
        return TRC_RET_MEM_ERR;
    }
    // The old list is let go only once the new one exists, so a failed allocation leaves the
    // chooser as it was. For a chooser used for the first time the pointer is null, which free
    // ignores.
    free(dc->event_format.fields);
    dc->event_format.fields = fields;
    // The pointer differences are the two chooser indices: CR-space chooser 2 with data chooser 3
    // sets bit 3, value 8, in field_lists[id][2]. It has to be set before the first return below,
    // because trc_event_db_destroy finds the list through this bit alone.
    db->field_lists[id][cr - ev->cr_cf_choosers] |= static_cast<uint16_t>(1u << (dc - cr->data_choosers));
    dc->event_format.num_of_allocated = alloc;
    // Counted up one by one as fields pass their checks, so if a bad field ends the load, the
    // count covers the complete ones only.
    dc->event_format.num_of_fields = 0;
    if (groups == 0) {
        trc_vtx_trace_lib_push_log(TRC_LIB_WARNING,
                                   "Event[0x%x] Event Name: %s, doesn't contain any field - setting default one...", id,
                                   row.name);
        trc_copy_text(fields[0].field_name, sizeof(fields[0].field_name), "data");
        fields[0].bit_offset = 0;
        fields[0].len = TRC_EVENT_DATA_BITS;
        fields[0].enum_type = nullptr;
        dc->event_format.num_of_fields = 1;
        return TRC_RET_OK;
    }
    for (int32_t g = 0; g < groups; ++g) {
        trc_format_field_entry* f = &fields[g];
        trc_copy_text(f->field_name, sizeof(f->field_name), row.group_cell(EV_COL_FIELD_NAME, g));
        uint32_t offs = 0;
        uint32_t len = 0;
        // Every counted group needs both numbers, even one that was counted for its EnumType cell
        // alone.
        if (trc_string_to_u32(row.group_cell(EV_COL_FIELD_OFFS, g), &offs) != TRC_RET_OK ||
            trc_string_to_u32(row.group_cell(EV_COL_FIELD_LEN, g), &len) != TRC_RET_OK) {
            const char* reason = trc_get_err_msg();
            trc_set_err_msg("In EventId[0x%x] Failed to read the (%s) field's offset/len, Reason: %s", id,
                            f->field_name, reason);
            return TRC_RET_SYNTAX_ERR;
        }
        // The same 64-bit sum as for data choosers; it also lets offset and length fit their 8-bit
        // members.
        if (static_cast<uint64_t>(offs) + len > TRC_EVENT_DATA_BITS) {
            trc_set_err_msg("In row[%d] EventId[0x%x] field (%s) (offset=%u, len=%u) exceeds the %d event data bits",
                            row.r, id, f->field_name, offs, len, TRC_EVENT_DATA_BITS);
            return TRC_RET_SYNTAX_ERR;
        }
        f->bit_offset = static_cast<uint8_t>(offs);
        f->len = static_cast<uint8_t>(len);
        const char* fe = row.group_cell(EV_COL_FIELD_ENUM, g);
        f->enum_type = nullptr;
        // An empty cell is valid and leaves enum_type null; a name that is given must exist among
        // the enum types loaded before.
        if (!trc_event_db_is_empty_cell(fe)) {
            // The pointer is borrowed from enum_db, which owns the type, so releasing a field list
            // must not free it.
            f->enum_type = trc_event_db_find_enum_type(db->enum_db, fe);
            if (f->enum_type == nullptr) {
                trc_set_err_msg("In EventId[0x%x] field (%s) is using undefined enum type (%s)", id, f->field_name, fe);
                return TRC_RET_SYNTAX_ERR;
            }
        }
        dc->event_format.num_of_fields++;
    }
    return TRC_RET_OK;
}

// Each row passes down a chain: its event entry, the CR-space chooser in it, the data chooser in
// that, and last the field list. Rows of one id need not be adjacent, as the state between them is
// kept in the entry. The first error ends the whole load with its message set.
trc_return_code trc_event_db_load_events(trc_event_db* ptr_event_db, const trc_csv* ptr_event_csv,
                                         trc_vtx_device_enum vtx_dev, int validate_csv) {
    trc_event_db* db = ptr_event_db;
    const trc_csv* csv = ptr_event_csv;
    trc_event_columns layout;
    trc_return_code rc = trc_event_read_columns(csv, validate_csv, &layout);
    if (rc != TRC_RET_OK) {
        return rc;
    }
    // Lives for this load only, and its keys point into the entries, so it must not outlast the
    // database.
    trc_event_names names(db);
    // Row 0 is the header.
    for (int32_t r = 1; r < csv->rows_num; ++r) {
        trc_event_row row = {csv, &layout, r, 0, nullptr, ""};
        const char* num_cell = row.cell(EV_COL_EVENT_NUM);
        // A row without an event number is skipped before anything else in it is checked.
        if (num_cell == nullptr || trc_is_empty_line(num_cell)) {
            continue;
        }
        // Runs before the Mode test, so a malformed number fails the load even in a row meant for
        // another device.
        rc = trc_event_row_id(row, num_cell, &row.id);
        if (rc != TRC_RET_OK) {
            return rc;
        }
        if (!trc_event_db_is_valid_mode(row.cell(EV_COL_MODE), vtx_dev)) {
            continue;
        }
        row.name_cell = row.cell(EV_COL_EVENT_NAME);
        row.name = row.name_cell != nullptr ? row.name_cell : "";
        const size_t name_len = strlen(row.name);
        // Comes after the Mode test, so names that belong only to other devices do not raise the
        // maximum.
        if (name_len > db->max_event_name_len) {
            db->max_event_name_len = static_cast<uint32_t>(name_len);
        }
        trc_event_entry* ev = db->events[row.id];
        // Whether the id has an entry decides this, not its place in the table.
        const bool first_row = ev == nullptr;
        // Without a name no entry is made, so a later row of the same id that has one becomes its
        // first row. An id that already has an entry does not take this way out.
        if (first_row && trc_event_db_is_empty_cell(row.name_cell)) {
            continue;
        }
        // A new entry is handed back through ev. If the first row fails ev may still be null,
        // which is why each following step depends on rc.
        rc = first_row ? trc_event_first_row(db, names, row, &ev) : trc_event_later_row(ev, row);
        trc_crspace_chooser* cr = nullptr;
        trc_data_chooser* dc = nullptr;
        if (rc == TRC_RET_OK) {
            rc = trc_event_row_cr_chooser(ev, row, first_row, &cr);
        }
        if (rc == TRC_RET_OK) {
            rc = trc_event_row_data_chooser(cr, row, &dc);
        }
        if (rc == TRC_RET_OK) {
            rc = trc_event_row_fields(db, ev, cr, dc, row);
        }
        if (rc != TRC_RET_OK) {
            return rc;
        }
    }
    return TRC_RET_OK;
}
