// Contexts per second of a qsnap scan of the send contexts of a simulated
// Ferrox adapter (Lomar) served over loopback TCP, with the CR accesses the
// device saw per context, printed beside the fewest that one QPC-gateway
// read needs (lock check, five request words, start, one poll, the 32
// record words, release). The same scan over the in-process simulated
// driver shows what the transport adds. Ratios are of one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench_common.h"
#include "config.h"
#include "devsim.h"
#include "dump.h"
#include "ferrox_demo.h"
#include "ferrox_hw_access.h"
#include "ferrox_layouts.h"
#include "sim_driver.h"

namespace {

constexpr u_int32_t kLog2Contexts = 10;
constexpr u_int32_t kContexts = 1u << kLog2Contexts;
constexpr u_int64_t kFewest = 1 + 5 + 1 + 1 + 32 + 1;

// Every other send context valid (it names its own number).
void fill(devsim::Device& dev) {
    dev.set_log_enabled(false);
    devsim::fill_ferrox_demo(dev);
    dev.poke(0x30108, kLog2Contexts);
    for (u_int32_t n = 0; n <= kContexts; ++n) {
        ferrox_SQPC c;
        memset(&c, 0, sizeof c);
        c.line3.qp_number = n % 2 ? n : n + 1;
        u_int8_t rec[128];
        memset(rec, 0, sizeof rec);
        ferrox_SQPC_pack(&c, rec);
        devsim::ferrox_put_record(dev, 0, n, rec);
    }
}

struct Served {
    Served() : dev(std::make_shared<devsim::Device>(*devsim::find_personality("lomar"))) {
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

// Contexts per second of the loopback run, for the in-process ratio.
double g_loopback_rate = 0;

double scan(benchmark::State& state, devsim::Device& dev, mfile* mf) {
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
    double seconds = 0;
    for (auto _ : state) {
        dup2(null_fd, 1);
        const u_int64_t before = dev.total_accesses();
        const auto t0 = std::chrono::steady_clock::now();
        dump.run();
        fflush(stdout);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        accesses += dev.total_accesses() - before;
        dup2(saved, 1);
    }
    close(null_fd);
    close(saved);
    hw.closeDeviceContext();
    // The scan includes the bound itself.
    const double contexts = static_cast<double>(kContexts + 1) * static_cast<double>(state.iterations());
    state.counters["contexts_per_second"] = benchmark::Counter(contexts, benchmark::Counter::kIsRate);
    state.counters["cr_accesses_per_context"] = static_cast<double>(accesses) / contexts;
    state.counters["gateway_fewest_per_context"] = static_cast<double>(kFewest);
    state.counters["ratio_to_fewest"] = static_cast<double>(accesses) / contexts / static_cast<double>(kFewest);
    return seconds > 0 ? contexts / seconds : 0;
}

void BM_ScanSendContextsOverLoopback(benchmark::State& state) {
    static Served served;
    g_loopback_rate = scan(state, *served.dev, served.mf);
}
BENCHMARK(BM_ScanSendContextsOverLoopback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanSendContextsInProcess(benchmark::State& state) {
    static Local local;
    // In process the simulated driver also confirms each write of a
    // Vexor-family adapter, so it sees a few accesses more per context.
    const double rate = scan(state, local.dev, local.mf);
    if (g_loopback_rate > 0) {
        state.counters["times_the_loopback_rate"] = rate / g_loopback_rate;
    }
}
BENCHMARK(BM_ScanSendContextsInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
