// The command-interface cases in process, on the simulated driver, plus
// what only the process can arrange: failing CR accesses, a failing
// allocation, and the device's complete access log.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <new>

#include "devsim.h"
#include "models/memory_models.h"
#include "nrl_cif.h"
#include "sim_driver.h"
#include "sim_mailbox.h"

using namespace simmb;

namespace {

// Fails the next nothrow allocation when set.
bool fail_next_nothrow_new = false;

struct Target {
    Target() : dev(*devsim::find_personality("brask")) {
        driver.add_pci_function("br", &dev, {0, 6, 0, 0});
        driver.add_file("mif0", &dev);
    }
    devsim::Device dev;
    devsim::SimDriver driver;
};

// A fresh device per test, so hooks and faults of one test end with it.
std::unique_ptr<Target> current;

Target& target() { return *current; }

}  // namespace

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (fail_next_nothrow_new) {
        fail_next_nothrow_new = false;
        return nullptr;
    }
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

mfile* cmdif_test_open() {
    current.reset();
    current = std::make_unique<Target>();
    return mopen("/dev/br_pci_cr0");
}
bool cmdif_test_remote() { return false; }

namespace {

class InProcess : public ::testing::Test {
protected:
    void SetUp() override {
        mf = cmdif_test_open();
        ASSERT_NE(mf, nullptr);
        Sim(mf).reset();
        ASSERT_EQ(mwrite4(mf, kInterfaceWord, kDefaultInterfaceWord), 4);
        bcif_set_poll_sleep([](u_int32_t, void*) {}, nullptr);
        bcif_set_backoff_sleep([](u_int32_t, void*) {}, nullptr);
    }
    void TearDown() override {
        dev().clear_faults();
        if (h) bcif_close(h);
        bcif_set_poll_sleep(nullptr, nullptr);
        bcif_set_backoff_sleep(nullptr, nullptr);
        mclose(mf);
    }
    devsim::Device& dev() { return target().dev; }
    mfile* mf = nullptr;
    bcif_dev_t* h = nullptr;
};

TEST_F(InProcess, AllocationFailureLeavesItsOwnText) {
    fail_next_nothrow_new = true;
    EXPECT_EQ(bcif_open(mf), nullptr);
    EXPECT_STREQ(bcif_get_last_err(), "Failed to allocate memory for the command interface handle\n");
    fail_next_nothrow_new = false;
}

TEST_F(InProcess, FailedReadsOfTheInterfaceWord) {
    dev().fail_address(0, EIO, 1);
    EXPECT_EQ(bcif_open(mf), nullptr);
    EXPECT_STREQ(bcif_get_last_err(), "Could not read device icmd version (crspace read error)\n");
    EXPECT_STREQ(bcif_err_str(BCIF_STATUS_GENERAL_ERROR), "Could not read device icmd version (crspace read error)\n");
    // The first read succeeds and arms a failure of the second.
    bool armed = false;
    dev().on_read(0, [&armed](devsim::Device& d, u_int32_t, u_int32_t&) {
        if (!armed) {
            armed = true;
            d.fail_address(0, EIO, 1);
        }
        return false;
    });
    EXPECT_EQ(bcif_open(mf), nullptr);
    EXPECT_STREQ(bcif_get_last_err(), "Could not read device icmd address (crspace read error)\n");
}

// Each failing access gives -256; the semaphore, once taken, goes back.
struct CrFailCase {
    const char* name;
    bool write;
    u_int32_t addr;
    int nth;  // the nth access of that kind to addr fails (1-based)
    bool sem_taken;
};

class CrFailTest : public InProcess, public ::testing::WithParamInterface<CrFailCase> {};

TEST_P(CrFailTest, CrFailAndRelease) {
    const CrFailCase& c = GetParam();
    h = bcif_open(mf);
    ASSERT_NE(h, nullptr);
    int seen = 0;
    auto arm = [&seen, c](devsim::Device& d, u_int32_t addr) {
        if (++seen == c.nth - 1) d.fail_address(addr, EIO, 1);
    };
    if (c.nth > 1) {
        if (c.write) {
            dev().on_write(c.addr, [arm](devsim::Device& d, u_int32_t a, u_int32_t) {
                arm(d, a);
                return false;
            });
        } else {
            dev().on_read(c.addr, [arm](devsim::Device& d, u_int32_t a, u_int32_t&) {
                arm(d, a);
                return false;
            });
        }
    } else {
        dev().fail_address(c.addr, EIO, 1);
    }
    brask_icmd_access_icm_line rec{};
    rec.rw_ = 1;
    dev().clear_log();
    EXPECT_EQ(bcif_access_icm_line(h, &rec), BCIF_STATUS_CR_FAIL);
    std::vector<devsim::Access> log = dev().log();
    ASSERT_FALSE(log.empty());
    if (c.sem_taken) {
        EXPECT_EQ(log.back().op, devsim::Op::Write);
        EXPECT_EQ(log.back().addr, kSem);
        EXPECT_EQ(log.back().value, 0u);
    } else {
        for (const auto& a : log) EXPECT_FALSE(a.op == devsim::Op::Write && a.addr == kSem);
    }
    EXPECT_EQ(Sim(mf).get(SemState), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, CrFailTest,
    ::testing::Values(CrFailCase{"ReadinessRead", false, kReady, 1, false},
                      CrFailCase{"SemaphoreRead", false, kSem, 1, false},
                      CrFailCase{"ControlRead", false, kCtrl, 1, true}, CrFailCase{"OpcodeWrite", true, kCtrl, 1, true},
                      CrFailCase{"RequestWrite", true, kMailbox + 40, 1, true},
                      CrFailCase{"StartRead", false, kCtrl, 2, true}, CrFailCase{"StartWrite", true, kCtrl, 2, true},
                      CrFailCase{"PollRead", false, kCtrl, 3, true}, CrFailCase{"StatusRead", false, kCtrl, 4, true},
                      CrFailCase{"ReplyRead", false, kMailbox + 76, 1, true}),
    [](const ::testing::TestParamInfo<CrFailCase>& i) { return std::string(i.param.name); });

TEST_F(InProcess, FailedReleaseIsNotReported) {
    h = bcif_open(mf);
    ASSERT_NE(h, nullptr);
    // Fail the release write only: armed by every control read.
    dev().on_read(kCtrl, [](devsim::Device& d, u_int32_t, u_int32_t&) {
        d.fail_address(kSem, EIO, 1);
        return false;
    });
    brask_icmd_get_boot_stage bs{};
    EXPECT_EQ(bcif_get_boot_stage(h, &bs), 0);
    EXPECT_EQ(bs.boot_stage, 0x0f);
    EXPECT_EQ(dev().log().back().err, EIO);
}

// A context write hands back what the device replied, not what was sent:
// here a firmware that changed the first word of the context on the way.
TEST_F(InProcess, WriteContextCopiesTheReplyBack) {
    h = bcif_open(mf);
    ASSERT_NE(h, nullptr);
    bool started = false;
    dev().on_write(kCtrl, [&started](devsim::Device&, u_int32_t, u_int32_t v) {
        started = started || (v & 1);
        return false;
    });
    dev().on_read(kMailbox, [&started](devsim::Device&, u_int32_t, u_int32_t& v) {
        if (!started) return false;
        v = 0xcafef00du;
        return true;
    });
    u_int8_t ctx[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(bcif_write_context(h, BCIF_CTYPE_CQ, 0, 5, 8, ctx), 0);
    const u_int8_t want[8] = {0xca, 0xfe, 0xf0, 0x0d, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(ctx, want, 8), 0);
}

// Host memory is the device's memory store, which the other gateways and
// the host's own view share: a record written there arrives byte for byte.
TEST_F(InProcess, HostMemoryReadsTheSharedStore) {
    h = bcif_open(mf);
    ASSERT_NE(h, nullptr);
    const u_int8_t record[12] = {0x00, 0x00, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4};
    devsim::memory(dev()).write(0x9000, record, sizeof record);
    u_int8_t out[12] = {0};
    ASSERT_EQ(bcif_read_host_mem(h, 7, 0x9000, 3, out), 0);
    EXPECT_EQ(memcmp(out, record, sizeof record), 0);
}

// The device's whole log holds exactly what the mailbox trace shows: the
// command touches nothing else.
TEST_F(InProcess, DeviceLogEqualsTheMailboxTrace) {
    h = bcif_open(mf);
    ASSERT_NE(h, nullptr);
    Sim sim(mf);
    sim.trace_start();
    dev().clear_log();
    u_int8_t ctx[64] = {0};
    ASSERT_EQ(bcif_read_context(h, BCIF_CTYPE_QP_COMMON, 1, 2, 64, ctx), 0);
    std::vector<devsim::Access> log = dev().log();
    std::vector<Acc> t = sim.trace();
    ASSERT_EQ(log.size(), t.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ((Acc{log[i].op == devsim::Op::Write, log[i].addr, log[i].value}), t[i]) << "access " << i;
    }
}

// Block transfers move the same words: reads of the mailbox come in 64-byte
// pieces on this path.
TEST_F(InProcess, BlockReadsGiveTheSameReply) {
    mfile* mif = mopen("/dev/mif0");
    ASSERT_NE(mif, nullptr);
    bcif_dev_t* b = bcif_open(mif);
    ASSERT_NE(b, nullptr);
    Sim sim(mif);
    sim.queue_entry(BCIF_QTYPE_RQ, 2, 9, 16, 3, std::vector<u_int32_t>(128, 0x5a5a1234u));
    brask_icmd_read_q_entry rec{};
    rec.gvmi = 2;
    rec.q_type = BCIF_QTYPE_RQ;
    rec.q_num = 9;
    rec.index = 19;
    EXPECT_EQ(bcif_read_q_entry(b, &rec), 0);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(rec.data[i], 0x5a5a1234u) << i;
    bcif_close(b);
    mclose(mif);
}

}  // namespace
