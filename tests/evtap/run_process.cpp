/*
 * Adapts the shared process runner and temporary directories to this suite's types, folding exit
 * code and signal into one status.
 */
#include "run_process.h"

#include <memory>

#include "support/process.h"

ProcessResult run_process(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                          const ChildStdout& out) {
    test_support::ProcessOptions o;
    if (!argv.empty()) {
        o.argv0 = argv[0];
    }
    o.cwd = cwd;
    if (out.kind == ChildStdout::kClosed) {
        o.stdout_to = test_support::kClosedOutput;
    } else if (out.kind == ChildStdout::kFile) {
        o.stdout_to = out.path;
    }
    // The runner takes argv[0] separately, so {"evtap", "-h"} passes on just "-h"; the empty check
    // avoids stepping past the end.
    const std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
    test_support::ProcessResult r = test_support::run_process(path, args, o);
    ProcessResult res;
    res.out = r.out;
    res.err = r.err;
    if (r.exit_code >= 0) {
        res.status = r.exit_code;
    } else if (r.signal != 0) {
        // Signal 9 gives 137; with neither exit code nor signal, status stays -1.
        res.status = 128 + r.signal;
    }
    return res;
}

std::string make_temp_dir(const std::string& tag) {
    // Static, so each TempDir object outlives the call that returns its path.
    static std::vector<std::unique_ptr<test_support::TempDir>> dirs;
    dirs.push_back(std::make_unique<test_support::TempDir>("evtap_" + tag));
    return dirs.back()->path();
}
