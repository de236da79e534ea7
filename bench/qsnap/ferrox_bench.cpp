// Contexts per second of a qsnap scan of the send contexts of a simulated
// Ferrox adapter (Lomar) served over loopback TCP, beside the same exchanges
// (every request and reply of the scan, the same sizes in the same order)
// over raw loopback TCP, and the CR accesses the device saw per context
// beside the fewest that one QPC-gateway read needs (lock check, five
// request words, start, one poll, the 32 record words, release). The same
// scan over the in-process simulated driver shows what the transport adds.
// Every ratio is of one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench_common.h"
#include "config.h"
#include "devsim.h"
#include "dump.h"
#include "ferrox_demo.h"
#include "ferrox_hw_access.h"
#include "ferrox_layouts.h"
#include "raw_tcp_replay.h"
#include "sim_driver.h"

namespace {

constexpr u_int32_t kSendContextsLog2 = 0x30108;
constexpr u_int32_t kLog2Contexts = 10;
// The scan includes the bound itself.
constexpr u_int32_t kContexts = (1u << kLog2Contexts) + 1;
constexpr u_int64_t kFewest = 1 + 5 + 1 + 1 + 32 + 1;

// Every other send context valid (it names its own number), and none
// refused: each context costs one whole gateway read.
void fill(devsim::Device& dev) {
    dev.set_log_enabled(false);
    dev.poke(kSendContextsLog2, kLog2Contexts);
    for (u_int32_t n = 0; n < kContexts; ++n) {
        ferrox_SQPC c;
        memset(&c, 0, sizeof c);
        c.line3.qp_number = n % 2 ? n : n + 1;
        u_int8_t rec[128];
        memset(rec, 0, sizeof rec);
        ferrox_SQPC_pack(&c, rec);
        devsim::ferrox_put_record(dev, 0, n, rec);
    }
}

bench::Exchanges g_exchanges;

devsim::ServerOptions recording() {
    devsim::ServerOptions o;
    o.observer = g_exchanges.recorder();
    return o;
}

struct Served {
    Served() : dev(std::make_shared<devsim::Device>(*devsim::find_personality("lomar"))), server(recording()) {
        fill(*dev);
        server.add_device("lomar", dev);
        if (!server.start()) abort();
        mf = server.open("lomar");
        if (!mf) abort();
    }
    ~Served() { mclose(mf); }
    std::shared_ptr<devsim::Device> dev;
    bench::LoopbackServer server;
    mfile* mf = nullptr;
};

struct Local {
    Local() : dev(*devsim::find_personality("lomar")) {
        fill(dev);
        driver.add_file("lomar_pci_cr0", &dev);
        mf = mopen("/dev/lomar_pci_cr0");
        if (!mf) abort();
    }
    ~Local() { mclose(mf); }
    devsim::Device dev;
    devsim::SimDriver driver;
    mfile* mf = nullptr;
};

void scan(benchmark::State& state, devsim::Device& dev, mfile* mf) {
    QSnap::FerroxHwAccess hw;
    hw.openDeviceContext(mf);
    Config config;
    config.devicePath = "bench";
    config.devType = DeviceLomar;
    config.contextType = QSnap::ContextType::QP_SEND;
    config.dumpType = DumpType::PRINT_VALID_QPNS;
    config.startIndex = 0;
    config.numberOfItems = 0;  // the whole table
    Dump dump(&hw, &config);

    fflush(stdout);
    int saved = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    u_int64_t accesses = 0;
    for (auto _ : state) {
        dup2(null_fd, 1);
        const u_int64_t before = dev.total_accesses();
        // The scan reads its bound once; every other access is a context's.
        const u_int64_t bound = dev.reads_of(kSendContextsLog2);
        dump.run();
        fflush(stdout);
        accesses += dev.total_accesses() - before - (dev.reads_of(kSendContextsLog2) - bound);
        dup2(saved, 1);
    }
    close(null_fd);
    close(saved);
    hw.closeDeviceContext();
    const double contexts = static_cast<double>(kContexts) * static_cast<double>(state.iterations());
    state.counters["contexts_per_second"] = benchmark::Counter(contexts, benchmark::Counter::kIsRate);
    state.counters["cr_accesses_per_context"] = static_cast<double>(accesses) / contexts;
    state.counters["gateway_fewest_per_context"] = static_cast<double>(kFewest);
    state.counters["ratio_to_fewest"] = static_cast<double>(accesses) / contexts / static_cast<double>(kFewest);
}

const char kLoopback[] = "BM_ScanSendContextsOverLoopback/iterations:1/real_time";
const char kRawTcp[] = "BM_SameExchangesOverRawTcp/iterations:1/manual_time";
const char kInProcess[] = "BM_ScanSendContextsInProcess/iterations:1/real_time";

void BM_ScanSendContextsOverLoopback(benchmark::State& state) {
    static Served served;
    g_exchanges.clear();
    scan(state, *served.dev, served.mf);
    state.counters["exchanges_per_context"] = static_cast<double>(g_exchanges.size()) / kContexts;
}
BENCHMARK(BM_ScanSendContextsOverLoopback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: what the scan's exchanges cost without the protocol.
void BM_SameExchangesOverRawTcp(benchmark::State& state) { g_exchanges.timeReplay(state); }
BENCHMARK(BM_SameExchangesOverRawTcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ScanSendContextsInProcess(benchmark::State& state) {
    static Local local;
    // In process the simulated driver also confirms each write of a
    // Vexor-family adapter, so it sees a few accesses more per context.
    scan(state, local.dev, local.mf);
}
BENCHMARK(BM_ScanSendContextsInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RunFigures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    bench::printAgainstRawTcp(figures, "Ferrox scan", kLoopback, kRawTcp, kContexts, "contexts");
    double local, loopback;
    if (figures.rates(kInProcess, kLoopback, &local, &loopback)) {
        printf("Ferrox scan in process %10.0f contexts/s   over loopback %10.0f contexts/s   ratio %.1f\n",
               local * kContexts, loopback * kContexts, local / loopback);
    }
    benchmark::Shutdown();
    return 0;
}
