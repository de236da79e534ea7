// The evtap command line, byte for byte: help, version, every kind of option
// error, the argument checks of the driver and the collector banner.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "build_info.h"
#include "evtap_support.h"

namespace {

// Runs the evtap binary as a child process and compares its output and exit status with text
// assembled here. Small helpers build the help, version, banner and failure texts, `cli_cases`
// joins them into a table, and one parameterised test runs each row in a directory of its own. Two
// further tests put a link or an old file in the place of the run log and look at it after the
// run. The last test starts evtap on a pseudo-terminal, where its output carries colour codes.
const std::string kBlank32(32, ' ');

std::string expected_help() {
    // Joins the parts of a wrapped description. Descriptions begin at column 30 and their
    // continuations at 32. The blank before each `c` belongs to the expected text, so trimming it
    // breaks the comparison.
    const std::string c = "\n" + kBlank32;
    std::string h;
    h += "evtap \n\nVeltrane HW Events Collector/Parser\n\nUsage: evtap [OPTIONS]...\n\n";
    h += "  -h, --help                  Print help and exit\n";
    h += "  -v, --version               Print version  (default=off)\n";
    h += "  -p, --parse                 Move to parser mode  (default=off)\n";
    h += "\n Mode: CollectMode\n";
    h += "--------------------------\n";
    h += "  -d, --device=QdtDev         Qdt device\n";
    h += "  -m, --mode=Mode             Activation mode: FIFO - HW BUFFER , MEM - KERNEL " + c +
         "BUFFER, NET - IB/ETH NETWORK  (possible " + c + "values=\"FIFO\", \"MEM\", \"NET\")\n";
    h += "  -a, --mem_access=MemMethod  Memory access method: OB_GW, MEM, DMEM, FMEM, " + c +
         "VMEM  (possible values=\"OB_GW\", \"MEM\", " + c + "\"DMEM\", \"FMEM\", \"VMEM\")\n";
    h += "  -c, --cfg=CfgFile           Evtap configuration file\n";
    h += "  -o, --trc_file=TrcPath      Output TRC file path  (default=`evtap.trc')\n";
    h += "  -C, --config_only           Configure tracer and exit  (default=off)\n";
    h += "  -n, --snapshot              Take events snapshot - this assumes previous run " + c +
         "with --config_only  (default=off)\n";
    h += "  -s, --buf_size=BufSize      User buffer size [MB]  (default=`1')\n";
    h += "  -S, --stream                Don't save events to file parse it immediately  " + c + "(default=off)\n";
    h += "  -g, --continuous_fill       Do not stop recording (stopping only with ^C), " + c +
         "keep filling user's buffer cyclicly  " + c + "(default=off)\n";
    h += "      --sample_delay=Delay    Delay between samples when polling new events in " + c +
         "[usec]  (default=`0')\n";
    h += "\n Mode: ParseMode\n";
    h += "--------------------------\n";
    h += "  -i, --input=TrcFile         Input file  (default=`evtap.trc')\n";
    h += "      --csv_mode              Enable csv output format  (default=off)\n";
    h += "      --print_ts              Print timestamp events  (default=off)\n";
    h += "  -r, --real_ts               Print real timestamps in [hh:mm:ss.nsec] format  " + c + "(default=off)\n";
    h += "      --print_raw             Print event bytes in each line header  " + c + "(default=off)\n";
    h += "      --ts_format=format      Choose printed TS format hex/dev  (possible " + c +
         "values=\"hex\", \"dec\" default=`dec')\n";
    h += "      --print_delta           Enable printing delta between events (in cycles)  " + c + "(default=off)\n";
    h += "  -f, --print_file=FilePath   Print parsed event to the given file and not to " + c + "stdout\n";
    h += "      --enable_db_check       Enable events DB checks  (default=off)\n";
    return h;
}

// In CSV mode a `#` stands before the information prefix. The final line feed is part of the text;
// the terminal test cuts it off again.
std::string version_line(bool csv) {
    return std::string(csv ? "#" : "") + "-I-\tevtap, " TOOLSET_NAME " " TOOLSET_VERSION
                                         ", built on " TOOLSET_BUILD_DATE ", " TOOLSET_BUILD_TIME
                                         ". Git SHA Hash: " TOOLSET_GIT_SHA "\n";
}

// Holds what the banner shows when no option is given; a row changes just the fields its options
// touch. `buf` is text because the banner repeats the size as typed: 0x10 stays `0x10`. `delay` is
// a number because it is shown converted: 0x10 becomes 16.
struct Banner {
    std::string mode = "NA", mem = "NA", cfg = "NA", trc = "evtap.trc", buf = "NA";
    bool stream = false, config_only = false, snapshot = false, cont = false, real_ts = false;
    std::string print_file = "STDOUT";
    long delay = 0;
    bool csv = false;
};

// Field order and the label padding that lines up the separating colons are part of the
// comparison. The `Mode` line is fixed to Collector, since the parse-mode row expects no banner.
std::string banner(const Banner& b) {
    auto yn = [](bool f) { return std::string(f ? "YES" : "NO"); };
    const std::string p = std::string(b.csv ? "#" : "") + "-I-\t";
    std::string s;
    s += p + "Tracer Configuration:\n";
    s += p + "=====================\n";
    s += p + "Mode                                      : Collector\n";
    s += p + "Activation Mode                           : " + b.mode + "\n";
    s += p + "Memory Access Method                      : " + b.mem + "\n";
    s += p + "Configuration File Path                   : " + b.cfg + "\n";
    s += p + "Output file (Trace File) Path             : " + b.trc + "\n";
    s += p + "User Buffer Size                          : " + b.buf + "[MBytes]\n";
    s += p + "Use Stream Mode                           : " + yn(b.stream) + "\n";
    s += p + "Configure Only                            : " + yn(b.config_only) + "\n";
    s += p + "Only Snapshot (Skip Configuration Stage)  : " + yn(b.snapshot) + "\n";
    s += p + "Continuous fill                           : " + yn(b.cont) + "\n";
    s += p + "Print timestamp in [hh:mm:ss:nsec] format : " + yn(b.real_ts) + "\n";
    s += p + "Output file for streaming                 : " + b.print_file + "\n";
    s += p + "Delay between samples                     : " + std::to_string(b.delay) + "[usec]\n";
    s += p + "===============================================\n";
    return s;
}

// The collector's road for a device name that names no device: the tracer
// cannot open it.
std::string no_device(const std::string& name) {
    return "-E-\tFailed to initialize the tracer, Reason: Failed to open qdt device: " + name +
           ", Reason: No such file or directory\n-E-\tFailed to collect events\n";
}
const std::string kNoCollector = no_device("dev");

// Takes a function so that a row can set a few fields inside an expression. The banner starts from
// the defaults at each call, so rows share nothing.
Banner with(std::function<void(Banner&)> f) {
    Banner b;
    f(b);
    return b;
}

// Both streams are compared in full. Errors in the options themselves are expected in `err`, those
// of a later stage in `out` as -E- lines; both end with status 1, help and version with 0.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// A collector run refused for its buffer size `typed`, shown as `shown`
// after the banner.
CliCase illegal_size(const char* name, const std::string& typed, const std::string& shown) {
    // The size is refused only after the banner, which repeats it as typed, while the error line
    // may show it converted: -0x10 gives `-0x10[MBytes]` in the banner and `-16` in the error.
    return {name,
            {"-d", "dev", "-c", "cfg", "-s", typed},
            banner(with([&typed](Banner& b) {
                b.cfg = "cfg";
                b.buf = typed;
            })) +
                "-E-\tIllegal buffer size: " + shown + "\n",
            "",
            1};
}

std::ostream& operator<<(std::ostream& os, const CliCase& c) { return os << c.name; }

// Several rows fix an order of checks: `-h` wins over a bad option that follows it but not over
// one before it, and a conflict names the option that stands first in the option table, so
// --device is named even when --trc_file was typed first. A long option may be shortened while it
// stays unique: `--print_f` is recognised, `--print` fits several options.
std::vector<CliCase> cli_cases() {
    return {
        {"help_short", {"-h"}, expected_help(), "", 0},
        {"help_long", {"--help"}, expected_help(), "", 0},
        {"help_ends_parse_before_later_errors", {"-h", "--bogus"}, expected_help(), "", 0},
        {"invalid_option_before_help", {"-x", "-h"}, "", "evtap: invalid option -- x\n", 1},
        {"version", {"--version"}, version_line(false), "", 0},
        {"version_short_with_collector_options", {"-v", "-d", "dev", "-n"}, version_line(false), "", 0},
        {"version_csv", {"--version", "--csv_mode"}, version_line(true), "", 0},
        {"no_arguments", {}, "-E-\tMissing qdt device/cfg file\n", "", 1},
        {"device_alone", {"--device", "dev"}, "-E-\tMissing qdt device/cfg file\n", "", 1},
        {"stray_word_is_passed_over", {"file.txt"}, "-E-\tMissing qdt device/cfg file\n", "", 1},
        {"cfg_without_device", {"--cfg", "c"}, "", "evtap: '--cfg' ('-c') option depends on option 'device'\n", 1},
        {"cfg_without_device_in_parse_mode",
         {"-p", "-c", "c"},
         "",
         "evtap: '--cfg' ('-c') option depends on option 'device'\n",
         1},
        {"mode_group_conflict",
         {"--device", "d", "--input", "f"},
         "",
         "evtap: option --device conflicts with option --input\n",
         1},
        {"mode_group_conflict_names_first_in_table_order",
         {"--trc_file", "t", "--device", "d", "--input", "f"},
         "",
         "evtap: option --device conflicts with option --input\n",
         1},
        {"mode_group_conflict_later_option",
         {"-i", "f", "--sample_delay", "3"},
         "",
         "evtap: option --sample_delay conflicts with option --input\n",
         1},
        {"repeated_flag", {"--stream", "--stream"}, "", "evtap: `--stream' (`-S') option given more than once\n", 1},
        {"repeated_short_and_long",
         {"-C", "--config_only"},
         "",
         "evtap: `--config_only' (`-C') option given more than once\n",
         1},
        {"repeated_without_short_name",
         {"--sample_delay", "1", "--sample_delay", "2"},
         "",
         "evtap: `--sample_delay' option given more than once\n",
         1},
        {"repeated_text_option",
         {"-d", "a", "-d", "b"},
         "",
         "evtap: `--device' (`-d') option given more than once\n",
         1},
        {"bad_number", {"--buf_size", "12k"}, "", "evtap: invalid numeric value: 12k\n", 1},
        {"bad_number_delay", {"--sample_delay=x1"}, "", "evtap: invalid numeric value: x1\n", 1},
        {"invalid_list_value",
         {"--mem_access", "MEMX"},
         "",
         "evtap: invalid argument, \"MEMX\", for option `--mem_access' (`-a')\n",
         1},
        {"invalid_mode_value", {"-m", "X"}, "", "evtap: invalid argument, \"X\", for option `--mode' (`-m')\n", 1},
        {"invalid_value_without_short_name",
         {"--ts_format", "x"},
         "",
         "evtap: invalid argument, \"x\", for option `--ts_format'\n",
         1},
        {"unique_value_prefixes",
         {"--mem_access", "M", "--mode", "F", "-d", "d", "-n"},
         banner(with([](Banner& b) {
             // `M` fits MEM alone among the five access methods, the others beginning with O, D, F
             // or V, and `F` fits FIFO alone. Only leading letters may be given, so MEMX in a row
             // above is refused.
             b.mem = "Memory Access MEM";
             b.mode = "Fifo Mode";
             b.snapshot = true;
         })) +
             no_device("d"),
         "",
         1},
        {"ambiguous_long_option", {"--print"}, "", "evtap: option `--print' is ambiguous\n", 1},
        {"unknown_long_option", {"--bogus"}, "", "evtap: unrecognized option `--bogus'\n", 1},
        {"unknown_short_option", {"-x"}, "", "evtap: invalid option -- x\n", 1},
        {"flag_with_argument", {"--stream=1"}, "", "evtap: option `--stream' doesn't allow an argument\n", 1},
        {"long_option_missing_argument", {"--device"}, "", "evtap: option `--device' requires an argument\n", 1},
        {"abbreviated_option_missing_argument",
         {"--print_f"},
         "",
         "evtap: option `--print_f' requires an argument\n",
         1},
        {"short_option_missing_argument", {"-d"}, "", "evtap: option requires an argument -- d\n", 1},
        illegal_size("zero_buffer_size", "0", "0"),
        illegal_size("negative_buffer_size", "-1", "-1"),
        illegal_size("negative_buffer_size_in_hex", "-0x10", "-16"),
        // Numbers beyond the option's type, whose low bits would read as -1
        // (the "not given" size) or as 1.
        illegal_size("buffer_size_of_all_ones", "4294967295", "4294967295"),
        illegal_size("buffer_size_that_wraps_to_one", "0x200000001", "0x200000001"),
        {"snapshot_run_reaches_collector",
         {"-d", "dev", "-n", "--buf_size", "0x10", "--csv_mode"},
         banner(with([](Banner& b) {
             // `-n` lets the run go on without a configuration file; with `-d` alone it ends at
             // the missing-file message.
             b.snapshot = true;
             b.buf = "0x10";
             // Marks the banner lines only: the -E- lines of the failed open stay without `#`.
             b.csv = true;
         })) +
             kNoCollector,
         "",
         1},
        {"abbreviations_and_prefix_values",
         {"--dev", "dev", "--cfg", "c.cfg", "-m", "M", "--mem_access", "V", "--ts_format", "h"},
         banner(with([](Banner& b) {
             // The shortened --dev reaches --device, and `--ts_format h` is accepted as hex but
             // leaves no trace in the banner.
             b.cfg = "c.cfg";
             b.mode = "Memory Mode";
             b.mem = "Memory Access VMEM";
         })) +
             kNoCollector,
         "",
         1},
        {"every_collector_option",
         {"-d",
          "dev",
          "-c",
          "c",
          "-o",
          "out.trc",
          "-C",
          "-n",
          "-s",
          "2",
          "-S",
          "-g",
          "--sample_delay",
          "0x10",
          "-r",
          "-f",
          "lines.txt",
          "-a",
          "OB_GW",
          "--mode=FIFO",
          "--print_ts",
          "--print_raw",
          "--print_delta",
          "--enable_db_check"},
         banner(with([](Banner& b) {
             // Options that the help lists under ParseMode, such as -r, -f and --print_ts, are
             // accepted beside --device here; the conflict rows above all involve --input.
             b.cfg = "c";
             b.trc = "out.trc";
             b.config_only = b.snapshot = b.stream = b.cont = b.real_ts = true;
             b.buf = "2";
             b.delay = 16;
             b.print_file = "lines.txt";
             b.mem = "OB GW Access";
             b.mode = "Fifo Mode";
         })) +
             kNoCollector,
         "",
         1},
        {"grouped_short_flags",
         {"-d", "dev", "-nSg"},
         banner(with([](Banner& b) { b.snapshot = b.stream = b.cont = true; })) + kNoCollector,
         "",
         1},
        {"options_after_double_dash_are_words", {"--", "-d", "dev", "-n"}, "-E-\tMissing qdt device/cfg file\n", "", 1},
        {"parse_mode",
         {"--parse", "-i", "in.trc", "--print_ts", "--csv_mode"},
         "#-I-\tLoading TRC dump file: in.trc\n"
         "-E-\tFailed to load TRC dump file, Reason: Failed to open the dump file for reading: in.trc, Reason: No such "
         "file or directory\n"
         "-E-\tFailed to parse events\n",
         "",
         1},
    };
}

class EvtapCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(EvtapCli, OutputAndExitCode) {
    const CliCase& c = GetParam();
    std::string dir = make_temp_dir("cli");
    ASSERT_FALSE(dir.empty());
    ProcessResult r = run_process(EVTAP_BIN, c.args, run_in(dir, "evtap"));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status(), c.status);
    // Nothing was logged, so no run log stays behind: option errors end
    // before it exists, every other run removes it.
    struct stat st;
    EXPECT_NE(stat((dir + "/trc_run.log").c_str(), &st), 0);
    // rmdir removes a directory only when it is empty, so a file left behind would keep it in
    // place; the result is not checked.
    rmdir(dir.c_str());
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, EvtapCli, ::testing::ValuesIn(cli_cases()),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// The refused log costs only a line on standard error: the version is still printed and the status
// stays 0, while the link and the file behind it are unchanged.
TEST(EvtapRunLog, PlantedSymbolicLinkIsRefusedAndLeftAlone) {
    std::string dir = make_temp_dir("runlog");
    ASSERT_FALSE(dir.empty());
    std::string target = dir + "/victim.txt";
    { std::ofstream(target) << "keep me\n"; }
    ASSERT_EQ(symlink("victim.txt", (dir + "/trc_run.log").c_str()), 0);
    ProcessResult r = run_process(EVTAP_BIN, {"--version"}, run_in(dir, "evtap"));
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.out, version_line(false));
    // The reason is the system's text for ELOOP, the error open gives for a symbolic link under
    // O_NOFOLLOW.
    EXPECT_EQ(r.err, "Failed to open log file: trc_run.log, Reason: Too many levels of symbolic links\n");
    EXPECT_EQ(read_file(target), "keep me\n");
    struct stat st;
    // lstat looks at the link itself. stat would follow it to victim.txt, and the S_ISLNK test
    // below would fail although the link is there.
    EXPECT_EQ(lstat((dir + "/trc_run.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    unlink((dir + "/trc_run.log").c_str());
    unlink(target.c_str());
    rmdir(dir.c_str());
}

// The file planted here already holds one entry. A run that logs nothing of its own still removes
// it, so old entries do not keep the file.
TEST(EvtapRunLog, ExistingEmptyLogOfAnEarlierRunIsRemoved) {
    std::string dir = make_temp_dir("runlog2");
    ASSERT_FALSE(dir.empty());
    { std::ofstream(dir + "/trc_run.log") << "-W- [0   ]old entry\n"; }
    ProcessResult r = run_process(EVTAP_BIN, {"-v"}, run_in(dir, "evtap"));
    EXPECT_EQ(r.status(), 0);
    struct stat st;
    EXPECT_NE(stat((dir + "/trc_run.log").c_str(), &st), 0);
    rmdir(dir.c_str());
}

// On a terminal the prefix and the message are each wrapped in their colour
// and the reset code; the terminal turns each line end into CR LF.
TEST(EvtapColours, TerminalGetsColourCodes) {
    // `args` starts with the program name here, unlike the rows of the table, because it is handed
    // to execv as the whole argument vector.
    struct Case {
        std::vector<std::string> args;
        // The prefix `-I-` and its tab take 4 characters, so the message starts at position 4. Its
        // length is the size less 5, for those 4 and the line feed: a line of 50 characters gives
        // 45. The line end comes back as CR LF, ahead of the reset code.
        std::string out;
    } const cases[] = {
        {{"evtap", "--version"},
         "\033[34m-I-\t\033[39m\033[34m" + version_line(false).substr(4, version_line(false).size() - 5) +
             "\r\n\033[39m"},
        {{"evtap", "--csv_mode"}, "\033[31m-E-\t\033[39m\033[31mMissing qdt device/cfg file\r\n\033[39m"},
    };
    std::string dir = make_temp_dir("pty");
    ASSERT_FALSE(dir.empty());
    for (const Case& c : cases) {
        int master = -1;
        // The child gets the new terminal as its standard input, output and error, and what it
        // writes is read from `master`. The null pointers ask for no device name and leave
        // terminal settings and window size at their defaults.
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) {
                // _exit ends the child without running exit handlers or flushing stdio buffers
                // copied from the test process, which could otherwise print the same text twice.
                _exit(127);
            }
            std::vector<char*> argv;
            for (const std::string& a : c.args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            execv(EVTAP_BIN, argv.data());
            _exit(127);
        }
        std::string out;
        char buf[1024];
        ssize_t n;
        // Reads until the child's side is closed. Linux then reports -1 with EIO rather than 0, so
        // both values count as a normal end. Reading comes before waitpid because a child with
        // more output than the terminal buffers would block, and the wait would never return.
        while ((n = read(master, buf, sizeof(buf))) > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        close(master);
        int st = 0;
        // Collects the ended child, so no zombie is left and the run is over before the directory
        // is removed. `st` is not examined; a child that failed to start shows up as different
        // output.
        waitpid(pid, &st, 0);
        EXPECT_EQ(out, c.out) << c.args[1];
    }
    rmdir(dir.c_str());
}

}  // namespace
