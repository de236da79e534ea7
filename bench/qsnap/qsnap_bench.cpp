// Contexts per second of a qsnap scan of 65,536 memory keys against a
// simulated Norrel adapter served over loopback TCP, beside the same
// exchanges (every request and reply of the scan, the same sizes in the same
// order) over raw loopback TCP; and the CR accesses the device saw per
// context, printed beside the fewest that one context command needs by the
// command protocol (readiness, semaphore, opcode, request, start, one poll,
// status, reply, release). Every ratio is of one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench_common.h"
#include "brask_layouts.h"
#include "config.h"
#include "devsim.h"
#include "dump.h"
#include "norrel_hw_access.h"
#include "raw_tcp_replay.h"
#include "scenarios.h"

namespace {

constexpr u_int32_t kKeys = 65536;

bench::Exchanges g_exchanges;

devsim::ServerOptions recording() {
    devsim::ServerOptions o;
    o.observer = g_exchanges.recorder();
    return o;
}

struct Served {
    Served() : dev(std::make_shared<devsim::Device>(*devsim::find_personality("brask"))), server(recording()) {
        dev->set_log_enabled(false);
        // Every other key valid.
        const devsim::ContextImage valid = devsim::mkey_image(0, 0, true), free_key = devsim::mkey_image(0, 0, false);
        for (u_int32_t k = 0; k < kKeys; k += 2) {
            devsim::mailbox_put_context(*dev, devsim::mbox::kMkey, 0, k, valid.data());
            devsim::mailbox_put_context(*dev, devsim::mbox::kMkey, 0, k + 1, free_key.data());
        }
        server.add_device("brask", dev);
        if (!server.start()) abort();
        mf = server.open("brask");
        if (!mf) abort();
    }
    ~Served() { mclose(mf); }
    std::shared_ptr<devsim::Device> dev;
    bench::LoopbackServer server;
    mfile* mf = nullptr;
};

// The fewest CR accesses of one context command: readiness word, semaphore,
// opcode read and write, the request, busy check and start, one poll, the
// status read, the reply, and the release.
u_int64_t protocolFewest() {
    const u_int64_t words = static_cast<u_int64_t>(brask_icmd_access_icm_ctx_size()) / 4;
    return 1 + 1 + 2 + words + 2 + 1 + 1 + words + 1;
}

const char kLoopback[] = "BM_ScanMkeysOverLoopback/iterations:1/real_time";
const char kRawTcp[] = "BM_SameExchangesOverRawTcp/iterations:1/manual_time";

void BM_ScanMkeysOverLoopback(benchmark::State& state) {
    static Served served;
    g_exchanges.clear();
    QSnap::NorrelCmdIfHwAccess hw;
    hw.openDeviceContext(served.mf);
    Config config;
    config.devicePath = "bench";
    config.devType = DeviceBrask;
    config.contextType = QSnap::ContextType::MKC;
    config.dumpType = DumpType::PRINT_VALID_QPNS;
    config.startIndex = 0;
    config.numberOfItems = kKeys;
    Dump dump(&hw, &config);

    // The scan prints a line per valid key; keep it off the report.
    fflush(stdout);
    int saved = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    u_int64_t accesses = 0;
    for (auto _ : state) {
        dup2(null_fd, 1);
        const u_int64_t before = served.dev->total_accesses();
        dump.run();
        fflush(stdout);
        accesses += served.dev->total_accesses() - before;
        dup2(saved, 1);
    }
    close(null_fd);
    close(saved);
    hw.closeDeviceContext();
    const double contexts = static_cast<double>(kKeys) * static_cast<double>(state.iterations());
    state.counters["contexts_per_second"] = benchmark::Counter(contexts, benchmark::Counter::kIsRate);
    state.counters["cr_accesses_per_context"] = static_cast<double>(accesses) / contexts;
    state.counters["protocol_fewest_per_context"] = static_cast<double>(protocolFewest());
    state.counters["ratio_to_fewest"] =
        static_cast<double>(accesses) / contexts / static_cast<double>(protocolFewest());
    state.counters["exchanges_per_context"] = static_cast<double>(g_exchanges.size()) / contexts;
}
BENCHMARK(BM_ScanMkeysOverLoopback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The anchor: what the scan's exchanges cost without the protocol.
void BM_SameExchangesOverRawTcp(benchmark::State& state) { g_exchanges.timeReplay(state); }
BENCHMARK(BM_SameExchangesOverRawTcp)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RunFigures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    bench::printAgainstRawTcp(figures, "Norrel memory-key scan", kLoopback, kRawTcp, kKeys, "contexts");
    benchmark::Shutdown();
    return 0;
}
