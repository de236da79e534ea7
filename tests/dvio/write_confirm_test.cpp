// The write-confirm of Vexor-family adapters: set up at open, run lazily
// before the first read after a write, and giving up with errno set.
#include <errno.h>
#include <stdlib.h>

#include "dvio_ioctl.h"
#include "sim_fixture.h"
#include "write_confirm_regs.h"

namespace {

using devsim::write_confirm::kSlotBase;

// Opens simulated adapters and checks when an open device file confirms its writes through a slot
// register. The slot is requested from the driver at open and confirmed once there. Later a write
// only marks the file, and the next read clears the slot and polls it down to 0 before touching
// its own address. A confirmation that fails makes that read return -1 and leaves the mark set, so
// the following read confirms again.
struct WaCase {
    const char* label;
    const char* personality;
    const char* file_suffix;
    const char* env;  // DVIO_VEXOR_WA, null: unset
    bool slot;
};

std::ostream& operator<<(std::ostream& os, const WaCase& c) { return os << c.label; }

class WaSetupTest : public SimFixture, public ::testing::WithParamInterface<WaCase> {};

TEST_P(WaSetupTest, SlotAtOpen) {
    const WaCase& c = GetParam();
    devsim::Device* dev = sim.device(c.personality);
    ASSERT_NE(dev, nullptr);
    // Slots are 4 bytes apart: slot 3 lies at kSlotBase + 12, the address expected below.
    dev->set_wa_slot(3);
    driver->add_file(std::string("wa") + c.file_suffix, dev, {0, 9, 0, 0});
    if (c.env) setenv("DVIO_VEXOR_WA", c.env, 1);
    const u_int64_t slot_requests = driver->ioctl_count(QDT_WA_SLOT);
    MfilePtr mf(mopen((std::string("/dev/wa") + c.file_suffix).c_str()));
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(driver->ioctl_count(QDT_WA_SLOT) - slot_requests, c.slot ? 1u : 0u);
    EXPECT_EQ(mf->vexor_wa_slot, c.slot ? kSlotBase + 12 : 0u);
    EXPECT_EQ(mf->vexor_wa_num_of_writes, c.slot ? 1u : 0u) << "one confirmation at open";
    EXPECT_EQ(dev->writes_of(kSlotBase + 12), c.slot ? 1u : 0u);
    ::testing::internal::CaptureStdout();
    // Closing the file is what prints the statistics, so the capture has to begin before the
    // reset.
    mf.reset();
    std::string out = ::testing::internal::GetCapturedStdout();
    // Statistics need both a slot and a set variable: the value 00 prints them, a null `env`
    // prints nothing, and the value 0 leaves no slot to report on.
    if (c.slot && c.env) {
        EXPECT_EQ(out,
                  "-D- Vexor WA stats:\n"
                  "-D- : num of write flushes:        1\n"
                  "-D- : num of retry flushes:        0\n"
                  "-D- : max_retries:                 0\n");
    } else {
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WaSetupTest,
                         ::testing::Values(WaCase{"vexor_a0", "vexor", "_pci_cr0", nullptr, true},
                                           WaCase{"fenn", "fenn", "_pci_cr0", nullptr, true},
                                           WaCase{"lomar", "lomar", "_pci_cr0", nullptr, true},
                                           WaCase{"vexor_b0_has_none", "vexor-b0", "_pci_cr0", nullptr, false},
                                           WaCase{"brask_has_none", "brask", "_pci_cr0", nullptr, false},
                                           WaCase{"configuration_device_has_none", "fenn", "_pciconf0", nullptr, false},
                                           WaCase{"env_zero_disables", "fenn", "_pci_cr0", "0", false},
                                           WaCase{"env_two_zeros_keeps", "fenn", "_pci_cr0", "00", true},
                                           WaCase{"env_empty_keeps", "fenn", "_pci_cr0", "", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SimFixture, WaSlotRequestFailureFailsTheOpen) {
    driver->fail_ioctl(QDT_WA_SLOT, EIO);
    errno = 0;
    EXPECT_EQ(mopen("/dev/fn_pci_cr0"), nullptr);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(driver->open_files(), 0);
}

class WaTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        fenn->set_wa_slot(2);
        mf.reset(mopen("/dev/fn_pci_cr0"));
        ASSERT_NE(mf, nullptr);
        slot = kSlotBase + 8;
        // The open has already confirmed once; clearing keeps those accesses out of the log and
        // the read counts. The counters in `mf` still include that one.
        fenn->clear_log();
    }
    MfilePtr mf;
    u_int32_t slot = 0;
};

TEST_F(WaTest, ConfirmsLazilyBeforeTheNextRead) {
    fenn->set_wa_nonzero_reads(3);
    ASSERT_EQ(mwrite4(mf.get(), 0x1000, 1), 4);
    ASSERT_EQ(mwrite4(mf.get(), 0x1004, 2), 4);
    EXPECT_EQ(fenn->reads_of(slot), 0u) << "nothing polled at the write";
    u_int32_t v = 0;
    ASSERT_EQ(mread4(mf.get(), 0x1000, &v), 4);
    EXPECT_EQ(v, 1u);
    // Two writes, one confirmation: clear the slot, poll it until 0, then read.
    auto log = fenn->log();
    // Two writes, one clear of the slot, four polls (the 3 nonzero reads set above and the one
    // that gives 0) and the read itself: 8 entries.
    ASSERT_EQ(log.size(), 2 + 1 + 4 + 1u);
    EXPECT_EQ(log[2].op, devsim::Op::Write);
    EXPECT_EQ(log[2].addr, slot);
    EXPECT_EQ(log[2].value, 0u);
    for (int i = 3; i < 7; ++i) EXPECT_EQ(log[i].addr, slot);
    EXPECT_EQ(log[7].addr, 0x1000u);
    EXPECT_EQ(mf->vexor_wa_num_of_writes, 2u);
    // Counts confirmations that needed a retry, not the retries; those 3 nonzero polls appear in
    // the next counter.
    EXPECT_EQ(mf->vexor_wa_num_of_retry_writes, 1u);
    EXPECT_EQ(mf->vexor_wa_max_retries, 3u);
    // A second read after no write polls nothing.
    ASSERT_EQ(mread4(mf.get(), 0x1004, &v), 4);
    EXPECT_EQ(fenn->reads_of(slot), 4u);
}

TEST_F(WaTest, GivesUpAfterTheRetryLimitWithErrnoSet) {
    fenn->set_wa_nonzero_reads(-1);
    // The slot never reads 0 here, so millions of polls follow, and each would add a log entry.
    // The read counts checked below go on without the log.
    fenn->set_log_enabled(false);
    ASSERT_EQ(mwrite4(mf.get(), 0x1000, 1), 4);
    u_int32_t v = 0;
    ::testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(mread4(mf.get(), 0x1234, &v), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "-D- Vexor WA addr 001234 failed after 16777216 retries\n");
    EXPECT_EQ(fenn->reads_of(slot), 16777216u);
    EXPECT_EQ(fenn->reads_of(0x1234), 0u) << "the read itself never ran";
    EXPECT_EQ(mf->vexor_wa_last_op_write, 1) << "the next read tries again";
    fenn->set_wa_nonzero_reads(0);
    // The device clears its pending state only on a new write; let it read 0.
    ASSERT_EQ(mwrite4(mf.get(), 0x1000, 1), 4);
    EXPECT_EQ(mread4(mf.get(), 0x1234, &v), 4);
}

// A device the driver no longer reaches: the confirmation ends at the first
// refused access of the slot with the driver's errno, instead of polling
// through the whole retry bound.
TEST_F(WaTest, LostDeviceEndsTheConfirmationAtOnce) {
    struct LostCase {
        const char* label;
        unsigned long request;
    };
    for (const LostCase& c : {LostCase{"slot_read_refused", QDT_READ4}, LostCase{"slot_clear_refused", QDT_WRITE4}}) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(mwrite4(mf.get(), 0x1000, 1), 4);
        fenn->set_wa_nonzero_reads(-1);
        // Set only after the write above has gone through, because that write needs QDT_WRITE4 too
        // and would otherwise be the one refused.
        driver->fail_ioctl(c.request, ENODEV);
        const u_int64_t reads = driver->ioctl_count(QDT_READ4);
        // The second case inherits the successful read that ended the first, so the count is
        // compared with its value here, not with 0.
        const u_int64_t target_reads = fenn->reads_of(0x1234);
        u_int32_t v = 0;
        errno = 0;
        EXPECT_EQ(mread4(mf.get(), 0x1234, &v), -1);
        EXPECT_EQ(errno, ENODEV);
        // With the clear refused the confirmation ends before any poll; with the read refused it
        // ends at the first one. Both fit the bound of 1.
        EXPECT_LE(driver->ioctl_count(QDT_READ4) - reads, 1u) << "one refused poll at most";
        EXPECT_EQ(fenn->reads_of(0x1234), target_reads) << "the read itself never ran";
        EXPECT_EQ(mf->vexor_wa_last_op_write, 1) << "the next read tries again";
        // Error 0 lifts the refusal; the write and read below then leave a confirmed file for the
        // next case.
        driver->fail_ioctl(c.request, 0);
        fenn->set_wa_nonzero_reads(0);
        ASSERT_EQ(mwrite4(mf.get(), 0x1000, 1), 4);
        EXPECT_EQ(mread4(mf.get(), 0x1234, &v), 4);
    }
}

}  // namespace
