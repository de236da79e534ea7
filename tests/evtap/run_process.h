// Runs a program in a working directory and collects its standard output,
// standard error and exit status.
#ifndef TESTS_EVTAP_RUN_PROCESS_H
#define TESTS_EVTAP_RUN_PROCESS_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// A fresh empty directory under the test temporary folder.
std::string make_temp_dir(const std::string& tag);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Text written to a FILE* by fn.
template <typename Fn>
std::string capture_stream(Fn fn)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (f == nullptr) {
        return std::string();
    }
    fn(f);
    fclose(f);
    std::string out(text, size);
    free(text);
    return out;
}

#endif
