// `evtap --parse` run as a program on dumps written with the dump-file
// writer, with the built-in tables: messages, header line, event lines,
// statistics, the output file and the failures, byte for byte.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "evtap_support.h"
#include "trc_trace_dump.h"
#include "trc_utils.h"

namespace {

struct DumpSpec {
    uint32_t dev_freq = 1000;
    uint32_t chunk = 32;
};

// A dump of fx1 words.
void write_words(const std::string& path, const DumpSpec& spec, const std::vector<uint64_t>& words) {
    trc_dump d;
    memset(&d, 0, sizeof(d));
    tools_evtap_dump_header* h = &d.dump_header.static_header;
    h->dev_freq = spec.dev_freq;
    h->vtx_device_type = TRC_VTX_DEV_FERROX;
    h->event_num = static_cast<uint32_t>(words.size());
    h->chunk_size = spec.chunk;
    h->ts_event_id = 0;
    h->trc_mode = TRC_TRACE_MODE_MEM;
    std::vector<trc_event> events(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        trc_event_init64(&events[i], words[i], TRC_VTX_DEV_FERROX);
    }
    d.events = events.data();
    ASSERT_EQ(trc_dump_save_file(&d, path.c_str()), TRC_RET_OK) << trc_get_err_msg();
}

// Timestamp events (id 0) around one PKT_RX and one id the built-in tables
// do not know.
void write_dump(const std::string& path, const DumpSpec& spec) {
    write_words(path, spec,
                {
                    0x1000,
                    (2ull << 56) | (0x12000042ull << 8) | 0x05,  // PKT_RX qpn 0x42, RDMA_WRITE, PORT1
                    (0x30ull << 56) | 0x06,                      // unknown id 0x30
                    0x1010,
                    0x1020,
                });
}

std::string head(const std::string& p, const std::string& freq = "1000") {
    return p + "-I-\tLoading TRC dump file: in.trc\n" + p + "-I-\tSuccessfully loaded the TRC dump file\n" + p +
           "Device frequency: " + freq + "MHz\n" + p + "-I-\tStarting parsing the event from dump file...\n" +
           "#time stamp, unreliable, lost, mising TS, event name\n";
}

std::string tail(const std::string& p) {
    return p + "-I-\tParsed all events\n\n\n" + p + "-I-\tStatistics:\n" + p +
           "-I-\t======================================\n" + p + "-I-\tLost Events                 : 0\n" + p +
           "-I-\tUnreliable Events           : 0\n" + p + "-I-\tEvents                      : 2\n" + p +
           "-I-\tSync Events                 : 0\n" + p + "-I-\tTimestamp Events            : 3\n" + p +
           "-I-\tTotal Events                : 5\n" + p + "-I-\t======================================\n";
}

const std::string kText = "PKT_RX            qpn: 0x42  opcode: RDMA_WRITE port: PORT1 ";
const std::string kCsvText = "PKT_RX            ,qpn,0x42  ,opcode,RDMA_WRITE ,port,PORT1 ";
const std::string kFailed = "-E-\tFailed to parse events\n";
const std::string kClosed = "-E-\tStandard output is closed: the output would be lost\n";

// What standard error says when event lines could not be written.
std::string lost_after(const std::string& where, const std::string& reason) {
    return "-E-\tFailed to write the event lines to: " + where + ", Reason: " + reason +
           "; only what was written before the failure is there\n";
}


struct ModeCase {
    const char* name;
    DumpSpec dump;
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string file;  // expected content of out.txt, when given
};

std::vector<ModeCase> mode_cases() {
    DumpSpec no_freq;
    no_freq.dev_freq = 0;
    DumpSpec no_chunk;
    no_chunk.chunk = 0;
    return {
        {"text", {}, {}, head("") + "000000004101    " + kText + "\n" + tail(""), 0, ""},
        {"hex_timestamps",
         {},
         {"--ts_format", "hex"},
         head("") + "0x0000000000001005     " + kText + "\n" + tail(""),
         0,
         ""},
        {"csv", {}, {"--csv_mode"}, head("#") + "000000004101, , , , " + kCsvText + "\n" + tail("#"), 0, ""},
        {"print_file", {}, {"--print_file", "out.txt"}, head("") + tail(""), 0, "000000004101    " + kText + "\n"},
        {"real_ts_without_frequency",
         no_freq,
         {"-r"},
         "-I-\tLoading TRC dump file: in.trc\n-I-\tSuccessfully loaded the TRC dump file\n"
         "-E-\tFailed to get the device frequency while recording events, don't run with [-r|--real_ts]\n" +
             kFailed,
         1,
         ""},
        {"no_frequency_without_real_ts",
         no_freq,
         {},
         head("", "0") + "000000004101    " + kText + "\n" + tail(""),
         0,
         ""},
        {"chunk_size_zero",
         no_chunk,
         {},
         "-I-\tLoading TRC dump file: in.trc\n-I-\tSuccessfully loaded the TRC dump file\n"
         "-E-\tFailed to initialize the parser, Reason: Invalid chunk size in the dump header: 0, allowed [1-4096]\n" +
             kFailed,
         1,
         ""},
        {"output_file_cannot_be_created",
         {},
         {"--print_file", "nodir/out.txt"},
         "-E-\tFailed to open output file: nodir/out.txt for writing, Reason: No such file or directory" + kFailed,
         1,
         ""},
    };
}

class ParseMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ParseMode, Run) {
    const ModeCase& c = GetParam();
    const std::string dir = make_temp_dir("evtap_parse");
    write_dump(dir + "/in.trc", c.dump);
    std::vector<std::string> args = {"--parse", "-i", "in.trc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_process(EVTAP_BIN, args, run_in(dir, "evtap"));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status(), c.status);
    if (!c.file.empty()) {
        EXPECT_EQ(read_file(dir + "/out.txt"), c.file);
    }
    if (c.status == 0) {
        // The unknown id was logged, so the run log stays.
        const std::string log = read_file(dir + "/trc_run.log");
        EXPECT_NE(log.find("]Can't find parsing for EventId[0x30]: Can't find the event id(0x30) in the EVENTS DB"),
                  std::string::npos)
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParseMode, ::testing::ValuesIn(mode_cases()),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// Output that cannot be written fails the run, with the reason where it can
// be seen: on standard error once standard output itself is broken.
struct OutputCase {
    const char* name;
    std::vector<std::string> args;
    std::string stdout_to;  // empty: collected
    std::string out;
    std::string err;
    int status;
};

std::vector<OutputCase> output_cases() {
    const std::string loaded = "-I-\tLoading TRC dump file: in.trc\n-I-\tSuccessfully loaded the TRC dump file\n";
    return {
        {"stdout_full",
         {},
         "/dev/full",
         "",
         "-E-\tError while parsing events: Failed to write parsed events to the output stream, Reason: No space left "
         "on device\n" +
             lost_after("standard output", "No space left on device") + kFailed +
             "-E-\tFailed to write to standard output\n",
         1},
        {"print_file_full",
         {"-f", "/dev/full"},
         "",
         head("") +
             "-E-\tError while parsing events: Failed to write parsed events to the output stream, Reason: No space "
             "left on device\n" +
             kFailed,
         lost_after("/dev/full", "No space left on device"),
         1},
        {"help_to_full_stdout", {"--help"}, "/dev/full", "", "-E-\tFailed to write to standard output\n", 1},
        // Lines for a standard output closed at the start would be lost:
        // the run fails before it reads the dump, whatever spelling leads
        // there. With a file they go there (and the run log must not take
        // the closed descriptor's place).
        {"stdout_closed", {}, test_support::kClosedOutput, "", kClosed, 1},
        {"print_file_names_closed_stdout", {"-f", "/dev/stdout"}, test_support::kClosedOutput, "", kClosed, 1},
        {"print_file_with_stdout_closed", {"-f", "out.txt"}, test_support::kClosedOutput, "", "", 0},
        // The help and version texts are all those runs print.
        {"help_to_closed_stdout", {"--help"}, test_support::kClosedOutput, "", kClosed, 1},
        {"version_to_closed_stdout", {"--version"}, test_support::kClosedOutput, "", kClosed, 1},
    };
}

std::ostream& operator<<(std::ostream& os, const OutputCase& c) { return os << c.name; }

class ParseModeOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ParseModeOutput, Run) {
    const OutputCase& c = GetParam();
    const std::string dir = make_temp_dir("evtap_output");
    write_dump(dir + "/in.trc", DumpSpec());
    std::vector<std::string> args = {"--parse", "-i", "in.trc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_process(EVTAP_BIN, args, run_in(dir, "evtap", c.stdout_to));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status(), c.status);
    if (c.status == 0) {
        EXPECT_EQ(read_file(dir + "/trc_run.log"),
                  "-W- [0   ]Event[0x6] Event Name: HEARTBEAT, doesn't contain any field - setting default one...\n"
                  "-E- [1   ]Can't find parsing for EventId[0x30]: Can't find the event id(0x30) in the EVENTS DB\n\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParseModeOutput, ::testing::ValuesIn(output_cases()),
                         [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

// An output that names the input dump, by any path, is refused before the
// dump is cut: it stays whole and the run fails.
struct SameFileCase {
    const char* name;
    std::string output;
    enum Link { kNone, kHard, kSymbolic } link;
};

std::ostream& operator<<(std::ostream& os, const SameFileCase& c) { return os << c.name; }

class ParseModeSameFile : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(ParseModeSameFile, IsRefused) {
    const SameFileCase& c = GetParam();
    const std::string dir = make_temp_dir("evtap_same");
    write_dump(dir + "/in.trc", DumpSpec());
    const std::string before = read_file(dir + "/in.trc");
    if (c.link == SameFileCase::kHard) {
        ASSERT_EQ(link((dir + "/in.trc").c_str(), (dir + "/" + c.output).c_str()), 0);
    } else if (c.link == SameFileCase::kSymbolic) {
        ASSERT_EQ(symlink("in.trc", (dir + "/" + c.output).c_str()), 0);
    }
    ProcessResult r = run_process(EVTAP_BIN, {"--parse", "-i", "in.trc", "-f", c.output}, run_in(dir, "evtap"));
    EXPECT_EQ(r.out, "-E-\tOutput file: " + c.output +
                         " is the same file as the input: in.trc, refusing to overwrite it\n" + kFailed);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status(), 1);
    EXPECT_EQ(read_file(dir + "/in.trc"), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseModeSameFile,
                         ::testing::Values(SameFileCase{"same_path", "in.trc", SameFileCase::kNone},
                                           SameFileCase{"other_spelling", "./in.trc", SameFileCase::kNone},
                                           SameFileCase{"hard_link", "hard.trc", SameFileCase::kHard},
                                           SameFileCase{"symbolic_link", "sym.trc", SameFileCase::kSymbolic}),
                         [](const ::testing::TestParamInfo<SameFileCase>& i) { return std::string(i.param.name); });

// A named output file is created or cut at the start and takes the lines
// as the parse releases them, in place (its mode, and any link to it,
// stay): a parse that fails part-way (refused by the reorder buffer, or a
// write cut short by the file-size limit, as a full disk would) leaves the
// lines written before, and one that fails before parsing an empty file.
struct PrintFileCase {
    const char* name;
    DumpSpec dump;
    std::vector<std::string> args;
    size_t events;      // PKT_RX events between the first two timestamps
    rlim_t size_limit;  // 0: none
    enum Link { kNone, kToOld, kDangling } link;  // what -f names
    int status;
    std::string file;  // what the file -f leads to holds afterwards
    std::string err;
};

std::ostream& operator<<(std::ostream& os, const PrintFileCase& c) { return os << c.name; }

// `n` event lines of a PKT_RX between the first two timestamps.
std::string pkt_lines(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += "000000004101    " + kText + "\n";
    }
    return s;
}

// Words of the case: its PKT_RX events between two timestamps; the
// refused case then gives a third timestamp, so that the events before the
// second are released, and six chunks of events without one: the sixth is
// refused, as the buffer then holds more than four.
std::vector<uint64_t> print_file_words(const PrintFileCase& c) {
    const uint64_t pkt = (2ull << 56) | (0x12000042ull << 8) | 0x05;
    std::vector<uint64_t> words = {0x1000};
    words.insert(words.end(), c.events, pkt);
    words.push_back(0x1010);
    if (std::string(c.name).find("refused") != std::string::npos) {
        words.push_back(0x1020);
        words.insert(words.end(), 6 * c.dump.chunk, pkt);
    }
    return words;
}

// Whether `got` is `want`; else where they part, in a few words.
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
    if (got == want) {
        return ::testing::AssertionSuccess();
    }
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    return ::testing::AssertionFailure() << got.size() << " bytes, not " << want.size() << "; from byte " << at
                                         << ": \"" << got.substr(at, 40) << "\", not \"" << want.substr(at, 40)
                                         << "\"";
}

class ParseModePrintFile : public ::testing::TestWithParam<PrintFileCase> {};

TEST_P(ParseModePrintFile, TakesTheLinesAsTheyCome) {
    const PrintFileCase& c = GetParam();
    const std::string dir = make_temp_dir("evtap_print_file");
    write_words(dir + "/in.trc", c.dump, print_file_words(c));
    ASSERT_TRUE(test_support::write_file(dir + "/out.txt", "old\n"));
    ASSERT_EQ(chmod((dir + "/out.txt").c_str(), 0640), 0);
    std::vector<std::string> expected_entries = {"in.trc", "out.txt"};
    std::string target = "out.txt";
    std::string written = "out.txt";
    if (c.link != PrintFileCase::kNone) {
        written = c.link == PrintFileCase::kToOld ? "out.txt" : "new.txt";
        ASSERT_EQ(symlink(written.c_str(), (dir + "/link.txt").c_str()), 0);
        target = "link.txt";
        expected_entries = {"in.trc", "link.txt", "new.txt", "out.txt"};
        if (c.link == PrintFileCase::kToOld) {
            expected_entries.erase(expected_entries.begin() + 2);
        }
    }
    std::vector<std::string> args = {"--parse", "-i", "in.trc", "-f", target};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A limit and an ignored SIGXFSZ pass on to the program.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limit = saved;
    if (c.size_limit != 0) {
        limit.rlim_cur = c.size_limit;
    }
    void (*prev)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ProcessResult r = run_process(EVTAP_BIN, args, run_in(dir, "evtap"));
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, prev);
    EXPECT_EQ(r.status(), c.status) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(same_text(read_file(dir + "/" + written), c.file));
    struct stat st;
    ASSERT_EQ(stat((dir + "/out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (c.link != PrintFileCase::kNone) {
        ASSERT_EQ(lstat((dir + "/link.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    unlink((dir + "/trc_run.log").c_str());  // kept only when it logged something
    EXPECT_EQ(entries_of(dir), expected_entries);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseModePrintFile,
                         ::testing::Values(
                             // clang-format off
        PrintFileCase{"whole_parse",            DumpSpec(), {},     3,   0,    PrintFileCase::kNone,     0, pkt_lines(3), ""},
        PrintFileCase{"whole_parse_into_link",  DumpSpec(), {},     3,   0,    PrintFileCase::kToOld,    0, pkt_lines(3), ""},
        PrintFileCase{"dangling_link",          DumpSpec(), {},     3,   0,    PrintFileCase::kDangling, 0, pkt_lines(3), ""},
        PrintFileCase{"real_ts_refused",        {0, 32},    {"-r"}, 3,   0,    PrintFileCase::kNone,     1, "",           ""},
        PrintFileCase{"bad_dump_header",        {1000, 0},  {},     3,   0,    PrintFileCase::kNone,     1, "",           ""},
        PrintFileCase{"sixth_chunk_refused",    DumpSpec(), {},     3,   0,    PrintFileCase::kNone,     1, pkt_lines(3), ""},
        PrintFileCase{"write_cut_short",        DumpSpec(), {},     150, 8192, PrintFileCase::kNone,     1, pkt_lines(150).substr(0, 8192), lost_after("out.txt", "File too large")},
        PrintFileCase{"write_cut_into_link",    DumpSpec(), {},     150, 8192, PrintFileCase::kToOld,    1, pkt_lines(150).substr(0, 8192), lost_after("link.txt", "File too large")}
                             // clang-format on
                             ),
                         [](const ::testing::TestParamInfo<PrintFileCase>& i) { return std::string(i.param.name); });

// A print file that names standard output, by any spelling, is written
// through it: with standard output appended to a log, the lines follow the
// log's earlier content and the messages, in order, and nothing is cut.
struct SpellingCase {
    const char* name;
    const char* path;
};

std::ostream& operator<<(std::ostream& os, const SpellingCase& c) { return os << c.name; }

class ParseModeAppendedStdout : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(ParseModeAppendedStdout, KeepsTheLog) {
    const std::string dir = make_temp_dir("evtap_appended");
    write_dump(dir + "/in.trc", DumpSpec());
    ASSERT_TRUE(test_support::write_file(dir + "/app.log", "an earlier line\n"));
    ProcessResult r = run_process(
        "/bin/sh", {"-c", "exec \"$0\" --parse -i in.trc -f \"$1\" >> app.log", EVTAP_BIN, GetParam().path},
        run_in(dir, "evtap"));
    EXPECT_EQ(r.status(), 0) << r.err;
    EXPECT_TRUE(same_text(read_file(dir + "/app.log"),
                          "an earlier line\n" + head("") + "000000004101    " + kText + "\n" + tail("")));
}

INSTANTIATE_TEST_SUITE_P(Table, ParseModeAppendedStdout,
                         ::testing::Values(SpellingCase{"dev_stdout", "/dev/stdout"},
                                           SpellingCase{"proc_self_fd", "/proc/self/fd/1"},
                                           SpellingCase{"dev_fd", "/dev/fd/1"}),
                         [](const ::testing::TestParamInfo<SpellingCase>& i) { return std::string(i.param.name); });

// A dump of many unknown ids keeps its run log small: each id's entry is
// written for its first ten events and once more at the end with its
// count, while an id seen twice is logged exactly as before.
TEST(ParseModeRunLog, RepeatsAreCountedNotWritten) {
    const std::string dir = make_temp_dir("evtap_unknown");
    std::vector<uint64_t> words;
    std::map<int, int> times;
    uint64_t now = 0x1000;
    for (int i = 0; i < 60000; ++i) {
        now += 2;
        if (i % 8 == 0) {
            words.push_back(now);
        } else {
            words.push_back((static_cast<uint64_t>(0x30 + i % 3) << 56) | (now & 0x7F));
            times[0x30 + i % 3]++;
        }
    }
    words.push_back((0x3Full << 56) | 0x01);
    words.push_back((0x3Full << 56) | 0x02);
    words.push_back(now + 0x100);
    words.push_back(now + 0x200);
    write_words(dir + "/in.trc", DumpSpec(), words);
    ProcessResult r = run_process(EVTAP_BIN, {"--parse", "-i", "in.trc"}, run_in(dir, "evtap"));
    EXPECT_EQ(r.status(), 0);
    EXPECT_NE(r.out.find("Events                      : 52502\n"), std::string::npos) << r.out;
    const std::string log = read_file(dir + "/trc_run.log");
    EXPECT_LT(log.size(), 8000u);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    const std::string entry = "Can't find parsing for EventId[0x%x]: Can't find the event id(0x%X) in the EVENTS DB\n";
    for (int id : {0x30, 0x31, 0x32}) {
        char text[160];
        snprintf(text, sizeof(text), entry.c_str(), id, id);
        EXPECT_EQ(count(std::string("]") + text), 10u) << text;
        EXPECT_EQ(count("]Occurred " + std::to_string(times[id]) + " times in all: " + text), 1u) << log;
    }
    EXPECT_EQ(count("]Can't find parsing for EventId[0x3f]: Can't find the event id(0x3F) in the EVENTS DB\n\n"), 2u);
    EXPECT_EQ(count("Occurred"), 3u);
}

}  // namespace
