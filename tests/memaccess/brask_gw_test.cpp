// The Brask TPT and PXT gateways through hma_read, hma_write, hma_memset
// and the table translation, against the simulated gateways.
#include <errno.h>
#include <string.h>

#include <algorithm>

#include "brask_memaccess.h"
#include "gw_fixture.h"

namespace {

// Tokens of the TPT and PXT accesses: "TRx2" control reads, "TW=..."
// control writes, "TSx1" status reads, "T0-25" parameter-word writes,
// "t3" result-word reads; the same with P/p for the PXT gateway.
std::vector<std::string> brask_tokens(const std::vector<devsim::Access>& log) {
    // Neighbouring accesses of the same kind are folded into one run, so a test can compare a
    // whole gateway sequence as a short line of text.
    std::vector<std::string> out;
    std::string kind;  // current run
    u_int32_t first = 0, last = 0, count = 0;
    // Two-letter kinds are counted, giving "TRx4". One-letter kinds carry word indices and are
    // shown as a range, "T0-25", or as a single index, "P2".
    auto flush = [&]() {
        if (kind.empty()) return;
        if (kind.size() == 2 && (kind[1] == 'R' || kind[1] == 'S')) {
            out.push_back(kind + "x" + std::to_string(count));
        } else {
            out.push_back(kind + std::to_string(first) + (first == last ? "" : "-" + std::to_string(last)));
        }
        kind.clear();
        count = 0;
    };
    for (const auto& a : log) {
        const bool read = a.op == devsim::Op::Read;
        std::string k;
        u_int32_t index = 0;
        bool word = false;
        if (a.addr == TPT_GW_CTRL || a.addr == PXT_GW_CTRL) {
            const char g = a.addr == TPT_GW_CTRL ? 'T' : 'P';
            // A control write ends the current run and is never merged, because its value tells a
            // start from a release.
            if (!read) {
                flush();
                out.push_back(std::string(1, g) + "W=" + hex(a.value));
                continue;
            }
            k = std::string(1, g) + "R";
        } else if (a.addr == TPT_GW_STATUS || a.addr == PXT_GW_STATUS) {
            k = std::string(1, a.addr == TPT_GW_STATUS ? 'T' : 'P') + "S";
        } else if (a.addr >= TPT_GW_DATA && a.addr < TPT_GW_DATA + 4 * TPT_GW_WORDS) {
            k = read ? "t" : "T";
            index = (a.addr - TPT_GW_DATA) / 4;
            word = true;
        } else if (a.addr >= PXT_GW_DATA && a.addr < PXT_GW_DATA + 4 * 69) {
            k = read ? "p" : "P";
            index = (a.addr - PXT_GW_DATA) / 4;
            word = true;
        } else {
            // Accesses to other registers are left out and do not break a run.
            continue;
        }
        if (word) {
            // Only the next higher index extends a run. Writing words 0 to 25 and then 22 to 25
            // therefore gives "T0-25 T22-25" and keeps the second pass visible.
            if (k == kind && index == last + 1) {
                last = index;
                continue;
            }
            flush();
            kind = k;
            first = last = index;
            continue;
        }
        if (k != kind) flush();
        kind = k;
        ++count;
    }
    // The last run has no later access to end it.
    flush();
    return out;
}

// 3*i alone repeats every 256 bytes, which is also the chunk size. Adding i>>6 makes the chunks
// differ: byte 0 is seed and byte 256 is seed+4, so swapped or repeated chunks are noticed.
std::vector<u_int8_t> pattern(size_t n, u_int8_t seed) {
    std::vector<u_int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u_int8_t>(seed + 3 * i + (i >> 6));
    return v;
}

enum class Addr { Phys, Mkey, Mtt };

constexpr u_int32_t kMkey = 0x3300;
// Stays below 2^48, the bound that a refusal row goes past.
constexpr u_int64_t kMtt = 0x1234'5678'9000ull;
constexpr u_int16_t kGvmi = 0x21;
constexpr u_int64_t kVa = 0x40000;

class BraskTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        open_hma("brask");
        // Four consecutive virtual pages lie on two physical runs, 0x200000 to 0x201FFF and
        // 0x500000 to 0x501FFF. A request across the middle is contiguous for the caller but not
        // in memory.
        devsim::BraskRegion r;
        r.gvmi = kGvmi;
        r.va = kVa;
        r.length = 4 * 4096;
        r.pages = {0x200000, 0x201000, 0x500000, 0x501000};  // a break after page 1
        // The key and the MTT pointer describe the same region, so both address types must lead to
        // the same bytes.
        devsim::brask_add_mkey(*dev, kMkey, r);
        devsim::brask_add_mtt(*dev, kMtt, r);
        hma_set_opt(hma, HMO_GVMI, kGvmi);
        hma_set_opt(hma, HMO_MKEY, kMkey);
        hma_set_opt(hma, HMO_MTT_PTR, kMtt);
    }
    // Switches the address type only; the GVMI, key and MTT pointer from SetUp stay in force.
    void use(Addr a) {
        hma_set_opt(hma, HMO_VIRTUAL, a == Addr::Phys ? 0 : 1);
        hma_set_opt(hma, HMO_MKEY_MODE, a == Addr::Mkey ? 1 : 0);
    }
    // Physical address of a virtual one in the region.
    static u_int64_t phys(u_int64_t va) {
        // The address must lie within the four pages, as nothing checks the index. For
        // kVa+8192-128 the offset 8064 falls in page 1 at 0xF80, which gives 0x201F80.
        const u_int64_t pages[] = {0x200000, 0x201000, 0x500000, 0x501000};
        return pages[(va - kVa) / 4096] + (va - kVa) % 4096;
    }
    std::vector<std::string> tokens() const { return brask_tokens(dev->log()); }
    std::vector<u_int32_t> pxt_starts() const {
        std::vector<u_int32_t> out;
        for (const auto& a : dev->log()) {
            // Writing zero releases the semaphore, so only non-zero values count as starts.
            if (a.op == devsim::Op::Write && a.addr == PXT_GW_CTRL && a.value) out.push_back(a.value);
        }
        return out;
    }
    // The operation goes to bit 28 and the length in bytes to bit 19. A read of 64 bytes is
    // 0xC0000000 | 0x10000000 | 0x02000000 = 0xD2000000.
    static u_int32_t start_word(u_int32_t op, u_int32_t len) { return 0xC0000000u | (op << 28) | (len << 19); }
};

TEST_F(BraskTest, ReadOf600BytesGoesAs256And256And88) {
    use(Addr::Phys);
    std::vector<u_int8_t> bytes = pattern(600, 1);
    devsim::memory(*dev).write(0x300000, bytes.data(), bytes.size());
    std::vector<u_int8_t> got(600);
    ASSERT_EQ(hma_read(hma, 0x300000, 600, got.data()), HME_OK);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(pxt_starts(), (std::vector<u_int32_t>{start_word(1, 256), start_word(1, 256), start_word(1, 88)}));
    // All 26 parameter words are written once per request, and words 22 to 25 again for each
    // chunk. Three chunks thus give 1 write for the lower words and 1+3 = 4 for the last four.
    for (u_int32_t i = 0; i < 22; ++i) EXPECT_EQ(dev->writes_of(TPT_GW_DATA + 4 * i), 1u) << "word " << i;
    for (u_int32_t i = 22; i < 26; ++i) EXPECT_EQ(dev->writes_of(TPT_GW_DATA + 4 * i), 4u) << "word " << i;
}

TEST_F(BraskTest, OneChunkReadInOrder) {
    use(Addr::Phys);
    std::vector<u_int8_t> got(64);
    ASSERT_EQ(hma_read(hma, 0x300040, 64, got.data()), HME_OK);
    // The PXT is started before the TPT because a PXT read can finish only once the TPT request
    // runs. The data is in words 5 to 20, 16 words for 64 bytes. Release goes in the opposite
    // order to taking: PXT, then TPT.
    EXPECT_EQ(join(tokens()), "TRx1 PRx1 T0-25 T22-25 P2 PW=d2000000 TW=c0000000 TSx1 PSx1 p3 p5-20 PW=0 TW=0");
}

struct AddrCase {
    const char* label;
    Addr addr;
    // Expected in bits 24 and 25 of parameter word 18.
    u_int32_t type;
};
std::ostream& operator<<(std::ostream& os, const AddrCase& c) { return os << c.label; }

class BraskAddrTest : public BraskTest, public ::testing::WithParamInterface<AddrCase> {};

TEST_P(BraskAddrTest, ReadAndWriteThroughEachAddressType) {
    const AddrCase& c = GetParam();
    use(c.addr);
    // All 768 bytes used stay within the first page: 0x1c0+512+256 = 1216. One physical base
    // therefore serves all three address types.
    const u_int64_t a = c.addr == Addr::Phys ? 0x200000 + 0x1c0 : kVa + 0x1c0;
    std::vector<u_int8_t> bytes = pattern(512, 7);
    devsim::memory(*dev).write(0x200000 + 0x1c0, bytes.data(), bytes.size());
    std::vector<u_int8_t> got(512);
    ASSERT_EQ(hma_read(hma, a, 512, got.data()), HME_OK);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ((dev->peek(TPT_GW_DATA + 4 * 18) >> 24) & 3, c.type);
    EXPECT_EQ(dev->peek(TPT_GW_DATA + 4 * 20), kGvmi);
    std::vector<u_int8_t> w = pattern(256, 9);
    ASSERT_EQ(hma_write(hma, a + 512, 256, w.data()), HME_OK);
    std::vector<u_int8_t> mem(256);
    // Memory is read directly and not through hma_read, so an error in the read path cannot hide
    // one in the write path.
    devsim::memory(*dev).read(0x200000 + 0x1c0 + 512, mem.data(), mem.size());
    EXPECT_EQ(mem, w);
}

INSTANTIATE_TEST_SUITE_P(Types, BraskAddrTest,
                         ::testing::Values(AddrCase{"physical", Addr::Phys, 2}, AddrCase{"mkey", Addr::Mkey, 0},
                                           AddrCase{"mtt", Addr::Mtt, 1}),
                         [](const ::testing::TestParamInfo<AddrCase>& i) { return std::string(i.param.label); });

TEST_F(BraskTest, WriteOf600BytesTranslatesEachChunk) {
    use(Addr::Mkey);
    std::vector<u_int8_t> bytes = pattern(600, 3);
    ASSERT_EQ(hma_write(hma, kVa + 64, 600, bytes.data()), HME_OK);
    std::vector<u_int8_t> mem(600);
    devsim::memory(*dev).read(phys(kVa + 64), mem.data(), mem.size());
    EXPECT_EQ(mem, bytes);
    EXPECT_EQ(pxt_starts(), (std::vector<u_int32_t>{start_word(2, 256), start_word(2, 256), start_word(2, 88)}));
    std::vector<std::string> t = tokens();
    // A write through a key needs a physical address for each chunk, hence one TPT run per PXT
    // start.
    EXPECT_EQ(std::count(t.begin(), t.end(), "TW=c0000000"), 3) << join(t);
    // Data starts at word 5, right after the header words. 256 bytes are 64 words, up to word 68;
    // the last 88 bytes are 22 words, up to word 26.
    EXPECT_EQ(std::count(t.begin(), t.end(), "P1-68"), 2) << "header and data words together";
    EXPECT_EQ(std::count(t.begin(), t.end(), "P1-26"), 1);
}

TEST_F(BraskTest, PhysicalWriteTranslatesWithoutTouchingTheTpt) {
    use(Addr::Phys);
    std::vector<u_int8_t> bytes = pattern(300, 4);
    ASSERT_EQ(hma_write(hma, 0x600000, 300, bytes.data()), HME_OK);
    std::vector<u_int8_t> mem(300);
    devsim::memory(*dev).read(0x600000, mem.data(), mem.size());
    EXPECT_EQ(mem, bytes);
    for (const auto& tok : tokens()) {
        // The TPT semaphore is still taken and released, although no translation is asked of it.
        EXPECT_TRUE((tok[0] != 'T' && tok[0] != 't') || tok == "TRx1" || tok == "TW=0") << tok;
    }
}

TEST_F(BraskTest, FillWritesThePatternOnce) {
    use(Addr::Mtt);
    // Guard bytes right behind the range: the last chunk has to stop after 88 bytes and not write
    // a full 256.
    devsim::memory(*dev).fill(phys(kVa + 600), 0x11, 8);
    ASSERT_EQ(hma_memset(hma, kVa, 600, 0x5C), HME_OK);
    std::vector<u_int8_t> mem(608);
    devsim::memory(*dev).read(phys(kVa), mem.data(), mem.size());
    EXPECT_TRUE(std::all_of(mem.begin(), mem.begin() + 600, [](u_int8_t b) { return b == 0x5C; }));
    EXPECT_EQ(mem[600], 0x11);
    std::vector<std::string> t = tokens();
    // Tokens 0 and 1 are the two semaphore reads, so index 2 is the first access after the lock.
    EXPECT_EQ(t[2], "P5-68") << "the pattern, first and once";
    EXPECT_EQ(std::count(t.begin(), t.end(), "P5-68"), 1) << join(t);
    EXPECT_EQ(pxt_starts(), (std::vector<u_int32_t>{start_word(2, 256), start_word(2, 256), start_word(2, 88)}));
}

TEST_F(BraskTest, TableOfTranslations) {
    use(Addr::Mkey);
    // The start is rounded down to its page. The range ends at offset 10+12288 = 12298, ten bytes
    // into the fourth page, so four entries are needed and not three.
    ASSERT_EQ(hma_init_table(hma, kVa + 10, 3 * 4096), HME_OK);
    ASSERT_EQ(hma->ma_size_pages, 4u);
    EXPECT_EQ(hma->ma_base, kVa);
    EXPECT_EQ(hma->pa[2], 0x500000u);
    EXPECT_EQ(hma->pa[3], 0x501000u);
    std::vector<std::string> t = tokens();
    // One TPT run for each page of the table.
    EXPECT_EQ(std::count(t.begin(), t.end(), "TW=c0000000"), 4);
    dev->clear_log();
    use(Addr::Phys);
    u_int64_t pa = 0;
    // A physical address is its own translation and comes back unchanged.
    EXPECT_EQ(brask_hma_command(hma, kGvmi, 0x777000, 4, nullptr, 0, 0, false, HMO_TRASL, &pa), HME_OK);
    EXPECT_EQ(pa, 0x777000u);
    EXPECT_EQ(join(tokens()), "TRx1 PRx1 PW=0 TW=0") << "a physical translation touches no register";
}

// ---- semaphores ----

TEST_F(BraskTest, TptTakenWithoutRetriesLeavesPxtUnread) {
    // With no retries a single read decides, and the result is HME_GW_LOCKED rather than a
    // timeout. Nothing was taken, so nothing is released and the PXT is left alone.
    use(Addr::Phys);
    hma_set_opt(hma, HMO_LOCK_RETRY, 0);
    dev->hold_semaphore(TPT_GW_CTRL, -1);
    u_int8_t buf[64];
    EXPECT_EQ(hma_read(hma, 0x1000, 64, buf), HME_GW_LOCKED);
    EXPECT_EQ(join(tokens()), "TRx1");
}

TEST_F(BraskTest, PxtTakenThroughAllRetriesReleasesTpt) {
    use(Addr::Phys);
    hma_set_opt(hma, HMO_LOCK_RETRY, 2);
    dev->hold_semaphore(PXT_GW_CTRL, -1);
    u_int8_t buf[64];
    EXPECT_EQ(hma_read(hma, 0x1000, 64, buf), HME_TIMEOUT);
    // A retry setting of n allows n+2 reads, so 2 gives 4. The TPT, taken first, has to be
    // released when the PXT cannot be had.
    EXPECT_EQ(join(tokens()), "TRx1 PRx4 TW=0");
    dev->clear_faults();
    // With a single read allowed, success proves that the semaphore was free at once.
    hma_set_opt(hma, HMO_LOCK_RETRY, 0);
    EXPECT_EQ(hma_read(hma, 0x1000, 64, buf), HME_OK) << "TPT was given back";
}

TEST_F(BraskTest, DefaultRetryAllowsOneReadMore) {
    use(Addr::Phys);
    // More than a million reads follow; the counters used below keep working without the log.
    dev->set_log_enabled(false);
    dev->hold_semaphore(TPT_GW_CTRL, -1);
    u_int8_t buf[64];
    EXPECT_EQ(hma_read(hma, 0x1000, 64, buf), HME_TIMEOUT);
    // By the same n+2 rule this is a default of 1000000 retries.
    EXPECT_EQ(dev->reads_of(TPT_GW_CTRL), 1000002u);
    EXPECT_EQ(dev->reads_of(PXT_GW_CTRL), 0u);
}

TEST_F(BraskTest, LockFreedOnTheLastAllowedRead) {
    use(Addr::Phys);
    hma_set_opt(hma, HMO_LOCK_RETRY, 2);
    // Three reads show it taken and the fourth, the last one allowed, finds it free.
    dev->hold_semaphore(TPT_GW_CTRL, 3);
    u_int8_t buf[64];
    EXPECT_EQ(hma_read(hma, 0x1000, 64, buf), HME_OK);
    EXPECT_EQ(tokens().front(), "TRx4");
}

// ---- busy bound: 21 polls, a completion on the last one is a completion ----

struct BusyCase {
    const char* label;
    u_int32_t status;  // the status word kept busy
    int busy_polls;    // polls that show busy
    int expected;
};
std::ostream& operator<<(std::ostream& os, const BusyCase& c) { return os << c.label; }

class BraskBusyTest : public BraskTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BraskBusyTest, TwentyOnePollsAtMost) {
    const BusyCase& c = GetParam();
    use(Addr::Mkey);  // a write translates through the TPT, then starts the PXT
    // Bit 30 of the status word means busy. Twenty busy polls leave the 21st to show completion;
    // 21 use up the bound.
    dev->keep_busy(c.status, 0x40000000u, c.busy_polls);
    std::vector<u_int8_t> bytes = pattern(64, 5);
    EXPECT_EQ(hma_write(hma, kVa, 64, bytes.data()), c.expected);
    // The same count holds for success and for timeout, so the wait neither stops early nor polls
    // once more.
    EXPECT_EQ(dev->reads_of(c.status), 21u);
}

INSTANTIATE_TEST_SUITE_P(Bounds, BraskBusyTest,
                         ::testing::Values(BusyCase{"tpt_done_on_the_last_poll", TPT_GW_STATUS, 20, HME_OK},
                                           BusyCase{"tpt_busy_through_all", TPT_GW_STATUS, 21, HME_TIMEOUT},
                                           BusyCase{"pxt_done_on_the_last_poll", PXT_GW_STATUS, 20, HME_OK},
                                           BusyCase{"pxt_busy_through_all", PXT_GW_STATUS, 21, HME_TIMEOUT}),
                         [](const ::testing::TestParamInfo<BusyCase>& i) { return std::string(i.param.label); });

// ---- every failure gives both semaphores back ----

struct BFailCase {
    // Also selects the fault in the test body, so renaming a row without changing the comparisons
    // there would run it without its fault.
    const char* label;
    bool write;
    Addr addr;
    int expected;
    const char* message;
};
std::ostream& operator<<(std::ostream& os, const BFailCase& c) { return os << c.label; }

class BraskFailTest : public BraskTest, public ::testing::WithParamInterface<BFailCase> {};

TEST_P(BraskFailTest, ReleasedInOrder) {
    const BFailCase& c = GetParam();
    use(c.addr);
    const std::string label = c.label;
    u_int64_t addr = c.addr == Addr::Phys ? 0x700000 : kVa;
    u_int64_t len = 256;
    // No region is registered under this key, so the gateway answers with a syndrome.
    if (label == "tpt_syndrome" || label == "pxt_syndrome") hma_set_opt(hma, HMO_MKEY, 0xbad);
    if (label == "tpt_busy") dev->keep_busy(TPT_GW_STATUS, 0x40000000u, -1);
    if (label == "pxt_busy") dev->keep_busy(PXT_GW_STATUS, 0x40000000u, -1);
    // Fails a single access to parameter word 20, in the middle of the parameter writes.
    if (label == "cr_failure") dev->fail_address(TPT_GW_DATA + 4 * 20, EIO, 1);
    // Of the 256 bytes, 128 lie at the end of page 1 and 128 in page 2, which is not next to it in
    // physical memory.
    if (label == "partial_translation") addr = kVa + 8192 - 128;  // crosses the break after page 1
    std::vector<u_int8_t> buf(len, 0xAB);
    ::testing::internal::CaptureStdout();
    int rc = c.write ? hma_write(hma, addr, len, buf.data()) : hma_read(hma, addr, len, buf.data());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.expected) << hma_err2str(rc);
    // Only a syndrome is reported on standard output; the other failures are told by the return
    // code alone.
    EXPECT_EQ(out, c.message);
    std::vector<std::string> t = tokens();
    // Keeps the index of the last but one token in range.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "PW=0") << join(t);
    EXPECT_EQ(t.back(), "TW=0");
    if (label == "tpt_busy") {
        EXPECT_EQ(dev->reads_of(TPT_GW_STATUS), 21u);
    }
    if (label == "pxt_busy") {
        EXPECT_EQ(dev->reads_of(PXT_GW_STATUS), 21u);
    }
    // With the faults gone and no retries allowed, this read succeeds only if the failed request
    // left neither semaphore taken.
    dev->clear_faults();
    hma_set_opt(hma, HMO_LOCK_RETRY, 0);
    hma_set_opt(hma, HMO_MKEY, kMkey);
    EXPECT_EQ(hma_read(hma, c.addr == Addr::Phys ? 0x700000 : kVa, 64, buf.data()), HME_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BraskFailTest,
    ::testing::Values(BFailCase{"tpt_syndrome", true, Addr::Mkey, HME_HW_SYNDROM, "TPT GW returned syndrome 0x1\n"},
                      BFailCase{"pxt_syndrome", false, Addr::Mkey, HME_HW_SYNDROM, "PXT GW returned syndrome 0x1\n"},
                      BFailCase{"tpt_busy", false, Addr::Phys, HME_TIMEOUT, ""},
                      BFailCase{"pxt_busy", false, Addr::Phys, HME_TIMEOUT, ""},
                      BFailCase{"cr_failure", false, Addr::Mtt, HME_CR_ERROR, ""},
                      BFailCase{"partial_translation", true, Addr::Mkey, HME_NOT_IMPLEMENTED, ""}),
    [](const ::testing::TestParamInfo<BFailCase>& i) { return std::string(i.param.label); });

// A release that fails does not keep the other semaphore taken: both
// release writes go out, PXT first, and the request reports the failure.
struct ReleaseCase {
    const char* label;
    std::vector<u_int32_t> failing;  // control words whose release write fails
};
std::ostream& operator<<(std::ostream& os, const ReleaseCase& c) { return os << c.label; }

class BraskReleaseTest : public BraskTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(BraskReleaseTest, BothAreWrittenAndAFailureIsReported) {
    const ReleaseCase& c = GetParam();
    use(Addr::Phys);
    // Take both and let the gateways see them taken (a take holds from the
    // first register write on).
    ASSERT_EQ(brask_lock_gws(hma), HME_OK);
    ASSERT_EQ(tpt_gw_write_data(hma, 0, 0), HME_OK);
    ASSERT_EQ(pxt_gw_write_data(hma, 0, 0), HME_OK);
    // Bit 31 of the control word shows the semaphore as taken. Without this check the releases
    // below might pass on gateways that were free all along.
    ASSERT_NE(dev->peek(TPT_GW_CTRL) & 0x80000000u, 0u);
    ASSERT_NE(dev->peek(PXT_GW_CTRL) & 0x80000000u, 0u);
    // Each listed control word refuses exactly one access, which is the release, as the command
    // below does not read it.
    for (u_int32_t ctl : c.failing) dev->fail_address(ctl, EIO, 1);
    dev->clear_log();
    // A physical translation touches no register: what remains is the release.
    hma_set_opt(hma, HMO_IGNORE_LOCK, 1);
    u_int64_t pa = 0;
    const int rc = brask_hma_command(hma, kGvmi, 0x777000, 4, nullptr, 0, 0, false, HMO_TRASL, &pa);
    EXPECT_EQ(rc, c.failing.empty() ? HME_OK : HME_CR_ERROR) << hma_err2str(rc);
    // The TPT release goes out even after the PXT release has failed; giving up at the first error
    // would leave the TPT taken.
    EXPECT_EQ(join(tokens()), "PW=0 TW=0");
    for (u_int32_t ctl : {TPT_GW_CTRL, PXT_GW_CTRL}) {
        const bool failed = std::find(c.failing.begin(), c.failing.end(), ctl) != c.failing.end();
        // A semaphore stays taken exactly where its release write failed.
        EXPECT_EQ((dev->peek(ctl) & 0x80000000u) != 0, failed) << "semaphore at " << hex(ctl);
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, BraskReleaseTest,
                         ::testing::Values(ReleaseCase{"both_succeed", {}}, ReleaseCase{"pxt_fails", {PXT_GW_CTRL}},
                                           ReleaseCase{"tpt_fails", {TPT_GW_CTRL}},
                                           ReleaseCase{"both_fail", {PXT_GW_CTRL, TPT_GW_CTRL}}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& i) { return std::string(i.param.label); });

TEST_F(BraskTest, PartialTranslationReportsTheCoveredLength) {
    use(Addr::Mkey);
    u_int64_t pa = 0;
    // The range starts 128 bytes before the physical break, so only half of it can be covered by
    // one address.
    EXPECT_EQ(brask_hma_command(hma, kGvmi, kVa + 4096 + 4096 - 128, 256, nullptr, kMkey, 0, true, HMO_TRASL, &pa),
              HME_NOT_IMPLEMENTED);
    // Result word 3 holds the length the translation covers. The address of the first byte is
    // still handed out together with the error, so a caller must check the code before using it.
    EXPECT_EQ(dev->peek(TPT_GW_DATA + 4 * 3), 128u);
    EXPECT_EQ(pa, phys(kVa + 8192 - 128));
}

// ---- refusals before any register is touched ----

struct RefuseCase {
    const char* label;
    Addr addr;
    HmaOpc op;
    u_int64_t at;
    u_int64_t len;
    // Set for each row, so that a bad pointer can be tried with an address that is fine in itself.
    u_int64_t mtt;
    int expected;
};
std::ostream& operator<<(std::ostream& os, const RefuseCase& c) { return os << c.label; }

class BraskRefuseTest : public BraskTest, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(BraskRefuseTest, NoRegisterTouched) {
    const RefuseCase& c = GetParam();
    use(c.addr);
    hma_set_opt(hma, HMO_MTT_PTR, c.mtt);
    std::vector<u_int8_t> buf(1024);
    int rc;
    if (c.op == HMO_READ) {
        rc = hma_read(hma, c.at, c.len, buf.data());
    } else if (c.op == HMO_WRITE) {
        rc = hma_write(hma, c.at, c.len, buf.data());
    } else {
        rc = hma_memset(hma, c.at, c.len, 1);
    }
    EXPECT_EQ(rc, c.expected) << hma_err2str(rc);
    // Not even a semaphore is read: the checks come before the lock, and a refused request has
    // nothing to release.
    EXPECT_EQ(dev->total_accesses(), 0u) << join(tokens());
}

// Reads need an address that is a multiple of 64: 0x1020 is 32 past one. Lengths and fill
// addresses must be multiples of 4. An MTT range has to stay below 2^31 as a whole: 0x7fffffc0+128
// ends at 0x80000040 and is refused although it starts below the limit.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BraskRefuseTest,
    ::testing::Values(RefuseCase{"read_not_64_aligned", Addr::Phys, HMO_READ, 0x1020, 64, kMtt, HME_BAD_ALIGN},
                      RefuseCase{"read_length_odd", Addr::Phys, HMO_READ, 0x1000, 6, kMtt, HME_BAD_ALIGN},
                      RefuseCase{"write_length_odd", Addr::Phys, HMO_WRITE, 0x1000, 6, kMtt, HME_BAD_ALIGN},
                      RefuseCase{"fill_address_odd", Addr::Phys, HMO_MEMSET, 0x1002, 8, kMtt, HME_BAD_ALIGN},
                      RefuseCase{"mtt_address_bit31", Addr::Mtt, HMO_READ, 0x80000000ull, 64, kMtt, HME_BAD_PARAMS},
                      RefuseCase{"mtt_address_high", Addr::Mtt, HMO_WRITE, 0x100000000ull, 64, kMtt, HME_BAD_PARAMS},
                      RefuseCase{"mtt_range_crosses_bit31", Addr::Mtt, HMO_WRITE, 0x7fffffc0ull, 128, kMtt,
                                 HME_BAD_PARAMS},
                      RefuseCase{"mtt_pointer_above_47", Addr::Mtt, HMO_READ, 0x1000, 64, 1ull << 48, HME_BAD_PARAMS}),
    [](const ::testing::TestParamInfo<RefuseCase>& i) { return std::string(i.param.label); });

// Refused as a parameter and not silently dropped, again before any access.
TEST_F(BraskTest, IgnorePdIsRefused) {
    hma_set_opt(hma, HMO_IGNORE_PD, 1);
    u_int8_t buf[64];
    EXPECT_EQ(hma_read(hma, 0x1000, 64, buf), HME_BAD_PARAMS);
    EXPECT_EQ(dev->total_accesses(), 0u);
}

TEST_F(BraskTest, IgnoreLockStillReleases) {
    use(Addr::Phys);
    hma_set_opt(hma, HMO_IGNORE_LOCK, 1);
    u_int8_t buf[64];
    ASSERT_EQ(hma_read(hma, 0x1000, 64, buf), HME_OK);
    std::vector<std::string> t = tokens();
    // No control read comes first, so the take is really skipped. The release is not: whoever sets
    // this option loses both semaphores with the first request.
    EXPECT_EQ(t.front(), "T0-25");
    EXPECT_EQ(t[t.size() - 2], "PW=0");
    EXPECT_EQ(t.back(), "TW=0");
}

// ---- the coupling of a PXT read to its TPT request ----

TEST_F(BraskTest, PxtReadCompletesOnlyWhenTheTptRequestRuns) {
    use(Addr::Phys);
    devsim::memory(*dev).fill(0x808000, 0x6D, 64);
    // The steps are run by hand here to put a gap between the PXT start and the TPT start, which
    // hma_read does not allow.
    ASSERT_EQ(brask_lock_gws(hma), HME_OK);
    u_int32_t w[TPT_GW_WORDS] = {0};
    set_tpt_gw_params(w, TPT_ADDR_PHYS, TPT_ACCESS_PXT_READ, kGvmi, 0, 0);
    set_tpt_addr_params(w, TPT_ADDR_PHYS, 0x808000, 64);
    // Only stores the parameters; the request does not run until tpt_gw_activate.
    ASSERT_EQ(write_tpt_gw_params(hma, w), HME_OK);
    ASSERT_EQ(pxt_gw_activate_non_blocking(hma, PXT_OP_READ, 64), HME_OK);
    EXPECT_EQ(pxt_gw_wait(hma), HME_TIMEOUT) << "no TPT request yet";
    EXPECT_EQ(dev->reads_of(PXT_GW_STATUS), 21u);
    ASSERT_EQ(tpt_gw_activate(hma), HME_OK);
    // The earlier timeout did not cancel the PXT operation, so waiting again is enough once the
    // TPT request has run.
    EXPECT_EQ(pxt_gw_wait(hma), HME_OK);
    u_int32_t first = 0;
    ASSERT_EQ(pxt_gw_read_data(hma, 5, &first), HME_OK);
    // All bytes are equal, so the value holds whatever the byte order of the data words.
    EXPECT_EQ(first, 0x6D6D6D6Du);
    EXPECT_EQ(brask_unlock_gws(hma), HME_OK);
}

}  // namespace
