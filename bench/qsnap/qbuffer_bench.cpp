// Elements per second of a qsnap text dump of a full Norrel send queue of
// 32,768 blocks (one SEND with three pointer segments per block) against a
// simulated adapter, in process over the simulated driver and over loopback
// TCP (beside the same exchanges over raw loopback TCP), with the share of
// the time spent expanding register-database nodes (every db_get_node call
// is timed through the linker's --wrap). Every ratio is of one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench_common.h"
#include "config.h"
#include "devsim.h"
#include "dump.h"
#include "norrel_hw_access.h"
#include "norrel_queues.h"
#include "raw_tcp_replay.h"
#include "sim_driver.h"
#include "ydb_parser.h"

namespace {

u_int64_t g_expandNs = 0;
u_int64_t g_expansions = 0;

u_int64_t nowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u_int64_t>(ts.tv_sec) * 1000000000ull + static_cast<u_int64_t>(ts.tv_nsec);
}

}  // namespace

// The linker sends every call of db_get_node here.
extern "C" ydb_node_t* __real_db_get_node(ydb_db_t* db, const char* node_name);
extern "C" ydb_node_t* __wrap_db_get_node(ydb_db_t* db, const char* node_name) {
    const u_int64_t t0 = nowNs();
    ydb_node_t* n = __real_db_get_node(db, node_name);
    g_expandNs += nowNs() - t0;
    ++g_expansions;
    return n;
}

namespace {

constexpr u_int32_t kLog2Blocks = 15;
constexpr u_int32_t kBlocks = 1u << kLog2Blocks;
constexpr u_int32_t kQp = 0x20;

bench::Exchanges g_exchanges;

devsim::ServerOptions recording() {
    devsim::ServerOptions o;
    o.observer = g_exchanges.recorder();
    return o;
}

struct Targets {
    Targets()
        : local(*devsim::find_personality("brask")),
          served(std::make_shared<devsim::Device>(*devsim::find_personality("brask"))),
          server(recording()) {
        for (devsim::Device* d : {&local, served.get()}) {
            d->set_log_enabled(false);
            devsim::fill_norrel_full_send_queue(*d, kLog2Blocks);
        }
        driver.add_pci_function("qbb", &local, {0, 8, 0, 0});
        server.add_device("brask", served);
        if (!server.start()) abort();
        pci = mopen("/dev/qbb_pci_cr0");
        remote = server.open("brask");
        if (!pci || !remote) abort();
    }
    ~Targets() {
        mclose(pci);
        mclose(remote);
    }
    devsim::Device local;
    devsim::SimDriver driver;
    std::shared_ptr<devsim::Device> served;
    bench::LoopbackServer server;
    mfile* pci = nullptr;
    mfile* remote = nullptr;
};

Targets& targets() {
    static Targets t;
    return t;
}

void runSendQueueDump(benchmark::State& state, mfile* mf) {
    QSnap::NorrelCmdIfHwAccess hw;
    hw.openDeviceContext(mf);
    Config config;
    config.devicePath = "bench";
    config.devType = DeviceBrask;
    config.contextType = QSnap::ContextType::QP_SEND;
    config.dumpType = DumpType::DUMP_WQ;
    config.contextIndex = kQp;
    config.format = QSnap::FormatType::TEXT;
    Dump dump(&hw, &config);

    // The dump prints every element; keep it off the report.
    fflush(stdout);
    const int saved = dup(1);
    const int nullFd = open("/dev/null", O_WRONLY);
    u_int64_t totalNs = 0;
    g_expandNs = 0;
    g_expansions = 0;
    for (auto _ : state) {
        dup2(nullFd, 1);
        const u_int64_t t0 = nowNs();
        dump.run();
        fflush(stdout);
        totalNs += nowNs() - t0;
        dup2(saved, 1);
    }
    close(nullFd);
    close(saved);
    hw.closeDeviceContext();
    const double elements = static_cast<double>(kBlocks) * static_cast<double>(state.iterations());
    state.counters["elements_per_second"] = benchmark::Counter(elements, benchmark::Counter::kIsRate);
    state.counters["node_expansions_per_element"] = static_cast<double>(g_expansions) / elements;
    state.counters["node_expansion_share"] =
        totalNs ? static_cast<double>(g_expandNs) / static_cast<double>(totalNs) : 0.0;
}

void BM_SendQueueTextInProcess(benchmark::State& state) { runSendQueueDump(state, targets().pci); }
BENCHMARK(BM_SendQueueTextInProcess)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

const char kLoopback[] = "BM_SendQueueTextOverLoopback/iterations:1/real_time";
const char kRawTcp[] = "BM_SameExchangesOverRawTcp/iterations:1/manual_time";

void BM_SendQueueTextOverLoopback(benchmark::State& state) {
    Targets& t = targets();
    g_exchanges.clear();
    runSendQueueDump(state, t.remote);
}
BENCHMARK(BM_SendQueueTextOverLoopback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The anchor: what the dump's exchanges cost without the protocol.
void BM_SameExchangesOverRawTcp(benchmark::State& state) { g_exchanges.timeReplay(state); }
BENCHMARK(BM_SameExchangesOverRawTcp)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RunFigures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    bench::printAgainstRawTcp(figures, "Norrel send-queue text dump", kLoopback, kRawTcp, kBlocks, "elements");
    benchmark::Shutdown();
    return 0;
}
