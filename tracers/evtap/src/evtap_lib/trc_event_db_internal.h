// Helpers shared by the readers of the three event-database tables.
#ifndef EVTAP_TRC_EVENT_DB_INTERNAL_H
#define EVTAP_TRC_EVENT_DB_INTERNAL_H

#include <cstddef>
#include <cstring>

#include "trc_csv.h"
#include "trc_event_db.h"

// The cell at (row, col), or none for a column outside the table or absent
// in the row.
inline const char* trc_csv_cell(const trc_csv* csv, int32_t row, int32_t col) {
    if (csv == nullptr || row < 0 || row >= csv->rows_num || col < 0 || col >= csv->max_cols_num) {
        return nullptr;
    }
    return csv->cells[row][col];
}

// Column descriptors are written as rows of these: the header flag, the
// value flag and, for a text, the size of the record field it fills.
enum trc_col_header : int { TRC_COL_OPTIONAL = 0, TRC_COL_MANDATORY = 1 };
enum trc_col_value : int { TRC_COL_VALUE_ANY = 0, TRC_COL_VALUE_MANDATORY = 1 };

constexpr trc_csv_col_desc_t trc_number_col(const char* title, trc_col_header header, trc_col_value value,
                                            int32_t repeat_offs = 0) {
    return {title, -1, header, value, 1, 0, repeat_offs};
}

constexpr trc_csv_col_desc_t trc_text_col(const char* title, trc_col_header header, trc_col_value value,
                                          size_t field_size, int32_t repeat_offs = 0) {
    return {title, -1, header, value, 0, static_cast<int32_t>(field_size), repeat_offs};
}

// The cell of repeated group `group` of a column: the column's header
// position plus `group` times its repeat step; none for an absent column.
inline const char* trc_csv_group_cell(const trc_csv* csv, int32_t row, const trc_csv_col_desc_t& col, int32_t group) {
    if (col.csv_idx < 0) {
        return nullptr;
    }
    return trc_csv_cell(csv, row, col.csv_idx + group * col.repeat_offs);
}

// The table's column descriptors `desc` copied into `cols` and matched with
// its header row, then (when asked) every cell checked against them; a
// failure says which table: "Failed to parse the header row of the
// <header_name> CSV" or "<table_name> CSV validation error".
trc_return_code trc_read_table_columns(const trc_csv* csv, const trc_csv_col_desc_t* desc, int cols_num,
                                       int validate_csv, const char* header_name, const char* table_name,
                                       trc_csv_col_desc_t* cols);

// How many groups of a repeated column row `row` fills before its first
// empty cell.
inline int32_t trc_csv_group_count(const trc_csv* csv, int32_t row, const trc_csv_col_desc_t& col) {
    int32_t count = 0;
    while (col.csv_idx + count * col.repeat_offs < csv->max_cols_num &&
           !trc_event_db_is_empty_cell(trc_csv_group_cell(csv, row, col, count))) {
        ++count;
    }
    return count;
}

// Copies a cell into a record text field of `size` bytes as written (none
// copies as the empty text); a longer text is cut to fit.
inline void trc_copy_text(char* dst, size_t size, const char* src) {
    if (src == nullptr) {
        src = "";
    }
    size_t n = strlen(src);
    if (n >= size) {
        n = size - 1;
    }
    memcpy(dst, src, n);
    dst[n] = '\0';
}

#endif
