// The command-interface cases against a devsim program over the remote
// protocol (started by the end-to-end runner, which passes DEVSIM_HOST and
// DEVSIM_PORT), and two clients contending for the semaphore.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nrl_cif.h"
#include "sim_mailbox.h"
#include "support/devsim_runner.h"

using namespace simmb;

mfile* cmdif_test_open() {
    if (!test_support::devsim_started()) return nullptr;
    return mopen(test_support::devsim_device("brask").c_str());
}
bool cmdif_test_remote() { return true; }

namespace {

// Two clients, each with its own connection and handle, run commands at
// the same time; the semaphore keeps their mailbox contents apart.
TEST(Contention, TwoClientsShareTheMailbox) {
    mfile* ctl = cmdif_test_open();
    ASSERT_NE(ctl, nullptr) << "run through the devsim runner";
    Sim sim(ctl);
    sim.reset();
    ASSERT_EQ(mwrite4(ctl, kInterfaceWord, kDefaultInterfaceWord), 4);
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::string> errors(2);
    auto client = [&](int id) {
        mfile* mf = cmdif_test_open();
        bcif_dev_t* dev = mf ? bcif_open(mf) : nullptr;
        if (!dev) {
            ++failures;
            errors[id] = "open failed";
            if (mf) mclose(mf);
            return;
        }
        for (int r = 0; r < kRounds; ++r) {
            u_int8_t ctx[64], back[64];
            for (int i = 0; i < 64; ++i) ctx[i] = static_cast<u_int8_t>(id * 100 + r + i);
            const u_int64_t num = static_cast<u_int64_t>(id) << 32 | static_cast<u_int32_t>(r);
            int rc = bcif_write_context(dev, BCIF_CTYPE_CQ, static_cast<u_int16_t>(id), num, 64, ctx);
            if (rc == 0) rc = bcif_read_context(dev, BCIF_CTYPE_CQ, static_cast<u_int16_t>(id), num, 64, back);
            if (rc != 0) {
                ++failures;
                errors[id] = bcif_err_str(rc);
                break;
            }
            if (memcmp(ctx, back, 64) != 0) {
                ++failures;
                errors[id] = "context of round " + std::to_string(r) + " came back changed";
                break;
            }
        }
        bcif_close(dev);
        mclose(mf);
    };
    std::thread a(client, 0), b(client, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0) << errors[0] << " / " << errors[1];
    EXPECT_EQ(sim.get(Commands), 4u * kRounds);
    EXPECT_EQ(sim.get(Violations), 0u) << "a command started or was overwritten without the semaphore";
    EXPECT_EQ(sim.get(SemState), 0u);
    // The two did meet at the semaphore.
    EXPECT_GT(sim.get(SemRefusals), 0u);
    mclose(ctl);
}

// While one client holds the semaphore, the other times out after its 256
// attempts and never writes the mailbox; once released, it runs.
TEST(Contention, HolderBlocksTheOther) {
    mfile* m1 = cmdif_test_open();
    mfile* m2 = cmdif_test_open();
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    Sim sim(m1);
    sim.reset();
    ASSERT_EQ(mwrite4(m1, kInterfaceWord, kDefaultInterfaceWord), 4);
    bcif_dev_t* holder = bcif_open(m1);
    bcif_dev_t* other = bcif_open(m2);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(other, nullptr);
    std::vector<u_int32_t> waits;
    bcif_set_backoff_sleep([](u_int32_t ms, void* arg) { static_cast<std::vector<u_int32_t>*>(arg)->push_back(ms); },
                           &waits);
    ASSERT_EQ(bcif_take_semaphore(holder), 0);
    sim.trace_start();
    brask_icmd_get_boot_stage bs{};
    EXPECT_EQ(bcif_get_boot_stage(other, &bs), BCIF_STATUS_SEMAPHORE_TO);
    EXPECT_EQ(waits.size(), 256u);
    std::vector<Acc> t = sim.trace();
    EXPECT_EQ(t.size(), 257u);
    for (const Acc& a : t) EXPECT_FALSE(a.write) << to_string(a);
    // Closing the other handle leaves the holder's semaphore alone.
    bcif_close(other);
    EXPECT_EQ(sim.get(SemState), 1u);
    bcif_close(holder);
    EXPECT_EQ(sim.get(SemState), 0u);
    other = bcif_open(m2);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(bcif_get_boot_stage(other, &bs), 0);
    EXPECT_EQ(bs.boot_stage, 0x0f);
    bcif_close(other);
    bcif_set_backoff_sleep(nullptr, nullptr);
    mclose(m1);
    mclose(m2);
}

}  // namespace
