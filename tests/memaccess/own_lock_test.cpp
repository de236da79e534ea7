// The gateway lock a request of this handle took, as an interrupted or failed
// request leaves it: qpc_release_own_semaphore and hma_release_own_semaphore
// give back exactly that lock, and never one another agent holds. A read hook
// stands for a signal arriving in the middle of a request.
#include <errno.h>
#include <string.h>

#include <functional>

#include "dvio_stop.h"
#include "gw_fixture.h"
#include "qpcaccess.h"

namespace {

constexpr u_int32_t kQpcBase = 0x34800;
constexpr u_int32_t kQpcCtl = kQpcBase + 0x100;
constexpr u_int32_t kObBase = 0x41c00;
constexpr u_int32_t kObCtl = kObBase + 0x200;
constexpr u_int32_t kSem = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;

class OwnLockTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        open_hma("fenn");
        ASSERT_EQ(qpc_opend(&qpc, mf), HQE_OK);
    }
    void TearDown() override {
        if (qpc) qpc_close(qpc);
        qpc = nullptr;
        DeviceFixture::TearDown();
    }
    int qpcRead() {
        u_int32_t data[32];
        return qpc_get_context(qpc, 1, data, QSnd);
    }
    int obRead() {
        u_int8_t buf[16];
        ::testing::internal::CaptureStdout();
        int rc = hma_read(hma, 0x1000, sizeof buf, buf);
        ::testing::internal::GetCapturedStdout();
        return rc;
    }
    QpcAccess* qpc = nullptr;
};

// ---- what a finished request leaves behind ----

struct QpcAfterCase {
    const char* label;
    std::function<void(devsim::Device&)> fault;
    int expected;
    bool leftTaken;  // the request ended holding the lock
};
std::ostream& operator<<(std::ostream& os, const QpcAfterCase& c) { return os << c.label; }

class QpcAfterRequest : public OwnLockTest, public ::testing::WithParamInterface<QpcAfterCase> {};

TEST_P(QpcAfterRequest, OnlyALockLeftTakenIsGivenBack) {
    const QpcAfterCase& c = GetParam();
    c.fault(*dev);
    EXPECT_EQ(qpcRead(), c.expected);
    dev->clear_faults();
    const u_int64_t writes = dev->writes_of(kQpcCtl);
    EXPECT_EQ(qpc_release_own_semaphore(qpc), HQE_OK);
    EXPECT_EQ(dev->writes_of(kQpcCtl) - writes, c.leftTaken ? 1u : 0u);
    EXPECT_EQ(dev->peek(kQpcCtl) & kSem, 0u);
    // Given back once: a second call has nothing to free.
    EXPECT_EQ(qpc_release_own_semaphore(qpc), HQE_OK);
    EXPECT_EQ(dev->writes_of(kQpcCtl) - writes, c.leftTaken ? 1u : 0u);
    // And the next request finds the gateway free at once.
    qpc_set_opt(qpc, HQO_LOCK_RETRY, 0);
    EXPECT_EQ(qpcRead(), HQE_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, QpcAfterRequest,
    ::testing::Values(
        QpcAfterCase{"completed", [](devsim::Device&) {}, HQE_OK, false},
        QpcAfterCase{"context_refused", [](devsim::Device& d) { d.answer_status(kQpcCtl, 0xff, 0x23); }, HQE_BAD_QP,
                     false},
        QpcAfterCase{"request_write_failed", [](devsim::Device& d) { d.fail_address(kQpcBase + 0x10, EIO, 1); },
                     HQE_CR_ERROR, true},
        QpcAfterCase{"never_done", [](devsim::Device& d) { d.keep_busy(kQpcCtl, kBusy, -1); }, HQE_TIMEOUT, true}),
    [](const ::testing::TestParamInfo<QpcAfterCase>& i) { return std::string(i.param.label); });

TEST_F(OwnLockTest, QpcLockOfAnotherAgentIsLeftAlone) {
    dev->hold_semaphore(kQpcCtl, -1);
    EXPECT_EQ(qpcRead(), HQE_GW_LOCKED);
    EXPECT_EQ(qpc_release_own_semaphore(qpc), HQE_OK);
    EXPECT_EQ(dev->writes_of(kQpcCtl), 0u);
    EXPECT_EQ(qpc_release_own_semaphore(nullptr), HQE_BAD_PARAMS);
}

// ---- a signal in the middle of a request ----

struct Interrupt {
    const char* label;
    bool qpcGateway;
    bool heldByAnother;  // the request is waiting for another agent's lock
};
std::ostream& operator<<(std::ostream& os, const Interrupt& c) { return os << c.label; }

class MidRequest : public OwnLockTest, public ::testing::WithParamInterface<Interrupt> {};

TEST_P(MidRequest, ReleasesWhatTheRequestHolds) {
    const Interrupt& c = GetParam();
    const u_int32_t ctl = c.qpcGateway ? kQpcCtl : kObCtl;
    // Holding: interrupted while reading the first word of the data
    // window; waiting: on the second read of the control word.
    const u_int32_t at = c.heldByAnother ? ctl : (c.qpcGateway ? kQpcBase + 0x1fc : kObBase);
    if (c.heldByAnother) {
        dev->hold_semaphore(ctl, 3);
    }
    int reads = 0;
    u_int64_t releases = 0;
    u_int32_t after = kSem;
    dev->on_read(at, [&](devsim::Device& d, u_int32_t, u_int32_t&) {
        if (++reads == (c.heldByAnother ? 2 : 1)) {
            const u_int64_t before = d.writes_of(ctl);
            if (c.qpcGateway) {
                EXPECT_EQ(qpc_release_own_semaphore(qpc), HQE_OK);
            } else {
                EXPECT_EQ(hma_release_own_semaphore(hma), HME_OK);
            }
            releases = d.writes_of(ctl) - before;
            after = d.peek(ctl);
        }
        return false;
    });
    EXPECT_EQ(c.qpcGateway ? qpcRead() : obRead(), 0);
    if (c.heldByAnother) {
        EXPECT_EQ(releases, 0u) << "another agent's lock is not ours to free";
    } else {
        EXPECT_EQ(releases, 1u);
        EXPECT_EQ(after & kSem, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Gateways, MidRequest,
                         ::testing::Values(Interrupt{"qpc_holding", true, false}, Interrupt{"qpc_waiting", true, true},
                                           Interrupt{"outbound_holding", false, false},
                                           Interrupt{"outbound_waiting", false, true}),
                         [](const ::testing::TestParamInfo<Interrupt>& i) { return std::string(i.param.label); });

TEST_F(OwnLockTest, OutboundLockOfAnotherAgentIsLeftAlone) {
    hma_set_opt(hma, HMO_LOCK_RETRY, 0);
    dev->hold_semaphore(kObCtl, -1);
    EXPECT_EQ(obRead(), HME_GW_LOCKED);
    EXPECT_EQ(hma_release_own_semaphore(hma), HME_OK);
    EXPECT_EQ(dev->writes_of(kObCtl), 0u);
    EXPECT_EQ(hma_release_own_semaphore(nullptr), HME_BAD_PARAMS);
}

// ---- a stop the program asked for ----

struct StopWait {
    const char* label;
    const char* personality;
    u_int32_t ctl;  // the control word another agent holds
    int rc;
};
std::ostream& operator<<(std::ostream& os, const StopWait& c) { return os << c.label; }

class StopWhileLocked : public DeviceFixture, public ::testing::WithParamInterface<StopWait> {
protected:
    void TearDown() override {
        dvio_set_stop_check(nullptr, nullptr);
        DeviceFixture::TearDown();
    }
};

// A request that waits for a lock another agent holds gives up at the first
// read that finds it taken once a stop was asked for: no million reads, and
// nothing written to a lock it never had.
TEST_P(StopWhileLocked, EndsTheWaitWithoutTheLock) {
    const StopWait& c = GetParam();
    open_hma(c.personality);
    hma_set_opt(hma, HMO_LOCK_RETRY, 1000000);
    dev->hold_semaphore(c.ctl, -1);
    dvio_set_stop_check([](void*) { return 1; }, nullptr);
    u_int8_t buf[64];
    ::testing::internal::CaptureStdout();
    const int rc = hma_read(hma, 0x1000, sizeof buf, buf);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(dev->reads_of(c.ctl), 1u);
    EXPECT_EQ(dev->writes_of(c.ctl), 0u);
    EXPECT_EQ(out, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Gateways, StopWhileLocked,
    ::testing::Values(StopWait{"outbound", "fenn",  kObCtl,  HME_GW_LOCKED},
                      StopWait{"tpt",      "brask", 0xa1d00, HME_TIMEOUT}),
    [](const ::testing::TestParamInfo<StopWait>& i) { return std::string(i.param.label); });
// clang-format on

}  // namespace
