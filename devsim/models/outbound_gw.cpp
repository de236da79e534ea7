// The outbound memory gateway: a 512-byte data window, a control word
// with a read-to-take semaphore, start and busy bits, and the address,
// count and translation words. Ferrox adapters have it at 0x41c00 and at
// the alternative blocks 0x36000, 0x81c00 and 0x1e800, with 5-bit command
// codes and virtual addressing through memory keys; Kurren and Trelle
// switches at 0x40400 and Gorv at 0x40800, with a read bit, the byte count
// in the control word and physical addresses only.
#include <string.h>

#include "devsim_model.h"
#include "gateway_regs.h"
#include "memory_models.h"

namespace devsim {

namespace {

using namespace obgw;
using gw::kBusy;
using gw::kSem;

enum Kind { Kurren = 8, Trelle = 9, Gorv = 10 };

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
    if (it == st.keys.end()) return kUnknownKey;
    const FerroxKey& k = it->second;
    if (!(d.peek(base + kConfig) & kConfigIgnorePd) && k.pd != d.peek(base + kPd)) return kUnknownKey;
    if (va < k.va || va - k.va > k.length || n > k.length - (va - k.va)) return kOutOfRange;
    u_int64_t off = va - k.va;
    while (n) {
        u_int64_t page = off / SimMemory::kPage, in = off % SimMemory::kPage;
        if (page >= k.pages.size()) return kOutOfRange;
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
        const u_int64_t n = (v >> kSwitchCountShift) & 0x3ff;
        if (n > kWindowBytes) return kBadCommand;
        if (v & kSwitchReadBit) {
            window_from_memory(d, base, {{pa, n}});
        } else {
            memory_from_window(d, base, {{pa, n}});
        }
        return 0;
    }
    const u_int32_t cmd = (v >> kFerroxCmdShift) & 0x1f;
    const u_int64_t n = (d.peek(base + kCount) >> 16) & 0x3ff;
    const bool virt = !(d.peek(base + kConfig) & kConfigPhysical);
    if (n > kWindowBytes) return kBadCommand;
    std::vector<Segment> segs;
    if (virt) {
        u_int64_t va = (u_int64_t(d.peek(base + kVaHi)) << 32) | d.peek(base + kVaLo);
        u_int32_t syn = translate(st, d, base, va, cmd == kCmdTranslate ? 1 : n, &segs);
        if (syn) return syn;
    } else {
        segs.push_back({pa, n});
    }
    switch (cmd) {
        case kCmdRead:
            window_from_memory(d, base, segs);
            return 0;
        case kCmdWrite:
            memory_from_window(d, base, segs);
            return 0;
        case kCmdTranslate:
            pa = segs.empty() ? pa : segs.front().pa;
            d.poke(base + kPaHi, static_cast<u_int32_t>(pa >> 32));
            d.poke(base + kPaLo, static_cast<u_int32_t>(pa));
            return 0;
        default:
            return kBadCommand;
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
        const u_int32_t syn_mask = b.ferrox ? kFerroxSyndromeMask : kSwitchSyndromeMask;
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
    if (is_ferrox(dev.personality())) {
        for (u_int32_t base : kFerroxBlocks) st.blocks.push_back({base, true});
    } else if (kind == Kurren || kind == Trelle) {
        st.blocks.push_back({kKurrenTrelleBlock, false});
    } else if (kind == Gorv) {
        st.blocks.push_back({kGorvBlock, false});
    }
    for (size_t i = 0; i < st.blocks.size(); ++i) install_block(dev, i);
}
