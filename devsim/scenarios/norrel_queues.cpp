// The Norrel queue-ring scenario. Contexts and ring entries are packed with
// the generated codecs, so their bytes are the ones the register database
// decodes. Everything is on gvmi 0.
//
//   CQ 0x7: log2_size 2 (4 entries of 64 bytes), producer index 0x2, doorbell
//     record at host 0x1000 (cipa_0 0x200) holding 0x3; entry k's word i is
//     0xc0de0000 + 0x100 * k + i
//   CQ 0x8: 2 entries of 128 bytes, producer index 0x1, doorbell record at
//     host 0x100000010 holding 0x12a; entry k's word i is 0xcafe0000 + 0x100 * k + i
//   EQ 0x4: log2_size 1, consumer and producer index 1; entry k: event type
//     0x0a + k, owner k, signature 0x5a
//   SRQ 0x6: 2 entries of 64 bytes (rwqe_buffer_size 1, rwqe_stride 2), CQ
//     0x7, consumer index 0, doorbell record at host 0x2000 holding 0x1;
//     entry k: next index k + 1, scatter entries j = 0..2 with byte count
//     0x40 * (j + 1), key 0x100 + j, address 0x10000 * (k + 1) + 0x1000 * j
//   QP 0xa: RC with a normal receive queue of 2 entries of 64 bytes, with
//     signature segments, consumer index 0, doorbell record at host 0x3000
//     holding 0x2; entry k: signature 0xab + k, scatter entries as the SRQ's
//   QP 0x5: RC send queue of 16 blocks, CQ 0x7, consumer index 0x13, SXD 0x5
//     with producer index 0x15; entries at blocks:
//      0 SEND, pointer data         1 RDMA WRITE        2 SEND, 5 inline bytes
//      3 NOP                        4 compare-and-swap  5 fetch-and-add
//      6 masked fetch-and-add mode 0                    7-8 masked compare-and-swap mode 1
//      9-10 masked fetch-and-add mode 2                 11 masked fetch-and-add mode 7
//     12-14 SEND, pointer data      15-(0) masked compare-and-swap mode 1, wrapping
//   QP 0x6: UD send queue of 4 blocks, SXD 0x6 (producer index 0x2): 0-1 SEND
//     with an address vector (ds 5), 2 SEND of ds 2 (too short for the vector)
#include "norrel_queues.h"

#include <string.h>

#include <vector>

#include "brask_layouts.h"
#include "scenarios.h"

namespace devsim {

namespace {

constexpr u_int32_t kSim = 0xfe0000;
constexpr u_int32_t kFixtureKind = kSim + 0x80;
constexpr u_int32_t kKeys = kSim + 0x84;
constexpr u_int32_t kCommit = kSim + 0xa4;
constexpr u_int32_t kWindow = kSim + 0x1000;

enum : u_int32_t { kQpCommon = 7, kRequestor = 8, kResponder = 9, kSrq = 11, kCq = 12, kSxdc = 17, kEq = 21 };
enum : u_int8_t { kQSq = 0, kQRq = 1, kQCq = 2, kQEq = 4, kQSrq = 6 };

u_int32_t be_word(const u_int8_t* p) {
    return static_cast<u_int32_t>(p[0]) << 24 | static_cast<u_int32_t>(p[1]) << 16 | static_cast<u_int32_t>(p[2]) << 8 |
           p[3];
}

struct Bytes {
    std::vector<u_int8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    u_int8_t* at(size_t off) { return b.data() + off; }
};

// ---- contexts ----

// A codec record packed into a zero-filled 64-byte context image.
template <typename T>
Bytes context_image(const T& rec, void (*pack)(const T*, u_int8_t*)) {
    Bytes i(64);
    pack(&rec, i.at(0));
    return i;
}

Bytes cq_context(u_int8_t log2, u_int32_t pi, u_int32_t cipa_0) {
    brask_hw_cqc c;
    memset(&c, 0, sizeof c);
    c.cqc_valid = 1;
    c.log2_size = log2;
    c.producer_index = pi;
    c.cipa_0 = cipa_0;
    return context_image(c, brask_hw_cqc_pack);
}

Bytes common_part(u_int8_t rwq_type, u_int8_t swqe_log2, u_int8_t rwqe_log2, u_int8_t stride, u_int8_t signature) {
    brask_hw_c_qpc_connected c;
    memset(&c, 0, sizeof c);
    c.common_valid = 1;
    c.rwq_type = rwq_type;
    c.swqe_buffer_size = swqe_log2;
    c.rwqe_buffer_size = rwqe_log2;
    c.rwqe_stride = stride;
    c.wq_signature = signature;
    return context_image(c, brask_hw_c_qpc_connected_pack);
}

Bytes requestor(u_int8_t ts, u_int32_t cq, u_int16_t ci) {
    brask_hw_s_qpc_common s;
    memset(&s, 0, sizeof s);
    s.qp_valid = 1;
    s.ts = ts;
    s.cq_dct_number = cq;
    s.swqe_consumer_index = ci;
    s.qp_state = 3;
    return context_image(s, brask_hw_s_qpc_common_pack);
}

Bytes responder(u_int8_t ts, u_int8_t rwq_type, u_int32_t cq, u_int16_t ci, u_int32_t e2e_pa_0) {
    brask_hw_r_qpc_rc_uc_dci r;
    memset(&r, 0, sizeof r);
    r.qp_valid = 1;
    r.ts = ts;
    r.rwq_type = rwq_type;
    r.cq_dct_number = cq;
    r.rwqe_consumer_index = ci;
    r.e2e_pa_0 = e2e_pa_0;
    return context_image(r, brask_hw_r_qpc_rc_uc_dci_pack);
}

Bytes sxd(u_int16_t pi) {
    brask_hw_sxdc x;
    memset(&x, 0, sizeof x);
    x.valid = 1;
    x.swqe_producer_index = pi;
    return context_image(x, brask_hw_sxdc_pack);
}

// ---- send-queue segments ----

void ctrl(Bytes& e, size_t off, u_int8_t opcode, u_int16_t index, u_int8_t mode, u_int8_t ds, u_int32_t qpn) {
    brask_wqe_control c;
    memset(&c, 0, sizeof c);
    c.opcode = opcode;
    c.wqe_index = index;
    c.opcode_mode = mode;
    c.ds = ds;
    c.qp_number = qpn;
    brask_wqe_control_pack(&c, e.at(off));
}

void rdma(Bytes& e, size_t off, u_int32_t va_hi, u_int32_t va_lo, u_int32_t key) {
    brask_wqe_rdma_read r;
    memset(&r, 0, sizeof r);
    r.remote_virtual_address_63_32 = va_hi;
    r.remote_virtual_address_31_0 = va_lo;
    r.remote_key = key;
    brask_wqe_rdma_read_pack(&r, e.at(off));
}

void ptr(Bytes& e, size_t off, u_int32_t count, u_int32_t key, u_int32_t hi, u_int32_t lo) {
    brask_wqe_gather_scatter_entry g;
    memset(&g, 0, sizeof g);
    g.byte_count = count;
    g.local_key = key;
    g.local_address_63_32 = hi;
    g.local_address_31_0 = lo;
    brask_wqe_gather_scatter_entry_pack(&g, e.at(off));
}

void put_send_entry(Device& dev, u_int16_t q, u_int32_t ring, u_int32_t first_block, Bytes& e) {
    for (size_t b = 0; b * 64 < e.b.size(); ++b) {
        mailbox_put_queue_entry(dev, kQSq, 0, q, ring, first_block + static_cast<u_int32_t>(b), e.at(64 * b), 64);
    }
}

void put_qp(Device& dev, u_int32_t qpn, const Bytes& common, const Bytes& req, const Bytes& resp) {
    mailbox_put_context(dev, kQpCommon, 0, qpn, common.b.data());
    mailbox_put_context(dev, kRequestor, 0, qpn, req.b.data());
    mailbox_put_context(dev, kResponder, 0, qpn, resp.b.data());
}

void put_word(Device& dev, u_int64_t pa, u_int32_t value) {
    const u_int8_t b[4] = {static_cast<u_int8_t>(value >> 24), static_cast<u_int8_t>(value >> 16),
                           static_cast<u_int8_t>(value >> 8), static_cast<u_int8_t>(value)};
    mailbox_put_host_bytes(dev, pa, b, 4);
}

void fill_send_queue_5(Device& dev) {
    const u_int32_t q = 0x5, ring = 16;
    put_qp(dev, q, common_part(1, 4, 0, 0, 0), requestor(0, 0x7, 0x13), responder(0, 1, 0x7, 0, 0));
    mailbox_put_context(dev, kSxdc, 0, q, sxd(0x15).b.data());

    {  // 0: SEND with pointer data
        Bytes e(64);
        ctrl(e, 0, 10, 0, 0, 2, q);
        ptr(e, 16, 0x100, 0x1234, 0xa, 0xbcde0000);
        put_send_entry(dev, q, ring, 0, e);
    }
    {  // 1: RDMA WRITE
        Bytes e(64);
        ctrl(e, 0, 8, 1, 0, 3, q);
        rdma(e, 16, 0x1, 0x2000, 0x55);
        ptr(e, 32, 0x40, 0x1234, 0, 0x1000);
        put_send_entry(dev, q, ring, 1, e);
    }
    {  // 2: SEND with 5 inline bytes
        Bytes e(64);
        ctrl(e, 0, 10, 2, 0, 2, q);
        brask_wqe_inline_header h;
        memset(&h, 0, sizeof h);
        h.wqe_inline = 1;
        h.byte_count = 5;
        brask_wqe_inline_header_pack(&h, e.at(16));
        const u_int8_t data[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
        memcpy(e.at(20), data, 5);
        put_send_entry(dev, q, ring, 2, e);
    }
    {  // 3: NOP with 16 reserved bytes
        Bytes e(64);
        ctrl(e, 0, 0, 3, 0, 2, q);
        const u_int8_t rsv[16] = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xa, 0xb};
        memcpy(e.at(16), rsv, 16);
        put_send_entry(dev, q, ring, 3, e);
    }
    {  // 4: compare-and-swap
        Bytes e(64);
        ctrl(e, 0, 17, 4, 0, 4, q);
        rdma(e, 16, 0, 0x3000, 0x66);
        brask_wqe_atomic_cmp_swap a;
        memset(&a, 0, sizeof a);
        a.swap_data_31_0 = 1;
        a.compare_data_31_0 = 2;
        brask_wqe_atomic_cmp_swap_pack(&a, e.at(32));
        ptr(e, 48, 8, 0x1234, 0, 0x4000);
        put_send_entry(dev, q, ring, 4, e);
    }
    {  // 5: fetch-and-add
        Bytes e(64);
        ctrl(e, 0, 18, 5, 0, 4, q);
        rdma(e, 16, 0, 0x3008, 0x66);
        brask_wqe_atomic_fetch_add a;
        memset(&a, 0, sizeof a);
        a.add_data_31_0 = 0x10;
        brask_wqe_atomic_fetch_add_pack(&a, e.at(32));
        ptr(e, 48, 8, 0x1234, 0, 0x4008);
        put_send_entry(dev, q, ring, 5, e);
    }
    {  // 6: masked fetch-and-add, 4-byte operand
        Bytes e(64);
        ctrl(e, 0, 21, 6, 0, 4, q);
        rdma(e, 16, 0, 0x3010, 0x66);
        brask_wqe_extended_atomic_fetch_add_4byte a;
        memset(&a, 0, sizeof a);
        a.add_data = 0x7;
        a.field_boundary = 0x80000000u;
        brask_wqe_extended_atomic_fetch_add_4byte_pack(&a, e.at(32));
        ptr(e, 48, 4, 0x1234, 0, 0x4010);
        put_send_entry(dev, q, ring, 6, e);
    }
    {  // 7-8: masked compare-and-swap, 8-byte operands
        Bytes e(128);
        ctrl(e, 0, 20, 7, 1, 5, q);
        rdma(e, 16, 0, 0x3018, 0x66);
        brask_wqe_extended_atomic_cmp_swap_8byte a;
        memset(&a, 0, sizeof a);
        for (int i = 0; i < 2; ++i) {
            a.swap_data[i].swap_data = 0xa0 + i;
            a.compare_data[i].compare_data = 0xb0 + i;
            a.swap_mask_data[i].swap_mask_data = 0xc0 + i;
            a.compare_mask_data[i].compare_mask_data = 0xd0 + i;
        }
        brask_wqe_extended_atomic_cmp_swap_8byte_pack(&a, e.at(32));
        ptr(e, 64, 8, 0x1234, 0, 0x4018);
        put_send_entry(dev, q, ring, 7, e);
    }
    {  // 9-10: masked fetch-and-add, 16-byte operand
        Bytes e(128);
        ctrl(e, 0, 21, 9, 2, 5, q);
        rdma(e, 16, 0, 0x3020, 0x66);
        brask_wqe_extended_atomic_fetch_add_16byte a;
        memset(&a, 0, sizeof a);
        for (int i = 0; i < 4; ++i) {
            a.add_data[i].add_data = 1 + i;
            a.field_boundary[i].field_boundary = 0xf0 + i;
        }
        brask_wqe_extended_atomic_fetch_add_16byte_pack(&a, e.at(32));
        ptr(e, 64, 16, 0x1234, 0, 0x4020);
        put_send_entry(dev, q, ring, 9, e);
    }
    {  // 11: masked fetch-and-add, mode 7
        Bytes e(64);
        ctrl(e, 0, 21, 11, 7, 4, q);
        rdma(e, 16, 0, 0x3030, 0x66);
        ptr(e, 32, 0x20, 0x77, 0, 0x5000);
        ptr(e, 48, 0x20, 0x1234, 0, 0x4030);
        put_send_entry(dev, q, ring, 11, e);
    }
    for (u_int16_t k = 12; k <= 14; ++k) {  // 12-14: SEND
        Bytes e(64);
        ctrl(e, 0, 10, k, 0, 2, q);
        ptr(e, 16, 0x10, 0x1234, 0, 0x6000 + 0x100u * (k - 12));
        put_send_entry(dev, q, ring, k, e);
    }
    {  // 15 and 0 again: masked compare-and-swap whose second block wraps
        Bytes e(64);
        ctrl(e, 0, 20, 15, 1, 5, q);
        rdma(e, 16, 0, 0x3040, 0x66);
        brask_wqe_extended_atomic_cmp_swap_8byte a;
        memset(&a, 0, sizeof a);
        a.swap_data[0].swap_data = 0xe0;
        a.swap_data[1].swap_data = 0xe1;
        a.compare_data[0].compare_data = 0xe2;
        a.compare_data[1].compare_data = 0xe3;
        brask_wqe_extended_atomic_cmp_swap_8byte_pack(&a, e.at(32));
        put_send_entry(dev, q, ring, 15, e);
    }
}

void fill_send_queue_6(Device& dev) {
    const u_int32_t q = 0x6, ring = 4;
    put_qp(dev, q, common_part(1, 2, 0, 0, 0), requestor(3, 0x7, 0), responder(3, 1, 0x7, 0, 0));
    mailbox_put_context(dev, kSxdc, 0, q, sxd(0x2).b.data());
    {  // 0-1: SEND with an address vector
        Bytes e(128);
        ctrl(e, 0, 10, 0, 0, 5, q);
        brask_wqe_address_vector av;
        memset(&av, 0, sizeof av);
        av.dca_key_63_32_qkey = 0x11111111u;
        av.destination_qp_dct = 0x9;
        av.rlid_15_0 = 0x3;
        brask_wqe_address_vector_pack(&av, e.at(16));
        ptr(e, 64, 0x80, 0x1234, 0, 0x7000);
        put_send_entry(dev, q, ring, 0, e);
    }
    {  // 2: too short for the address vector
        Bytes e(64);
        ctrl(e, 0, 10, 2, 0, 2, q);
        ptr(e, 16, 0x80, 0x1234, 0, 0x7100);
        put_send_entry(dev, q, ring, 2, e);
    }
}

void scatter_entries(Bytes& e, size_t first, u_int32_t k) {
    for (u_int32_t j = 0; j < 3; ++j) ptr(e, first + 16 * j, 0x40 * (j + 1), 0x100 + j, 0, 0x10000 * (k + 1) + 0x1000 * j);
}

}  // namespace

void mailbox_put_queue_entry(Device& dev, u_int8_t q_type, u_int16_t gvmi, u_int32_t q_num, u_int32_t ring_size,
                             u_int32_t index, const u_int8_t* bytes, u_int32_t len) {
    dev.write(kFixtureKind, 4);
    const u_int32_t keys[5] = {q_type, gvmi, q_num, ring_size, index};
    for (u_int32_t i = 0; i < 5; ++i) dev.write(kKeys + 4 * i, keys[i]);
    if (len > 512) len = 512;
    for (u_int32_t i = 0; i < 128; ++i) dev.write(kWindow + 4 * i, 4 * i + 4 <= len ? be_word(bytes + 4 * i) : 0);
    dev.write(kCommit, 1);
}

void mailbox_put_host_bytes(Device& dev, u_int64_t pa, const u_int8_t* bytes, u_int32_t len) {
    const u_int32_t words = len / 4 > 1024 ? 1024 : len / 4;
    dev.write(kFixtureKind, 3);
    const u_int32_t keys[4] = {0, static_cast<u_int32_t>(pa >> 32), static_cast<u_int32_t>(pa), words};
    for (u_int32_t i = 0; i < 4; ++i) dev.write(kKeys + 4 * i, keys[i]);
    for (u_int32_t i = 0; i < words; ++i) dev.write(kWindow + 4 * i, be_word(bytes + 4 * i));
    dev.write(kCommit, 1);
}

void fill_norrel_queues(Device& dev) {
    // Completion queue 0x7 and its doorbell record.
    mailbox_put_context(dev, kCq, 0, 0x7, cq_context(2, 0x2, 0x1000 >> 3).b.data());
    put_word(dev, 0x1000, 0x3);
    for (u_int32_t k = 0; k < 4; ++k) {
        Bytes e(64);
        for (u_int32_t i = 0; i < 16; ++i) {
            const u_int32_t w = 0xc0de0000u + 0x100 * k + i;
            e.b[4 * i] = static_cast<u_int8_t>(w >> 24);
            e.b[4 * i + 1] = static_cast<u_int8_t>(w >> 16);
            e.b[4 * i + 2] = static_cast<u_int8_t>(w >> 8);
            e.b[4 * i + 3] = static_cast<u_int8_t>(w);
        }
        mailbox_put_queue_entry(dev, kQCq, 0, 0x7, 4, k, e.at(0), 64);
    }

    // Completion queue 0x8 of 128-byte entries; its doorbell record lies
    // above 4 GiB (cipa_1 1, cipa_0 2: host 0x100000010) and holds 0x12a.
    {
        brask_hw_cqc c;
        memset(&c, 0, sizeof c);
        c.cqc_valid = 1;
        c.cqe_128b_size = 1;
        c.log2_size = 1;
        c.producer_index = 1;
        c.cipa_1 = 1;
        c.cipa_0 = 2;
        mailbox_put_context(dev, kCq, 0, 0x8, context_image(c, brask_hw_cqc_pack).b.data());
        put_word(dev, 0x100000010ull, 0x12a);
        for (u_int32_t k = 0; k < 2; ++k) {
            Bytes e(128);
            for (u_int32_t w = 0; w < 32; ++w) {
                const u_int32_t v = 0xcafe0000u + 0x100 * k + w;
                for (int b = 0; b < 4; ++b) e.b[4 * w + b] = static_cast<u_int8_t>(v >> (24 - 8 * b));
            }
            mailbox_put_queue_entry(dev, kQCq, 0, 0x8, 2, k, e.at(0), 128);
        }
    }

    // Event queue 0x4.
    {
        brask_hw_cqc c;
        memset(&c, 0, sizeof c);
        c.cqc_valid = 1;
        c.log2_size = 1;
        c.consumer_index = 1;
        c.producer_index = 1;
        mailbox_put_context(dev, kEq, 0, 0x4, context_image(c, brask_hw_cqc_pack).b.data());
        for (u_int32_t k = 0; k < 2; ++k) {
            brask_sw_eqe q;
            memset(&q, 0, sizeof q);
            q.event_type = static_cast<u_int8_t>(0x0a + k);
            q.owner = static_cast<u_int8_t>(k);
            q.signature = 0x5a;
            Bytes e(64);
            brask_sw_eqe_pack(&q, e.at(0));
            mailbox_put_queue_entry(dev, kQEq, 0, 0x4, 2, k, e.at(0), 64);
        }
    }

    // Shared receive queue 0x6 and its doorbell record.
    {
        brask_hw_srq s;
        memset(&s, 0, sizeof s);
        s.srq_valid = 1;
        s.cq_number = 0x7;
        s.rwqe_buffer_size = 1;
        s.rwqe_stride = 2;
        s.e2e_pa_33_2 = 0x2000 >> 2;
        mailbox_put_context(dev, kSrq, 0, 0x6, context_image(s, brask_hw_srq_pack).b.data());
        put_word(dev, 0x2000, 0x1);
        for (u_int32_t k = 0; k < 2; ++k) {
            Bytes e(64);
            brask_wqe_srq_next n;
            memset(&n, 0, sizeof n);
            n.next_wqe_index = static_cast<u_int16_t>(k + 1);
            brask_wqe_srq_next_pack(&n, e.at(0));
            scatter_entries(e, 16, k);
            mailbox_put_queue_entry(dev, kQSrq, 0, 0x6, 2, k, e.at(0), 64);
        }
    }

    // Queue pair 0xa: the receive queue with signature segments.
    put_qp(dev, 0xa, common_part(1, 0, 1, 2, 1), requestor(0, 0x7, 0), responder(0, 1, 0x7, 0, 0x3000 >> 2));
    put_word(dev, 0x3000, 0x2);
    for (u_int32_t k = 0; k < 2; ++k) {
        Bytes e(64);
        brask_wqe_signature s;
        memset(&s, 0, sizeof s);
        s.signature = static_cast<u_int8_t>(0xab + k);
        brask_wqe_signature_pack(&s, e.at(0));
        scatter_entries(e, 16, k);
        mailbox_put_queue_entry(dev, kQRq, 0, 0xa, 2, k, e.at(0), 64);
    }

    fill_send_queue_5(dev);
    fill_send_queue_6(dev);
}

void fill_norrel_full_send_queue(Device& dev, u_int32_t log2_blocks) {
    const u_int32_t q = 0x20;
    put_qp(dev, q, common_part(1, static_cast<u_int8_t>(log2_blocks), 0, 0, 0), requestor(0, 0x7, 0),
           responder(0, 1, 0x7, 0, 0));
    mailbox_put_context(dev, kSxdc, 0, q, sxd(0).b.data());
    // The mailbox wraps indexes at the ring size it is given: one stored
    // entry answers for every block of the ring.
    Bytes e(64);
    ctrl(e, 0, 10, 0, 0, 4, q);
    ptr(e, 16, 0x100, 0x1234, 0, 0x8000);
    ptr(e, 32, 0x100, 0x1234, 0, 0x8100);
    ptr(e, 48, 0x100, 0x1234, 0, 0x8200);
    mailbox_put_queue_entry(dev, kQSq, 0, q, 1, 0, e.at(0), 64);
}

}  // namespace devsim
