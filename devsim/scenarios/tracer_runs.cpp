#include "tracer_runs.h"

#include "models/hw_tracer.h"
#include "hw_tracer_regs.h"
#include "models/memory_models.h"

namespace devsim {

namespace {

using tracer_regs::Family;

// A device without a tracer is written as an fx one.
Family family_of(const Device& dev) {
    const Family f = tracer_regs::family_of_kind(dev.personality().kind);
    return f == tracer_regs::FAMILIES ? tracer_regs::FX : f;
}

void put(Device& dev, const tracer_regs::Field& f, u_int32_t v) { dev.poke(f.addr, f.put(dev.peek(f.addr), v)); }

// The scripted event of these runs: PKT_RX (id 2) of unit 0, its data
// counting the events of the run.
constexpr u_int32_t kPktRx = 2;
// Idle polls after the last burst before the notice: more than any burst
// needs to be read in pieces of a chunk.
constexpr u_int32_t kIdlePolls = 16;

std::vector<TracerStep> events(u_int64_t first, size_t n) {
    std::vector<TracerStep> v;
    for (size_t i = 0; i < n; ++i) v.push_back({kPktRx, 0, 0x5000 + first + i, 1});
    return v;
}

// A burst of `n` events at counted poll `at`: n - 1 scripted ones and the
// full timestamp that closes them.
TracerBurst burst(u_int32_t at, u_int64_t first, size_t n) { return {at, events(first, n - 1), 1, true}; }

// Bursts at every second counted poll from the second on (the first one is
// where a reader takes its starting point).
std::vector<TracerBurst> bursts(size_t count, size_t n) {
    std::vector<TracerBurst> b;
    for (size_t k = 0; k < count; ++k) b.push_back(burst(static_cast<u_int32_t>(2 + 2 * k), k * n, n));
    return b;
}

}  // namespace

void setup_tracer_host_buffer(Device& dev) {
    const tracer_regs::MemMap& mm = tracer_regs::kMemMaps[family_of(dev)];
    u_int8_t entry[8];
    for (int i = 0; i < 8; ++i) entry[i] = static_cast<u_int8_t>(kTracerPage >> (56 - 8 * i));
    switch (family_of(dev)) {
        case tracer_regs::FX:
            put(dev, mm.buffer_log2, 3);
            put(dev, mm.base_lsb, static_cast<u_int32_t>(kTracerBufferBase >> mm.base_lsb.start));
            put(dev, mm.base_msb, static_cast<u_int32_t>(kTracerBufferBase >> 32));
            memory(dev).fill(kTracerBufferBase, 0xFF, 8 * 32 * 8);
            return;
        case tracer_regs::QK4:
            put(dev, mm.buffer_log2, 3);
            break;
        case tracer_regs::VQ:
            put(dev, mm.max_page_num, 1);
            break;  // 2 x 128 events
        case tracer_regs::WZ:
            put(dev, mm.page_number, 0);
            break;
        case tracer_regs::NRL: {
            put(dev, mm.page_number, 0);
            put(dev, mm.tracer_key, kTracerKey);
            BraskRegion r;
            r.va = 0;
            r.length = SimMemory::kPage;
            r.pages = {kTracerPage};
            brask_add_mkey(dev, kTracerKey, r);
            memory(dev).fill(kTracerPage, 0xFF, SimMemory::kPage);
            return;
        }
        default:
            return;
    }
    put(dev, mm.tlb_lsb, static_cast<u_int32_t>(kTracerTable >> mm.tlb_lsb.start));
    put(dev, mm.tlb_msb, static_cast<u_int32_t>(kTracerTable >> 32));
    memory(dev).write(kTracerTable, entry, 8);
    memory(dev).fill(kTracerPage, 0xFF, SimMemory::kPage);
}

void fill_tracer_fifo_run(Device& dev) {
    setup_tracer_host_buffer(dev);
    const Family f = family_of(dev);
    if (f == tracer_regs::WZ || f == tracer_regs::NRL) {
        tracer_schedule(dev, PollWord::FifoWritePtr, bursts(4, 32), kIdlePolls);
    } else {
        // The first counted look at the fill level is the reader's own.
        tracer_schedule(dev, PollWord::FifoFill, {burst(1, 0, 40)});
    }
}

void fill_tracer_mem_run(Device& dev) {
    setup_tracer_host_buffer(dev);
    const u_int32_t chunk = tracer_regs::kMaps[family_of(dev)].chunk_events;
    tracer_schedule(dev, PollWord::MemPtr, bursts(3, 2 * chunk), kIdlePolls);
}

}  // namespace devsim
