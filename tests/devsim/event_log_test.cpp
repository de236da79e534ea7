// The event log's lines reach its file, and a file that takes no more
// lines is reported instead of leaving a short log behind in silence.
#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "event_log.h"

namespace {

constexpr u_int32_t kMailbox = 0x3e0000;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};

TEST(EventLog, LinesAndRepeatsReachTheFile) {
    std::unique_ptr<FILE, FileCloser> f(tmpfile());
    ASSERT_NE(f, nullptr);
    devsim::EventLog log(f.get(), kMailbox);
    log.observe(std::string("O 0x00000001 brask"), "O");
    log.observe("R 0x00001000", "O 0x00000005");
    log.observe("R 0x00001000", "O 0x00000005");
    log.observe("C", "O");
    log.finish();
    EXPECT_EQ(log.error(), "");
    rewind(f.get());
    char buf[256] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f.get());
    EXPECT_EQ(std::string(buf, n), "open brask\nread 0x1000 (x2)\nclose\n");
}

TEST(EventLog, AFullFileIsReported) {
    std::unique_ptr<FILE, FileCloser> f(fopen("/dev/full", "w"));
    if (!f) GTEST_SKIP() << "no /dev/full here";
    devsim::EventLog log(f.get(), kMailbox);
    log.observe(std::string("O 0x00000001 brask"), "O");
    EXPECT_EQ(log.error(), "No space left on device");
    log.observe("C", "O");
    EXPECT_EQ(log.error(), "No space left on device") << "the first failure is kept";
}

}  // namespace
