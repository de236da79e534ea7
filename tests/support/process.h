// Runs a program as a child process and collects what it leaves behind:
// how it ended, its standard output and its standard error.
#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

#include <string>
#include <utility>
#include <vector>

namespace test_support {

// ProcessOptions::stdout_to: the child starts with descriptor 1 closed.
extern const char* const kClosedOutput;

struct ProcessOptions {
    // argv[0] as the child sees it; empty: the program's path.
    std::string argv0;
    // The child's working directory; empty: this process's.
    std::string cwd;
    // Environment variables set, then removed, in the child only.
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
    // Where the child's standard output goes instead of being collected: a
    // file made or emptied for it (or a device such as "/dev/full"), or
    // kClosedOutput.
    std::string stdout_to;
};

struct ProcessResult {
    int exit_code = -1;  // -1 when the program did not end by exit
    int signal = 0;      // the signal that ended it; 0 when it exited
    std::string out;
    std::string err;

    // How a shell reports the end: the exit code, or 128 + the signal.
    int status() const { return signal != 0 ? 128 + signal : exit_code; }
};

// Runs `program` with `args` (argv[1] on) and standard input on /dev/null,
// and waits for it to end. Output goes to files rather than pipes, so a
// child that writes a lot never blocks on a reader.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = ProcessOptions());

// A command line run by the shell, as popen runs it.
inline ProcessResult run_shell(const std::string& cmd) { return run_process("/bin/sh", {"-c", cmd}); }

}  // namespace test_support

#endif
