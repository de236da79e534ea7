// The outbound memory gateway: a 512-byte data window, a control word
// with a read-to-take semaphore, start and busy bits, and the address,
// count and translation words. Ferrox adapters have it at 0x41c00 and at
// the alternative blocks 0x36000, 0x81c00 and 0x1e800, with 5-bit command
// codes and virtual addressing through memory keys; Kurren and Trelle
// switches at 0x40400 and Gorv at 0x40800, with a read bit, the byte count
// in the control word and physical addresses only.
#include "devsim_model.h"
#include "gateway_model.h"
#include "identity_regs.h"

namespace devsim {

namespace {

using namespace obgw;
using gw::kBusy;

struct Block {
    u_int32_t base;
    bool ferrox;
};

struct ObState {
    std::vector<Block> blocks;
    std::map<u_int32_t, FerroxKey> keys;
};

// Resolves [va, va + n) through a key into physical pieces; 0 or a syndrome.
u_int32_t translate(const ObState& st, Device& d, u_int32_t base, u_int64_t va, u_int64_t n,
                    std::vector<MemSegment>* out) {
    auto it = st.keys.find(d.peek(base + kKey));
    if (it == st.keys.end()) return kUnknownKey;
    const FerroxKey& k = it->second;
    if (!(d.peek(base + kConfig) & kConfigIgnorePd) && k.pd != d.peek(base + kPd)) return kUnknownKey;
    if (!region_pieces(k.va, k.length, k.pages, va, n, out)) return kOutOfRange;
    return 0;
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
    std::vector<MemSegment> segs;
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
    const Block blk = model_state<ObState>(dev).blocks[index];
    install_gateway_semaphore(dev, blk.base + kCtl, [index](Device& d, u_int32_t v) {
        if (v == 0 || !(v & kBusy)) return v;
        ObState& st = model_state<ObState>(d);
        const Block& b = st.blocks[index];
        const u_int32_t syn = execute(st, d, b, v);
        const u_int32_t syn_mask = b.ferrox ? kFerroxSyndromeMask : kSwitchSyndromeMask;
        return (v & ~kBusy & ~syn_mask) | (syn & syn_mask);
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
    } else if (kind == kinds::Kurren || kind == kinds::Trelle) {
        st.blocks.push_back({kKurrenTrelleBlock, false});
    } else if (kind == kinds::Gorv) {
        st.blocks.push_back({kGorvBlock, false});
    }
    for (size_t i = 0; i < st.blocks.size(); ++i) install_block(dev, i);
}
