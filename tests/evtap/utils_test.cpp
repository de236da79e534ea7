// Text and number helpers, names of the enumerations, and the run log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "evtap_support.h"
#include "trc_event_db.h"
#include "trc_types.h"
#include "trc_utils.h"

namespace {

// The result is compared for equality, so the function must return exactly -1, 0 or 1 and not just
// a value of the right sign.
struct CmpCase {
    const char* a;
    const char* b;
    int result;
};

// White space at both ends is ignored, and bytes such as 0xA0, 0x85 and 0x04 count as white space
// there. White space inside a text still counts: in "a b" against "a  b" the third characters are
// 'b' (0x62) and ' ' (0x20), which gives 1. The 0x80 row rules out a plain unsigned byte
// comparison, which would put 0x80 after 'a' (0x61).
TEST(TrcStringCmp, Table) {
    const CmpCase cases[] = {
        {" \tnrl  ", "nrl", 0}, {"nr", "nrl", -1}, {"nrl", "nr", 1},          {"", " \t ", 0},
        {"b", "a", 1},          {"a", "b", -1},    {"Nrl", "nrl", -1},        {"a b", "a  b", 1},
        {"\xA0x\x85", "x", 0},  {"\x80", "a", -1}, {"\x04nrl\r\n", "nrl", 0},
        // The common part ends in white space: what follows decides.
        {"a  ", "a b", -1},     {"a b", "a\t", 1}, {"ab ", "ab\t\n", 0}, {"a b", "a\tb", 1},
    };
    for (const CmpCase& c : cases) {
        EXPECT_EQ(trc_string_cmp(c.a, c.b), c.result) << "'" << c.a << "' vs '" << c.b << "'";
    }
}

struct NumCase {
    const char* text;
    trc_return_code rc;
    // Compared only when rc is TRC_RET_OK, so the zeros in the failing rows carry no expectation.
    uint32_t value;
    const char* err;  // expected last-error text, or nullptr when unchanged
};

// The prefix picks the base: "017" is octal, 1*8+7 = 15. "-1" wraps to 0xFFFFFFFF, while a
// magnitude of 2^32 is out of range with either sign. Trailing characters, even white space, still
// return TRC_RET_OK with the value of the leading digits but set the error text, so a caller that
// looks at the return code alone will not notice them.
TEST(TrcStringToU32, Table) {
    const NumCase cases[] = {
        {"0x1F", TRC_RET_OK, 31, nullptr},
        {"017", TRC_RET_OK, 15, nullptr},
        {"4294967295", TRC_RET_OK, 0xFFFFFFFFu, nullptr},
        {"-1", TRC_RET_OK, 0xFFFFFFFFu, nullptr},
        {"  42", TRC_RET_OK, 42, nullptr},
        {"4294967296", TRC_RET_SYNTAX_ERR, 0, "Integer is out of (32 bit widtt)range : 4294967296"},
        {"-4294967296", TRC_RET_SYNTAX_ERR, 0, "Integer is out of (32 bit widtt)range : -4294967296"},
        {"12ab", TRC_RET_OK, 12, "Bad integer string syntax: 12ab"},
        {"7 \r", TRC_RET_OK, 7, "Bad integer string syntax: 7 \r"},
        {"zz", TRC_RET_OK, 0, "Bad integer string syntax: zz"},
        {"", TRC_RET_SYNTAX_ERR, 0, "Bad integer string syntax: EMPTY STRING"},
        {nullptr, TRC_RET_INVALID_OBJ_ERR, 0, "Bad integer string : NULL"},
    };
    for (const NumCase& c : cases) {
        // The error text survives from one call to the next, so a known text is planted first;
        // finding it afterwards proves that the conversion left it alone.
        trc_set_err_msg("untouched");
        // Differs from every value in the table, so a conversion that reports success without
        // storing a result is caught.
        uint32_t v = 0xDEAD;
        trc_return_code rc = trc_string_to_u32(c.text, &v);
        SCOPED_TRACE(c.text != nullptr ? c.text : "NULL");
        EXPECT_EQ(rc, c.rc);
        if (rc == TRC_RET_OK) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_STREQ(trc_get_err_msg(), c.err != nullptr ? c.err : "untouched");
    }
}

// 0x100000000 is 2^32 and would become 0 if it passed through 32 bits. 18446744073709551616 is
// 2^64, one more than the largest value that fits.
TEST(TrcStringToU64, WideValuesAndRange) {
    uint64_t v = 0;
    EXPECT_EQ(trc_string_to_u64("0x100000000", &v), TRC_RET_OK);
    EXPECT_EQ(v, 0x100000000ull);
    EXPECT_EQ(trc_string_to_u64("18446744073709551616", &v), TRC_RET_SYNTAX_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Integer is out of (64 bit widtt)range : 18446744073709551616");
}

// A comment starts with '#' after optional white space, or directly after one opening quote. White
// space between that quote and the '#' makes it an ordinary line, and so does a '#' in a later
// cell.
TEST(TrcLines, CommentAndEmptyLines) {
    EXPECT_TRUE(trc_is_comment_line("  # note"));
    EXPECT_TRUE(trc_is_comment_line("\"#quoted,cell"));
    EXPECT_FALSE(trc_is_comment_line("a,#b"));
    EXPECT_FALSE(trc_is_comment_line("\" #"));
    EXPECT_FALSE(trc_is_comment_line(""));
    EXPECT_FALSE(trc_is_comment_line(" \t"));
    EXPECT_TRUE(trc_is_empty_line(""));
    // The byte 0x04 counts as blank here too, as in trc_string_cmp. A comma does not, so a row of
    // empty cells is not an empty line.
    EXPECT_TRUE(trc_is_empty_line(" \t\r\v\f\x04"));
    EXPECT_FALSE(trc_is_empty_line(" ,"));
}

// Device names are matched exactly: upper case or a leading blank gives TRC_VTX_DEV_UNKNOWN,
// unlike trc_string_cmp, which drops outer white space.
TEST(TrcTypes, NamesAndPredicates) {
    EXPECT_EQ(trc_vtx_device_from_str("fx3"), TRC_VTX_DEV_FERROX3);
    EXPECT_EQ(trc_vtx_device_from_str("FX3"), TRC_VTX_DEV_UNKNOWN);
    EXPECT_EQ(trc_vtx_device_from_str("unknown"), TRC_VTX_DEV_UNKNOWN);
    EXPECT_EQ(trc_vtx_device_from_str(" fx3"), TRC_VTX_DEV_UNKNOWN);
    // Values 0 to 12 must survive the way to a name and back. Value 13 is left out of that round
    // trip and must belong to no family.
    for (int d = 0; d <= 13; ++d) {
        auto dev = static_cast<trc_vtx_device_enum>(d);
        if (d < 13) {
            EXPECT_EQ(trc_vtx_device_from_str(trc_vtx_device_str(dev)), dev);
        }
        // Adding up the predicates checks two things at once: a device claimed by two families
        // gives 2 and one claimed by none gives 0. A new device therefore needs exactly one
        // predicate that accepts it.
        int families = trc_vtx_dev_is_fx(dev) + trc_vtx_dev_is_qk4(dev) + trc_vtx_dev_is_vq(dev) +
                       trc_vtx_dev_is_wz(dev) + trc_vtx_dev_is_nrl(dev) + trc_vtx_dev_is_wdl(dev);
        EXPECT_EQ(families, d == 13 ? 0 : 1) << d;
    }
    EXPECT_TRUE(trc_vtx_dev_is_fx(TRC_VTX_DEV_FERROX_PRO));
    EXPECT_TRUE(trc_vtx_dev_is_vq(TRC_VTX_DEV_VQ_SERDES));
    // Values outside an enumeration must yield a fallback text, because the name functions are
    // also called with numbers cast to the enumeration type.
    EXPECT_STREQ(trc_vtx_device_str(static_cast<trc_vtx_device_enum>(14)), "unknown");
    EXPECT_STREQ(trc_trace_mode_str(TRC_TRACE_MODE_NET), "Network Mode");
    EXPECT_STREQ(trc_trace_mode_str(static_cast<trc_trace_mode_enum>(7)), "Unknown Mode");
    EXPECT_STREQ(TRC_MEM_access_str(TRC_MEM_ACCESS_OBGW_DEV), "OB GW Access");
    EXPECT_STREQ(TRC_MEM_access_str(static_cast<trc_mem_access_enum>(-1)), "Unknown Access");
    EXPECT_STREQ(trc_get_exit_code_str(TRC_RET_QDT_ERR), "TRC_RET_QDT_ERR");
    EXPECT_STREQ(trc_get_exit_code_str(static_cast<trc_return_code>(8)), "TRC_RET_UNKNOWN_ERR");
}

TEST(TrcErrMsg, LongMessageIsCutAndCopyAllowsWrapping) {
    std::string big(3000, 'x');
    trc_set_err_msg("%s", big.c_str());
    // 1023 characters remain of 3000, which fill 1024 bytes together with the terminator.
    EXPECT_EQ(strlen(trc_get_err_msg()), 1023u);
    trc_set_err_msg("inner");
    const char* inner = trc_get_err_msg();
    // The argument comes from trc_get_err_msg itself, so the new text must be formatted before the
    // old one is overwritten. Callers rely on this to put their own context in front of a
    // lower-level reason.
    trc_set_err_msg("outer, Reason: %s", inner);
    EXPECT_STREQ(trc_get_err_msg(), "outer, Reason: inner");
}

TEST(TrcFileSize, SizeAndMissingFile) {
    std::string dir = make_temp_dir("size");
    std::string path = dir + "/f";
    { std::ofstream(path) << "12345"; }
    // The temporary stream above is destroyed at the end of its statement, so the five bytes have
    // reached the file by now.
    EXPECT_EQ(trc_get_file_size(path.c_str()), 5u);
    EXPECT_TRUE(is_path_dir(dir.c_str()));
    EXPECT_FALSE(is_path_dir(path.c_str()));
    // A directory gives 0, as an empty file would, so the error text is what tells a failure from
    // a size.
    EXPECT_EQ(trc_get_file_size(dir.c_str()), 0u);
    EXPECT_EQ(std::string(trc_get_err_msg()),
              "Failed to open the file for reading: " + dir + ", Reason: Is a directory");
    EXPECT_EQ(trc_get_file_size((dir + "/none").c_str()), 0u);
    EXPECT_EQ(std::string(trc_get_err_msg()),
              "Failed to open the file for reading: " + dir + "/none, Reason: No such file or directory");
    // The file goes first because rmdir refuses a directory that is not empty.
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// The run log keeps process-wide counters, so its whole life is one test.
TEST(TrcRunLog, EntriesCountersAndRemoval) {
    std::string dir = make_temp_dir("log");
    ASSERT_FALSE(dir.empty());

    // Without a recorded path nothing happens.
    trc_vtx_trace_lib_push_log(TRC_LIB_ERROR, "lost %d", 1);
    EXPECT_EQ(trc_vtx_trace_lib_get_log_info().num_of_errors, 0u);

    // An empty log is removed when it is closed.
    std::string empty_path = dir + "/empty.log";
    // Setting the path creates the file at once, which the stat below confirms before the close
    // removes it again.
    trc_vtx_trace_lib_set_log_file(empty_path.c_str());
    struct stat st;
    ASSERT_EQ(stat(empty_path.c_str(), &st), 0);
    trc_vtx_trace_lib_close_log_file(1);
    EXPECT_NE(stat(empty_path.c_str(), &st), 0);

    // An older file is cut to zero length; each entry is on disk at once.
    std::string path = dir + "/trc_run.log";
    { std::ofstream(path) << "stale contents\n"; }
    trc_vtx_trace_lib_set_log_file(path.c_str());
    EXPECT_EQ(read_file(path), "");
    trc_vtx_trace_lib_push_log(TRC_LIB_ERROR, "first %s", "error");
    // Errors and warnings share one running number, padded to four columns. It is still 0 here, so
    // the entry pushed without a path used up no number.
    EXPECT_EQ(read_file(path), "-E- [0   ]first error\n");
    trc_vtx_trace_lib_push_log(TRC_LIB_WARNING, "a warning");
    trc_vtx_trace_lib_push_log(static_cast<trc_vtx_trace_lib_log_type>(7), "any other kind warns");
    EXPECT_EQ(read_file(path), "-E- [0   ]first error\n-W- [1   ]a warning\n-W- [2   ]any other kind warns\n");
    trc_vtx_trace_lib_log_info info = trc_vtx_trace_lib_get_log_info();
    EXPECT_EQ(info.num_of_errors, 1u);
    EXPECT_EQ(info.num_of_warnings, 2u);

    // A log with entries stays.
    trc_vtx_trace_lib_close_log_file(1);
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // After the close an entry is dropped and not counted, so the error count stays at 1.
    trc_vtx_trace_lib_push_log(TRC_LIB_ERROR, "after close");
    EXPECT_EQ(trc_vtx_trace_lib_get_log_info().num_of_errors, 1u);

    // A planted link is refused with the open-failure message.
    std::string link = dir + "/link.log";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    // With no log open, the failure can only be seen on stderr.
    testing::internal::CaptureStderr();
    trc_vtx_trace_lib_set_log_file(link.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open log file: " + link + ", Reason: Too many levels of symbolic links\n");
    EXPECT_EQ(trc_lib_log_file_path, nullptr);
    trc_vtx_trace_lib_push_log(TRC_LIB_ERROR, "not written");
    // The link's target keeps its three lines, so the refused open neither truncated it nor let an
    // entry through.
    EXPECT_EQ(read_file(path), "-E- [0   ]first error\n-W- [1   ]a warning\n-W- [2   ]any other kind warns\n");

    // Loading an event without fields warns into the run log.
    std::string enums = dir + "/e.csv", filters = dir + "/f.csv", events = dir + "/v.csv";
    // Each stream is a temporary that closes at the end of its statement, so the loader below
    // finds complete files.
    std::ofstream(enums) << "Size,Enum,Value,Name\n1,B,0,x\n";
    std::ofstream(filters) << "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\nF,d,s,4,0,1,,x\n";
    // BARE has no field columns and draws the warning. FULL has one field and shows that a
    // complete event adds no entry.
    std::ofstream(events) << "EventNum,EventName,Mode,EnableBitAddr,EnableBitOffset,FieldName,Offset,Len,EnumType\n"
                             "0x21,BARE,,0x10,0\n7,FULL,,0x10,1,f,0,8,\n";
    std::string warn_log = dir + "/warn.log";
    trc_vtx_trace_lib_set_log_file(warn_log.c_str());
    trc_event_db* db = trc_event_db_load_csv(TRC_VTX_DEV_WDL, events.c_str(), enums.c_str(), filters.c_str(), 1);
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    trc_event_db_destroy(db);
    // The number 3 follows 0 to 2 of the earlier log: opening another file does not restart the
    // numbering, and the dropped entries took no number.
    EXPECT_EQ(read_file(warn_log),
              "-W- [3   ]Event[0x21] Event Name: BARE, doesn't contain any field - setting default one...\n");
    trc_vtx_trace_lib_close_log_file(1);
    EXPECT_EQ(stat(warn_log.c_str(), &st), 0);

    // empty.log is not in the list because closing it already removed it. The rest must go before
    // rmdir can succeed.
    for (const std::string& f : {link, path, enums, filters, events, warn_log}) {
        unlink(f.c_str());
    }
    rmdir(dir.c_str());
}

// Repeated entries: each text is written for its first ten occurrences and,
// when it came more often, once more at the end with its count; a format
// gives at most a thousand distinct texts. Entries are numbered across the
// process, so the logs are compared without their numbers.
struct RepeatCase {
    const char* name;
    // Entries in order: the format's argument and how many times in a row.
    std::vector<std::pair<std::string, int>> pushes;
    // The whole log with the bracketed numbers taken out, so a line reads "-E- a".
    std::string expected;
};

// Lets the test framework print the case name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const RepeatCase& c) { return os << c.name; }

std::string lines_of(const std::string& text, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) {
        s += "-E- " + text + "\n";
    }
    return s;
}

// The long case pushes t0 to t1002. The first thousand, t0 to t999, are written; t1000, t1001 and
// t1002 exceed the bound and appear only as "3 more", with t1002 as the last.
std::vector<RepeatCase> repeat_cases() {
    std::vector<std::pair<std::string, int>> many;
    std::string many_lines;
    for (int i = 0; i < 1003; ++i) {
        many.push_back({"t" + std::to_string(i), 1});
        many_lines += i < 1000 ? lines_of("t" + std::to_string(i), 1) : "";
    }
    // In the first case "a" comes 3+7 = 10 times, just at the limit, so no closing count follows.
    // In the third it comes 12+3 = 15 times: entries in between do not restart its count, and the
    // final three add no lines. "c" stays below the limit and gets no closing line.
    return {
        {"few_repeats_as_they_come",
         {{"a", 3}, {"b", 1}, {"a", 7}},
         lines_of("a", 3) + lines_of("b", 1) + lines_of("a", 7)},
        {"tenth_is_the_last_written", {{"a", 11}}, lines_of("a", 10) + "-E- Occurred 11 times in all: a\n"},
        {"counts_at_the_end_in_first_seen_order",
         {{"a", 12}, {"b", 20}, {"c", 2}, {"a", 3}},
         lines_of("a", 10) + lines_of("b", 10) + lines_of("c", 2) + "-E- Occurred 15 times in all: a\n" +
             "-E- Occurred 20 times in all: b\n"},
        {"distinct_texts_of_one_format_are_bounded", many,
         many_lines + "-E- 3 more entries of this kind were not written, the last of them: t1002\n"},
    };
}

class RunLogRepeats : public ::testing::TestWithParam<RepeatCase> {};

// The cases reuse the text "a" under the same format, so when they share a process the repeat
// counts must start afresh with each log.
TEST_P(RunLogRepeats, Log) {
    const RepeatCase& c = GetParam();
    const std::string dir = make_temp_dir("evtap_repeats");
    const std::string path = dir + "/trc_run.log";
    trc_vtx_trace_lib_set_log_file(path.c_str());
    for (const auto& [text, times] : c.pushes) {
        for (int i = 0; i < times; ++i) {
            // All texts go through the one format "%s", which is what makes them share the bound
            // on distinct texts.
            trc_vtx_trace_lib_push_log(TRC_LIB_ERROR, "%s", text.c_str());
        }
    }
    // The closing counts are written by this call, so the file is read only afterwards.
    trc_vtx_trace_lib_close_log_file(0);
    std::string unnumbered;
    const std::string raw = read_file(path);
    for (size_t i = 0; i < raw.size(); ++i) {
        unnumbered += raw[i];
        // The blank is kept and the index jumps to "]", which the loop's increment then passes.
        // "-E- [0   ]a" thus becomes "-E- a".
        if (raw.compare(i, 2, " [") == 0) {
            i = raw.find("]", i);
        }
    }
    EXPECT_EQ(unnumbered, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RunLogRepeats, ::testing::ValuesIn(repeat_cases()),
                         [](const ::testing::TestParamInfo<RepeatCase>& i) { return std::string(i.param.name); });

}  // namespace
