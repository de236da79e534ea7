// Helpers shared by the readers of the three event-database tables.
#ifndef EVTAP_TRC_EVENT_DB_INTERNAL_H
#define EVTAP_TRC_EVENT_DB_INTERNAL_H

#include <cstddef>
#include <cstring>

#include "trc_csv.h"

// The cell at (row, col), or none for a column outside the table or absent
// in the row.
inline const char* trc_csv_cell(const trc_csv* csv, int32_t row, int32_t col)
{
    if (csv == nullptr || row < 0 || row >= csv->rows_num || col < 0 || col >= csv->max_cols_num) {
        return nullptr;
    }
    return csv->cells[row][col];
}

// Copies a cell into a record text field of `size` bytes as written (none
// copies as the empty text); a longer text is cut to fit.
inline void trc_copy_text(char* dst, size_t size, const char* src)
{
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
