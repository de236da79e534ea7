// The Norrel hardware access against the simulated mailbox in process:
// context kinds and sizes, queue-entry and host-memory byte order, the
// refusals that send no command, status texts, and which semaphore release
// frees what.
#include <signal.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim.h"
#include "norrel_hw_access.h"
#include "scenarios.h"
#include "sim_driver.h"
#include "stop.h"
#include "support/thrown.h"

using namespace QSnap;

namespace {

using namespace devsim::mbox;

// Each test starts with a fresh simulated device, an open mfile and an hw object that is not yet
// opened. Tests call openDeviceContext themselves, so they can alter the device first or check
// what happens without an open.
class NorrelAccess : public ::testing::Test {
protected:
    // The lookup result is dereferenced at once, so the name must be one that find_personality
    // knows.
    devsim::Device dev{*devsim::find_personality("brask")};
    devsim::SimDriver driver;
    mfile* mf = nullptr;
    NorrelCmdIfHwAccess hw;

    // The path given to mopen must carry the "br" registered one line earlier. If mopen returns
    // null, the ASSERT keeps the test body from running.
    void SetUp() override {
        dev.set_log_enabled(false);
        driver.add_pci_function("br", &dev, {0, 6, 0, 0});
        mf = mopen("/dev/br_pci_cr0");
        ASSERT_NE(nullptr, mf);
    }
    // The stop flag outlives the fixture, so it is cleared here, or a stop requested by one test
    // would end the operations of the next. The context works on mf and is therefore closed before
    // mf is.
    void TearDown() override {
        clearStop();
        hw.closeDeviceContext();
        mclose(mf);
    }
    u_int32_t sim(Knob k) {
        u_int32_t v = 0;
        dev.read(knob(k), &v);
        return v;
    }
    // Tests compare this count before and after an operation to show whether a command was sent.
    u_int32_t commands() { return sim(Commands); }
    static std::string error(const std::function<void()>& f) {
        return test_support::thrown_text<QsnapException>(f, "");
    }
};

TEST_F(NorrelAccess, ContextKindsAndSizes) {
    hw.openDeviceContext(mf);
    EXPECT_EQ(mf, hw.getDeviceMF());
    u_int8_t image[64];
    for (int i = 0; i < 64; ++i) {
        // Byte i holds 0x40 + i, so the values run from 0x40 to 0x7f without repeating, and a
        // shifted or swapped byte fails the comparison.
        image[i] = static_cast<u_int8_t>(0x40 + i);
    }
    devsim::mailbox_put_context(dev, BCIF_CTYPE_SXDC, 3, 0x21, image);
    devsim::mailbox_put_context(dev, BCIF_CTYPE_QP_COMMON, 3, 0x21, image);

    u_int8_t buf[80];
    // The fill value 0xee lies outside the image's range, so a byte that still holds it was not
    // written.
    memset(buf, 0xee, sizeof buf);
    DeviceContext dc;
    dc.norrel.gvmi = 3;
    dc.contextIndex = 0x21;
    dc.contextData = buf;
    // With offset 4 the 8 SXD bytes fill buf[4] to buf[11]. The neighbours buf[3] and buf[12] must
    // keep their fill.
    dc.contextOffset = 4;
    hw.readContextSxd(&dc);
    EXPECT_EQ(BCIF_CTYPE_SXDC, dc.norrel.bcifContextType);
    EXPECT_EQ(8u, dc.contextSize);
    EXPECT_EQ(0, memcmp(buf + 4, image, 8));
    EXPECT_EQ(0xee, buf[12]);
    EXPECT_EQ(0xee, buf[3]);

    // The same DeviceContext is reused on purpose: the type and the size 8 left by the SXD read
    // must be replaced. The 64 bytes end at buf[67], inside the 80-byte buffer.
    hw.readContextQpCommon(&dc);
    EXPECT_EQ(BCIF_CTYPE_QP_COMMON, dc.norrel.bcifContextType);
    EXPECT_EQ(64u, dc.contextSize);
    EXPECT_EQ(0, memcmp(buf + 4, image, 64));
}

TEST_F(NorrelAccess, MulticastGroupsSendNoCommand) {
    hw.openDeviceContext(mf);
    const u_int32_t before = commands();
    DeviceContext dc;
    EXPECT_EQ("MCG is not supported for Brask devices.", error([&] { hw.readContextMcg(&dc); }));
    EXPECT_EQ("MCG is not supported for Brask devices.", error([&] { hw.writeContextMcg(&dc); }));
    EXPECT_EQ(before, commands());
}

TEST_F(NorrelAccess, CompletionEntryLandsMostSignificantByteFirst) {
    hw.openDeviceContext(mf);
    // A ring of 8 entries of CQ 0x12 with entry 5 set.
    std::vector<u_int32_t> words(128);
    for (u_int32_t i = 0; i < 128; ++i) {
        // Word 0 has four different bytes, which makes its byte order visible. The other words
        // carry their own index, so a word that lands in the wrong place can be recognised.
        words[i] = i == 0 ? 0x11223344u : 0xa0000000u + i;
    }
    // The CQ number 0x12 and the entry 5 must match contextIndex and qeIndex below, or the read
    // would ask for an entry that was not set up.
    devsim::mailbox_put_fixture(dev, FxQueueEntry, {kCompletionQueue, 0, 0x12, 8, 5}, words);
    u_int8_t element[1024];
    memset(element, 0xee, sizeof element);
    DeviceContext dc;
    dc.contextIndex = 0x12;
    dc.qeIndex = 5;
    dc.element = element;
    hw.readCqe(&dc);
    const u_int8_t first[4] = {0x11, 0x22, 0x33, 0x44};
    // The fixture holds 128 words but the read delivers 32 of them, 128 bytes. Word 31 therefore
    // ends at element[127], and element[128] still holds the fill.
    EXPECT_EQ(0, memcmp(element, first, 4));
    EXPECT_EQ(0xa0, element[124]);
    EXPECT_EQ(0x1f, element[127]);  // word 31 is 0xa000001f
    EXPECT_EQ(0xee, element[128]);
}

TEST_F(NorrelAccess, HostMemoryWordMostSignificantByteFirst) {
    hw.openDeviceContext(mf);
    // The 7 and 0x2000 here are the gvmi and pa of the request below, and the single word matches
    // its length of 4 bytes.
    devsim::mailbox_put_fixture(dev, FxHostMem, {7, 0, 0x2000, 1}, {0xdeadbeef});
    u_int8_t word[4] = {0};
    DeviceContext dc;
    dc.norrel.gvmi = 7;
    dc.norrel.pa = 0x2000;
    dc.norrel.length = 4;
    dc.norrel.wqeData = word;
    hw.readMemPa(&dc);
    const u_int8_t want[4] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(0, memcmp(word, want, 4));
}

TEST_F(NorrelAccess, IcmOfAnOddSizeTouchesNothing) {
    hw.openDeviceContext(mf);
    u_int8_t buf[96];
    DeviceContext dc;
    dc.norrel.address = 0x1000;
    dc.contextSize = 96;
    dc.contextData = buf;
    // Counting accesses is stricter than counting commands: a register read or mailbox write made
    // before the size check would also show.
    const u_int64_t before = dev.total_accesses();
    EXPECT_EQ("bcif_read_icm failed : bad parameter (error 0xffffff05)", error([&] { hw.readIcm(&dc); }));
    EXPECT_EQ(before, dev.total_accesses());
}

TEST_F(NorrelAccess, FirmwareStatusOfAQueueEntryRead) {
    hw.openDeviceContext(mf);
    // The device now answers with status 2, and the exception text must give the command, the
    // meaning of the status and its number.
    dev.write(knob(ForcedStatus), 2);
    u_int8_t element[1024];
    DeviceContext dc;
    dc.element = element;
    EXPECT_EQ("bcif_read_q_entry failed : Invalid cmd (error 0x2)", error([&] { hw.readEqe(&dc); }));
}

TEST_F(NorrelAccess, NothingBeforeOpen) {
    // No open was made, so these calls must return without throwing and without touching the
    // device. TearDown then closes the context a second time.
    const u_int64_t before = dev.total_accesses();
    hw.clearSemaphore();
    hw.releaseOwnSemaphores();
    hw.closeDeviceContext();
    EXPECT_EQ(before, dev.total_accesses());
    EXPECT_EQ(nullptr, hw.getDeviceMF());
}

// The interrupt path frees only a semaphore this handle took; the forced
// clear frees it whoever holds it.
TEST_F(NorrelAccess, OwnReleaseLeavesAnotherHoldersSemaphore) {
    hw.openDeviceContext(mf);
    // The semaphore is set directly in the device, so hw has no record of having taken it.
    dev.write(knob(SemState), 1);  // taken by another agent
    hw.releaseOwnSemaphores();
    EXPECT_EQ(1u, sim(SemState));
    hw.clearSemaphore();
    EXPECT_EQ(0u, sim(SemState));
}

// Once a stop was asked for, an operation that would reach the device
// stops before its command: nothing is sent, so nothing is left without
// its answer.
TEST_F(NorrelAccess, StopComesBeforeTheNextCommand) {
    hw.openDeviceContext(mf);
    u_int8_t buf[1024];
    DeviceContext dc;
    dc.contextData = buf;
    dc.element = buf;
    dc.norrel.wqeData = buf;
    dc.norrel.length = 4;
    // Buffers, length and size are filled in for all five operations, so that the stop request and
    // not a bad parameter is what ends them.
    dc.contextSize = 64;
    // clang-format off
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"context",    [&] { hw.readContextMkey(&dc); }},
        {"write",      [&] { hw.writeContextCq(&dc); }},
        {"icm",        [&] { hw.readIcm(&dc); }},
        {"host",       [&] { hw.readMemPa(&dc); }},
        {"queue",      [&] { hw.readSendWqe(&dc); }},
    };
    // clang-format on
    requestStop(SIGTERM);
    for (const auto& op : ops) {
        const u_int64_t before = dev.total_accesses();
        EXPECT_TRUE(test_support::throws<StopRequested>(op.second)) << op.first;
        EXPECT_EQ(before, dev.total_accesses()) << op.first;
    }
    // The same handle works again once the stop is cleared. The total of 1 afterwards also shows
    // that neither the open nor the five stopped operations sent a command.
    clearStop();
    hw.readContextMkey(&dc);
    EXPECT_EQ(1u, commands());
}

TEST_F(NorrelAccess, OpenFailureCarriesTheInterfaceText) {
    // The word is changed before the open that reads it. It keeps the default mailbox and differs
    // in the version field, so the version is what gets refused.
    dev.poke(kInterfaceWord, 2u << kVersionShift | kDefaultMailbox);
    EXPECT_EQ("Failed to open command interface: Unsupported icmd version (2). Supported versions: 1\n",
              error([&] { hw.openDeviceContext(mf); }));
}

// These values are asked of an object that was never opened, so they must not depend on a device.
TEST(NorrelAccessConstants, SizesBoundsAndName) {
    NorrelCmdIfHwAccess hw;
    EXPECT_EQ(8u, hw.getSxdSize());
    for (u_int32_t s : {hw.getQpSendSize(), hw.getQpReceiveSize(), hw.getQpCommonSize(), hw.getSrqSize(),
                        hw.getCqSize(), hw.getEqSize(), hw.getMkeySize(), hw.getMcgSize()}) {
        EXPECT_EQ(64u, s);
    }
    for (u_int64_t m :
         {hw.getMaxQpRequestorIndex(), hw.getMaxQpResponderIndex(), hw.getMaxQpCommonIndex(), hw.getMaxSrqIndex(),
          hw.getMaxCqIndex(), hw.getMaxEqIndex(), hw.getMaxMkeyIndex(), hw.getMaxSxdcIndex(), hw.getMaxMcgIndex()}) {
        // 0xffffff is 2^24 - 1, the largest index that fits in 24 bits.
        EXPECT_EQ(0xffffffu, m);
    }
    EXPECT_EQ("CmdIf", hw.getHwAccessName());
    hw.closeDeviceMemoryAccess();  // never opened on this family: nothing happens
}

}  // namespace
