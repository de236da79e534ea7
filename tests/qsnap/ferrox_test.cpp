// Ferrox hardware access, contexts and queue buffers in process: the real
// QPC and memory gateways over the simulated driver, on a Lomar device
// filled with the built-in Ferrox scenario (devsim/scenarios/ferrox_demo.h).
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim.h"
#include "dvio.h"
#include "ferrox_context.h"
#include "ferrox_demo.h"
#include "ferrox_hw_access.h"
#include "ferrox_layouts.h"
#include "ferrox_qbuffer.h"
#include "gateway_regs.h"
#include "stop.h"
#include "support/sim_devices.h"
#include "support/thrown.h"
#include "tools_layouts.h"

using namespace QSnap;

namespace {

namespace obgw = devsim::obgw;
namespace qpcgw = devsim::qpcgw;
using devsim::gw::kBusy;
using devsim::gw::kSem;

// The QPC gateway's control word, and the outbound gateway block the memory
// gateway drives on these devices.
const u_int32_t kQpcCtl = qpcgw::kMainBase + qpcgw::kCtl;
const u_int32_t kOb = obgw::kFerroxBlocks[0];

// One memory read as the device saw it. Equality lets a test compare a whole request list in one
// EXPECT_EQ, so order, count and sizes are all checked together.
struct ObRequest {
    u_int64_t va;
    u_int32_t key;
    u_int32_t bytes;
    bool operator==(const ObRequest& o) const { return va == o.va && key == o.key && bytes == o.bytes; }
};

// Printed by the test framework when a list differs. Address and key come out in hex to match the
// expected values in the tests; the stream is set back to decimal before the byte count.
std::ostream& operator<<(std::ostream& os, const ObRequest& r) {
    return os << "{va 0x" << std::hex << r.va << " key 0x" << r.key << std::dec << " bytes " << r.bytes << "}";
}

// The outbound-gateway requests the device saw, from its access log.
std::vector<ObRequest> obRequests(const devsim::Device& dev) {
    // The log is replayed in order while the last value written to each register is remembered, so
    // a request is rebuilt from whatever its registers held when it was started. A register not
    // written since the log was last cleared counts as 0.
    std::vector<ObRequest> out;
    std::map<u_int32_t, u_int32_t> reg;
    for (const devsim::Access& a : dev.log()) {
        if (a.op != devsim::Op::Write) {
            continue;
        }
        reg[a.addr] = a.value;
        // A write to the control register starts a request when it sets the busy bit. Writes
        // without that bit, such as those that touch just the lock, add nothing to the list.
        if (a.addr == kOb + obgw::kCtl && (a.value & kBusy)) {
            // The high half is widened before the shift, because shifting a 32-bit value by 32 is
            // undefined.
            const u_int64_t va = static_cast<u_int64_t>(reg[kOb + obgw::kVaHi]) << 32 | reg[kOb + obgw::kVaLo];
            // The byte count is the ten bits from bit 16 up: a count word of 0x01c00000 gives 448.
            // A length above 1023 could not be told from a shorter one here.
            out.push_back({va, reg[kOb + obgw::kKey], (reg[kOb + obgw::kCount] >> 16) & 0x3ff});
        }
    }
    return out;
}

// Builds a send context record in the device's packed form, without going through the gateway. The
// struct is zeroed first, so fields not set here are packed as 0 rather than as stack contents.
std::vector<u_int8_t> sendQp(u_int8_t ts, u_int32_t qpn, u_int8_t port = 1) {
    ferrox_SQPC c;
    memset(&c, 0, sizeof c);
    c.line0.port_number = port;
    c.line1.ts = ts;
    c.line1.wqbb = 2;
    c.line1.wqe_buffer_size = 3;
    c.line1.wqe_page_offset = 0x6000;
    c.line3.qp_number = qpn;
    std::vector<u_int8_t> b(128, 0);
    ferrox_SQPC_pack(&c, b.data());
    return b;
}

// Shared ground for the tests: one simulated device holding the scenario, opened once, with a
// hardware access object on it for both contexts and memory. Each test gets a fresh device and
// fixture, so records it overwrites or faults it injects do not reach the next one.
class Ferrox : public ::testing::Test {
protected:
    void SetUp() override {
        // Removed so that settings in the environment of whoever runs the tests cannot change the
        // outcome.
        for (const char* v : {"HMA_OB_GW", "HMA_QPC_GW", "DVIO_VEXOR_WA"}) {
            unsetenv(v);
        }
        dev = sim.add_file("lomar");
        ASSERT_NE(dev, nullptr);
        devsim::fill_ferrox_demo(*dev);
        mf = mopen("/dev/lomar_pci_cr0");
        ASSERT_NE(mf, nullptr);
        hw.reset(new FerroxHwAccess());
        hw->openDeviceContext(mf);
        hw->openDeviceMemoryAccess(mf);
        // Cleared as the last step, so that the log a test looks at does not include traffic from
        // filling and opening the device.
        dev->clear_log();
    }
    void TearDown() override {
        // The stop request is process-wide state. It is dropped before closing, so that a test
        // that ended with a stop still pending affects neither the closing calls nor the next
        // test.
        clearStop();
        hw->closeDeviceContext();
        hw->closeDeviceMemoryAccess();
        // The access object works through the open device handle, so it is closed and destroyed
        // before mclose.
        hw.reset();
        mclose(mf);
    }
    // A request as the dump driver builds it.
    static DeviceContext request(u_int32_t index, u_int8_t* data) {
        DeviceContext dc;
        // Context reads take the gateway's lock by default; a test that wants to read past a held
        // lock sets this itself.
        dc.ferrox.ignoreLock = false;
        dc.contextIndex = index;
        // Just the pointer is stored, so the buffer must hold 128 bytes and live as long as the
        // request. Tests that read queue elements pass null and set element instead.
        dc.contextData = data;
        dc.contextSize = 128;
        dc.devType = DeviceLomar;
        return dc;
    }
    // Turns the outcome of a call into text, so that a wrong message and a missing exception both
    // show up as a plain string difference.
    static std::string thrown(const std::function<void()>& f) {
        return test_support::thrown_text<QsnapException>(f, "(nothing thrown)");
    }

    // Declared first and so destroyed last. dev is a borrowed pointer that no test frees.
    test_support::SimDevices sim;
    devsim::Device* dev = nullptr;
    mfile* mf = nullptr;
    std::unique_ptr<FerroxHwAccess> hw;
    // Destination for queue elements. Its 1024 bytes are the limit that the oversize tests work
    // against, and it starts as zeros in each test.
    u_int8_t element[1024] = {};
};

// ---------------------------------------------------------------- hardware access

struct BoundCase {
    // One bound check: word is stored at addr, op is the getter to call, and want is the number it
    // has to return.
    const char* name;
    u_int32_t addr;
    u_int32_t word;
    u_int64_t (FerroxHwAccess::*op)();
    u_int64_t want;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class FerroxBounds : public Ferrox, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(FerroxBounds, ComeFromTheCountRegister) {
    const BoundCase& c = GetParam();
    dev->poke(c.addr, c.word);
    // The parentheses are required: a call through a member pointer binds looser than the call
    // operator.
    EXPECT_EQ(((*hw).*(c.op))(), c.want);
}

// Apart from Mcg, the bound is 1 shifted left by the low five bits of the word: 0x11 gives 1 << 17
// = 0x20000, 0xe3 keeps just 3 and gives 8, and 0 gives 1. The Mcg values fit 64 + (2 << n) with n
// taken from bit 8 up: n = 5 gives 64 + 64 = 128, while for n = 31 the shifted part drops out of
// 32 bits and 64 remains.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FerroxBounds,
    ::testing::Values(BoundCase{"Requestor", 0x30108, 0x11, &FerroxHwAccess::getMaxQpRequestorIndex, 0x20000},
                      BoundCase{"ResponderLowBitsOnly", 0x30114, 0xe3, &FerroxHwAccess::getMaxQpResponderIndex, 8},
                      BoundCase{"CqTopBit", 0x30120, 0x1f, &FerroxHwAccess::getMaxCqIndex, 0x80000000ull},
                      BoundCase{"Eq", 0x3012C, 0x6, &FerroxHwAccess::getMaxEqIndex, 64},
                      BoundCase{"Srq", 0x30138, 0x0, &FerroxHwAccess::getMaxSrqIndex, 1},
                      BoundCase{"Mcg", qpcgw::kMcgShiftWord, 0x0500, &FerroxHwAccess::getMaxMcgIndex, 128},
                      BoundCase{"McgWrapsIn32Bits", qpcgw::kMcgShiftWord, 0x1f00, &FerroxHwAccess::getMaxMcgIndex, 64}),
    [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

TEST_F(Ferrox, BoundRegisterThatCannotBeReadIsAnError) {
    // A failed read has to surface as an exception. A bound computed from a garbage word would
    // look like a valid index range.
    dev->fail_address(0x30108, EIO);
    EXPECT_EQ(thrown([&] { hw->getMaxQpRequestorIndex(); }), "Memory Read Error, HME_CR_ERROR");
}

TEST_F(Ferrox, KindsTheFamilyLacksAreRefusedWithoutDeviceAccess) {
    // Left without index or buffer, which is enough because each call has to refuse before it
    // needs either.
    DeviceContext dc;
    // The calls are wrapped in lambdas so that they run inside thrown(). The texts are compared
    // exactly, including the different wording and capitals of the read, write and bound messages.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { hw->readContextQpCommon(&dc); }, "Common qp is not supported for Ferrox family devices."},
        {[&] { hw->readContextMkey(&dc); }, "Mkey is not supported for Ferrox family devices."},
        {[&] { hw->readContextSxd(&dc); }, "Sxd is not supported for Ferrox family devices."},
        {[&] { hw->readIcm(&dc); }, "Icm is not supported for Ferrox family devices."},
        {[&] { hw->readMemPa(&dc); }, "read mem is not supported for Ferrox family devices."},
        {[&] { hw->writeContextQpCommon(&dc); }, "Common is not supported for Ferrox family devices."},
        {[&] { hw->writeContextCq(&dc); }, "Write is not supported for Ferrox family devices."},
        {[&] { hw->getMaxMkeyIndex(); }, "Mkey is not supported for ferrox Family"},
        {[&] { hw->getMaxQpCommonIndex(); }, "Common qp is not supported for ferrox Family"},
        {[&] { hw->getMaxSxdcIndex(); }, "Sxd is not supported for ferrox Family"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrown(c.first), c.second);
    }
    EXPECT_EQ(dev->total_accesses(), 0u);
}

// Once a stop was asked for, an operation that would reach the device
// stops before its first gateway access.
TEST_F(Ferrox, StopComesBeforeTheNextGatewayRequest) {
    u_int8_t data[128];
    // The request is complete, with a buffer, a ring size and a block size that fit, so the stop
    // is the one reason left for these calls to fail.
    DeviceContext dc = request(5, data);
    dc.element = element;
    dc.ferrox.bufferSize = 8;
    dc.ferrox.wqeBB = 64;
    // clang-format off
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"context", [&] { hw->readContextQpRequestor(&dc); }},
        {"element", [&] { hw->readSendWqe(&dc); }},
        {"bound",   [&] { hw->getMaxCqIndex(); }},
    };
    // clang-format on
    requestStop(SIGHUP);
    for (const auto& op : ops) {
        // The stop has its own exception type, separate from the access errors, and the
        // operation's name is printed if it is missing.
        EXPECT_TRUE(test_support::throws<StopRequested>(op.second)) << op.first;
    }
    clearStop();
    EXPECT_EQ(dev->total_accesses(), 0u);
}

TEST_F(Ferrox, ContextArrivesWordByWordMostSignificantByteFirst) {
    u_int8_t data[130] = {};
    // The record starts two bytes into the buffer, so code that stored whole words through an
    // aligned pointer type would be caught on strict machines.
    DeviceContext dc = request(5, data + 2);  // any byte of the caller's buffer
    dc.contextOffset = 0;
    hw->readContextQpRequestor(&dc);
    // The read also notes which kind of record it fetched. Later steps use src to tell the layouts
    // apart, as the group validity test below does by hand.
    EXPECT_EQ(dc.ferrox.src, QSnd);
    ferrox_SQPC c;
    // Unpacking reads the bytes in device order, so a word stored in host order would put these
    // fields at the wrong bits and the values below would not match.
    ferrox_SQPC_unpack(&c, data + 2);
    EXPECT_EQ(c.line3.qp_number, 5u);
    EXPECT_EQ(c.line1.wqe_page_offset, 0x1000u);
    EXPECT_EQ(c.line2.wqe_consumer_index, 21u);
    EXPECT_EQ(c.line1.wqe_pair_buffer_size, 3u);
}

TEST_F(Ferrox, RefusedContextCarriesTheGatewayStatus) {
    u_int8_t data[128];
    // The scenario answers this index with an error status. That status has to appear both in the
    // message and in the request, where a caller can read it without parsing text.
    DeviceContext dc = request(0x1a, data);
    try {
        hw->readContextQpResponder(&dc);
        FAIL() << "no error";
    } catch (QsnapException& e) {
        EXPECT_EQ(e.what(), "Failed to read qp, status of qp (0x00001a) = 0x23");
        // Rejection means the gateway worked and the device refused this one index. It is kept
        // apart from ACCESS_FAILURE, where the gateway itself could not be used, as in the next
        // test.
        EXPECT_EQ(e.kind(), QsnapException::CONTEXT_REJECTED);
    }
    EXPECT_EQ(dc.ferrox.status, 0x23);
}

TEST_F(Ferrox, GatewayThatStaysBusyStopsWithAnAccessFailure) {
    // A count of -1 keeps the bit set until the faults are cleared, so the read has to give up by
    // itself.
    dev->keep_busy(kQpcCtl, kBusy, -1);
    u_int8_t data[128];
    DeviceContext dc = request(5, data);
    try {
        hw->readContextCq(&dc);
        FAIL() << "no error";
    } catch (QsnapException& e) {
        EXPECT_EQ(e.what(), "Failed to read qp (0x000005), error = HQE_TIMEOUT");
        EXPECT_EQ(e.kind(), QsnapException::ACCESS_FAILURE);
    }
}

// The gateway's lock, held by another agent: a request that takes the lock
// waits for it and gives up; one that skips it reads anyway.
TEST_F(Ferrox, ContextReadsTakeTheLockUnlessToldNotTo) {
    // Held until the faults are cleared, so waiting longer cannot help and the first read must end
    // with the lock error.
    dev->hold_semaphore(kQpcCtl, -1);
    u_int8_t data[128];
    DeviceContext dc = request(5, data);
    EXPECT_EQ(thrown([&] { hw->readContextQpRequestor(&dc); }), "Failed to read qp (0x000005), error = HQE_GW_LOCKED");
    dc.ferrox.ignoreLock = true;
    EXPECT_EQ(thrown([&] { hw->readContextQpRequestor(&dc); }), "(nothing thrown)");
}

TEST_F(Ferrox, RingBufferBindsItsContextUnderTheLock) {
    dev->hold_semaphore(kQpcCtl, -1);
    SendWQBufferFerrox sq(hw.get(), DeviceLomar);
    // Binding a ring reads its context straight away, so a lock held elsewhere shows up in
    // setContext and not later, when the first element is read.
    EXPECT_EQ(thrown([&] { sq.setContext(0, 5); }), "Failed to read qp (0x000005), error = HQE_GW_LOCKED");
}

// The queue pair of a completion is read under the lock too: with the lock
// held elsewhere it cannot be read, and the completion gets the plain layout.
TEST_F(Ferrox, CompletionQueuePairLookupTakesTheLock) {
    CQBufferFerrox cq(hw.get(), DeviceLomar);
    // Bound before the lock is held, because binding itself reads a context under that lock. From
    // here on the lookup of the queue pair is the context read that can fail.
    cq.setContext(0, 3);
    dev->hold_semaphore(kQpcCtl, -1);
    DeviceContext dc = request(3, nullptr);
    dc.element = element;
    ::testing::internal::CaptureStdout();
    // A failed lookup must not fail the dump: the call returns normally and prints a warning
    // instead of throwing.
    cq.readElementBlock(&dc);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "-W- QPN value is invalid dumping CQE wqe.\n");
}

TEST_F(Ferrox, ClearSemaphoreTouchesOnlyWhatIsOpen) {
    FerroxHwAccess fresh;
    // With nothing open there is no gateway to write to. Once the context side is open, the same
    // call writes the QPC control word even though this object took no lock, unlike
    // releaseOwnSemaphores.
    fresh.clearSemaphore();
    EXPECT_EQ(dev->total_accesses(), 0u);
    fresh.openDeviceContext(mf);
    fresh.clearSemaphore();
    EXPECT_EQ(dev->writes_of(kQpcCtl), 1u);
    EXPECT_EQ(dev->writes_of(kOb + obgw::kCtl), 0u);
    fresh.closeDeviceContext();
    // Closing a second time must do no harm. The device handle stays open, since the fixture
    // closes it.
    fresh.closeDeviceContext();
}

// A context read that times out leaves the QPC gateway's lock with this
// object: releasing its own locks, or closing, gives it back once; a lock
// another agent holds is never written.
TEST_F(Ferrox, OwnLocksAreGivenBackOnlyWhenTaken) {
    u_int8_t data[128];
    DeviceContext dc = request(5, data);
    // The lock can be taken but the request never finishes, so the read gives up while it still
    // holds the lock.
    dev->keep_busy(kQpcCtl, kBusy, -1);
    EXPECT_EQ(thrown([&] { hw->readContextQpRequestor(&dc); }), "Failed to read qp (0x000005), error = HQE_TIMEOUT");
    // The fault is lifted before looking at the register, so that the peek shows what was written
    // and not the forced busy bit.
    dev->clear_faults();
    // The timed-out read has already written this register, so later counts are taken relative to
    // this point.
    const u_int64_t before = dev->writes_of(kQpcCtl);
    hw->releaseOwnSemaphores();
    EXPECT_EQ(dev->writes_of(kQpcCtl), before + 1);
    EXPECT_EQ(dev->peek(kQpcCtl) & kSem, 0u);
    // After the first release the object no longer counts the lock as its own, so neither a second
    // release nor closing may write again. By then another agent could have taken the lock.
    hw->releaseOwnSemaphores();
    hw->closeDeviceContext();
    EXPECT_EQ(dev->writes_of(kQpcCtl), before + 1) << "given back once";

    // Held by another agent: the read fails, and nothing is given back.
    FerroxHwAccess other;
    other.openDeviceContext(mf);
    // Here the lock is never obtained. The count staying at before + 1 shows that the failed
    // attempt, the release and the close all left the other agent's lock alone.
    dev->hold_semaphore(kQpcCtl, -1);
    EXPECT_EQ(thrown([&] { other.readContextQpRequestor(&dc); }),
              "Failed to read qp (0x000005), error = HQE_GW_LOCKED");
    other.releaseOwnSemaphores();
    other.closeDeviceContext();
    EXPECT_EQ(dev->writes_of(kQpcCtl), before + 1);
    dev->clear_faults();
}

// Closing the access after a read cut short gives its lock back.
TEST_F(Ferrox, CloseGivesBackALockLeftTaken) {
    u_int8_t data[128];
    DeviceContext dc = request(5, data);
    dev->keep_busy(kQpcCtl, kBusy, -1);
    // Just the failure matters here, not its text: it leaves the lock taken when the access is
    // closed.
    EXPECT_NE(thrown([&] { hw->readContextQpResponder(&dc); }), "(nothing thrown)");
    dev->clear_faults();
    hw->closeDeviceContext();
    EXPECT_EQ(dev->peek(kQpcCtl) & kSem, 0u);
    // The release must be the last thing done to the device, and it clears the whole control word,
    // not just the lock bit.
    const devsim::Access last = dev->log().back();
    EXPECT_EQ(last.addr, kQpcCtl);
    EXPECT_EQ(last.value, 0u);
}

// A ring of 8 blocks of 64 bytes at 0x1040 of key 0x500.
class FerroxRing : public Ferrox {
protected:
    DeviceContext ring() {
        DeviceContext dc;
        dc.element = element;
        dc.contextIndex = 5;
        dc.ferrox.bufferBase = 0x1040;
        dc.ferrox.bufferSize = 8;
        dc.ferrox.wqeBB = 64;
        dc.ferrox.memKey = 0x500;
        dc.ferrox.ctlkey = true;
        // Called once the ring fields are filled in. The log is cleared afterwards, so the
        // requests a test compares are those of its own read.
        hw->setHmaOpt(&dc);
        dev->clear_log();
        return dc;
    }
};

TEST_F(FerroxRing, BlockIndexIsTakenModuloTheRing) {
    DeviceContext dc = ring();
    dc.qeIndex = 14;
    dc.ferrox.numWqbbs = 1;
    hw->readWqe(&dc);
    // Block 14 of a ring of 8 is block 6, and 6 * 64 = 384 = 0x180 bytes past the base.
    std::vector<ObRequest> want = {{0x1040 + 0x180, 0x500, 64}};
    EXPECT_EQ(obRequests(*dev), want);
    EXPECT_EQ(dc.elementSize, 64u);
}

TEST_F(FerroxRing, SendElementRunningPastTheEndWrapsToTheStart) {
    std::vector<u_int8_t> ctrl(64, 0);
    // 12 * 16 = 192 bytes, which is three blocks of 64. Starting at block 7, the last of the ring,
    // one block fits before the end and two must come from the start.
    ctrl[7] = 12;  // 12 units of 16 bytes
    devsim::ferrox_put_bytes(*dev, 0x500, 0x1040 + 0x1c0, ctrl.data(), ctrl.size());
    DeviceContext dc = ring();
    dc.qeIndex = 7;
    hw->readSendWqe(&dc);
    // The first request fetches one block to learn the element's size. The element is then read in
    // two parts: 64 bytes from 0x1200 to the end of the ring, and the other 128 from its base at
    // 0x1040.
    std::vector<ObRequest> want = {{0x1200, 0x500, 64}, {0x1200, 0x500, 64}, {0x1040, 0x500, 128}};
    EXPECT_EQ(obRequests(*dev), want);
    EXPECT_EQ(dc.ferrox.numWqbbs, 3);
    EXPECT_EQ(dc.elementSize, 192u);
    EXPECT_EQ(element[7], 12);
}

TEST_F(FerroxRing, SendElementOfSizeZeroIsOneBlock) {
    DeviceContext dc = ring();
    dc.qeIndex = 2;
    hw->readSendWqe(&dc);
    EXPECT_EQ(dc.ferrox.numWqbbs, 1);
    // One request to learn the size and one for the element itself. A size of zero must not turn
    // into an empty read.
    EXPECT_EQ(obRequests(*dev).size(), 2u);
}

struct OversizeCase {
    // A block size and a block count, whose product is compared with the 1024 bytes of the element
    // buffer.
    const char* name;
    int wqeBB;
    int blocks;
    bool refused;
};

void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }

class FerroxOversize : public FerroxRing, public ::testing::WithParamInterface<OversizeCase> {};

// Block sizes come from the device; nothing may land past the element buffer.
TEST_P(FerroxOversize, BlocksThatDoNotFitTheElementBufferAreRefused) {
    const OversizeCase& c = GetParam();
    DeviceContext dc = ring();
    dc.ferrox.wqeBB = c.wqeBB;
    // The ring size is kept small on purpose. The limit under test is the element buffer, not the
    // number of blocks in the ring.
    dc.ferrox.bufferSize = 2;
    dc.ferrox.numWqbbs = c.blocks;
    const std::string err = thrown([&] { hw->readWqe(&dc); });
    if (c.refused) {
        EXPECT_EQ(err, "WQE size is bigger than maximum allowed size");
        // The size is checked before the first request, so nothing has been copied by the time the
        // error is raised.
        EXPECT_TRUE(obRequests(*dev).empty());
    } else {
        EXPECT_EQ(err, "(nothing thrown)");
        EXPECT_EQ(dc.elementSize, static_cast<u_int32_t>(c.wqeBB * c.blocks));
    }
}

// The limit itself is allowed: 2 * 512 and 1 * 1024 both make exactly 1024. Three blocks of 512
// make 1536 and are refused, although each block alone would fit.
INSTANTIATE_TEST_SUITE_P(Sizes, FerroxOversize,
                         ::testing::Values(OversizeCase{"WholeBuffer", 512, 2, false},
                                           OversizeCase{"OneBlockOfTheBuffer", 1024, 1, false},
                                           OversizeCase{"BlockLargerThanTheBuffer", 2048, 1, true},
                                           OversizeCase{"ElementLargerThanTheBuffer", 512, 3, true},
                                           OversizeCase{"CodeSevenOfAnEventRing", 4096, 1, true}),
                         [](const ::testing::TestParamInfo<OversizeCase>& i) { return std::string(i.param.name); });

TEST_F(FerroxRing, EventEntryOfAnOversizeRingIsRefused) {
    DeviceContext dc = ring();
    dc.ferrox.wqeBB = 4096;  // 32 << 7
    EXPECT_EQ(thrown([&] { hw->readEqe(&dc); }), "WQE size is bigger than maximum allowed size");
}

// ---------------------------------------------------------------- contexts

struct NodeCase {
    // make returns a new object that the test takes over, and record builds the bytes when the
    // test runs. node is the layout name expected for that pair.
    const char* name;
    std::function<Context*(HwAccess*)> make;
    std::function<std::vector<u_int8_t>()> record;
    const char* node;
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

// The receive layout also serves for send, SRQ and CQ records. This relies on ts lying at the same
// bits in the send layout, so a change to either layout can break the send cases.
std::vector<u_int8_t> withTs(u_int8_t ts) {
    ferrox_RQPC c;
    memset(&c, 0, sizeof c);
    c.line1.ts = ts;
    std::vector<u_int8_t> b(128, 0);
    ferrox_RQPC_pack(&c, b.data());
    return b;
}

// Group records are told apart by protocol: 1 selects LOMAR_MCG, while the 0 and 2 cases select
// B0_MCG.
std::vector<u_int8_t> withProtocol(u_int8_t p) {
    ferrox_B0_MCG g;
    memset(&g, 0, sizeof g);
    g.ctl.protocol = p;
    std::vector<u_int8_t> b(128, 0);
    ferrox_B0_MCG_pack(&g, b.data());
    return b;
}

class FerroxNodes : public Ferrox, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(FerroxNodes, RecordSelectsItsNode) {
    const NodeCase& c = GetParam();
    std::unique_ptr<Context> ctx(c.make(hw.get()));
    std::vector<u_int8_t> rec = c.record();
    // The record is handed over directly, without a device read, so the choice depends on its
    // bytes and on the context class alone.
    DeviceContext dc = request(0, rec.data());
    EXPECT_EQ(ctx->getCurrentZorbeNodeNames(&dc), std::vector<std::string>(1, c.node));
}

// Makes a captureless factory for one context class. It works for classes whose constructor takes
// the access object and the device type.
#define FX_MAKE(Class) [](HwAccess* h) -> Context* { return new Class(h, DeviceLomar); }
// The same ts can mean different layouts: 10 selects RSSC for a receive context but falls back to
// SQPC for send and RQPC for SRQ. CQ and EQ ignore the value and use CQC.
INSTANTIATE_TEST_SUITE_P(
    Table, FerroxNodes,
    ::testing::Values(NodeCase{"SendRc", FX_MAKE(QpSendContextFerrox), [] { return withTs(0); }, "SQPC"},
                      NodeCase{"SendUd", FX_MAKE(QpSendContextFerrox), [] { return withTs(3); }, "SQPC_UD"},
                      NodeCase{"SendFcp", FX_MAKE(QpSendContextFerrox), [] { return withTs(4); }, "SQPC_FC"},
                      NodeCase{"SendRssIsPlain", FX_MAKE(QpSendContextFerrox), [] { return withTs(10); }, "SQPC"},
                      NodeCase{"RecvUd", FX_MAKE(QpReceiveContextFerrox), [] { return withTs(3); }, "RQPC_UD"},
                      NodeCase{"RecvFcp", FX_MAKE(QpReceiveContextFerrox), [] { return withTs(4); }, "RQPC_FC"},
                      NodeCase{"RecvRss", FX_MAKE(QpReceiveContextFerrox), [] { return withTs(10); }, "RSSC"},
                      NodeCase{"RecvXrc", FX_MAKE(QpReceiveContextFerrox), [] { return withTs(5); }, "RQPC"},
                      NodeCase{"SrqUd", FX_MAKE(SrqContextFerrox), [] { return withTs(3); }, "RQPC_UD"},
                      NodeCase{"SrqRssIsPlain", FX_MAKE(SrqContextFerrox), [] { return withTs(10); }, "RQPC"},
                      NodeCase{"Cq", FX_MAKE(CqContextFerrox), [] { return withTs(3); }, "CQC"},
                      NodeCase{"EqIsDecodedAsCq", FX_MAKE(EqContextFerrox), [] { return withTs(3); }, "CQC"},
                      NodeCase{"McgEthernet", FX_MAKE(McgContextFerrox), [] { return withProtocol(1); }, "LOMAR_MCG"},
                      NodeCase{"McgIb", FX_MAKE(McgContextFerrox), [] { return withProtocol(0); }, "B0_MCG"},
                      NodeCase{"McgOther", FX_MAKE(McgContextFerrox), [] { return withProtocol(2); }, "B0_MCG"}),
    [](const ::testing::TestParamInfo<NodeCase>& i) { return std::string(i.param.name); });

struct TextCase {
    // Expected text for one record of the scenario. absent is empty where the kind has no second
    // layout to confuse it with.
    const char* name;
    std::function<Context*(HwAccess*)> make;
    u_int32_t index;
    const char* header;
    const char* present;  // a line only the selected node prints
    const char* absent;   // a line the other nodes of the kind print
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class FerroxText : public Ferrox, public ::testing::WithParamInterface<TextCase> {};

// Each kind read from the scenario and printed as text with its node.
TEST_P(FerroxText, KindPrintsWithItsSelectedNode) {
    const TextCase& c = GetParam();
    std::unique_ptr<Context> ctx(c.make(hw.get()));
    u_int8_t data[128];
    DeviceContext dc = request(c.index, data);
    ctx->read(&dc);
    // Group records are let through even when not valid, since their validity depends on having
    // members and not on a matching number. The read has set src by this point.
    ASSERT_TRUE(ctx->isValid(&dc) || dc.ferrox.src == B0_Mcg);
    dc.format = FormatType::TEXT;
    ::testing::internal::CaptureStdout();
    ctx->print(&dc);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Takes the first line with its newline. If there is no newline at all, npos + 1 wraps to 0
    // and the comparison fails on an empty string.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), std::string(c.header) + "\n");
    // The newlines on both sides force a match of the whole line, so a longer value or a longer
    // field name cannot pass.
    EXPECT_NE(out.find(std::string("\n") + c.present + "\n"), std::string::npos) << out;
    // An empty string is found in any text, so the check has to be skipped for kinds without one.
    if (*c.absent) {
        EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
    }
    EXPECT_EQ(out.substr(out.size() - 27), "--------------------------\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FerroxText,
    ::testing::Values(TextCase{"SendRc", FX_MAKE(QpSendContextFerrox), 5, "Send Qpc QP Index 00000005",
                               "line0.remote_qpn                         : 0x0 ", "line0.exch_base"},
                      TextCase{"SendUd", FX_MAKE(QpSendContextFerrox), 9, "Send Qpc QP Index 00000009",
                               "line1.ts                                 : 0x3 UD", "line0.remote_qpn"},
                      TextCase{"SendFcp", FX_MAKE(QpSendContextFerrox), 12, "Send Qpc QP Index 0000000c",
                               "line0.exch_base                          : 0x0 ", "line0.remote_qpn"},
                      TextCase{"RecvRc", FX_MAKE(QpReceiveContextFerrox), 5, "Recv Qpc QP Index 00000005",
                               "line1.wqe_stride                         : 0x2 ", "line1.hash_fn"},
                      TextCase{"RecvRss", FX_MAKE(QpReceiveContextFerrox), 11, "Recv Qpc QP Index 0000000b",
                               "line1.hash_fn                            : 0x0 XOR", "line1.wqe_stride"},
                      TextCase{"Srq", FX_MAKE(SrqContextFerrox), 2, "SRQ SRQ Index 00000002",
                               "line1.wqe_page_offset                    : 0x2800 ", "line1.hash_fn"},
                      TextCase{"Cq", FX_MAKE(CqContextFerrox), 3, "CQC CQ number 00000003",
                               "line1.size                               : 0x4 ", ""},
                      TextCase{"Eq", FX_MAKE(EqContextFerrox), 7, "EQC EQ number 00000007",
                               "line0.pi                                 : 0x46 ", ""},
                      TextCase{"McgLomar", FX_MAKE(McgContextFerrox), 2, "MCG MCG Index 00000002",
                               "ctl.vep_num                              : 0x3 ", "mgi.gid"},
                      TextCase{"McgB0", FX_MAKE(McgContextFerrox), 3, "MCG MCG Index 00000003",
                               "member[1].qpn                            : 0x9 ", "ctl.vep_num"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

TEST_F(Ferrox, ValidityNamesTheContextItselfOrCountsMembers) {
    QpSendContextFerrox qp(hw.get(), DeviceLomar);
    std::vector<u_int8_t> rec = sendQp(0, 5);
    DeviceContext dc = request(5, rec.data());
    EXPECT_TRUE(qp.isValid(&dc));
    // The record still says queue pair 5. A record whose own number differs from the index asked
    // for is treated as not valid.
    dc.contextIndex = 1;
    EXPECT_FALSE(qp.isValid(&dc));

    McgContextFerrox mcg(hw.get(), DeviceLomar);
    ferrox_B0_MCG g;
    memset(&g, 0, sizeof g);
    g.ctl.member_cnt = 7;
    std::vector<u_int8_t> m(128, 0);
    ferrox_B0_MCG_pack(&g, m.data());
    DeviceContext md = request(2, m.data());
    // Set by hand because the record did not come from a read, which would have filled it in.
    md.ferrox.src = B0_Mcg;
    EXPECT_TRUE(mcg.isValid(&md));
    g.ctl.member_cnt = 0;
    // A link to a next group is not enough: with no members the record is still not valid. The new
    // bytes are packed into the buffer that md already points to.
    g.ctl.next_mcg = 2;
    ferrox_B0_MCG_pack(&g, m.data());
    EXPECT_FALSE(mcg.isValid(&md));
}

// ---------------------------------------------------------------- queue buffers

TEST_F(Ferrox, EventRingLocationWorkedExample) {
    // Traces event queue 7 from its record to the memory request: 64 entries of 64 bytes at 768
    // (0x300). The record's producer count is 0x46 = 70, which is 6 within the ring, and the start
    // address is 768 + 6 * 64 = 1152.
    EQBufferFerrox eq(hw.get(), DeviceLomar);
    eq.setContext(0, 7);
    EXPECT_EQ(eq.getBlockSize(), 64u);
    EXPECT_EQ(eq.getMaxBlocksInBuffer(), 64u);
    DeviceContext dc = request(7, nullptr);
    dc.element = element;
    dev->clear_log();
    eq.readElementBlock(&dc);
    EXPECT_EQ(dc.ferrox.bufferBase, 768u);
    EXPECT_EQ(dc.ferrox.startAddress, 1152u);
    EXPECT_EQ(dc.consumerIndex, 2u);
    EXPECT_EQ(dc.producerIndex, 6u);
    EXPECT_EQ(dc.ferrox.memKey, 0x75au);
    EXPECT_TRUE(dc.ferrox.ctlkey);
    // The request goes to block 0 of the ring, not to the start address, which is just reported.
    std::vector<ObRequest> want = {{0x300, 0x75a, 64}};
    EXPECT_EQ(obRequests(*dev), want);
}

TEST_F(Ferrox, ShrunkEventQueueHasBothIndexesAtZero) {
    ferrox_CQC c;
    memset(&c, 0, sizeof c);
    // With size 6 the ring has 64 entries, so these would be 6 and 2 if the shrink bit were clear.
    // Both are nonzero so that the zeros below can come from the shrink rule alone.
    c.line0.pi = 70;
    c.line0.ci = 66;
    c.line1.shrink = 1;
    c.line1.size = 6;
    c.line1.cqn = 7;
    std::vector<u_int8_t> rec(128, 0);
    ferrox_CQC_pack(&c, rec.data());
    // Replaces the scenario's record for queue 7. It must be stored before setContext, which reads
    // the record.
    devsim::ferrox_put_record(*dev, 4, 7, rec.data());
    EQBufferFerrox eq(hw.get(), DeviceLomar);
    eq.setContext(0, 7);
    EXPECT_EQ(eq.getConsumerIndex(), 0u);
    EXPECT_EQ(eq.getProducerIndex(), 0u);
}

TEST_F(Ferrox, SendRingLocationWorkedExample) {
    // Traces queue pair 5, whose record has page offset 0x1000 and consumer index 21. The send
    // ring starts 64 bytes later at 0x1040, behind the ring it is paired with. In a ring of 16 the
    // consumer index becomes 5, so the start address is 0x1040 + 5 * 64 = 0x1180.
    SendWQBufferFerrox sq(hw.get(), DeviceLomar);
    sq.setContext(0, 5);
    EXPECT_EQ(sq.getBlockSize(), 64u);
    EXPECT_EQ(sq.getMaxBlocksInBuffer(), 16u);
    DeviceContext dc = request(5, nullptr);
    dc.element = element;
    dc.qeIndex = 15;
    dev->clear_log();
    // The element at block 15 is eight blocks long: the driver moves on by
    // what it occupies, not by one block.
    EXPECT_EQ(sq.readElement(&dc), 8u);
    EXPECT_EQ(dc.elementSize, 512u);
    EXPECT_EQ(dc.qeIndex, 15u);
    EXPECT_EQ(dc.elementOffset, 0u);
    EXPECT_EQ(dc.ferrox.bufferBase, 0x1040u);
    EXPECT_EQ(dc.ferrox.startAddress, 0x1180u);
    EXPECT_EQ(dc.consumerIndex, 5u);
    EXPECT_EQ(dc.producerIndex, 0u);
    EXPECT_EQ(dc.ferrox.bufferSize, 16u);
    EXPECT_EQ(dc.ferrox.memKey, 0x500u);
    EXPECT_EQ(dc.ferrox.pd, 0x42);
    // Block 15 lies at 0x1040 + 15 * 64 = 0x1400. It is read once for the size and once as the
    // element's first part; the other seven blocks, 7 * 64 = 448 bytes, come from the start of the
    // ring.
    std::vector<ObRequest> want = {{0x1400, 0x500, 64}, {0x1400, 0x500, 64}, {0x1040, 0x500, 448}};
    EXPECT_EQ(obRequests(*dev), want);
}

TEST_F(Ferrox, RingWithoutPairSitsAtThePageOffset) {
    SendWQBufferFerrox sq(hw.get(), DeviceLomar);
    sq.setContext(0, 9);
    DeviceContext dc = request(9, nullptr);
    dc.element = element;
    sq.readElementBlock(&dc);
    // Nothing precedes the send ring here, so its base is the page offset itself.
    EXPECT_EQ(dc.ferrox.bufferBase, 0x3000u);
    EXPECT_EQ(dc.ferrox.memKey, 0x900u);
}

TEST_F(Ferrox, RingTooLargeForThirtyTwoBitsIsRefused) {
    ferrox_SQPC c;
    memset(&c, 0, sizeof c);
    // 2^19 bytes times 2^20 blocks is 2^39, far beyond 2^32. In 32-bit arithmetic the product
    // would wrap to 0 and the ring would look empty.
    c.line1.wqbb = 15;             // 512 KiB blocks
    c.line1.wqe_buffer_size = 20;  // 2^20 of them
    c.line3.qp_number = 13;
    std::vector<u_int8_t> rec(128, 0);
    ferrox_SQPC_pack(&c, rec.data());
    devsim::ferrox_put_record(*dev, 0, 13, rec.data());
    SendWQBufferFerrox sq(hw.get(), DeviceLomar);
    // Binding still succeeds; the size is checked when an element is about to be read.
    sq.setContext(0, 13);
    DeviceContext dc = request(13, nullptr);
    dc.element = element;
    EXPECT_EQ(thrown([&] { sq.readElementBlock(&dc); }), "The Send ring does not fit in 32 bits");
}

TEST_F(Ferrox, WorkRingOfSizeZeroAndRssReceiveRing) {
    ReceiveWQBufferFerrox rss(hw.get(), DeviceLomar);
    // Binding to an RSS context is allowed, and the refusal comes when its ring size is asked for.
    // The two messages keep an RSS context apart from a queue pair whose ring size is 0.
    rss.setContext(0, 11);
    EXPECT_EQ(thrown([&] { rss.getMaxBlocksInBuffer(); }), "RSS has no wqe attached to it.");
    ferrox_RQPC c;
    memset(&c, 0, sizeof c);
    c.line3.qp_number = 14;
    std::vector<u_int8_t> rec(128, 0);
    ferrox_RQPC_pack(&c, rec.data());
    devsim::ferrox_put_record(*dev, 1, 14, rec.data());
    ReceiveWQBufferFerrox rq(hw.get(), DeviceLomar);
    rq.setContext(0, 14);
    EXPECT_EQ(thrown([&] { rq.getMaxBlocksInBuffer(); }), "There is no RCV buffer associated with this QP");
}

// On Fenn the entry lies 32 bytes into its block: decoded from there, but
// a raw block is printed from its first byte.
TEST_F(Ferrox, FennOffsetAppliesToDecodingOnly) {
    // Just the buffer and the request say Fenn; the simulated device underneath stays the same.
    EQBufferFerrox eq(hw.get(), DeviceFenn);
    eq.setContext(0, 7);
    DeviceContext dc = request(7, nullptr);
    dc.devType = DeviceFenn;
    dc.element = element;
    eq.readElementBlock(&dc);
    EXPECT_EQ(dc.elementOffset, 0u);
    EXPECT_EQ(eq.readElement(&dc), 1u);
    EXPECT_EQ(dc.elementOffset, 32u);
    // Cleared so that the 32 from the previous call is not carried over. The buffer object is
    // unchanged, so the differing result shows that the request's device type decides the offset.
    dc.elementOffset = 0;
    dc.devType = DeviceLomar;
    eq.readElement(&dc);
    EXPECT_EQ(dc.elementOffset, 0u);
}

// ---------------------------------------------------------------- send elements

struct SendCase {
    const char* name;
    // The transport forced on the ring, in place of the one in the record of queue pair 5.
    int ts;
    u_int8_t opcode;
    bool inlineBit;
    bool ethernet;
    const char* node;
    // Whether choosing the node has to read the port's register. Cases that do not depend on the
    // port must not touch the device for it.
    bool asksPortKind;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class FerroxSendNodes : public Ferrox, public ::testing::WithParamInterface<SendCase> {};

TEST_P(FerroxSendNodes, TransportOpcodeInlineAndPortChooseTheNode) {
    const SendCase& c = GetParam();
    // The top bit of this register marks the port as Ethernet. It is stored before the ring is
    // bound, so no step sees the scenario's own value.
    dev->poke(0x1c1d0, c.ethernet ? 0x80000000u : 0);  // port 1 of QP 5
    SendWQBufferFerrox sq(hw.get(), DeviceLomar);
    // Set before setContext, so the override is in place by the time the context is read and used.
    sq._fakeTs = c.ts;
    sq.setContext(0, 5);
    DeviceContext dc = request(5, nullptr);
    dc.element = element;
    ::testing::internal::CaptureStdout();  // the transport override's notice
    sq.readElementBlock(&dc);
    ::testing::internal::GetCapturedStdout();
    // A separate element is decoded, so the scenario's bytes do not matter. The block read above
    // just completes the ring's setup.
    u_int8_t e[1024] = {};
    e[3] = c.opcode;  // ctrl.opcode: the low five bits of byte 3
    if (c.inlineBit) {
        // The flag lies at a different offset in each layout. Setting all three lets one case work
        // before it is known which layout will be picked.
        e[16] = e[32] = e[64] = 0x80;  // in_line.is_inline of every inline layout
    }
    // Counted after the setup, so that a port read made there is not charged to the choice of the
    // node.
    const u_int64_t portReads = dev->reads_of(0x1c1d0);
    EXPECT_EQ(sq.getNodeName(e), c.node);
    EXPECT_EQ(dev->reads_of(0x1c1d0) > portReads, c.asksPortKind);
}

enum { RC = 0, UC = 1, UD = 3, FCP = 4, XRC = 5, VTX = 7, DC = 11 };

// The transport decides first: opcode 8 without inline data is swqe_remote_ps on RC but plain swqe
// on XRC and UD. The inline bit matters for just some opcodes, so an RC read with it set stays
// swqe_remote_ps. On UD, opcodes 0, 10, 11, 14 and 15 ask for the port kind, and 10 becomes
// swqe_ud_ps or swqe_ud_eth_ps accordingly.
INSTANTIATE_TEST_SUITE_P(
    Table, FerroxSendNodes,
    ::testing::Values(SendCase{"RcNop", RC, 0, true, false, "swqe", false},
                      SendCase{"RcSendInline", RC, 10, true, false, "swqe_inline", false},
                      SendCase{"RcSendPointer", RC, 10, false, false, "swqe_ps", false},
                      SendCase{"RcSendInvInline", RC, 1, true, false, "swqe_inline", false},
                      SendCase{"RcWrite", RC, 8, false, false, "swqe_remote_ps", false},
                      SendCase{"RcWriteImmInline", RC, 9, true, false, "swqe_remote_inline", false},
                      SendCase{"RcRead", RC, 16, true, false, "swqe_remote_ps", false},
                      SendCase{"RcCompareSwap", RC, 17, false, false, "swqe_remote_atomic_ps", false},
                      SendCase{"RcMaskedCompareSwap", RC, 20, false, false, "swqe_remote_ex_atomic_ps", false},
                      SendCase{"RcMaskedFetchAdd", RC, 21, false, false, "swqe_remote_atomic_ps", false},
                      SendCase{"RcBind", RC, 24, false, false, "swqe_bi", false},
                      SendCase{"RcOther", RC, 22, false, false, "swqe", false},
                      SendCase{"UcWriteInline", UC, 8, true, false, "swqe_remote_inline", false},
                      SendCase{"UcRead", UC, 16, false, false, "swqe_rd", false},
                      SendCase{"UcRdInv", UC, 19, false, false, "swqe_rd", false},
                      SendCase{"UcSendInv", UC, 1, true, false, "swqe", false},
                      SendCase{"UcFetchAdd", UC, 18, false, false, "swqe", false},
                      SendCase{"UcLocalInv", UC, 27, false, false, "swqe_li", false},
                      SendCase{"XrcWrite", XRC, 8, false, false, "swqe", false},
                      SendCase{"XrcRead", XRC, 16, false, false, "swqe_remote_ps", false},
                      SendCase{"XrcSendInv", XRC, 1, false, false, "swqe", false},
                      SendCase{"XrcFrwr", XRC, 25, false, false, "swqe_fr", false},
                      SendCase{"UdSendInfiniband", UD, 10, false, false, "swqe_ud_ps", true},
                      SendCase{"UdSendImmInlineInfiniband", UD, 11, true, false, "swqe_ud_inline", true},
                      SendCase{"UdNopEthernet", UD, 0, true, true, "swqe_ud_eth_inline", true},
                      SendCase{"UdSendEthernet", UD, 10, false, true, "swqe_ud_eth_ps", true},
                      SendCase{"UdLsoInfiniband", UD, 14, false, false, "swqe_lso", true},
                      SendCase{"UdWaitEthernet", UD, 15, false, true, "swqe", true},
                      SendCase{"UdReadAsksNothing", UD, 16, false, false, "swqe", false},
                      SendCase{"UdWrite", UD, 8, false, false, "swqe", false},
                      SendCase{"FcpFrwrAsksNothing", FCP, 25, false, true, "swqe_fr", false},
                      SendCase{"FcpSendEthernet", FCP, 10, false, true, "swqe_fc_eth", true},
                      SendCase{"FcpSendInfiniband", FCP, 10, false, false, "swqe_fc", true},
                      SendCase{"VtxReadResIgnoresInline", VTX, 2, false, false, "swqe_inline", false},
                      SendCase{"VtxSendInfiniband", VTX, 10, true, false, "swqe_vtx_inline", true},
                      SendCase{"VtxSendEthernet", VTX, 10, false, true, "swqe_ps", true},
                      SendCase{"VtxWrite", VTX, 8, true, false, "swqe_inline", false},
                      SendCase{"DcAnything", DC, 10, true, false, "swqe", false}),
    [](const ::testing::TestParamInfo<SendCase>& i) { return std::string(i.param.name); });

TEST_F(Ferrox, LargeSendHeaderStopsAtTheElementBuffer) {
    SendWQBufferFerrox sq(hw.get(), DeviceLomar);
    // Large send is a UD layout in the table above, so the transport is forced here too.
    sq._fakeTs = UD;
    sq.setContext(0, 5);
    DeviceContext dc = request(5, nullptr);
    dc.element = element;
    ::testing::internal::CaptureStdout();
    sq.readElementBlock(&dc);
    tools_swqe_lso e;
    memset(&e, 0, sizeof e);
    e.ctrl.opcode = 14;
    e.lso_hdr_size = 0x3ff;  // runs past the 1024 bytes
    // Allocated at exactly the size of an element buffer, so a memory checker would notice a read
    // past it. The trailing () zeroes it, which makes the last printed row predictable.
    std::unique_ptr<u_int8_t[]> buf(new u_int8_t[1024]());
    tools_swqe_lso_pack(&e, buf.get());
    dc.element = buf.get();
    // The element claims one block, so it is the header length and not this size that drives the
    // dump towards the end of the buffer.
    dc.elementSize = 64;
    sq.printElement(&dc);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string tail = "  ff.   00000000   00000000   00000000   00000000\n--------------------------\n";
    // Comparing the very end of the output shows that the closing line follows the last row
    // directly, with no rows from beyond the buffer in between.
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

}  // namespace
