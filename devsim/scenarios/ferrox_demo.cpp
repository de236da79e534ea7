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

// Opcodes of send-queue entries and of the completions they make.
enum WqeOpcode : u_int8_t { kWqeSend = 10, kWqeSendLso = 14 };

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
    e.ctrl2.opcode = kWqeSend;
    e.ctrl2.s_r = send ? 1 : 0;
    std::vector<u_int8_t> b(64, 0);
    tools_cqe_pack(&e, b.data());
    return b;
}

std::vector<u_int8_t> lso_entry() {
    tools_swqe_lso e;
    memset(&e, 0, sizeof e);
    e.ctrl.opcode = kWqeSendLso;
    e.ctrl.ds = 4;
    e.lso_hdr_size = 6;
    e.mss = 0x5dc;
    std::vector<u_int8_t> b(64, 0);
    tools_swqe_lso_pack(&e, b.data());
    const u_int8_t hdr[6] = {0x45, 0x00, 0x00, 0x3c, 0x1c, 0x46};
    memcpy(b.data() + 20, hdr, sizeof hdr);
    return b;
}

// ---- the scenario's rows ----

struct CrWord {
    u_int32_t addr;
    u_int32_t value;
};

const CrWord kCrWords[] = {
    // 16 contexts of each kind.
    {0x30108, 4},
    {0x30114, 4},
    {0x30120, 4},
    {0x3012C, 4},
    {0x30138, 4},
    // Multicast groups without an index shift.
    {kMcgShiftWord, 0},
    // Event rings: key byte 0x5a, 64-byte entries, offset shift 2.
    {0x78CC0, (0x5a << 4) | (1 << 12) | (2 << 15)},
    // Completion rings: key byte 0x3c, 64-byte entries.
    {0x78AA0, (0x3c << 4) | (1 << 12)},
    // Port 1 InfiniBand, port 2 Ethernet.
    {0x1c1d0, 0},
    {0x1c1f0, 0x80000000u},
};

// Receive side of QP 11: RSS.
Record rss_qp() {
    ferrox_RSSC c;
    memset(&c, 0, sizeof c);
    c.line0.port_number = 1;
    c.line1.ts = 10;
    c.line1.indirection_qpn_base = 0x20;
    c.line1.log_indirection_size = 3;
    c.line3.qp_number = 11;
    Record r;
    ferrox_RSSC_pack(&c, r.b);
    return r;
}

// Group 2: Ethernet, no members.
Record ethernet_group() {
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
    return r;
}

// Group 3: two members, QPs 5 and 9.
Record member_group() {
    ferrox_B0_MCG g;
    memset(&g, 0, sizeof g);
    g.ctl.protocol = 0;
    g.ctl.member_cnt = 2;
    g.member[0].qpn = 5;
    g.member[1].qpn = 9;
    Record r;
    ferrox_B0_MCG_pack(&g, r.b);
    return r;
}

struct RecordRow {
    u_int32_t source;
    u_int32_t index;
    Record record;
};

const std::vector<RecordRow>& records() {
    static const std::vector<RecordRow> rows = {
        // Send queue of QP 5: 16 blocks of 64 bytes at 0x1040.
        {kSnd, 5, send_qp(0, 1, 5, 2, 4, 3, 0x1000, 21, 0x42)},
        // Receive queue of QP 5: 8 blocks of 64 bytes at 0x2000 (same key).
        {kRcv, 5, recv_qp(0, 1, 5, 2, 3, 0x2000, 2, 4)},
        {kRcv, 8, recv_qp(0, 1, 8, 7, 2, 0x2000, 0, 0)},
        {kRcv, 11, rss_qp()},
        // UD send queues with a large-send entry, on each port kind.
        {kSnd, 9, send_qp(3, 1, 9, 2, 2, 0, 0x3000, 0, 0x42)},
        {kSnd, 10, send_qp(3, 2, 10, 2, 2, 0, 0x3000, 0, 0x42)},
        {kSnd, 12, send_qp(4, 1, 12, 2, 2, 0, 0x3000, 0, 0x42)},
        {kSrq, 2, recv_qp(0, 1, 2, 2, 2, 0x2800, 1, 3)},
        {kCmp, 3, queue(3, 4, 0x10, 2, 1)},
        {kCmp, 4, queue(4, 2, 0x20, 0, 0)},
        {kCmp, 6, queue(6, 1, 0x30, 0, 0)},
        {kEqe, 7, queue(7, 6, 3, 70, 66)},
        {kMcg, 2, ethernet_group()},
        {kMcg, 3, member_group()},
    };
    return rows;
}

// Memory keys of the rings.
const u_int32_t kKeys[] = {0x500, 0x900, 0xa00, 0x200, 0x33c, 0x43c, 0x63c, 0x75a};

// The send ring of QP 5: block 0 a SEND with a pointer, blocks 1-14 NOP, and
// at block 15 the first block of a 512-byte inline SEND (its other seven
// blocks would wrap over blocks 0 to 6).
std::vector<u_int8_t> send_ring_5() {
    std::vector<u_int8_t> ring(16 * 64, 0);
    tools_swqe_ps s;
    memset(&s, 0, sizeof s);
    s.ctrl.opcode = kWqeSend;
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
    std::vector<u_int8_t> big(512, 0);
    tools_swqe_inline in;
    memset(&in, 0, sizeof in);
    in.ctrl.opcode = kWqeSend;
    in.ctrl.ds = 32;
    in.in_line.is_inline = 1;
    in.in_line.byte_count = 0x1e0;
    tools_swqe_inline_pack(&in, big.data());
    memcpy(ring.data() + 15 * 64, big.data(), 64);
    return ring;
}

// The receive ring of QP 5: 8 pointer entries.
std::vector<u_int8_t> recv_ring_5() {
    std::vector<u_int8_t> ring(8 * 64, 0);
    for (int blk = 0; blk < 8; ++blk) {
        tools_ps p;
        memset(&p, 0, sizeof p);
        p.ps.byte_count = 0x100u + static_cast<u_int32_t>(blk);
        p.ps.lkey = 0x500;
        p.ps.local_address_31_0 = 0x8000u + 0x100u * static_cast<u_int32_t>(blk);
        tools_ps_pack(&p, ring.data() + 64 * blk);
    }
    return ring;
}

// Entry 0 of event queue 7: an event (type 0x11) in bytes 0-31 and another
// (type 0x22) in bytes 32-63.
std::vector<u_int8_t> event_block() {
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
    return block;
}

struct BytesRow {
    u_int32_t key;
    u_int64_t va;
    std::vector<u_int8_t> bytes;
};

const std::vector<BytesRow>& ring_bytes() {
    // clang-format off
    static const std::vector<BytesRow> rows = {
        {0x500, 0x1040, send_ring_5()},
        {0x500, 0x2000, recv_ring_5()},
        {0x900, 0x3000, lso_entry()},
        {0xa00, 0x3000, lso_entry()},
        {0x33c, 0x400, cqe(9, true, 0)},
        {0x33c, 0x440, cqe(10, true, 1)},
        {0x43c, 0x800, cqe(10, true, 0)},
        {0x63c, 0xc00, cqe(0x77, true, 0)},
        {0x63c, 0xc40, cqe(0x77, true, 1)},
        {0x75a, 0x300, event_block()},
    };
    // clang-format on
    return rows;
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
    for (const CrWord& w : kCrWords) dev.poke(w.addr, w.value);
    for (const RecordRow& r : records()) ferrox_put_record(dev, r.source, r.index, r.record.b);
    for (u_int32_t key : kKeys) ferrox_put_key(dev, key);
    for (const BytesRow& r : ring_bytes()) ferrox_put_bytes(dev, r.key, r.va, r.bytes.data(), r.bytes.size());
    for (u_int32_t src : {kSnd, kRcv}) {
        for (u_int32_t index : {0x1au, 0x77u}) ferrox_refuse_record(dev, src, index, 0x23);
    }
}

}  // namespace devsim
