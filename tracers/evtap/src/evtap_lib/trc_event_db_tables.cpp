// Column machinery of the event-database tables, and the enum and filter
// tables.
#include <cstdlib>
#include <cstring>

#include "trc_event_db.h"
#include "trc_event_db_internal.h"
#include "trc_utils.h"

// Turns the enum and filter CSV tables into heap-allocated records. A load finds where each
// described column sits in the header row, checks the described cells if asked, then walks the
// data rows and fills one entry per row: the entry's own cells first, then an array sized by
// counting the row's repeated groups, then the groups themselves. Filters that refer to enum types
// need the enum table loaded first, because their rows look the types up in it by name. An error
// abandons the whole table: what was built is freed, null is returned, and the reason stays in the
// error message.
int trc_event_db_is_empty_cell(const char* cell_content) {
    if (cell_content == nullptr) {
        // Cell lookups give null for an absent column or cell, so callers can pass their result
        // straight in and treat "absent" and "blank" alike.
        return 1;
    }
    // A cell holding the marker ^END^ counts as empty too, so it ends a run of repeated groups
    // just as a blank cell does.
    return trc_string_cmp(cell_content, "") == 0 || trc_string_cmp(cell_content, "^END^") == 0;
}

// Fills csv_idx of each descriptor with the column whose title in row 0 equals col_title. A
// repeated title resolves to its first occurrence: for the header Size, Enum, Value, Name, Value,
// Name the indexes become 0, 1, 2 and 3, and the second Value is reached later as 2 plus the
// repeat step of 2.
trc_return_code trc_parse_csv_header(const trc_csv* ptr_csv, trc_csv_col_desc_t* header_title_arr,
                                     int header_title_arr_len) {
    if (ptr_csv == nullptr || header_title_arr == nullptr) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_SYNTAX_ERR;
    }
    for (int d = 0; d < header_title_arr_len; ++d) {
        // Every index starts as "not found", so a descriptor used before with another table keeps
        // no stale position. An optional column that is missing stays at -1, which the cell
        // helpers read as no cell.
        header_title_arr[d].csv_idx = -1;
    }
    // A table without rows has no header to search; all indexes stay at -1 and the check below
    // then reports the first mandatory column.
    for (int d = 0; d < header_title_arr_len && ptr_csv->rows_num > 0; ++d) {
        for (int32_t c = 0; c < ptr_csv->max_cols_num && ptr_csv->cells[0][c] != nullptr; ++c) {
            if (trc_string_cmp(ptr_csv->cells[0][c], header_title_arr[d].col_title) == 0) {
                header_title_arr[d].csv_idx = c;
                // Stopping at the first match is what makes the index point at group 0 of a
                // repeated column; going on would leave it at the last group.
                break;
            }
        }
    }
    for (int d = 0; d < header_title_arr_len; ++d) {
        if (header_title_arr[d].is_mandatory && header_title_arr[d].csv_idx < 0) {
            trc_set_err_msg("Can't find mandatory column with title (%s) in CSV", header_title_arr[d].col_title);
            return TRC_RET_SYNTAX_ERR;
        }
    }
    return TRC_RET_OK;
}

// Checks the data rows against descriptors whose csv_idx was already set by trc_parse_csv_header.
// It stops at the first bad cell, going row by row and, within a row, in descriptor order. The
// table must not be null here. Row 0 holds the titles and is passed over, so the row numbers in
// the messages count the header as 0.
trc_return_code trc_basic_csv_validation(const trc_csv* ptr_csv, const trc_csv_col_desc_t* trc_csv_col_desc_arr,
                                         int trc_csv_col_desc_arr_len) {
    for (int32_t r = 1; r < ptr_csv->rows_num; ++r) {
        for (int d = 0; d < trc_csv_col_desc_arr_len; ++d) {
            const trc_csv_col_desc_t& desc = trc_csv_col_desc_arr[d];
            if (desc.csv_idx < 0) {
                continue;
            }
            // Visits the column's cell in each repeated group. With csv_idx 2, a step of 2 and a
            // table 8 columns wide, it looks at columns 2, 4 and 6. A null cell ends the walk for
            // this column in this row.
            for (int32_t c = desc.csv_idx; c < ptr_csv->max_cols_num && ptr_csv->cells[r][c] != nullptr;
                 c += desc.repeat_offs) {
                const char* cell = ptr_csv->cells[r][c];
                if (trc_event_db_is_empty_cell(cell)) {
                    // A blank cell is an error only for a column whose value is mandatory.
                    // Otherwise the walk goes on to the next group, so a blank in an optional
                    // column does not hide a bad cell further right.
                    if (desc.is_val_mandatory) {
                        trc_set_err_msg("In row[%d] the Value of (%s) must be given.", r, desc.col_title);
                        return TRC_RET_SYNTAX_ERR;
                    }
                } else if (desc.is_number) {
                    // The converted number is thrown away: only whether the text converts matters
                    // here, and the row readers convert the cell again when they store it.
                    uint32_t v = 0;
                    if (trc_string_to_u32(cell, &v) != TRC_RET_OK) {
                        const char* reason = trc_get_err_msg();
                        trc_set_err_msg("In row[%d] column[%u] (%s) error, Reason: %s", r, static_cast<unsigned>(c),
                                        desc.col_title, reason);
                        return TRC_RET_SYNTAX_ERR;
                    }
                } else {
                    size_t len = strlen(cell);
                    // The field must also hold the terminating zero, so a text as long as the
                    // field is refused: a 16-byte field takes at most 15 characters. When
                    // validation is off this check does not run, and trc_copy_text cuts the longer
                    // text instead.
                    if (static_cast<long long>(len) >= desc.max_string_size) {
                        trc_set_err_msg(
                            "In row[%d] column[%u] (%s) string length error. string length: %zd (%s) "
                            "but allowed maximum length is: %d",
                            r, static_cast<unsigned>(c), desc.col_title, static_cast<ssize_t>(len), cell,
                            desc.max_string_size);
                        return TRC_RET_SYNTAX_ERR;
                    }
                }
                // A column that is not repeated has a step of 0, so without this exit the loop
                // would look at the same cell forever.
                if (desc.repeat_offs <= 0) {
                    break;
                }
            }
        }
    }
    return TRC_RET_OK;
}

trc_return_code trc_read_table_columns(const trc_csv* csv, const trc_csv_col_desc_t* desc, int cols_num,
                                       int validate_csv, const char* header_name, const char* table_name,
                                       trc_csv_col_desc_t* cols) {
    // The descriptor tables are constant and shared between loads, so the positions found in this
    // CSV go into the caller's copy, which needs room for cols_num entries.
    memcpy(cols, desc, sizeof(*cols) * static_cast<size_t>(cols_num));
    if (trc_parse_csv_header(csv, cols, cols_num) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Failed to parse the header row of the %s CSV, Reason: %s", header_name, reason);
        return TRC_RET_SYNTAX_ERR;
    }
    // This has to follow the header match, since the check finds its cells through the indexes set
    // there.
    if (validate_csv && trc_basic_csv_validation(csv, cols, cols_num) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("%s CSV validation error, Reason: %s", table_name, reason);
        return TRC_RET_SYNTAX_ERR;
    }
    return TRC_RET_OK;
}

// ------------------------------------------------------------------ enums

enum { ENUM_COL_SIZE, ENUM_COL_ENUM, ENUM_COL_VALUE, ENUM_COL_NAME, ENUM_COLS };

// One group of two columns per value and its name.
static constexpr int32_t TRC_ENUM_PAIR_GROUP = 2;
// The rows must stand in the order of the ENUM_COL_ constants, because those constants index the
// copied descriptors. Text sizes are taken from the record fields themselves, so resizing a field
// moves the validation limit with it.
static constexpr trc_csv_col_desc_t trc_enum_col_desc_arr[] = {
    trc_number_col("Size", TRC_COL_MANDATORY, TRC_COL_VALUE_MANDATORY),
    trc_text_col("Enum", TRC_COL_MANDATORY, TRC_COL_VALUE_MANDATORY, sizeof(trc_enum_type_entry::enum_type_name)),
    trc_number_col("Value", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, TRC_ENUM_PAIR_GROUP),
    trc_text_col("Name", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, sizeof(trc_enum_val_entry::enum_val_name),
                 TRC_ENUM_PAIR_GROUP),
};
// This catches a missing or extra descriptor but not two swapped ones, which would still compile
// and make the loader read the wrong columns.
static_assert(sizeof(trc_enum_col_desc_arr) / sizeof(trc_enum_col_desc_arr[0]) == ENUM_COLS,
              "one descriptor per enum column");

// Frees a whole or partly loaded enum table; null is accepted.
void trc_event_db_destroy_enums(trc_enum_db* ptr_enum_db) {
    if (ptr_enum_db == nullptr) {
        return;
    }
    if (ptr_enum_db->enum_types != nullptr) {
        // The loop runs over the allocated entries rather than the loaded ones: a row that failed
        // halfway may already own its array but has not been counted in num_of_enum_types. Entries
        // never reached are zeroed by calloc, and freeing their null pointer does nothing.
        for (int32_t i = 0; i < ptr_enum_db->num_of_allocated; ++i) {
            free(ptr_enum_db->enum_types[i].enums);
        }
        free(ptr_enum_db->enum_types);
    }
    free(ptr_enum_db);
}

// Lets the loader release everything and return null in a single statement. The error message was
// set by the step that failed.
static trc_enum_db* trc_enum_load_fail(trc_enum_db* db) {
    trc_event_db_destroy_enums(db);
    return nullptr;
}

// The row's SIZE and ENUM cells.
static trc_return_code trc_enum_row_type(const trc_csv* csv, int32_t r, const trc_csv_col_desc_t* cols,
                                         trc_enum_type_entry* type) {
    const char* size_cell = trc_csv_cell(csv, r, cols[ENUM_COL_SIZE].csv_idx);
    if (trc_event_db_is_empty_cell(size_cell)) {
        trc_set_err_msg("In enum CSV row[%u] there is no SIZE given", static_cast<unsigned>(r));
        return TRC_RET_SYNTAX_ERR;
    }
    if (trc_string_to_u32(size_cell, &type->size) != TRC_RET_OK) {
        trc_set_err_msg("In enum CSV row[%u] Failed to convert enum SIZE to number: %s", static_cast<unsigned>(r),
                        size_cell);
        return TRC_RET_SYNTAX_ERR;
    }
    const char* name_cell = trc_csv_cell(csv, r, cols[ENUM_COL_ENUM].csv_idx);
    if (trc_event_db_is_empty_cell(name_cell)) {
        trc_set_err_msg("In enum CSV row[%u] there is no ENUM given", static_cast<unsigned>(r));
        return TRC_RET_SYNTAX_ERR;
    }
    trc_copy_text(type->enum_type_name, sizeof(type->enum_type_name), name_cell);
    return TRC_RET_OK;
}

// Room for the row's value-name pairs, counted up to the first empty value.
static trc_return_code trc_enum_row_alloc(const trc_csv* csv, int32_t r, const trc_csv_col_desc_t& value_col,
                                          trc_enum_type_entry* type) {
    // The count becomes the array size. Values 0, 1 and 2 followed by a blank cell give 3, and
    // anything to the right of that blank is left out.
    const int32_t count = trc_csv_group_count(csv, r, value_col);
    if (count == 0) {
        trc_set_err_msg("In enum CSV row[%u] there are no values defined", static_cast<unsigned>(r));
        return TRC_RET_SYNTAX_ERR;
    }
    type->enums = static_cast<trc_enum_val_entry*>(calloc(static_cast<size_t>(count), sizeof(trc_enum_val_entry)));
    if (type->enums == nullptr) {
        trc_set_err_msg("Failed to allocate memory for enum values");
        return TRC_RET_MEM_ERR;
    }
    // Set only once the array exists. The value reader uses it as its upper bound, so that it
    // can't write past the array.
    type->num_of_allocated = count;
    return TRC_RET_OK;
}

// A value taken into the type: no value twice, none above the size's limit.
static trc_return_code trc_enum_check_value(int32_t r, const trc_enum_type_entry* type,
                                            const trc_enum_val_entry* val) {
    // The value being checked already sits in the array at index num_of_enums but is not counted
    // yet, so the loop compares it with the earlier values and never with itself.
    for (uint32_t k = 0; k < type->num_of_enums; ++k) {
        if (type->enums[k].enum_val == val->enum_val) {
            trc_set_err_msg("In enum CSV row[%u] duplicated value(%u)", static_cast<unsigned>(r), val->enum_val);
            return TRC_RET_SYNTAX_ERR;
        }
    }
    // The limit is 2 << size, taken in 64 bits: from a size of 31 on every
    // 32-bit value is below it.
    if (type->size < 31) {
        uint64_t limit = 2ull << type->size;
        if (val->enum_val >= limit) {
            trc_set_err_msg(
                "In enum CSV row[%u] enum value overflow, enum size in bits is: %u which "
                "means max: %u but given value is: %u",
                static_cast<unsigned>(r), type->size, static_cast<unsigned>(limit), val->enum_val);
            return TRC_RET_SYNTAX_ERR;
        }
    }
    return TRC_RET_OK;
}

// The row's value-name pairs, up to the first empty value.
static trc_return_code trc_enum_row_values(const trc_csv* csv, int32_t r, const trc_csv_col_desc_t* cols,
                                           int validate_csv, trc_enum_type_entry* type) {
    const trc_csv_col_desc_t& value_col = cols[ENUM_COL_VALUE];
    // The loop bound in numbers: in a table 8 columns wide with a step of 2, g * 2 < 6 admits
    // pairs 0, 1 and 2. With the first value in column 2, these fill columns 2 to 7.
    const int32_t pair_step = value_col.repeat_offs;
    const int32_t count = type->num_of_allocated;
    // The pairs are bounded by the table's width less one pair.
    for (int32_t g = 0; g * pair_step < csv->max_cols_num - pair_step && static_cast<int32_t>(type->num_of_enums) < count;
         ++g) {
        const char* val_cell = trc_csv_group_cell(csv, r, value_col, g);
        if (trc_event_db_is_empty_cell(val_cell)) {
            break;
        }
        // The next free slot is filled in place and becomes part of the type only when the counter
        // is raised at the end of the pass.
        trc_enum_val_entry* val = &type->enums[type->num_of_enums];
        if (trc_string_to_u32(val_cell, &val->enum_val) != TRC_RET_OK) {
            trc_set_err_msg("In enum row[%u] value-name pair %u can't parse value(%s)", static_cast<unsigned>(r),
                            static_cast<unsigned>(value_col.csv_idx + g * pair_step), val_cell);
            return TRC_RET_SYNTAX_ERR;
        }
        // Only the value decides whether a pair exists; a pair whose name cell is absent is kept
        // with an empty name.
        trc_copy_text(val->enum_val_name, sizeof(val->enum_val_name),
                      trc_csv_group_cell(csv, r, cols[ENUM_COL_NAME], g));
        // Without validation, duplicate and oversized values are accepted, while a value that is
        // not a number still fails above.
        if (validate_csv && trc_enum_check_value(r, type, val) != TRC_RET_OK) {
            return TRC_RET_SYNTAX_ERR;
        }
        type->num_of_enums++;
    }
    return TRC_RET_OK;
}

// A whole type taken into the table: it has values and its name is new.
static trc_return_code trc_enum_check_type(int32_t r, const trc_enum_db* db, const trc_enum_type_entry* type) {
    if (type->num_of_enums == 0) {
        trc_set_err_msg("In enum CSV row[%u] no value-names given for enum-type: %s", static_cast<unsigned>(r),
                        type->enum_type_name);
        return TRC_RET_SYNTAX_ERR;
    }
    for (uint32_t k = 0; k < db->num_of_enum_types; ++k) {
        if (trc_string_cmp(db->enum_types[k].enum_type_name, type->enum_type_name) == 0) {
            // Both numbers in this message count data rows from 0, without the header. If CSV rows
            // 1 and 3 define the same type, it names row 2 and row 0. This works because each data
            // row yields one entry, so the index k is also the data row number.
            trc_set_err_msg("In enum CSV row[%u] duplicated enum type(%s) also in row[%u]",
                            static_cast<unsigned>(r - 1), type->enum_type_name, k);
            return TRC_RET_SYNTAX_ERR;
        }
    }
    return TRC_RET_OK;
}

// Returns a table that the caller owns and releases with trc_event_db_destroy_enums, or null on
// failure. Turning validate_csv off skips the cell checks and the duplicate and range checks, but
// blank sizes or names, numbers that do not convert and rows without values are still refused.
trc_enum_db* trc_event_db_load_enums(const trc_csv* ptr_enum_csv, int validate_csv) {
    trc_enum_db* db = static_cast<trc_enum_db*>(calloc(1, sizeof(trc_enum_db)));
    if (db == nullptr) {
        trc_set_err_msg("Failed to allocate memory for enum DB");
        return nullptr;
    }
    const trc_csv* csv = ptr_enum_csv;
    trc_csv_col_desc_t cols[ENUM_COLS];
    if (trc_read_table_columns(csv, trc_enum_col_desc_arr, ENUM_COLS, validate_csv, "ENUMS", "Enum", cols) !=
        TRC_RET_OK) {
        return trc_enum_load_fail(db);
    }
    // Reaching this point means that the mandatory titles were found, so the table is not null and
    // has at least its header row. One entry per CSV row is therefore enough, with one to spare
    // for the header.
    db->enum_types =
        static_cast<trc_enum_type_entry*>(calloc(static_cast<size_t>(csv->rows_num), sizeof(trc_enum_type_entry)));
    if (db->enum_types == nullptr) {
        trc_set_err_msg("Failed to allocate memory for enums DB");
        return trc_enum_load_fail(db);
    }
    db->num_of_allocated = csv->rows_num;
    for (int32_t r = 1; r < csv->rows_num; ++r) {
        // The entry is used before it is counted. The order of the steps matters: the name is read
        // first because later messages and the duplicate check use it, and the array must be
        // allocated before values are written to it.
        trc_enum_type_entry* type = &db->enum_types[db->num_of_enum_types];
        if (trc_enum_row_type(csv, r, cols, type) != TRC_RET_OK ||
            trc_enum_row_alloc(csv, r, cols[ENUM_COL_VALUE], type) != TRC_RET_OK ||
            trc_enum_row_values(csv, r, cols, validate_csv, type) != TRC_RET_OK ||
            (validate_csv && trc_enum_check_type(r, db, type) != TRC_RET_OK)) {
            return trc_enum_load_fail(db);
        }
        db->num_of_enum_types++;
    }
    return db;
}

// ---------------------------------------------------------------- filters

enum {
    // These constants index the descriptor array, not the CSV. The CSV may order its columns
    // differently, as the real position is looked up in csv_idx.
    FLT_COL_FILTER_NAME,
    FLT_COL_FILTER_DESC,
    FLT_COL_NAME,
    FLT_COL_ADDRESS,
    FLT_COL_OFFSET,
    FLT_COL_LEN,
    FLT_COL_ENUM,
    FLT_COL_DESC,
    FLT_COLS
};

// One group of six columns per sub-filter.
static constexpr int32_t TRC_SUBFILTER_GROUP = 6;
// Keep the rows in the order of the FLT_COL_ constants. The Enum text is limited by the size of an
// enum type's name, because a sub-filter stores no such text and only uses it to look the type up.
static constexpr trc_csv_col_desc_t trc_filter_col_desc_arr[] = {
    trc_text_col("FilterName", TRC_COL_MANDATORY, TRC_COL_VALUE_MANDATORY, sizeof(trc_filter_entry::filter_name)),
    trc_text_col("FilterDescription", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, sizeof(trc_filter_entry::filter_desc)),
    trc_text_col("Name", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, sizeof(trc_sub_filter_entry::sub_filter_name),
                 TRC_SUBFILTER_GROUP),
    trc_number_col("Address", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, TRC_SUBFILTER_GROUP),
    trc_number_col("Offset", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, TRC_SUBFILTER_GROUP),
    trc_number_col("Len", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, TRC_SUBFILTER_GROUP),
    trc_text_col("Enum", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, sizeof(trc_enum_type_entry::enum_type_name),
                 TRC_SUBFILTER_GROUP),
    trc_text_col("Description", TRC_COL_MANDATORY, TRC_COL_VALUE_ANY, sizeof(trc_sub_filter_entry::subfilter_desc),
                 TRC_SUBFILTER_GROUP),
};
static_assert(sizeof(trc_filter_col_desc_arr) / sizeof(trc_filter_col_desc_arr[0]) == FLT_COLS,
              "one descriptor per filter column");

// Frees the filters and their sub-filter arrays, including that of a row which failed before it
// was counted. The enum_type pointers in the sub-filters are left alone, since this table does not
// own them.
void trc_event_db_destroy_filters(trc_filter_db* ptr_filter_db) {
    if (ptr_filter_db == nullptr) {
        return;
    }
    if (ptr_filter_db->filters != nullptr) {
        for (int32_t i = 0; i < ptr_filter_db->num_of_allocated; ++i) {
            free(ptr_filter_db->filters[i].sub_filters);
        }
        free(ptr_filter_db->filters);
    }
    free(ptr_filter_db);
}

static trc_filter_db* trc_filter_load_fail(trc_filter_db* db) {
    trc_event_db_destroy_filters(db);
    return nullptr;
}

// The row's filter name and description.
static trc_return_code trc_filter_row_name(const trc_csv* csv, int32_t r, const trc_csv_col_desc_t* cols,
                                           trc_filter_entry* flt) {
    const char* fname = trc_csv_cell(csv, r, cols[FLT_COL_FILTER_NAME].csv_idx);
    if (trc_event_db_is_empty_cell(fname)) {
        trc_set_err_msg("In filter CSV row[%u] there is no FILTER-NAME given", static_cast<unsigned>(r));
        return TRC_RET_SYNTAX_ERR;
    }
    trc_copy_text(flt->filter_name, sizeof(flt->filter_name), fname);
    trc_copy_text(flt->filter_desc, sizeof(flt->filter_desc), trc_csv_cell(csv, r, cols[FLT_COL_FILTER_DESC].csv_idx));
    return TRC_RET_OK;
}

// Room for the row's sub-filter groups, counted up to the first empty name.
static trc_return_code trc_filter_row_alloc(const trc_csv* csv, int32_t r, const trc_csv_col_desc_t& name_col,
                                            trc_filter_entry* flt) {
    // The name column decides how many groups there are, so a group with a blank name ends the row
    // even if its other cells are filled.
    const int32_t count = trc_csv_group_count(csv, r, name_col);
    if (count == 0) {
        trc_set_err_msg("In filter CSV row[%u] there is no SUBFILTERS given", static_cast<unsigned>(r));
        return TRC_RET_SYNTAX_ERR;
    }
    flt->sub_filters =
        static_cast<trc_sub_filter_entry*>(calloc(static_cast<size_t>(count), sizeof(trc_sub_filter_entry)));
    if (flt->sub_filters == nullptr) {
        trc_set_err_msg("Failed to allocate memory for subfilters");
        return TRC_RET_MEM_ERR;
    }
    flt->num_of_allocated = count;
    return TRC_RET_OK;
}

// Group `g` of row `r` (its name cell not empty) into `sub`: address, offset,
// length, enum type and description.
static trc_return_code trc_filter_group(const trc_csv* csv, int32_t r, int32_t g, const trc_csv_col_desc_t* cols,
                                        const trc_enum_db* enum_db, const trc_filter_entry* flt,
                                        trc_sub_filter_entry* sub) {
    // Takes a FLT_COL_ constant and gives that column's cell in group g. For Address at column 3
    // and a step of 6, group 1 is read from column 9.
    auto group_cell = [&](int d) { return trc_csv_group_cell(csv, r, cols[d], g); };
    const char* sname = group_cell(FLT_COL_NAME);
    const char* addr_cell = group_cell(FLT_COL_ADDRESS);
    if (trc_event_db_is_empty_cell(addr_cell)) {
        trc_set_err_msg("In filter row[%u] subfilter group(name=%s) not all fields are given.", static_cast<unsigned>(r),
                        sname);
        return TRC_RET_SYNTAX_ERR;
    }
    trc_copy_text(sub->sub_filter_name, sizeof(sub->sub_filter_name), sname);
    if (trc_string_to_u32(addr_cell, &sub->addr.addr) != TRC_RET_OK) {
        trc_set_err_msg("In filter(%s) row[%u] can't parse address(%s)", flt->filter_name, static_cast<unsigned>(r),
                        addr_cell);
        return TRC_RET_SYNTAX_ERR;
    }
    const char* offs_cell = group_cell(FLT_COL_OFFSET);
    if (trc_string_to_u32(offs_cell, &sub->addr.start_bit) != TRC_RET_OK) {
        // An absent cell is shown as empty text, because a null pointer must not be passed for %s.
        trc_set_err_msg("In filter(%s) row[%u] can't parse offset(%s)", flt->filter_name, static_cast<unsigned>(r),
                        offs_cell != nullptr ? offs_cell : "");
        return TRC_RET_SYNTAX_ERR;
    }
    const char* len_cell = group_cell(FLT_COL_LEN);
    if (trc_string_to_u32(len_cell, &sub->addr.len) != TRC_RET_OK) {
        trc_set_err_msg("In filter(%s) row[%u] can't parse len(%s)", flt->filter_name, static_cast<unsigned>(r),
                        len_cell != nullptr ? len_cell : "");
        return TRC_RET_SYNTAX_ERR;
    }
    const char* enum_cell = group_cell(FLT_COL_ENUM);
    sub->enum_type = nullptr;
    // A blank enum cell leaves the sub-filter without a type. The same happens when no enum table
    // is given, in which case names in the CSV are ignored and not reported as undefined.
    if (enum_db != nullptr && !trc_event_db_is_empty_cell(enum_cell)) {
        sub->enum_type = trc_event_db_find_enum_type(enum_db, enum_cell);
        if (sub->enum_type == nullptr) {
            trc_set_err_msg("In filter(%s) row[%d] is using undefined enum type (%s)", flt->filter_name, r, enum_cell);
            return TRC_RET_SYNTAX_ERR;
        }
    }
    trc_copy_text(sub->subfilter_desc, sizeof(sub->subfilter_desc), group_cell(FLT_COL_DESC));
    return TRC_RET_OK;
}

// A sub-filter taken into the filter: its name and its address are new.
static trc_return_code trc_filter_check_group(int32_t r, const trc_filter_entry* flt, const trc_sub_filter_entry* sub) {
    for (uint32_t k = 0; k < flt->num_of_subfilters; ++k) {
        const trc_sub_filter_entry* prev = &flt->sub_filters[k];
        if (trc_string_cmp(prev->sub_filter_name, sub->sub_filter_name) == 0) {
            trc_set_err_msg("In filter CSV row[%u] duplicated subfilter(%s)", static_cast<unsigned>(r),
                            sub->sub_filter_name);
            return TRC_RET_SYNTAX_ERR;
        }
        // Two sub-filters clash when both address and start bit are equal, whatever their lengths.
        // Address 16 with start bits 0 and 4 is accepted, while address 16 with start bit 0 given
        // twice is refused even if the lengths are 2 and 4.
        if (prev->addr.addr == sub->addr.addr && prev->addr.start_bit == sub->addr.start_bit) {
            trc_set_err_msg("In filter CSV row[%u] duplicated subfilter(%s) address", static_cast<unsigned>(r),
                            prev->sub_filter_name);
            return TRC_RET_SYNTAX_ERR;
        }
    }
    return TRC_RET_OK;
}

// The row's sub-filter groups, up to the first empty name.
static trc_return_code trc_filter_row_groups(const trc_csv* csv, int32_t r, const trc_csv_col_desc_t* cols,
                                             const trc_enum_db* enum_db, int validate_csv, trc_filter_entry* flt) {
    // In a table 14 columns wide with a step of 6, g * 6 < 8 admits groups 0 and 1. With the first
    // name in column 2, they fill columns 2 to 7 and 8 to 13.
    const int32_t group_step = cols[FLT_COL_NAME].repeat_offs;
    const int32_t count = flt->num_of_allocated;
    // The groups are bounded by the table's width less one group.
    for (int32_t g = 0;
         g * group_step < csv->max_cols_num - group_step && static_cast<int32_t>(flt->num_of_subfilters) < count; ++g) {
        if (trc_event_db_is_empty_cell(trc_csv_group_cell(csv, r, cols[FLT_COL_NAME], g))) {
            break;
        }
        trc_sub_filter_entry* sub = &flt->sub_filters[flt->num_of_subfilters];
        if (trc_filter_group(csv, r, g, cols, enum_db, flt, sub) != TRC_RET_OK ||
            (validate_csv && trc_filter_check_group(r, flt, sub) != TRC_RET_OK)) {
            return TRC_RET_SYNTAX_ERR;
        }
        // Counted only after the group has been read and checked, so the duplicate check above
        // compares it with its predecessors alone.
        flt->num_of_subfilters++;
    }
    return TRC_RET_OK;
}

// A whole filter taken into the table: it has sub-filters and its name is new.
static trc_return_code trc_filter_check_filter(int32_t r, const trc_filter_db* db, const trc_filter_entry* flt) {
    if (flt->num_of_subfilters == 0) {
        trc_set_err_msg("In filters CSV row[%u] no subfilters groups given for filter: %s", static_cast<unsigned>(r),
                        flt->filter_name);
        return TRC_RET_SYNTAX_ERR;
    }
    for (uint32_t k = 0; k < db->num_of_filters; ++k) {
        if (trc_string_cmp(db->filters[k].filter_name, flt->filter_name) == 0) {
            trc_set_err_msg("In filter CSV row[%u] duplicated filter(%s) definition(also in row[%u])",
                            static_cast<unsigned>(r - 1), flt->filter_name, k);
            return TRC_RET_SYNTAX_ERR;
        }
    }
    return TRC_RET_OK;
}

// Builds the filter table, owned by the caller and released with trc_event_db_destroy_filters, or
// returns null on failure. The enum table may be null and is only read.
trc_filter_db* trc_event_db_load_filters(const trc_csv* ptr_filter_csv, const trc_enum_db* ptr_enum_db,
                                         int validate_csv) {
    trc_filter_db* db = static_cast<trc_filter_db*>(calloc(1, sizeof(trc_filter_db)));
    if (db == nullptr) {
        trc_set_err_msg("Failed to allocate memory for filter DB");
        return nullptr;
    }
    const trc_csv* csv = ptr_filter_csv;
    // The entries are allocated before the header is read, so a null or empty table has to be
    // stepped around here. It is then turned down by the column reading below, and the cleanup
    // copes with filters still being null.
    if (csv != nullptr && csv->rows_num > 0) {
        db->filters =
            static_cast<trc_filter_entry*>(calloc(static_cast<size_t>(csv->rows_num), sizeof(trc_filter_entry)));
        if (db->filters == nullptr) {
            trc_set_err_msg("Failed to allocate memory fot filter DB for rows");
            return trc_filter_load_fail(db);
        }
        db->num_of_allocated = csv->rows_num;
    }
    trc_csv_col_desc_t cols[FLT_COLS];
    if (trc_read_table_columns(csv, trc_filter_col_desc_arr, FLT_COLS, validate_csv, "FILTERS", "Filters", cols) !=
        TRC_RET_OK) {
        return trc_filter_load_fail(db);
    }
    // The columns were found, so the table has a header row and the entries above were allocated.
    // Each data row fills the next entry, and a single bad row discards the filters loaded before
    // it as well.
    for (int32_t r = 1; r < csv->rows_num; ++r) {
        trc_filter_entry* flt = &db->filters[db->num_of_filters];
        if (trc_filter_row_name(csv, r, cols, flt) != TRC_RET_OK ||
            trc_filter_row_alloc(csv, r, cols[FLT_COL_NAME], flt) != TRC_RET_OK ||
            trc_filter_row_groups(csv, r, cols, ptr_enum_db, validate_csv, flt) != TRC_RET_OK ||
            (validate_csv && trc_filter_check_filter(r, db, flt) != TRC_RET_OK)) {
            return trc_filter_load_fail(db);
        }
        db->num_of_filters++;
    }
    return db;
}
