// The ring reader on hand-made rings and on rings as the firmware's writer
// leaves them: where the start-up scan begins (--start=now included), what
// one polling pass consumes, shows or skips, the adaptive skip, the start
// filter across the MSN wrap, and the copies of format pages, unreadable
// ones included.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ct_fixture.h"

namespace {

using Slot = std::array<u_int32_t, devsim::fwregs::kSlotWords>;

class Reader : public CtFixture {
protected:
    // A Fenn device whose sx0 ring holds `msns` from slot 0 on (the rest 0),
    // every message with the format "m %u\n" and its MSN as argument; the
    // program set up on it (the dump run), live reads from here on.
    void prepare(const std::vector<u_int32_t>& msns, u_int32_t ring_size = 0x200, std::vector<std::string> extra = {}) {
        add_device("fenn");
        devsim::FwLayout l = layout;
        l.ring_size = ring_size;
        ring = &add_ring(l);
        fmt = ring->put_text(0x180000, "m %u\n");
        for (u_int32_t i = 0; i < msns.size(); ++i) set(i, msns[i]);
        std::vector<std::string> args = {"-d", cr_dev, "-D", "sx0"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(run(args), 0);
        skip_output = out.text().size();
        ct.zc.is_wrapped = 1;
    }
    void set(u_int32_t slot, u_int32_t msn) { ring->put_slot(slot, Slot{msn, 0, fmt, msn}); }
    // The firmware's writer: the next message, its MSN as argument.
    void log_next() { ring->log(0, fmt, {ring->next_msn()}); }
    // What the reader printed since set-up.
    std::string printed() { return out.text().substr(skip_output); }
    static std::string shown(u_int32_t msn) {
        char b[64];
        snprintf(b, sizeof b, "(%08x 00000000) m %u\n", msn, msn);
        return b;
    }
    // Reader state before a pass.
    void at(u_int32_t next_msg, u_int32_t last_msn) {
        ct.zc.next_msg = next_msg;
        ct.zc.last_msn = last_msn;
    }

    devsim::FwLayout layout = small_layout();  // what prepare() sets up
    devsim::FwRing* ring = nullptr;
    u_int32_t fmt = 0;
    size_t skip_output = 0;
};

TEST_F(Reader, FreshRingStartsAtSlot1) {
    prepare({0, 1, 2});
    ASSERT_EQ(trace_start(), 0);
    EXPECT_EQ(ct.zc.last_msn, 0u);
    EXPECT_EQ(ct.zc.next_msg, 1u);
}

TEST_F(Reader, ScanStopsAtTheOldestMessage) {
    // MSNs rise from slot 0 and drop 40 at slot 9.
    std::vector<u_int32_t> msns;
    for (u_int32_t i = 0; i < 9; ++i) msns.push_back(100 + i);
    for (u_int32_t i = 9; i < 16; ++i) msns.push_back(68 + (i - 9));
    prepare(msns);
    trace_start();
    EXPECT_EQ(ct.zc.next_msg, 9u);
    EXPECT_EQ(ct.zc.last_msn, 67u);
}

// --start=now on rings as the firmware leaves them (the slot after the
// newest message holds its MSN again): nothing already in the ring shows,
// the reader waits at the slot the firmware writes next, and the next
// message shows.
TEST_F(Reader, StartNowShowsNoOldMessageAndThenEveryNewOne) {
    struct Case {
        const char* ring;
        u_int32_t first_msn, first_slot, messages;
        u_int32_t next_msg;  // where the reader waits
    };
    // clang-format off
    const Case cases[] = {
        {"empty",                         1,          1, 0,  1},
        {"fresh",                         1,          1, 3,  4},
        {"fresh, newest in the last slot", 1,         1, 14, 15},
        {"fresh, every slot written",     1,          1, 15, 0},
        {"wrapped",                       1,          1, 40, 9},
        {"MSN wrap ahead of the reader",  0xffffffe6, 6, 15, 5},
        {"MSN wrap inside the ring",      0xfffffff8, 0, 12, 12},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ring);
        TearDown();
        SetUp();
        prepare({}, 0x200, {"--start=now"});
        ring->start_at(c.first_msn, c.first_slot);
        for (u_int32_t i = 0; i < c.messages; ++i) log_next();
        const u_int32_t newest = ring->next_msn() - 1;
        trace_start();
        EXPECT_EQ(ct.zc.next_msg, c.next_msg);
        EXPECT_EQ(ct.zc.last_msn, newest);
        EXPECT_EQ(trace(), 0);
        log_next();
        EXPECT_EQ(trace(), 1);
        EXPECT_EQ(trace(), 0);
        EXPECT_EQ(printed(), shown(newest + 1));
    }
}

TEST_F(Reader, ScanOfARingWithoutDropEndsBeforeTheLastSlot) {
    std::vector<u_int32_t> msns;
    for (u_int32_t i = 0; i < 16; ++i) msns.push_back(10 + i);
    prepare(msns);
    trace_start();
    EXPECT_EQ(ct.zc.next_msg, 15u);
    EXPECT_EQ(ct.zc.last_msn, 24u);
}

TEST_F(Reader, NewestMessageIsShownThenThePassIsIdle) {
    prepare({0, 1, 1});
    at(1, 0);
    EXPECT_EQ(trace(), 1);
    EXPECT_EQ(ct.zc.usleep_delay, 0u);
    EXPECT_EQ(trace(), 0);
    EXPECT_EQ(ct.zc.usleep_delay, 1000u);
    EXPECT_EQ(printed(), shown(1));
}

TEST_F(Reader, MessageFollowedByTheNextOneNeedsNoSleep) {
    prepare({0, 1, 2, 2});
    at(1, 0);
    EXPECT_EQ(trace(), 1);
    EXPECT_EQ(ct.zc.usleep_delay, 0u);
    EXPECT_EQ(trace(), 1);
    EXPECT_EQ(trace(), 0);
    EXPECT_EQ(printed(), shown(1) + shown(2));
}

TEST_F(Reader, IdleBackOffGrowsToTwentyMilliseconds) {
    prepare({0, 0});
    at(1, 0);
    std::vector<unsigned long> delays;
    for (int i = 0; i < 22; ++i) {
        EXPECT_EQ(trace(), 0);
        delays.push_back(ct.zc.usleep_delay);
    }
    EXPECT_EQ(delays.front(), 1000u);
    EXPECT_EQ(delays[18], 19000u);
    EXPECT_EQ(delays[19], 20000u);
    EXPECT_EQ(delays.back(), 20000u);
}

TEST_F(Reader, SkipShowsOnlyTheWarningAtDefaultThresholds) {
    prepare({0, 5, 6, 7, 8});
    at(1, 0);
    EXPECT_EQ(trace(), 2);
    EXPECT_EQ(ct.zc.next_msg, 3u);
    EXPECT_EQ(ct.zc.last_msn, 6u);
    EXPECT_EQ(trace(), 1);  // slot 3: MSN 7
    EXPECT_EQ(printed(), "(W4) Warning(4): Skip ...\n" + shown(7));
}

TEST_F(Reader, OverwrittenFollowingSlotIsASkip) {
    prepare({0, 1, 50, 51, 52});
    at(1, 0);
    EXPECT_EQ(trace(), 2);
    EXPECT_EQ(printed(), "(W4) Warning(4): Skip ...\n");
    // The skip runs from the slot after the message: 2 + 2.
    EXPECT_EQ(ct.zc.next_msg, 4u);
    EXPECT_EQ(ct.zc.last_msn, 51u);
}

TEST_F(Reader, SkipDistanceAdaptsToTheMessagesBetweenSkips) {
    std::vector<u_int32_t> msns;
    for (u_int32_t i = 0; i < 128; ++i) msns.push_back(5000 + i);
    prepare(msns, 0x1000, {"--debug=T7"});
    ASSERT_EQ(ct.zc.msg_num, 128u);
    struct Step {
        u_int32_t good;
        u_int32_t from, to, skip_after;
    };
    // 10 good: the skip grows by 5; 70 good (over half the ring): it halves.
    const Step steps[] = {{10, 10, 12, 5}, {10, 12, 19, 10}, {70, 19, 31, 5}, {40, 31, 38, 5}};
    for (const Step& s : steps) {
        at(s.from, 1000);
        ct.zc.good_after_skip = s.good;
        EXPECT_EQ(trace(), 2);
        EXPECT_EQ(ct.zc.next_msg, s.to);
        EXPECT_EQ(ct.zc.skip, s.skip_after);
        EXPECT_EQ(ct.zc.good_after_skip, 0u);
    }
    EXPECT_EQ(printed(),
              "(W4) Warning(4): Skip ...\n(T7) Skip +2 (Good 10):  MSN 5010, NewSkip 7\n"
              "(W4) Warning(4): Skip ...\n(T7) Skip +7 (Good 10):  MSN 5017, NewSkip 12\n"
              "(W4) Warning(4): Skip ...\n(T7) Skip +12 (Good 70):  MSN 5029, NewSkip 7\n"
              "(W4) Warning(4): Skip ...\n(T7) Skip +7 (Good 40):  MSN 5036, NewSkip 7\n");
}

TEST_F(Reader, StartNumberHidesTheMessagesBeforeIt) {
    prepare({0, 99, 100, 101, 101}, 0x200, {"--start=100"});
    at(1, 98);
    EXPECT_EQ(trace(), 1);  // 99 followed by 100: consumed, not shown
    EXPECT_EQ(trace(), 1);
    EXPECT_EQ(trace(), 1);
    EXPECT_EQ(trace(), 0);
    EXPECT_EQ(printed(), shown(100) + shown(101));
}

// The message before the MSN wrap is followed by MSN 0; it shows like any
// other, and the wrap ends the start filter for the messages after it.
TEST_F(Reader, MsnWrap) {
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered);
        TearDown();
        SetUp();
        std::vector<std::string> extra;
        if (filtered) extra.push_back("--start=0xfffffff0");
        prepare({0, 0xfffffffe, 0xffffffff, 0, 1, 1}, 0x200, extra);
        at(1, 0xfffffffd);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(trace(), 1);
        EXPECT_EQ(trace(), 0);
        EXPECT_FALSE(ct.config.flags.start_valid);
        EXPECT_EQ(printed(), shown(0xfffffffe) + shown(0xffffffff) + shown(0) + shown(1));
    }
}

TEST_F(Reader, LastSlotIsFollowedBySlotZero) {
    std::vector<u_int32_t> msns(16, 0);
    msns[0] = 16;
    msns[15] = 15;
    prepare(msns);
    ct.zc.is_wrapped = 0;  // from the snapshot
    at(15, 14);
    EXPECT_EQ(trace(), 1);
    EXPECT_EQ(ct.zc.next_msg, 0u);
    EXPECT_EQ(printed(), shown(15));
}

// A page is copied once, the next one only for a text that runs past the
// end of its page, and never a page past the image.
TEST_F(Reader, FormatPagesAreCopiedOnceAndOnlyAsFarAsTheText) {
    prepare({0}, 0x200, {"--debug=D6"});
    const u_int32_t across = ring->put_text(0x181ffa, "across %u\n");
    const u_int32_t last = ring->put_text(0x4ffff0, "tail %u\n");
    ring->put_slot(1, Slot{1, 0, fmt, 1});
    ring->put_slot(2, Slot{2, 0, fmt, 2});
    ring->put_slot(3, Slot{3, 0, across, 3});
    ring->put_slot(4, Slot{4, 0, last, 4});
    ring->put_slot(5, Slot{5, 0, 0x10, 5});
    ring->put_slot(6, Slot{5, 0, 0, 0});
    at(1, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(trace(), 1);
    EXPECT_EQ(printed(), "(D6) DDR: Copy page 384, ZPU addr 0x00180000\n" + shown(1) + shown(2) +
                             "(D6) DDR: Copy page 385, ZPU addr 0x00181000\n"
                             "(D6) DDR: Copy page 386, ZPU addr 0x00182000\n"
                             "(00000003 00000000) across 3\n"
                             "(D6) DDR: Copy page 1279, ZPU addr 0x004ff000\n"
                             "(00000004 00000000) tail 4\n"
                             "(00000005 00000000) Default format: 0x00000005, 0x00000000, 0x00000000, 0x00000000, "
                             "0x00000000\n");
}

// A format the page tables give no address to, or that runs into such a
// page, is shown with the default format; the page is named once, however
// many messages use it, and the run goes on.
TEST_F(Reader, FormatsInUntranslatedPagesShowAsTheDefaultFormat) {
    layout.untranslated = {385, 387};
    prepare({0}, 0x200, {"--debug=D6"});
    const u_int32_t beside = ring->put_text(0x181000 - 11, "beside %u\n");  // its NUL ends page 384
    const u_int32_t inside = ring->put_text(0x181100, "inside %u\n");
    const u_int32_t into = ring->put_text(0x182ffc, "into %u\n");
    const u_int32_t msns[] = {1, 2, 3, 4, 5};
    const u_int32_t formats[] = {beside, inside, inside, into, fmt};
    for (u_int32_t i = 0; i < 5; ++i) ring->put_slot(1 + i, Slot{msns[i], 0, formats[i], msns[i]});
    ring->put_slot(6, Slot{5, 0, 0, 0});
    at(1, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(trace(), 1);
    auto defaulted = [](u_int32_t msn) {
        char b[128];
        snprintf(b, sizeof b,
                 "(%08x 00000000) Default format: 0x%08x, 0x00000000, 0x00000000, 0x00000000, 0x00000000\n", msn, msn);
        return std::string(b);
    };
    const std::string warning =
        "(W0) Warning(0): No physical address for FW offset 0x%s: formats in that page print "
        "as the default format\n";
    auto warned = [&](const char* offset) {
        std::string w = warning;
        return w.replace(w.find("%s"), 2, offset);
    };
    EXPECT_EQ(printed(), "(D6) DDR: Copy page 384, ZPU addr 0x00180000\n(00000001 00000000) beside 1\n" +
                             warned("00181000") + defaulted(2) + defaulted(3) +
                             "(D6) DDR: Copy page 386, ZPU addr 0x00182000\n" + warned("00183000") + defaulted(4) +
                             shown(5));
}

TEST_F(Reader, FormatBeyondTheImageEndsWithStatus255) {
    prepare({0, 1, 1});
    ring->put_slot(1, Slot{1, 0, 0x500000, 0});
    at(1, 0);
    try {
        trace();
        FAIL() << "no exit";
    } catch (const ct_exit_t& e) {
        EXPECT_EQ(e.status, 255);
    }
    EXPECT_EQ(printed(), "(E0) Error(0): Page 0x500 out of range of 0x500\n");
}

TEST_F(Reader, FormatChangedAfterItsPageWasCopiedShowsAsCopied) {
    prepare({0, 1, 2, 2});
    at(1, 0);
    EXPECT_EQ(trace(), 1);
    ring->put_text(fmt, "changed %u\n");
    EXPECT_EQ(trace(), 1);
    EXPECT_EQ(printed(), shown(1) + shown(2));
}

}  // namespace
