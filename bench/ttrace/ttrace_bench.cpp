// Cost of a trace call whose class is off, beside an empty function call.
// Programs log at every function entry, so this path must stay a few tests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench_common.h"
#include "ttrace.h"

namespace {

const ttrace_verbos_map kClasses[] = {{"BENCH_DEBUG", 9}};
ttrace_module_id g_module = 0;

__attribute__((noinline)) void empty_call(ttrace_module_id module, ttrace_id verbosity, const char* fmt, int v) {
    benchmark::DoNotOptimize(module);
    benchmark::DoNotOptimize(verbosity);
    benchmark::DoNotOptimize(fmt);
    benchmark::DoNotOptimize(v);
}

void BM_EmptyCall(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) empty_call(g_module, TTRACE_DEBUG, "entering %d\n", ++i);
}

// Tracing on (a log file is open, INFO enabled) but the class logged is off.
void BM_LogClassOff(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) ttrace_log(g_module, TTRACE_DEBUG, "entering %d\n", ++i);
}

// For scale: an enabled class, written to /dev/null.
void BM_LogClassOn(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) ttrace_log(g_module, TTRACE_INFO, "entering %d\n", ++i);
}

class RatioReporter : public bench::RunFigures {
public:
    void PrintRatio(const char* what, const char* bench, const char* base) const {
        double a, b;
        if (!times(bench, base, &a, &b) || b <= 0) return;
        printf("%-26s %8.2f ns per call, empty call %6.2f ns, ratio %6.2f\n", what, a, b, a / b);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The ini file lives in a folder that goes with the run.
    const std::string dir = bench::run_folder("ttrace_bench");
    if (dir.empty()) return 1;
    const std::string ini = dir + "/ttrace.ini";
    int fd = open(ini.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 1;
    const char text[] = "LOG_FILE = /dev/null\n[VERBOSITY]\nINFO = YES\n";
    const bool written = write(fd, text, sizeof(text) - 1) == static_cast<ssize_t>(sizeof(text) - 1);
    close(fd);
    if (!written) return 1;
    setenv("TTRACE_CFG", ini.c_str(), 1);
    unsetenv("TTRACE_HELP");
    context_ptr c = ttrace_create_context();
    g_module = ttrace_register_module(c, "BENCH", kClasses, 1);
    ttrace_ui();

    benchmark::RegisterBenchmark("empty_call", BM_EmptyCall);
    benchmark::RegisterBenchmark("ttrace_log/class_off", BM_LogClassOff);
    benchmark::RegisterBenchmark("ttrace_log/class_on", BM_LogClassOn);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n");
    reporter.PrintRatio("ttrace_log, class off", "ttrace_log/class_off", "empty_call");
    reporter.PrintRatio("ttrace_log, class on", "ttrace_log/class_on", "empty_call");
    benchmark::Shutdown();
    ttrace_stop();
    return 0;
}
