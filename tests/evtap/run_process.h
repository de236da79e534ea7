// The call forms evtap's tests run programs and read files in, over the
// shared test support.
#ifndef TESTS_EVTAP_RUN_PROCESS_H
#define TESTS_EVTAP_RUN_PROCESS_H

#include <string>
#include <vector>

#include "support/capture.h"
#include "support/files.h"

using test_support::capture_stream;
using test_support::read_file;

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // exit code, or 128 + signal number
};

// What the child gets as its standard output: a pipe collected into
// ProcessResult::out, no descriptor at all, or the file at `path`.
struct ChildStdout {
    enum Kind { kPipe, kClosed, kFile } kind = kPipe;
    std::string path;
};

// argv[0] is the program name the child sees; `path` is what is executed.
ProcessResult run_process(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                          const ChildStdout& out = ChildStdout());

// A fresh empty directory under the test temporary folder, kept until the
// test program ends.
std::string make_temp_dir(const std::string& tag);

#endif
