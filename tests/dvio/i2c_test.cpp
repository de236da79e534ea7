// I2C paths against the simulated bus: the I2C-master gateway (base table,
// reads and writes, NACK retries, bounded waits), the scans of CR-space and
// i2c-dev handles, i2c-dev transfers, the SMBus engine of "Pubrix" handles
// and the interface device's block requests.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "devsim.h"
#include "dvio.h"
#include "dvio_i2c.h"
#include "dvio_ioctl.h"
#include "models/i2c_bus.h"
#include "smbus.h"
#include "smbus_regs.h"
#include "support/mfile_ptr.h"
#include "support/sim_devices.h"

namespace {

using devsim::i2c::Ev;
using devsim::i2c::Event;

using Handle = test_support::MfilePtr;

// Drives the I2C calls of the library against simulated devices and compares three views of each
// transfer: the return value and errno, the memory behind the target, and the list of bus events.
// The base fixture fixes the environment and installs the i2c-dev model; derived fixtures then
// open one kind of handle and put targets on its bus. Targets must be added before a transfer,
// since an address without one is not acknowledged. Counting start events is how the tests measure
// retries, and register pokes or forced status bits produce the busy and stuck cases.
class I2cTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"DVIO_I2C_GW", "DVIO_I2C_SLV", "DVIO_VEXOR_WA"}) unsetenv(v);
        // Set again after the loop has cleared it, so each test begins with a known value whatever
        // the calling shell exported.
        setenv("DVIO_VEXOR_WA", "0", 1);
        driver = &sim.driver();
        devsim::i2c::install_dev_i2c(*driver);
    }
    void TearDown() override {
        for (const char* v : {"DVIO_I2C_GW", "DVIO_I2C_SLV", "DVIO_VEXOR_WA"}) unsetenv(v);
    }
    // A CR file of a device of that personality, opened.
    Handle open_pci(const char* personality, devsim::Device** dev_out = nullptr, const char* file = nullptr) {
        // The default entry name for "fenn" is fenn_pci_cr0. Passing a file name keeps the
        // personality's registers but opens them under another name, which the older-generation
        // tests rely on.
        std::string entry = file ? file : std::string(personality) + "_pci_cr0";
        devsim::Device* d = sim.add_file(personality, entry);
        if (dev_out) *dev_out = d;
        return sim.open(entry);
    }
    // A repeated start is recorded as a start too, so a read that first sends an offset counts as
    // two.
    static std::vector<Event> starts(const std::vector<Event>& ev) {
        std::vector<Event> out;
        for (const Event& e : ev)
            if (e.ev == Ev::Start) out.push_back(e);
        return out;
    }

    test_support::SimDevices sim;
    // Belongs to sim and is only borrowed here; it is null until SetUp has run.
    devsim::SimDriver* driver = nullptr;
};

// ---- gateway base ----

struct BaseCase {
    const char* label;
    const char* personality;
    const char* env;  // DVIO_I2C_GW, null: unset
    // Expected gateway base; the test also looks for the enable bit at this address plus 12.
    u_int32_t base;
    // The exact text expected on stderr, newline included; an empty string demands silence.
    const char* warning;
};
std::ostream& operator<<(std::ostream& os, const BaseCase& c) { return os << c.label; }

class GwBase : public I2cTest, public ::testing::WithParamInterface<BaseCase> {};

// The first call has to choose the base, print any warning and enable the gateway. The second has
// to answer from the handle alone, which shows as an unchanged access count even though the
// variable now holds another value.
TEST_P(GwBase, ChosenByHardwareIdAndColumn) {
    const BaseCase& c = GetParam();
    if (c.env) setenv("DVIO_I2C_GW", c.env, 1);
    devsim::Device* dev = nullptr;
    auto mf = open_pci(c.personality, &dev);
    ASSERT_NE(mf, nullptr);
    // Capturing starts after the open, so only what the choice of the base prints is compared.
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_i2cm_gw_addr(mf.get()), c.base);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.warning);
    EXPECT_TRUE(dev->peek(c.base + 12) & (1u << 22)) << "gateway not enabled";
    // Chosen once: no further reads, the variable is not read again.
    setenv("DVIO_I2C_GW", "1", 1);
    const u_int64_t before = dev->total_accesses();
    EXPECT_EQ(get_i2cm_gw_addr(mf.get()), c.base);
    EXPECT_EQ(dev->total_accesses(), before);
}

// The variable picks a column in the row of the device. For brask, 1 gives 0xf0820 and 2 gives
// 0xf0850, while 3 is out of range, so it warns and falls back to the default 0xf0800. For fenn,
// column 2 exists but is empty and ends the same way with 0xf0180. Hexadecimal text such as 0x1 is
// accepted, and text that is no number gets a warning of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, GwBase,
    ::testing::Values(
        BaseCase{"brask_default", "brask", nullptr, 0xf0800, ""}, BaseCase{"brask_1", "brask", "1", 0xf0820, ""},
        BaseCase{"brask_2", "brask", "2", 0xf0850, ""}, BaseCase{"gorv_0", "gorv", "0", 0xf0820, ""},
        BaseCase{"gorv_1", "gorv", "1", 0xf0800, ""}, BaseCase{"fenn_1", "fenn", "0x1", 0xf01a0, ""},
        BaseCase{"lomar_default", "lomar", nullptr, 0xf0180, ""}, BaseCase{"kurren_1", "kurren", "1", 0xf01a0, ""},
        BaseCase{"trelle_default", "trelle", nullptr, 0xf01a0, ""}, BaseCase{"trelle_1", "trelle", "1", 0xf0180, ""},
        BaseCase{"fenn_empty_cell", "fenn", "2", 0xf0180, "-W- Bad DVIO_I2C_GW value (2) for this device. Ignoring.\n"},
        BaseCase{"brask_column_3", "brask", "3", 0xf0800, "-W- Bad DVIO_I2C_GW value (3) for this device. Ignoring.\n"},
        BaseCase{"fenn_not_a_number", "fenn", "x", 0xf0180,
                 "-W- Bad format for DVIO_I2C_GW env variable (x). Expecting a numerical value. Ignoring.\n"},
        BaseCase{"unknown_id", "unknown", nullptr, 0xf0180, ""}),
    [](const testing::TestParamInfo<BaseCase>& i) { return std::string(i.param.label); });

// The file name alone makes this an older device here, as the personality is the same brask that
// yields 0xf0800 in the table above. The equal access counts show that the base comes without any
// register read.
TEST_F(I2cTest, OlderGenerationUsesItsFixedBaseWithoutReading) {
    devsim::Device* dev = nullptr;
    auto mf = open_pci("brask", &dev, "zv21108_pci_cr0");
    ASSERT_NE(mf, nullptr);
    ASSERT_EQ(mf->itype, QDT_TOLEK);
    const u_int64_t before = dev->total_accesses();
    EXPECT_EQ(get_i2cm_gw_addr(mf.get()), 0x3180u);
    EXPECT_EQ(dev->total_accesses(), before);
}

// On this generation the word at base + 12 is changed by i2c_master_set and must be put back by
// i2c_master_restore. Between the two calls the handle must hold both the base and the saved word,
// and transfers must work.
TEST_F(I2cTest, OlderGenerationSetSavesAndRestoresTheConfiguration) {
    devsim::Device* dev = nullptr;
    auto mf = open_pci("brask", &dev, "zv21108_pci_cr0");
    ASSERT_NE(mf, nullptr);
    devsim::i2c::bus(*dev).add_memory(0x50, 2);
    mset_i2c_slave(mf.get(), 0x50);
    mset_i2c_addr_width(mf.get(), 2);
    dev->poke(0x3180 + 12, 0xabcd1234);
    i2c_master_set(mf.get());
    // The upper half 0xabcd is kept and the lower half 0x1234 becomes 0x0100.
    EXPECT_EQ(dev->peek(0x3180 + 12), 0xabcd0100u);
    EXPECT_EQ(get_i2cm_gw_addr(mf.get()), 0x3180u) << "the saved word took the base's place";
    u_int8_t b = 0;
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x50, 2, 0x10, &b, 1), 1);
    i2c_master_restore(mf.get());
    EXPECT_EQ(dev->peek(0x3180 + 12), 0xabcd1234u);
}

// Setting the master on a newer device frees the bus by sending stops, reads the id, and sends
// stops again. The target at 0x48 lets that id read succeed, so it adds one stop of its own: 9 + 1
// + 9 = 19.
TEST_F(I2cTest, BusRecoveryEndsTransactionsAroundAnIdRead) {
    devsim::Device* dev = nullptr;
    auto mf = open_pci("fenn", &dev);
    ASSERT_NE(mf, nullptr);
    devsim::i2c::Bus& bus = devsim::i2c::bus(*dev);
    bus.add_cr_space(0x48, dev);
    i2c_master_set(mf.get());
    int stops = 0;
    for (const Event& e : bus.events()) stops += e.ev == Ev::Stop;
    EXPECT_EQ(stops, 19);  // nine, the read's own, nine
    const u_int32_t before = dev->peek(0xf0180 + 12);
    i2c_master_restore(mf.get());
    EXPECT_EQ(dev->peek(0xf0180 + 12), before) << "nothing to restore on this generation";
}

// ---- gateway transfers ----

class GwTransfer : public I2cTest {
protected:
    // The base SetUp must run first: it clears DVIO_I2C_GW, which could move the gateway away from
    // 0xf0180, and it sets up the simulated driver.
    void SetUp() override {
        I2cTest::SetUp();
        mf = open_pci("fenn", &dev);  // gateway at 0xf0180
        ASSERT_NE(mf, nullptr);
        bus = &devsim::i2c::bus(*dev);
        // Address 0x48 leads back to the registers of the same device, so a test can prepare or
        // check with peek and poke what a bus transfer reads or writes.
        bus->add_cr_space(0x48, dev);
        bus->add_memory(0x50, 2);
        bus->add_memory(0x51, 1);
    }
    // Members of a derived class are destroyed before those of its base, so the handle goes before
    // the simulated devices it was opened on.
    Handle mf;
    devsim::Device* dev = nullptr;
    devsim::i2c::Bus* bus = nullptr;
};

// Offsets go out high byte first, so 0x0123 appears on the bus as 0x01, 0x23. The block call takes
// its address and width as arguments and leaves both in the handle, which the dtype and i2c_slave
// checks pin down.
TEST_F(GwTransfer, BlockWriteAndReadThroughAnEepromWithTwoByteOffsets) {
    u_int8_t w[6] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02};
    ASSERT_EQ(mwrite_i2cblock(mf.get(), 0x50, 2, 0x0123, w, 6), 6);
    EXPECT_EQ(mf->dtype, QDT_TOLEK);
    EXPECT_EQ(mf->i2c_slave, 0x50);
    u_int8_t stored[6] = {0};
    // Reads the simulated memory directly, so a mistake shared by the write and read paths cannot
    // hide itself.
    ASSERT_EQ(dev->i2c_read(0x50, 0x123, stored, 6), 0);
    EXPECT_EQ(memcmp(stored, w, 6), 0);
    // One gateway transaction per byte: offset bytes, the byte, stop.
    auto ev = bus->events();
    // Stops the test here if events are missing, because the checks below index the first five.
    ASSERT_GE(ev.size(), 5u);
    EXPECT_EQ(ev[0].ev, Ev::Start);
    EXPECT_EQ(ev[0].addr, 0x50);
    EXPECT_EQ(ev[1].byte, 0x01);
    EXPECT_EQ(ev[2].byte, 0x23);
    EXPECT_EQ(ev[3].byte, 0xde);
    EXPECT_EQ(ev[4].ev, Ev::Stop);

    bus->clear_events();
    u_int8_t r[6] = {0};
    ASSERT_EQ(mread_i2cblock(mf.get(), 0x50, 2, 0x0123, r, 6), 6);
    EXPECT_EQ(memcmp(r, w, 6), 0);
    // Six bytes, each with one start for the offset and one for the read, make 12.
    EXPECT_EQ(starts(bus->events()).size(), 12u);  // a write start and a read start per byte
}

// With a one-byte offset, 0x1f0 is cut to 0xf0, and the data must be found there.
TEST_F(GwTransfer, OneByteOffsetTarget) {
    u_int8_t w[3] = {7, 8, 9};
    ASSERT_EQ(mwrite_i2cblock(mf.get(), 0x51, 1, 0x1f0, w, 3), 3);
    u_int8_t stored[3] = {0};
    ASSERT_EQ(dev->i2c_read(0x51, 0xf0, stored, 3), 0);  // low byte of the offset only
    EXPECT_EQ(memcmp(stored, w, 3), 0);
}

// The converting read turns bus order into a host value, while the plain read hands back bytes as
// they arrive. From 0x11223344 at 0x1000, two converted bytes give 0x1122, and three raw bytes
// from 0x1001 are 0x22, 0x33, 0x44.
TEST_F(GwTransfer, WordReadsConvertFromBigEndian) {
    dev->poke(0x1000, 0x11223344);
    mset_i2c_slave(mf.get(), 0x48);
    mset_i2c_addr_width(mf.get(), 4);
    u_int32_t v4 = 0;
    ASSERT_EQ(i2c_master_read_cr(mf.get(), &v4, 0x1000, 4), 4);
    EXPECT_EQ(v4, 0x11223344u);
    u_int16_t v2 = 0;
    ASSERT_EQ(i2c_master_read_cr(mf.get(), &v2, 0x1000, 2), 2);
    EXPECT_EQ(v2, 0x1122);
    u_int8_t raw[3] = {0};
    ASSERT_EQ(i2c_master_read(mf.get(), raw, 0x1001, 3), 3);
    EXPECT_EQ(raw[0], 0x22);
    EXPECT_EQ(raw[2], 0x44);
    // Three bytes are refused by the converting read, after the offset phase.
    bus->clear_events();
    errno = 0;
    EXPECT_EQ(i2c_master_read_cr(mf.get(), &v4, 0x1000, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(starts(bus->events()).size(), 1u);
    ASSERT_EQ(i2c_master_write_cr(mf.get(), 0xa1b2c3d4, 0x2000, 4), 4);
    EXPECT_EQ(dev->peek(0x2000), 0xa1b2c3d4u);
    // A two-byte write takes the low half of the value, 0x5566, and stores it in the first two
    // bytes of the word, so 0xa1b2c3d4 becomes 0x5566c3d4.
    ASSERT_EQ(i2c_master_write_cr(mf.get(), 0xffff5566, 0x2000, 2), 2);
    EXPECT_EQ(dev->peek(0x2000), 0x5566c3d4u);
    EXPECT_EQ(i2c_master_write_cr(mf.get(), 1, 0x2000, 3), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A length the gateway cannot carry is refused after the offset phase,
// and the transaction that phase opened is ended: the bus is left free for
// the next transfer, on the read and the write path alike.
struct BadLenCase {
    const char* label;
    // A plain function pointer, which the lambdas in the table can convert to because they capture
    // nothing.
    int (*call)(mfile* mf, int len);
    int len;
};
std::ostream& operator<<(std::ostream& os, const BadLenCase& c) { return os << c.label; }

class GwBadLength : public GwTransfer, public ::testing::WithParamInterface<BadLenCase> {};

// Beyond the error itself, this checks that a refused length leaves no transaction open: one
// start, a stop as the last event, and then a normal read on the same handle that must succeed.
TEST_P(GwBadLength, EndsTheTransactionItOpened) {
    const BadLenCase& c = GetParam();
    mset_i2c_slave(mf.get(), 0x48);
    mset_i2c_addr_width(mf.get(), 4);
    bus->clear_events();
    errno = 0;
    EXPECT_EQ(c.call(mf.get(), c.len), -1);
    EXPECT_EQ(errno, EINVAL);
    const auto ev = bus->events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(starts(ev).size(), 1u) << "refused after one offset phase";
    EXPECT_EQ(ev.back().ev, Ev::Stop) << "the transaction was left open";
    // The bus serves the next transfer.
    dev->poke(0x1000, 0x11223344);
    // A good read after the refusal proves the bus is usable, which the event list alone would
    // not.
    u_int32_t v = 0;
    ASSERT_EQ(i2c_master_read_cr(mf.get(), &v, 0x1000, 4), 4);
    EXPECT_EQ(v, 0x11223344u);
}

// The plain read carries three bytes, as the word test above shows, so its refused lengths are 0
// and 5. Three is refused only by the converting calls, which also have to reject 0 and 8.
INSTANTIATE_TEST_SUITE_P(
    Paths, GwBadLength,
    ::testing::Values(BadLenCase{"read_cr_3",
                                 [](mfile* m, int n) {
                                     u_int32_t v;
                                     return i2c_master_read_cr(m, &v, 0x1000, n);
                                 },
                                 3},
                      BadLenCase{"read_5",
                                 [](mfile* m, int n) {
                                     u_int8_t b[8];
                                     return i2c_master_read(m, b, 0x1000, n);
                                 },
                                 5},
                      BadLenCase{"read_0",
                                 [](mfile* m, int n) {
                                     u_int8_t b[8];
                                     return i2c_master_read(m, b, 0x1000, n);
                                 },
                                 0},
                      BadLenCase{"write_cr_3", [](mfile* m, int n) { return i2c_master_write_cr(m, 1, 0x2000, n); }, 3},
                      BadLenCase{"write_cr_0", [](mfile* m, int n) { return i2c_master_write_cr(m, 1, 0x2000, n); }, 0},
                      BadLenCase{"write_cr_8", [](mfile* m, int n) { return i2c_master_write_cr(m, 1, 0x2000, n); },
                                 8}),
    [](const testing::TestParamInfo<BadLenCase>& i) { return std::string(i.param.label); });

// A refused try costs one start, because it ends in the offset phase. Three of them plus the
// offset start and read start of the good try make 5.
TEST_F(GwTransfer, NackedTriesAreRepeated) {
    bus->nack(0x50, 3);
    u_int8_t b = 0;
    ASSERT_EQ(mread_i2cblock(mf.get(), 0x50, 2, 0, &b, 1), 1);
    EXPECT_EQ(starts(bus->events()).size(), 4u + 1u);  // three refused offset phases, then offset and read
}

struct GiveUpCase {
    const char* label;
    bool write;
};
std::ostream& operator<<(std::ostream& os, const GiveUpCase& c) { return os << c.label; }
class GwGiveUp : public GwTransfer, public ::testing::WithParamInterface<GiveUpCase> {};

// Nothing is attached at 0x33, so each try ends after its start and the count of starts equals the
// count of tries. The stale errno shows that the call sets EIO itself and does not pass on an
// older value.
TEST_P(GwGiveUp, TargetThatNeverAnswersIsAnIoErrorAfter100Tries) {
    u_int8_t b = 0;
    errno = ENOENT;  // left over from anything earlier
    const int rc =
        GetParam().write ? mwrite_i2cblock(mf.get(), 0x33, 1, 0, &b, 1) : mread_i2cblock(mf.get(), 0x33, 1, 0, &b, 1);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(starts(bus->events()).size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Ops, GwGiveUp, ::testing::Values(GiveUpCase{"read", false}, GiveUpCase{"write", true}),
                         [](const testing::TestParamInfo<GiveUpCase>& i) { return std::string(i.param.label); });

TEST_F(GwTransfer, BusyGatewayWaitIsBounded) {
    // Chooses and enables the gateway first, so the busy bits set next affect only the transfer
    // under test.
    get_i2cm_gw_addr(mf.get());
    // The last argument limits how long the bits stay set: 20 is an end the wait must outlast, and
    // -1 further down means they never clear.
    dev->keep_busy(0xf0180, 0xe0000000u, 20);
    u_int8_t b = 0;
    ASSERT_EQ(mread_i2cblock(mf.get(), 0x51, 1, 0, &b, 1), 1) << "a gateway that finishes is waited for";
    dev->keep_busy(0xf0180, 0xe0000000u, -1);
    // Drops the earlier reads from the log, so the count at the end belongs to the failing call
    // alone.
    dev->clear_log();
    errno = 0;
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x51, 1, 0, &b, 1), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(dev->reads_of(0xf0180), 5012u);
}

TEST_F(GwTransfer, OtherCompletionCodeFailsAtOnce) {
    get_i2cm_gw_addr(mf.get());
    // Forces the field under mask 0x70000 to 0x30000. Unlike a NACK this code must not be retried,
    // hence the single start expected below.
    dev->answer_status(0xf0180, 0x70000, 0x30000);
    u_int8_t b = 0;
    errno = 0;
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x51, 1, 0, &b, 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(starts(bus->events()).size(), 1u);
}

// The scan changes the slave address and width as it probes, so the test sets both to values of
// its own beforehand and expects them back afterwards.
TEST_F(GwTransfer, ScanProbesTheAdapterAtItsIdWordAndRestoresTheHandle) {
    mset_i2c_slave(mf.get(), 0x22);
    mset_i2c_addr_width(mf.get(), 1);
    u_int8_t slv[128];
    // Filled with a value that is neither 0 nor 1, so an address the scan forgot to report would
    // fail the check.
    memset(slv, 0xee, sizeof slv);
    ASSERT_EQ(mi2c_detect(mf.get(), slv), 0);
    for (int a = 0; a < 128; ++a) EXPECT_EQ(slv[a], a == 0x48 || a == 0x50 || a == 0x51) << a;
    EXPECT_EQ(mf->i2c_slave, 0x22);
    EXPECT_EQ(mf->dtype, QDT_DIMM);
    // 0x48 got the 4-byte offset 0xf0014; 0x50 was read without one.
    auto ev = bus->events();
    bool saw48 = false, saw50 = false;
    // Leaves room for the four bytes looked at after a start. The offset 0xf0014 is sent as 00 0f
    // 00 14.
    for (size_t i = 0; i + 4 < ev.size(); ++i) {
        if (ev[i].ev == Ev::Start && ev[i].addr == 0x48 && !ev[i].read) {
            saw48 =
                ev[i + 1].byte == 0x00 && ev[i + 2].byte == 0x0f && ev[i + 3].byte == 0x00 && ev[i + 4].byte == 0x14;
        }
        if (ev[i].ev == Ev::Start && ev[i].addr == 0x50) {
            EXPECT_TRUE(ev[i].read) << "0x50 is probed by a read without offset";
            saw50 = true;
        }
    }
    EXPECT_TRUE(saw48);
    EXPECT_TRUE(saw50);
}

// ---- Linux i2c-dev ----

class DevI2c : public I2cTest {
protected:
    // The name dev-i2c-3 selects the Linux adapter path, where transfers are I2C_RDWR requests and
    // not gateway register accesses.
    void SetUp() override {
        I2cTest::SetUp();
        dev = sim.device("brask");
        driver->add_file("dev-i2c-3", dev);
        mf.reset(mopen("/dev/dev-i2c-3"));
        ASSERT_NE(mf, nullptr);
        bus = &devsim::i2c::bus(*dev);
        bus->add_memory(0x50, 1);
        bus->add_memory(0x20, 2);
    }
    Handle mf;
    devsim::Device* dev = nullptr;
    devsim::i2c::Bus* bus = nullptr;
};

// Unlike the gateway, which moves one byte per transaction, this path carries a whole block in one
// request: one for the write and one for the read.
TEST_F(DevI2c, BlocksAreOneTransferEachAndReportTheirLength) {
    u_int8_t w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const u_int64_t n0 = driver->ioctl_count(I2C_RDWR);
    ASSERT_EQ(mwrite_i2cblock(mf.get(), 0x50, 1, 0x10, w, 8), 8);
    u_int8_t r[8] = {0};
    ASSERT_EQ(mread_i2cblock(mf.get(), 0x50, 1, 0x10, r, 8), 8);
    EXPECT_EQ(memcmp(r, w, 8), 0);
    EXPECT_EQ(driver->ioctl_count(I2C_RDWR), n0 + 2);
    // The read: offset message, then the read with a repeated start.
    auto s = starts(bus->events());
    // One start for the write, then two for the read: the offset as a write, and the data as a
    // read.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_FALSE(s[1].read);
    EXPECT_TRUE(s[2].read);
    errno = 0;
    // No target sits at 0x11. This path reports ENXIO, where the gateway path gives EIO.
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x11, 1, 0, r, 1), -1);
    EXPECT_EQ(errno, ENXIO);
}

// Word calls convert between host and bus order, but the block call does not, so its buffer must
// equal the raw bytes of the memory and not the host value.
TEST_F(DevI2c, WordsAreBigEndianAfterTheOffset) {
    mset_i2c_slave(mf.get(), 0x20);
    mset_i2c_addr_width(mf.get(), 2);
    ASSERT_EQ(mwrite4(mf.get(), 0x100, 0x0a0b0c0d), 4);
    u_int8_t raw[4];
    ASSERT_EQ(dev->i2c_read(0x20, 0x100, raw, 4), 0);
    EXPECT_EQ(raw[0], 0x0a);
    u_int32_t v = 0;
    ASSERT_EQ(mread4(mf.get(), 0x100, &v), 4);
    EXPECT_EQ(v, 0x0a0b0c0du);
    u_int32_t block[2] = {0, 0};
    ASSERT_EQ(mread4_block(mf.get(), 0x100, block, 8), 8);
    EXPECT_EQ(memcmp(block, raw, 4), 0) << "block pieces are raw bytes";
}

// How an address is probed depends on its range, and the recorded direction of every start is
// checked against that rule. Only 0x20 and 0x50 have a target and may be reported.
TEST_F(DevI2c, ScanReadsEepromRangeAndWritesElsewhereThenRestores) {
    mset_i2c_slave(mf.get(), 0x33);
    u_int8_t slv[128];
    ASSERT_EQ(mi2c_detect(mf.get(), slv), 0);
    for (int a = 0; a < 128; ++a) EXPECT_EQ(slv[a], a == 0x20 || a == 0x50) << a;
    EXPECT_EQ(mf->i2c_slave, 0x33);
    EXPECT_EQ(mf->dtype, QDT_QUIST);
    for (const Event& e : starts(bus->events())) {
        // Addresses 0x30 to 0x37 and 0x50 to 0x5f must be probed by a read, the others by a write.
        const bool eeprom_range = (e.addr >= 0x30 && e.addr <= 0x37) || (e.addr >= 0x50 && e.addr <= 0x5f);
        EXPECT_EQ(e.read, eeprom_range) << int(e.addr);
    }
}

// ---- interface devices ----

TEST_F(I2cTest, InterfaceDeviceBlocksReportTheirLength) {
    devsim::Device* dev = sim.device("brask");
    driver->add_file("mif0", dev);
    Handle mf(mopen("/dev/mif0"));
    ASSERT_NE(mf, nullptr);
    // Each word holds its own index, so the value 31 in the last one shows that all 128 bytes
    // arrived in place.
    for (u_int32_t i = 0; i < 32; ++i) dev->poke(0x400 + 4 * i, i);
    u_int32_t words[32] = {0};
    EXPECT_EQ(mread4_block(mf.get(), 0x400, words, 128), 128);
    EXPECT_EQ(words[31], 31u);
    u_int8_t b[8] = {0};
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x50, 4, 0x400, b, 8), 8);
    EXPECT_EQ(mwrite_i2cblock(mf.get(), 0x50, 4, 0x500, b, 8), 8);
}

// ---- the SMBus engine of "Pubrix" handles ----

class Pubrix : public I2cTest {
protected:
    // Two devices take part: local holds the SMBus engine the handle drives, and remote is the
    // device meant to be reached over the bus. SetUp does not attach remote; tests that want an
    // answer add it at 0x48 themselves.
    void SetUp() override {
        I2cTest::SetUp();
        local = sim.device("fenn");
        remote = sim.device("vexor");
        driver->add_file("Pubrix0", local);
        mf.reset(mopen("/dev/Pubrix0"));
        ASSERT_NE(mf, nullptr);
        ASSERT_EQ(mf->is_i2cm, 1);
        bus = &devsim::i2c::bus(*local);
    }
    Handle mf;
    devsim::Device* local = nullptr;
    devsim::Device* remote = nullptr;
    devsim::i2c::Bus* bus = nullptr;
};

// The whole word travels in one transaction: a start, four offset bytes, a repeated start, four
// data bytes and a stop, 11 events in all. The value must come from remote, which proves the read
// did not land on the local device.
TEST_F(Pubrix, CrWordReadIsOneSmbusTransaction) {
    bus->add_cr_space(0x48, remote);
    u_int32_t v = 0;
    ASSERT_EQ(mread4(mf.get(), 0xf0014, &v), 4);
    EXPECT_EQ(v, remote->personality().hw_id_word);
    EXPECT_EQ(mf->is_i2cm, 1);
    auto ev = bus->events();
    ASSERT_EQ(ev.size(), 11u);
    EXPECT_EQ(ev[0].ev, Ev::Start);
    EXPECT_EQ(ev[0].addr, 0x48);
    EXPECT_FALSE(ev[0].read);
    const u_int8_t off[4] = {0x00, 0x0f, 0x00, 0x14};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ev[1 + i].ev, Ev::Write);
        EXPECT_EQ(ev[1 + i].byte, off[i]);
    }
    EXPECT_EQ(ev[5].ev, Ev::Start);  // repeated start
    EXPECT_TRUE(ev[5].read);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ev[6 + i].ev, Ev::Read);
    EXPECT_EQ(ev[10].ev, Ev::Stop);
    EXPECT_EQ(local->peek(devsim::smbus::kConfig) & devsim::smbus::kEngineEnable, 0u) << "engine left enabled";

    ASSERT_EQ(mwrite4(mf.get(), 0x3000, 0x01020304), 4);
    EXPECT_EQ(remote->peek(0x3000), 0x01020304u);
}

// No target is attached, so each try stops at its start and three starts mean three tries.
TEST_F(Pubrix, ThreeTriesThenIoError) {
    u_int32_t v = 0;
    errno = 0;
    EXPECT_EQ(mread4(mf.get(), 0x10, &v), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(starts(bus->events()).size(), 3u);
}

struct GwStateCase {
    const char* label;
    bool enabled_before;
    int nacks;  // refused tries before the target answers
};
std::ostream& operator<<(std::ostream& os, const GwStateCase& c) { return os << c.label; }
class PubrixGw : public Pubrix, public ::testing::WithParamInterface<GwStateCase> {};

// The engine shares the device with the device's own gateway, whose control word must end exactly
// as it began, on success, after retries and when everything fails. With three tries per call, up
// to two refusals still return 4, and three return -1.
TEST_P(PubrixGw, DevicesOwnGatewayEndsAsItWas) {
    const GwStateCase& c = GetParam();
    bus->add_cr_space(0x48, remote);
    bus->nack(0x48, c.nacks);
    // The bits 0x1234 make the later comparison cover the whole word, not just the enable bit.
    local->poke(devsim::smbus::kGwControl, 0x1234 | (c.enabled_before ? devsim::smbus::kGwEnable : 0));
    u_int32_t v = 0;
    const int rc = mread4(mf.get(), 0x20, &v);
    EXPECT_EQ(rc, c.nacks < 3 ? 4 : -1);
    EXPECT_EQ(local->peek(devsim::smbus::kGwControl), 0x1234 | (c.enabled_before ? devsim::smbus::kGwEnable : 0));
}

INSTANTIATE_TEST_SUITE_P(States, PubrixGw,
                         ::testing::Values(GwStateCase{"enabled", true, 0}, GwStateCase{"disabled", false, 0},
                                           GwStateCase{"enabled_after_a_retry", true, 1},
                                           GwStateCase{"enabled_after_two_retries", true, 2},
                                           GwStateCase{"enabled_all_tries_fail", true, 3},
                                           GwStateCase{"disabled_after_a_retry", false, 1}),
                         [](const testing::TestParamInfo<GwStateCase>& i) { return std::string(i.param.label); });

TEST_F(Pubrix, StuckBusEndsWithTimeoutAndClosesTheEngine) {
    bus->add_cr_space(0x48, remote);
    // Two conditions together keep the bus from ever looking free: the busy bit in the control
    // word stays set, and the bus-free bit in the status reads as 0.
    local->keep_busy(devsim::smbus::kControl, devsim::smbus::kBusBusy, -1);
    local->answer_status(devsim::smbus::kStatus, devsim::smbus::kStatusBusFree, 0);
    Smbus_t s;
    memset(&s, 0, sizeof s);
    u_int32_t word = 0;
    // With this flag set, mread4 on the handle goes out on the bus, as the tests above show. It is
    // cleared while the engine is driven directly, and set again before the handle is used for
    // word reads.
    mf->is_i2cm = 0;
    errno = 0;
    EXPECT_EQ(smbus_tkz_execution(&s, mf.get(), 4, 0x48, 4, reinterpret_cast<char*>(&word), 0x10, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // Holds the wait to its polling limit, allowing one read more.
    EXPECT_LE(local->reads_of(devsim::smbus::kControl), static_cast<u_int64_t>(SMBUS_MAX_POLLS) + 1);
    mf->is_i2cm = 1;
    // Through the handle: three bounded tries, then the engine is closed.
    u_int32_t v = 0;
    // The same stuck bus gives EIO here and not ETIMEDOUT, since the word call reports its own
    // error once its tries are used up.
    EXPECT_EQ(mread4(mf.get(), 0x10, &v), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(local->peek(devsim::smbus::kConfig) & devsim::smbus::kEngineEnable, 0u);
}

TEST_F(Pubrix, StuckBitCounterEndsWithTimeout) {
    bus->add_cr_space(0x48, remote);
    // The bus is free this time, but the bit that marks a finished byte never appears, so the wait
    // inside the transfer has to give up.
    local->answer_status(devsim::smbus::kStatus, devsim::smbus::kBitCounterDone, 0);
    u_int32_t v = 0;
    EXPECT_EQ(mread4(mf.get(), 0x10, &v), -1);
    EXPECT_EQ(errno, EIO);
}

// The structure keeps a pointer to the caller's buffer without owning it. Destroying it must only
// clear that pointer, because freeing a word on the stack would be an error.
TEST_F(Pubrix, DestroyLeavesTheCallersBufferAlone) {
    bus->add_cr_space(0x48, remote);
    Smbus_t s;
    memset(&s, 0, sizeof s);
    u_int32_t word = 0x5a5a5a5a;  // a word on the stack, as the word calls pass
    mf->is_i2cm = 0;
    ASSERT_EQ(smbus_tkz_execution(&s, mf.get(), 4, 0x48, 4, reinterpret_cast<char*>(&word), 0xf0014, 1), 0);
    EXPECT_EQ(destroy_smbus(&s), 0);
    EXPECT_EQ(s.data_, nullptr);
    word = 1;  // still ours
    mf->is_i2cm = 1;
    // A structure that never ran a transfer has no buffer, and destroying it returns -1.
    Smbus_t none;
    memset(&none, 0, sizeof none);
    EXPECT_EQ(destroy_smbus(&none), -1);
}

// The last argument selects the operation: 1 reads, as in the tests above, and 2 writes. With
// length 0 the data pointer may be null, and only the address, the offset byte 0x07 and the stop
// are seen.
TEST_F(Pubrix, WriteOfNoBytesSendsAddressOffsetAndStop) {
    bus->add_memory(0x50, 1);
    mf->is_i2cm = 0;
    Smbus_t s;
    memset(&s, 0, sizeof s);
    ASSERT_EQ(smbus_tkz_execution(&s, mf.get(), 1, 0x50, 0, nullptr, 0x7, 2), 0);
    auto ev = bus->events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].ev, Ev::Start);
    EXPECT_EQ(ev[1].byte, 0x07);
    EXPECT_EQ(ev[2].ev, Ev::Stop);
    // 5 is not an operation; the call returns 1, which differs from the -1 of a failed transfer.
    EXPECT_EQ(smbus_tkz_execution(&s, mf.get(), 1, 0x50, 0, nullptr, 0x7, 5), 1);
}

// Hexadecimal text works with or without 0x, and a wrong digit such as the g in 12g yields
// 0xffffffff.
TEST(SmbusText, HexAndDecimal) {
    char a[] = "0x1F", b[] = "ff00", c[] = "12g", d[] = "42";
    EXPECT_EQ(str2hex(a), 0x1fu);
    EXPECT_EQ(str2hex(b), 0xff00u);
    EXPECT_EQ(str2hex(c), 0xffffffffu);
    EXPECT_EQ(str2decimal(d), 42);
    char e[] = "0x1234567800000001";
    // Eight bytes make two words, the most significant first. The result is allocated for the
    // caller, who frees it.
    unsigned int* w = str2LongHex(e, 8);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], 0x12345678u);
    EXPECT_EQ(w[1], 0x1u);
    free(w);
}

}  // namespace
