// Output captured as text: what code writes to a FILE* it is handed, and
// what it writes to this process's standard output.
#ifndef TESTS_SUPPORT_CAPTURE_H
#define TESTS_SUPPORT_CAPTURE_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

namespace test_support {

// A stream whose output collects in memory.
class MemStream {
public:
    MemStream();
    ~MemStream();
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;

    FILE* file() const { return f_; }
    // What was written so far.
    std::string text();
    // Starts afresh with nothing collected (file() changes).
    void reset();

private:
    void close();
    FILE* f_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0;
};

// What fn(FILE*) writes to the stream it is handed.
template <typename Fn>
std::string capture_stream(Fn fn) {
    MemStream s;
    fn(s.file());
    return s.text();
}

// What fn() writes to standard output, buffered text included.
template <typename Fn>
std::string capture_stdout(Fn fn) {
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace test_support

#endif
