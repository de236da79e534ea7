// The simulated hardware tracer on its own, driven by bus accesses as the
// tracer library would drive it: recording, the FIFO ring, routing, the read
// gateway, the CR-space filter, timestamps, the generator and the scenarios.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devsim.h"
#include "models/hw_tracer.h"
#include "models/hw_tracer_regs.h"
#include "models/memory_models.h"
#include "scenarios/scenarios.h"
#include "scenarios/tracer_runs.h"

namespace {

using devsim::Device;
using devsim::TracerKind;
using devsim::TracerStep;
namespace regs = devsim::tracer_regs;

const devsim::Personality& P(const char* n) { return *devsim::find_personality(n); }

void set(Device& d, const regs::Field& f, u_int32_t v) { ASSERT_EQ(d.write(f.addr, f.put(d.peek(f.addr), v)), 0); }

u_int32_t get(Device& d, const regs::Field& f) {
    u_int32_t w = 0;
    EXPECT_EQ(d.read(f.addr, &w), 0);
    return f.get(w);
}

// HEARTBEAT (event 6) of the built-in tables: one enable bit, bit 6 of the
// family's first enable word.
constexpr u_int32_t kHeartbeat = 6;
u_int32_t enable_word(regs::Family f) { return f == regs::FX ? 0x81b00 : f == regs::NRL ? 0x66600 : 0x70400; }

// An active tracer keeping its events in the FIFO, with HEARTBEAT enabled
// and every unit allowed.
void start_fifo(Device& d, regs::Family f) {
    const regs::Map& m = regs::kMaps[f];
    if (m.core_array_off.present()) set(d, m.core_array_off, 0);
    if (m.no_mem_write.present()) set(d, m.no_mem_write, 1);
    if (m.pci_stop.present()) set(d, m.pci_stop, 1);
    if (m.pop_on_full.present()) set(d, m.pop_on_full, 1);
    if (m.unit_mask.present()) set(d, m.unit_mask, (1u << m.unit_mask.len) - 1);
    set(d, m.active, 1);
    ASSERT_EQ(d.write(enable_word(f), 1u << kHeartbeat), 0);
}

std::vector<TracerStep> heartbeats(int n) {
    std::vector<TracerStep> s;
    for (int i = 0; i < n; ++i) s.push_back({kHeartbeat, 0, static_cast<u_int64_t>(i), 1});
    return s;
}

TEST(HwTracer, FifoRingOverwritesItsOldestEvents) {
    Device d(P("vexor"));
    start_fifo(d, regs::FX);
    EXPECT_EQ(devsim::tracer_run(d, heartbeats(300)), 300u);
    EXPECT_EQ(devsim::tracer_fifo_fill(d), 256u);
    EXPECT_EQ(devsim::tracer_write_slot(d), 300u % 256u);
    const std::vector<u_int64_t> fifo = devsim::tracer_fifo(d);
    const std::vector<devsim::TracerRecord> h = devsim::tracer_history(d);
    EXPECT_EQ(fifo[43], h[299].word);
    EXPECT_EQ(fifo[44], h[300 - 256].word);
    // The fill level reads in pairs.
    EXPECT_EQ(get(d, regs::kMaps[regs::FX].fill_pairs), 128u);
}

TEST(HwTracer, WithoutCyclicModeAFullFifoDropsNewEvents) {
    Device d(P("gorv"));
    start_fifo(d, regs::WZ);
    set(d, regs::kMaps[regs::WZ].pop_on_full, 0);
    EXPECT_EQ(devsim::tracer_run(d, heartbeats(1030)), 1024u);
    EXPECT_EQ(devsim::tracer_dropped(d), 6u);
    EXPECT_EQ(get(d, regs::kMaps[regs::WZ].write_ptr_pairs), 0u);
}

TEST(HwTracer, NothingIsRecordedUnlessActiveAndRoutedToTheFifo) {
    struct Case {
        const char* personality;
        regs::Family f;
        std::function<void(Device&)> spoil;
        bool to_memory;
    } const cases[] = {
        {"fenn", regs::FX, [](Device& d) { set(d, regs::kMaps[regs::FX].active, 0); }, false},
        {"gorv", regs::WZ, [](Device& d) { set(d, regs::kMaps[regs::WZ].core_array_off, 1); }, false},
        {"kurren", regs::QK4, [](Device& d) { set(d, regs::kMaps[regs::QK4].unit_mask, 0); }, false},
        {"trelle", regs::VQ, [](Device& d) { ASSERT_EQ(d.write(0x70400, 0), 0); }, false},
        {"kurren", regs::QK4, [](Device& d) { set(d, regs::kMaps[regs::QK4].no_mem_write, 0); }, true},
        {"brask", regs::NRL, [](Device& d) { set(d, regs::kMaps[regs::NRL].pci_stop, 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.personality);
        Device d(P(c.personality));
        start_fifo(d, c.f);
        c.spoil(d);
        EXPECT_EQ(devsim::tracer_run(d, heartbeats(3)), c.to_memory ? 3u : 0u);
        EXPECT_EQ(devsim::tracer_fifo_fill(d), 0u);
        EXPECT_EQ(devsim::tracer_memory_events(d).size(), c.to_memory ? 3u : 0u);
    }
}

TEST(HwTracer, OverflowModeSetsTheLostBit) {
    for (const char* p : {"fenn", "gorv", "brask"}) {
        SCOPED_TRACE(p);
        Device d(P(p));
        const regs::Family f = std::string(p) == "fenn" ? regs::FX : std::string(p) == "gorv" ? regs::WZ : regs::NRL;
        start_fifo(d, f);
        devsim::tracer_set_overflow(d, true);
        devsim::tracer_run(d, heartbeats(1));
        devsim::tracer_set_overflow(d, false);
        devsim::tracer_run(d, heartbeats(1));
        const std::vector<devsim::TracerRecord> h = devsim::tracer_history(d);
        ASSERT_EQ(h.size(), 2u);
        const int lost_bit = f == regs::NRL ? 63 : 7;
        EXPECT_EQ((h[0].word >> lost_bit) & 1, 1u);
        EXPECT_EQ((h[1].word >> lost_bit) & 1, 0u);
        EXPECT_EQ(devsim::tracer_event_id_of(d, h[0].word), kHeartbeat);
    }
}

TEST(HwTracer, PeriodicTimestampsFollowThePeriodCode) {
    Device d(P("trelle"));
    start_fifo(d, regs::VQ);
    set(d, regs::kMaps[regs::VQ].ts_id, 255);
    set(d, regs::kMaps[regs::VQ].ts_freq, 4);
    devsim::tracer_advance(d, 64);
    EXPECT_TRUE(devsim::tracer_history(d).empty()) << "off until timestamp_for_ever";
    set(d, regs::kMaps[regs::VQ].ts_for_ever, 1);
    devsim::tracer_advance(d, 64);
    const std::vector<devsim::TracerRecord> h = devsim::tracer_history(d);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0].kind, TracerKind::Timestamp);
    EXPECT_EQ(h[0].id, 255u);
    EXPECT_EQ(h[3].word & ((1ull << 56) - 1), 128u);
}

TEST(HwTracer, GatewayLockReadsSetWhileFree) {
    Device d(P("trelle"));
    const u_int32_t gw = regs::kMaps[regs::VQ].gw_addr.addr;
    u_int32_t w = 0;
    ASSERT_EQ(d.read(gw, &w), 0);
    EXPECT_EQ(w >> 30, 2u) << "free, not busy";
    ASSERT_EQ(d.write(gw, 0xe0000000u), 0);
    ASSERT_EQ(d.read(gw, &w), 0);
    EXPECT_EQ(w >> 30, 0u) << "taken, done";
    ASSERT_EQ(d.write(gw, 0), 0);
    ASSERT_EQ(d.read(gw, &w), 0);
    EXPECT_EQ(w >> 31, 1u);
}

TEST(HwTracer, ArmedFilterRecordsTheSyncWordAndATimestamp) {
    Device d(P("trelle"));
    const regs::Map& m = regs::kMaps[regs::VQ];
    start_fifo(d, regs::VQ);
    set(d, m.ts_id, 255);
    set(d, m.ts_after_req, 1);
    set(d, m.unit_mask, 1u << 11);
    ASSERT_EQ(d.write(m.gw_data, regs::kSyncPattern), 0);
    EXPECT_TRUE(devsim::tracer_history(d).empty()) << "not armed";
    set(d, m.cr_en1, 1);
    set(d, m.cr_shft1, 2);
    set(d, m.cr_cfg1, m.gw_data / 4);
    ASSERT_EQ(d.write(m.gw_data + 4, 1), 0);
    EXPECT_TRUE(devsim::tracer_history(d).empty()) << "another word";
    ASSERT_EQ(d.write(m.gw_data, regs::kSyncPattern), 0);
    const std::vector<devsim::TracerRecord> h = devsim::tracer_history(d);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].kind, TracerKind::CrAccess);
    EXPECT_EQ((h[0].word >> 8) & 0xffffffffu, regs::kSyncPattern);
    EXPECT_EQ(h[1].kind, TracerKind::Timestamp);
    EXPECT_EQ(h[1].word & ((1ull << 56) - 1), (h[0].word & 0x7f) + 3);
    // Only the unit that records CR-space transactions lets them through.
    set(d, m.unit_mask, 1);
    ASSERT_EQ(d.write(m.gw_data, regs::kSyncPattern), 0);
    EXPECT_EQ(devsim::tracer_history(d).size(), 2u);
}

TEST(HwTracer, BridgeEventsFollowTheOperationModeOfSliceZero) {
    Device d(P("trelle"));
    EXPECT_EQ(devsim::tracer_member(d), "serdes");
    d.poke(0x4600, 2 << 4);
    EXPECT_EQ(devsim::tracer_member(d), "ethoib");
    start_fifo(d, regs::VQ);
    ASSERT_EQ(d.write(0x70400, 0xffffffffu), 0);
    // ETH_FRAME (8) is an ethoib event, SERDES_LOCK (10) a serdes one.
    EXPECT_EQ(devsim::tracer_run(d, {{8, 0, 1, 1}, {10, 0, 2, 1}}), 1u);
    EXPECT_EQ(devsim::tracer_history(d)[0].id, 8u);
}

TEST(HwTracer, KindsWithoutATracerHaveNoModel) {
    Device d(P("marlo"));
    EXPECT_FALSE(devsim::tracer_present(d));
    EXPECT_EQ(devsim::tracer_run(d, heartbeats(2)), 0u);
}

TEST(HwTracer, Scenarios) {
    struct Case {
        const char* name;
        u_int32_t addr, mask, want;
    } const cases[] = {
        {"palisk-tracer-locked", 0x70280, 0x80000000u, 0},
        {"palisk-tracer-busy", 0x70280, 0x40000000u, 0x40000000u},
        {"quenta-split-slices", 0x24600, 0x70, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const devsim::Scenario* s = devsim::find_scenario(c.name);
        ASSERT_NE(s, nullptr);
        Device d(P(s->personality.c_str()));
        s->fill(d);
        for (int i = 0; i < 3; ++i) {
            u_int32_t w = 0;
            ASSERT_EQ(d.read(c.addr, &w), 0);
            EXPECT_EQ(w & c.mask, c.want);
            // Even a release does not free the held gateway.
            if (std::string(c.name) == "palisk-tracer-locked") {
                ASSERT_EQ(d.write(c.addr, 0), 0);
            }
        }
    }
}

}  // namespace

// ---- the chunk writer of host memory ----

namespace memtest {

// Routes events of an active tracer to memory.
void start_memory(Device& d, regs::Family f) {
    start_fifo(d, f);
    const regs::Map& m = regs::kMaps[f];
    if (m.no_mem_write.present()) set(d, m.no_mem_write, 0);
    if (m.pci_stop.present()) set(d, m.pci_stop, 0);
    if (m.pop_en.present()) set(d, m.pop_en, 1);
    if (m.stop_addr.present()) set(d, m.stop_addr, 0);
}

u_int64_t stored_at(Device& d, u_int64_t addr, bool big_endian) {
    u_int8_t b[8];
    devsim::memory(d).read(addr, b, 8);
    u_int64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= u_int64_t(b[i]) << (big_endian ? 56 - 8 * i : 8 * i);
    return w;
}

struct WriterCase {
    const char* personality;
    regs::Family f;
    u_int64_t start;   // where the buffer's first byte lies
    u_int32_t chunks;  // of the buffer that setup_tracer_host_buffer makes
};

}  // namespace memtest

TEST(HwTracerMemory, EventsLandInTheFamilysOrderAndThePointerWraps) {
    using namespace memtest;
    const WriterCase cases[] = {
        {"fenn", regs::FX, devsim::kTracerBufferBase, 8}, {"kurren", regs::QK4, devsim::kTracerPage, 8},
        {"trelle", regs::VQ, devsim::kTracerPage, 8},     {"gorv", regs::WZ, devsim::kTracerPage, 16},
        {"brask", regs::NRL, devsim::kTracerPage, 32},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.personality);
        Device d(P(c.personality));
        devsim::setup_tracer_host_buffer(d);
        EXPECT_EQ(devsim::tracer_memory_chunks(d), c.chunks);
        start_memory(d, c.f);
        const regs::Map& m = regs::kMaps[c.f];
        const regs::MemMap& mm = regs::kMemMaps[c.f];
        const u_int32_t chunk = m.chunk_events;
        // One chunk and one event more: the pointer moves to chunk 1.
        ASSERT_EQ(devsim::tracer_run(d, heartbeats(static_cast<int>(chunk + 1))), chunk + 1);
        EXPECT_EQ(get(d, m.mem_ptr), 1u);
        const std::vector<u_int64_t> words = devsim::tracer_memory_events(d);
        for (u_int32_t i = 0; i <= chunk; ++i) {
            // fx and wz keep the two events of a pair in swapped slots.
            const u_int32_t slot = mm.pair_swapped ? i ^ 1u : i;
            EXPECT_EQ(stored_at(d, c.start + slot * 8u, mm.big_endian), words[i]) << i;
        }
        EXPECT_EQ(devsim::tracer_memory_dropped(d), 0u);
        // The rest of the ring, and the pointer is back at chunk 0.
        devsim::tracer_run(d, heartbeats(static_cast<int>((c.chunks - 1) * chunk - 1)));
        EXPECT_EQ(get(d, m.mem_ptr), 0u);
        // Writing the pointer starts its chunk afresh.
        devsim::tracer_run(d, heartbeats(3));
        set(d, m.mem_ptr, 0);
        devsim::tracer_run(d, heartbeats(static_cast<int>(chunk)));
        EXPECT_EQ(get(d, m.mem_ptr), 1u);
    }
}

TEST(HwTracerMemory, LimitAndStopHoldTheWriter) {
    using namespace memtest;
    // fx: the limit holds the writer at its chunk.
    {
        Device d(P("fenn"));
        devsim::setup_tracer_host_buffer(d);
        start_memory(d, regs::FX);
        const regs::MemMap& mm = regs::kMemMaps[regs::FX];
        set(d, mm.ptr_limit, 1);
        set(d, mm.limit_enable, 1);
        EXPECT_EQ(devsim::tracer_run(d, heartbeats(40)), 40u);  // taken, but 8 of them dropped
        EXPECT_EQ(get(d, regs::kMaps[regs::FX].mem_ptr), 1u);
        EXPECT_EQ(devsim::tracer_memory_dropped(d), 8u);
    }
    // wz counts the limit in pages minus 1: all ones holds page 0.
    {
        Device d(P("gorv"));
        devsim::setup_tracer_host_buffer(d);
        start_memory(d, regs::WZ);
        const regs::MemMap& mm = regs::kMemMaps[regs::WZ];
        set(d, mm.ptr_limit, 0x1ff);
        set(d, mm.limit_enable, 1);
        devsim::tracer_run(d, heartbeats(5));
        EXPECT_EQ(devsim::tracer_memory_dropped(d), 5u);
        set(d, mm.limit_enable, 0);
        set(d, regs::kMaps[regs::WZ].stop_addr, 1);
        devsim::tracer_run(d, heartbeats(2));
        EXPECT_EQ(devsim::tracer_memory_dropped(d), 7u);
    }
    // nrl without a region behind its key stores nothing.
    {
        Device d(P("brask"));
        start_memory(d, regs::NRL);
        devsim::tracer_run(d, heartbeats(3));
        EXPECT_EQ(devsim::tracer_memory_dropped(d), 3u);
    }
}

TEST(HwTracerMemory, BurstsRunOnTheCountedPolls) {
    Device d(P("gorv"));
    start_fifo(d, regs::WZ);
    const regs::Map& m = regs::kMaps[regs::WZ];
    int idle = 0;
    devsim::tracer_schedule(d, devsim::PollWord::FifoWritePtr, {{2, heartbeats(4)}, {3, heartbeats(2), 0, true}}, 2,
                            [&idle] { ++idle; });
    // Reads of other words are no clock.
    get(d, m.fill_pairs);
    EXPECT_EQ(devsim::tracer_polls(d), 0u);
    get(d, m.write_ptr_pairs);
    EXPECT_EQ(devsim::tracer_fifo_fill(d), 0u);
    // The second poll sees its burst already in the pointer it reads.
    EXPECT_EQ(get(d, m.write_ptr_pairs), 2u);
    EXPECT_EQ(get(d, m.write_ptr_pairs), 3u);  // 2 events and the closing timestamp: 7 in all
    const std::vector<devsim::TracerRecord> h = devsim::tracer_history(d);
    ASSERT_EQ(h.size(), 7u);
    EXPECT_EQ(h.back().kind, TracerKind::Timestamp);
    get(d, m.write_ptr_pairs);
    EXPECT_EQ(idle, 0);
    get(d, m.write_ptr_pairs);
    EXPECT_EQ(idle, 1);
    // While the burst's event is off, polls do not count.
    devsim::tracer_schedule(d, devsim::PollWord::FifoWritePtr, {{1, heartbeats(2)}});
    ASSERT_EQ(d.write(enable_word(regs::WZ), 0), 0);
    get(d, m.write_ptr_pairs);
    EXPECT_EQ(devsim::tracer_polls(d), 0u);
}
