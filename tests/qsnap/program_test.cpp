// The qsnap program itself: usage, version, option errors and the trace
// facility's help, with their exit codes.
#include "expected_usage.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::ProcessOptions;
using test_support::ProcessResult;

// Removed from the child's environment unless a test sets them. TTRACE_HELP replaces the normal
// output with the trace template, as the TraceHelp cases show, so a value inherited from the
// caller's shell would fail the other tests.
const std::vector<std::string> kCleanEnv = {"TTRACE_HELP", "TTRACE_CFG"};

// Runs the program with the given arguments, sets the variables in env and removes the kCleanEnv
// names that env does not mention. With {{"TTRACE_HELP", "1"}} the child gets that value and just
// TTRACE_CFG is removed.
ProcessResult qsnap(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ProcessOptions o;
    o.set_env = env;
    for (const std::string& name : kCleanEnv) {
        bool set = false;
        for (const auto& kv : env) {
            set = set || kv.first == name;
        }
        // A name goes into one of the two lists, not both, so the outcome does not depend on
        // whether run_process sets or unsets first.
        if (!set) {
            o.unset_env.push_back(name);
        }
    }
    return test_support::run_process(QSNAP_PROGRAM, args, o);
}

TEST(Program, NoArgumentsPrintsUsageAndEndsWithOne) {
    ProcessResult r = qsnap({});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(expectedUsage() + "\n", r.out);
    EXPECT_EQ("", r.err);
}

struct ExitCase {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // "@usage" and "@version" stand for those texts
    std::string err;  // "@prog" stands for the program path
};

class ProgramExits : public ::testing::TestWithParam<ExitCase> {};

// Asks the program itself, so the table need not hold text that changes from build to build. A row
// using @version therefore shows just that two command lines print the same; the VersionLine test
// checks the form.
std::string versionLine() {
    ProcessResult r = qsnap({"--version"});
    return r.out;
}

std::string expand(std::string s) {
    if (s == "@usage") {
        return expectedUsage() + "\n";
    }
    if (s == "@version") {
        return versionLine();
    }
    const std::string prog = "@prog";
    size_t at = s.find(prog);
    // Text without the marker, the empty string included, comes back unchanged. A second @prog
    // would stay as it is, since find runs once.
    if (at != std::string::npos) {
        s.replace(at, prog.size(), QSNAP_PROGRAM);
    }
    return s;
}

TEST_P(ProgramExits, OutputAndExitCode) {
    const ExitCase& c = GetParam();
    ProcessResult r = qsnap(c.args);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(expand(c.out), r.out);
    EXPECT_EQ(expand(c.err), r.err);
}

// Options take effect from left to right: -v before --source wins, but a bad --qp before -v ends
// the run with 1. A unique prefix is enough, so -he means help, while -s fits both source and
// size. Parser complaints are expected on standard error, the program's own -E- messages on
// standard output.
INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramExits,
    ::testing::Values(
        ExitCase{"help", {"-h"}, 0, "@usage", ""},
        ExitCase{"help_after_valid_options", {"-d", "x", "--source", "Snd", "--help"}, 0, "@usage", ""},
        ExitCase{"help_prefix", {"-he"}, 0, "@usage", ""},
        ExitCase{"version_first", {"-v", "--source", "nope"}, 0, "@version", ""},
        ExitCase{"invalid_before_version", {"--qp", "12abc", "-v"}, 1, "-E- --qp argument should be a number\n", ""},
        ExitCase{"unknown_option", {"--bogus"}, 1, "", "@prog: unrecognized option '--bogus'\n"},
        ExitCase{"ambiguous_option",
                 {"-s", "Snd"},
                 1,
                 "",
                 "@prog: option '-s' is ambiguous; possibilities: '-source' '-size'\n"},
        ExitCase{"missing_argument", {"-d", "x", "--dump"}, 1, "", "@prog: option '--dump' requires an argument\n"},
        ExitCase{"stray_word",
                 {"-d", "x", "extra"},
                 1,
                 "-E- unexpected argument: extra\n-I- See \"qsnap --help\" for the usage.\n",
                 ""},
        ExitCase{"bad_format",
                 {"--format", "dword"},
                 1,
                 "-E- illegal value for flag --format, legal options are : text, raw, dw \n",
                 ""}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.label); });

TEST(Program, VersionLine) {
    ProcessResult r = qsnap({"--version"});
    EXPECT_EQ(0, r.exit_code);
    const std::string head = "qsnap, ";
    ASSERT_EQ(head, r.out.substr(0, head.size()));
    EXPECT_NE(std::string::npos, r.out.find(", built on "));
    EXPECT_NE(std::string::npos, r.out.find(". Git SHA Hash: "));
    // The ASSERT above has already shown that the output is not empty, which back() requires. A
    // final newline together with a count of one means exactly one line.
    EXPECT_EQ('\n', r.out.back());
    EXPECT_EQ(1u, static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')));
}

TEST(Program, ValidOptionsEndWithAnErrorUntilTheDumpExists) {
    ProcessResult r = qsnap({"-d", "x", "--source", "Snd", "--dump", "WQ"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("-E- ", r.out.substr(0, 4));
}

// The output is the product: when it cannot be written the run fails and
// says why on standard error; so does a run whose standard output the
// caller closed, before it does anything else.
struct OutputCase {
    const char* label;
    std::vector<std::string> args;
    const char* output;
    int exit_code;
    std::string err;
};

class OutputStream : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputStream, WriteFailureFailsTheRun) {
    const OutputCase& c = GetParam();
    ProcessOptions o;
    // qsnap() has no parameter for stdout_to, so the options are built here. No case sets a
    // variable, so the whole kCleanEnv list can be unset.
    o.unset_env = kCleanEnv;
    o.stdout_to = c.output;
    ProcessResult r = test_support::run_process(QSNAP_PROGRAM, c.args, o);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.err, r.err);
}

// Writes to /dev/full fail with ENOSPC, whose system text ends this line.
const char kFullDisk[] = "-E- Failed to write the output: No space left on device\n";
const char kClosed[] = "-E- Standard output is closed\n";

// The same four command lines run against both outputs. Help and version end with 0 elsewhere, so
// their 1 here comes from the output alone. With the bad device the expected text is still the
// output failure, with no word of the device.
INSTANTIATE_TEST_SUITE_P(
    Runs, OutputStream,
    ::testing::Values(OutputCase{"help_to_full_disk", {"--help"}, "/dev/full", 1, kFullDisk},
                      OutputCase{"version_to_full_disk", {"--version"}, "/dev/full", 1, kFullDisk},
                      OutputCase{"usage_to_full_disk", {}, "/dev/full", 1, kFullDisk},
                      OutputCase{"error_to_full_disk", {"-d", "/nonexistent/qsnap-device"}, "/dev/full", 1, kFullDisk},
                      OutputCase{"help_to_closed_output", {"--help"}, test_support::kClosedOutput, 1, kClosed},
                      OutputCase{"version_to_closed_output", {"-v"}, test_support::kClosedOutput, 1, kClosed},
                      OutputCase{"usage_to_closed_output", {}, test_support::kClosedOutput, 1, kClosed},
                      OutputCase{"error_to_closed_output", {"-d", "/nonexistent/qsnap-device"},
                                 test_support::kClosedOutput, 1, kClosed}),
    [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.label); });

// TTRACE_HELP: the ini template with the QSNAP section, exit code 1, and the
// options are never looked at (no usage, no version, no option error).
class TraceHelp : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(TraceHelp, TemplateThenOne) {
    ProcessResult r = qsnap(GetParam(), {{"TTRACE_HELP", "1"}});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("[VERBOSITY.QSNAP]\nQSNAP_DEBUG = NO\n\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("INI FILE STARTS HERE")) << r.out;
    // Marks of the usage, the version line and the program's own errors; finding one would mean
    // that the options had been handled.
    EXPECT_EQ(std::string::npos, r.out.find("SYNOPSIS"));
    EXPECT_EQ(std::string::npos, r.out.find("qsnap, "));
    EXPECT_EQ(std::string::npos, r.out.find("-E-"));
    EXPECT_EQ("", r.err);
}

// Without the variable these lines would end in usage, help, the version, a parser error and a -E-
// error in turn.
INSTANTIATE_TEST_SUITE_P(CommandLines, TraceHelp,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-h"},
                                           std::vector<std::string>{"--version"}, std::vector<std::string>{"--bogus"},
                                           std::vector<std::string>{"-d", "x", "--source", "Snd"}));

}  // namespace
