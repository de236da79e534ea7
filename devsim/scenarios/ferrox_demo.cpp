// The built-in Ferrox scenario (see ferrox_demo.h for what it holds). Every
// record and ring entry is packed with the generated codecs, so its bytes
// are the ones the register databases decode.
#include "ferrox_demo.h"

#include <string.h>

#include <set>
#include <tuple>
#include <vector>

#include "ferrox_layouts.h"
#include "gateway_regs.h"
#include "models/memory_models.h"
#include "tools_layouts.h"

namespace devsim {

namespace {

using namespace qpcgw;

constexpr u_int32_t kQpcCtl = kMainBase + qpcgw::kCtl;
constexpr u_int64_t kKeySpan = 0x10000;

u_int64_t key_phys(u_int32_t key) { return 0x40000000ull + static_cast<u_int64_t>(key) * kKeySpan; }

struct Refusals {
    std::map<std::pair<u_int32_t, u_int32_t>, u_int8_t> status;  // (source, index) -> status
    bool hooked = false;
};

struct Record {
    u_int8_t b[128];
    Record() { memset(b, 0, sizeof b); }
};

Record send_qp(u_int8_t ts, u_int8_t port, u_int32_t qpn, u_int8_t wqbb, u_int8_t size_code, u_int8_t pair_code,
               u_int32_t page_offset, u_int16_t ci, u_int32_t pd) {
    ferrox_SQPC c;
    memset(&c, 0, sizeof c);
    c.line0.state = 3;
    c.line0.port_number = port;
    c.line1.ts = ts;
    c.line1.wqbb = wqbb;
    c.line1.wqe_buffer_size = size_code;
    c.line1.wqe_pair_buffer_size = pair_code;
    c.line1.pd = pd;
    c.line1.wqe_page_offset = page_offset;
    c.line2.wqe_consumer_index = ci;
    c.line3.qp_number = qpn;
    Record r;
    ferrox_SQPC_pack(&c, r.b);
    return r;
}

Record recv_qp(u_int8_t ts, u_int8_t port, u_int32_t qpn, u_int8_t stride, u_int8_t size_code, u_int32_t page_offset,
               u_int16_t ci, u_int16_t pi) {
    ferrox_RQPC c;
    memset(&c, 0, sizeof c);
    c.line0.state = 3;
    c.line0.port_number = port;
    c.line1.ts = ts;
    c.line1.wqe_stride = stride;
    c.line1.wqe_buffer_size = size_code;
    c.line1.pd = 0x42;
    c.line1.wqe_page_offset = page_offset;
    c.line2.wqe_consumer_index = ci;
    c.line2.wqe_producer_index_srq_e2e_produce_index = pi;
    c.line3.qp_number = qpn;
    Record r;
    ferrox_RQPC_pack(&c, r.b);
    return r;
}

Record queue(u_int32_t number, u_int8_t size_code, u_int32_t offset, u_int32_t pi, u_int32_t ci) {
    ferrox_CQC c;
    memset(&c, 0, sizeof c);
    c.line0.ci = ci;
    c.line0.pi = pi;
    c.line0.offset = offset;
    c.line1.state = 1;
    c.line1.size = size_code;
    c.line1.cqn = number;
    Record r;
    ferrox_CQC_pack(&c, r.b);
    return r;
}

std::vector<u_int8_t> cqe(u_int32_t qpn, bool send, u_int16_t counter) {
    tools_cqe e;
    memset(&e, 0, sizeof e);
    e.ctrl1.qpn = qpn;
    e.srq_rqpn = 0x12;
    e.ctrl2.byte_cnt = 0x40;
    e.ctrl2.wqe_counter = counter;
    e.ctrl2.opcode = 10;
    e.ctrl2.s_r = send ? 1 : 0;
    std::vector<u_int8_t> b(64, 0);
    tools_cqe_pack(&e, b.data());
    return b;
}

std::vector<u_int8_t> lso_entry() {
    tools_swqe_lso e;
    memset(&e, 0, sizeof e);
    e.ctrl.opcode = 14;
    e.ctrl.ds = 4;
    e.lso_hdr_size = 6;
    e.mss = 0x5dc;
    std::vector<u_int8_t> b(64, 0);
    tools_swqe_lso_pack(&e, b.data());
    const u_int8_t hdr[6] = {0x45, 0x00, 0x00, 0x3c, 0x1c, 0x46};
    memcpy(b.data() + 20, hdr, sizeof hdr);
    return b;
}

}  // namespace

void ferrox_put_record(Device& dev, u_int32_t source, u_int32_t index, const u_int8_t* image128) {
    QpcRecord& rec = qpc_record(dev, kMainBase, source, index);
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    for (u_int32_t k = 0; k < 32; ++k) {
        const u_int8_t* p = image128 + 4 * k;
        rec[k] = static_cast<u_int32_t>(p[0]) << 24 | static_cast<u_int32_t>(p[1]) << 16 |
                 static_cast<u_int32_t>(p[2]) << 8 | p[3];
    }
}

void ferrox_put_key(Device& dev, u_int32_t key) {
    FerroxKey k;
    k.key = key;
    k.va = 0;
    k.length = kKeySpan;
    for (u_int64_t off = 0; off < kKeySpan; off += SimMemory::kPage) k.pages.push_back(key_phys(key) + off);
    ferrox_add_key(dev, k);
}

void ferrox_put_bytes(Device& dev, u_int32_t key, u_int64_t va, const u_int8_t* bytes, size_t n) {
    if (va >= kKeySpan || n > kKeySpan - va) return;
    memory(dev).write(key_phys(key) + va, bytes, n);
}

void ferrox_refuse_record(Device& dev, u_int32_t source, u_int32_t index, u_int8_t status) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    Refusals& r = model_state<Refusals>(dev);
    r.status[{source, index}] = status;
    if (r.hooked) return;
    r.hooked = true;
    // Asked before the gateway model: a started request for a refused
    // record completes at once with its status and brings nothing.
    dev.on_write(kQpcCtl, [](Device& d, u_int32_t addr, u_int32_t v) {
        if (!(v & gw::kBusy)) return false;
        const u_int32_t idx = d.peek(kMainBase + kIndex);
        const Refusals& rs = model_state<Refusals>(d);
        auto it = rs.status.find({(idx >> kSourceShift) & kSourceMask, idx & kNumberMask});
        if (it == rs.status.end()) return false;
        d.poke(addr, (v & ~gw::kBusy & ~kStatusMask) | it->second);
        return true;
    });
}

void fill_ferrox_demo(Device& dev) {
    model_state<Refusals>(dev, true);
    for (u_int32_t addr : {0x30108u, 0x30114u, 0x30120u, 0x3012Cu, 0x30138u}) dev.poke(addr, 4);
    dev.poke(kMcgShiftWord, 0);
    dev.poke(0x78CC0, (0x5a << 4) | (1 << 12) | (2 << 15));
    dev.poke(0x78AA0, (0x3c << 4) | (1 << 12));
    dev.poke(0x1c1d0, 0);
    dev.poke(0x1c1f0, 0x80000000u);

    // ---- send queue of QP 5: 16 blocks of 64 bytes at 0x1040
    ferrox_put_record(dev, kSnd, 5, send_qp(0, 1, 5, 2, 4, 3, 0x1000, 21, 0x42).b);
    ferrox_put_key(dev, 0x500);
    {
        std::vector<u_int8_t> ring(16 * 64, 0);
        tools_swqe_ps s;
        memset(&s, 0, sizeof s);
        s.ctrl.opcode = 10;
        s.ctrl.ds = 2;
        s.ps.byte_count = 0x40;
        s.ps.lkey = 0x500;
        s.ps.local_address_63_32 = 0x1;
        s.ps.local_address_31_0 = 0x23456780;
        tools_swqe_ps_pack(&s, ring.data());
        for (int blk = 1; blk < 15; ++blk) {
            tools_swqe n;
            memset(&n, 0, sizeof n);
            n.ctrl.ds = 1;
            n.ctrl.src_remote_buffer = static_cast<u_int32_t>(blk);
            tools_swqe_pack(&n, ring.data() + 64 * blk);
        }
        // 512 bytes from block 15: its first block at the end of the ring,
        // the other seven from the ring's start (over blocks 0 to 6).
        std::vector<u_int8_t> big(512, 0);
        tools_swqe_inline in;
        memset(&in, 0, sizeof in);
        in.ctrl.opcode = 10;
        in.ctrl.ds = 32;
        in.in_line.is_inline = 1;
        in.in_line.byte_count = 0x1e0;
        tools_swqe_inline_pack(&in, big.data());
        memcpy(ring.data() + 15 * 64, big.data(), 64);
        ferrox_put_bytes(dev, 0x500, 0x1040, ring.data(), ring.size());
    }
    // ---- receive queue of QP 5: 8 blocks of 64 bytes at 0x2000 (same key)
    ferrox_put_record(dev, kRcv, 5, recv_qp(0, 1, 5, 2, 3, 0x2000, 2, 4).b);
    {
        std::vector<u_int8_t> ring(8 * 64, 0);
        for (int blk = 0; blk < 8; ++blk) {
            tools_ps p;
            memset(&p, 0, sizeof p);
            p.ps.byte_count = 0x100u + static_cast<u_int32_t>(blk);
            p.ps.lkey = 0x500;
            p.ps.local_address_31_0 = 0x8000u + 0x100u * static_cast<u_int32_t>(blk);
            tools_ps_pack(&p, ring.data() + 64 * blk);
        }
        ferrox_put_bytes(dev, 0x500, 0x2000, ring.data(), ring.size());
    }
    ferrox_put_record(dev, kRcv, 8, recv_qp(0, 1, 8, 7, 2, 0x2000, 0, 0).b);
    {
        ferrox_RSSC c;
        memset(&c, 0, sizeof c);
        c.line0.port_number = 1;
        c.line1.ts = 10;
        c.line1.indirection_qpn_base = 0x20;
        c.line1.log_indirection_size = 3;
        c.line3.qp_number = 11;
        Record r;
        ferrox_RSSC_pack(&c, r.b);
        ferrox_put_record(dev, kRcv, 11, r.b);
    }
    // ---- UD send queues with a large-send entry, on each port kind
    ferrox_put_record(dev, kSnd, 9, send_qp(3, 1, 9, 2, 2, 0, 0x3000, 0, 0x42).b);
    ferrox_put_record(dev, kSnd, 10, send_qp(3, 2, 10, 2, 2, 0, 0x3000, 0, 0x42).b);
    ferrox_put_key(dev, 0x900);
    ferrox_put_key(dev, 0xa00);
    {
        std::vector<u_int8_t> e = lso_entry();
        ferrox_put_bytes(dev, 0x900, 0x3000, e.data(), e.size());
        ferrox_put_bytes(dev, 0xa00, 0x3000, e.data(), e.size());
    }
    ferrox_put_record(dev, kSnd, 12, send_qp(4, 1, 12, 2, 2, 0, 0x3000, 0, 0x42).b);
    // ---- shared receive queue 2
    ferrox_put_record(dev, kSrq, 2, recv_qp(0, 1, 2, 2, 2, 0x2800, 1, 3).b);
    ferrox_put_key(dev, 0x200);
    // ---- completion queues
    ferrox_put_record(dev, kCmp, 3, queue(3, 4, 0x10, 2, 1).b);
    ferrox_put_key(dev, 0x33c);
    {
        std::vector<u_int8_t> a = cqe(9, true, 0), b = cqe(10, true, 1);
        ferrox_put_bytes(dev, 0x33c, 0x400, a.data(), a.size());
        ferrox_put_bytes(dev, 0x33c, 0x440, b.data(), b.size());
    }
    ferrox_put_record(dev, kCmp, 4, queue(4, 2, 0x20, 0, 0).b);
    ferrox_put_key(dev, 0x43c);
    {
        std::vector<u_int8_t> a = cqe(10, true, 0);
        ferrox_put_bytes(dev, 0x43c, 0x800, a.data(), a.size());
    }
    ferrox_put_record(dev, kCmp, 6, queue(6, 1, 0x30, 0, 0).b);
    ferrox_put_key(dev, 0x63c);
    {
        std::vector<u_int8_t> a = cqe(0x77, true, 0), b = cqe(0x77, true, 1);
        ferrox_put_bytes(dev, 0x63c, 0xc00, a.data(), a.size());
        ferrox_put_bytes(dev, 0x63c, 0xc40, b.data(), b.size());
    }
    // ---- event queue 7
    ferrox_put_record(dev, kEqe, 7, queue(7, 6, 3, 70, 66).b);
    ferrox_put_key(dev, 0x75a);
    {
        std::vector<u_int8_t> block(64, 0);
        tools_eqe e;
        memset(&e, 0, sizeof e);
        e.event_type = 0x11;
        e.event_data_0 = 0x1000;
        tools_eqe_pack(&e, block.data());
        e.event_type = 0x22;
        e.event_data_0 = 0x2000;
        e.owner = 1;
        tools_eqe_pack(&e, block.data() + 32);
        ferrox_put_bytes(dev, 0x75a, 0x300, block.data(), block.size());
    }
    // ---- multicast groups
    {
        Record r;
        ferrox_lomar_hw_mcg_hdr_ctl ctl;
        memset(&ctl, 0, sizeof ctl);
        ctl.protocol = 1;
        ctl.vep_num = 3;
        ctl.port = 1;
        ferrox_lomar_hw_mcg_hdr_ctl_pack(&ctl, r.b);
        ferrox_lomar_non_ib_hw_mcg_hdr_mgi mgi;
        memset(&mgi, 0, sizeof mgi);
        mgi.vlan_present = 1;
        mgi.vlan_id = 0x64;
        mgi.mac_47_32 = 0x0002;
        mgi.mac_31_0 = 0xc9000001u;
        ferrox_lomar_non_ib_hw_mcg_hdr_mgi_pack(&mgi, r.b + 16);
        ferrox_put_record(dev, kMcg, 2, r.b);
    }
    {
        ferrox_B0_MCG g;
        memset(&g, 0, sizeof g);
        g.ctl.protocol = 0;
        g.ctl.member_cnt = 2;
        g.member[0].qpn = 5;
        g.member[1].qpn = 9;
        Record r;
        ferrox_B0_MCG_pack(&g, r.b);
        ferrox_put_record(dev, kMcg, 3, r.b);
    }
    for (u_int32_t src : {kSnd, kRcv}) {
        ferrox_refuse_record(dev, src, 0x1a, 0x23);
        ferrox_refuse_record(dev, src, 0x77, 0x23);
    }
}

}  // namespace devsim
