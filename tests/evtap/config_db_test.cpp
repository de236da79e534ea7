// The collector's configuration file: tokens, grammar, tables and the
// loader's messages, as tables of files and what each must load to.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "evtap_support.h"
#include "trc_config_db.h"
#include "trc_utils.h"

namespace {

// Puts every test file in one temporary directory, made on the first call and kept for the whole
// run. The files differ only by name, so a second call with the same name replaces the earlier
// content. Returns the path to hand to the loader.
std::string write_cfg(const std::string& name, const std::string& text) {
    static const std::string dir = make_temp_dir("config_db");
    const std::string path = dir + "/" + name + ".cfg";
    // Binary mode keeps the bytes as the case wrote them, which matters for cases with "\r\n" or
    // without a final line end. The stream is a temporary, so it is flushed and closed at the end
    // of this statement, before the loader opens the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A unique_ptr calls its deleter only for a non-null pointer. The null from a failed load
// therefore never reaches trc_config_db_destroy, which would answer it with an error and a message
// of its own.
struct DbDeleter {
    void operator()(trc_config_db* db) const { trc_config_db_destroy(db); }
};
using DbPtr = std::unique_ptr<trc_config_db, DbDeleter>;

// Builds the long names and the files with many entries. A count of zero or less gives an empty
// string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

std::string syntax_error(int line, const std::string& token, const std::string& reason = "") {
    std::string msg = "syntax error in line: " + std::to_string(line) +
                      " (or between lines: " + std::to_string(line > 0 ? line - 1 : 0) + "-" + std::to_string(line) +
                      ") - unexpected or illegal token: <" + token + ">";
    return reason.empty() ? msg : msg + " (" + reason + ")";
}

// ------------------------------------------------------------ loads

struct LoadCase {
    const char* name;
    // A std::string, since some cases are put together at run time with repeat and the long names.
    std::string text;
    // Runs only after a successful load, so it may use the database without a null check.
    std::function<void(const trc_config_db&)> check;
};

// GoogleTest finds this overload through the namespace of the type and prints the case by name in
// its output.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class ConfigLoads : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ConfigLoads, TablesHoldTheEntries) {
    const LoadCase& c = GetParam();
    DbPtr db(trc_config_db_load(write_cfg(c.name, c.text).c_str()));
    // Must be fatal, because the next line dereferences the pointer. On failure the loader's own
    // message is shown.
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    c.check(*db);
}

void expect_reg(const trc_config_db_crspace_entry& e, uint32_t addr, uint32_t start, uint32_t len, uint32_t data) {
    EXPECT_EQ(e.hw_addr.addr, addr);
    EXPECT_EQ(e.hw_addr.start_bit, start);
    EXPECT_EQ(e.hw_addr.len, len);
    EXPECT_EQ(e.data, data);
}

// The chooser is the name written in place of a number. It is an empty string, not null, for
// entries that give a number.
void expect_event(const trc_config_db_event_entry& e, const char* name, uint32_t enable, const char* chooser) {
    EXPECT_STREQ(e.event_name, name);
    EXPECT_EQ(e.enable, enable);
    EXPECT_STREQ(e.cr_cf_enable_name, chooser);
}

// One letter and 126 more make 127 characters, the longest name accepted. The refusal case
// name_of_128 adds a single "x" to it.
const std::string k127 = "E" + repeat("x", 126);
// One letter and 32 more make 33 characters, the limit for filter and sub-filter names alike.
const std::string k33 = "F" + repeat("y", 32);

// The name of a case serves twice, as the file name and, through the last argument, as the test's
// suffix. It must be unique within the suite and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoads,
    ::testing::Values(
        LoadCase{"device_only", "OP1 fx3\n",
                 [](const trc_config_db& db) {
                     EXPECT_EQ(db.vtx_dev, TRC_VTX_DEV_FERROX3);
                     EXPECT_EQ(db.event_num, 0u);
                     EXPECT_EQ(db.filter_num, 0u);
                 }},
        LoadCase{"plain_vq", "OP1 vq", [](const trc_config_db& db) { EXPECT_EQ(db.vtx_dev, TRC_VTX_DEV_VQ); }},
        LoadCase{"later_device_wins", "OP1 fx1\nOP1 nrl\n",
                 [](const trc_config_db& db) { EXPECT_EQ(db.vtx_dev, TRC_VTX_DEV_NRL); }},
        LoadCase{"register_addresses",
                 "OP1 wz\nOP3 0x100.4:3 1\nOP3 0x100.8 2\nOP3 0x100:16 3\nOP3 64 7\nOP3 0X1f.0x8:0x4 9\n",
                 [](const trc_config_db& db) {
                     // The count is asserted first, as a fatal check, so that the lines below do
                     // not read entries that were never filled.
                     ASSERT_EQ(db.crspace_num, 5u);
                     expect_reg(db.crspace_arr[0], 0x100, 4, 3, 1);
                     // Without a length the field runs to the top of the 32-bit register: start
                     // bit 8 leaves 32 - 8 = 24 bits.
                     expect_reg(db.crspace_arr[1], 0x100, 8, 24, 2);
                     // A length without a start bit counts from bit 0.
                     expect_reg(db.crspace_arr[2], 0x100, 0, 16, 3);
                     // An address alone means the whole register, bits 0 to 31. Without "0x" the
                     // address is decimal.
                     expect_reg(db.crspace_arr[3], 64, 0, 32, 7);
                     // Bit numbers and lengths written with "0x" are hexadecimal.
                     expect_reg(db.crspace_arr[4], 0x1f, 8, 4, 9);
                 }},
        LoadCase{"events", "OP1 qk4\nOP4 EV_A 0\nOP4 EV_B SOME_VALUE\nOP4 EV_C 010\nOP4 NA.x(1)/2 0x1F\n",
                 [](const trc_config_db& db) {
                     ASSERT_EQ(db.event_num, 4u);
                     expect_event(db.event_arr[0], "EV_A", 0, "");
                     // A name in place of the number is stored as the chooser, and enable becomes
                     // 1.
                     expect_event(db.event_arr[1], "EV_B", 1, "SOME_VALUE");
                     // A leading zero makes the number octal, so 010 is 8.
                     expect_event(db.event_arr[2], "EV_C", 8, "");
                     // Event names may hold dots, parentheses and slashes, and may contain digits.
                     expect_event(db.event_arr[3], "NA.x(1)/2", 31, "");
                 }},
        LoadCase{"filters", "OP1 fx2\nOP5 F1 a=1, b=2\nOP5 F2\nOP5 F3 , c=3\n",
                 [](const trc_config_db& db) {
                     ASSERT_EQ(db.filter_num, 3u);
                     EXPECT_STREQ(db.filter_arr[0].filter_name, "F1");
                     ASSERT_EQ(db.filter_arr[0].subfilter_num, 2u);
                     EXPECT_STREQ(db.filter_arr[0].subfilter_arr[0].subfilter_name, "a");
                     EXPECT_EQ(db.filter_arr[0].subfilter_arr[0].val, 1u);
                     EXPECT_STREQ(db.filter_arr[0].subfilter_arr[1].subfilter_name, "b");
                     EXPECT_EQ(db.filter_arr[0].subfilter_arr[1].val, 2u);
                     EXPECT_STREQ(db.filter_arr[1].filter_name, "F2");
                     // A filter without sub-filters is a valid entry with an empty list.
                     EXPECT_EQ(db.filter_arr[1].subfilter_num, 0u);
                     EXPECT_STREQ(db.filter_arr[2].filter_name, "F3");
                     // The comma straight after the filter name is skipped and does not count as
                     // an empty sub-filter.
                     ASSERT_EQ(db.filter_arr[2].subfilter_num, 1u);
                     EXPECT_EQ(db.filter_arr[2].subfilter_arr[0].val, 3u);
                 }},
        LoadCase{"separators_and_comments",
                 "# header\nOP1 nrl # family\n|OP4 # split entry\n EV_A\n|\n 5 | OP2 ATTR 7 OP2 B 0x100000005\r\n",
                 [](const trc_config_db& db) {
                     EXPECT_EQ(db.vtx_dev, TRC_VTX_DEV_NRL);
                     // The entry is spread over four lines with bars and a comment between its
                     // parts, and still reads as OP4 EV_A 5. Line ends and bars only separate
                     // tokens.
                     ASSERT_EQ(db.event_num, 1u);
                     expect_event(db.event_arr[0], "EV_A", 5, "");
                     // Two entries on one line are both taken, so an entry needs no line of its
                     // own.
                     ASSERT_EQ(db.cfg_num, 2u);
                     EXPECT_STREQ(db.cfg_arr[0].attribute, "ATTR");
                     EXPECT_EQ(db.cfg_arr[0].value, 7u);
                     // Tables keep the low 32 bits of a number.
                     EXPECT_EQ(db.cfg_arr[1].value, 5u);
                 }},
        LoadCase{"longest_names", "OP1 vq_fcoe\nOP4 " + k127 + " 1\nOP5 " + k33 + " " + k33 + "=4\n",
                 [](const trc_config_db& db) {
                     EXPECT_EQ(db.vtx_dev, TRC_VTX_DEV_VQ_FCOE);
                     EXPECT_EQ(std::string(db.event_arr[0].event_name), k127);
                     EXPECT_EQ(std::string(db.filter_arr[0].filter_name), k33);
                     EXPECT_EQ(std::string(db.filter_arr[0].subfilter_arr[0].subfilter_name), k33);
                 }},
        LoadCase{"full_tables",
                 "OP1 fx1\n" + repeat("OP4 E 1\n", 1024) + repeat("OP2 A 1\n", 32) + repeat("OP3 4 1\n", 32) +
                     repeat("OP5 F a=1,b=1,c=1,d=1,e=1,f=1,g=1,h=1\n", 16),
                 [](const trc_config_db& db) {
                     // Each table is filled exactly to its limit here. The refusal cases
                     // event_1025, cfg_33, crspace_33, filter_17 and subfilter_9 go one entry
                     // further.
                     EXPECT_EQ(db.event_num, 1024u);
                     EXPECT_EQ(db.cfg_num, 32u);
                     EXPECT_EQ(db.crspace_num, 32u);
                     EXPECT_EQ(db.filter_num, 16u);
                     // The limit of eight holds for each filter entry, not for the table: 16
                     // entries with 8 sub-filters each are accepted.
                     EXPECT_EQ(db.filter_arr[15].subfilter_num, 8u);
                 }}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ refusals

struct RefusalCase {
    const char* name;
    std::string text;
    // Compared in full, including the token, which shows where the loader noticed the fault. A
    // filter name that is too long is reported at the name itself, but a sub-filter name only at
    // its value, so subfilter_name_of_34 expects "1".
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ConfigRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ConfigRefusals, LoadFailsWithTheMessage) {
    const RefusalCase& c = GetParam();
    // Some refused files make the loader write to standard error. That output is captured and
    // dropped here; BadCharactersAreReportedOnStandardError checks its text.
    testing::internal::CaptureStderr();
    trc_config_db* db = trc_config_db_load(write_cfg(c.name, c.text).c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(trc_get_err_msg(), c.message);
    EXPECT_EQ(db, nullptr);
    // The expectations above do not end the test, so a load that wrongly succeeds still has to be
    // released here.
    if (db != nullptr) {
        trc_config_db_destroy(db);
    }
}

// The message ends in "unknown" whatever the file held: no device entry at all, FX3 in upper case,
// or the word itself.
const std::string kUnknownDevice = "Unknown/Unsupported device in configuration file: unknown";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRefusals,
    ::testing::Values(
        RefusalCase{"empty_file", "", kUnknownDevice}, RefusalCase{"no_device", "OP4 EV_A 1\n", kUnknownDevice},
        RefusalCase{"family_in_upper_case", "OP1 FX3\n", kUnknownDevice},
        RefusalCase{"family_unknown", "OP1 unknown\n", kUnknownDevice},
        RefusalCase{"semicolon", "OP1 fx1\nOP4 EV_A 1;\n", syntax_error(2, ";")},
        RefusalCase{"dash_in_name", "OP1 fx1\nOP4 EV-A 1\n", syntax_error(2, "-")},
        RefusalCase{"quote", "OP1 fx1\nOP4 \"EV\" 1\n", syntax_error(2, "\"")},
        RefusalCase{"cfg_without_number", "OP1 fx1\nOP2 ATTR\nOP4 E 1\n", syntax_error(3, "OP4")},
        // The counter is read after the offending token: line ends before it
        // widen the range.
        RefusalCase{"error_after_blank_lines", "OP1 fx1\nOP2 ATTR\n\n\nOP4 E 1\n", syntax_error(5, "OP4")},
        RefusalCase{"stray_character_in_first_line", "OP4 EV_A 1$\n", syntax_error(1, "$")},
        RefusalCase{"number_then_name", "OP1 fx1 OP4 EV_A 1x\n", syntax_error(1, "x")},
        RefusalCase{"opcode_with_two_digits", "OP1 fx1\nOP12 x\n", syntax_error(2, "OP12")},
        RefusalCase{"lower_case_opcode", "OP1 fx1\nop4 E 1\n", syntax_error(2, "op4")},
        // The end of the file, after the last line end, is the token here.
        RefusalCase{"subfilter_without_value", "OP1 fx1\nOP5 F a=\n", syntax_error(3, "")},
        RefusalCase{"number_beyond_64_bits", "OP1 fx1\nOP4 E 18446744073709551616\n",
                    syntax_error(2, "18446744073709551616")},
        // A number must be wholly a number of its base.
        RefusalCase{"octal_with_nine", "OP1 fx1\nOP4 E 09\n", syntax_error(2, "09", "not a number in its base")},
        RefusalCase{"register_part_beyond_32_bits", "OP1 fx1\nOP3 0x100000000.1 1\n",
                    syntax_error(2, "0x100000000.1", "the parts of a register address fit in 32 bits")},
        // Names and tables that do not fit are refused, not cut or overrun.
        RefusalCase{"name_of_128", "OP1 fx1\nOP4 " + k127 + "x 1\n",
                    syntax_error(2, k127 + "x", "names have at most 127 characters")},
        RefusalCase{"filter_name_of_34", "OP1 fx1\nOP5 " + k33 + "z a=1\n",
                    syntax_error(2, k33 + "z", "filter and sub-filter names have at most 33 characters")},
        RefusalCase{"subfilter_name_of_34", "OP1 fx1\nOP5 F " + k33 + "z=1\n",
                    syntax_error(2, "1", "filter and sub-filter names have at most 33 characters")},
        RefusalCase{"event_1025", "OP1 fx1\n" + repeat("OP4 E 1\n", 1025),
                    syntax_error(1026, "1", "more than 1024 event entries")},
        RefusalCase{"cfg_33", "OP1 fx1\n" + repeat("OP2 A 1\n", 33),
                    syntax_error(34, "1", "more than 32 configuration entries")},
        RefusalCase{"crspace_33", "OP1 fx1\n" + repeat("OP3 0x4:1 1\n", 33),
                    syntax_error(34, "1", "more than 32 CR-space entries")},
        RefusalCase{"filter_17", "OP1 fx1\n" + repeat("OP5 F\n", 16) + "OP5 G a=1\n",
                    syntax_error(18, "G", "more than 16 filter entries")},
        RefusalCase{"subfilter_9", "OP1 fx1\nOP5 F a=1,b=1,c=1,d=1,e=1,f=1,g=1,h=1,i=9\n",
                    syntax_error(2, "9", "more than 8 sub-filters in one filter entry")}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ loader

TEST(ConfigLoader, BadCharactersAreReportedOnStandardError) {
    testing::internal::CaptureStderr();
    trc_config_db* db = trc_config_db_load(write_cfg("invalid_token", "OP1 fx1 OP4 E-1 1\n").c_str());
    // Compared as a whole, so any further output on standard error would fail the test. Reading
    // the capture also ends it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid Token: -\n");
    EXPECT_EQ(db, nullptr);
}

TEST(ConfigLoader, PathsThatCannotBeRead) {
    const std::string dir = make_temp_dir("config_db_dir");
    // The directory exists but is not a file, and is refused with a message of its own.
    EXPECT_EQ(trc_config_db_load(dir.c_str()), nullptr);
    EXPECT_EQ(std::string(trc_get_err_msg()),
              "The given configuration file path (" + dir + ") is direcoty, file path must be given");
    // The directory exists and the file does not, so the system's reason for the failed open
    // closes the message.
    const std::string missing = dir + "/missing.cfg";
    EXPECT_EQ(trc_config_db_load(missing.c_str()), nullptr);
    EXPECT_EQ(std::string(trc_get_err_msg()),
              "Failed to open the configuration file for reading: " + missing + ", Reason: No such file or directory");
    // Destroying null is an error that is reported by return code and message.
    EXPECT_EQ(trc_config_db_destroy(nullptr), TRC_RET_INVALID_OBJ_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Configuration file DB object was not allocated");
}

TEST(ConfigLoader, EachLoadStartsAfresh) {
    // A load that stops half way leaves neither input nor line count behind.
    testing::internal::CaptureStderr();
    EXPECT_EQ(trc_config_db_load(write_cfg("half", "OP1 fx1\n\n\nOP4 E 1 ; OP4 F 2\nOP4 G 3\n").c_str()), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(trc_get_err_msg(), syntax_error(4, ";"));
    EXPECT_EQ(trc_config_db_load(write_cfg("second", "OP1 wz\nOP4 E 1;\n").c_str()), nullptr);
    EXPECT_EQ(trc_get_err_msg(), syntax_error(2, ";"));
    DbPtr db(trc_config_db_load(write_cfg("third", "OP1 wz\nOP4 E 1\n").c_str()));
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    // Exactly one event shows that neither the entries already read from the first file nor its
    // unread rest reached this database.
    EXPECT_EQ(db->event_num, 1u);
}

}  // namespace
