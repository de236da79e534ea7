// hma_read throughput and QPC context reads per second against the
// simulated gateways, in process (below the driver calls) and through the
// simulated adapter's remote server over loopback TCP.
//
// Besides the rates, each run prints the CR accesses the device saw per KiB
// (or per context) and their ratio to the work's minimum: one CR access per
// data word moved (bytes / 4 for a read, 32 or the masked words for a
// context). The rest is the gateway protocol: semaphore, address and count
// words, start, polls, release; in process the driver path of a Fenn
// adapter also reads its write-confirm slot after writes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "devsim.h"
#include "dvio.h"
#include "memaccess.h"
#include "models/memory_models.h"
#include "qpcaccess.h"
#include "sim_driver.h"

namespace {

struct Setup {
    std::shared_ptr<devsim::Device> dev;
    mfile* mf = nullptr;
};

// One Ferrox adapter behind the simulated driver, one behind the server.
class Env {
public:
    static Env& get() {
        static Env env;
        return env;
    }
    Setup& inproc() { return inproc_; }
    Setup& remote() { return remote_; }

private:
    Env() {
        const devsim::Personality& p = *devsim::find_personality("fenn");
        inproc_.dev = std::make_shared<devsim::Device>(p);
        inproc_.dev->set_log_enabled(false);
        driver_ = std::make_unique<devsim::SimDriver>();
        driver_->add_file("fenn_pci_cr0", inproc_.dev.get());
        inproc_.mf = mopen("/dev/fenn_pci_cr0");

        remote_.dev = std::make_shared<devsim::Device>(p);
        remote_.dev->set_log_enabled(false);
        server_.add_device("fenn", remote_.dev);
        if (server_.start()) remote_.mf = server_.open("fenn");
    }
    ~Env() {
        if (inproc_.mf) mclose(inproc_.mf);
        if (remote_.mf) mclose(remote_.mf);
    }
    std::unique_ptr<devsim::SimDriver> driver_;
    bench::LoopbackServer server_;
    Setup inproc_, remote_;
};

Setup& setup_of(int transport) { return transport == 0 ? Env::get().inproc() : Env::get().remote(); }

void BM_HmaRead(benchmark::State& state) {
    Setup& s = setup_of(static_cast<int>(state.range(0)));
    const u_int64_t len = static_cast<u_int64_t>(state.range(1));
    HcaMemAccess* hma = nullptr;
    if (!s.mf || hma_opend(&hma, s.mf, HMO_HCA) != HME_OK) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<u_int8_t> buf(len);
    devsim::memory(*s.dev).fill(0x100000, 0x5a, len);
    const u_int64_t before = s.dev->total_accesses();
    u_int64_t reads = 0;
    for (auto _ : state) {
        if (hma_read(hma, 0x100000, len, buf.data()) != HME_OK) {
            state.SkipWithError("hma_read failed");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
        ++reads;
    }
    const double accesses = static_cast<double>(s.dev->total_accesses() - before);
    const double kib = static_cast<double>(reads * len) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(reads * len));
    if (reads) {
        state.counters["cr_per_KiB"] = accesses / kib;
        state.counters["ratio_to_min"] = accesses / (static_cast<double>(reads) * static_cast<double>(len) / 4.0);
    }
    hma_close(hma);
}

void BM_QpcContext(benchmark::State& state) {
    Setup& s = setup_of(static_cast<int>(state.range(0)));
    const int words = static_cast<int>(state.range(1));
    QpcAccess* qpc = nullptr;
    if (!s.mf || qpc_opend(&qpc, s.mf) != HQE_OK) {
        state.SkipWithError("no device");
        return;
    }
    u_int8_t mask[32] = {0};
    for (int i = 0; i < words; ++i) mask[i] = 1;
    u_int32_t data[32];
    const u_int64_t before = s.dev->total_accesses();
    u_int64_t contexts = 0;
    for (auto _ : state) {
        int status = 0;
        int rc =
            words == 32 ? qpc_get_context(qpc, 5, data, QSnd) : qpc_get_contextf(qpc, 5, data, QSnd, mask, 0, &status);
        if (rc != HQE_OK) {
            state.SkipWithError("context read failed");
            break;
        }
        benchmark::DoNotOptimize(data);
        ++contexts;
    }
    const double accesses = static_cast<double>(s.dev->total_accesses() - before);
    state.SetItemsProcessed(static_cast<int64_t>(contexts));
    if (contexts) {
        state.counters["cr_per_context"] = accesses / static_cast<double>(contexts);
        state.counters["ratio_to_min"] = accesses / (static_cast<double>(contexts) * words);
    }
    qpc_close(qpc);
}

// range(0): 0 in process, 1 remote over loopback.
BENCHMARK(BM_HmaRead)
    ->ArgNames({"remote", "bytes"})
    ->Args({0, 512})
    ->Args({0, 4096})
    ->Args({0, 65536})
    ->Args({1, 512})
    ->Args({1, 4096})
    ->Args({1, 65536});
BENCHMARK(BM_QpcContext)->ArgNames({"remote", "words"})->Args({0, 32})->Args({0, 8})->Args({1, 32})->Args({1, 8});

}  // namespace

BENCHMARK_MAIN();
