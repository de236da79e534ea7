// Norrel contexts over a hardware access that serves packed images: the
// kinds and their validity fields, the node selection of the queue-pair
// parts, the full queue pair's layout of its three parts, printing.
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brask_layouts.h"
#include "fake_hw_access.h"
#include "norrel_context.h"
#include "norrel_images.h"
#include "norrel_qp_context.h"
#include "support/capture.h"

using namespace QSnap;
using test_support::capture_stdout;

namespace {

// Room for three 64-byte parts, 3 * 64 = 192, which is what a full queue pair needs; the
// single-node kinds use only the front, 64 bytes or 8 for the SXDC. The constructor zeroes it, so
// a field that a test doesn't pack reads as 0 and not as stack garbage.
struct Image {
    u_int8_t b[192];
    Image() { memset(b, 0, sizeof b); }
};

// A 64-byte context image at `b`.
void put(u_int8_t* b, const devsim::ContextImage& image) { memcpy(b, image.data(), image.b.size()); }

// The request only points at `data`, so the buffer must outlive it. Size, format and gvmi are not
// set here; the tests that expect "gvmi 0000" rely on the values a new DeviceContext starts with.
QSnap::DeviceContext request(u_int8_t* data, u_int32_t index = 0) {
    QSnap::DeviceContext dc;
    dc.devType = DeviceBrask;
    dc.contextData = data;
    dc.contextIndex = index;
    return dc;
}

// ---- the five single-node kinds ----

struct KindCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as googletest demands.
    const char* label;
    std::function<Context*(HwAccess*)> make;
    // The key the test stores its images under. It must be the kind the made context reads by, or
    // the read won't find the image.
    Kind kind;
    // Packs an image whose validity field holds `valid`.
    std::function<void(u_int8_t*, u_int8_t)> pack;
    const char* title;
    const char* indexName;
    const char* node;
    u_int32_t size;
};

// Gives the table one function type for constructors of different classes. The pointer it returns
// is owned by the caller, and the test puts it in a unique_ptr.
template <class C>
std::function<Context*(HwAccess*)> maker() {
    return [](HwAccess* hw) { return new C(hw, DeviceBrask); };
}

// One row for each single-node kind. The pack functions clear the whole struct first because
// packing reads the other fields too, and an uninitialised local would put random bits in the
// image. A new kind needs only a new row here.
const KindCase kKinds[] = {
    {"sxd", maker<SxdContextNorrel>(), Kind::Sxd,
     [](u_int8_t* b, u_int8_t v) {
         brask_hw_sxdc s;
         memset(&s, 0, sizeof s);
         s.valid = v;
         brask_hw_sxdc_pack(&s, b);
     },
     "SXDC", "SXDC Index", "hw_sxdc", 8},
    {"mkey", maker<MkeyContextNorrel>(), Kind::Mkey,
     [](u_int8_t* b, u_int8_t v) {
         brask_hw_mkc m;
         memset(&m, 0, sizeof m);
         m.valid = v;
         brask_hw_mkc_pack(&m, b);
     },
     "MKC", "MKC Index", "hw_mkc", 64},
    {"eq_described_by_the_cq_node", maker<EqContextNorrel>(), Kind::Eq,
     [](u_int8_t* b, u_int8_t v) {
         // Event queues are packed with the completion queue's struct on purpose: both rows expect
         // the node hw_cqc, and only the kind and the printed texts tell them apart.
         brask_hw_cqc c;
         memset(&c, 0, sizeof c);
         c.cqc_valid = v;
         brask_hw_cqc_pack(&c, b);
     },
     "EQC", "EQ number", "hw_cqc", 64},
    {"cq", maker<CqContextNorrel>(), Kind::Cq,
     [](u_int8_t* b, u_int8_t v) {
         brask_hw_cqc c;
         memset(&c, 0, sizeof c);
         c.cqc_valid = v;
         brask_hw_cqc_pack(&c, b);
     },
     "CQC", "CQ number", "hw_cqc", 64},
    {"srq", maker<SrqContextNorrel>(), Kind::Srq,
     [](u_int8_t* b, u_int8_t v) {
         brask_hw_srq s;
         memset(&s, 0, sizeof s);
         s.srq_valid = v;
         brask_hw_srq_pack(&s, b);
     },
     "SRQ", "SRQ Index", "hw_srq", 64},
};

class SingleNodeKinds : public ::testing::TestWithParam<KindCase> {};

// Stores a valid image at index 7 and an invalid one at index 8, then reads both through one
// context. The two images differ only in the validity field, so a different verdict can come from
// nothing else.
TEST_P(SingleNodeKinds, TextsNodeSizeAndValidity) {
    const KindCase& c = GetParam();
    FakeHwAccess hw;
    Image valid, invalid;
    c.pack(valid.b, 1);
    c.pack(invalid.b, 0);
    hw.put(c.kind, 7, valid.b);
    hw.put(c.kind, 8, invalid.b);
    std::unique_ptr<Context> ctx(c.make(&hw));

    EXPECT_EQ(c.size, ctx->getSize());
    // The highest number that fits in 24 bits, 2^24 - 1 = 16777215, expected of the five kinds
    // alike.
    EXPECT_EQ(0xffffffu, ctx->getMaxValidContextNumber());
    EXPECT_EQ(c.title, ctx->getContextTitle());
    EXPECT_EQ(c.indexName, ctx->getContextIndexName());

    Image buf;
    QSnap::DeviceContext dc = request(buf.b, 7);
    ctx->read(&dc);
    // The request never set a size, so read() has to fill it in: 8 for the SXDC row, 64 for the
    // others.
    EXPECT_EQ(c.size, dc.contextSize);
    EXPECT_TRUE(ctx->isValid(&dc));
    EXPECT_EQ(c.title, ctx->getCurrentContextTitle(&dc));
    EXPECT_EQ(std::vector<std::string>{c.node}, ctx->getCurrentZorbeNodeNames(&dc));

    // Same request and same buffer as before, so the second read must overwrite the valid image
    // left there by the first.
    dc.contextIndex = 8;
    ctx->read(&dc);
    EXPECT_FALSE(ctx->isValid(&dc));
}

// The label lambda makes names such as Norrel/SingleNodeKinds.TextsNodeSizeAndValidity/cq, so a
// failure shows its row without counting indexes.
INSTANTIATE_TEST_SUITE_P(Norrel, SingleNodeKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.label); });

TEST(NorrelContext, OtherFamiliesAndUnknownKindsAreNotJudgedAsNorrel) {
    FakeHwAccess hw;
    CqContextNorrel cq(&hw, DeviceBrask);
    Image buf;
    QSnap::DeviceContext dc = request(buf.b);
    // Only the request's family changes; the context itself was built for DeviceBrask. The check
    // therefore has to look at the device type in the request, not at the one given to the
    // constructor.
    dc.devType = DeviceGorv;
    try {
        cq.isValid(&dc);
        // FAIL() records the failure and returns from the test, so a call that doesn't throw can't
        // pass unnoticed. The other try blocks in these tests work the same way.
        FAIL() << "no exception";
    } catch (QsnapException& e) {
        EXPECT_EQ("Unknown device", e.what());
    }
}

TEST(NorrelContext, MissingFieldNamesTheOneNode) {
    FakeHwAccess hw;
    MkeyContextNorrel mk(&hw, DeviceBrask);
    Image buf;
    QSnap::DeviceContext dc = request(buf.b);
    try {
        mk.getFieldValue(&dc, "no_such_field");
        FAIL() << "no exception";
    } catch (QsnapException& e) {
        // Each node name in the message is followed by "; ", the last one included, which is why a
        // single node prints as "(hw_mkc; )".
        EXPECT_EQ("Context::getFieldValue couldn't find field (no_such_field) in nodes (hw_mkc; )", e.what());
    }
}

// Raw and dw print the header with the gvmi, then rows of four words read
// in host order (the bytes are never reversed on Norrel devices), then the rule.
TEST(NorrelContext, RawAndDwordPrintsOfACompletionQueue) {
    FakeHwAccess hw;
    CqContextNorrel cq(&hw, DeviceBrask);
    Image buf;
    // Each byte holds its own offset, so the expected text shows where every word came from. Row 1
    // starts at byte 16: the bytes 10 11 12 13, loaded on a little-endian host, print as 13121110.
    for (int i = 0; i < 64; ++i) {
        buf.b[i] = static_cast<u_int8_t>(i);
    }
    const std::string want =
        "CQC  gvmi 0005  CQ number 00000012\n"
        "   0.   03020100   07060504   0b0a0908   0f0e0d0c\n"
        "   1.   13121110   17161514   1b1a1918   1f1e1d1c\n"
        "   2.   23222120   27262524   2b2a2928   2f2e2d2c\n"
        "   3.   33323130   37363534   3b3a3938   3f3e3d3c\n"
        "--------------------------\n";
    for (FormatType::T f : {FormatType::RAW, FormatType::DWORD}) {
        QSnap::DeviceContext dc = request(buf.b, 0x12);
        dc.norrel.gvmi = 5;
        // No read() happens in this test, so the size that it would fill in is set by hand.
        dc.contextSize = 64;
        dc.format = f;
        EXPECT_EQ(want, capture_stdout([&] { cq.print(&dc); })) << f;
        // Printing must leave the buffer as it was. A swap done in place would show up in the
        // first or last byte, and would also spoil the second format, which prints the same
        // buffer.
        EXPECT_EQ(0x00, buf.b[0]);
        EXPECT_EQ(0x3f, buf.b[63]);
    }
}

TEST(NorrelContext, SxdPrintsOneRowOfTwoWords) {
    FakeHwAccess hw;
    SxdContextNorrel sxd(&hw, DeviceBrask);
    Image buf;
    // The image holds the bytes 00 00 00 08 and 80 00 00 07, which print in host order as 08000000
    // and 07000080. The buffer is larger than the 8-byte context, so a print that ran past the
    // second word would add zero words and fail the comparison.
    put(buf.b, devsim::sxd_image(8, 7, 0));
    QSnap::DeviceContext dc = request(buf.b, 1);
    dc.format = FormatType::RAW;
    EXPECT_EQ("SXDC  gvmi 0000  SXDC Index 00000001\n   0.   08000000   07000080\n--------------------------\n",
              capture_stdout([&] { sxd.print(&dc); }));
}

// The text form lists every field of the node in layout order with its value.
TEST(NorrelContext, TextPrintOfACompletionQueue) {
    FakeHwAccess hw;
    CqContextNorrel cq(&hw, DeviceBrask);
    Image buf;
    put(buf.b, devsim::cq_image(4, 0x25, 0x20, 7, 0));
    QSnap::DeviceContext dc = request(buf.b, 0x12);
    dc.format = FormatType::TEXT;
    // Builds one expected line: the name padded to 40 columns, the value in hex, and a space
    // before the newline. The width is a minimum and cuts nothing off, so the 46-character
    // poll_cq_cqe_with_error_generated_on_this_queue just pushes its value to the right.
    auto line = [](const char* name, unsigned v) {
        char b[128];
        snprintf(b, sizeof b, "%-40s : 0x%x \n", name, v);
        return std::string(b);
    };
    std::string want = "CQC  gvmi 0000  CQ number 00000012\n";
    // The whole output is compared as one string, so this list must match the layout in both names
    // and order. Where a field is split, the part with the higher suffix comes first, as in
    // mtt_pointer_2, then 1, then 0. A field added to the layout needs its entry at the same place
    // here.
    const char* fields[] = {"lookahead_size_1",
                            "cqc_valid",
                            "cqe_128b_size",
                            "msix",
                            "pa_error",
                            "log_page_size",
                            "poll_cq_cqe_with_error_generated_on_this_queue",
                            "poll_cq_queue_in_error_state",
                            "last_notified_check_for_arm_en",
                            "last_solicited_index",
                            "lookahead_size_0",
                            "pa0_1",
                            "cq_page_offset",
                            "db_recovery_enable",
                            "cqe_heartbeat",
                            "pa_mode",
                            "shrink",
                            "cq_trap",
                            "pa0_0",
                            "moderation_cnt_limit_1",
                            "last_notified_index",
                            "producer_index",
                            "moderation_cnt_limit_0",
                            "eqn_msix",
                            "moderation_min_wait_time",
                            "db_ci",
                            "log2_size",
                            "db_heartbeat",
                            "number_of_events_generated",
                            "cipa_1",
                            "mtt_pointer_2",
                            "cipa_0",
                            "mtt_pointer_1",
                            "consumer_index",
                            "cq_state",
                            "overrun_ignore",
                            "mtt_pointer_0",
                            "pa1_1",
                            "moderation_timestamp_2",
                            "pa1_0",
                            "moderation_timestamp_1",
                            "uar",
                            "moderation_timestamp_0"};
    for (const char* f : fields) {
        // Fields not named below must print 0. The values packed above differ from each other (4,
        // 0x25, 0x20, 7), so a mix-up such as producer_index with consumer_index changes the text.
        unsigned v = 0;
        if (!strcmp(f, "cqc_valid")) v = 1;
        if (!strcmp(f, "log2_size")) v = 4;
        if (!strcmp(f, "producer_index")) v = 0x25;
        if (!strcmp(f, "consumer_index")) v = 0x20;
        if (!strcmp(f, "uar")) v = 7;
        want += line(f, v);
    }
    want += "--------------------------\n";
    EXPECT_EQ(want, capture_stdout([&] { cq.print(&dc); }));
}

// ---- node selection of the queue-pair parts ----

void packResponder(u_int8_t* b, u_int8_t ts, u_int8_t rwq, u_int8_t prse) {
    put(b, devsim::responder_image(ts, rwq, 0, prse));
}

void packRequestor(u_int8_t* b, u_int8_t ts) { put(b, devsim::requestor_image(ts, 0, 0, 0)); }

// Takes the dual-write flag first, while qp_common_image takes it last. Both are plain bytes, so
// swapped arguments would compile without a warning.
void packCommon(u_int8_t* b, u_int8_t dual, u_int8_t rwq) { put(b, devsim::qp_common_image(rwq, 0, dual)); }

struct RecvCase {
    const char* label;
    // In the order packResponder takes them: service, receive queue kind, collective flag.
    u_int8_t ts, rwq, prse;
    const char* node;
    const char* title;
};

class ResponderNode : public ::testing::TestWithParam<RecvCase> {};

// Selection needs only the image: nothing is read from the hardware access, and the node and the
// title must both follow from the packed bytes.
TEST_P(ResponderNode, ChosenByServiceQueueKindAndCollectiveFlag) {
    const RecvCase& c = GetParam();
    FakeHwAccess hw;
    QpReceiveContextNorrel r(&hw, DeviceBrask);
    Image buf;
    packResponder(buf.b, c.ts, c.rwq, c.prse);
    QSnap::DeviceContext dc = request(buf.b);
    EXPECT_EQ(std::vector<std::string>{c.node}, r.getCurrentZorbeNodeNames(&dc));
    EXPECT_EQ(c.title, r.getCurrentContextTitle(&dc));
}

// The rows fix the precedence. Services 12, 11 and 5 decide alone: the dct row has kind 3 and the
// flag set and still gets hw_dct. For the rest, kind 3 or 2 wins over the flag, so rc_cyclic (0,
// 3, 1) gives the cyclic node. The flag counts only after that, as in rc_collective (0, 1, 1).
// Kind 0 is treated like kind 1.
INSTANTIATE_TEST_SUITE_P(
    Norrel, ResponderNode,
    ::testing::Values(RecvCase{"dct", 12, 3, 1, "hw_dct", "DCT"}, RecvCase{"dc", 11, 2, 0, "hw_r_qpc_dcr", "DCR"},
                      RecvCase{"xrc", 5, 3, 1, "hw_r_qpc_xrc", "XRC"},
                      RecvCase{"rc_cyclic", 0, 3, 1, "hw_r_qpc_rc_uc_2cycbuff", "Connected (cyclic buffer)"},
                      RecvCase{"uc_srq", 1, 2, 1, "hw_r_qpc_rc_uc_2srq", "Connected (with SRQ)"},
                      RecvCase{"rc_collective", 0, 1, 1, "hw_r_qpc_rc_uc_cd", "Connected (collective)"},
                      RecvCase{"rc_plain", 0, 1, 0, "hw_r_qpc_rc_uc_dci", "Connected"},
                      RecvCase{"rc_kind_0", 0, 0, 0, "hw_r_qpc_rc_uc_dci", "Connected"},
                      RecvCase{"ud_cyclic", 3, 3, 0, "hw_r_qpc_ud_l2_2cyclicbuff", "Not Connected (cyclic buffer)"},
                      RecvCase{"l2_srq", 15, 2, 1, "hw_r_qpc_ud_l2_2srq", "Not Connected (with SRQ)"},
                      RecvCase{"ud_collective", 3, 1, 1, "hw_r_qpc_ud_l2_cd", "Not Connected (collective)"},
                      RecvCase{"l2_plain", 15, 1, 0, "hw_r_qpc_ud_l2", "Not Connected"}),
    [](const ::testing::TestParamInfo<RecvCase>& i) { return std::string(i.param.label); });

// Has no queue kind or flag, unlike the responder's cases, because the service alone picks the
// requestor's node.
struct SendCase {
    const char* label;
    u_int8_t ts;
    const char* node;
    const char* title;
};

class RequestorNode : public ::testing::TestWithParam<SendCase> {};

TEST_P(RequestorNode, ChosenByService) {
    const SendCase& c = GetParam();
    FakeHwAccess hw;
    QpSendContextNorrel s(&hw, DeviceBrask);
    Image buf;
    packRequestor(buf.b, c.ts);
    QSnap::DeviceContext dc = request(buf.b);
    EXPECT_EQ(std::vector<std::string>{c.node}, s.getCurrentZorbeNodeNames(&dc));
    EXPECT_EQ(c.title, s.getCurrentContextTitle(&dc));
}

// Only service 11 has a node of its own. Service 12 goes with the connected ones on this side,
// although the responder gives it the separate node hw_dct.
INSTANTIATE_TEST_SUITE_P(Norrel, RequestorNode,
                         ::testing::Values(SendCase{"dci", 11, "hw_s_qpc_dci", "DCI"},
                                           SendCase{"rc", 0, "hw_s_qpc_rc_uc_dcr", "Connected"},
                                           SendCase{"dct", 12, "hw_s_qpc_rc_uc_dcr", "Connected"},
                                           SendCase{"ud", 3, "hw_s_qpc_ud_l2", "Not Connected"},
                                           SendCase{"l2", 15, "hw_s_qpc_ud_l2", "Not Connected"}),
                         [](const ::testing::TestParamInfo<SendCase>& i) { return std::string(i.param.label); });

// The service and queue kind are typed values here, not raw bytes, because the caller hands them
// to the common part; only the dual-write flag goes into the image.
struct CommonCase {
    const char* label;
    TransportServiceType::T ts;
    RwqType::T rwq;
    u_int8_t dual;
    const char* node;
    const char* title;
};

class CommonNode : public ::testing::TestWithParam<CommonCase> {};

TEST_P(CommonNode, ChosenByServiceQueueKindAndDualWrite) {
    const CommonCase& c = GetParam();
    FakeHwAccess hw;
    QpCommonContextNorrel common(&hw, DeviceBrask);
    Image buf;
    // The queue kind in the image is 0 for each case, whatever c.rwq says. The cyclic nodes can
    // therefore be reached only through the argument passed below, not through the image's own
    // field.
    packCommon(buf.b, c.dual, 0);
    EXPECT_EQ(std::vector<std::string>{c.node}, common.getCurrentZorbeNodeNames(buf.b, c.ts, c.rwq));
    EXPECT_EQ(c.title, common.getCurrentContextTitle(buf.b, c.ts, c.rwq));
}

// For connected services dual write is tested before the queue kind: rc_dual is cyclic as well and
// still gets the dual node. Unconnected services ignore the flag, and the queue kind then
// separates the cyclic node from the plain one, which also serves SRQ.
INSTANTIATE_TEST_SUITE_P(Norrel, CommonNode,
                         ::testing::Values(CommonCase{"rc_dual", TransportServiceType::RC, RwqType::CYCLIC_BUFFER, 1,
                                                      "hw_c_qpc_connected_dual", "Connected (dual write)"},
                                           CommonCase{"rc_cyclic", TransportServiceType::RC, RwqType::CYCLIC_BUFFER, 0,
                                                      "hw_c_qpc_connected_2cycbuff", "Connected (cyclic buffer)"},
                                           CommonCase{"xrc_normal", TransportServiceType::XRC, RwqType::NORMAL_WQ, 0,
                                                      "hw_c_qpc_connected", "Connected"},
                                           CommonCase{"ud_dual_flag_ignored", TransportServiceType::UD, RwqType::SRQ, 1,
                                                      "hw_c_qpc_unconnected", "Not Connected"},
                                           CommonCase{"l2_cyclic", TransportServiceType::L2, RwqType::CYCLIC_BUFFER, 0,
                                                      "hw_c_qpc_unconnected_2cycbuff",
                                                      "Not Connected (cyclic buffer)"}),
                         [](const ::testing::TestParamInfo<CommonCase>& i) { return std::string(i.param.label); });

// The common part can't choose its node from a DeviceContext alone, since the service and queue
// kind must be supplied. The field lookup fails for the same reason: it asks for the node names
// first, and that call's message is the one that comes out.
TEST(QpCommonContext, DeviceContextFormsRefuse) {
    FakeHwAccess hw;
    QpCommonContextNorrel common(&hw, DeviceBrask);
    Image buf;
    QSnap::DeviceContext dc = request(buf.b);
    try {
        common.getFieldValue(&dc, "pd");
        FAIL() << "no exception";
    } catch (QsnapException& e) {
        EXPECT_EQ(
            "QpCommonContextNorrel::getCurrentZorbeNodeNames(deviceContext *deviceContext) isn't supported. "
            "use getCurrentZorbeNodeNames(u_int8_t *data, TransportServiceType::T ts)",
            e.what());
    }
    EXPECT_THROW(common.print(&dc), QsnapException);
    EXPECT_THROW(common.getCurrentContextTitle(&dc), QsnapException);
}

// ---- the full queue pair ----

class FullQp : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so the list of recorded reads starts empty
    // and can be checked by exact count.
    FakeHwAccess hw;
    Image buf;
    // Must stay below `buf`: members are initialised in declaration order, and this one takes the
    // buffer's address. Index 8 is the one store() files its images under.
    QSnap::DeviceContext dc = request(buf.b, 8);

    // Puts the three parts into the fake hardware, not into `buf`; a test sees them only after
    // full.read(). The queue kind goes into both the common and the responder image, and the
    // collective flag stays 0.
    void store(u_int8_t reqTs, u_int8_t respTs, u_int8_t rwq, u_int8_t dual = 0, bool respValid = true) {
        Image c, s, r;
        packCommon(c.b, dual, rwq);
        packRequestor(s.b, reqTs);
        packResponder(r.b, respTs, rwq, 0);
        if (!respValid) {
            // Clears that one bit and keeps the other seven, so the responder differs from a valid
            // one only in its validity.
            r.b[0] &= 0x7f;  // qp_valid is the top bit of the first byte
        }
        hw.put(Kind::QpCommon, 8, c.b);
        hw.put(Kind::QpRequestor, 8, s.b);
        hw.put(Kind::QpResponder, 8, r.b);
    }
};

TEST_F(FullQp, ReadsCommonRequestorResponderIntoOneBuffer) {
    store(0, 0, 1);
    QpFullContextNorrel full(&hw, DeviceBrask);
    EXPECT_EQ(192u, full.getSize());
    // One call makes three reads and lays the parts end to end: common at byte 0, requestor at 64,
    // responder at 128.
    full.read(&dc);
    ASSERT_EQ(3u, hw.reads.size());
    EXPECT_EQ(Kind::QpCommon, hw.reads[0].first);
    EXPECT_EQ(Kind::QpRequestor, hw.reads[1].first);
    EXPECT_EQ(Kind::QpResponder, hw.reads[2].first);
    // The offset lives in the caller's request and is shared by the three parts, so each operation
    // on the full context has to leave it at 0. If one left it at 128, the next call would start
    // decoding inside the responder.
    EXPECT_EQ(0u, dc.contextOffset);
    EXPECT_EQ(0, memcmp(buf.b + 64, hw.images[std::make_pair(Kind::QpRequestor, 8u)].data(), 64));
    EXPECT_EQ(0, memcmp(buf.b + 128, hw.images[std::make_pair(Kind::QpResponder, 8u)].data(), 64));

    // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping and
    // would split the macro's arguments at the commas in the list.
    EXPECT_EQ((std::vector<std::string>{"hw_c_qpc_connected", "hw_s_qpc_rc_uc_dcr", "hw_r_qpc_rc_uc_dci"}),
              full.getCurrentZorbeNodeNames(&dc));
    EXPECT_EQ(0u, dc.contextOffset);
    EXPECT_EQ("c: Connected; s: Connected; r: Connected", full.getCurrentContextTitle(&dc));
    EXPECT_EQ(0u, dc.contextOffset);
}

TEST_F(FullQp, FieldsAreFoundInTheirPartAndAMissOfAllThreeNamesThem) {
    store(0, 0, 1);
    brask_hw_r_qpc_rc_uc_dci r;
    memset(&r, 0, sizeof r);
    r.qp_valid = 1;
    // Kind 1, with the service left at 0 by the memset, makes the selection pick the node this
    // struct was packed for. With another kind the same bytes would be decoded by a different
    // layout.
    r.rwq_type = 1;
    r.write_rkey = 0x1234;
    // This test writes the parts straight into `buf` at 0, 64 and 128, the places read() would
    // use, so that write_rkey can hold a known value.
    brask_hw_r_qpc_rc_uc_dci_pack(&r, buf.b + 128);
    packCommon(buf.b, 0, 1);
    packRequestor(buf.b + 64, 0);
    QpFullContextNorrel full(&hw, DeviceBrask);
    EXPECT_EQ(0x1234u, full.getFieldValue(&dc, "write_rkey"));
    try {
        full.getFieldValue(&dc, "nothing_here");
        FAIL() << "no exception";
    } catch (QsnapException& e) {
        // Only a miss in the three parts together is an error. The names come in buffer order:
        // common, requestor, responder.
        EXPECT_EQ(
            "Context::getFieldValue couldn't find field (nothing_here) in nodes (hw_c_qpc_connected; "
            "hw_s_qpc_rc_uc_dcr; hw_r_qpc_rc_uc_dci; )",
            e.what());
    }
}

TEST_F(FullQp, DctReadsNoReceiveKindAndDecodesTheCommonPartAsConnected) {
    store(12, 12, 3);  // the receive kind 3 (cyclic) would pick another common node
    QpFullContextNorrel full(&hw, DeviceBrask);
    full.read(&dc);
    EXPECT_EQ((std::vector<std::string>{"hw_c_qpc_connected", "hw_s_qpc_rc_uc_dcr", "hw_dct"}),
              full.getCurrentZorbeNodeNames(&dc));
}

TEST_F(FullQp, UdOnAnSrq) {
    // The shared receive queue shows only in the responder's title, because the common part has no
    // separate node for an unconnected service with an SRQ.
    store(3, 3, 2);
    QpFullContextNorrel full(&hw, DeviceBrask);
    full.read(&dc);
    EXPECT_EQ("c: Not Connected; s: Not Connected; r: Not Connected (with SRQ)", full.getCurrentContextTitle(&dc));
}

// Through a Context* the common part decides; the full context's own check
// wants both the requestor and the responder valid.
TEST_F(FullQp, ValidityThroughTheBaseAndItsOwn) {
    store(0, 0, 1, 0, false);
    QpFullContextNorrel full(&hw, DeviceBrask);
    full.read(&dc);
    Context* base = &full;
    // The same object and request must give two different answers, so the result depends on the
    // static type of the call. Turning the full context's check into an ordinary virtual override
    // would make both calls agree and break this.
    EXPECT_TRUE(base->isValid(&dc));
    EXPECT_FALSE(full.isValid(&dc));
    // The offset must be back at 0 even when the check ends in false.
    EXPECT_EQ(0u, dc.contextOffset);
    // Storing again changes only the fake hardware; `buf` keeps the invalid responder until the
    // read below replaces it.
    store(0, 0, 1);
    full.read(&dc);
    EXPECT_TRUE(full.isValid(&dc));
}

TEST_F(FullQp, RawPrintOfThreeParts) {
    store(0, 0, 1);
    QpFullContextNorrel full(&hw, DeviceBrask);
    full.read(&dc);
    dc.format = FormatType::RAW;
    std::string out = capture_stdout([&] { full.print(&dc); });
    const char* order[] = {" == Common Part (Connected) ==\n",
                           " == Requestor Part (Connected) ==\nSend Qpc  gvmi 0000  QP Index 00000008\n",
                           " == Responder Part (Connected) ==\nRecv Qpc  gvmi 0000  QP Index 00000008\n"};
    size_t at = 0;
    for (const char* part : order) {
        // Each search starts where the last match ended, so the parts must appear in this order
        // while the rows between them stay free. The assertion has to stop the test on a miss,
        // since `at` would otherwise be computed from npos.
        size_t found = out.find(part, at);
        ASSERT_NE(std::string::npos, found) << part << "\n" << out;
        at = found + strlen(part);
    }
    // Each part ends with a rule of 26 dashes, so three parts give 78 / 26 = 3. The division
    // rounds down, so a few stray dashes elsewhere would not change the result.
    EXPECT_EQ(3, std::count(out.begin(), out.end(), '-') / 26);
    EXPECT_EQ(0u, dc.contextOffset);
}

}  // namespace
