// Unpack and pack of the 64-byte context image union and of the 1024-byte
// work-queue entry record (and of the firmware QP view, which converts field
// by field), each beside a plain memcpy of the same number of bytes. After
// the run the time per record and per field (value, array element or
// character of the layout) is printed with its ratio to the memcpy.
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "brask_layouts.h"
#include "layout_field_table.h"

namespace {

std::vector<u_int8_t> random_image(size_t n) {
    std::mt19937 rng(42);
    std::vector<u_int8_t> v(n);
    for (auto& b : v) b = (u_int8_t)rng();
    return v;
}

template <typename Host, void (*Unpack)(Host*, const u_int8_t*)>
void BM_Unpack(benchmark::State& state, size_t wire) {
    std::vector<u_int8_t> buf = random_image(wire);
    Host host;
    for (auto _ : state) {
        Unpack(&host, buf.data());
        benchmark::DoNotOptimize(&host);
        benchmark::ClobberMemory();
    }
}

template <typename Host, void (*Unpack)(Host*, const u_int8_t*), void (*Pack)(const Host*, u_int8_t*)>
void BM_Pack(benchmark::State& state, size_t wire) {
    std::vector<u_int8_t> buf = random_image(wire), out(wire);
    Host host;
    Unpack(&host, buf.data());
    for (auto _ : state) {
        Pack(&host, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_Memcpy(benchmark::State& state, size_t wire) {
    std::vector<u_int8_t> buf = random_image(wire), out(wire);
    for (auto _ : state) {
        memcpy(out.data(), buf.data(), wire);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// Records each run's time per iteration so that ratios can be printed.
class RatioReporter : public bench::RunFigures {
public:
    void PrintRatio(const char* what, const char* host_name, const char* bench, const char* base) const {
        double a, b;
        const layout_info* li = layout_find(host_name);
        if (!li || li->n_leaves == 0 || !times(bench, base, &a, &b) || b <= 0) return;
        printf("%-24s %8.1f ns per record, %4u fields, %6.2f ns per field; memcpy of %4u bytes %6.1f ns, ratio %6.2f\n",
               what, a, li->n_leaves, a / li->n_leaves, li->wire_size, b, a / b);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("unpack/hw_fw_ctx", BM_Unpack<brask_brask_hw_fw_ctx, brask_brask_hw_fw_ctx_unpack>,
                                 64);
    benchmark::RegisterBenchmark(
        "pack/hw_fw_ctx", BM_Pack<brask_brask_hw_fw_ctx, brask_brask_hw_fw_ctx_unpack, brask_brask_hw_fw_ctx_pack>, 64);
    benchmark::RegisterBenchmark("unpack/fw_qpc", BM_Unpack<brask_fw_qpc, brask_fw_qpc_unpack>, 64);
    benchmark::RegisterBenchmark("pack/fw_qpc", BM_Pack<brask_fw_qpc, brask_fw_qpc_unpack, brask_fw_qpc_pack>, 64);
    benchmark::RegisterBenchmark("memcpy/64", BM_Memcpy, 64);
    benchmark::RegisterBenchmark("unpack/sw_wqe", BM_Unpack<brask_sw_wqe, brask_sw_wqe_unpack>, 1024);
    benchmark::RegisterBenchmark("pack/sw_wqe", BM_Pack<brask_sw_wqe, brask_sw_wqe_unpack, brask_sw_wqe_pack>, 1024);
    benchmark::RegisterBenchmark("memcpy/1024", BM_Memcpy, 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n");
    reporter.PrintRatio("unpack brask_hw_fw_ctx", "brask_brask_hw_fw_ctx", "unpack/hw_fw_ctx", "memcpy/64");
    reporter.PrintRatio("pack brask_hw_fw_ctx", "brask_brask_hw_fw_ctx", "pack/hw_fw_ctx", "memcpy/64");
    reporter.PrintRatio("unpack fw_qpc view", "brask_fw_qpc", "unpack/fw_qpc", "memcpy/64");
    reporter.PrintRatio("pack fw_qpc view", "brask_fw_qpc", "pack/fw_qpc", "memcpy/64");
    reporter.PrintRatio("unpack sw_wqe", "brask_sw_wqe", "unpack/sw_wqe", "memcpy/1024");
    reporter.PrintRatio("pack sw_wqe", "brask_sw_wqe", "pack/sw_wqe", "memcpy/1024");
    benchmark::Shutdown();
    return 0;
}
