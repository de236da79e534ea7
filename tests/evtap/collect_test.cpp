// Event collection against the simulated tracer: the FIFO reader's old
// events (the big fall, unreadable chunks, families without a write
// pointer), new events on the collector's polls, record mode's limit and
// cyclic rotation, the kernel ring's old events, the host buffer of every
// family written by the simulator and read back, and the dump header.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "dev_mngr.h"
#include "models/memory_models.h"
#include "scenarios/tracer_runs.h"
#include "tracer_fixture.h"
#include "trc_parser.h"
#include "trc_qdt.h"
#include "trc_utils.h"

namespace {

using namespace tracer_test;

const auto F = TRC_TRACE_MODE_FIFO;
const auto M = TRC_TRACE_MODE_MEM;
const auto OBGW = TRC_MEM_ACCESS_OBGW_DEV;

// What the handler was given, as event words.
std::vector<u_int64_t> g_handed;

trc_return_code collect(trc_vtx_tracer_t*, trc_event* events, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        g_handed.push_back(trc_event_get_word(&events[i]));
    }
    return TRC_RET_OK;
}

trc_return_code refuse(trc_vtx_tracer_t*, trc_event*, uint32_t) { return TRC_RET_GENERAL_ERR; }

// A tracer in a directory of its own (the readers write their diagnostic
// dumps into the working directory).
class Collect : public TracerDevice {
protected:
    void SetUp() override {
        TracerDevice::SetUp();
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        cwd = buf;
        dir = make_temp_dir("collect");
        ASSERT_EQ(chdir(dir.c_str()), 0);
        g_handed.clear();
    }
    void TearDown() override {
        tracer.reset();
        TracerDevice::TearDown();
        ASSERT_EQ(chdir(cwd.c_str()), 0);
    }

    // A tracer on the device of `personality` (already added when none).
    void make_tracer(trc_trace_mode_enum mode, trc_mem_access_enum access, const std::string& cfg_text = "") {
        if (dev == nullptr) {
            add_device(personality);
        }
        const std::string path = cfg_text.empty() ? "" : write_cfg(cfg_text);
        cfg_path = path;
        trc_vtx_tracer_cfg c = request(mode, access, cfg_path.empty() ? nullptr : cfg_path.c_str());
        tracer.reset(trc_vtx_trace_init(&c));
        ASSERT_NE(tracer, nullptr) << trc_get_err_msg();
    }
    trc_return_code configure() {
        testing::internal::CaptureStdout();
        const trc_return_code rc = trc_vtx_trace_config_and_start_hw(tracer.get());
        printed = testing::internal::GetCapturedStdout();
        return rc;
    }
    // Runs the readers with the collecting handler; keeps what they printed.
    trc_return_code read(uint32_t max_chunks = 0, trc_event_chunk_handler h = collect) {
        testing::internal::CaptureStdout();
        const trc_return_code rc = trc_vtx_trace_start_get_stream_chunks(tracer.get(), 0, max_chunks, h);
        printed = testing::internal::GetCapturedStdout();
        return rc;
    }
    // Records (the words kept, also by a reading that failed, in g_handed).
    trc_return_code record(int cyclic, trc_progress_callback progress = nullptr) {
        testing::internal::CaptureStdout();
        const trc_return_code rc = trc_vtx_trace_start_get_all(tracer.get(), cyclic, &events, &count, progress);
        printed = testing::internal::GetCapturedStdout();
        g_handed.clear();
        for (uint32_t i = 0; i < count; ++i) {
            g_handed.push_back(trc_event_get_word(&events[i]));
        }
        return rc;
    }
    // Event words of the device's family.
    u_int64_t ev(u_int32_t id, u_int64_t data, u_int64_t time) const {
        return devsim::tracer_event_word(*dev, id, data, time, false);
    }
    u_int64_t ts(u_int64_t time) const { return devsim::tracer_timestamp_word(*dev, time); }
    // Every event the simulated tracer stored, from now on.
    void observe() {
        stored.clear();
        devsim::tracer_observe(*dev, [this](const devsim::TracerRecord& r, bool) { stored.push_back(r.word); });
    }
    void stop_at_idle(devsim::PollWord word, const std::vector<devsim::TracerBurst>& bursts) {
        trc_vtx_tracer_t* t = tracer.get();
        devsim::tracer_schedule(*dev, word, bursts, 16, [t]() { trc_vtx_trace_force_stop(t); });
    }

    std::string personality = "gorv";
    std::string cwd, dir, cfg_path, printed;
    TracerPtr tracer;
    trc_event* events = nullptr;
    uint32_t count = 0;
    std::vector<u_int64_t> stored;
};

// Steps of one event id with data 1, 2, ... one cycle apart.
std::vector<devsim::TracerStep> steps(u_int32_t id, u_int32_t unit, size_t n, u_int64_t first = 1) {
    std::vector<devsim::TracerStep> v;
    for (size_t i = 0; i < n; ++i) {
        v.push_back({id, unit, first + i, 1});
    }
    return v;
}

// ------------------------------------------------------------ FIFO, old events

struct OldFifoCase {
    const char* name;
    const char* personality;
    u_int32_t size;
    // Slots holding a timestamp, with their times rising in this order; the
    // last one falls below the one before (none: no timestamps).
    std::vector<std::pair<u_int32_t, u_int64_t>> timestamps;
    u_int32_t first;  // the slot delivered first
};

void PrintTo(const OldFifoCase& c, std::ostream* os) { *os << c.name; }

class OldFifoEvents : public Collect, public ::testing::WithParamInterface<OldFifoCase> {};

TEST_P(OldFifoEvents, StartAfterTheLastRisingTimestamp) {
    const OldFifoCase& c = GetParam();
    personality = c.personality;
    make_tracer(F, OBGW);
    tracer->tracer_cfg.snapshot = 1;
    std::vector<u_int64_t> slots(c.size);
    for (u_int32_t i = 0; i < c.size; ++i) {
        slots[i] = ev(2, i, 0);
    }
    for (const auto& t : c.timestamps) {
        slots[t.first] = ts(t.second);
    }
    devsim::tracer_load_fifo(*dev, slots, c.size, 0);
    ASSERT_EQ(read(), TRC_RET_OK) << trc_get_err_msg();
    std::vector<u_int64_t> want(slots.begin() + c.first, slots.end());
    want.insert(want.end(), slots.begin(), slots.begin() + c.first);
    EXPECT_EQ(g_handed, want);
    EXPECT_EQ(printed, "Reading old events...\n");
    // The reader leaves the FIFO's text dump behind.
    const std::string dump = read_file("fifodump");
    EXPECT_EQ(dump.rfind("Chunk[0]\n=========\n00) 0x", 0), 0u) << dump.substr(0, 64);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OldFifoEvents,
    ::testing::Values(
        // Timestamps rise from slot 0 to slot 598; the next one is lower.
        OldFifoCase{"big_fall_after_598", "gorv", 1024, {{0, 100}, {200, 300}, {598, 900}, {700, 50}}, 599},
        OldFifoCase{"no_timestamps_rotate_by_one", "gorv", 1024, {}, 1},
        // Rising to the end: nothing to rotate.
        OldFifoCase{"rising_to_the_end", "fenn", 256, {{3, 10}, {255, 20}}, 0},
        // A first timestamp of time 0 is no rise.
        OldFifoCase{"first_timestamp_zero", "brask", 512, {{5, 0}, {9, 40}}, 1}),
    [](const ::testing::TestParamInfo<OldFifoCase>& i) { return std::string(i.param.name); });

TEST_F(Collect, UnreadableFifoChunkIsLeftOutAndFailsTheReading) {
    make_tracer(F, OBGW);
    const std::string log = dir + "/run.log";
    trc_vtx_trace_lib_set_log_file(log.c_str());
    tracer->tracer_cfg.snapshot = 1;
    std::vector<u_int64_t> slots(1024);
    for (u_int32_t i = 0; i < slots.size(); ++i) {
        slots[i] = ev(2, i, 0);
    }
    devsim::tracer_load_fifo(*dev, slots, 1024, 0);
    // The first data read of the gateway fails: chunk 0 cannot be read.
    dev->fail_address(0x70290, EIO, 1);
    EXPECT_EQ(read(), TRC_RET_GENERAL_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Failed to read the whole FIFO (failed on chunk[0])");
    // The other chunks are handed over, and no word stands in for the
    // events that could not be read.
    EXPECT_EQ(g_handed, std::vector<u_int64_t>(slots.begin() + 32, slots.end()));
    EXPECT_EQ(tracer->missed_chunks, 1u);
    const std::string warning =
        "FIFO chunk[0] could not be read, 32 of its events are missing: Failed to read DATA from GW, Reason: Failed "
        "to read buffer from crspace addr=0x70290, len=16 bytes";
    EXPECT_EQ(std::string(tracer->missed_warning), warning);
    trc_vtx_trace_lib_close_log_file(0);
    EXPECT_EQ(read_file(log), "-W- [0   ]" + warning + "\n");
}

TEST_F(Collect, FamiliesWithoutWritePointer) {
    personality = "fenn";
    make_tracer(F, OBGW);
    std::vector<u_int64_t> slots(256);
    for (u_int32_t i = 0; i < slots.size(); ++i) {
        slots[i] = ev(2, i, 0);
    }
    // A FIFO that is not full cannot be ordered.
    devsim::tracer_load_fifo(*dev, slots, 10, 10);
    EXPECT_EQ(read(), TRC_RET_GENERAL_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "FATAL error - fifo isn't full (10/256)");
    EXPECT_EQ(printed, "!!!!!!!!!!!!!!!!!!!!!! See HW buffer dump at: ./fifodump !!!!!!!!!!!!!!!!!!!!!!\n");
    EXPECT_TRUE(g_handed.empty());
    // A full one gives its old events, and then no new ones.
    devsim::tracer_load_fifo(*dev, slots, 256, 0);
    EXPECT_EQ(read(), TRC_RET_GENERAL_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Streaming/Continuous mode isn't supported by this device");
    EXPECT_EQ(g_handed.size(), 256u);
    EXPECT_EQ(printed,
              "Reading old events...\nReading new events...\n"
              "!!!!!!!!!!!!!!!!!!!!!! See HW buffer dump at: ./fifodump !!!!!!!!!!!!!!!!!!!!!!\n");
}

TEST_F(Collect, FailingHandlerEndsThroughTheFailurePath) {
    make_tracer(F, OBGW);
    tracer->tracer_cfg.snapshot = 1;
    devsim::tracer_load_fifo(*dev, std::vector<u_int64_t>(1024, ev(2, 1, 0)), 1024, 0);
    EXPECT_EQ(read(0, refuse), TRC_RET_GENERAL_ERR);
    EXPECT_NE(printed.find("See HW buffer dump at: ./fifodump"), std::string::npos) << printed;
    // A symbolic link where the dump goes is not followed.
    ASSERT_EQ(unlink("fifodump"), 0);
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), "fifodump"), 0);
    EXPECT_EQ(read(0, refuse), TRC_RET_GENERAL_ERR);
    EXPECT_NE(printed.find("!!!!!!!!!!!!!!!!!!!!!! FATAL - FATAL failed to open dump file: ./fifodump for writing, "
                           "Reason: Too many levels of symbolic links !!!!!!!!!!!!!!!!!!!!!!"),
              std::string::npos)
        << printed;
    struct stat st;
    EXPECT_NE(stat((dir + "/elsewhere").c_str(), &st), 0);
}

// ------------------------------------------------------------ FIFO, new events

// Configured FIFO-mode tracer on a family with a write pointer, its FIFO
// full of sync events from the first activation.
class NewFifoEvents : public Collect {
protected:
    void SetUp() override {
        Collect::SetUp();
        make_tracer(F, OBGW, "OP1 wz\nOP4 PKT_RX 1\n");
        ASSERT_EQ(configure(), TRC_RET_OK) << trc_get_err_msg();
        observe();
    }
    // Bursts of `n` events at every `every`-th poll of the write pointer,
    // from the second one on (the first poll is the reader's last write
    // position after the old events).
    std::vector<devsim::TracerBurst> bursts(size_t count, size_t n, u_int32_t every = 2) {
        std::vector<devsim::TracerBurst> b;
        for (size_t k = 0; k < count; ++k) {
            b.push_back({static_cast<u_int32_t>(2 + k * every), steps(2, 0, n, 1 + k * n)});
        }
        return b;
    }
};

TEST_F(NewFifoEvents, EveryEventOnceAndInOrder) {
    std::vector<u_int64_t> old = devsim::tracer_fifo(*dev);
    stop_at_idle(devsim::PollWord::FifoWritePtr, bursts(6, 22));
    ASSERT_EQ(read(), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(printed, "Reading old events...\nReading new events...\n");
    std::vector<u_int64_t> want = old;
    want.insert(want.end(), stored.begin(), stored.end());
    EXPECT_EQ(stored.size(), 6u * 22u);
    EXPECT_EQ(g_handed, want);
}

TEST_F(NewFifoEvents, RecordStopsAtItsLimitEvenInsideARead) {
    // 1100 events: 34 whole chunks (1088). The old events give 32 chunks;
    // the rest comes in reads of 30 events, the last one cut to the limit.
    tracer->tracer_cfg.user_buffer_size = 1100;
    std::vector<u_int64_t> old = devsim::tracer_fifo(*dev);
    stop_at_idle(devsim::PollWord::FifoWritePtr, bursts(4, 30));
    ASSERT_EQ(record(0), TRC_RET_OK) << trc_get_err_msg();
    ASSERT_EQ(count, 1088u);
    std::vector<u_int64_t> want = old;
    want.insert(want.end(), stored.begin(), stored.begin() + 64);
    EXPECT_EQ(g_handed, want);
}

TEST_F(NewFifoEvents, CyclicRecordKeepsTheNewestOldestFirst) {
    // 1000 events of a record that reads 1024 old and 1476 new ones: 2500,
    // so the record starts with the 1501st event read.
    tracer->tracer_cfg.user_buffer_size = 1000;
    std::vector<u_int64_t> all = devsim::tracer_fifo(*dev);
    stop_at_idle(devsim::PollWord::FifoWritePtr, bursts(6, 246, 10));
    ASSERT_EQ(record(1), TRC_RET_OK) << trc_get_err_msg();
    all.insert(all.end(), stored.begin(), stored.end());
    ASSERT_EQ(all.size(), 2500u);
    ASSERT_EQ(count, 1000u);
    EXPECT_EQ(g_handed, std::vector<u_int64_t>(all.begin() + 1500, all.end()));
}

TEST_F(NewFifoEvents, RecordOfAnotherModeFailsBeforeItsBuffer) {
    tracer->tracer_cfg.trace_mode = M;
    EXPECT_EQ(record(0), TRC_RET_GENERAL_ERR);
    EXPECT_STREQ(trc_get_err_msg(),
                 "HW tracer is configured to run in (Fifo Mode) and not as requested (Memory Mode), consider run in "
                 "config mode");
    EXPECT_EQ(tracer->events_arr, nullptr);
}

TEST_F(NewFifoEvents, StopBeforeReadingEndsAtTheFirstTest) {
    trc_vtx_trace_force_stop(tracer.get());
    ASSERT_EQ(read(), TRC_RET_OK);
    // Nothing was read, so nothing is handed over, and no new events are
    // waited for.
    EXPECT_TRUE(g_handed.empty());
    EXPECT_EQ(printed, "Reading old events...\n");
}

// What happens at the k-th request written to the FIFO gateway, counted
// from the start or from the first event of the first burst on.
struct GatewayEventCase {
    const char* name;
    bool after_first_burst;
    u_int32_t request;
    bool lose_device;  // else: a stop request
};

void PrintTo(const GatewayEventCase& c, std::ostream* os) { *os << c.name; }

class GatewayEvent : public NewFifoEvents, public ::testing::WithParamInterface<GatewayEventCase> {
protected:
    void SetUp() override {
        NewFifoEvents::SetUp();
        // Room for every event read, old and new.
        tracer->tracer_cfg.user_buffer_size = 4096;
        old = devsim::tracer_fifo(*dev);
        const GatewayEventCase& c = GetParam();
        // Stored events as before, and the first burst arms the count.
        devsim::tracer_observe(*dev, [this](const devsim::TracerRecord& r, bool) {
            stored.push_back(r.word);
            armed = true;
        });
        armed = !c.after_first_burst;
        trc_vtx_tracer_t* t = tracer.get();
        dev->on_write(0x70280, [this, c, t](devsim::Device& d, u_int32_t, u_int32_t value) {
            if ((value & 0x80000000u) != 0 && armed && ++requests == c.request) {
                if (c.lose_device) {
                    d.fail_next(-1, EIO);
                } else {
                    trc_vtx_trace_force_stop(t);
                }
            }
            return false;
        });
        stop_at_idle(devsim::PollWord::FifoWritePtr, bursts(6, 22));
    }
    std::vector<u_int64_t> old;
    bool armed = false;
    u_int32_t requests = 0;
};

// A stop ends the reading between gateway transactions: the read under way
// finishes and everything read is kept, in order. A device lost in the
// middle of a read keeps the pairs read before it; the reading fails.
TEST_P(GatewayEvent, EveryEventReadIsKeptInOrder) {
    const GatewayEventCase& c = GetParam();
    const trc_return_code rc = record(1);
    EXPECT_EQ(rc, c.lose_device ? TRC_RET_GENERAL_ERR : TRC_RET_OK) << trc_get_err_msg();
    std::vector<u_int64_t> all = old;
    all.insert(all.end(), stored.begin(), stored.end());
    // Pairs of the requests before the k-th (a lost device) or up to the
    // end of the read that the k-th belongs to (a stop).
    size_t want = 0;
    if (!c.after_first_burst) {
        want = c.lose_device ? 2 * (c.request - 1) : ((c.request - 1) / 16 + 1) * 32;
    } else {
        want = 1024 + (c.lose_device ? 2 * (c.request - 1) : 22);
    }
    ASSERT_LE(want, all.size());
    EXPECT_EQ(g_handed, std::vector<u_int64_t>(all.begin(), all.begin() + want));
}

INSTANTIATE_TEST_SUITE_P(Cases, GatewayEvent,
                         ::testing::Values(GatewayEventCase{"stop_in_an_old_chunk", false, 100, false},
                                           GatewayEventCase{"stop_in_a_new_read", true, 3, false},
                                           GatewayEventCase{"device_lost_in_an_old_chunk", false, 100, true},
                                           GatewayEventCase{"device_lost_in_a_new_read", true, 6, true}),
                         [](const ::testing::TestParamInfo<GatewayEventCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ kernel ring

constexpr u_int64_t kFxBase = devsim::kTracerBufferBase;

// Event `j` of chunk `c` as the fx tracer stores it: a big-endian word in
// the other slot of its pair.
void fx_store(devsim::Device& d, u_int32_t c, u_int32_t j, u_int64_t word) {
    u_int8_t b[8];
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<u_int8_t>(word >> (56 - 8 * i));
    }
    devsim::memory(d).write(kFxBase + ((c * 32u + j) ^ 1u) * 8u, b, 8);
}

u_int64_t word_of(u_int32_t c, u_int32_t j) { return 0x0200000000000000ull | (u_int64_t(c) << 16) | j; }

struct RingCase {
    const char* name;
    u_int32_t hw;
    std::vector<u_int32_t> written;  // chunks holding events
    std::vector<u_int32_t> handed;   // chunks handed over, in order
    const char* count_line;
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class KernelRing : public Collect, public ::testing::WithParamInterface<RingCase> {};

TEST_P(KernelRing, OldEventsOnceOldestFirst) {
    const RingCase& c = GetParam();
    personality = "fenn";
    add_device(personality);
    devsim::setup_tracer_host_buffer(*dev);  // 8 chunks
    for (u_int32_t ch : c.written) {
        for (u_int32_t j = 0; j < 32; ++j) {
            fx_store(*dev, ch, j, word_of(ch, j));
        }
    }
    dev->poke(0x81a90, c.hw << 8);
    make_tracer(M, OBGW);
    tracer->tracer_cfg.snapshot = 1;
    ASSERT_EQ(read(), TRC_RET_OK) << trc_get_err_msg();
    std::vector<u_int64_t> want;
    for (u_int32_t ch : c.handed) {
        for (u_int32_t j = 0; j < 32; ++j) {
            want.push_back(word_of(ch, j));
        }
    }
    EXPECT_EQ(g_handed, want);
    EXPECT_EQ(printed, c.count_line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelRing,
    ::testing::Values(
        // The chunk being written (3) is read by the new-event pass, once
        // it is complete.
        RingCase{"not_wrapped", 3, {0, 1, 2, 3}, {0, 1, 2}, "There are 96 old events in buffer\n"},
        RingCase{"wrapped", 3, {0, 1, 2, 3, 4, 5, 6, 7}, {4, 5, 6, 7, 0, 1, 2}, "There are 224 old events in buffer\n"},
        RingCase{"wrapped_at_the_last_chunk",
                 7,
                 {0, 1, 2, 3, 4, 5, 6, 7},
                 {0, 1, 2, 3, 4, 5, 6},
                 "There are 224 old events in buffer\n"},
        RingCase{"nothing_before_the_index",
                 0,
                 {},
                 {},
                 "There are no old events, Skipping ...\nReading old events in buffer - PASSED\n"}),
    [](const ::testing::TestParamInfo<RingCase>& i) { return std::string(i.param.name); });

TEST_F(Collect, KernelIndexOutsideTheRingFails) {
    personality = "fenn";
    add_device(personality);
    devsim::setup_tracer_host_buffer(*dev);  // 8 chunks
    fx_store(*dev, 1, 0, word_of(1, 0));
    dev->poke(0x81a90, 8u << 8);
    make_tracer(M, OBGW);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(), TRC_RET_GENERAL_ERR);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(trc_get_err_msg(), "Memory chunk index 8 is outside the kernel buffer's 8 chunks");
    EXPECT_NE(err.find("There were errors, dumping kernel buffer...\n"), std::string::npos) << err;
    EXPECT_NE(err.find("FATAL - See memory buffer dump at: ./memdump"), std::string::npos) << err;
    // The memory dump numbers events across the whole buffer.
    const std::string dump = read_file("memdump");
    EXPECT_NE(dump.find("======================= Chunk[1] ===================\nEVENT[   32]: 0x0200000000010000\n"),
              std::string::npos)
        << dump.substr(0, 200);
}

// ------------------------------------------------------------ host buffer of every family

struct MemCase {
    const char* personality;
    const char* family;
    u_int32_t units;  // the firmware's units for the scripted events
    trc_mem_access_enum access = TRC_MEM_ACCESS_OBGW_DEV;
};

void PrintTo(const MemCase& c, std::ostream* os) { *os << c.personality; }

std::string mem_case_name(const ::testing::TestParamInfo<MemCase>& i) {
    static const char* const access[] = {"obgw", "mem", "dmem", "fmem"};
    const std::string p = i.param.personality;
    return i.param.access == TRC_MEM_ACCESS_OBGW_DEV ? p : p + "_" + access[i.param.access];
}

// The event words of a dump parsed back by parse mode, timestamps included.
std::vector<u_int64_t> parse_back(trc_vtx_tracer_t* tracer, trc_event* events, uint32_t count) {
    trc_dump dump;
    EXPECT_EQ(trc_vtx_trace_fill_dump_header(tracer, &dump.dump_header), TRC_RET_OK) << trc_get_err_msg();
    dump.dump_header.static_header.event_num = count;
    dump.events = events;
    EXPECT_EQ(trc_dump_save_file(&dump, "back.trc"), TRC_RET_OK) << trc_get_err_msg();
    trc_vtx_parser_cfg cfg{};
    cfg.print_ts = 1;
    cfg.print_raw = 1;
    cfg.print_ts_decimal = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_trc_dump("back.trc", &cfg, "back.txt"), 0);
    testing::internal::GetCapturedStdout();
    // An event line carries its bytes; a timestamp's line carries them raw,
    // and so does the line under an event line that repeats it.
    std::vector<u_int64_t> words;
    std::istringstream lines(read_file("back.txt"));
    std::string prev;
    for (std::string line; std::getline(lines, line); prev = line) {
        size_t at = line.find("Event Bytes:0x");
        if (at != std::string::npos) {
            words.push_back(strtoull(line.substr(at + 14, 16).c_str(), nullptr, 16));
        } else if (line.rfind("TimeStamp: ", 0) == 0 && (at = line.find(" Event: 0x")) != std::string::npos) {
            const std::string raw = line.substr(at + 10, 16);
            if (prev.find("Event Bytes:0x" + raw + " - ") == std::string::npos) {
                words.push_back(strtoull(raw.c_str(), nullptr, 16));
            }
        }
    }
    return words;
}

class HostBuffer : public Collect, public ::testing::WithParamInterface<MemCase> {
protected:
    void TearDown() override {
        tracer.reset();
        host.reset();
        Collect::TearDown();
    }
    // Host memory in a file that stands for the direct paths' memory devices.
    std::unique_ptr<devsim::HostMemoryFile> host;
};

TEST_P(HostBuffer, WhatTheTracerWroteIsReadBackInOrder) {
    const MemCase& c = GetParam();
    personality = c.personality;
    add_device(personality);
    if (c.access != TRC_MEM_ACCESS_OBGW_DEV) {
        host = std::make_unique<devsim::HostMemoryFile>(*dev, 4u << 20);
        ASSERT_TRUE(host->ok());
    }
    devsim::setup_tracer_host_buffer(*dev);
    make_tracer(M, c.access, std::string("OP1 ") + c.family + "\nOP4 PKT_RX 1\n");
    observe();
    ASSERT_EQ(configure(), TRC_RET_OK) << trc_get_err_msg();
    const u_int32_t chunk = personality == "brask" ? 16 : 32;
    // Whole chunks, each closed by its timestamp, from the second poll of the
    // new-event pass on.
    stop_at_idle(devsim::PollWord::MemPtr,
                 {{2, steps(2, 0, 2 * chunk - 1), c.units, true}, {4, steps(2, 0, chunk - 1, 100), c.units, true}});
    ASSERT_EQ(record(1), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(devsim::tracer_memory_dropped(*dev), 0u);
    // (qk4 and vq add the sync events of their start.)
    ASSERT_GE(stored.size(), 3u * chunk);
    EXPECT_EQ(g_handed, stored);
    // And the dump they make parses into exactly these events.
    EXPECT_EQ(parse_back(tracer.get(), events, count), stored);
}

INSTANTIATE_TEST_SUITE_P(Families, HostBuffer,
                         ::testing::Values(MemCase{"fenn", "fx3", 1}, MemCase{"kurren", "qk4", 1},
                                           MemCase{"trelle", "vq", 1}, MemCase{"gorv", "wz", 0},
                                           MemCase{"brask", "nrl", 0}),
                         mem_case_name);

// The direct host-memory paths of the families that have them: the buffer
// is found through the gateway's translation and read from the memory
// devices.
INSTANTIATE_TEST_SUITE_P(DirectPaths, HostBuffer,
                         ::testing::Values(MemCase{"fenn", "fx3", 1, TRC_MEM_ACCESS_MEM_DEV},
                                           MemCase{"fenn", "fx3", 1, TRC_MEM_ACCESS_DMEM_DEV},
                                           MemCase{"fenn", "fx3", 1, TRC_MEM_ACCESS_FMEM_DEV},
                                           MemCase{"brask", "nrl", 0, TRC_MEM_ACCESS_MEM_DEV},
                                           MemCase{"brask", "nrl", 0, TRC_MEM_ACCESS_DMEM_DEV},
                                           MemCase{"brask", "nrl", 0, TRC_MEM_ACCESS_FMEM_DEV}),
                         mem_case_name);

// The device that the progress callback below loses once it has seen
// `g_lose_after` events recorded.
devsim::Device* g_lost_device = nullptr;
uint32_t g_lose_after = 0;

void lose_device_after(uint32_t events_read, uint32_t) {
    if (events_read >= g_lose_after && g_lost_device != nullptr) {
        g_lost_device->fail_next(-1, EIO);
        g_lost_device = nullptr;
    }
}

// The kernel ring read through the outbound gateway, the device lost after
// the first chunks: the record keeps them, in order, and fails.
TEST_F(HostBuffer, DeviceLostInMemoryModeKeepsTheChunksRead) {
    add_device(personality);
    devsim::setup_tracer_host_buffer(*dev);
    make_tracer(M, OBGW, "OP1 wz\nOP4 PKT_RX 1\n");
    observe();
    ASSERT_EQ(configure(), TRC_RET_OK) << trc_get_err_msg();
    stop_at_idle(devsim::PollWord::MemPtr, {{2, steps(2, 0, 63), 0, true}, {4, steps(2, 0, 31, 100), 0, true}});
    g_lost_device = dev;
    g_lose_after = 64;
    testing::internal::CaptureStderr();
    EXPECT_EQ(record(1, lose_device_after), TRC_RET_GENERAL_ERR);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("There were errors, dumping kernel buffer..."), std::string::npos) << err;
    ASSERT_GE(stored.size(), 64u);
    EXPECT_EQ(g_handed, std::vector<u_int64_t>(stored.begin(), stored.begin() + 64));
}

struct ChunkOrderCase {
    const char* personality;
    bool big_endian;
    bool pair_swapped;
};

void PrintTo(const ChunkOrderCase& c, std::ostream* os) { *os << c.personality; }

class ChunkOrder : public Collect, public ::testing::WithParamInterface<ChunkOrderCase> {};

TEST_P(ChunkOrder, StorageOrderOfTheFamilyIsUndone) {
    // Stored words e1, e2, e3, e4 ... written here byte by byte.
    const ChunkOrderCase& c = GetParam();
    personality = c.personality;
    add_device(personality);
    devsim::setup_tracer_host_buffer(*dev);
    make_tracer(M, OBGW);
    const u_int64_t at = personality == "fenn" ? kFxBase : devsim::kTracerPage;
    const u_int32_t chunk = tracer->abstract_hw->chunk_size;
    std::vector<u_int64_t> stored_words;
    for (u_int32_t i = 0; i < chunk; ++i) {
        const u_int64_t w = 0x0102030405060700ull + i;
        stored_words.push_back(w);
        u_int8_t b[8];
        for (int k = 0; k < 8; ++k) {
            b[k] = static_cast<u_int8_t>(c.big_endian ? w >> (56 - 8 * k) : w >> (8 * k));
        }
        devsim::memory(*dev).write(at + i * 8u, b, 8);
    }
    std::vector<trc_event> got(chunk);
    ASSERT_EQ(trc_abstract_hw_read_mem_chunk(tracer->abstract_hw, 0, got.data()), TRC_RET_OK) << trc_get_err_msg();
    for (u_int32_t i = 0; i < chunk; ++i) {
        EXPECT_EQ(trc_event_get_word(&got[i]), stored_words[c.pair_swapped ? i ^ 1u : i]) << i;
    }
    // A single event of fx takes the other slot of its pair; wz reads the
    // slot as stored. (Event 8: the Norrel gateway reads 64-byte aligned
    // blocks only.)
    trc_event one;
    ASSERT_EQ(trc_abstract_hw_read_mem_event(tracer->abstract_hw, 8, &one), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(trc_event_get_word(&one), stored_words[personality == "fenn" ? 9 : 8]);
}

INSTANTIATE_TEST_SUITE_P(Families, ChunkOrder,
                         ::testing::Values(ChunkOrderCase{"fenn", true, true}, ChunkOrderCase{"kurren", false, false},
                                           ChunkOrderCase{"trelle", false, false}, ChunkOrderCase{"gorv", true, true},
                                           ChunkOrderCase{"brask", true, false}),
                         [](const ::testing::TestParamInfo<ChunkOrderCase>& i) {
                             return std::string(i.param.personality);
                         });

// ------------------------------------------------------------ memory set-up

TEST_F(Collect, GatewayMethodsSizeAndPlaceTheBuffer) {
    struct Case {
        const char* personality;
        trc_mem_access_enum access;
        std::function<void(devsim::Device&)> regs;
        u_int32_t events;
        u_int64_t base;
        std::string error;  // after "Failed to initialize the kernel memory access object, Reason: "
    } const cases[] = {
        {"fenn", TRC_MEM_ACCESS_OBGW_DEV,
         [](devsim::Device& d) {
             d.poke(0x81a9c, 5u << 8 | 5);
             d.poke(0x81a98, 5);
         },
         1024, 0x500000500ull, ""},
        {"fenn", TRC_MEM_ACCESS_OBGW_DEV, [](devsim::Device& d) { d.poke(0x81a9c, 5); }, 0, 0,
         "Kernel buffer address wasn't initialized by FW, check FW status"},
        {"trelle", TRC_MEM_ACCESS_OBGW_DEV, [](devsim::Device& d) { d.poke(0x7022c, 5u << 16); }, 768, 0, ""},
        {"trelle", TRC_MEM_ACCESS_MEM_DEV, [](devsim::Device&) {}, 0, 0,
         "Direct Host Memory access isn't supported in: vq_serdes"},
        {"gorv", TRC_MEM_ACCESS_OBGW_DEV, [](devsim::Device& d) { d.poke(0x7022c, 5); }, 16384, 0, ""},
        {"brask", TRC_MEM_ACCESS_OBGW_DEV,
         [](devsim::Device& d) {
             d.poke(0x6652c, 5);
             d.poke(0x66528, 0x77);
         },
         16384, 0, ""},
        {"brask", TRC_MEM_ACCESS_OBGW_DEV, [](devsim::Device& d) { d.poke(0x66528, 0xffffffff); }, 0, 0,
         "Tracer buffer isn't allocated/configured (invalid mkey = 0xffffffff)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.personality + std::string(" ") + c.error);
        add_device(c.personality);
        c.regs(*dev);
        HwPtr hw = make_hw(M, c.access);
        if (!c.error.empty()) {
            EXPECT_EQ(hw, nullptr);
            EXPECT_EQ(std::string(trc_get_err_msg()),
                      "Failed to initialize the kernel memory access object, Reason: " + c.error);
            continue;
        }
        ASSERT_NE(hw, nullptr) << trc_get_err_msg();
        EXPECT_EQ(hw->kernel_buf_size, c.events);
        EXPECT_EQ(hw->trc_base_addr, c.base);
        ASSERT_NE(hw->hma, nullptr);
    }
}

TEST_F(Collect, NorrelThroughTheGatewayUsesTheTracersKey) {
    add_device("brask");
    dev->poke(0x66528, 0x77);
    HwPtr hw = make_hw(M, OBGW);
    ASSERT_NE(hw, nullptr) << trc_get_err_msg();
    u_int64_t v = 0;
    hma_get_opt(hw->hma, HMO_VIRTUAL, &v);
    EXPECT_EQ(v, 1u);
    hma_get_opt(hw->hma, HMO_MKEY_MODE, &v);
    EXPECT_EQ(v, 1u);
    hma_get_opt(hw->hma, HMO_MKEY, &v);
    EXPECT_EQ(v, 0x77u);
}

// ------------------------------------------------------------ dump header

TEST_F(Collect, DumpHeaderCarriesClockModesAndChoosers) {
    make_tracer(F, OBGW, "OP1 wz\nOP4 PIPE_STAGE STAGE_C\n");
    ASSERT_EQ(configure(), TRC_RET_OK) << trc_get_err_msg();
    trc_dump_header h;
    ASSERT_EQ(trc_vtx_trace_fill_dump_header(tracer.get(), &h), TRC_RET_OK) << trc_get_err_msg();
    const tools_evtap_dump_header& s = h.static_header;
    EXPECT_EQ(s.vtx_device_type, static_cast<u_int32_t>(TRC_VTX_DEV_WZ));
    EXPECT_EQ(s.ts_event_id, 510u);
    EXPECT_EQ(s.chunk_size, 32u);
    EXPECT_EQ(s.trc_mode, TRC_TRACE_MODE_FIFO);
    EXPECT_EQ(s.mem_mode, TRC_MEM_ACCESS_OBGW_DEV);
    // The configured core clock of the device manager.
    dev_mngr dm = dm_open(tracer->qdt_dev);
    ASSERT_NE(dm, nullptr);
    double mhz = 0;
    ASSERT_EQ(dm_get_core_configured_freq(dm, &mhz), 0);
    dm_close(dm);
    EXPECT_EQ(s.dev_freq, static_cast<u_int32_t>(mhz));
    EXPECT_GT(s.dev_freq, 0u);
    // PIPE_STAGE (3) has its chooser at 0x70480.4:2; STAGE_C is 2.
    EXPECT_EQ(s.is_cr_cf_included, 1u);
    EXPECT_EQ(h.cr_cf_values[3], 2u);
    EXPECT_EQ(h.cr_cf_values[2], 0u);
    // Outside wz no chooser value is taken.
    tracer.reset();
    dev = nullptr;
    personality = "fenn";
    make_tracer(F, OBGW);
    ASSERT_EQ(trc_vtx_trace_fill_dump_header(tracer.get(), &h), TRC_RET_OK);
    EXPECT_EQ(h.static_header.is_cr_cf_included, 0u);
    EXPECT_EQ(h.static_header.ts_event_id, 0u);
}

}  // namespace
