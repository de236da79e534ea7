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
#include <string.h>

#include "brask_layouts.h"
#include "scenarios.h"

namespace devsim {

namespace {

enum : u_int32_t {
    kQpCommon = 7,
    kRequestor = 8,
    kResponder = 9,
    kMkey = 10,
    kSrq = 11,
    kCq = 12,
    kSxdc = 17,
    kEq = 21,
};

struct Image {
    u_int8_t b[64];
    Image() { memset(b, 0, sizeof b); }
};

// A codec record packed into a zero-filled context image.
template <typename T>
Image packed(const T& rec, void (*pack)(const T*, u_int8_t*)) {
    Image i;
    pack(&rec, i.b);
    return i;
}

Image mkey(u_int8_t key, u_int32_t qpn, bool valid) {
    brask_hw_mkc m;
    memset(&m, 0, sizeof m);
    m.valid = valid ? 1 : 0;
    m.free = valid ? 0 : 1;
    m.mem_key = key;
    m.qpn = qpn;
    return packed(m, brask_hw_mkc_pack);
}

Image cqc(u_int8_t log2_size, u_int32_t pi, u_int32_t ci, u_int32_t uar) {
    brask_hw_cqc c;
    memset(&c, 0, sizeof c);
    c.cqc_valid = 1;
    c.log2_size = log2_size;
    c.producer_index = pi;
    c.consumer_index = ci;
    c.uar = uar;
    return packed(c, brask_hw_cqc_pack);
}

Image common_part(u_int8_t rwq_type, u_int32_t pd) {
    brask_hw_c_qpc_connected_common c;
    memset(&c, 0, sizeof c);
    c.common_valid = 1;
    c.rwq_type = rwq_type;
    c.pd = pd;
    return packed(c, brask_hw_c_qpc_connected_common_pack);
}

Image requestor(u_int8_t ts, u_int32_t cq, u_int16_t state) {
    brask_hw_s_qpc_common s;
    memset(&s, 0, sizeof s);
    s.qp_valid = 1;
    s.ts = ts;
    s.cq_dct_number = cq;
    s.qp_state = state;
    return packed(s, brask_hw_s_qpc_common_pack);
}

Image responder(u_int8_t ts, u_int8_t rwq_type, u_int32_t cq) {
    brask_hw_r_qpc_common r;
    memset(&r, 0, sizeof r);
    r.qp_valid = 1;
    r.ts = ts;
    r.rwq_type = rwq_type;
    r.cq_dct_number = cq;
    return packed(r, brask_hw_r_qpc_common_pack);
}

}  // namespace

void fill_norrel_demo(Device& dev) {
    mailbox_put_context(dev, kMkey, 0, 0x11, mkey(0x11, 0xabc, true).b);
    mailbox_put_context(dev, kMkey, 0, 0x12, mkey(0x12, 0xabc, false).b);
    mailbox_put_context(dev, kMkey, 0, 0x13, mkey(0x13, 0xabd, true).b);

    mailbox_put_context(dev, kCq, 0, 0x12, cqc(4, 0x25, 0x20, 7).b);
    {
        brask_hw_cqc e;
        memset(&e, 0, sizeof e);
        e.cqc_valid = 1;
        e.log2_size = 6;
        mailbox_put_context(dev, kEq, 0, 0x3, packed(e, brask_hw_cqc_pack).b);
    }
    {
        brask_hw_srq s;
        memset(&s, 0, sizeof s);
        s.srq_valid = 1;
        s.cq_number = 0x12;
        s.pd = 0x42;
        mailbox_put_context(dev, kSrq, 0, 0x2, packed(s, brask_hw_srq_pack).b);
    }
    {
        brask_hw_sxdc x;
        memset(&x, 0, sizeof x);
        x.valid = 1;
        x.sq = 8;
        x.uar = 7;
        mailbox_put_context(dev, kSxdc, 0, 0x1, packed(x, brask_hw_sxdc_pack).b);
    }

    // RC queue pair 8 with a normal receive queue.
    mailbox_put_context(dev, kQpCommon, 0, 0x8, common_part(1, 0x42).b);
    mailbox_put_context(dev, kRequestor, 0, 0x8, requestor(0, 0x12, 3).b);
    mailbox_put_context(dev, kResponder, 0, 0x8, responder(0, 1, 0x12).b);
    // UD queue pair 9 whose receive queue is an SRQ.
    mailbox_put_context(dev, kQpCommon, 0, 0x9, common_part(2, 0x42).b);
    mailbox_put_context(dev, kRequestor, 0, 0x9, requestor(3, 0x12, 3).b);
    mailbox_put_context(dev, kResponder, 0, 0x9, responder(3, 2, 0x12).b);

    u_int32_t line[16];
    for (u_int32_t k = 0; k < 16; ++k) line[k] = 0x11223300u + k;
    mailbox_put_icm_line(dev, 0x1000, line);
    for (u_int32_t k = 0; k < 16; ++k) line[k] = 0xa0b0c000u + k;
    mailbox_put_icm_line(dev, 0x1040, line);
}

}  // namespace devsim
