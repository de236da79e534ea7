// Collection from the simulated tracer of a Palisk switch (wz), each figure
// beside its anchor:
//
// - events collected per second in FIFO mode, through the simulated driver
//   in this process and through the remote protocol over loopback: one
//   collection per iteration, the full FIFO of old events and then 64 bursts
//   of 32 new ones on the collector's polls; the ratio is loopback over in
//   process;
// - CR accesses per event pair of the new-event reads (the polls of the
//   write pointer included), against the fewest the FIFO gateway protocol
//   allows per pair: the lock read, the request, one busy poll, the four
//   data words and the release (8);
// - in memory mode, bytes per outbound-gateway transaction while the old
//   events of the host buffer are read, against the gateway's largest block
//   (its 512-byte data window).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "devsim.h"
#include "gateway_regs.h"
#include "models/hw_tracer.h"
#include "scenarios/tracer_runs.h"
#include "sim_driver.h"
#include "trc_utils.h"
#include "trc_vtx_trace.h"

namespace {

constexpr u_int32_t kFifo = 1024;
constexpr u_int32_t kBursts = 64;
constexpr u_int32_t kBurst = 32;
constexpr double kFewestPerPair = 8;
constexpr double kGatewayBlock = 512;
// The outbound gateway's control word on the Palisk switch.
constexpr u_int32_t kObgwCtl = devsim::obgw::kGorvBlock + devsim::obgw::kCtl;
constexpr u_int32_t kStart = devsim::gw::kBusy;

u_int64_t g_handed = 0;

// The readers' progress lines go to /dev/null while a run lasts, not into
// the report.
class Quiet {
public:
    Quiet() {
        fflush(stdout);
        fflush(stderr);
        saved_[0] = dup(STDOUT_FILENO);
        saved_[1] = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~Quiet() {
        fflush(stdout);
        fflush(stderr);
        for (int fd = 0; fd < 2; ++fd) {
            if (saved_[fd] >= 0) {
                dup2(saved_[fd], fd + 1);
                close(saved_[fd]);
            }
        }
    }

private:
    int saved_[2] = {-1, -1};
};

trc_return_code count_events(trc_vtx_tracer_t*, trc_event*, uint32_t n) {
    g_handed += n;
    return TRC_RET_OK;
}

std::string write_cfg(const std::string& dir, const char* text) {
    const std::string path = dir + "/bench.cfg";
    std::ofstream(path) << text;
    return path;
}

std::vector<devsim::TracerBurst> bursts() {
    std::vector<devsim::TracerBurst> b;
    for (u_int32_t k = 0; k < kBursts; ++k) {
        std::vector<devsim::TracerStep> steps;
        for (u_int32_t i = 0; i < kBurst; ++i) {
            steps.push_back({2, 0, k * kBurst + i, 1});
        }
        b.push_back({2 + k, steps});
    }
    return b;
}

// One configured FIFO-mode tracer on a wz device, reached in process or
// over loopback.
class Fifo {
public:
    Fifo(bool loopback, const std::string& dir)
        : dev_(std::make_shared<devsim::Device>(*devsim::find_personality("gorv"))) {
        dev_->set_log_enabled(false);
        std::string name = "/dev/gorv_pci_cr0";
        if (loopback) {
            server_.add_device("gorv", dev_);
            if (!server_.start()) {
                return;
            }
            name = server_.device_name("gorv");
        } else {
            driver_ = std::make_unique<devsim::SimDriver>();
            driver_->add_file("gorv_pci_cr0", dev_.get());
        }
        name_ = name;
        cfg_path_ = write_cfg(dir, "OP1 wz\nOP4 PKT_RX 1\n");
        trc_vtx_tracer_cfg c{};
        c.trace_mode = TRC_TRACE_MODE_FIFO;
        c.mem_access = TRC_MEM_ACCESS_OBGW_DEV;
        c.qdt_dev = name_.c_str();
        c.config_path = cfg_path_.c_str();
        c.user_buffer_size = TRC_USER_BUFFER_SIZE_DEFAULT;
        tracer_ = trc_vtx_trace_init(&c);
        if (tracer_ == nullptr) {
            return;
        }
        Quiet q;
        ok_ = trc_vtx_trace_config_and_start_hw(tracer_) == TRC_RET_OK;
        old_ = devsim::tracer_fifo(*dev_);
    }
    ~Fifo() {
        trc_vtx_trace_destory(tracer_);
        driver_.reset();
    }
    bool ok() const { return ok_; }
    devsim::Device& device() { return *dev_; }

    // One collection: the old events, then `with_new` bursts until idle.
    bool collect(bool with_new) {
        devsim::tracer_load_fifo(*dev_, old_, kFifo, 0);
        tracer_->stop = 0;
        tracer_->tracer_cfg.snapshot = with_new ? 0 : 1;
        trc_vtx_tracer_t* t = tracer_;
        devsim::tracer_schedule(*dev_, devsim::PollWord::FifoWritePtr,
                                with_new ? bursts() : std::vector<devsim::TracerBurst>{}, 2,
                                [t]() { trc_vtx_trace_force_stop(t); });
        Quiet q;
        return trc_vtx_trace_get_fifo_stream_chunks(tracer_, 0, count_events) == TRC_RET_OK;
    }

private:
    std::shared_ptr<devsim::Device> dev_;
    bench::LoopbackServer server_;
    std::unique_ptr<devsim::SimDriver> driver_;
    std::string name_, cfg_path_;
    trc_vtx_tracer_t* tracer_ = nullptr;
    std::vector<u_int64_t> old_;
    bool ok_ = false;
};

std::string g_dir;
double g_per_pair = 0;
double g_bytes_per_transaction = 0;

void BM_CollectFifo(benchmark::State& state) {
    Fifo f(state.range(0) == 1, g_dir);
    if (!f.ok()) {
        state.SkipWithError(trc_get_err_msg());
        return;
    }
    // The new-event reads alone: a run with them less one without.
    const u_int64_t a0 = f.device().total_accesses();
    if (!f.collect(false)) {
        state.SkipWithError(trc_get_err_msg());
        return;
    }
    const u_int64_t a1 = f.device().total_accesses();
    if (!f.collect(true)) {
        state.SkipWithError(trc_get_err_msg());
        return;
    }
    const u_int64_t a2 = f.device().total_accesses();
    const double per_pair = static_cast<double>((a2 - a1) - (a1 - a0)) / (kBursts * kBurst / 2.0);
    g_per_pair = per_pair;
    g_handed = 0;
    for (auto _ : state) {
        if (!f.collect(true)) {
            state.SkipWithError(trc_get_err_msg());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(g_handed));
    state.counters["cr_per_pair"] = per_pair;
    state.counters["fewest"] = kFewestPerPair;
    state.counters["ratio"] = per_pair / kFewestPerPair;
}

BENCHMARK(BM_CollectFifo)->ArgName("loopback")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Memory mode: the old events of a host buffer the tracer filled, read
// through the outbound gateway.
void BM_MemoryOldEvents(benchmark::State& state) {
    devsim::SimDriver driver;
    devsim::Device dev(*devsim::find_personality("gorv"));
    driver.add_file("gorv_pci_cr0", &dev);
    devsim::setup_tracer_host_buffer(dev);
    const std::string cfg_path = write_cfg(g_dir, "OP1 wz\nOP4 PKT_RX 1\n");
    trc_vtx_tracer_cfg c{};
    c.trace_mode = TRC_TRACE_MODE_MEM;
    c.mem_access = TRC_MEM_ACCESS_OBGW_DEV;
    c.qdt_dev = "/dev/gorv_pci_cr0";
    c.config_path = cfg_path.c_str();
    c.user_buffer_size = TRC_USER_BUFFER_SIZE_DEFAULT;
    trc_vtx_tracer_t* t = trc_vtx_trace_init(&c);
    trc_return_code rc = TRC_RET_GENERAL_ERR;
    if (t != nullptr) {
        Quiet q;
        rc = trc_vtx_trace_config_and_start_hw(t);
    }
    if (rc != TRC_RET_OK) {
        state.SkipWithError(trc_get_err_msg());
        trc_vtx_trace_destory(t);
        return;
    }
    // 15 of the 16 chunks written.
    std::vector<devsim::TracerStep> steps;
    for (u_int32_t i = 0; i < 15 * 32; ++i) {
        steps.push_back({2, 0, i, 1});
    }
    devsim::tracer_run(dev, steps);
    t->tracer_cfg.snapshot = 1;
    u_int64_t bytes = 0, transactions = 0;
    for (auto _ : state) {
        dev.clear_log();
        g_handed = 0;
        Quiet q;
        if (trc_vtx_trace_get_kernel_stream_chunks(t, 0, count_events) != TRC_RET_OK) {
            state.SkipWithError(trc_get_err_msg());
            break;
        }
        // The chunks and the two single events that find the ring's ends.
        bytes += g_handed * 8 + 2 * 8;
        for (const devsim::Access& a : dev.log()) {
            if (a.op == devsim::Op::Write && a.addr == kObgwCtl && (a.value & kStart) != 0) {
                ++transactions;
            }
        }
    }
    trc_vtx_trace_destory(t);
    if (transactions != 0) {
        g_bytes_per_transaction = static_cast<double>(bytes) / static_cast<double>(transactions);
        state.counters["bytes_per_transaction"] = g_bytes_per_transaction;
        state.counters["largest_block"] = kGatewayBlock;
        state.counters["ratio"] = g_bytes_per_transaction / kGatewayBlock;
    }
}

BENCHMARK(BM_MemoryOldEvents)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The FIFO reader leaves its dump in the working directory: a folder
    // that goes with the run.
    g_dir = bench::run_folder("evtap_collect_bench");
    if (g_dir.empty() || chdir(g_dir.c_str()) != 0) {
        perror("evtap_collect_bench");
        return 1;
    }
    bench::RunFigures c;
    benchmark::RunSpecifiedBenchmarks(&c);
    double in_process = 0, loopback = 0;
    if (c.rates("BM_CollectFifo/loopback:0/min_time:1.000", "BM_CollectFifo/loopback:1/min_time:1.000", &in_process,
                &loopback)) {
        const double per_run = kFifo + kBursts * kBurst;
        in_process *= per_run;
        loopback *= per_run;
        printf("events collected (FIFO): in process %12.0f/s   over loopback %12.0f/s   ratio %.3f\n", in_process,
               loopback, loopback / in_process);
    }
    if (g_per_pair > 0) {
        printf("CR accesses per event pair: %6.2f   fewest the FIFO gateway allows %4.0f   ratio %.3f\n", g_per_pair,
               kFewestPerPair, g_per_pair / kFewestPerPair);
    }
    if (g_bytes_per_transaction > 0) {
        printf("bytes per outbound-gateway transaction (MEM): %6.1f   largest block %4.0f   ratio %.3f\n",
               g_bytes_per_transaction, kGatewayBlock, g_bytes_per_transaction / kGatewayBlock);
    }
    benchmark::Shutdown();
    return 0;
}
