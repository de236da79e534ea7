// The simulated hardware tracer on its own, driven by bus accesses as the
// tracer library would drive it: recording, the FIFO ring, routing, the read
// gateway, the CR-space filter, timestamps, the generator and the scenarios.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "devsim.h"
#include "models/hw_tracer.h"
#include "hw_tracer_regs.h"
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

// Case records print as their label, which names their cases too.
template <class T>
auto operator<<(std::ostream& os, const T& c) -> decltype(static_cast<void>(c.label), os) {
    return os << c.label;
}
template <class T>
std::string label_of(const testing::TestParamInfo<T>& i) {
    return i.param.label;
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

// ---- what is recorded, per family ----

struct RouteCase {
    const char* label;
    const char* personality;
    regs::Family f;
    regs::Field spoil;  // written after start_fifo
    u_int32_t value;
    bool to_memory;  // the events go to memory instead
};

class HwTracerRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(HwTracerRoute, NothingIsRecordedUnlessActiveAndRoutedToTheFifo) {
    const RouteCase& c = GetParam();
    Device d(P(c.personality));
    start_fifo(d, c.f);
    set(d, c.spoil, c.value);
    EXPECT_EQ(devsim::tracer_run(d, heartbeats(3)), c.to_memory ? 3u : 0u);
    EXPECT_EQ(devsim::tracer_fifo_fill(d), 0u);
    EXPECT_EQ(devsim::tracer_memory_events(d).size(), c.to_memory ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Families, HwTracerRoute,
    ::testing::Values(
        // clang-format off
        RouteCase{"fx_inactive",         "fenn",   regs::FX,  regs::kMaps[regs::FX].active,          0, false},
        RouteCase{"wz_core_array_off",   "gorv",   regs::WZ,  regs::kMaps[regs::WZ].core_array_off,  1, false},
        RouteCase{"qk4_units_masked",    "kurren", regs::QK4, regs::kMaps[regs::QK4].unit_mask,      0, false},
        RouteCase{"vq_event_disabled",   "trelle", regs::VQ,  regs::Field{0x70400, 0, 32},           0, false},
        RouteCase{"qk4_memory_writes",   "kurren", regs::QK4, regs::kMaps[regs::QK4].no_mem_write,   0, true},
        RouteCase{"nrl_pci_not_stopped", "brask",  regs::NRL, regs::kMaps[regs::NRL].pci_stop,       0, true}),
    // clang-format on
    label_of<RouteCase>);

struct OverflowCase {
    const char* label;
    const char* personality;
    regs::Family f;
    int lost_bit;  // of the event word
};

class HwTracerOverflow : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(HwTracerOverflow, SetsTheLostBit) {
    const OverflowCase& c = GetParam();
    Device d(P(c.personality));
    start_fifo(d, c.f);
    devsim::tracer_set_overflow(d, true);
    devsim::tracer_run(d, heartbeats(1));
    devsim::tracer_set_overflow(d, false);
    devsim::tracer_run(d, heartbeats(1));
    const std::vector<devsim::TracerRecord> h = devsim::tracer_history(d);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ((h[0].word >> c.lost_bit) & 1, 1u);
    EXPECT_EQ((h[1].word >> c.lost_bit) & 1, 0u);
    EXPECT_EQ(devsim::tracer_event_id_of(d, h[0].word), kHeartbeat);
}

INSTANTIATE_TEST_SUITE_P(Families, HwTracerOverflow,
                         ::testing::Values(OverflowCase{"fx", "fenn", regs::FX, 7},
                                           OverflowCase{"wz", "gorv", regs::WZ, 7},
                                           OverflowCase{"nrl", "brask", regs::NRL, 63}),
                         label_of<OverflowCase>);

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

struct ScenarioCase {
    const char* label;
    const char* name;
    u_int32_t addr, mask, want;  // every read of addr shows `want` in `mask`
    bool release;                // a release between the reads does not change that
};

class HwTracerScenario : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(HwTracerScenario, HoldsItsRegisters) {
    const ScenarioCase& c = GetParam();
    const devsim::Scenario* s = devsim::find_scenario(c.name);
    ASSERT_NE(s, nullptr);
    Device d(P(s->personality.c_str()));
    s->fill(d);
    for (int i = 0; i < 3; ++i) {
        u_int32_t w = 0;
        ASSERT_EQ(d.read(c.addr, &w), 0);
        EXPECT_EQ(w & c.mask, c.want) << "read " << i;
        if (c.release) {
            ASSERT_EQ(d.write(c.addr, 0), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HwTracerScenario,
    ::testing::Values(
        // clang-format off
        ScenarioCase{"palisk_tracer_locked", "palisk-tracer-locked", 0x70280, regs::kGwLock, 0,             true},
        ScenarioCase{"palisk_tracer_busy",   "palisk-tracer-busy",   0x70280, regs::kGwBusy, regs::kGwBusy, false},
        ScenarioCase{"quenta_split_slices",  "quenta-split-slices",  0x24600, 0x70,          0x40,          false}),
    // clang-format on
    label_of<ScenarioCase>);

// ---- the chunk writer of host memory ----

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
    const char* label;
    const char* personality;
    regs::Family f;
    u_int64_t start;   // where the buffer's first byte lies
    u_int32_t chunks;  // of the buffer that setup_tracer_host_buffer makes
};

class HwTracerWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(HwTracerWriter, EventsLandInTheFamilysOrderAndThePointerWraps) {
    const WriterCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Families, HwTracerWriter,
                         ::testing::Values(WriterCase{"fx", "fenn", regs::FX, devsim::kTracerBufferBase, 8},
                                           WriterCase{"qk4", "kurren", regs::QK4, devsim::kTracerPage, 8},
                                           WriterCase{"vq", "trelle", regs::VQ, devsim::kTracerPage, 8},
                                           WriterCase{"wz", "gorv", regs::WZ, devsim::kTracerPage, 16},
                                           WriterCase{"nrl", "brask", regs::NRL, devsim::kTracerPage, 32}),
                         label_of<WriterCase>);

// What holds the writer: each event it takes then is dropped.
struct HoldCase {
    const char* label;
    const char* personality;
    regs::Family f;
    bool host_buffer;  // setup_tracer_host_buffer; without it no region is behind the key
    int events;
    u_int64_t dropped;
    int mem_ptr;  // the chunk the writer is held at, -1: not looked at
    std::vector<std::pair<regs::Field, u_int32_t>> writes;
};

class HwTracerHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HwTracerHold, LimitAndStopHoldTheWriter) {
    const HoldCase& c = GetParam();
    Device d(P(c.personality));
    if (c.host_buffer) devsim::setup_tracer_host_buffer(d);
    start_memory(d, c.f);
    for (const auto& w : c.writes) set(d, w.first, w.second);
    EXPECT_EQ(devsim::tracer_run(d, heartbeats(c.events)), static_cast<u_int32_t>(c.events)) << "taken, not stored";
    EXPECT_EQ(devsim::tracer_memory_dropped(d), c.dropped);
    if (c.mem_ptr >= 0) {
        EXPECT_EQ(get(d, regs::kMaps[c.f].mem_ptr), static_cast<u_int32_t>(c.mem_ptr));
    }
}

const regs::Field kFxLimit = regs::kMemMaps[regs::FX].ptr_limit, kFxOn = regs::kMemMaps[regs::FX].limit_enable;
const regs::Field kWzLimit = regs::kMemMaps[regs::WZ].ptr_limit, kWzOn = regs::kMemMaps[regs::WZ].limit_enable;
const regs::Field kWzStop = regs::kMaps[regs::WZ].stop_addr;

// fx: the limit holds the writer at its chunk, and 8 of the 40 events find
// no room; wz counts the limit in pages minus 1, so all ones holds page 0;
// with the limit off, the stop word holds it; nrl without a region behind
// its key stores nothing.
INSTANTIATE_TEST_SUITE_P(
    Families, HwTracerHold,
    ::testing::Values(
        // clang-format off
        HoldCase{"fx_limit_holds_its_chunk", "fenn",  regs::FX,  true,  40, 8, 1,  {{kFxLimit, 1}, {kFxOn, 1}}},
        HoldCase{"wz_limit_all_ones",        "gorv",  regs::WZ,  true,  5,  5, -1, {{kWzLimit, 0x1ff}, {kWzOn, 1}}},
        HoldCase{"wz_stop",                  "gorv",  regs::WZ,  true,  2,  2, -1, {{kWzLimit, 0x1ff}, {kWzOn, 0}, {kWzStop, 1}}},
        HoldCase{"nrl_without_a_region",     "brask", regs::NRL, false, 3,  3, -1, {}}),
    // clang-format on
    label_of<HoldCase>);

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

}  // namespace
