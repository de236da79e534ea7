// Two clients of one device, each through its own handle: while a request
// of A holds a gateway (stopped at its first register write after taking the
// lock), a request of B on the same gateway finds the lock taken and gives
// up without touching the gateway, and A's request then completes with its
// own data.
#include <string.h>

#include <functional>
#include <vector>

#include "brask_memaccess.h"
#include "gw_fixture.h"
#include "qpcaccess.h"

namespace {

constexpr u_int32_t kSem = 0x80000000u;

struct Contention {
    const char* label;
    const char* personality;
    u_int32_t ctl;         // the lock A holds
    u_int32_t firstWrite;  // A's first register write once it holds the lock
    bool qpc;              // the QPC gateway, else the memory gateway
    int locked;            // B's result
};
std::ostream& operator<<(std::ostream& os, const Contention& c) { return os << c.label; }

// clang-format off
const Contention kGateways[] = {
    {"qpc",      "lomar", QPCGW_LDB + QPC_GW_CTRL, QPCGW_LDB + 0x4,     true,  HQE_GW_LOCKED},
    {"outbound", "fenn",  HMGW_TCU + HMA_GW_CTRL,  HMGW_TCU + 0x21c,    false, HME_GW_LOCKED},
    {"tpt_pxt",  "brask", TPT_GW_CTRL,             TPT_GW_DATA,         false, HME_GW_LOCKED},
};
// clang-format on

class TwoClients : public DeviceFixture, public ::testing::WithParamInterface<Contention> {
protected:
    void TearDown() override {
        for (QpcAccess* q : {qpcA, qpcB}) {
            if (q) qpc_close(q);
        }
        if (hmaB) hma_close(hmaB);
        hmaB = nullptr;
        DeviceFixture::TearDown();
        mfB.reset();
    }
    // One request of client A (0) or B (1); the bytes it read go to `out`.
    int request(int client, std::vector<u_int8_t>* out) {
        if (GetParam().qpc) {
            u_int32_t data[32] = {0};
            const int rc = qpc_get_context(client ? qpcB : qpcA, 1, data, QSnd);
            out->assign(reinterpret_cast<u_int8_t*>(data), reinterpret_cast<u_int8_t*>(data) + sizeof data);
            return rc;
        }
        out->assign(64, 0);
        return hma_read(client ? hmaB : hma, 0x1000, out->size(), out->data());
    }
    QpcAccess* qpcA = nullptr;
    QpcAccess* qpcB = nullptr;
    HcaMemAccess* hmaB = nullptr;
    test_support::MfilePtr mfB;
};

TEST_P(TwoClients, AHolderKeepsTheOtherOut) {
    const Contention& c = GetParam();
    open_hma(c.personality);
    mfB = test_support::SimDevices::open(std::string(c.personality) + "_pci_cr0");
    ASSERT_NE(mfB, nullptr);
    std::vector<u_int8_t> expected;
    if (c.qpc) {
        devsim::QpcRecord& r = devsim::qpc_record(*dev, QPCGW_LDB, QSnd, 1);
        for (u_int32_t k = 0; k < 32; ++k) r[k] = 0x5eed0000u + k;
        ASSERT_EQ(qpc_opend(&qpcA, mf), HQE_OK);
        ASSERT_EQ(qpc_opend(&qpcB, mfB.get()), HQE_OK);
        qpc_set_opt(qpcB, HQO_LOCK_RETRY, 0);
        for (u_int32_t i = 0; i < 32; ++i) {
            const u_int32_t w = r[31 - i];
            expected.insert(expected.end(), reinterpret_cast<const u_int8_t*>(&w),
                            reinterpret_cast<const u_int8_t*>(&w) + 4);
        }
    } else {
        for (int i = 0; i < 64; ++i) expected.push_back(static_cast<u_int8_t>(0xa0 + i));
        devsim::memory(*dev).write(0x1000, expected.data(), expected.size());
        ASSERT_EQ(hma_opend(&hmaB, mfB.get(), HMO_HCA), HME_OK);
        hma_set_opt(hmaB, HMO_LOCK_RETRY, 0);
    }
    int rcB = -1;
    u_int64_t writesByB = 0;
    bool once = false;
    dev->on_write(c.firstWrite, [&](devsim::Device& d, u_int32_t, u_int32_t) {
        if (once) return false;
        once = true;
        const u_int64_t before = d.total_accesses();
        std::vector<u_int8_t> seen;
        rcB = request(1, &seen);
        writesByB = 0;
        auto log = d.log();
        for (size_t i = log.size() - (d.total_accesses() - before); i < log.size(); ++i) {
            if (log[i].op == devsim::Op::Write) ++writesByB;
        }
        return false;
    });
    std::vector<u_int8_t> got;
    EXPECT_EQ(request(0, &got), 0);
    EXPECT_TRUE(once);
    EXPECT_EQ(rcB, c.locked);
    EXPECT_EQ(writesByB, 0u) << "B wrote to a gateway A held";
    EXPECT_EQ(got, expected);
    EXPECT_EQ(dev->peek(c.ctl) & kSem, 0u) << "A gave the lock back";
}

INSTANTIATE_TEST_SUITE_P(Gateways, TwoClients, ::testing::ValuesIn(kGateways),
                         [](const ::testing::TestParamInfo<Contention>& i) { return std::string(i.param.label); });

}  // namespace
