// CSV reader: line classes, "^END^", cells kept verbatim, file loading.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "evtap_support.h"
#include "trc_csv.h"
#include "trc_utils.h"

namespace {

using Row = std::vector<std::optional<std::string>>;

struct CsvCase {
    const char* name;
    std::string text;
    // Counted in comma-separated cells, including those after ^END^: "a,b,^END^,d,e" gives 5
    // although its row stops after b. Skipped lines don't count, so "#c2,x,y,z" leaves the 2 of
    // "a,b" standing.
    int max_cols;
    std::vector<Row> rows;  // each row lists its entries up to and including the first none
};

// googletest prints a failing parameter through this operator, which it finds by
// argument-dependent lookup, so it has to stay in the namespace of CsvCase.
std::ostream& operator<<(std::ostream& os, const CsvCase& c) { return os << c.name; }

const std::nullopt_t none = std::nullopt;

std::vector<CsvCase> csv_cases() {
    return {
        {"header_and_short_row", "a,b,c\n1,2\n", 3, {{"a", "b", "c", none}, {"1", "2", none}}},
        {"cells_keep_blanks_and_cr", " a , b\r\nx,y \r\n", 2, {{" a ", " b\r", none}, {"x", "y \r", none}}},
        {"comment_lines_skipped", "# c\n  #c2,x,y,z\n\"#quoted\na,b\n", 2, {{"a", "b", none}}},
        {"hash_inside_data_is_data", "x#,y\n", 2, {{"x#", "y", none}}},
        {"empty_cells_kept", "a,,c,\n", 4, {{"a", "", "c", "", none}}},
        {"csv_empty_lines_skipped", "a\n , ,\t,\n,,^END^\n , , ^END^ \nb\n", 1, {{"a", none}, {"b", none}}},
        {"end_cuts_row_but_counts_columns", "a,b,^END^,d,e\n", 5, {{"a", "b", none}}},
        {"end_with_blank_cuts_row", "a,^END^ ,c\n", 3, {{"a", none}}},
        {"row_starting_with_end", "^END^,,\n", 3, {{none}}},
        {"runs_of_line_feeds", "a\n\n\n\nb", 1, {{"a", none}, {"b", none}}},
        {"last_line_without_line_feed", "a,b\nc", 2, {{"a", "b", none}, {"c", none}}},
        {"empty_text", "", 0, {}},
        {"comments_only", "# a,b,c\n#\n", 0, {}},
        {"no_quoting", "\"a,b\",c\n", 3, {{"\"a", "b\"", "c", none}}},
    };
}

class CsvLoad : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvLoad, RowsAndCells) {
    const CsvCase& c = GetParam();
    trc_csv* csv = trc_csv_load_from_string(c.text.c_str());
    ASSERT_NE(csv, nullptr) << trc_get_err_msg();
    EXPECT_EQ(csv->max_cols_num, c.max_cols);
    // Fatal on a mismatch, because the loops below index cells by the expected rows and could run
    // past the loaded ones.
    ASSERT_EQ(csv->rows_num, static_cast<int>(c.rows.size()));
    for (size_t r = 0; r < c.rows.size(); ++r) {
        const Row& want = c.rows[r];
        for (size_t col = 0; col < want.size(); ++col) {
            const char* got = csv->cells[r][col];
            if (want[col].has_value()) {
                ASSERT_NE(got, nullptr) << "row " << r << " col " << col;
                EXPECT_EQ(std::string(got), *want[col]) << "row " << r << " col " << col;
            } else {
                EXPECT_EQ(got, nullptr) << "row " << r << " col " << col;
            }
        }
        // Each row has max_cols_num + 1 slots, and those after its last cell are null. For "1,2"
        // in a three-column table the loop above covers slots 0 to 2 and this one covers slot 3.
        for (int col = static_cast<int>(want.size()); col <= csv->max_cols_num; ++col) {
            EXPECT_EQ(csv->cells[r][col], nullptr) << "row " << r << " col " << col;
        }
    }
    EXPECT_EQ(trc_csv_destroy(csv), TRC_RET_OK);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CsvLoad, ::testing::ValuesIn(csv_cases()),
                         [](const ::testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

// Blanks, tabs and commas make a line empty, and an ^END^ may close it. An ^END^ with commas after
// it is not empty: it loads as a row whose first cell is null.
TEST(CsvEmptyLine, Classes) {
    EXPECT_TRUE(trc_csv_is_empty_line(""));
    EXPECT_TRUE(trc_csv_is_empty_line(" ,,\t"));
    EXPECT_TRUE(trc_csv_is_empty_line(",,^END^"));
    EXPECT_TRUE(trc_csv_is_empty_line(" ^END^ "));
    EXPECT_FALSE(trc_csv_is_empty_line("^END^,,"));
    EXPECT_FALSE(trc_csv_is_empty_line(",a,"));
}

TEST(CsvDestroy, NoneIsRefused) {
    EXPECT_EQ(trc_csv_destroy(nullptr), TRC_RET_INVALID_OBJ_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "CSV object is not intialized so can't be destoryed");
}

TEST(CsvFile, LoadEmptyAndMissing) {
    std::string dir = make_temp_dir("csv");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/t.csv";
    { std::ofstream(path) << "# table\nSize,Enum\n3,X\n"; }
    // The temporary stream above closed at the end of its statement, so the text is in the file
    // before it is read.
    trc_csv* csv = trc_csv_load_from_file(path.c_str());
    ASSERT_NE(csv, nullptr);
    EXPECT_EQ(csv->rows_num, 2);
    EXPECT_STREQ(csv->cells[1][1], "X");
    trc_csv_destroy(csv);

    std::string empty = dir + "/empty.csv";
    { std::ofstream(empty).flush(); }
    // This marker shows that an empty file gives null without setting an error, unlike a file that
    // can't be opened.
    trc_set_err_msg("before");
    EXPECT_EQ(trc_csv_load_from_file(empty.c_str()), nullptr);
    EXPECT_STREQ(trc_get_err_msg(), "before");

    std::string missing = dir + "/missing.csv";
    EXPECT_EQ(trc_csv_load_from_file(missing.c_str()), nullptr);
    EXPECT_EQ(std::string(trc_get_err_msg()),
              "Failed to open the file for reading: " + missing + ", Reason: No such file or directory");

    // rmdir takes an empty directory only, so the files go first.
    unlink(path.c_str());
    unlink(empty.c_str());
    rmdir(dir.c_str());
}

}  // namespace
