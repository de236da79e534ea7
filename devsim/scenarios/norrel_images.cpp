/*
 * Builds 64-byte context images for fixtures. Each builder starts from an all-zero record, sets
 * its valid bit and the fields passed in, and lets the matching generated codec lay out the bytes.
 * The builders share no state; a queue pair takes a common, a requestor and a responder image,
 * whose fields the caller must keep consistent.
 */
#include "norrel_images.h"

namespace devsim {

ContextImage mkey_image(u_int8_t key, u_int32_t qpn, bool valid) {
    auto m = zeroed<brask_hw_mkc>();
    m.valid = valid ? 1 : 0;
    // The opposite of valid, so a key that is not valid reads as free, not as an all-zero context.
    m.free = valid ? 0 : 1;
    m.mem_key = key;
    m.qpn = qpn;
    return context_image(m, brask_hw_mkc_pack);
}

ContextImage cq_image(u_int8_t log2_size, u_int32_t producer_index, u_int32_t consumer_index, u_int32_t uar,
                      u_int32_t cipa_0) {
    auto c = zeroed<brask_hw_cqc>();
    c.cqc_valid = 1;
    c.log2_size = log2_size;
    c.producer_index = producer_index;
    c.consumer_index = consumer_index;
    c.uar = uar;
    // Holds the doorbell record address shifted right by 3: host 0x1000 is passed as 0x200. The
    // cipa_1 field stays 0, so a record above 4 GiB needs a context filled by hand.
    c.cipa_0 = cipa_0;
    return context_image(c, brask_hw_cqc_pack);
}

ContextImage sxd_image(u_int32_t sq, u_int32_t uar, u_int16_t producer_index) {
    auto x = zeroed<brask_hw_sxdc>();
    x.valid = 1;
    x.sq = sq;
    x.uar = uar;
    x.swqe_producer_index = producer_index;
    return context_image(x, brask_hw_sxdc_pack);
}

ContextImage qp_common_image(u_int8_t rwq_type, u_int32_t pd, u_int8_t dual_write) {
    auto c = zeroed<brask_hw_c_qpc_connected_common>();
    c.common_valid = 1;
    // 1 is a normal receive queue and 2 an SRQ; the responder image carries the same field, and
    // the scenarios pass equal values to both.
    c.rwq_type = rwq_type;
    c.pd = pd;
    c.dual_write = dual_write;
    return context_image(c, brask_hw_c_qpc_connected_common_pack);
}

ContextImage qp_connected_image(u_int8_t rwq_type, u_int8_t swqe_log2, u_int8_t rwqe_log2, u_int8_t rwqe_stride,
                                u_int8_t signature) {
    auto c = zeroed<brask_hw_c_qpc_connected>();
    c.common_valid = 1;
    c.rwq_type = rwq_type;
    // Both buffer sizes are log2 values: 4 here means a send queue of 16 blocks.
    c.swqe_buffer_size = swqe_log2;
    c.rwqe_buffer_size = rwqe_log2;
    // With rwqe_log2 1, a stride of 2 describes 2 entries of 64 bytes.
    c.rwqe_stride = rwqe_stride;
    c.wq_signature = signature;
    return context_image(c, brask_hw_c_qpc_connected_pack);
}

ContextImage requestor_image(u_int8_t ts, u_int32_t cq, u_int16_t consumer_index, u_int16_t qp_state) {
    auto s = zeroed<brask_hw_s_qpc_common>();
    s.qp_valid = 1;
    // The scenarios use 0 for RC and 3 for UD, with the same value in the responder.
    s.ts = ts;
    s.cq_dct_number = cq;
    s.swqe_consumer_index = consumer_index;
    s.qp_state = qp_state;
    return context_image(s, brask_hw_s_qpc_common_pack);
}

ContextImage responder_image(u_int8_t ts, u_int8_t rwq_type, u_int32_t cq, u_int8_t post_receive_slave_enable) {
    auto r = zeroed<brask_hw_r_qpc_common>();
    r.qp_valid = 1;
    r.ts = ts;
    r.rwq_type = rwq_type;
    r.cq_dct_number = cq;
    r.post_receive_slave_enable = post_receive_slave_enable;
    return context_image(r, brask_hw_r_qpc_common_pack);
}

ContextImage rc_responder_image(u_int8_t ts, u_int8_t rwq_type, u_int32_t cq, u_int16_t consumer_index,
                                u_int32_t e2e_pa_0) {
    auto r = zeroed<brask_hw_r_qpc_rc_uc_dci>();
    r.qp_valid = 1;
    r.ts = ts;
    r.rwq_type = rwq_type;
    r.cq_dct_number = cq;
    r.rwqe_consumer_index = consumer_index;
    // Shifted right by 2, unlike cipa_0: a doorbell record at host 0x3000 is passed as 0xc00.
    r.e2e_pa_0 = e2e_pa_0;
    return context_image(r, brask_hw_r_qpc_rc_uc_dci_pack);
}

}  // namespace devsim
