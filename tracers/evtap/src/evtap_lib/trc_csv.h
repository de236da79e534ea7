// CSV reader: splits a comma-separated text into rows of cell texts, keeping
// every cell exactly as written (no quoting, no trimming), skipping comment,
// blank and CSV-empty lines and cutting a row at a "^END^" cell.
#ifndef EVTAP_TRC_CSV_H
#define EVTAP_TRC_CSV_H

#include <cstdint>

#include "trc_types.h"

struct trc_csv {
    int32_t rows_num;
    int32_t max_cols_num;
    // rows_num rows of max_cols_num + 1 entries; an entry is a cell text or
    // none, and every row ends with at least one none entry.
    char*** cells;
    // The table's copy of the text, cut into the cell texts.
    char* text;
};

trc_csv* trc_csv_load_from_string(const char* csv_raw_str);
trc_csv* trc_csv_load_from_file(const char* csv_file_path);
trc_return_code trc_csv_destroy(trc_csv* ptr_csv);
int trc_csv_is_empty_line(const char* line);

#endif
