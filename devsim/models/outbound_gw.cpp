// The outbound memory gateway: a 512-byte data window, a control word
// with a read-to-take semaphore, start and busy bits, and the address,
// count and translation words. Ferrox adapters have it at 0x41c00 and at
// the alternative blocks 0x36000, 0x81c00 and 0x1e800, with 5-bit command
// codes and virtual addressing through memory keys; Kurren and Trelle
// switches at 0x40400 and Gorv at 0x40800, with a read bit, the byte count
// in the control word and physical addresses only.
#include <string.h>

#include "devsim_model.h"
#include "memory_models.h"

namespace devsim {

namespace {

constexpr u_int32_t kSem = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;
constexpr u_int32_t kCtl = 0x200, kConfig = 0x204, kCount = 0x208, kPd = 0x20c, kKey = 0x214,
                    kPaHi = 0x218, kPaLo = 0x21c, kVaHi = 0x224, kVaLo = 0x228;
constexpr u_int32_t kWindow = 512;

enum Kind { Vexor = 6, VexorB0 = 7, Kurren = 8, Trelle = 9, Gorv = 10, Fenn = 11, Lomar = 13 };

struct Block {
    u_int32_t base;
    bool ferrox;
    bool pending_take = false;
};

struct ObState {
    std::vector<Block> blocks;
    std::map<u_int32_t, FerroxKey> keys;
};

struct Segment {
    u_int64_t pa;
    u_int64_t len;
};

// Resolves [va, va + n) through a key into physical pieces; 0 or a syndrome.
u_int32_t translate(const ObState& st, Device& d, u_int32_t base, u_int64_t va, u_int64_t n,
                    std::vector<Segment>* out) {
    auto it = st.keys.find(d.peek(base + kKey));
    if (it == st.keys.end()) return 1;
    const FerroxKey& k = it->second;
    if (!(d.peek(base + kConfig) & 0x40) && k.pd != d.peek(base + kPd)) return 1;
    if (va < k.va || va - k.va > k.length || n > k.length - (va - k.va)) return 2;
    u_int64_t off = va - k.va;
    while (n) {
        u_int64_t page = off / SimMemory::kPage, in = off % SimMemory::kPage;
        if (page >= k.pages.size()) return 2;
        u_int64_t m = SimMemory::kPage - in < n ? SimMemory::kPage - in : n;
        out->push_back({k.pages[page] + in, m});
        off += m;
        n -= m;
    }
    return 0;
}

void window_from_memory(Device& d, u_int32_t base, const std::vector<Segment>& segs) {
    std::vector<u_int8_t> bytes;
    for (const Segment& s : segs) {
        size_t at = bytes.size();
        bytes.resize(at + s.len);
        memory(d).read(s.pa, bytes.data() + at, s.len);
    }
    bytes.resize((bytes.size() + 3) & ~size_t(3), 0);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        u_int32_t w = (u_int32_t(bytes[i]) << 24) | (u_int32_t(bytes[i + 1]) << 16) | (u_int32_t(bytes[i + 2]) << 8) |
                      bytes[i + 3];
        d.poke(base + static_cast<u_int32_t>(i), w);
    }
}

void memory_from_window(Device& d, u_int32_t base, const std::vector<Segment>& segs) {
    u_int64_t total = 0;
    for (const Segment& s : segs) total += s.len;
    std::vector<u_int8_t> bytes((total + 3) & ~u_int64_t(3));
    for (size_t i = 0; i < bytes.size(); i += 4) {
        u_int32_t w = d.peek(base + static_cast<u_int32_t>(i));
        bytes[i] = w >> 24;
        bytes[i + 1] = w >> 16;
        bytes[i + 2] = w >> 8;
        bytes[i + 3] = w;
    }
    size_t at = 0;
    for (const Segment& s : segs) {
        memory(d).write(s.pa, bytes.data() + at, s.len);
        at += s.len;
    }
}

// Runs the command written as `v`; returns the syndrome.
u_int32_t execute(ObState& st, Device& d, const Block& b, u_int32_t v) {
    const u_int32_t base = b.base;
    u_int64_t pa = (u_int64_t(d.peek(base + kPaHi)) << 32) | d.peek(base + kPaLo);
    if (!b.ferrox) {
        const u_int64_t n = (v >> 10) & 0x3ff;
        if (n > kWindow) return 3;
        if (v & 0x20000000u) {
            window_from_memory(d, base, {{pa, n}});
        } else {
            memory_from_window(d, base, {{pa, n}});
        }
        return 0;
    }
    const u_int32_t cmd = (v >> 25) & 0x1f;
    const u_int64_t n = (d.peek(base + kCount) >> 16) & 0x3ff;
    const bool virt = !(d.peek(base + kConfig) & 0x8);
    if (n > kWindow) return 3;
    std::vector<Segment> segs;
    if (virt) {
        u_int64_t va = (u_int64_t(d.peek(base + kVaHi)) << 32) | d.peek(base + kVaLo);
        u_int32_t syn = translate(st, d, base, va, cmd == 8 ? 1 : n, &segs);
        if (syn) return syn;
    } else {
        segs.push_back({pa, n});
    }
    switch (cmd) {
        case 1:
            window_from_memory(d, base, segs);
            return 0;
        case 4:
            memory_from_window(d, base, segs);
            return 0;
        case 8:
            pa = segs.empty() ? pa : segs.front().pa;
            d.poke(base + kPaHi, static_cast<u_int32_t>(pa >> 32));
            d.poke(base + kPaLo, static_cast<u_int32_t>(pa));
            return 0;
        default:
            return 3;
    }
}

void install_block(Device& dev, size_t index) {
    ObState& st0 = model_state<ObState>(dev);
    const u_int32_t base = st0.blocks[index].base;
    dev.on_read(base + kCtl, [index](Device& d, u_int32_t addr, u_int32_t& value) {
        Block& b = model_state<ObState>(d).blocks[index];
        value = d.peek(addr);
        if (!(value & kSem)) b.pending_take = true;
        return true;
    });
    dev.on_write(base, base + kVaLo, [index](Device& d, u_int32_t addr, u_int32_t v) {
        ObState& st = model_state<ObState>(d);
        Block& b = st.blocks[index];
        const u_int32_t ctl = b.base + kCtl;
        if (b.pending_take) {
            b.pending_take = false;
            d.poke(ctl, d.peek(ctl) | kSem);
        }
        if (addr != ctl) return false;
        if (v == 0 || !(v & kBusy)) {
            d.poke(ctl, v);
            return true;
        }
        u_int32_t syn = execute(st, d, b, v);
        const u_int32_t syn_mask = b.ferrox ? 0x7u : 0xffu;
        d.poke(ctl, (v & ~kBusy & ~syn_mask) | (syn & syn_mask));
        return true;
    });
}

}  // namespace

void ferrox_add_key(Device& dev, const FerroxKey& k) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    model_state<ObState>(dev).keys[k.key] = k;
}

}  // namespace devsim

DEVSIM_MODEL(outbound_gw) {
    using namespace devsim;
    ObState& st = model_state<ObState>(dev, true);
    const int kind = dev.personality().kind;
    if (kind == Vexor || kind == VexorB0 || kind == Fenn || kind == Lomar) {
        for (u_int32_t base : {0x41c00u, 0x36000u, 0x81c00u, 0x1e800u}) st.blocks.push_back({base, true});
    } else if (kind == Kurren || kind == Trelle) {
        st.blocks.push_back({0x40400u, false});
    } else if (kind == Gorv) {
        st.blocks.push_back({0x40800u, false});
    }
    for (size_t i = 0; i < st.blocks.size(); ++i) install_block(dev, i);
}
