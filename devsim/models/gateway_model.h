// What the memory-side gateway models (outbound_gw, qpc_gw, brask_gw)
// share: the read-to-take semaphore of a control word, the walk of a
// request through the 4 KiB pages of a translated region, and the copies
// between a gateway's data window (big-endian words) and the memory behind
// it.
#ifndef DEVSIM_MODELS_GATEWAY_MODEL_H
#define DEVSIM_MODELS_GATEWAY_MODEL_H

#include <sys/types.h>

#include <vector>

#include "devsim.h"
#include "gateway_regs.h"
#include "memory_models.h"

namespace devsim {

// Installs the semaphore of the gateway control word `ctl`, as the device
// has it: bit 31 of the word itself, one for every agent on the bus. The read
// that shows it clear takes it, so that the word reads with bit 31 set from
// that read on, for every reader, the taker included. The device does not
// know who took it: whatever is written to the word is stored, the semaphore
// bit as written, so writing 0 releases it whoever writes it, and a command
// started by an agent that does not hold it runs all the same. A write stores
// what `on_ctl(dev, value)` returns (the command's outcome).
template <class OnCtl>
void install_gateway_semaphore(Device& dev, u_int32_t ctl, OnCtl on_ctl) {
    dev.on_read(ctl, [](Device& d, u_int32_t addr, u_int32_t& value) {
        value = d.peek(addr);
        // A semaphore that fault injection shows taken was not free to take.
        if (!(d.as_read(addr, value) & gw::kSem)) d.poke(addr, value | gw::kSem);
        return true;
    });
    dev.on_write(ctl, [on_ctl](Device& d, u_int32_t addr, u_int32_t v) {
        d.poke(addr, on_ctl(d, v));
        return true;
    });
}

// One physically contiguous piece of a request.
struct MemSegment {
    u_int64_t pa;
    u_int64_t len;
};

// The pieces of [va, va + n) in a region of `length` bytes from `region_va`
// whose page i lies at pages[i]; false when the request leaves the region.
inline bool region_pieces(u_int64_t region_va, u_int64_t length, const std::vector<u_int64_t>& pages, u_int64_t va,
                          u_int64_t n, std::vector<MemSegment>* out) {
    if (va < region_va || va - region_va > length || n > length - (va - region_va)) return false;
    u_int64_t off = va - region_va;
    while (n) {
        const u_int64_t page = off / SimMemory::kPage, in = off % SimMemory::kPage;
        if (page >= pages.size()) return false;
        const u_int64_t m = SimMemory::kPage - in < n ? SimMemory::kPage - in : n;
        out->push_back({pages[page] + in, m});
        off += m;
        n -= m;
    }
    return true;
}

// The bytes of the pieces, in order, into the data window from `window`
// (the last word padded with zeros).
inline void window_from_memory(Device& d, u_int32_t window, const std::vector<MemSegment>& segs) {
    std::vector<u_int8_t> bytes;
    for (const MemSegment& s : segs) {
        size_t at = bytes.size();
        bytes.resize(at + s.len);
        memory(d).read(s.pa, bytes.data() + at, s.len);
    }
    bytes.resize((bytes.size() + 3) & ~size_t(3), 0);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        u_int32_t w = (u_int32_t(bytes[i]) << 24) | (u_int32_t(bytes[i + 1]) << 16) | (u_int32_t(bytes[i + 2]) << 8) |
                      bytes[i + 3];
        d.poke(window + static_cast<u_int32_t>(i), w);
    }
}

// The data window from `window` into the pieces, in order.
inline void memory_from_window(Device& d, u_int32_t window, const std::vector<MemSegment>& segs) {
    u_int64_t total = 0;
    for (const MemSegment& s : segs) total += s.len;
    std::vector<u_int8_t> bytes((total + 3) & ~u_int64_t(3));
    for (size_t i = 0; i < bytes.size(); i += 4) {
        u_int32_t w = d.peek(window + static_cast<u_int32_t>(i));
        bytes[i] = w >> 24;
        bytes[i + 1] = w >> 16;
        bytes[i + 2] = w >> 8;
        bytes[i + 3] = w;
    }
    size_t at = 0;
    for (const MemSegment& s : segs) {
        memory(d).write(s.pa, bytes.data() + at, s.len);
        at += s.len;
    }
}

}  // namespace devsim

#endif
