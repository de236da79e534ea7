// Norrel queue buffers in process: the real command-interface access over
// the simulated driver, contexts packed with the generated codecs.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "brask_layouts.h"
#include "devsim.h"
#include "dvio.h"
#include "norrel_hw_access.h"
#include "norrel_qbuffer.h"
#include "norrel_queues.h"
#include "scenarios.h"
#include "support/sim_devices.h"
#include "support/thrown.h"
#include "zorbedb.h"

using namespace QSnap;

namespace {

using devsim::ContextImage;
using namespace devsim::mbox;

// The queue-pair parts with the fields these cases vary; the rest is 0.
ContextImage common(u_int8_t swqe_log2, u_int8_t rwqe_log2, u_int8_t stride, u_int8_t rwq_type) {
    // The image builder takes the queue type first; here the sizes come first. The sizes are
    // base-2 logarithms: common(4, 0, 0, 1) describes a send ring of 16 blocks. A send size of 0
    // means no ring, not a ring of one block.
    return devsim::qp_connected_image(rwq_type, swqe_log2, rwqe_log2, stride, 0);
}

ContextImage requestor(u_int8_t ts, u_int16_t ci) { return devsim::requestor_image(ts, 0, ci, 0); }

ContextImage responder(u_int8_t ts, u_int8_t rwq_type) { return devsim::rc_responder_image(ts, rwq_type, 0, 0, 0); }

class NorrelQBufferTest : public ::testing::Test {
protected:
    // The order matters: the function "qb" must exist before its /dev name is opened, and hw_
    // works on the opened mf_.
    void SetUp() override {
        dev_ = sim_.device("brask");
        ASSERT_NE(dev_, nullptr);
        dev_->set_log_enabled(false);
        sim_.driver().add_pci_function("qb", dev_, {0, 7, 0, 0});
        mf_ = mopen("/dev/qb_pci_cr0");
        ASSERT_NE(mf_, nullptr);
        hw_.openDeviceContext(mf_);
        ZorbeDb::getInstance(DeviceBrask);
    }
    void TearDown() override {
        hw_.closeDeviceContext();
        // TearDown also runs after a fatal failure in SetUp, when mf_ may still be null.
        if (mf_) {
            mclose(mf_);
        }
    }
    void putQp(u_int32_t qpn, const ContextImage& c, const ContextImage& s, const ContextImage& r) {
        devsim::mailbox_put_context(*dev_, kQpCommon, 0, qpn, c.data());
        devsim::mailbox_put_context(*dev_, kRequestor, 0, qpn, s.data());
        devsim::mailbox_put_context(*dev_, kResponder, 0, qpn, r.data());
        // Without this entry setContext refuses the queue pair as invalid;
        // SendQueueWithoutRingAndInvalidSxd leaves it out on purpose.
        devsim::mailbox_put_context(*dev_, kSxdc, 0, qpn, devsim::sxd_image(0, 0, 0).data());
    }
    template <typename F>
    static std::string errorOf(F f) {
        // Turns success into a text too, so a single comparison covers both outcomes, as in the
        // ReceiveBinding table.
        return test_support::thrown_text<QsnapException>(f, "(no error)");
    }

    // Declared first and so destroyed last: dev_ points to a device obtained from it, and hw_ is
    // gone before the simulation is.
    test_support::SimDevices sim_;
    devsim::Device* dev_ = nullptr;
    mfile* mf_ = nullptr;
    NorrelCmdIfHwAccess hw_;
};

// ---- segment tables of the send queue ----

struct AtomicCase {
    SendWqeOpcodeType::T opcode;
    u_int8_t mode;
    u_int32_t size;
    const char* node;
};

class AtomicSegment : public NorrelQBufferTest, public ::testing::WithParamInterface<AtomicCase> {};

TEST_P(AtomicSegment, SizeAndNodeNamePresentInTheDatabase) {
    const AtomicCase& c = GetParam();
    SendWQBufferNorrel sq(&hw_, DeviceBrask);
    EXPECT_EQ(sq.getSegmentSize(WqeSegmentType::ATOMIC, c.opcode, c.mode), c.size);
    EXPECT_EQ(sq.getSegmentNodeName(WqeSegmentType::ATOMIC, c.opcode, c.mode), c.node);
    // Every named view must exist, and its size is the segment's.
    ydb_node_t* node = db_get_node(ZorbeDb::getInstance(DeviceBrask).wq_db, c.node);
    // ASSERT, because the node is destroyed below; the database's last error says why a name was
    // not found.
    ASSERT_NE(node, nullptr) << db_get_last_err();
    db_node_destroy(node);
}

std::vector<AtomicCase> atomicCases() {
    using S = SendWqeOpcodeType::T;
    std::vector<AtomicCase> v = {{SendWqeOpcodeType::ATOMIC_CMP_SWAP, 3, 16, "wqe_atomic_cmp_swap"},
                                 {SendWqeOpcodeType::ATOMIC_FETCH_ADD, 5, 16, "wqe_atomic_fetch_add"}};
    // Masked operations, every mode: operands of 4 << mode bytes, mode 7 a
    // gather entry; only the low three bits of the mode count.
    static const char* const cmp[] = {"wqe_extended_atomic_cmp_swap_4byte",   "wqe_extended_atomic_cmp_swap_8byte",
                                      "wqe_extended_atomic_cmp_swap_16byte",  "wqe_extended_atomic_cmp_swap_32byte",
                                      "wqe_extended_atomic_cmp_swap_64byte",  "wqe_extended_atomic_cmp_swap_128byte",
                                      "wqe_extended_atomic_cmp_swap_256byte", "wqe_gather_scatter_entry"};
    // A 4-byte operand (mode 0): add data in bytes 0-3, field boundary in 4-7.
    static const char* const add[] = {"wqe_extended_atomic_fetch_add_4byte",   "wqe_extended_atomic_fetch_add_8byte",
                                      "wqe_extended_atomic_fetch_add_16byte",  "wqe_extended_atomic_fetch_add_32byte",
                                      "wqe_extended_atomic_fetch_add_64byte",  "wqe_extended_atomic_fetch_add_128byte",
                                      "wqe_extended_atomic_fetch_add_256byte", "wqe_gather_scatter_entry"};
    // Compare and swap takes four times the operand size: mode 3 has 32-byte operands, so 4 * 32 =
    // 128. Mode 7 is the exception, with the 16 bytes of a gather entry.
    static const u_int32_t cmpSize[] = {16, 32, 64, 128, 256, 512, 1024, 16};
    // Fetch and add takes twice the operand size but at least 16 bytes: mode 0 would need 2 * 4 =
    // 8 and is raised to 16, mode 1 needs exactly 2 * 8 = 16, mode 6 needs 2 * 256 = 512. Mode 7
    // is again a gather entry.
    static const u_int32_t addSize[] = {16, 16, 32, 64, 128, 256, 512, 16};
    // m indexes all four tables, so they need one entry for each of the eight modes, in mode
    // order.
    for (u_int8_t m = 0; m < 8; ++m) {
        v.push_back({static_cast<S>(SendWqeOpcodeType::ATOMIC_MASK_CMP_SWAP), m, cmpSize[m], cmp[m]});
        v.push_back({static_cast<S>(SendWqeOpcodeType::ATOMIC_MASK_FETCH_ADD), m, addSize[m], add[m]});
    }
    // 0x09 is binary 1001; its low three bits give mode 1, hence the 8-byte view and 4 * 8 = 32
    // bytes.
    v.push_back({SendWqeOpcodeType::ATOMIC_MASK_CMP_SWAP, 0x09, 32, "wqe_extended_atomic_cmp_swap_8byte"});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Modes, AtomicSegment, ::testing::ValuesIn(atomicCases()));

// The 4-byte view is the one whose field boundary lies where a 4-byte
// operand puts it (bytes 4 to 7); the 8-byte view reads it from bytes 8-15.
TEST_F(NorrelQBufferTest, FourByteFetchAddViewReadsTheBoundaryAfterTheOperand) {
    SendWQBufferNorrel sq(&hw_, DeviceBrask);
    // Fields are big-endian: bytes 0-3 read as 7 and bytes 4-7 as 0x80000000. Bytes 8-15 are 0, so
    // a view that took the boundary from there would return 0 and fail.
    u_int8_t seg[16] = {0, 0, 0, 7, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Taken from the buffer instead of written out, so the choice of the view for mode 0 is tested
    // along with its layout.
    const std::string node = sq.getSegmentNodeName(WqeSegmentType::ATOMIC, SendWqeOpcodeType::ATOMIC_MASK_FETCH_ADD, 0);
    EXPECT_EQ(sq.getFieldValue(node, "field_boundary", seg), 0x80000000u);
    EXPECT_EQ(sq.getFieldValue(node, "add_data", seg), 7u);
}

struct PresenceCase {
    TransportServiceType::T ts;
    SendWqeOpcodeType::T opcode;
    const char* present;  // one letter per kind: A(V) X(RC) V(TX) D(ual) R(DMA) T(atomic)
};

class SegmentPresence : public NorrelQBufferTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(SegmentPresence, ByTransportAndOpcode) {
    const PresenceCase& c = GetParam();
    SendWQBufferNorrel sq(&hw_, DeviceBrask);
    const WqeSegmentType::T kinds[] = {WqeSegmentType::ADDRESS_VECTOR,  WqeSegmentType::XRC,  WqeSegmentType::VTX,
                                       WqeSegmentType::RDMA_DUAL_WRITE, WqeSegmentType::RDMA, WqeSegmentType::ATOMIC};
    // Letter i names kinds[i]; both lists and the loop bound of 6 must change together. Letters
    // are appended in this order, and a row has to spell them the same way: XRC with READ gives
    // "XR", not "RX".
    const char letters[] = "AXVDRT";
    std::string got;
    for (int i = 0; i < 6; ++i) {
        if (sq.hasSegment(c.ts, c.opcode, kinds[i], false)) {
            got += letters[i];
        }
    }
    EXPECT_EQ(got, c.present);
    EXPECT_TRUE(sq.hasSegment(c.ts, c.opcode, WqeSegmentType::CTRL, false));
}

// The transport and the opcode both decide: UD brings an address vector for SEND but none for NOP,
// and DC has "AR" for WRITE but nothing for DUMP.
INSTANTIATE_TEST_SUITE_P(Table, SegmentPresence,
                         ::testing::Values(PresenceCase{TransportServiceType::RC, SendWqeOpcodeType::SEND, ""},
                                           PresenceCase{TransportServiceType::UD, SendWqeOpcodeType::SEND, "A"},
                                           PresenceCase{TransportServiceType::DC, SendWqeOpcodeType::WRITE, "AR"},
                                           PresenceCase{TransportServiceType::XRC, SendWqeOpcodeType::READ, "XR"},
                                           PresenceCase{TransportServiceType::L2, SendWqeOpcodeType::SEND, "V"},
                                           PresenceCase{TransportServiceType::RC,
                                                        SendWqeOpcodeType::ATOMIC_MASK_FETCH_ADD, "RT"},
                                           PresenceCase{TransportServiceType::UD, SendWqeOpcodeType::NOP, ""},
                                           PresenceCase{TransportServiceType::DC, SendWqeOpcodeType::DUMP, ""}));

TEST_F(NorrelQBufferTest, UnknownSegmentKindIsRefused) {
    SendWQBufferNorrel sq(&hw_, DeviceBrask);
    // DATA is a valid enumerator but not one of the kinds these lookups answer for. They throw
    // instead of returning false or 0, and the two methods word the error differently.
    EXPECT_EQ(
        errorOf([&] { sq.hasSegment(TransportServiceType::RC, SendWqeOpcodeType::SEND, WqeSegmentType::DATA, false); }),
        "Failed to unpack wqe. Unknown Wqe segment type");
    EXPECT_EQ(errorOf([&] { sq.getSegmentSize(WqeSegmentType::DATA, SendWqeOpcodeType::SEND, 0); }),
              "Unknown Wqe segment type");
}

// ---- binding, sizes and indexes ----

TEST_F(NorrelQBufferTest, UnboundBufferRefusesContextReads) {
    SendWQBufferNorrel sq(&hw_, DeviceBrask);
    EXPECT_EQ(errorOf([&] { sq.getMaxBlocksInBuffer(); }),
              "No context data was set for this buffer. Call setContext() with correct parameters");
}

TEST_F(NorrelQBufferTest, StartIndexIsThePassOfTheConsumerIndex) {
    putQp(0x30, common(4, 0, 0, 1), requestor(0, 0x25), responder(0, 1));
    SendWQBufferNorrel sq(&hw_, DeviceBrask);
    sq.setContext(0, 0x30);
    ASSERT_EQ(sq.getMaxBlocksInBuffer(), 16u);
    // Consumer index 0x25 lies in the pass from 0x20 to 0x2f. The result is the start of that pass
    // plus the offset modulo 16: 0x30 % 16 = 0 gives 0x20, 0x13 % 16 = 3 gives 0x23, and 0x2f % 16
    // = 15 gives 0x2f again.
    const u_int32_t offsets[][2] = {{0x2f, 0x2f}, {0x30, 0x20}, {0x13, 0x23}, {0, 0x20}};
    for (const auto& o : offsets) {
        EXPECT_EQ(sq.getQIndexAtOffset(o[0], false), o[1]) << "offset " << o[0];
    }
}

TEST_F(NorrelQBufferTest, SendQueueWithoutRingAndInvalidSxd) {
    putQp(0x31, common(0, 0, 0, 1), requestor(0, 0), responder(0, 1));
    SendWQBufferNorrel sq(&hw_, DeviceBrask);
    sq.setContext(0, 0x31);
    EXPECT_EQ(errorOf([&] { sq.getMaxBlocksInBuffer(); }), "There is no SEND buffer associated with this QP");

    // A valid queue pair whose SXD context is empty cannot be bound.
    devsim::mailbox_put_context(*dev_, kQpCommon, 0, 0x32, common(4, 0, 0, 1).data());
    // Written one by one because putQp would add the SXD context.
    devsim::mailbox_put_context(*dev_, kRequestor, 0, 0x32, requestor(0, 0).data());
    devsim::mailbox_put_context(*dev_, kResponder, 0, 0x32, responder(0, 1).data());
    SendWQBufferNorrel other(&hw_, DeviceBrask);
    EXPECT_EQ(errorOf([&] { other.setContext(0, 0x32); }), "Qp (0x32) is invalid");
}

TEST_F(NorrelQBufferTest, ZeroDsFailsWithTheDecimalIndex) {
    putQp(0x33, common(4, 0, 0, 1), requestor(0, 0), responder(0, 1));
    u_int8_t empty[64] = {0};
    // The entry goes to index 12 of the 16-block ring, matching the size in the context above and
    // dc.qeIndex below.
    devsim::mailbox_put_queue_entry(*dev_, kSendQueue, 0, 0x33, 16, 12, empty, 64);
    SendWQBufferNorrel sq(&hw_, DeviceBrask);
    sq.setContext(0, 0x33);
    u_int8_t element[1024] = {0};
    DeviceContext dc;
    dc.element = element;
    dc.contextIndex = 0x33;
    dc.qeIndex = 12;
    // The index is printed in decimal, 12 rather than 0xc, while the message for an invalid Qp
    // uses hex.
    EXPECT_EQ(errorOf([&] { sq.readElement(&dc); }), "failed to parse wqe. ds == 0 is illegal (index 12)");
}

struct StrideCase {
    bool receiveQueue;
    u_int8_t stride;
    const char* result;  // block size, or the error text
};

class Stride : public NorrelQBufferTest, public ::testing::WithParamInterface<StrideCase> {};

TEST_P(Stride, BlockSizeOrRefusal) {
    const StrideCase& c = GetParam();
    std::unique_ptr<QBuffer> q;
    if (c.receiveQueue) {
        putQp(0x40, common(0, 1, c.stride, 1), requestor(0, 0), responder(0, 1));
        q.reset(new ReceiveWQBufferNorrel(&hw_, DeviceBrask));
        q->setContext(0, 0x40);
    } else {
        auto s = devsim::zeroed<brask_hw_srq>();
        s.srq_valid = 1;
        s.rwqe_buffer_size = 1;
        s.rwqe_stride = c.stride;
        devsim::mailbox_put_context(*dev_, kSrq, 0, 0x41, devsim::context_image(s, brask_hw_srq_pack).data());
        q.reset(new SrqQBufferNorrel(&hw_, DeviceBrask));
        q->setContext(0, 0x41);
    }
    std::string got;
    // got ends up as the size or the refusal text, so the table can hold both kinds in one column.
    try {
        got = std::to_string(q->getBlockSize());
    } catch (QsnapException& e) {
        got = e.what();
    }
    EXPECT_EQ(got, c.result);
}

// The block size is 16 << stride: stride 2 gives 64, stride 5 gives 512. Stride 6 would be 1024
// and is refused. Stride 7 means no receive buffer on a queue pair, while on an SRQ it is just
// another size that is too big.
INSTANTIATE_TEST_SUITE_P(Table, Stride,
                         ::testing::Values(StrideCase{true, 0, "16"}, StrideCase{true, 5, "512"},
                                           StrideCase{true, 6, "WQE size is bigger than maximum allowed size"},
                                           StrideCase{true, 7, "There is no RCV buffer associated with this QP"},
                                           StrideCase{false, 2, "64"},
                                           StrideCase{false, 7, "WQE size is bigger than maximum allowed size"}));

struct RqBindCase {
    u_int8_t ts;
    u_int8_t rwqType;
    const char* error;
};

class ReceiveBinding : public NorrelQBufferTest, public ::testing::WithParamInterface<RqBindCase> {};

TEST_P(ReceiveBinding, OnlyNormalQueuesOfNonDcts) {
    const RqBindCase& c = GetParam();
    // The transport and the queue type are stored in both parts that carry them, so the contexts
    // agree with each other.
    putQp(0x50, common(0, 1, 2, c.rwqType), requestor(c.ts, 0), responder(c.ts, c.rwqType));
    ReceiveWQBufferNorrel rq(&hw_, DeviceBrask);
    // The refusal comes from setContext itself, before a ring size or an entry is asked for.
    EXPECT_EQ(errorOf([&] { rq.setContext(0, 0x50); }), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveBinding,
    ::testing::Values(RqBindCase{0, 1, "(no error)"},
                      RqBindCase{12, 1, "DCT isn't connected to a normal WQ. cannot dump WQEs"},
                      RqBindCase{0, 2, "Receive QP isn't connected to a normal WQ. cannot dump WQEs"},
                      RqBindCase{0, 3, "Receive QP isn't connected to a normal WQ. cannot dump WQEs"}));

TEST_F(NorrelQBufferTest, EventQueueWithoutRing) {
    // The EQ context is filled from a CQ image, here with all its arguments 0, which leaves the
    // queue without a ring. setContext still accepts it; the error comes when the size is asked
    // for.
    devsim::mailbox_put_context(*dev_, kEq, 0, 0x9, devsim::cq_image(0, 0, 0, 0, 0).data());
    EQBufferNorrel eq(&hw_, DeviceBrask);
    eq.setContext(0, 0x9);
    EXPECT_EQ(errorOf([&] { eq.getMaxBlocksInBuffer(); }), "There is no EQ buffer associated with this QP");
}

// An inline segment whose byte count runs past the entry is refused.
TEST_F(NorrelQBufferTest, InlineDataLongerThanTheEntry) {
    putQp(0x34, common(4, 0, 0, 1), requestor(0, 0), responder(0, 1));
    brask_wqe_control ctl;
    memset(&ctl, 0, sizeof ctl);
    ctl.opcode = devsim::kWqeSend;
    // ds counts 16-byte units: one for the control segment and one for the inline segment at entry
    // + 16.
    ctl.ds = 2;
    brask_wqe_inline_header h;
    memset(&h, 0, sizeof h);
    h.wqe_inline = 1;
    // 13 is less than the 16 bytes of the segment; it is refused because the inline header takes
    // up part of them.
    h.byte_count = 13;
    u_int8_t entry[64] = {0};
    brask_wqe_control_pack(&ctl, entry);
    brask_wqe_inline_header_pack(&h, entry + 16);
    devsim::mailbox_put_queue_entry(*dev_, kSendQueue, 0, 0x34, 16, 0, entry, 64);
    SendWQBufferNorrel sq(&hw_, DeviceBrask);
    sq.setContext(0, 0x34);
    u_int8_t element[1024] = {0};
    DeviceContext dc;
    dc.element = element;
    dc.contextIndex = 0x34;
    ASSERT_EQ(sq.readElement(&dc), 1u);
    testing::internal::CaptureStdout();
    std::string err = errorOf([&] { sq.printElement(&dc); });
    // errorOf catches the exception, so the capture is ended here even though printElement threw,
    // and output is normal again before the checks.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "No enough data to unpack data segment (inline)");
    // The line with the sizes is printed before the error is thrown.
    EXPECT_NE(out.find("max 16  byte cnt 13\n"), std::string::npos) << out;
}

// A ring that reports no blocks is refused with an error where the start
// index and the dw markers would take an index modulo its size.
class EmptyRing : public QBuffer {
public:
    // The base class puts this name into its error text, as the test below expects.
    EmptyRing(HwAccess* hw) : QBuffer(hw, DeviceBrask) { _bufferName = "XQ"; }
    void readElementBlock(DeviceContext*) override {}
    u_int32_t getMaxElementSize() override { return 64; }
    u_int32_t getBlockSize() override { return 64; }
    // The value under test: a modulo by 0 is undefined behaviour, so the base class has to refuse
    // before it computes an index.
    u_int32_t getMaxBlocksInBuffer() override { return 0; }
    u_int32_t getConsumerIndex() override { return 5; }
    u_int32_t getProducerIndex() override { return 0; }

protected:
    void printElementText(u_int8_t*, u_int32_t) override {}
};

TEST_F(NorrelQBufferTest, RingOfNoBlocksIsRefused) {
    EmptyRing ring(&hw_);
    EXPECT_EQ(errorOf([&] { ring.getQIndexAtOffset(0, false); }), "The XQ ring has no blocks");
    u_int8_t element[1024] = {0};
    DeviceContext dc;
    dc.element = element;
    dc.elementSize = 64;
    dc.format = FormatType::DWORD;
    EXPECT_EQ(errorOf([&] { ring.printElement(&dc); }), "The XQ ring has no blocks");
}

}  // namespace
