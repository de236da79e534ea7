// The outbound gateway through hma_read, hma_write and hma_memset against
// the simulated gateway: register order, chunking, semaphore and busy
// bounds counted in reads, syndromes, block selection, translation.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "gw_fixture.h"

namespace {

using Tokens = std::vector<std::string>;

// Block base of the gateway on the fenn, vexor and lomar personalities used here. The same value
// shows up as the TCU choice in the block selection cases.
constexpr u_int32_t kFerroxGw = 0x41c00;
// The word at offset 0x200 is semaphore, command, busy flag and completion status in one. Bit 31
// reads as held, bit 30 as busy, and a write of 0 releases it. Its reads therefore count semaphore
// tries and busy polls together, unless a test separates them.
constexpr u_int32_t kCtl = kFerroxGw + 0x200;

// Byte i is seed + 7 * i modulo 256, so seed 0x11 gives 0x11, 0x18, 0x1f. The bytes inside a word
// all differ, which makes a wrong byte order visible. The sequence repeats after 256 bytes.
std::vector<u_int8_t> pattern(size_t n, u_int8_t seed) {
    std::vector<u_int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u_int8_t>(seed + i * 7);
    return v;
}

// ---- register order of one-chunk requests ----

struct OrderCase {
    const char* label;
    const char* personality;
    u_int32_t base;
    bool virt;
    bool write;
    // Space-separated tokens of the block's accesses in log order. R200x1 is a run of one read of
    // offset 0x200, W21c a write whose value is not compared, W200=0 a write with its value, and
    // BR:64 or BW:64 a 64-byte block read or write of the data window.
    const char* expected;
};
std::ostream& operator<<(std::ostream& os, const OrderCase& c) { return os << c.label; }

class AccessOrderTest : public DeviceFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(AccessOrderTest, RegistersInOrderAndBytesInAddressOrder) {
    const OrderCase& c = GetParam();
    open_hma(c.personality);
    const u_int64_t phys = 0x7000;
    if (c.virt) {
        // One page at virtual 0x10000 is mapped to the physical address of the other cases, so the
        // data can be checked at phys in either mode.
        devsim::FerroxKey k;
        k.key = 0x55;
        k.pd = 3;
        k.va = 0x10000;
        k.length = 0x1000;
        k.pages = {phys};
        devsim::ferrox_add_key(*dev, k);
        hma_set_opt(hma, HMO_VIRTUAL, 1);
        hma_set_opt(hma, HMO_KEY, 0x55);
        hma_set_opt(hma, HMO_PD, 3);
    }
    const u_int64_t addr = c.virt ? 0x10000 : phys;
    std::vector<u_int8_t> bytes = pattern(64, 0x11);
    std::vector<u_int8_t> got(64, 0);
    // Each direction is checked against the simulated memory directly, not by writing and reading
    // back through the gateway. Matching byte-order mistakes in both directions would otherwise
    // cancel out.
    if (c.write) {
        ASSERT_EQ(hma_write(hma, addr, 64, bytes.data()), HME_OK);
        devsim::memory(*dev).read(phys, got.data(), 64);
    } else {
        devsim::memory(*dev).write(phys, bytes.data(), 64);
        ASSERT_EQ(hma_read(hma, addr, 64, got.data()), HME_OK);
    }
    EXPECT_EQ(got, bytes);
    // The whole string is compared, so an extra, missing or reordered register access fails the
    // test even when the data is right.
    EXPECT_EQ(join(ob_tokens(c.base)), c.expected);
}

// A read issues its command first and takes the window after the poll; a write must fill the
// window before the command that sends it. Virtual requests go through 0x228, 0x224, 0x20c, 0x210
// and 0x214, physical ones through 0x21c and 0x218. The switch kinds write neither 0x208 nor
// 0x204's companion key registers, and use their own command codes.
INSTANTIATE_TEST_SUITE_P(
    Requests, AccessOrderTest,
    ::testing::Values(OrderCase{"ferrox_virtual_read", "fenn", kFerroxGw, true, false,
                                "R200x1 W228 W224 W20c W210 W208 W204 W214 W200=c2000000 R200x1 BR:64 W200=0"},
                      OrderCase{"ferrox_virtual_write", "fenn", kFerroxGw, true, true,
                                "R200x1 W228 W224 W20c W210 W208 W204 W214 BW:64 W200=c8000000 R200x1 W200=0"},
                      OrderCase{"ferrox_physical_read", "vexor-b0", kFerroxGw, false, false,
                                "R200x1 W21c W218 W208 W204 W200=c2000000 R200x1 BR:64 W200=0"},
                      OrderCase{"switch_read", "kurren", 0x40400, false, false,
                                "R200x1 W21c W218 W204 W200=e0010000 R200x1 BR:64 W200=0"},
                      OrderCase{"switch_write", "gorv", 0x40800, false, true,
                                "R200x1 W21c W218 W204 BW:64 W200=c0010000 R200x1 W200=0"}),
    [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.label); });

// ---- chunking ----

class ChunkTest : public DeviceFixture {
protected:
    // Byte counts of the commands, in order, from the count register.
    std::vector<u_int32_t> counts() const {
        // The byte count sits in bits 16 to 25 of the register at 0x208: a chunk of 276 bytes
        // (0x114) appears as 0x114 there. Ten bits are enough for the largest chunk, 512. Only the
        // block at kFerroxGw is looked at, so this helper does not serve the switch tests.
        std::vector<u_int32_t> out;
        for (const auto& a : dev->log()) {
            if (a.op == devsim::Op::Write && a.addr == kFerroxGw + 0x208) out.push_back((a.value >> 16) & 0x3ff);
        }
        return out;
    }
};

TEST_F(ChunkTest, ReadOf1300BytesGoesAs512And512And276) {
    open_hma("fenn");
    std::vector<u_int8_t> bytes = pattern(1300, 3);
    devsim::memory(*dev).write(0x20000, bytes.data(), bytes.size());
    // The 8 extra bytes hold a marker, so a copy that runs past the 1300 bytes asked for is
    // noticed.
    std::vector<u_int8_t> got(1300 + 8, 0xEE);
    ASSERT_EQ(hma_read(hma, 0x20000, 1300, got.data()), HME_OK);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin())) << "every word swapped into address order";
    EXPECT_EQ(got[1300], 0xEE) << "nothing past the length";
    // 1300 - 512 - 512 leaves 276 for the last command.
    EXPECT_EQ(counts(), (std::vector<u_int32_t>{512, 512, 276}));
    Tokens t = ob_tokens(kFerroxGw);
    EXPECT_EQ(t.front(), "R200x1") << "one semaphore take for the whole request";
    // A single release shows that the semaphore stays held between chunks, so no other user can
    // get in during a split request.
    EXPECT_EQ(std::count(t.begin(), t.end(), "W200=0"), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "BR:512"), 2);
    EXPECT_EQ(std::count(t.begin(), t.end(), "BR:276"), 1);
}

TEST_F(ChunkTest, FillOf2000BytesWritesTheWindowOnceAndIssuesFourCommands) {
    open_hma("fenn");
    // A guard of 16 bytes with another value directly after the range shows whether the short last
    // chunk overruns it.
    devsim::memory(*dev).fill(0x30000 + 2000, 0x77, 16);
    ASSERT_EQ(hma_memset(hma, 0x30000, 2000, 0xA5), HME_OK);
    Tokens t = ob_tokens(kFerroxGw);
    // The window keeps its contents from one command to the next, so a fill loads it once at full
    // chunk size and then only changes address and count. The last chunk of 464 bytes uses the
    // front part of the same window.
    EXPECT_EQ(std::count(t.begin(), t.end(), "BW:512"), 1) << join(t);
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("BW", 0) == 0; }), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "W200=c8000000"), 4) << "fill uses the write code";
    // 3 * 512 = 1536, and 2000 - 1536 = 464.
    EXPECT_EQ(counts(), (std::vector<u_int32_t>{512, 512, 512, 464}));
    std::vector<u_int8_t> mem(2016);
    devsim::memory(*dev).read(0x30000, mem.data(), mem.size());
    EXPECT_TRUE(std::all_of(mem.begin(), mem.begin() + 2000, [](u_int8_t b) { return b == 0xA5; }));
    EXPECT_TRUE(std::all_of(mem.begin() + 2000, mem.end(), [](u_int8_t b) { return b == 0x77; }));
}

// A request of no bytes still has to win the semaphore and give it back, but issues no command and
// leaves the caller's buffer alone.
TEST_F(ChunkTest, ZeroLengthTakesAndReleasesOnly) {
    open_hma("fenn");
    u_int8_t sentinel = 0x5a;
    ASSERT_EQ(hma_read(hma, 0x1000, 0, &sentinel), HME_OK);
    EXPECT_EQ(sentinel, 0x5a);
    EXPECT_EQ(join(ob_tokens(kFerroxGw)), "R200x1 W200=0");
}

// A request is refused only when neither address nor length is a multiple of 4. 0x1002 with 6
// bytes fails, 0x1002 with 8 passes, and the short tail test below passes with 0x4000 and 6.
TEST_F(ChunkTest, AlignmentRuleNeedsBothAddressAndLengthOff) {
    open_hma("fenn");
    u_int8_t buf[8] = {0};
    EXPECT_EQ(hma_read(hma, 0x1002, 6, buf), HME_BAD_ALIGN);
    // The check comes before the semaphore is taken, so a refused request has nothing to release.
    EXPECT_EQ(dev->total_accesses(), 0u);
    EXPECT_EQ(hma_read(hma, 0x1002, 8, buf), HME_OK);
    EXPECT_EQ(dev->peek(kFerroxGw + 0x21c), 0x1002u) << "sent to the gateway as it is";
}

// Six bytes are one full word and half of another. The swap works on words, but neither the
// caller's buffer nor device memory may change beyond byte 5.
TEST_F(ChunkTest, ShortTailReachesOnlyTheBytesAsked) {
    open_hma("fenn");
    std::vector<u_int8_t> bytes = pattern(8, 9);
    devsim::memory(*dev).write(0x4000, bytes.data(), 8);
    devsim::memory(*dev).fill(0x4000 + 8, 0x33, 8);
    u_int8_t got[8];
    memset(got, 0xEE, sizeof got);
    ASSERT_EQ(hma_read(hma, 0x4000, 6, got), HME_OK);
    EXPECT_EQ(0, memcmp(got, bytes.data(), 6));
    EXPECT_EQ(got[6], 0xEE);
    // Exactly 6 bytes long, so the write has to build its last word without reading past the end
    // of the caller's array.
    u_int8_t w[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(hma_write(hma, 0x4008, 6, w), HME_OK);
    u_int8_t mem[8];
    devsim::memory(*dev).read(0x4008, mem, 8);
    EXPECT_EQ(0, memcmp(mem, w, 6));
    EXPECT_EQ(mem[6], 0x33) << "the device writes the byte count only";
}

// ---- semaphore bound ----

struct LockCase {
    const char* label;
    // Extra tries after the first read, so the semaphore is read at most retry + 1 times.
    u_int64_t retry;
    int held_reads;  // -1: for ever
    int expected;
    // Semaphore reads expected. On success this is only the first run of reads, because busy polls
    // of the same word follow later.
    u_int64_t reads;
    // Exact text on standard output; empty means that nothing may be printed.
    const char* message;
};
std::ostream& operator<<(std::ostream& os, const LockCase& c) { return os << c.label; }

class LockTest : public DeviceFixture, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockTest, ReadsBoundedByRetryCount) {
    const LockCase& c = GetParam();
    open_hma("fenn");
    hma_set_opt(hma, HMO_LOCK_RETRY, c.retry);
    dev->hold_semaphore(kCtl, c.held_reads);
    u_int8_t buf[16];
    ::testing::internal::CaptureStdout();
    int rc = hma_read(hma, 0x1000, 16, buf);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.expected) << hma_err2str(rc);
    EXPECT_EQ(out, c.message);
    // After a success the total of reads also contains the busy poll, so the length of the first
    // run is compared. After a failure no command was issued and the total is the semaphore reads
    // alone.
    if (c.expected == HME_OK) {
        EXPECT_EQ(ob_tokens(kFerroxGw).front(), "R200x" + std::to_string(c.reads));
    } else {
        EXPECT_EQ(dev->reads_of(kCtl), c.reads);
        EXPECT_EQ(dev->writes_of(kCtl), 0u) << "someone else's semaphore is left alone";
        // The last status after a failed take is the control word as read, with the held bit still
        // set.
        u_int32_t st = 0;
        hma_get_last_status(hma, &st);
        EXPECT_TRUE(st & 0x80000000u);
    }
}

// With no retries a held semaphore gives HME_GW_LOCKED after one read and prints nothing; with
// retries, running out gives HME_TIMEOUT and a message. For retry = 3 there are 4 reads: held for
// 4 of them is a timeout, held for 3 lets the fourth read take it.
INSTANTIATE_TEST_SUITE_P(
    Bounds, LockTest,
    ::testing::Values(LockCase{"no_retry", 0, -1, HME_GW_LOCKED, 1, ""},
                      LockCase{"one_retry", 1, -1, HME_TIMEOUT, 2, "Still locked, calling timeout error\n"},
                      LockCase{"all_retries_taken", 3, 4, HME_TIMEOUT, 4, "Still locked, calling timeout error\n"},
                      LockCase{"freed_on_last_retry", 3, 3, HME_OK, 4, ""},
                      LockCase{"freed_early", 100, 2, HME_OK, 3, ""}),
    [](const ::testing::TestParamInfo<LockCase>& i) { return std::string(i.param.label); });

TEST_F(DeviceFixture, DefaultRetryAllowsAMillionAndOneReads) {
    open_hma("fenn");
    // About a million reads would otherwise each add a log entry. The per-address counters keep
    // working without the log.
    dev->set_log_enabled(false);
    dev->hold_semaphore(kCtl, -1);
    u_int8_t buf[4];
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(hma_read(hma, 0x1000, 4, buf), HME_TIMEOUT);
    ::testing::internal::GetCapturedStdout();
    // The default of 1000000 retries plus the first read.
    EXPECT_EQ(dev->reads_of(kCtl), 1000001u);
}

// ---- busy bound: a completion on the last allowed poll is a completion ----

struct BusyCase {
    const char* label;
    int busy_polls;  // polls after the command that still show busy; -1: for ever
    int expected;
    // Total reads of the control word, including the one that sees the command finished.
    u_int64_t polls;
};
std::ostream& operator<<(std::ostream& os, const BusyCase& c) { return os << c.label; }

class BusyTest : public DeviceFixture, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyTest, PollsCountedInReads) {
    const BusyCase& c = GetParam();
    open_hma("fenn");
    hma_set_opt(hma, HMO_IGNORE_LOCK, 1);  // every read of the control word is a poll
    // 0x40000000 is the busy bit, the one the poll waits to see cleared.
    dev->keep_busy(kCtl, 0x40000000u, c.busy_polls);
    u_int8_t buf[16];
    ::testing::internal::CaptureStdout();
    int rc = hma_read(hma, 0x1000, 16, buf);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.expected) << hma_err2str(rc);
    EXPECT_EQ(dev->reads_of(kCtl), c.polls);
    EXPECT_EQ(out, c.expected == HME_TIMEOUT ? "timeout waiting for busy..\n" : "");
    // The final write of 0 is made even though the lock is ignored here and even after a timeout.
    const devsim::Access* last = last_access();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->op, devsim::Op::Write);
    EXPECT_EQ(last->addr, kCtl);
    EXPECT_EQ(last->value, 0u) << "released in every case";
}

// The bound is 10000 polls. 3 busy answers plus the clear one make 4; 9999 plus the clear one make
// exactly 10000 and still succeed. The endless case stops at the same count, so only the result of
// the last poll tells the two apart.
INSTANTIATE_TEST_SUITE_P(Bounds, BusyTest,
                         ::testing::Values(BusyCase{"quick", 3, HME_OK, 4},
                                           BusyCase{"done_on_last_poll", 9999, HME_OK, 10000},
                                           BusyCase{"never_done", -1, HME_TIMEOUT, 10000}),
                         [](const ::testing::TestParamInfo<BusyCase>& i) { return std::string(i.param.label); });

// ---- syndromes ----

struct SyndromeCase {
    const char* label;
    const char* personality;
    u_int32_t base;
    bool write;
    u_int32_t status;  // forced into the low byte of the control word
    int expected;
};
std::ostream& operator<<(std::ostream& os, const SyndromeCase& c) { return os << c.label; }

class SyndromeTest : public DeviceFixture, public ::testing::WithParamInterface<SyndromeCase> {};

TEST_P(SyndromeTest, CompletionStatus) {
    const SyndromeCase& c = GetParam();
    open_hma(c.personality);
    devsim::memory(*dev).fill(0x2000, 0x42, 16);
    // Only the low byte of the control word is replaced, so the busy and semaphore bits keep
    // behaving normally and the request reaches the status check.
    dev->answer_status(c.base + 0x200, 0xff, c.status);
    u_int8_t buf[16];
    memset(buf, 0xEE, sizeof buf);
    int rc = c.write ? hma_write(hma, 0x2000, 16, buf) : hma_read(hma, 0x2000, 16, buf);
    EXPECT_EQ(rc, c.expected) << hma_err2str(rc);
    Tokens t = ob_tokens(c.base);
    EXPECT_EQ(t.back(), "W200=0");
    if (rc == HME_HW_SYNDROM) {
        // The error path must release once; a second write of 0 could free a semaphore that
        // another user has taken in between.
        EXPECT_EQ(std::count(t.begin(), t.end(), "W200=0"), 1) << join(t);
        if (!c.write) {
            EXPECT_EQ(buf[0], 0xEE) << "no data of a failed chunk";
            EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("BR", 0) == 0; }), 0);
        }
    }
}

// The ferrox kinds fail on bits 0 and 1 in these cases and ignore 0x8. A switch read fails on 0x80
// as well, while a switch write reports success even with 0x2 set.
INSTANTIATE_TEST_SUITE_P(
    Status, SyndromeTest,
    ::testing::Values(SyndromeCase{"ferrox_read_bit1", "fenn", kFerroxGw, false, 0x2, HME_HW_SYNDROM},
                      SyndromeCase{"ferrox_write_bit0", "lomar", kFerroxGw, true, 0x1, HME_HW_SYNDROM},
                      SyndromeCase{"ferrox_ignores_bits_above_2", "fenn", kFerroxGw, false, 0x8, HME_OK},
                      SyndromeCase{"switch_read", "trelle", 0x40400, false, 0x80, HME_HW_SYNDROM},
                      SyndromeCase{"switch_write_is_success", "kurren", 0x40400, true, 0x2, HME_OK}),
    [](const ::testing::TestParamInfo<SyndromeCase>& i) { return std::string(i.param.label); });

// Key 0x999 is never registered with the simulated adapter, so the refusal comes from the device's
// completion status and not from a check in the library.
TEST_F(DeviceFixture, UnknownKeyIsADeviceSyndrome) {
    open_hma("fenn");
    hma_set_opt(hma, HMO_VIRTUAL, 1);
    hma_set_opt(hma, HMO_KEY, 0x999);
    u_int8_t buf[8];
    EXPECT_EQ(hma_read(hma, 0x1000, 8, buf), HME_HW_SYNDROM);
    u_int32_t st = 0;
    hma_get_last_status(hma, &st);
    // The completion status can still be read after the release wrote 0 to the same word, and its
    // low three bits hold the error.
    EXPECT_EQ(st & 7, 1u);
}

// ---- block selection by HMA_OB_GW ----

struct EnvCase {
    const char* label;
    const char* personality;
    const char* env;  // null: unset
    // The block expected after opening; 0 means that the kind has no gateway.
    u_int64_t base;
    bool warns;
};
std::ostream& operator<<(std::ostream& os, const EnvCase& c) { return os << c.label; }

class ObGwEnvTest : public DeviceFixture, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(ObGwEnvTest, BlockAddress) {
    const EnvCase& c = GetParam();
    // This must precede hma_opend, which is where the variable takes effect. A null case leaves
    // the environment as it is and needs the variable to be unset on entry.
    if (c.env) setenv("HMA_OB_GW", c.env, 1);
    // The device is opened separately from the handle so that the capture surrounds only
    // hma_opend, which prints the warning.
    open_device(c.personality);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(hma_opend(&hma, mf, HMO_HCA), HME_OK);
    std::string err = ::testing::internal::GetCapturedStderr();
    u_int64_t base = 0;
    hma_get_opt(hma, HMO_OB_GW, &base);
    EXPECT_EQ(base, c.base);
    // The text is built only for cases that warn, so a case with warns set needs a non-null env;
    // appending a null pointer to a string is undefined.
    EXPECT_EQ(err, c.warns ? std::string("-W- Bad value in env var HMA_OB_GW (") + c.env +
                                 ") expecting LDB|TCU|TPT|SXD. Ignoring.\n"
                           : "");
    if (base) {
        // The simulated adapter answers at every block the variable can pick.
        std::vector<u_int8_t> bytes = pattern(32, 0x61);
        devsim::memory(*dev).write(0x9000, bytes.data(), 32);
        std::vector<u_int8_t> got(32);
        dev->clear_log();
        ASSERT_EQ(hma_read(hma, 0x9000, 32, got.data()), HME_OK);
        EXPECT_EQ(got, bytes);
        // The first access of a request is the semaphore read, so its address shows which block is
        // really driven, not just which one the option reports.
        EXPECT_EQ(dev->log().front().addr, base + 0x200);
    }
}

// Names are case-sensitive: "ldb" warns and the default block stays. Kinds other than ferrox do
// not look at the value, so even "garbage" on gorv gives no warning and LDB does not move the
// kurren block.
INSTANTIATE_TEST_SUITE_P(Blocks, ObGwEnvTest,
                         ::testing::Values(EnvCase{"ferrox_default", "fenn", nullptr, 0x41c00, false},
                                           EnvCase{"ldb", "vexor", "LDB", 0x36000, false},
                                           EnvCase{"tcu", "fenn", "TCU", 0x41c00, false},
                                           EnvCase{"tpt", "lomar", "TPT", 0x81c00, false},
                                           EnvCase{"sxd", "fenn", "SXD", 0x1e800, false},
                                           EnvCase{"lower_case_warns", "fenn", "ldb", 0x41c00, true},
                                           EnvCase{"switch_ignores_it", "kurren", "LDB", 0x40400, false},
                                           EnvCase{"gorv", "gorv", "garbage", 0x40800, false},
                                           EnvCase{"brask_has_none", "brask", "LDB", 0, false}),
                         [](const ::testing::TestParamInfo<EnvCase>& i) { return std::string(i.param.label); });

// ---- a device kind without an outbound gateway ----

TEST_F(DeviceFixture, KindWithoutGatewayIsRefusedUnlessTheBlockIsGiven) {
    open_hma("quist");
    u_int8_t buf[16];
    EXPECT_EQ(hma_read(hma, 0x1000, 16, buf), HME_ILLEGAL_DEV_ID);
    EXPECT_EQ(hma_write(hma, 0x1000, 16, buf), HME_ILLEGAL_DEV_ID);
    EXPECT_EQ(hma_memset(hma, 0x1000, 16, 0), HME_ILLEGAL_DEV_ID);
    EXPECT_EQ(hma_clear_semaphore(hma), HME_ILLEGAL_DEV_ID);
    // With a block base of 0, the register offsets would land on unrelated CR space at the start
    // of the device, so the refusal has to come before any access.
    EXPECT_EQ(dev->total_accesses(), 0u) << "CR 0x000-0x228 untouched";
    // A caller who names the block gets it driven.
    ASSERT_EQ(hma_set_opt(hma, HMO_OB_GW, 0x50000), HME_OK);
    // Zero length is enough to show which block is used: a take and a release, without needing a
    // working gateway at 0x50000.
    EXPECT_EQ(hma_read(hma, 0x1000, 0, buf), HME_OK);
    EXPECT_EQ(join(block_tokens(dev->log(), 0x50000, 0x230, 0, 0x200, 0x200)), "R200x1 W200=0");
}

// ---- a failed CR access after the semaphore was taken releases it ----

struct FailCase {
    const char* label;
    bool virt;
    bool ignore_lock;
    // With the lock in use, the first access to 0x200 is the semaphore read. The command_word case
    // sets ignore_lock so that the first access there is the command write.
    u_int32_t offset;  // block offset whose first access fails
    int expected;
};
std::ostream& operator<<(std::ostream& os, const FailCase& c) { return os << c.label; }

class ReleaseOnFailureTest : public DeviceFixture, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ReleaseOnFailureTest, SemaphoreIsFreeForTheNextRequest) {
    const FailCase& c = GetParam();
    open_hma("fenn");
    if (c.virt) {
        // The key starts at virtual address 0 and covers 0x1000 bytes, so the read at 0x100 below
        // is valid in both virtual and physical mode.
        devsim::FerroxKey k;
        k.key = 7;
        k.va = 0;
        k.length = 0x1000;
        k.pages = {0x5000};
        devsim::ferrox_add_key(*dev, k);
        hma_set_opt(hma, HMO_VIRTUAL, 1);
        hma_set_opt(hma, HMO_KEY, 7);
    }
    hma_set_opt(hma, HMO_IGNORE_LOCK, c.ignore_lock);
    // Only one access fails. The release must still get through in the command_word case, where it
    // goes to the same address, and so must the second request.
    dev->fail_address(kFerroxGw + c.offset, EIO, 1);
    u_int8_t buf[64];
    EXPECT_EQ(hma_read(hma, 0x100, 64, buf), c.expected);
    const devsim::Access* last = last_access();
    ASSERT_NE(last, nullptr);
    // The last access has to be a write of 0 that itself succeeded; a release that was tried but
    // failed would not free the semaphore.
    EXPECT_TRUE(last->op == devsim::Op::Write && last->addr == kCtl && last->value == 0 && last->err == 0)
        << join(ob_tokens(kFerroxGw));
    // Without retries, a semaphore left taken would refuse at once.
    hma_set_opt(hma, HMO_IGNORE_LOCK, 0);
    hma_set_opt(hma, HMO_LOCK_RETRY, 0);
    // Success shows that the semaphore is free and also that the failed request left no state
    // behind that spoils the next one.
    EXPECT_EQ(hma_read(hma, 0x100, 64, buf), HME_OK);
}

// Each case breaks one step of the request: address, count, configuration, protection domain, key,
// command and data window. Any new register write between take and release belongs in this list
// too.
INSTANTIATE_TEST_SUITE_P(Failures, ReleaseOnFailureTest,
                         ::testing::Values(FailCase{"physical_address_low", false, false, 0x21c, HME_CR_ERROR},
                                           FailCase{"physical_address_high", false, false, 0x218, HME_CR_ERROR},
                                           FailCase{"count", false, false, 0x208, HME_CR_ERROR},
                                           FailCase{"configuration", true, false, 0x204, HME_CR_ERROR},
                                           FailCase{"virtual_address", true, false, 0x228, HME_CR_ERROR},
                                           FailCase{"protection_domain", true, false, 0x20c, HME_CR_ERROR},
                                           FailCase{"key", true, false, 0x214, HME_CR_ERROR},
                                           FailCase{"command_word", false, true, 0x200, HME_CR_ERROR},
                                           FailCase{"data_window", false, false, 0x000, HME_CR_ERROR}),
                         [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.label); });

TEST_F(DeviceFixture, FailedBusyPollReleasesTheSemaphore) {
    open_hma("fenn");
    // The command write goes through; the poll after it fails.
    auto armed = std::make_shared<bool>(true);
    // The flag is shared through a pointer because the handler holds its own copy of the capture
    // and a plain captured bool could not be changed in it. It makes the handler arm a failure for
    // the first command only, so the second read succeeds.
    dev->on_write(kCtl, [armed](devsim::Device& d, u_int32_t, u_int32_t v) {
        // The busy bit tells the command from the release, which writes 0 to the same address.
        if ((v & 0x40000000u) && *armed) {
            *armed = false;
            d.fail_address(kCtl, EIO, 1);
        }
        return false;
    });
    u_int8_t buf[16];
    EXPECT_EQ(hma_read(hma, 0x100, 16, buf), HME_CR_ERROR);
    const devsim::Access* last = last_access();
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->op == devsim::Op::Write && last->addr == kCtl && last->value == 0 && last->err == 0);
    hma_set_opt(hma, HMO_LOCK_RETRY, 0);
    EXPECT_EQ(hma_read(hma, 0x100, 16, buf), HME_OK);
}

// ---- translation ----

TEST_F(DeviceFixture, FerroxVirtualReadFollowsThePagesOfTheKey) {
    open_hma("fenn");
    devsim::FerroxKey k;
    k.key = 0x1234;
    k.pd = 9;
    k.va = 0x400000;
    k.length = 0x2000;
    // The second page lies below the first, so a translation that just adds the offset to the
    // first page would read the wrong memory.
    k.pages = {0x80000, 0x3000};  // not contiguous
    devsim::ferrox_add_key(*dev, k);
    std::vector<u_int8_t> a = pattern(0x1000, 1), b = pattern(0x1000, 2);
    devsim::memory(*dev).write(0x80000, a.data(), a.size());
    devsim::memory(*dev).write(0x3000, b.data(), b.size());
    hma_set_opt(hma, HMO_VIRTUAL, 1);
    hma_set_opt(hma, HMO_KEY, 0x1234);
    hma_set_opt(hma, HMO_PD, 9);
    hma_set_opt(hma, HMO_QPN, 1u << 24);  // PD is checked
    std::vector<u_int8_t> got(256);
    // Starts at 0x400f80, 128 bytes before the end of the first page: half of the data comes from
    // 0x80f80 and half from 0x3000.
    ASSERT_EQ(hma_read(hma, 0x400000 + 0x1000 - 128, 256, got.data()), HME_OK);
    EXPECT_TRUE(std::equal(a.end() - 128, a.end(), got.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 128, got.begin() + 128));
    EXPECT_EQ(dev->peek(kFerroxGw + 0x204) & 0x40, 0u);
    // Another PD is refused by the device.
    hma_set_opt(hma, HMO_PD, 8);
    // The key belongs to PD 9, so with checking on, PD 8 ends in a device error although key and
    // address are valid.
    EXPECT_EQ(hma_read(hma, 0x400000, 16, got.data()), HME_HW_SYNDROM);
    // The table of the range: one translation per page.
    hma_set_opt(hma, HMO_PD, 9);
    dev->clear_log();
    // 0x400010 + 0x1ff0 is 0x402000, the exact end of the second page. The start is rounded down
    // to 0x400000 and no third page is added.
    ASSERT_EQ(hma_init_table(hma, 0x400010, 0x1ff0), HME_OK);
    ASSERT_EQ(hma->ma_size_pages, 2u);
    EXPECT_EQ(hma->ma_base, 0x400000u);
    EXPECT_EQ(hma->pa[0], 0x80000u);
    EXPECT_EQ(hma->pa[1], 0x3000u);
    Tokens t = ob_tokens(kFerroxGw);
    // The translation command has its own code and is issued once per page, not once for the
    // range.
    EXPECT_EQ(std::count(t.begin(), t.end(), "W200=d0000000"), 2) << join(t);
}

TEST_F(DeviceFixture, FerroxPhysicalTableCoversPartialPages) {
    open_hma("fenn");
    // The range is one page long but ends at 0x2010, so it touches two pages. Rounding the length
    // alone would give one. Without virtual mode each page translates to itself.
    ASSERT_EQ(hma_init_table(hma, 0x1010, 0x1000), HME_OK);
    ASSERT_EQ(hma->ma_size_pages, 2u);
    EXPECT_EQ(hma->ma_base, 0x1000u);
    EXPECT_EQ(hma->pa[0], 0x1000u);
    EXPECT_EQ(hma->pa[1], 0x2000u);
}

class SwitchTlbTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        open_hma("kurren");
        // Three pages of translation table in device memory, big-endian.
        const u_int64_t phys[3] = {0x900000, 0x123000, 0x700000};
        for (int i = 0; i < 3; ++i) {
            u_int8_t e[8];
            // The most significant byte goes first: 0x900000 is stored as 00 00 00 00 00 90 00 00,
            // with 0x90 at b = 5 from a shift of 16.
            for (int b = 0; b < 8; ++b) e[b] = static_cast<u_int8_t>(phys[i] >> (56 - 8 * b));
            devsim::memory(*dev).write(kTlb + 8 * i, e, 8);
        }
        // Set before the table is loaded, so loading it has to switch to physical reads for a
        // while and then put this option back.
        hma_set_opt(hma, HMO_VIRTUAL, 1);
    }
    static constexpr u_int64_t kTlb = 0x60000;
};

TEST_F(SwitchTlbTest, VirtualRequestsAreCutAtPagesOfTheTable) {
    // The length is the size of the virtual range, not of the table: 3 * 4096 bytes need 3
    // entries, which take 24 bytes at kTlb. Entry i maps virtual page i.
    ASSERT_EQ(hma_init_table_tlb(hma, kTlb, 3 * 4096), HME_OK);
    ASSERT_EQ(hma->ma_size_pages, 3u);
    EXPECT_EQ(hma->pa[1], 0x123000u);
    u_int64_t v = 0;
    hma_get_opt(hma, HMO_VIRTUAL, &v);
    EXPECT_EQ(v, 1u) << "restored after reading the table";
    std::vector<u_int8_t> a = pattern(64, 5), b = pattern(64, 6);
    devsim::memory(*dev).write(0x900000 + 4096 - 64, a.data(), 64);
    devsim::memory(*dev).write(0x123000, b.data(), 64);
    dev->clear_log();
    std::vector<u_int8_t> got(128);
    // Bytes 4032 to 4159 cross from page 0 into page 1, so they come from 0x900fc0 and 0x123000.
    ASSERT_EQ(hma_read(hma, 4096 - 64, 128, got.data()), HME_OK);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin() + 64));
    // The cut at the page gives two commands with their own physical addresses, yet the semaphore
    // is taken and released once around both.
    EXPECT_EQ(join(ob_tokens(0x40400)),
              "R200x1 W21c W218 W204 W200=e0010000 R200x1 BR:64 W21c W218 W204 W200=e0010000 R200x1 BR:64 W200=0");
}

TEST_F(SwitchTlbTest, FillCutAtAPageStillWritesThePatternEverywhere) {
    ASSERT_EQ(hma_init_table_tlb(hma, kTlb, 3 * 4096), HME_OK);
    devsim::memory(*dev).fill(0x123000, 0x11, 4096);
    dev->clear_log();
    // 64 bytes to the end of page 0, then chunks of 512 in page 1.
    ASSERT_EQ(hma_memset(hma, 4096 - 64, 64 + 1000, 0xE7), HME_OK);
    std::vector<u_int8_t> a(64), b(1001);
    devsim::memory(*dev).read(0x900000 + 4096 - 64, a.data(), a.size());
    devsim::memory(*dev).read(0x123000, b.data(), b.size());
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](u_int8_t x) { return x == 0xE7; }));
    EXPECT_TRUE(std::all_of(b.begin(), b.begin() + 1000, [](u_int8_t x) { return x == 0xE7; }));
    // Byte 1000 of page 1 is the first one after the range and keeps its earlier value.
    EXPECT_EQ(b[1000], 0x11);
    Tokens t = ob_tokens(0x40400);
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("BW", 0) == 0; }), 1)
        << join(t);
}

TEST_F(SwitchTlbTest, AddressOutsideTheTableIsRefusedBeforeTheGateway) {
    ASSERT_EQ(hma_init_table_tlb(hma, kTlb, 2 * 4096), HME_OK);
    dev->clear_log();
    u_int8_t buf[16];
    EXPECT_EQ(hma_read(hma, 2 * 4096, 16, buf), HME_BAD_PARAMS);
    // Starts inside the table and ends at 8200, 8 bytes past it. The whole range is checked
    // beforehand, so the valid first half is not transferred either.
    EXPECT_EQ(hma_read(hma, 2 * 4096 - 8, 16, buf), HME_BAD_PARAMS);
    EXPECT_EQ(dev->total_accesses(), 0u);
}

TEST_F(SwitchTlbTest, TranslateCommandAndOtherKinds) {
    ::testing::internal::CaptureStdout();
    u_int64_t pa = 0;
    // On a switch the translate command is refused with a message on standard output before the
    // device is touched, since translation there goes through the table in host memory.
    int rc = hma_command(hma, 0x1000, 4, nullptr, 0, false, 0, 0, HMO_TRASL, &pa);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "-E- not implemented CMD on kurren or trelle8\n");
    EXPECT_EQ(rc, HME_BAD_PARAMS);
    EXPECT_EQ(dev->total_accesses(), 0u);
}

TEST(HmaTlb, OnlySwitchesHaveOne) {
    EXPECT_EQ(hma_init_table_tlb(nullptr, 0, 0), HME_BAD_PARAMS);
    // No device stands behind this zeroed handle, so the refusal has to come from dev_type alone,
    // before any access.
    HcaMemAccess h;
    memset(&h, 0, sizeof h);
    h.dev_type = DeviceFenn;
    EXPECT_EQ(hma_init_table_tlb(&h, 0, 4096), HME_ILLEGAL_DEV_ID);
}

// ---- names, options, clear ----

TEST(HmaNames, ErrorTexts) {
    // The position in the array is the numeric value of the code, so a new or moved code must be
    // changed here as well. 15 and -1 check both ends of the lookup.
    const char* names[] = {
        "HME_OK",           "HME_BAD_PARAMS", "HME_CR_ERROR",          "HME_INVAL",      "HME_NOT_IMPLEMENTED",
        "HME_TIMEOUT",      "HME_BAD_ALIGN",  "HME_GW_LOCKED",         "HME_MEMACCESS",  "HME_ILLEGAL_DEV_ID",
        "HME_DEVICE_ERROR", "HME_FILE_ERROR", "HME_MEM_ALLOC_FAILURE", "HME_HW_SYNDROM", "HME_ILLEGAL_ACCESS_METHOD"};
    for (int i = 0; i < 15; ++i) EXPECT_STREQ(hma_err2str(i), names[i]) << i;
    EXPECT_STREQ(hma_err2str(15), "Unknown error");
    EXPECT_STREQ(hma_err2str(-1), "Unknown error");
}

TEST_F(DeviceFixture, OptionsAndClearSemaphore) {
    open_hma("fenn");
    u_int64_t v = 0;
    EXPECT_EQ(hma_get_opt(hma, HMO_LOCK_RETRY, &v), HME_OK);
    EXPECT_EQ(v, 1000000u);
    EXPECT_EQ(hma_get_opt(hma, HMO_FREE_ON_CLOSE, &v), HME_OK);
    EXPECT_EQ(v, 1u);
    // HMO_LAST itself is still accepted, while 20 is out of range.
    EXPECT_EQ(hma_set_opt(hma, HMO_LAST, 5), HME_OK);
    EXPECT_EQ(hma_set_opt(hma, static_cast<HmaOpt>(20), 5), HME_BAD_PARAMS);
    EXPECT_EQ(hma_get_opt(hma, HMO_KEY, nullptr), HME_BAD_PARAMS);
    dev->poke(kCtl, 0x80000000u);  // held by someone else
    // Clearing does not ask who holds the semaphore; it writes 0 even when another user has it.
    EXPECT_EQ(hma_clear_semaphore(hma), HME_OK);
    EXPECT_EQ(dev->peek(kCtl), 0u);
    dev->fail_address(kCtl, EIO, 1);
    EXPECT_EQ(hma_clear_semaphore(hma), HME_CR_ERROR);
    EXPECT_EQ(hma_clear_semaphore(nullptr), HME_BAD_PARAMS);
}

TEST_F(DeviceFixture, IdentificationFailureGivesNoHandle) {
    open_device("unknown");
    // A marker value that is never dereferenced. It shows that a failed open leaves the caller's
    // pointer unchanged instead of setting it to null.
    HcaMemAccess* h = reinterpret_cast<HcaMemAccess*>(0x1);
    EXPECT_EQ(hma_opend(&h, mf, HMO_HCA), HME_ILLEGAL_DEV_ID);
    EXPECT_EQ(h, reinterpret_cast<HcaMemAccess*>(0x1));
    EXPECT_EQ(hma_opend(nullptr, mf, HMO_HCA), HME_BAD_PARAMS);
}

TEST_F(DeviceFixture, OpenByNameClosesTheDeviceItOpened) {
    open_device("fenn");
    HcaMemAccess* h = nullptr;
    EXPECT_EQ(hma_open(&h, "/dev/nothing_pci_cr0", HMO_HCA), HME_DEVICE_ERROR);
    EXPECT_EQ(hma_open(&h, "/dev/fenn_pci_cr0", static_cast<HmaOpenOpt>(5)), HME_ILLEGAL_ACCESS_METHOD);
    EXPECT_EQ(hma_open(&h, nullptr, HMO_HCA), HME_BAD_PARAMS);
    // The fixture already has a file open, so the test compares with this count rather than with
    // zero.
    const int before = driver->open_files();
    ASSERT_EQ(hma_open(&h, "/dev/fenn_pci_cr0", HMO_HCA), HME_OK);
    u_int64_t v = 0;
    // Opening by name makes the handle the owner of the device file, so hma_close closes it too
    // and the count returns to its earlier value.
    hma_get_opt(h, CLOSE_ON_EXIT, &v);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(driver->open_files(), before + 1);
    EXPECT_EQ(hma_close(h), HME_OK);
    EXPECT_EQ(driver->open_files(), before);
}

TEST_F(DeviceFixture, CloseKeepsTheHandleWhenAsked) {
    open_hma("fenn");
    hma_set_opt(hma, HMO_FREE_ON_CLOSE, 0);
    EXPECT_EQ(hma_close(hma), HME_OK);
    EXPECT_EQ(hma->mf, mf) << "handle still readable";
    // With the option off, hma_close leaves the memory to the caller. The member is then cleared
    // so that it does not keep pointing at freed memory.
    free(hma);
    hma = nullptr;
}

}  // namespace
