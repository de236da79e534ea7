// The TPT (0xa1d00) and PXT (0xc2600) gateways of Brask devices. Each has
// a control word with a read-to-take semaphore and a status word whose bit
// 30 is busy. The TPT gateway resolves the address in its parameter words
// 17-25 (physical, through a memory key, or through an MTT pointer); with
// access type 1 it writes the result words (0 syndrome, 3 bytes covered,
// 5 and 6 the physical address), with access type 0 it feeds the PXT read
// that was started before it: that read stays busy until the TPT request
// runs. A PXT write goes to the physical address in its data words 3 and 4.
#include "devsim_model.h"
#include "gateway_model.h"

namespace devsim {

namespace {

using namespace brgw;
using gw::kBusy;

struct BraskState {
    bool pxt_read_waiting = false;
    u_int32_t pxt_read_len = 0;
    std::map<std::pair<u_int16_t, u_int32_t>, BraskRegion> mkeys;
    std::map<std::pair<u_int16_t, u_int64_t>, BraskRegion> mtts;
};

u_int32_t tpt(Device& d, u_int32_t i) { return d.peek(tpt_word(i)); }
u_int32_t pxt(Device& d, u_int32_t i) { return d.peek(pxt_word(i)); }

// Resolves the TPT request for `n` bytes into physical pieces; `covered`
// gets the bytes that lie in physically contiguous pages from the start.
u_int32_t resolve(BraskState& st, Device& d, u_int64_t n, std::vector<MemSegment>* segs, u_int64_t* covered) {
    const u_int32_t type = (tpt(d, kTptAddrType) >> 24) & 3;
    const u_int16_t gvmi = tpt(d, kTptGvmi) & 0xffff;
    const BraskRegion* r = nullptr;
    u_int64_t addr;
    if (type == kPhysical) {
        addr = (u_int64_t(tpt(d, kTptHi)) << 32) | tpt(d, kTptLo);
        segs->push_back({addr, n});
        *covered = n;
        return 0;
    } else if (type == kThroughMkey) {
        addr = (u_int64_t(tpt(d, kTptHi)) << 32) | tpt(d, kTptLo);
        auto it = st.mkeys.find({gvmi, tpt(d, kTptKey)});
        if (it != st.mkeys.end()) r = &it->second;
    } else if (type == kThroughMtt) {
        addr = tpt(d, kTptKey) & 0x7fffffffu;
        u_int64_t ptr = (u_int64_t(tpt(d, kTptHi) & 0xffff) << 32) | tpt(d, kTptLo);
        auto it = st.mtts.find({gvmi, ptr});
        if (it != st.mtts.end()) r = &it->second;
    } else {
        return kUnknownKey;
    }
    if (!r) return kUnknownKey;
    const bool inside = region_pieces(r->va, r->length, r->pages, addr, n, segs);
    *covered = 0;
    for (size_t i = 0; i < segs->size(); ++i) {
        if (i > 0 && (*segs)[i - 1].pa + (*segs)[i - 1].len != (*segs)[i].pa) break;
        *covered += (*segs)[i].len;
    }
    if (!inside) return kOutOfRange;
    return 0;
}

void run_tpt(BraskState& st, Device& d) {
    const u_int32_t access = (tpt(d, kTptAccess) >> 24) & 7;
    std::vector<MemSegment> segs;
    u_int64_t covered = 0;
    if (access == kTranslate) {
        u_int32_t syn = resolve(st, d, tpt(d, kTptLength), &segs, &covered);
        u_int64_t pa = segs.empty() ? 0 : segs.front().pa;
        d.poke(tpt_word(kTptSyndrome), syn);
        d.poke(tpt_word(kTptCovered), syn ? 0 : static_cast<u_int32_t>(covered));
        d.poke(tpt_word(kTptPaHi), static_cast<u_int32_t>(pa >> 32));
        d.poke(tpt_word(kTptPaLo), static_cast<u_int32_t>(pa));
        return;
    }
    if (!st.pxt_read_waiting) {
        d.poke(tpt_word(kTptSyndrome), kNoPxtRead);
        return;
    }
    const u_int32_t n = st.pxt_read_len;
    u_int32_t syn = resolve(st, d, n, &segs, &covered);
    d.poke(tpt_word(kTptSyndrome), syn);
    if (!syn) window_from_memory(d, pxt_word(kPxtFirstData), segs);
    d.poke(pxt_word(kPxtSyndrome), syn);
    st.pxt_read_waiting = false;
    d.poke(kPxtStatus, 0);
}

void run_pxt(BraskState& st, Device& d, u_int32_t v) {
    const u_int32_t op = (v >> kPxtOpcodeShift) & 3;
    const u_int32_t n = (v >> kPxtLengthShift) & kPxtLengthMask;
    if (op == kPxtRead) {
        st.pxt_read_waiting = true;
        st.pxt_read_len = n > kPxtMaxBytes ? kPxtMaxBytes : n;
        d.poke(kPxtStatus, kBusy);
        return;
    }
    if (op == kPxtWrite && n <= kPxtMaxBytes) {
        const u_int64_t pa = (u_int64_t(pxt(d, kPxtPaHi)) << 32) | pxt(d, kPxtPaLo);
        memory_from_window(d, pxt_word(kPxtFirstData), {{pa, n}});
    }
    d.poke(kPxtStatus, 0);
}

}  // namespace

void brask_add_mkey(Device& dev, u_int32_t mkey, const BraskRegion& r) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    model_state<BraskState>(dev).mkeys[{r.gvmi, mkey}] = r;
}

bool brask_mkey_address(Device& dev, u_int16_t gvmi, u_int32_t mkey, u_int64_t va, u_int64_t* pa) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    const BraskState& st = model_state<BraskState>(dev);
    auto it = st.mkeys.find({gvmi, mkey});
    if (it == st.mkeys.end()) return false;
    const BraskRegion& r = it->second;
    if (va < r.va || va - r.va >= r.length) return false;
    const u_int64_t off = va - r.va;
    const u_int64_t page = off / SimMemory::kPage;
    if (page >= r.pages.size()) return false;
    *pa = r.pages[page] + off % SimMemory::kPage;
    return true;
}

void brask_add_mtt(Device& dev, u_int64_t mtt_ptr, const BraskRegion& r) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    model_state<BraskState>(dev).mtts[{r.gvmi, mtt_ptr}] = r;
}

}  // namespace devsim

DEVSIM_MODEL(brask_gw) {
    using namespace devsim;
    model_state<BraskState>(dev, true);
    if (!is_norrel(dev.personality())) return;
    install_gateway_semaphore(dev, kTptCtl, [](Device& d, u_int32_t v) {
        if (v & kBusy) {
            run_tpt(model_state<BraskState>(d), d);
            v &= ~kBusy;
        }
        return v;
    });
    install_gateway_semaphore(dev, kPxtCtl, [](Device& d, u_int32_t v) {
        BraskState& st = model_state<BraskState>(d);
        if (v == 0) {
            st.pxt_read_waiting = false;
            d.poke(kPxtStatus, 0);
        } else if (v & kBusy) {
            run_pxt(st, d, v);
            v &= ~kBusy;
        }
        return v;
    });
}
