// The TPT (0xa1d00) and PXT (0xc2600) gateways of Brask devices. Each has
// a control word with a read-to-take semaphore and a status word whose bit
// 30 is busy. The TPT gateway resolves the address in its parameter words
// 17-25 (physical, through a memory key, or through an MTT pointer); with
// access type 1 it writes the result words (0 syndrome, 3 bytes covered,
// 5 and 6 the physical address), with access type 0 it feeds the PXT read
// that was started before it: that read stays busy until the TPT request
// runs. A PXT write goes to the physical address in its data words 3 and 4.
#include <string.h>

#include "devsim_model.h"
#include "memory_models.h"

namespace devsim {

namespace {

constexpr u_int32_t kSem = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;
constexpr u_int32_t kTptCtl = 0xa1d00, kTptData = 0xa1d18;
constexpr u_int32_t kPxtCtl = 0xc2600, kPxtStatus = 0xc2604, kPxtData = 0xc26ec;
constexpr u_int32_t kPxtWords = 5 + 64;
constexpr int kBrask = 12;

struct Segment {
    u_int64_t pa;
    u_int64_t len;
};

struct BraskState {
    bool tpt_pending = false, pxt_pending = false;
    bool pxt_read_waiting = false;
    u_int32_t pxt_read_len = 0;
    std::map<std::pair<u_int16_t, u_int32_t>, BraskRegion> mkeys;
    std::map<std::pair<u_int16_t, u_int64_t>, BraskRegion> mtts;
};

u_int32_t tpt(Device& d, u_int32_t i) { return d.peek(kTptData + 4 * i); }
u_int32_t pxt(Device& d, u_int32_t i) { return d.peek(kPxtData + 4 * i); }

// Resolves the TPT request for `n` bytes into physical pieces; `covered`
// gets the bytes that lie in physically contiguous pages from the start.
u_int32_t resolve(BraskState& st, Device& d, u_int64_t n, std::vector<Segment>* segs, u_int64_t* covered) {
    const u_int32_t type = (tpt(d, 18) >> 24) & 3;
    const u_int16_t gvmi = tpt(d, 20) & 0xffff;
    const BraskRegion* r = nullptr;
    u_int64_t addr;
    if (type == 2) {
        addr = (u_int64_t(tpt(d, 24)) << 32) | tpt(d, 25);
        segs->push_back({addr, n});
        *covered = n;
        return 0;
    } else if (type == 0) {
        addr = (u_int64_t(tpt(d, 24)) << 32) | tpt(d, 25);
        auto it = st.mkeys.find({gvmi, tpt(d, 22)});
        if (it != st.mkeys.end()) r = &it->second;
    } else if (type == 1) {
        addr = tpt(d, 22) & 0x7fffffffu;
        u_int64_t ptr = (u_int64_t(tpt(d, 24) & 0xffff) << 32) | tpt(d, 25);
        auto it = st.mtts.find({gvmi, ptr});
        if (it != st.mtts.end()) r = &it->second;
    } else {
        return 1;
    }
    if (!r) return 1;
    if (addr < r->va || addr - r->va > r->length || n > r->length - (addr - r->va)) return 2;
    u_int64_t off = addr - r->va, left = n;
    bool contiguous = true;
    *covered = 0;
    while (left) {
        u_int64_t page = off / SimMemory::kPage, in = off % SimMemory::kPage;
        if (page >= r->pages.size()) return 2;
        u_int64_t m = SimMemory::kPage - in < left ? SimMemory::kPage - in : left;
        Segment s{r->pages[page] + in, m};
        if (!segs->empty() && segs->back().pa + segs->back().len != s.pa) contiguous = false;
        if (contiguous) *covered += m;
        segs->push_back(s);
        off += m;
        left -= m;
    }
    return 0;
}

void run_tpt(BraskState& st, Device& d) {
    const u_int32_t access = (tpt(d, 19) >> 24) & 7;
    std::vector<Segment> segs;
    u_int64_t covered = 0;
    if (access == 1) {
        u_int32_t syn = resolve(st, d, tpt(d, 23), &segs, &covered);
        u_int64_t pa = segs.empty() ? 0 : segs.front().pa;
        d.poke(kTptData + 0, syn);
        d.poke(kTptData + 4 * 3, syn ? 0 : static_cast<u_int32_t>(covered));
        d.poke(kTptData + 4 * 5, static_cast<u_int32_t>(pa >> 32));
        d.poke(kTptData + 4 * 6, static_cast<u_int32_t>(pa));
        return;
    }
    if (!st.pxt_read_waiting) {
        d.poke(kTptData, 3);
        return;
    }
    const u_int32_t n = st.pxt_read_len;
    u_int32_t syn = resolve(st, d, n, &segs, &covered);
    d.poke(kTptData, syn);
    if (!syn) {
        std::vector<u_int8_t> bytes;
        for (const Segment& s : segs) {
            size_t at = bytes.size();
            bytes.resize(at + s.len);
            memory(d).read(s.pa, bytes.data() + at, s.len);
        }
        bytes.resize((bytes.size() + 3) & ~size_t(3), 0);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            u_int32_t w = (u_int32_t(bytes[i]) << 24) | (u_int32_t(bytes[i + 1]) << 16) |
                          (u_int32_t(bytes[i + 2]) << 8) | bytes[i + 3];
            d.poke(kPxtData + 4 * 5 + static_cast<u_int32_t>(i), w);
        }
    }
    d.poke(kPxtData + 4 * 3, syn);
    st.pxt_read_waiting = false;
    d.poke(kPxtStatus, 0);
}

void run_pxt(BraskState& st, Device& d, u_int32_t v) {
    const u_int32_t op = (v >> 28) & 3;
    const u_int32_t n = (v >> 19) & 0x1ff;
    if (op == 1) {
        st.pxt_read_waiting = true;
        st.pxt_read_len = n > 256 ? 256 : n;
        d.poke(kPxtStatus, kBusy);
        return;
    }
    if (op == 2 && n <= 256) {
        u_int64_t pa = (u_int64_t(pxt(d, 3)) << 32) | pxt(d, 4);
        std::vector<u_int8_t> bytes((n + 3) & ~3u);
        for (u_int32_t i = 0; i < bytes.size(); i += 4) {
            u_int32_t w = pxt(d, 5 + i / 4);
            bytes[i] = w >> 24;
            bytes[i + 1] = w >> 16;
            bytes[i + 2] = w >> 8;
            bytes[i + 3] = w;
        }
        memory(d).write(pa, bytes.data(), n);
    }
    d.poke(kPxtStatus, 0);
}

// Semaphore reads and the writes that commit a take, for one gateway.
template <bool BraskState::*Pending>
bool sem_read(Device& d, u_int32_t addr, u_int32_t& value) {
    value = d.peek(addr);
    if (!(value & kSem)) model_state<BraskState>(d).*Pending = true;
    return true;
}

template <bool BraskState::*Pending>
void commit(Device& d, u_int32_t ctl) {
    BraskState& st = model_state<BraskState>(d);
    if (st.*Pending) {
        st.*Pending = false;
        d.poke(ctl, d.peek(ctl) | kSem);
    }
}

}  // namespace

void brask_add_mkey(Device& dev, u_int32_t mkey, const BraskRegion& r) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    model_state<BraskState>(dev).mkeys[{r.gvmi, mkey}] = r;
}

void brask_add_mtt(Device& dev, u_int64_t mtt_ptr, const BraskRegion& r) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    model_state<BraskState>(dev).mtts[{r.gvmi, mtt_ptr}] = r;
}

}  // namespace devsim

DEVSIM_MODEL(brask_gw) {
    using namespace devsim;
    model_state<BraskState>(dev, true);
    if (dev.personality().kind != kBrask) return;
    dev.on_read(kTptCtl, sem_read<&BraskState::tpt_pending>);
    dev.on_read(kPxtCtl, sem_read<&BraskState::pxt_pending>);
    dev.on_write(kTptCtl, kTptData + 4 * 25, [](Device& d, u_int32_t addr, u_int32_t v) {
        commit<&BraskState::tpt_pending>(d, kTptCtl);
        if (addr != kTptCtl) return false;
        if (v & kBusy) {
            run_tpt(model_state<BraskState>(d), d);
            v &= ~kBusy;
        }
        d.poke(kTptCtl, v);
        return true;
    });
    dev.on_write(kPxtCtl, kPxtData + 4 * (kPxtWords - 1), [](Device& d, u_int32_t addr, u_int32_t v) {
        commit<&BraskState::pxt_pending>(d, kPxtCtl);
        if (addr != kPxtCtl) return false;
        BraskState& st = model_state<BraskState>(d);
        if (v == 0) {
            st.pxt_read_waiting = false;
            d.poke(kPxtStatus, 0);
        } else if (v & kBusy) {
            run_pxt(st, d, v);
            v &= ~kBusy;
        }
        d.poke(kPxtCtl, v);
        return true;
    });
}
