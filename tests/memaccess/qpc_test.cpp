// The QPC gateway against the simulated gateway: records in and out, the
// fast-read mask, the multicast shift, the lock and busy bounds, status.
#include <errno.h>
#include <string.h>

#include <algorithm>

#include "gw_fixture.h"
#include "qpcaccess.h"

namespace {

// Offsets in the tests count from this block: command words from 0x0 to 0x2c, the control word at
// 0x100, the data window from 0x180 to 0x1fc.
constexpr u_int32_t kBase = 0x34800;
constexpr u_int32_t kCtl = kBase + 0x100;

// Opens only the device. Each test calls open_qpc itself, so that it can first change what the
// open depends on, as QpcEnvTest does with its environment variable.
class QpcTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        open_device("fenn");
    }
    // The handle was opened on mf, so it is closed before the base fixture takes the device down.
    void TearDown() override {
        if (qpc) qpc_close(qpc);
        qpc = nullptr;
        DeviceFixture::TearDown();
    }
    // Clearing the log drops whatever the open itself did on the device, so the token and offset
    // checks see only the requests that follow.
    void open_qpc() {
        ASSERT_EQ(qpc_opend(&qpc, mf), HQE_OK);
        dev->clear_log();
    }
    // Gives a reference into the simulated device, not a copy: a later gateway write shows through
    // it. Take a copy, as PartialWriteSendsOnlyEnabledGroups does, to keep the old content.
    devsim::QpcRecord& record(u_int32_t src, u_int32_t index, u_int32_t base = kBase) {
        return devsim::qpc_record(*dev, base, src, index);
    }
    // Each word gets its own value, so a swapped or shifted word is noticed: seed 7 gives
    // 0x07070707 in word 0 and 0x0707070a in word 3.
    void fill_record(u_int32_t src, u_int32_t index, u_int32_t seed, u_int32_t base = kBase) {
        devsim::QpcRecord& r = record(src, index, base);
        for (u_int32_t k = 0; k < 32; ++k) r[k] = seed * 0x01010101u + k;
    }
    // Offsets (from the block) of the data words read, in order.
    std::vector<u_int32_t> data_reads() const {
        std::vector<u_int32_t> out;
        for (const auto& a : dev->log()) {
            if (a.op == devsim::Op::Read && a.addr >= kBase + 0x180 && a.addr <= kBase + 0x1fc) {
                out.push_back(a.addr - kBase);
            }
        }
        return out;
    }
    // Shortens the logged accesses of one block to strings. In the expected values R100x1 is one
    // read of the control word, and a write to that word carries its value, while writes to other
    // words show only their offset.
    std::vector<std::string> tokens(u_int32_t base = kBase) const {
        return block_tokens(dev->log(), base, 0x200, 0x180, 0x200, 0x100);
    }
    QpcAccess* qpc = nullptr;
};

// The caller's array runs opposite to the record: data[i] is record word 31 - i, so data[0] comes
// from word 31.
TEST_F(QpcTest, FullRecordReadComesLastWordFirst) {
    open_qpc();
    fill_record(QRcv, 0x123, 7);
    u_int32_t data[32] = {0};
    ASSERT_EQ(qpc_get_context(qpc, 0x123, data, QRcv), HQE_OK);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(data[i], record(QRcv, 0x123)[31 - i]) << i;
    // One whole request in order: read the control word to take the lock, write the command words,
    // start with e4100000, poll once, read 32 words (128 bytes), and write 0 to release. The start
    // must come after the command words it acts on.
    EXPECT_EQ(join(tokens()), "R100x1 W4 Wc W8 W10 W0 W100=e4100000 R100x1 BR:128 W100=0");
    // QRcv is 1 and the index is 0x123, which together give 0x01000123.
    EXPECT_EQ(dev->peek(kBase + 0x0), 0x01000123u) << "source in bits 27-24";
    // The upper half is the default unit id 0xff13, the value HQO_UNIT_ID reports in
    // DefaultRetryIsTwenty.
    EXPECT_EQ(dev->peek(kBase + 0x10), 0xff130000u) << "unit word";
    std::vector<u_int32_t> reads = data_reads();
    // The window is read downwards from 0x1fc to 0x180, which fills data[0] first and data[31]
    // last.
    EXPECT_EQ(reads.front(), 0x1fcu);
    EXPECT_EQ(reads.back(), 0x180u);
}

// Checks the write path against the device's own record before reading back. A round trip alone
// would also pass if both directions had the same wrong word order.
TEST_F(QpcTest, RecordWriteEnablesAllBytesAndRoundTrips) {
    open_qpc();
    u_int32_t data[32];
    for (int i = 0; i < 32; ++i) data[i] = 0xA0000000u + i;
    ASSERT_EQ(qpc_set_context(qpc, 9, data, QSnd), HQE_OK);
    // Four words of 32 set bits make 128 bits, one for each byte of the 32-word record.
    for (u_int32_t off : {0x20u, 0x24u, 0x28u, 0x2cu}) EXPECT_EQ(dev->peek(kBase + off), 0xFFFFFFFFu);
    EXPECT_EQ(dev->peek(kBase + 0x1fc), data[0]);
    EXPECT_EQ(record(QSnd, 9)[31], data[0]);
    EXPECT_EQ(record(QSnd, 9)[0], data[31]);
    std::vector<std::string> t = tokens();
    EXPECT_EQ(t.front(), "R100x1");
    // A write starts with c8100000 where a read uses e4100000, and it must be started exactly
    // once.
    EXPECT_EQ(std::count(t.begin(), t.end(), "W100=c8100000"), 1) << join(t);
    u_int32_t back[32] = {0};
    ASSERT_EQ(qpc_get_context(qpc, 9, back, QSnd), HQE_OK);
    EXPECT_EQ(0, memcmp(back, data, sizeof data));
}

TEST_F(QpcTest, PartialWriteSendsOnlyEnabledGroups) {
    open_qpc();
    fill_record(QCmp, 1, 3);
    // This has to be a copy: record() refers to the live record, which the write below changes.
    devsim::QpcRecord before = record(QCmp, 1);
    QpcReq req;
    memset(&req, 0, sizeof req);
    req.Opcode = QpcWr;
    req.QpNum = 1;
    req.Source = QCmp;
    // Each bit of LE stands for a group of eight data words, so bit 1 covers words 8 to 15, which
    // land in record words 23 down to 16.
    req.LE = 0x2;  // data words 8-15
    u_int32_t data[32];
    for (int i = 0; i < 32; ++i) data[i] = 0xB000 + i;
    // The preset -1 makes sure that the 0 checked below was stored by the call.
    int status = -1;
    ASSERT_EQ(qpc_write(qpc, &req, data, &status), HQE_OK);
    EXPECT_EQ(status, 0);
    const devsim::QpcRecord& r = record(QCmp, 1);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(r[31 - i], i >= 8 && i < 16 ? data[i] : before[31 - i]) << i;
    }
}

struct MaskCase {
    const char* label;
    std::vector<int> selected;  // data words whose byte is 1
    // Nonzero is not enough to select a word: the case only_exact_ones fills the other bytes with
    // 2 and still expects a single read.
    u_int8_t other;             // value of the other bytes
    std::vector<u_int32_t> reads;
};
std::ostream& operator<<(std::ostream& os, const MaskCase& c) { return os << c.label; }

class FastReadTest : public QpcTest, public ::testing::WithParamInterface<MaskCase> {};

// Checks both sides of the mask: the log shows which offsets were read, and the array shows that
// unselected entries were not touched.
TEST_P(FastReadTest, ExactlyTheNamedWordsAreRead) {
    const MaskCase& c = GetParam();
    open_qpc();
    fill_record(QSrq, 4, 9);
    u_int8_t mask[32];
    memset(mask, c.other, sizeof mask);
    for (int i : c.selected) mask[i] = 1;
    u_int32_t data[32];
    // A marker no record word holds here (seed 9 gives 0x09090909 and up), so an entry still equal
    // to it was not written.
    for (auto& w : data) w = 0xDEADBEEF;
    int status = -1;
    ASSERT_EQ(qpc_get_contextf(qpc, 4, data, QSrq, mask, 0, &status), HQE_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(data_reads(), c.reads);
    for (int i = 0; i < 32; ++i) {
        bool sel = std::find(c.selected.begin(), c.selected.end(), i) != c.selected.end();
        EXPECT_EQ(data[i], sel ? record(QSrq, 4)[31 - i] : 0xDEADBEEFu) << i;
    }
    // The masked call switches the fast-read option on and leaves it on for the handle, unlike the
    // ignore-lock option, which goes back to 0.
    u_int32_t fast = 0;
    qpc_get_opt(qpc, HQO_FAST_READ, &fast);
    EXPECT_EQ(fast, 1u);
}

// Data word i sits at offset 0x1fc - 4 * i: word 30 gives 0x1fc - 0x78 = 0x184, and word 5 gives
// 0x1fc - 20.
INSTANTIATE_TEST_SUITE_P(Masks, FastReadTest,
                         ::testing::Values(MaskCase{"none", {}, 0, {}},
                                           MaskCase{"first_and_last", {0, 31}, 0, {0x1fc, 0x180}},
                                           MaskCase{"only_exact_ones", {5}, 2, {0x1fc - 20}},
                                           MaskCase{"three", {1, 2, 30}, 0, {0x1f8, 0x1f4, 0x184}}),
                         [](const ::testing::TestParamInfo<MaskCase>& i) { return std::string(i.param.label); });

// With the option at 2 the read succeeds but moves no data: neither the full window nor the words
// named in FastRead, although all its bytes are 1. data stays unset and is therefore not examined.
TEST_F(QpcTest, FastReadValueOtherThanOneReadsNoWord) {
    open_qpc();
    QpcReq req;
    memset(&req, 0, sizeof req);
    req.Opcode = QpcRd;
    memset(req.FastRead, 1, sizeof req.FastRead);
    qpc_set_opt(qpc, HQO_FAST_READ, 2);
    u_int32_t data[32];
    int status = 0;
    ASSERT_EQ(qpc_read(qpc, &req, data, &status), HQE_OK);
    EXPECT_TRUE(data_reads().empty());
}

TEST_F(QpcTest, MulticastIndexIsShifted) {
    open_qpc();
    // Bit 5 is set as well, so the test also shows that bits above 4 are left out of the shift:
    // 0x23 & 0x1f is 3.
    dev->poke(0x44240, 0x23);  // bits 4-0: 3
    fill_record(B0_Mcg, 5 << 3, 2);
    u_int8_t mask[32];
    memset(mask, 1, sizeof mask);
    u_int32_t data[32];
    int status = 0;
    ASSERT_EQ(qpc_get_contextf(qpc, 5, data, B0_Mcg, mask, 0, &status), HQE_OK);
    // Index 5 shifted left by 3 is 0x28, and B0_Mcg puts 6 in bits 27-24, so the word is
    // 0x06000028.
    EXPECT_EQ(dev->peek(kBase), 0x06000000u | (5u << 3));
    EXPECT_EQ(data[0], record(B0_Mcg, 5 << 3)[31]);
    // The shift word cannot be read: the request is not sent.
    dev->clear_log();
    dev->fail_address(0x44240, EIO, 1);
    EXPECT_EQ(qpc_get_contextf(qpc, 5, data, B0_Mcg, mask, 0, &status), HQE_CR_ERROR);
    // Not even the control word was read, so the failed call took no lock and has none to give
    // back.
    EXPECT_TRUE(tokens().empty());
}

struct QLockCase {
    const char* label;
    // Retries come on top of the first read, so a retry count of 20 allows 21 reads.
    u_int32_t retry;
    int held;  // reads that find the semaphore taken; -1: for ever
    int expected;
    u_int64_t reads;
};
std::ostream& operator<<(std::ostream& os, const QLockCase& c) { return os << c.label; }

class QpcLockTest : public QpcTest, public ::testing::WithParamInterface<QLockCase> {};

// The first token counts the consecutive reads of the control word before anything is written,
// which is the number of attempts to take the lock.
TEST_P(QpcLockTest, SemaphoreReadsAreBounded) {
    const QLockCase& c = GetParam();
    open_qpc();
    qpc_set_opt(qpc, HQO_LOCK_RETRY, c.retry);
    dev->hold_semaphore(kCtl, c.held);
    u_int32_t data[32];
    EXPECT_EQ(qpc_get_context(qpc, 1, data, QSnd), c.expected);
    std::vector<std::string> t = tokens();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), "R100x" + std::to_string(c.reads));
    if (c.expected == HQE_GW_LOCKED) {
        EXPECT_EQ(t.size(), 1u) << "nothing written, nothing released";
    }
}

// The two 20-retry edges: a semaphore taken for 20 reads is won on the 21st and last one, while
// one held for ever fails after the same 21 reads.
INSTANTIATE_TEST_SUITE_P(Bounds, QpcLockTest,
                         ::testing::Values(QLockCase{"no_retry", 0, -1, HQE_GW_LOCKED, 1},
                                           QLockCase{"default_21_reads", 20, -1, HQE_GW_LOCKED, 21},
                                           QLockCase{"freed_on_21st", 20, 20, HQE_OK, 21},
                                           QLockCase{"freed_on_3rd", 20, 2, HQE_OK, 3}),
                         [](const ::testing::TestParamInfo<QLockCase>& i) { return std::string(i.param.label); });

// Also fixes the edges of option checking: HQO_LAST itself is accepted by the setter, 9 is
// refused, and a null result pointer is refused by the getter.
TEST_F(QpcTest, DefaultRetryIsTwenty) {
    open_qpc();
    u_int32_t v = 0;
    qpc_get_opt(qpc, HQO_LOCK_RETRY, &v);
    EXPECT_EQ(v, 20u);
    qpc_get_opt(qpc, HQO_UNIT_ID, &v);
    EXPECT_EQ(v, 0xff13u);
    EXPECT_EQ(qpc_set_opt(qpc, HQO_LAST, 1), HQE_OK);
    EXPECT_EQ(qpc_set_opt(qpc, static_cast<QpcOpt>(9), 1), HQE_BAD_PARAMS);
    EXPECT_EQ(qpc_get_opt(qpc, HQO_UNIT_ID, nullptr), HQE_BAD_PARAMS);
}

// The semaphore is held for ever, so the first call can succeed only by ignoring it, and the
// second, without the flag, must fail again.
TEST_F(QpcTest, IgnoreLockAppliesToOneCallOnly) {
    open_qpc();
    dev->hold_semaphore(kCtl, -1);
    u_int8_t mask[32];
    memset(mask, 1, sizeof mask);
    u_int32_t data[32];
    int status = -1;
    EXPECT_EQ(qpc_get_contextf(qpc, 2, data, QSnd, mask, 1, &status), HQE_OK);
    std::vector<std::string> t = tokens();
    EXPECT_EQ(t.front(), "R100x1") << "one read of the control word";
    EXPECT_EQ(t.back(), "W100=0") << "the release is still written";
    // Preset to 7 so that the 0 below must come from qpc_get_opt.
    u_int32_t v = 7;
    qpc_get_opt(qpc, HQO_IGNORE_LOCK, &v);
    EXPECT_EQ(v, 0u);
    dev->clear_log();
    EXPECT_EQ(qpc_get_contextf(qpc, 2, data, QSnd, mask, 0, &status), HQE_GW_LOCKED);
}

struct QBusyCase {
    const char* label;
    // Polls counted after the request was started; the semaphore read before that is added in the
    // test body.
    int busy;  // polls that show busy; -1: for ever
    int expected;
    u_int64_t polls;
};
std::ostream& operator<<(std::ostream& os, const QBusyCase& c) { return os << c.label; }

class QpcBusyTest : public QpcTest, public ::testing::WithParamInterface<QBusyCase> {};

TEST_P(QpcBusyTest, PollsBoundedAt5000) {
    const QBusyCase& c = GetParam();
    open_qpc();
    u_int32_t data[32];
    // The semaphore read is the first read of the word.
    dev->keep_busy(kCtl, 0x40000000u, c.busy < 0 ? -1 : c.busy + 1);
    EXPECT_EQ(qpc_get_context(qpc, 1, data, QSnd), c.expected);
    EXPECT_EQ(reads_after_write(kCtl, 0xC0000000u), c.polls);
    u_int32_t st = 0;
    qpc_get_last_status(qpc, &st);
    // On a timeout the last status keeps the busy bit, no data is read and no release is written,
    // so the caller still holds the lock. A finished request ends with the release.
    if (c.expected == HQE_TIMEOUT) {
        EXPECT_TRUE(st & 0x40000000u);
        EXPECT_EQ(tokens().back(), "R100x5000") << "the semaphore is left taken";
        EXPECT_TRUE(data_reads().empty());
    } else {
        EXPECT_FALSE(st & 0x40000000u);
        EXPECT_EQ(tokens().back(), "W100=0");
    }
}

// The poll that finds the gateway done counts as well: 2 busy polls make 3, and 4999 make exactly
// the limit of 5000.
INSTANTIATE_TEST_SUITE_P(Bounds, QpcBusyTest,
                         ::testing::Values(QBusyCase{"quick", 2, HQE_OK, 3},
                                           QBusyCase{"done_on_last_poll", 4999, HQE_OK, 5000},
                                           QBusyCase{"never_done", -1, HQE_TIMEOUT, 5000}),
                         [](const ::testing::TestParamInfo<QBusyCase>& i) { return std::string(i.param.label); });

// A refused request still gives the lock back but reads no data, and the gateway's status reaches
// the caller unchanged beside HQE_BAD_QP.
TEST_F(QpcTest, NonzeroStatusIsBadQp) {
    open_qpc();
    dev->answer_status(kCtl, 0xff, 5);
    u_int8_t mask[32];
    memset(mask, 1, sizeof mask);
    u_int32_t data[32];
    int status = -1;
    EXPECT_EQ(qpc_get_contextf(qpc, 3, data, QEqe, mask, 0, &status), HQE_BAD_QP);
    EXPECT_EQ(status, 5);
    EXPECT_TRUE(data_reads().empty());
    EXPECT_EQ(tokens().back(), "W100=0");
    // Without this the forced status 5 would hide the simulator's own answer, which is 1.
    dev->clear_faults();
    // The simulated gateway refuses an unknown source by itself.
    QpcReq req;
    memset(&req, 0, sizeof req);
    req.Opcode = QpcRd;
    req.Source = static_cast<QpcSrc>(7);
    EXPECT_EQ(qpc_read(qpc, &req, data, &status), HQE_BAD_QP);
    EXPECT_EQ(status, 1);
}

// The write of the unit word fails once, after the lock was taken. The second call, with no
// retries, then meets the lock left by the first, and qpc_clear_semaphore is what makes the
// gateway usable again.
TEST_F(QpcTest, FailedWriteLeavesTheSemaphoreTaken) {
    open_qpc();
    dev->fail_address(kBase + 0x10, EIO, 1);
    u_int32_t data[32];
    EXPECT_EQ(qpc_get_context(qpc, 1, data, QSnd), HQE_CR_ERROR);
    qpc_set_opt(qpc, HQO_LOCK_RETRY, 0);
    EXPECT_EQ(qpc_get_context(qpc, 1, data, QSnd), HQE_GW_LOCKED);
    EXPECT_EQ(qpc_clear_semaphore(qpc), HQE_OK);
    EXPECT_EQ(qpc_get_context(qpc, 1, data, QSnd), HQE_OK);
}

struct QEnvCase {
    const char* label;
    const char* env;
    u_int32_t base;
    bool warns;
};
std::ostream& operator<<(std::ostream& os, const QEnvCase& c) { return os << c.label; }

class QpcEnvTest : public QpcTest, public ::testing::WithParamInterface<QEnvCase> {};

TEST_P(QpcEnvTest, GatewayBlock) {
    const QEnvCase& c = GetParam();
    // Must come before open_qpc: the block is chosen, and the warning printed, while the handle is
    // opened.
    setenv("HMA_QPC_GW", c.env, 1);
    ::testing::internal::CaptureStderr();
    open_qpc();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.warns ? std::string("-W- Bad value in env var HMA_QPC_GW (") + c.env +
                                 ") expecting LDB|RX|SXD. Ignoring.\n"
                           : "");
    u_int32_t base = 0;
    qpc_get_opt(qpc, HQO_CRS_BASE_ADDR, &base);
    EXPECT_EQ(base, c.base);
    fill_record(QSnd, 11, 4, c.base);
    u_int32_t data[32];
    ASSERT_EQ(qpc_get_context(qpc, 11, data, QSnd), HQE_OK);
    EXPECT_EQ(data[0], record(QSnd, 11, c.base)[31]);
    // The first access after the open is the control word of the chosen block, so the option value
    // and the addresses really used agree.
    EXPECT_EQ(dev->log().front().addr, c.base + 0x100);
}

// Names are matched with their case: "rx" is reported and the default block 0x34800 is used, which
// is also the LDB block.
INSTANTIATE_TEST_SUITE_P(Blocks, QpcEnvTest,
                         ::testing::Values(QEnvCase{"ldb", "LDB", 0x34800, false}, QEnvCase{"rx", "RX", 0x68800, false},
                                           QEnvCase{"sxd", "SXD", 0x1e600, false},
                                           QEnvCase{"lower_case", "rx", 0x34800, true}),
                         [](const ::testing::TestParamInfo<QEnvCase>& i) { return std::string(i.param.label); });

TEST(QpcPlain, TextsAndBitFields) {
    EXPECT_STREQ(qpc_err2str(0), "HQE_OK");
    EXPECT_STREQ(qpc_err2str(8), "HQE_GW_LOCKED");
    EXPECT_STREQ(qpc_err2str(11), "HQE_BAD_QP");
    EXPECT_STREQ(qpc_err2str(12), "Unknown error");
    EXPECT_STREQ(qpc_err2str(-1), "Unknown error");
    u_int32_t w[3] = {0xC0000000u, 0x00000003u, 0xFFFFFFFFu};
    // Bits are numbered across the array, with word n holding bits 32n to 32n + 31. Bits 33-30
    // join the top two bits of w[0] and the low two of w[1], all set, giving 0xF.
    EXPECT_EQ(QPC_DEC(w, 33, 30), 0xFu);
    EXPECT_EQ(QPC_DEC(w, 31, 0), 0xC0000000u);
    // A 64-bit field over two words: w[2] becomes the upper half and w[1] the lower.
    EXPECT_EQ(QPC_DEC(w, 95, 32), 0xFFFFFFFF00000003ull);
    // Null handles do not all give the same code: close and get_context return HQE_ERROR,
    // clear_semaphore returns HQE_BAD_PARAMS.
    EXPECT_EQ(qpc_close(nullptr), HQE_ERROR);
    EXPECT_EQ(qpc_clear_semaphore(nullptr), HQE_BAD_PARAMS);
    EXPECT_EQ(qpc_get_context(nullptr, 0, w, QSnd), HQE_ERROR);
}

}  // namespace
