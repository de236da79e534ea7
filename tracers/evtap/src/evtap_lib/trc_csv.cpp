/*
 * Turns comma-separated text into a table of cell pointers in two passes. The first counts the
 * rows to store and the widest line on a scratch copy, which sizes the pointer arrays; the second
 * cuts another copy in place and points the cells into it. Both passes must skip the same lines,
 * or rows would be missing or left over. The cell texts belong to the table's `text` and live
 * until trc_csv_destroy; loading from a file only reads it into memory and takes the same path.
 */
#include "trc_csv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trc_utils.h"

int trc_csv_is_empty_line(const char* line) {
    if (line == nullptr) {
        return 1;
    }
    const char* p = line;
    // Skips leading commas and white space: ", ,^END^" stops at the marker and counts as empty,
    // while ",0" stops at the 0 and does not.
    while (*p != '\0' && (*p == ',' || trc_is_white_space(*p))) {
        ++p;
    }
    if (*p == '\0') {
        return 1;
    }
    return trc_string_cmp(p, "^END^") == 0 ? 1 : 0;
}

static int trc_csv_get_cols_num(const char* line) {
    // One more than the commas: "a,,b" gives 3, and an empty line gives 1.
    int n = 1;
    for (; *line != '\0'; ++line) {
        if (*line == ',') {
            ++n;
        }
    }
    return n;
}

// Counts the stored rows and the widest line of the text; lines are cut at
// every line feed.
static trc_return_code trc_csv_get_rows_num_and_max_col(const char* str, int ignore_empty, int ignore_comments,
                                                        int32_t* rows, int32_t* max_cols) {
    // The scan writes a NUL over each line feed, so it needs a copy; the caller's text is const
    // and is read again by the second pass.
    char* copy = strdup(str);
    if (copy == nullptr) {
        trc_set_err_msg("Failed to allocate memory for string");
        return TRC_RET_MEM_ERR;
    }
    int32_t r = 0;
    int32_t m = 0;
    char* line = copy;
    while (line != nullptr) {
        char* nl = strchr(line, '\n');
        if (nl != nullptr) {
            *nl = '\0';
        }
        bool skip = (ignore_empty && trc_csv_is_empty_line(line)) || (ignore_comments && trc_is_comment_line(line));
        if (!skip) {
            ++r;
            // Commas behind an "^END^" cell count too, so "a,^END^,b" makes the table 3 wide
            // though only one cell is stored. The width is an upper bound for every row.
            int c = trc_csv_get_cols_num(line);
            if (c > m) {
                m = c;
            }
        }
        line = nl != nullptr ? nl + 1 : nullptr;
    }
    free(copy);
    *rows = r;
    *max_cols = m;
    return TRC_RET_OK;
}

trc_return_code trc_csv_destroy(trc_csv* ptr_csv) {
    if (ptr_csv == nullptr) {
        trc_set_err_msg("CSV object is not intialized so can't be destoryed");
        return TRC_RET_INVALID_OBJ_ERR;
    }
    // Also takes a half-built table: the record and its arrays come zeroed, and free accepts the
    // null pointers of parts not yet allocated. The rows are only pointer arrays; the cell texts
    // go with `text`.
    if (ptr_csv->cells != nullptr) {
        for (int32_t r = 0; r < ptr_csv->rows_num; ++r) {
            free(ptr_csv->cells[r]);
        }
        free(ptr_csv->cells);
    }
    free(ptr_csv->text);
    free(ptr_csv);
    return TRC_RET_OK;
}

trc_csv* trc_csv_load_from_string(const char* csv_raw_str) {
    if (csv_raw_str == nullptr) {
        trc_set_err_msg("Failed to load CSV from string: no string given");
        return nullptr;
    }
    trc_csv* csv = static_cast<trc_csv*>(calloc(1, sizeof(trc_csv)));
    if (csv == nullptr) {
        trc_set_err_msg("Failed to allocate memory for CSV object");
        return nullptr;
    }
    int32_t rows = 0;
    int32_t cols = 0;
    if (trc_csv_get_rows_num_and_max_col(csv_raw_str, 1, 1, &rows, &cols) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Failed to get rows number of CSV string, Reason: %s", reason);
        trc_csv_destroy(csv);
        return nullptr;
    }
    // Text with nothing but skipped lines is no error: it gives a table of 0 rows whose `cells` is
    // null.
    if (rows == 0) {
        return csv;
    }
    csv->cells = static_cast<char***>(calloc(static_cast<size_t>(rows), sizeof(char**)));
    if (csv->cells == nullptr) {
        trc_set_err_msg("Failed to allocate memory for CSV rows");
        trc_csv_destroy(csv);
        return nullptr;
    }
    // Set before the rows are allocated, so that a failure in the loop lets trc_csv_destroy free
    // the rows made so far.
    csv->rows_num = rows;
    csv->max_cols_num = cols;
    for (int32_t r = 0; r < rows; ++r) {
        csv->cells[r] = static_cast<char**>(calloc(static_cast<size_t>(cols) + 1, sizeof(char*)));
        if (csv->cells[r] == nullptr) {
            trc_set_err_msg("Failed to allocate memory for CSV row[%u]", static_cast<unsigned>(r));
            trc_csv_destroy(csv);
            return nullptr;
        }
    }

    // The cells are the pieces of one copy of the text, cut in place.
    char* text = strdup(csv_raw_str);
    if (text == nullptr) {
        trc_set_err_msg("Failed to allocate memort for CSV string");
        trc_csv_destroy(csv);
        return nullptr;
    }
    csv->text = text;
    int32_t row = 0;
    char* save = nullptr;
    // strtok_r passes over runs of line feeds, so blank lines never show up here; the counting
    // pass sees them but drops them as empty, which keeps the row numbers equal.
    for (char* line = strtok_r(text, "\n", &save); line != nullptr; line = strtok_r(nullptr, "\n", &save)) {
        if (trc_is_comment_line(line) || trc_is_empty_line(line) || trc_csv_is_empty_line(line)) {
            continue;
        }
        if (row >= rows) {
            break;  // cannot happen: both passes classify lines alike
        }
        char** cells = csv->cells[row];
        int32_t col = 0;
        // Every comma separates two cells; empty cells are kept.
        char* cell = line;
        while (cell != nullptr) {
            char* comma = strchr(cell, ',');
            if (comma != nullptr) {
                *comma = '\0';
            }
            // Tested after the comma was overwritten, so the cell stands alone. The marker and the
            // rest of the line are not stored, and the row's remaining entries stay null.
            if (trc_string_cmp(cell, "^END^") == 0) {
                break;
            }
            if (col >= cols) {
                break;  // cannot happen: the counting pass saw every comma
            }
            cells[col] = cell;
            ++col;
            cell = comma != nullptr ? comma + 1 : nullptr;
        }
        // Reached after an "^END^" cut as well, because the counting pass counted that line.
        ++row;
    }
    return csv;
}

trc_csv* trc_csv_load_from_file(const char* csv_file_path) {
    uint32_t size = trc_get_file_size(csv_file_path);
    // An empty file gives no table, whereas an empty string passed to trc_csv_load_from_string
    // gives one with no rows.
    if (size == 0) {
        return nullptr;
    }
    FILE* f = fopen(csv_file_path, "r");
    if (f == nullptr) {
        trc_set_err_msg("Failed to open the CSV file for reading: %s, Reason: %s", csv_file_path, strerror(errno));
        return nullptr;
    }
    // The extra zeroed byte terminates the text, which the string loader needs.
    char* buf = static_cast<char*>(calloc(static_cast<size_t>(size) + 1, 1));
    if (buf == nullptr) {
        trc_set_err_msg("Failed to allocate %u bytes to hold the CSV file(%s) contents", size, csv_file_path);
        fclose(f);
        return nullptr;
    }
    if (fread(buf, size, 1, f) != 1) {
        trc_set_err_msg("Failed to CSV file (%s) contents, Reason: %s", csv_file_path,
                        ferror(f) ? strerror(errno) : "unexpected end of file");
        free(buf);
        fclose(f);
        return nullptr;
    }
    trc_csv* csv = trc_csv_load_from_string(buf);
    // The table holds its own copy of the text, so the read buffer can go.
    free(buf);
    fclose(f);
    return csv;
}
