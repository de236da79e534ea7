// The built-in Norrel scenario. Every context is packed with the generated
// codecs, so its bytes are the ones the register database decodes.
//
//   gvmi 0:
//   MKey 0x11 valid (qpn 0xabc, key 0x11), 0x12 present but free (not
//   valid), 0x13 valid (qpn 0xabd, key 0x13)
//   CQ 0x12: valid, log2_size 4, producer index 0x25, consumer index 0x20, uar 7
//   EQ 0x3: valid, log2_size 6
//   SRQ 0x2: valid, CQ 0x12, pd 0x42
//   SXD 0x1: valid, sq 8, uar 7
//   QP 0x8: RC, normal receive queue: common part valid with rwq_type 1 and
//   pd 0x42; requestor and responder valid, CQ 0x12, requestor qp_state 3
//   QP 0x9: UD on an SRQ (receive kind 2), all three parts valid
//   QP 0x5: nothing (reads as zeros: invalid)
//   ICM line 0x1000: words 0x11223300 + k; line 0x1040: words 0xa0b0c000 + k
#include "brask_layouts.h"
#include "scenarios.h"

namespace devsim {

namespace {

using namespace mbox;

ContextImage srq(u_int32_t cq, u_int32_t pd) {
    auto s = zeroed<brask_hw_srq>();
    s.srq_valid = 1;
    s.cq_number = cq;
    s.pd = pd;
    return context_image(s, brask_hw_srq_pack);
}

struct ContextRow {
    ContextType type;
    u_int64_t number;
    ContextImage image;
};

// An ICM line whose word k is first + k.
struct IcmRow {
    u_int64_t address;
    u_int32_t first;
};

}  // namespace

void fill_norrel_demo(Device& dev) {
    const ContextRow contexts[] = {
        {kMkey, 0x11, mkey_image(0x11, 0xabc, true)},
        {kMkey, 0x12, mkey_image(0x12, 0xabc, false)},
        {kMkey, 0x13, mkey_image(0x13, 0xabd, true)},
        {kCq, 0x12, cq_image(4, 0x25, 0x20, 7, 0)},
        {kEq, 0x3, cq_image(6, 0, 0, 0, 0)},
        {kSrq, 0x2, srq(0x12, 0x42)},
        {kSxdc, 0x1, sxd_image(8, 7, 0)},
        // RC queue pair 8 with a normal receive queue.
        {kQpCommon, 0x8, qp_common_image(1, 0x42, 0)},
        {kRequestor, 0x8, requestor_image(0, 0x12, 0, 3)},
        {kResponder, 0x8, responder_image(0, 1, 0x12, 0)},
        // UD queue pair 9 whose receive queue is an SRQ.
        {kQpCommon, 0x9, qp_common_image(2, 0x42, 0)},
        {kRequestor, 0x9, requestor_image(3, 0x12, 0, 3)},
        {kResponder, 0x9, responder_image(3, 2, 0x12, 0)},
    };
    for (const ContextRow& c : contexts) mailbox_put_context(dev, c.type, 0, c.number, c.image.data());

    const IcmRow lines[] = {{0x1000, 0x11223300u}, {0x1040, 0xa0b0c000u}};
    for (const IcmRow& l : lines) {
        u_int32_t line[16];
        for (u_int32_t k = 0; k < 16; ++k) line[k] = l.first + k;
        mailbox_put_icm_line(dev, l.address, line);
    }
}

}  // namespace devsim
