// Throughput of opening an envelope the way the programs open their embedded
// databases (get_ydb_str: decipher, size from the xz index, decompress)
// beside the command line `openssl enc -d | xz -dc` on the same envelope, in
// wall-clock time. The comparison that counts is whole process against
// whole process: a small program that opens the envelope and writes the
// text out, against the pipeline, each read to its end through a pipe. The
// same opening inside this process is timed too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "tools_aes.h"
#include "xz_utils.h"
#include "ydb_dbs.h"

namespace {

std::vector<u_int8_t> g_envelope;
size_t g_text_size = 0;
std::string g_envelope_path;

// Register-database-like text: repetitive markup with varying numbers.
std::string make_text(size_t n) {
    std::mt19937 rng(11);
    std::string s = "<?xml version=\"1.0\"?>\n<database>\n";
    while (s.size() < n)
        s += "  <field name=\"fld_" + std::to_string(rng() % 10000) + "\" offset=\"0x" + std::to_string(rng() % 65536) +
             "\" size=\"" + std::to_string(1 + rng() % 32) + "\" descr=\"field number " + std::to_string(rng()) +
             "\"/>\n";
    s.resize(n);
    return s;
}

bool build_envelope(size_t text_size) {
    std::string text = make_text(text_size);
    std::vector<u_int8_t> packed(lzma_stream_buffer_bound(text.size()));
    int32_t n = xz_compress(6, reinterpret_cast<const u_int8_t*>(text.data()), static_cast<u_int32_t>(text.size()),
                            packed.data(), static_cast<u_int32_t>(packed.size()));
    if (n <= 0) return false;
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, nullptr);
    int len = 0;
    u_int8_t* cipher = tools_aes_encrypt(&ctx, packed.data(), n, &len);
    if (!cipher) return false;
    g_envelope.assign(cipher, cipher + len);
    free(cipher);
    g_text_size = text.size();
    return true;
}

void BM_OpenWithLibraries(benchmark::State& state) {
    for (auto _ : state) {
        char* text = get_ydb_str(g_envelope.data(), static_cast<uint32_t>(g_envelope.size()));
        const size_t got = text ? strlen(text) : 0;
        benchmark::DoNotOptimize(text);
        free(text);
        if (got != g_text_size) {
            state.SkipWithError("wrong size");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_text_size));
}

// Runs cmd and reads its output to the end; false unless it succeeds with
// the whole text.
bool run_to_end(const std::string& cmd, std::vector<char>& buf) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    size_t total = 0, n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) total += n;
    return pclose(p) == 0 && total == g_text_size;
}

// A whole process that opens the envelope file: the program that opens it
// as the programs do, or the command-line pipeline.
void BM_OpenByCommand(benchmark::State& state, std::string (*command)()) {
    const std::string cmd = command();
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        if (!run_to_end(cmd, buf)) {
            state.SkipWithError(("failed: " + cmd).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_text_size));
}

std::string open_program() { return std::string("'") + BENCH_ENVELOPE_OPEN + "' '" + g_envelope_path + "'"; }

std::string pipeline() {
    return std::string("openssl enc -d -aes-256-cbc -K ") + BENCH_AES_KEY_HEX + " -iv " + BENCH_AES_IV_HEX + " -in '" +
           g_envelope_path + "' | xz -dc";
}

// Both whole processes in every iteration, in turns, so that they see the
// same machine however its load moves; the speed ratio of the sums (the
// command line's time over ours) is a counter.
void BM_OpenPaired(benchmark::State& state) {
    const std::string ours = open_program(), theirs = pipeline();
    std::vector<char> buf(1 << 16);
    double t_ours = 0, t_theirs = 0;
    bool ours_first = true;
    for (auto _ : state) {
        double t[2];
        for (int k = 0; k < 2; ++k) {
            const bool run_ours = (k == 0) == ours_first;
            const auto t0 = std::chrono::steady_clock::now();
            if (!run_to_end(run_ours ? ours : theirs, buf)) {
                state.SkipWithError(("failed: " + (run_ours ? ours : theirs)).c_str());
                return;
            }
            t[run_ours ? 0 : 1] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        ours_first = !ours_first;
        t_ours += t[0];
        t_theirs += t[1];
        state.SetIterationTime(t[0]);
    }
    if (t_ours > 0) state.counters["speed_vs_command_line"] = t_theirs / t_ours;
}

// Every benchmark reports in milliseconds. The ratio is the speed of the
// opening beside that of the command line (its time over ours), of the
// medians of interleaved repetitions.
class RatioReporter : public bench::RunFigures {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto c = r.counters.find("speed_vs_command_line");
            if (c != r.counters.end()) paired_[r.benchmark_name()] = c->second.value;
        }
        RunFigures::ReportRuns(runs);
    }

    void PrintRatio(const char* what, const char* how, const std::string& bench, const std::string& base) const {
        double a, b;
        if (!median_time(bench, &a) || !median_time(base, &b) || a <= 0) return;
        printf("%-20s %-10s %8.3f ms (%7.1f MB/s), command line %8.3f ms, speed vs command line %6.2f%s\n", what, how,
               a, g_text_size / a / 1e3, b, b / a, goal_);
    }

    void PrintPaired(const char* what, const std::string& bench) const {
        auto it = paired_.find(bench + "_median");
        if (it == paired_.end()) it = paired_.find(bench);
        if (it == paired_.end()) return;
        printf("%-20s %-10s in turns with the command line in each iteration:  speed vs command line %6.2f%s\n", what,
               "process", it->second, goal_);
    }

    void SetGoal(const char* goal) { goal_ = goal; }

private:
    std::map<std::string, double> paired_;
    const char* goal_ = "";
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = bench::interleaved_args(&argc, argv);
    benchmark::Initialize(&argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(argc, args.data())) return 1;
    RatioReporter reporter;
    // The envelope files live in a folder that goes with the run.
    const std::string dir = bench::run_folder("envelope_bench");
    if (dir.empty()) return 1;
    for (size_t size : {size_t(64) << 10, size_t(1) << 20, size_t(8) << 20}) {
        if (!build_envelope(size)) return 1;
        const std::string path = dir + "/envelope.bin";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return 1;
        const bool written = write(fd, g_envelope.data(), g_envelope.size()) == static_cast<ssize_t>(g_envelope.size());
        close(fd);
        if (!written) return 1;
        g_envelope_path = path;

        const std::string tag = std::to_string(size >> 10) + "KiB";
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark(("open/libraries/" + tag).c_str(), BM_OpenWithLibraries)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("open/process/" + tag).c_str(), BM_OpenByCommand, open_program)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("open/command_line/" + tag).c_str(), BM_OpenByCommand, pipeline)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("open/paired/" + tag).c_str(), BM_OpenPaired)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const std::string what = "envelope of " + tag;
        reporter.SetGoal(size == (size_t(8) << 20) ? " (goal: at least 0.9)" : "");
        reporter.PrintRatio(what.c_str(), "process", "open/process/" + tag + "/real_time",
                            "open/command_line/" + tag + "/real_time");
        reporter.PrintPaired(what.c_str(), "open/paired/" + tag + "/manual_time");
        reporter.PrintRatio(what.c_str(), "in process", "open/libraries/" + tag + "/real_time",
                            "open/command_line/" + tag + "/real_time");
    }
    benchmark::Shutdown();
    return 0;
}
