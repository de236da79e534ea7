// Two figures of the trace viewer, each beside its anchor, from interleaved
// repetitions (the machine is shared; medians are compared):
//
// - messages rendered per second by the program's own renderer of firmware
//   formats, against glibc's snprintf on the same formats and argument
//   words (formats whose conversions take one word each, so that both see
//   the same values); the ratio is ours over glibc's;
// - CR accesses per ring slot read (a slot and the MSN of the slot after
//   it, as every polling pass reads them) through the memory gateway of a
//   simulated Ferrox adapter over loopback, against the fewest the gateway
//   protocol allows: per transfer, the semaphore read, the two address
//   words, the count and configuration words, the start, one completion
//   poll and the release (8 accesses), plus one access per data word.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "coretail.h"
#include "devsim.h"
#include "fw_format.h"
#include "models/fw_trace.h"

namespace {

// ---- rendering ----

struct Message {
    const char* format;
    u_int32_t values[FW_FORMAT_VALUES];
};

const Message kMessages[] = {
    {"QP 0x%06x moved to state %d\n", {0x12, 3}},
    {"port %u: rx %u tx %u packets\n", {1, 925, 1025}},
    {"Default format: 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x\n", {0x11, 0x22, 0x33, 0x44, 0x55}},
    {"[%-6d][%+d][% d][%#o][%#x]\n", {7, 7, 7, 8, 255}},
    {"boot stage %d of %d\n", {1, 3}},
    {"credit %u, window %5u, flags 0x%02x, mtu %d, qp %#x\n", {40, 512, 0x81, 4096, 0x1c2}},
    {"sx0: wqe %u of qp 0x%x, opcode %d, syndrome 0x%08X, byte count %u\n", {17, 0x48, 10, 0xdeadbeef, 65536}},
    {"temperature %u C\n", {63}},
};
constexpr size_t kPerIteration = sizeof kMessages / sizeof kMessages[0];

int libc_render(char* buf, size_t cap, const Message& m) {
    const u_int32_t* v = m.values;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return snprintf(buf, cap, m.format, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
#pragma GCC diagnostic pop
}

size_t own_render(char* buf, size_t cap, const Message& m) {
    fw_sink s;
    fw_sink_buffer(&s, buf, cap);
    return fw_format(&s, m.format, 4096, m.values);
}

bool same_text() {
    for (const Message& m : kMessages) {
        char a[256], b[256];
        const int n = libc_render(a, sizeof a, m);
        const size_t k = own_render(b, sizeof b, m);
        if (n < 0 || static_cast<size_t>(n) != k || memcmp(a, b, k) != 0) return false;
    }
    return true;
}

template <typename Render>
void render_all(benchmark::State& state, Render render) {
    char buf[256];
    for (auto _ : state) {
        for (const Message& m : kMessages) {
            benchmark::DoNotOptimize(render(buf, sizeof buf, m));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPerIteration));
}

void BM_Render_Coretail(benchmark::State& state) {
    if (!same_text()) {
        state.SkipWithError("the renderers disagree");
        return;
    }
    render_all(state, own_render);
}

void BM_Render_GlibcSnprintf(benchmark::State& state) { render_all(state, libc_render); }

BENCHMARK(BM_Render_Coretail)->MinTime(0.2);
BENCHMARK(BM_Render_GlibcSnprintf)->MinTime(0.2);

// ---- CR accesses per slot read ----

constexpr u_int32_t kSlots = 128;
constexpr u_int32_t kSlotBytes = 32;

// The fewest accesses for reading `bytes` in one gateway transfer.
constexpr double fewest(u_int32_t bytes) { return 8.0 + (bytes + 3) / 4; }

// A Fenn adapter served over loopback with a 128-slot ring holding
// messages 1 to 127 (slot i MSN i, slot 0 the mark of 127), and the program
// set up on it as its dump run leaves it.
class Ring {
public:
    static Ring& get() {
        static Ring r;
        return r;
    }
    bool ok() const { return ok_; }
    devsim::Device& device() { return *dev_; }

private:
    Ring() : dev_(std::make_shared<devsim::Device>(*devsim::find_personality("fenn"))) {
        dev_->set_log_enabled(false);
        devsim::FwTrace& t = devsim::FwTrace::of(*dev_);
        t.set_gmon(devsim::fwregs::kGmonEnabled);
        devsim::FwLayout l;
        l.ring_size = kSlots * kSlotBytes;
        devsim::FwRing& r = t.setup(l);
        const u_int32_t fmt = r.put_text(0x180000, "m %u\n");
        for (u_int32_t i = 1; i < kSlots; ++i) r.log(0, fmt, {i});
        server_.add_device("fenn", dev_);
        if (!server_.start()) return;
        ct_reset();
        null_ = fopen("/dev/null", "w");
        if (!null_) return;
        ct.out = null_;
        args_ = {"coretail", "-d", server_.device_name("fenn"), "--dump", "sx0"};
        for (std::string& a : args_) argv_.push_back(&a[0]);
        ok_ = coretail_run(static_cast<int>(argv_.size()), argv_.data()) == 0;
        ct.zc.is_wrapped = 1;  // every read from here on goes to the device
    }
    std::shared_ptr<devsim::Device> dev_;
    bench::LoopbackServer server_;
    FILE* null_ = nullptr;
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    bool ok_ = false;
};

double g_per_slot[2] = {0, 0};

// range(0): 0 a slot inside the ring (its following slot adjoins it), 1 the
// last slot (followed by slot 0). Each pass finds nothing new, so it does
// nothing but the read.
void BM_SlotRead(benchmark::State& state) {
    Ring& ring = Ring::get();
    if (!ring.ok()) {
        state.SkipWithError("no device");
        return;
    }
    const bool last = state.range(0) == 1;
    const u_int32_t slot = last ? kSlots - 1 : 5;
    const u_int64_t before = ring.device().total_accesses();
    u_int64_t reads = 0;
    for (auto _ : state) {
        ct.zc.next_msg = slot;
        ct.zc.last_msn = slot;
        if (trace() != 0) {
            state.SkipWithError("the pass found a message");
            break;
        }
        ++reads;
    }
    if (!reads) return;
    const double per = static_cast<double>(ring.device().total_accesses() - before) / static_cast<double>(reads);
    const double least = last ? fewest(kSlotBytes) + fewest(4) : fewest(kSlotBytes + 4);
    g_per_slot[last ? 1 : 0] = per;
    state.counters["cr_per_slot"] = per;
    state.counters["fewest"] = least;
    state.counters["ratio"] = per / least;
    state.SetItemsProcessed(static_cast<int64_t>(reads));
}

BENCHMARK(BM_SlotRead)->ArgName("last_slot")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    int n = argc;
    std::vector<char*> args = bench::interleaved_args(&n, argv);
    benchmark::Initialize(&n, args.data());
    bench::RunFigures c;
    benchmark::RunSpecifiedBenchmarks(&c);
    // Median times of one iteration (kPerIteration messages), in ns.
    double ours = 0, glibc = 0;
    if (c.median_time("BM_Render_Coretail/min_time:0.200", &ours) &&
        c.median_time("BM_Render_GlibcSnprintf/min_time:0.200", &glibc) && ours > 0 && glibc > 0) {
        ours = kPerIteration * 1e9 / ours;
        glibc = kPerIteration * 1e9 / glibc;
        printf("messages rendered (medians): coretail %12.0f/s   glibc snprintf %12.0f/s   ratio %.3f\n", ours, glibc,
               ours / glibc);
    }
    const double inside = fewest(kSlotBytes + 4), last = fewest(kSlotBytes) + fewest(4);
    if (g_per_slot[0] > 0) {
        printf("CR accesses per slot read: %6.1f   fewest the gateway allows %4.0f   ratio %.3f\n", g_per_slot[0],
               inside, g_per_slot[0] / inside);
    }
    if (g_per_slot[1] > 0) {
        printf("CR accesses per last-slot read: %6.1f   fewest the gateway allows %4.0f   ratio %.3f\n", g_per_slot[1],
               last, g_per_slot[1] / last);
    }
    benchmark::Shutdown();
    return 0;
}
