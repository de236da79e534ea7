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

using namespace mbox;

struct Bytes {
    std::vector<u_int8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    u_int8_t* at(size_t off) { return b.data() + off; }
    // Word i (most significant byte first) set to v.
    void word(size_t i, u_int32_t v) {
        for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<u_int8_t>(v >> (24 - 8 * k));
    }
};

// ---- send-queue segments ----

void ctrl(Bytes& e, u_int8_t opcode, u_int16_t index, u_int8_t mode, u_int8_t ds, u_int32_t qpn) {
    auto c = zeroed<brask_wqe_control>();
    c.opcode = opcode;
    c.wqe_index = index;
    c.opcode_mode = mode;
    c.ds = ds;
    c.qp_number = qpn;
    brask_wqe_control_pack(&c, e.at(0));
}

void rdma(Bytes& e, size_t off, u_int32_t va_hi, u_int32_t va_lo, u_int32_t key) {
    auto r = zeroed<brask_wqe_rdma_read>();
    r.remote_virtual_address_63_32 = va_hi;
    r.remote_virtual_address_31_0 = va_lo;
    r.remote_key = key;
    brask_wqe_rdma_read_pack(&r, e.at(off));
}

void ptr(Bytes& e, size_t off, u_int32_t count, u_int32_t key, u_int32_t hi, u_int32_t lo) {
    auto g = zeroed<brask_wqe_gather_scatter_entry>();
    g.byte_count = count;
    g.local_key = key;
    g.local_address_63_32 = hi;
    g.local_address_31_0 = lo;
    brask_wqe_gather_scatter_entry_pack(&g, e.at(off));
}

// One send-queue entry: its first block (also its wqe index), the control
// segment's fields, its size and the segments after the control segment.
struct SendEntry {
    u_int16_t block;
    WqeOpcode opcode;
    u_int8_t mode;
    u_int8_t ds;
    u_int32_t bytes;
    void (*segments)(Bytes& e);
};

// Queue pair 0x5: RC, 16 blocks.
const SendEntry kQp5Entries[] = {
    {0, kWqeSend, 0, 2, 64, [](Bytes& e) { ptr(e, 16, 0x100, 0x1234, 0xa, 0xbcde0000); }},
    {1, kWqeRdmaWrite, 0, 3, 64,
     [](Bytes& e) {
         rdma(e, 16, 0x1, 0x2000, 0x55);
         ptr(e, 32, 0x40, 0x1234, 0, 0x1000);
     }},
    {2, kWqeSend, 0, 2, 64,
     [](Bytes& e) {  // 5 inline bytes
         auto h = zeroed<brask_wqe_inline_header>();
         h.wqe_inline = 1;
         h.byte_count = 5;
         brask_wqe_inline_header_pack(&h, e.at(16));
         const u_int8_t data[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
         memcpy(e.at(20), data, 5);
     }},
    {3, kWqeNop, 0, 2, 64,
     [](Bytes& e) {  // 16 reserved bytes
         const u_int8_t rsv[16] = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xa, 0xb};
         memcpy(e.at(16), rsv, 16);
     }},
    {4, kWqeAtomicCompareSwap, 0, 4, 64,
     [](Bytes& e) {
         rdma(e, 16, 0, 0x3000, 0x66);
         auto a = zeroed<brask_wqe_atomic_cmp_swap>();
         a.swap_data_31_0 = 1;
         a.compare_data_31_0 = 2;
         brask_wqe_atomic_cmp_swap_pack(&a, e.at(32));
         ptr(e, 48, 8, 0x1234, 0, 0x4000);
     }},
    {5, kWqeAtomicFetchAdd, 0, 4, 64,
     [](Bytes& e) {
         rdma(e, 16, 0, 0x3008, 0x66);
         auto a = zeroed<brask_wqe_atomic_fetch_add>();
         a.add_data_31_0 = 0x10;
         brask_wqe_atomic_fetch_add_pack(&a, e.at(32));
         ptr(e, 48, 8, 0x1234, 0, 0x4008);
     }},
    {6, kWqeMaskedFetchAdd, 0, 4, 64,
     [](Bytes& e) {  // 4-byte operand
         rdma(e, 16, 0, 0x3010, 0x66);
         auto a = zeroed<brask_wqe_extended_atomic_fetch_add_4byte>();
         a.add_data = 0x7;
         a.field_boundary = 0x80000000u;
         brask_wqe_extended_atomic_fetch_add_4byte_pack(&a, e.at(32));
         ptr(e, 48, 4, 0x1234, 0, 0x4010);
     }},
    {7, kWqeMaskedCompareSwap, 1, 5, 128,
     [](Bytes& e) {  // 8-byte operands, blocks 7-8
         rdma(e, 16, 0, 0x3018, 0x66);
         auto a = zeroed<brask_wqe_extended_atomic_cmp_swap_8byte>();
         for (int i = 0; i < 2; ++i) {
             a.swap_data[i].swap_data = 0xa0 + i;
             a.compare_data[i].compare_data = 0xb0 + i;
             a.swap_mask_data[i].swap_mask_data = 0xc0 + i;
             a.compare_mask_data[i].compare_mask_data = 0xd0 + i;
         }
         brask_wqe_extended_atomic_cmp_swap_8byte_pack(&a, e.at(32));
         ptr(e, 64, 8, 0x1234, 0, 0x4018);
     }},
    {9, kWqeMaskedFetchAdd, 2, 5, 128,
     [](Bytes& e) {  // 16-byte operand, blocks 9-10
         rdma(e, 16, 0, 0x3020, 0x66);
         auto a = zeroed<brask_wqe_extended_atomic_fetch_add_16byte>();
         for (int i = 0; i < 4; ++i) {
             a.add_data[i].add_data = 1 + i;
             a.field_boundary[i].field_boundary = 0xf0 + i;
         }
         brask_wqe_extended_atomic_fetch_add_16byte_pack(&a, e.at(32));
         ptr(e, 64, 16, 0x1234, 0, 0x4020);
     }},
    {11, kWqeMaskedFetchAdd, 7, 4, 64,
     [](Bytes& e) {
         rdma(e, 16, 0, 0x3030, 0x66);
         ptr(e, 32, 0x20, 0x77, 0, 0x5000);
         ptr(e, 48, 0x20, 0x1234, 0, 0x4030);
     }},
    {12, kWqeSend, 0, 2, 64, [](Bytes& e) { ptr(e, 16, 0x10, 0x1234, 0, 0x6000); }},
    {13, kWqeSend, 0, 2, 64, [](Bytes& e) { ptr(e, 16, 0x10, 0x1234, 0, 0x6100); }},
    {14, kWqeSend, 0, 2, 64, [](Bytes& e) { ptr(e, 16, 0x10, 0x1234, 0, 0x6200); }},
    {15, kWqeMaskedCompareSwap, 1, 5, 64,
     [](Bytes& e) {  // its second block wraps to block 0
         rdma(e, 16, 0, 0x3040, 0x66);
         auto a = zeroed<brask_wqe_extended_atomic_cmp_swap_8byte>();
         a.swap_data[0].swap_data = 0xe0;
         a.swap_data[1].swap_data = 0xe1;
         a.compare_data[0].compare_data = 0xe2;
         a.compare_data[1].compare_data = 0xe3;
         brask_wqe_extended_atomic_cmp_swap_8byte_pack(&a, e.at(32));
     }},
};

// Queue pair 0x6: UD, 4 blocks.
const SendEntry kQp6Entries[] = {
    {0, kWqeSend, 0, 5, 128,
     [](Bytes& e) {  // with an address vector
         auto av = zeroed<brask_wqe_address_vector>();
         av.dca_key_63_32_qkey = 0x11111111u;
         av.destination_qp_dct = 0x9;
         av.rlid_15_0 = 0x3;
         brask_wqe_address_vector_pack(&av, e.at(16));
         ptr(e, 64, 0x80, 0x1234, 0, 0x7000);
     }},
    {2, kWqeSend, 0, 2, 64, [](Bytes& e) { ptr(e, 16, 0x80, 0x1234, 0, 0x7100); }},  // too short for the vector
};

void put_send_entry(Device& dev, u_int16_t q, u_int32_t ring, const SendEntry& s) {
    Bytes e(s.bytes);
    ctrl(e, s.opcode, s.block, s.mode, s.ds, q);
    s.segments(e);
    for (size_t b = 0; b * 64 < e.b.size(); ++b) {
        mailbox_put_queue_entry(dev, kSendQueue, 0, q, ring, s.block + static_cast<u_int32_t>(b), e.at(64 * b), 64);
    }
}

void put_qp(Device& dev, u_int32_t qpn, const ContextImage& common, const ContextImage& req, const ContextImage& resp) {
    mailbox_put_context(dev, kQpCommon, 0, qpn, common.data());
    mailbox_put_context(dev, kRequestor, 0, qpn, req.data());
    mailbox_put_context(dev, kResponder, 0, qpn, resp.data());
}

// A queue pair's requestor in the ready-to-send state.
ContextImage requestor(u_int8_t ts, u_int32_t cq, u_int16_t ci) { return requestor_image(ts, cq, ci, 3); }

void fill_send_queue_5(Device& dev) {
    const u_int32_t q = 0x5, ring = 16;
    put_qp(dev, q, qp_connected_image(1, 4, 0, 0, 0), requestor(0, 0x7, 0x13), rc_responder_image(0, 1, 0x7, 0, 0));
    mailbox_put_context(dev, kSxdc, 0, q, sxd_image(0, 0, 0x15).data());
    for (const SendEntry& s : kQp5Entries) put_send_entry(dev, q, ring, s);
}

void fill_send_queue_6(Device& dev) {
    const u_int32_t q = 0x6, ring = 4;
    put_qp(dev, q, qp_connected_image(1, 2, 0, 0, 0), requestor(3, 0x7, 0), rc_responder_image(3, 1, 0x7, 0, 0));
    mailbox_put_context(dev, kSxdc, 0, q, sxd_image(0, 0, 0x2).data());
    for (const SendEntry& s : kQp6Entries) put_send_entry(dev, q, ring, s);
}

void scatter_entries(Bytes& e, size_t first, u_int32_t k) {
    for (u_int32_t j = 0; j < 3; ++j)
        ptr(e, first + 16 * j, 0x40 * (j + 1), 0x100 + j, 0, 0x10000 * (k + 1) + 0x1000 * j);
}

}  // namespace

void fill_norrel_queues(Device& dev) {
    // Completion queue 0x7 and its doorbell record.
    mailbox_put_context(dev, kCq, 0, 0x7, cq_image(2, 0x2, 0, 0, 0x1000 >> 3).data());
    mailbox_put_host_word(dev, 0x1000, 0x3);
    for (u_int32_t k = 0; k < 4; ++k) {
        Bytes e(64);
        for (u_int32_t i = 0; i < 16; ++i) e.word(i, 0xc0de0000u + 0x100 * k + i);
        mailbox_put_queue_entry(dev, kCompletionQueue, 0, 0x7, 4, k, e.at(0), 64);
    }

    // Completion queue 0x8 of 128-byte entries; its doorbell record lies
    // above 4 GiB (cipa_1 1, cipa_0 2: host 0x100000010) and holds 0x12a.
    {
        auto c = zeroed<brask_hw_cqc>();
        c.cqc_valid = 1;
        c.cqe_128b_size = 1;
        c.log2_size = 1;
        c.producer_index = 1;
        c.cipa_1 = 1;
        c.cipa_0 = 2;
        mailbox_put_context(dev, kCq, 0, 0x8, context_image(c, brask_hw_cqc_pack).data());
        mailbox_put_host_word(dev, 0x100000010ull, 0x12a);
        for (u_int32_t k = 0; k < 2; ++k) {
            Bytes e(128);
            for (u_int32_t w = 0; w < 32; ++w) e.word(w, 0xcafe0000u + 0x100 * k + w);
            mailbox_put_queue_entry(dev, kCompletionQueue, 0, 0x8, 2, k, e.at(0), 128);
        }
    }

    // Event queue 0x4.
    mailbox_put_context(dev, kEq, 0, 0x4, cq_image(1, 1, 1, 0, 0).data());
    for (u_int32_t k = 0; k < 2; ++k) {
        auto q = zeroed<brask_sw_eqe>();
        q.event_type = static_cast<u_int8_t>(0x0a + k);
        q.owner = static_cast<u_int8_t>(k);
        q.signature = 0x5a;
        Bytes e(64);
        brask_sw_eqe_pack(&q, e.at(0));
        mailbox_put_queue_entry(dev, kEventQueue, 0, 0x4, 2, k, e.at(0), 64);
    }

    // Shared receive queue 0x6 and its doorbell record.
    {
        auto s = zeroed<brask_hw_srq>();
        s.srq_valid = 1;
        s.cq_number = 0x7;
        s.rwqe_buffer_size = 1;
        s.rwqe_stride = 2;
        s.e2e_pa_33_2 = 0x2000 >> 2;
        mailbox_put_context(dev, kSrq, 0, 0x6, context_image(s, brask_hw_srq_pack).data());
        mailbox_put_host_word(dev, 0x2000, 0x1);
        for (u_int32_t k = 0; k < 2; ++k) {
            Bytes e(64);
            auto n = zeroed<brask_wqe_srq_next>();
            n.next_wqe_index = static_cast<u_int16_t>(k + 1);
            brask_wqe_srq_next_pack(&n, e.at(0));
            scatter_entries(e, 16, k);
            mailbox_put_queue_entry(dev, kSharedRq, 0, 0x6, 2, k, e.at(0), 64);
        }
    }

    // Queue pair 0xa: the receive queue with signature segments.
    put_qp(dev, 0xa, qp_connected_image(1, 0, 1, 2, 1), requestor(0, 0x7, 0),
           rc_responder_image(0, 1, 0x7, 0, 0x3000 >> 2));
    mailbox_put_host_word(dev, 0x3000, 0x2);
    for (u_int32_t k = 0; k < 2; ++k) {
        Bytes e(64);
        auto s = zeroed<brask_wqe_signature>();
        s.signature = static_cast<u_int8_t>(0xab + k);
        brask_wqe_signature_pack(&s, e.at(0));
        scatter_entries(e, 16, k);
        mailbox_put_queue_entry(dev, kReceiveQueue, 0, 0xa, 2, k, e.at(0), 64);
    }

    fill_send_queue_5(dev);
    fill_send_queue_6(dev);
}

void fill_norrel_full_send_queue(Device& dev, u_int32_t log2_blocks) {
    const u_int32_t q = 0x20;
    put_qp(dev, q, qp_connected_image(1, static_cast<u_int8_t>(log2_blocks), 0, 0, 0), requestor(0, 0x7, 0),
           rc_responder_image(0, 1, 0x7, 0, 0));
    mailbox_put_context(dev, kSxdc, 0, q, sxd_image(0, 0, 0).data());
    // The mailbox wraps indexes at the ring size it is given: one stored
    // entry answers for every block of the ring.
    Bytes e(64);
    ctrl(e, kWqeSend, 0, 0, 4, q);
    ptr(e, 16, 0x100, 0x1234, 0, 0x8000);
    ptr(e, 32, 0x100, 0x1234, 0, 0x8100);
    ptr(e, 48, 0x100, 0x1234, 0, 0x8200);
    mailbox_put_queue_entry(dev, kSendQueue, 0, q, 1, 0, e.at(0), 64);
}

}  // namespace devsim
