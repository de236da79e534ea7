// The shared test support on its own: what a child process leaves is
// collected whole and kept apart, the child's surroundings are the ones
// asked for, temporary things go, and a missing expected file says so.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "support/argv.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using test_support::ProcessOptions;
using test_support::ProcessResult;
using test_support::run_process;

// The shell takes the first text after the script as $0, so "script-name" is not among the
// arguments: $1 is "one arg" and $2 is "two".
ProcessResult sh(const std::string& script, const ProcessOptions& o = ProcessOptions()) {
    return run_process("/bin/sh", {"-c", script, "script-name", "one arg", "two"}, o);
}

TEST(RunProcess, StreamsStayApartAndArgumentsArriveVerbatim) {
    // printf repeats its format for each argument, so the bars show where one ends and the next
    // begins; "one arg" split at its space would give an extra bar.
    ProcessResult r = sh("printf '%s|' \"$0\" \"$@\"; echo problem >&2; exit 3");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "script-name|one arg|two|");
    EXPECT_EQ(r.err, "problem\n");
}

TEST(RunProcess, OutputLargerThanAPipeHoldsIsCollectedWhole) {
    // Both sizes exceed the usual 64 KiB of a Linux pipe, so a parent that waited before reading
    // from pipes would hang here.
    ProcessResult r = run_process("/bin/sh", {"-c", "head -c 1048576 /dev/zero; head -c 300000 /dev/zero >&2"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), 1048576u);
    EXPECT_EQ(r.err.size(), 300000u);
}

TEST(RunProcess, EndBySignalIsNoExitCode) {
    // $$ is the shell's own process id, so the program itself dies by the signal instead of
    // reporting a child's death as an exit code.
    ProcessResult r = sh("kill -TERM $$");
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.signal, SIGTERM);
}

TEST(RunProcess, ProgramThatCannotRunEndsWith127AndSaysWhy) {
    ProcessResult r = run_process("/nonexistent/program", {});
    // The fork succeeds and execv fails in the child, so the 127 and the message come from
    // exec_child.
    EXPECT_EQ(r.exit_code, 127);
    EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos) << r.err;
}

TEST(RunProcess, EnvironmentArgv0AndFolderAreTheChildsOnly) {
    setenv("SUPPORT_TEST_KEPT", "parent", 1);
    setenv("SUPPORT_TEST_GONE", "parent", 1);
    test_support::TempDir dir("support_cwd");
    ASSERT_FALSE(dir.path().empty());
    ProcessOptions o;
    o.set_env = {{"SUPPORT_TEST_SET", "child"}};
    o.unset_env = {"SUPPORT_TEST_GONE"};
    o.cwd = dir.path();
    o.argv0 = "renamed";
    // ${NAME-unset} gives "unset" only when the variable does not exist; one that is merely empty
    // would print nothing, so removal and emptying are told apart.
    const char* script = "echo \"$0 $SUPPORT_TEST_SET $SUPPORT_TEST_KEPT ${SUPPORT_TEST_GONE-unset}\"; pwd -P";
    ProcessResult r = run_process("/bin/sh", {"-c", script}, o);
    char real[PATH_MAX];
    // pwd -P prints the folder with symbolic links resolved, so the expected path has to be
    // resolved too, in case the temporary folder lies behind a link.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(r.out, std::string("renamed child parent unset\n") + real + "\n");
    // The parent's values are checked after the run, since setenv and unsetenv must have acted on
    // the child's copy alone.
    EXPECT_STREQ(getenv("SUPPORT_TEST_GONE"), "parent");
    EXPECT_EQ(getenv("SUPPORT_TEST_SET"), nullptr);
    unsetenv("SUPPORT_TEST_KEPT");
    unsetenv("SUPPORT_TEST_GONE");
}

// One destination for the child's standard output, with what should then be collected from each
// stream. The name becomes the test's suffix, so it may hold only letters, digits and underscores.
struct OutputCase {
    const char* name;
    std::string stdout_to;
    const char* out;
    const char* err;
};

class StdoutTo : public ::testing::TestWithParam<OutputCase> {};

TEST_P(StdoutTo, ChildSeesTheOutputItWasGiven) {
    ProcessOptions o;
    o.stdout_to = GetParam().stdout_to;
    // The shell reports on standard error whether its write worked, as standard output may be
    // unusable. The inner redirection hides printf's own complaint, which would otherwise mix with
    // the verdict.
    ProcessResult r = sh("if printf written 2>/dev/null; then echo ok >&2; else echo failed >&2; fi", o);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
}

// Only the first case has its output collected. Writing to a closed descriptor fails, and so does
// writing to /dev/full, which acts as a disk without space.
INSTANTIATE_TEST_SUITE_P(Outputs, StdoutTo,
                         ::testing::Values(OutputCase{"collected", "", "written", "ok\n"},
                                           OutputCase{"closed", test_support::kClosedOutput, "", "failed\n"},
                                           OutputCase{"full_device", "/dev/full", "", "failed\n"}),
                         [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

TEST(TempFiles, GoWithEverythingInThem) {
    std::string dir_path, file_path;
    {
        test_support::TempDir dir("support_dir");
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
        ASSERT_TRUE(test_support::write_file(dir.file("sub/f"), "x"));
        // The explicit length keeps the zero byte and what follows; built from the literal alone,
        // the string would end after "a".
        test_support::TempFile file("support_file", std::string("a\0b", 3));
        ASSERT_FALSE(file.path().empty());
        EXPECT_EQ(test_support::read_file(file.path()), std::string("a\0b", 3));
        // The paths are copied out because both objects, and their strings, go at the end of this
        // block, before the checks.
        dir_path = dir.path();
        file_path = file.path();
    }
    struct stat st;
    EXPECT_NE(stat(dir_path.c_str(), &st), 0) << dir_path;
    EXPECT_NE(stat(file_path.c_str(), &st), 0) << file_path;
}

TEST(ExpectedText, MissingFileIsNamedInTheText) {
    EXPECT_EQ(test_support::expected_text("/nonexistent/expected.txt"),
              "(the expected text /nonexistent/expected.txt cannot be read)\n");
}

TEST(Argv, PointersOutliveAMoveAndEndWithNull) {
    // The texts cover both ways a string may store its characters: "prog" usually sits inside the
    // string object and the 100 characters on the heap. Moving the vector hands over its whole
    // storage, so pointers to either kind stay good.
    test_support::Argv first("prog", {"-a", std::string(100, 'x')});
    test_support::Argv moved(std::move(first));
    ASSERT_EQ(moved.argc(), 3);
    EXPECT_STREQ(moved.argv()[0], "prog");
    EXPECT_STREQ(moved.argv()[1], "-a");
    EXPECT_EQ(std::string(moved.argv()[2]), std::string(100, 'x'));
    EXPECT_EQ(moved.argv()[3], nullptr);
}

TEST(MemStream, ResetStartsAfresh) {
    test_support::MemStream s;
    fputs("before", s.file());
    EXPECT_EQ(s.text(), "before");
    // The earlier text() only flushed the stream, so without this reset the next text would read
    // "beforeafter".
    s.reset();
    fputs("after", s.file());
    EXPECT_EQ(s.text(), "after");
    EXPECT_EQ(test_support::capture_stream([](FILE* f) { fprintf(f, "%d", 42); }), "42");
}

}  // namespace
