// The USB-to-I2C adapter as a unit: no device name opens it, so the tests
// build its handle on a simulated driver file whose usbdevfs requests the
// simulated adapter answers.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "devsim.h"
#include "dvio.h"
#include "dvio_internal.h"
#include "dvio_ioctl.h"
#include "dvio_os.h"
#include "models/i2c_bus.h"
#include "support/sim_devices.h"
#include "usbioctl.h"

namespace {

// flock of the handle's file, as another process holding the lock sees it.
struct LockSim {
    int refuse = 0;  // the next tries find the lock held
    int error = 0;   // nonzero: every try fails with this errno
    int calls = 0;
    // The operation flags of each call in order, refused and failed ones included; at_ns holds the
    // time of the call at the same index.
    std::vector<int> ops;
    std::vector<long long> at_ns;
};
// sim_flock has the plain signature of flock and no argument for its state, so it finds it here.
// SetUp points it at the fixture's lock before the hook is installed.
LockSim* g_lock = nullptr;
dvio_os_ops g_ops;

// The monotonic clock does not jump when the system time is set, so differences between two
// readings are real gaps.
long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Records the call before deciding its result, so failed tries are counted too. An error takes
// precedence and stays until cleared, while refuse is used up one try at a time and only by
// exclusive requests, so an unlock is not refused.
int sim_flock(int, int op) {
    ++g_lock->calls;
    g_lock->ops.push_back(op);
    g_lock->at_ns.push_back(now_ns());
    if (g_lock->error) {
        errno = g_lock->error;
        return -1;
    }
    if ((op & LOCK_EX) && g_lock->refuse > 0) {
        --g_lock->refuse;
        errno = EWOULDBLOCK;
        return -1;
    }
    return 0;
}

// Builds the handle by hand, with the fields the adapter code needs, and puts two memories on the
// bus behind it. Tests call the dimax_ functions directly or go through the handle's operations,
// then compare what the simulated adapter and lock recorded.
class Usb : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("DVIO_I2C_SEM");
        dev = sim.add_file("brask", "usbdimax0");
        ASSERT_NE(dev, nullptr);
        adapter = &devsim::i2c::install_usb_adapter(sim.driver());
        g_lock = &lock;
        // Starts from the table in force and replaces flock alone, so the other calls go on
        // working as before.
        g_ops = dvio_os();
        g_ops.flock = sim_flock;
        saved = dvio_os_install(&g_ops);
        // Everything not set below stays zero, including the retry count that one test sets
        // itself.
        memset(&mf, 0, sizeof mf);
        mf.tp = QDT_USB_DIMAX;
        mf.sock = -1;
        mf.dtype = QDT_DIMM;
        mf.i2c_slave = 0x50;
        mf.ops = &dvio_usb_dimax_ops;
        mf.fd = dvio_os().open("/dev/usbdimax0", 0, 0);
        ASSERT_GE(mf.fd, 0);
        bus = &devsim::i2c::bus(*dev);
        bus->add_memory(0x50, 1);
        bus->add_memory(0x20, 2);
    }
    void TearDown() override {
        // The descriptor was opened through the installed table, so it is closed before the saved
        // one returns; g_lock is cleared only once the hook is out of use.
        dvio_os().close(mf.fd);
        dvio_os_install(saved);
        g_lock = nullptr;
        unsetenv("DVIO_I2C_SEM");
    }
    // Prepares a transfer whose data starts with the offset bytes. The 7-bit address moves up one
    // bit to leave room for the read/write bit: 0x50 becomes 0xa0.
    I2C_TRANS trans(u_int8_t addr, std::vector<u_int8_t> head) {
        I2C_TRANS tr;
        memset(&tr, 0, sizeof tr);
        tr.bySlvDevAddr = static_cast<u_int8_t>(addr << 1);
        tr.wCount = static_cast<int>(head.size());
        if (!head.empty()) memcpy(tr.Data, head.data(), head.size());
        return tr;
    }

    test_support::SimDevices sim;
    devsim::Device* dev = nullptr;
    devsim::i2c::UsbAdapter* adapter = nullptr;
    devsim::i2c::Bus* bus = nullptr;
    LockSim lock;
    const dvio_os_ops* saved = nullptr;
    mfile mf;
};

// ---- command blocks ----

struct BlockCase {
    const char* label;
    int cmd;  // 1 read, 2 write, 3 scan
    u_int8_t addr;
    std::vector<u_int8_t> head;  // offset bytes, then data to write
    // Bytes to read, or data bytes to write without the offset; for a scan, the room for the
    // answer.
    int size;
    // The exact block expected. A read of 3 bytes at 0x123 of 0x20 is command 1, offset length 2,
    // write address 0x40, the offset, read address 0x41 and the size 3. Without an offset only the
    // read address is sent.
    std::vector<u_int8_t> sent;
    unsigned in_timeout;
};
std::ostream& operator<<(std::ostream& os, const BlockCase& c) { return os << c.label; }

// Usb already derives from Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class UsbBlocks : public Usb, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(UsbBlocks, CommandBlockAndTimeouts) {
    const BlockCase& c = GetParam();
    I2C_TRANS tr = trans(c.addr, c.head);
    int num = 0;
    int rc;
    if (c.cmd == 1) {
        rc = dimax_ReadI2c(mf.fd, &tr, c.size);
    } else if (c.cmd == 2) {
        // wCount covers the offset only: a head of 4 bytes with 2 of data leaves 2.
        tr.wCount = static_cast<int>(c.head.size()) - c.size;  // the rest of the head is data
        rc = dimax_WriteI2c(mf.fd, &tr, c.size);
    } else {
        rc = dimax_ScanI2c(mf.fd, &tr, c.size, &num);
    }
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(adapter->commands.size(), 1u);
    EXPECT_EQ(adapter->commands[0], c.sent);
    // One exchange is two transfers, the command out and the answer in, each with its own timeout;
    // only a scan's answer gets the longer one.
    ASSERT_EQ(adapter->timeouts.size(), 2u);
    EXPECT_EQ(adapter->timeouts[0], 100u);
    EXPECT_EQ(adapter->timeouts[1], c.in_timeout);
    EXPECT_EQ(adapter->claims, 1);
    EXPECT_EQ(adapter->releases, 1);
    if (c.cmd == 3) {
        EXPECT_EQ(num, 3) << "two targets and the status byte";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UsbBlocks,
    ::testing::Values(
        BlockCase{"read_offset", 1, 0x20, {0x01, 0x23}, 3, {1, 2, 0x40, 0x01, 0x23, 0x41, 3}, 100},
        BlockCase{"read_no_offset", 1, 0x50, {}, 2, {1, 0, 0xa1, 2}, 100},
        BlockCase{"write_offset", 2, 0x20, {0x01, 0x23, 0xaa, 0xbb}, 2, {2, 2, 0x40, 0x01, 0x23, 2, 0xaa, 0xbb}, 100},
        BlockCase{"write_no_offset", 2, 0x50, {0xaa, 0xbb}, 2, {2, 0, 0xa0, 2, 0xaa, 0xbb}, 100},
        BlockCase{"scan", 3, 0, {}, 128, {3}, 1000}),
    [](const testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.label); });

TEST_F(Usb, ReadAnswerLandsInTheTransfer) {
    const u_int8_t bytes[3] = {9, 8, 7};
    ASSERT_EQ(dev->i2c_write(0x20, 0x123, bytes, 3), 0);
    I2C_TRANS tr = trans(0x20, {0x01, 0x23});
    ASSERT_EQ(dimax_ReadI2c(mf.fd, &tr, 3), 0);
    // The answer is stored from the start of Data, over the offset bytes that were there.
    EXPECT_EQ(memcmp(tr.Data, bytes, 3), 0);
}

struct StatusCase {
    const char* label;
    int cmd;
    int status;
    // 200 is added to a nonzero status, so 3 gives 203, while 0 stays 0.
    int expect;
};
std::ostream& operator<<(std::ostream& os, const StatusCase& c) { return os << c.label; }
class UsbStatus : public Usb, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UsbStatus, NonzeroStatusIs200Plus) {
    const StatusCase& c = GetParam();
    adapter->status = c.status;
    // A scan's status counts in a full answer only: 127 addresses heard.
    if (c.cmd == 3) {
        // 127 addresses plus the status byte fill the 128 bytes asked for.
        for (int a = 1; a < 128; ++a) bus->add_memory(static_cast<u_int8_t>(a), 1, 4);
    }
    I2C_TRANS tr = trans(0x50, {0x00});
    int num = 0;
    int rc = c.cmd == 1   ? dimax_ReadI2c(mf.fd, &tr, 1)
             : c.cmd == 2 ? dimax_WriteI2c(mf.fd, &tr, 0)
                          : dimax_ScanI2c(mf.fd, &tr, 128, &num);
    EXPECT_EQ(rc, c.expect);
}

INSTANTIATE_TEST_SUITE_P(Codes, UsbStatus,
                         ::testing::Values(StatusCase{"read_ok", 1, 0, 0}, StatusCase{"read_3", 1, 3, 203},
                                           StatusCase{"write_3", 2, 3, 203}, StatusCase{"write_7", 2, 7, 207},
                                           StatusCase{"scan_1", 3, 1, 201}),
                         [](const testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.label); });

TEST_F(Usb, ShortAnswersAndFailedSends) {
    I2C_TRANS tr = trans(0x50, {0x00});
    adapter->short_answer = 1;  // data byte but no status
    EXPECT_NE(dimax_ReadI2c(mf.fd, &tr, 1), 0);
    adapter->short_answer = 2;  // cut off after two bytes
    int num = 0;
    // Unlike a read, a scan may answer with fewer bytes than asked for, so a short answer succeeds
    // and num tells how many came.
    EXPECT_EQ(dimax_ScanI2c(mf.fd, &tr, 128, &num), 0);
    EXPECT_EQ(num, 2);
    adapter->fail_out = EPIPE;
    // A failed send returns its errno unchanged, without the 200 added to a status.
    EXPECT_EQ(dimax_ReadI2c(mf.fd, &tr, 1), EPIPE);
    // Holds over all the calls above, so the failing paths must release the interface as well.
    EXPECT_EQ(adapter->claims, adapter->releases);
}

TEST_F(Usb, SignalsBlockedDuringTheExchangeAndTheCallersMaskKept) {
    sigset_t mine, before, after;
    sigemptyset(&mine);
    sigaddset(&mine, SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &mine, &before);
    I2C_TRANS tr = trans(0x50, {0x00});
    EXPECT_EQ(dimax_ReadI2c(mf.fd, &tr, 1), 0);
    // Puts the original mask back and, in the same call, fetches the one the exchange left behind,
    // which the checks below examine.
    pthread_sigmask(SIG_SETMASK, &before, &after);
    for (bool b : adapter->all_blocked) EXPECT_TRUE(b);
    EXPECT_TRUE(sigismember(&after, SIGUSR1)) << "the caller's blocked signal was unblocked";
    EXPECT_FALSE(sigismember(&after, SIGUSR2)) << "a signal stayed blocked";
}

// ---- the adapter lock ----

TEST_F(Usb, LockTakenAroundEachCommandUnlessSwitchedOff) {
    ASSERT_EQ(i2c_sem_open(&mf, "/dev/usbdimax0"), 0);
    I2C_TRANS tr = trans(0x50, {0x00});
    EXPECT_EQ(dimax_ReadI2c_sem(&mf, mf.fd, &tr, 1), 0);
    ASSERT_EQ(lock.ops.size(), 2u);
    // The lock is asked for without blocking, so waiting for it is a matter of retrying.
    EXPECT_EQ(lock.ops[0], LOCK_EX | LOCK_NB);
    EXPECT_EQ(lock.ops[1], LOCK_UN);

    setenv("DVIO_I2C_SEM", "0", 1);
    ASSERT_EQ(i2c_sem_open(&mf, "/dev/usbdimax0"), 0);
    // Cleared after the reopen, so only calls made by the command itself can show up.
    lock.ops.clear();
    EXPECT_EQ(dimax_WriteI2c_sem(&mf, mf.fd, &tr, 0), 0);
    EXPECT_TRUE(lock.ops.empty());
    EXPECT_EQ(i2c_sem_close(&mf), 0);
}

TEST_F(Usb, HeldLockIsRetriedWithAPauseBetweenTries) {
    ASSERT_EQ(i2c_sem_open(&mf, "/dev/usbdimax0"), 0);
    lock.refuse = 200;
    I2C_TRANS tr = trans(0x50, {0x00});
    EXPECT_EQ(dimax_ReadI2c_sem(&mf, mf.fd, &tr, 1), 0);
    // 200 refusals and the try that succeeds make 201 times, hence 200 gaps; the unlock that
    // follows is left out of the loop.
    ASSERT_GE(lock.at_ns.size(), 201u);
    long long min_gap = -1;
    for (size_t i = 1; i <= 200; ++i) {
        long long gap = lock.at_ns[i] - lock.at_ns[i - 1];
        // The smallest gap is kept, not the average, so one long pause cannot hide tries made back
        // to back. The limit below is 10000 ns, or 10 microseconds.
        if (min_gap < 0 || gap < min_gap) min_gap = gap;
    }
    EXPECT_GE(min_gap, 10000) << "tries follow each other without a pause";
}

TEST_F(Usb, LockErrorStopsBeforeTheCommand) {
    ASSERT_EQ(i2c_sem_open(&mf, "/dev/usbdimax0"), 0);
    lock.error = EBADF;
    I2C_TRANS tr = trans(0x50, {0x00});
    EXPECT_EQ(dimax_ReadI2c_sem(&mf, mf.fd, &tr, 1), -1);
    EXPECT_TRUE(adapter->commands.empty());
    // The error would fail every call, the unlock too, so it is switched off before the lock is
    // released.
    lock.error = 0;
    EXPECT_EQ(i2c_sem_post(&mf), 0);
}

TEST_F(Usb, FailedCommandsAreTriedTheHandlesNumberOfTimes) {
    mf.i2c_RESERVED = 3;
    adapter->status = 5;
    I2C_TRANS tr = trans(0x50, {0x00});
    testing::internal::CaptureStderr();
    EXPECT_EQ(dimax_ReadI2c_sem(&mf, mf.fd, &tr, 1), 205);
    EXPECT_EQ(dimax_WriteI2c_sem(&mf, mf.fd, &tr, 0), 205);
    const std::string err = testing::internal::GetCapturedStderr();
    // Three tries for the read and three for the write. A message precedes each repeat but not the
    // first try, so only retries 1 and 2 are printed, and the last status, 5, comes back as 205.
    EXPECT_EQ(adapter->commands.size(), 6u);
    EXPECT_EQ(err,
              "\n-W- I2C Read failed. Retry 1\n\n-W- I2C Read failed. Retry 2\n"
              "\n-W- I2C Write failed. Retry 1\n\n-W- I2C Write failed. Retry 2\n");
}

// ---- the adapter handle ----

TEST_F(Usb, HandleWordsBlocksAndScan) {
    mf.dtype = QDT_TOLEK;
    mf.i2c_slave = 0x20;
    ASSERT_EQ(mwrite4(&mf, 0x40, 0x11223344), 4);
    u_int8_t raw[4];
    ASSERT_EQ(dev->i2c_read(0x20, 0x40, raw, 4), 0);
    // Words are stored with the high byte first, so 0x11 of 0x11223344 is at the lowest offset,
    // whatever the byte order of the host.
    EXPECT_EQ(raw[0], 0x11);
    u_int32_t v = 0;
    ASSERT_EQ(mread4(&mf, 0x40, &v), 4);
    EXPECT_EQ(v, 0x11223344u);
    u_int32_t block[2] = {0, 0};
    ASSERT_EQ(mread4_block(&mf, 0x40, block, 8), 8);
    EXPECT_EQ(block[0], 0x11223344u);
    u_int32_t out[2] = {0xa0b0c0d0, 0x01020304};
    // The words are swapped in the caller's own buffer and not swapped back, so out must not be
    // reused as host-order values afterwards.
    ASSERT_EQ(mwrite4_block(&mf, 0x80, out, 8), 8);
    EXPECT_EQ(out[0], 0xd0c0b0a0u) << "the caller's words are left big-endian";
    ASSERT_EQ(dev->i2c_read(0x20, 0x80, raw, 4), 0);
    EXPECT_EQ(raw[0], 0xa0);

    u_int8_t slv[128];
    ASSERT_EQ(mi2c_detect(&mf, slv), 0);
    // Exactly the two memories added in SetUp are marked; every other entry must have been set to
    // 0, since slv starts uninitialized.
    for (int a = 0; a < 128; ++a) EXPECT_EQ(slv[a], a == 0x20 || a == 0x50) << a;
    adapter->fail_out = EPIPE;
    EXPECT_EQ(mi2c_detect(&mf, slv), EPIPE);
    adapter->status = 4;
    errno = 0;
    // mi2c_detect hands back the error code itself, while a failed word read becomes -1 with errno
    // EIO.
    EXPECT_EQ(mread4(&mf, 0x40, &v), -1);
    EXPECT_EQ(errno, EIO);
}

}  // namespace
