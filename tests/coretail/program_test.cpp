// The program around the reader, in process with its waits recorded: the
// idle end, --wait with the propeller, the stop signals and the status
// they leave, the system disabled mid-run, and output that cannot be
// written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ct_fixture.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGTERM};

class Program : public CtFixture {
protected:
    void SetUp() override {
        CtFixture::SetUp();
        ASSERT_EQ(pipe(notices_), 0);
        fcntl(notices_[0], F_SETFL, O_NONBLOCK);
        ct.notice_fd = notices_[1];
        add_device("fenn");
        ring = &add_ring(small_layout());
        fmt = ring->put_text(0x180000, "m %u\n");
        stop_after_sleeps() = 0;
    }
    void TearDown() override {
        for (int s : kStopSignals) signal(s, SIG_DFL);
        close(notices_[0]);
        close(notices_[1]);
        CtFixture::TearDown();
    }
    std::string notices() {
        std::string s;
        char b[256];
        ssize_t n;
        while ((n = read(notices_[0], b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
        return s;
    }
    static std::string shown(u_int32_t msn) {
        char b[64];
        snprintf(b, sizeof b, "(%08x 00000000) m %u\n", msn, msn);
        return b;
    }
    // A wait that raises SIGINT at the n-th sleep (0: never).
    static int& stop_after_sleeps() {
        static int n = 0;
        return n;
    }
    static void sleep_then_stop(unsigned long usec) {
        record_sleep(usec);
        if (stop_after_sleeps() && static_cast<int>(sleeps().size()) == stop_after_sleeps()) raise(SIGINT);
    }

    devsim::FwRing* ring = nullptr;
    u_int32_t fmt = 0;
    int notices_[2] = {-1, -1};
};

TEST_F(Program, IdleEndAfterTheTwentiethIdlePass) {
    for (u_int32_t i = 1; i <= 2; ++i) ring->log(0, fmt, {i});
    EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 0);
    EXPECT_EQ(body(), shown(1) + shown(2));
    std::vector<unsigned long> want;
    for (unsigned long d = 1000; d <= 19000; d += 1000) want.push_back(d);
    EXPECT_EQ(sleeps(), want);
}

TEST_F(Program, ActivityRestartsTheBackOff) {
    ring->log(0, fmt, {1});
    fw().at_look(8, [this](devsim::FwTrace&) { ring->log(0, fmt, {2}); });
    EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 0);
    EXPECT_EQ(body(), shown(1) + shown(2));
    // Idle at looks 4 to 7 (four sleeps), message 2 at look 8, then twenty
    // idle passes with nineteen sleeps.
    std::vector<unsigned long> want = {1000, 2000, 3000, 4000};
    for (unsigned long d = 1000; d <= 19000; d += 1000) want.push_back(d);
    EXPECT_EQ(sleeps(), want);
}

TEST_F(Program, WaitPollsForEverAndTurnsThePropeller) {
    for (bool propeller : {true, false}) {
        SCOPED_TRACE(propeller);
        TearDown();
        SetUp();
        ring->log(0, fmt, {1});
        ct.sleep_us = sleep_then_stop;
        stop_after_sleeps() = 25;
        std::vector<std::string> args = {"-d", cr_dev, "--wait", "sx0"};
        if (!propeller) args.push_back("--no-propel");
        EXPECT_EQ(run(args), 0);
        std::string turns;
        for (int i = 0; i < 25 && propeller; ++i) turns += std::string(1, "|/-\\"[i % 4]) + "\r";
        EXPECT_EQ(body(), shown(1) + turns);
        ASSERT_EQ(sleeps().size(), 25u);
        EXPECT_EQ(sleeps()[19], 20000u);
        EXPECT_EQ(sleeps()[24], 20000u);
        EXPECT_EQ(notices(), "\nReceived User ^C. Stopping\n");
    }
}

// The status is the result of the last pass.
TEST_F(Program, SignalRightAfterAMessageEndsWithStatus1) {
    for (u_int32_t i = 1; i <= 3; ++i) ring->log(0, fmt, {i});
    // Look 4 comes before the second pass, which still runs.
    fw().at_look(4, [](devsim::FwTrace&) { raise(SIGTERM); });
    EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 1);
    EXPECT_EQ(body(), shown(1) + shown(2));
    EXPECT_EQ(notices(), "\nReceived signal 15. Stopping\n");
}

TEST_F(Program, SignalRightAfterASkipEndsWithStatus2) {
    ring->put_slot(1, {7, 0, fmt, 7, 0, 0, 0, 0});
    ring->put_slot(3, {9, 0, fmt, 9, 0, 0, 0, 0});
    fw().at_look(3, [](devsim::FwTrace&) { raise(SIGQUIT); });
    EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 2);
    EXPECT_EQ(body(), "(W4) Warning(4): Skip ...\n");
    EXPECT_EQ(notices(), "\nReceived signal 3. Stopping\n");
}

// A signal during the memory set-up: the set-up and the header complete,
// the scan stops at once and no pass runs; a dump is still printed.
TEST_F(Program, SignalDuringTheSetUp) {
    for (bool dump : {false, true}) {
        SCOPED_TRACE(dump);
        TearDown();
        SetUp();
        // Slot 0 is not fresh, so the scan would walk the ring.
        for (u_int32_t i = 1; i <= 20; ++i) ring->log(0, fmt, {i});
        dev->on_read(devsim::fwregs::kFwSize, [](devsim::Device&, u_int32_t, u_int32_t&) {
            raise(SIGINT);
            return false;
        });
        std::vector<std::string> args = {"-d", cr_dev, "sx0"};
        if (dump) args.push_back("-D");
        EXPECT_EQ(run(args), 0);
        if (dump) {
            EXPECT_EQ(body().substr(0, 14), "\n[0x00000000] ");
        } else {
            EXPECT_EQ(body(), "");
            EXPECT_EQ(ct.zc.next_msg, 1u);
        }
        EXPECT_TRUE(sleeps().empty());
    }
}

// The notice of a SIGPIPE written to a closed pipe raises SIGPIPE again;
// the handler must not answer that one with another notice, for ever.
TEST_F(Program, NoticeToABrokenPipeDoesNotRaiseItselfForEver) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    ct.notice_fd = p[1];
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigint_func;
    sigaction(SIGPIPE, &sa, nullptr);
    alarm(10);  // ends the test program should the handler go on for ever
    raise(SIGPIPE);
    alarm(0);
    EXPECT_EQ(received_signal, SIGPIPE);
    close(p[1]);
}

TEST_F(Program, HandlersForEveryStopSignal) {
    EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 0);
    for (int s : kStopSignals) {
        struct sigaction sa;
        ASSERT_EQ(sigaction(s, nullptr, &sa), 0);
        EXPECT_EQ(sa.sa_handler, &sigint_func) << s;
    }
}

TEST_F(Program, SystemDisabledMidRun) {
    for (u_int32_t i = 1; i <= 3; ++i) ring->log(0, fmt, {i});
    fw().at_look(5, [](devsim::FwTrace& t) { t.set_gmon(0x3c); });
    EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 5);
    EXPECT_EQ(body(), shown(1) + shown(2) + "(E0) Error(0): Got GMON state 3c. Expecting 5E (\"System Enabled\")\n");
}

TEST_F(Program, SystemNotEnabledAtStart) {
    fw().set_gmon(0x5d);
    EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 5);
    EXPECT_EQ(out.text(), "(E0) Error(0): Got GMON state 5d. Expecting 5E (\"System Enabled\")\n");
}

TEST_F(Program, OutputThatCannotBeWrittenIsAFailure) {
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    ring->log(0, fmt, {1});
    ct.out = full;
    // With --wait the run would poll for ever; the failed write ends it.
    EXPECT_EQ(coretail_finish(run({"-d", cr_dev, "--wait", "sx0"})), 1);
    EXPECT_EQ(err.text(), "coretail: error writing standard output: No space left on device\n");
    fclose(full);
}

TEST_F(Program, FailedOutputKeepsAFailureStatus) {
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    ct.out = full;
    fw().set_gmon(0);
    EXPECT_EQ(coretail_finish(run({"-d", cr_dev, "sx0"})), 5);
    EXPECT_NE(err.text().find("coretail: error writing standard output"), std::string::npos);
    fclose(full);
}

}  // namespace
