// Parse mode against hexdump on the same words, whole process against whole
// process.
//
// For each family (wz with its CR-space block, nrl) and size (1 M, 16 M and
// 128 M events) a deterministic dump and its tables are written once. The
// parse road of evtap (evtap_parse_run: the program's start-up, output and
// parse_trc_dump, with the generated tables) and `hexdump -v -e '1/8
// "%016x" "\n"'` over the same event words then run in turn, round after
// round, each writing its lines to a pipe that this process drains, or to a
// file; the medians of the rounds give each side's rate. Reported: evtap's
// events per second, hexdump's lines (one per word) per second, their ratio
// (vs_hexdump; the goal is at least 1.5), and evtap's peak memory over the
// dump's size (at most 2 from 1 M events up).
//
// A second set runs every combination of the output options (CSV, timestamp
// events, raw words, hexadecimal timestamps, delta, real time; 64 in all)
// once each, to a file, and reports the slowest (the goal: never under 2 M
// events per second) and the largest memory.
//
// The 128 M runs write tens of GB; select runs with --benchmark_filter, and
// set EVTAP_BENCH_DIR to a folder with room (default: the system's
// temporary folder).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "gen_dump.h"

namespace {

std::string bench_dir() {
    const char* d = getenv("EVTAP_BENCH_DIR");
    std::string base = d != nullptr ? d : (getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp");
    std::string dir = base + "/evtap_bench";
    mkdir(dir.c_str(), 0755);
    return dir;
}

struct Dump {
    std::string dir;
    std::string path;
    uint64_t size = 0;
    uint64_t events = 0;
    uint64_t offset = 0;  // of the first event word
};

std::map<std::string, Dump> g_dumps;

const char* family_name(trc_vtx_device_enum dev) { return dev == TRC_VTX_DEV_WZ ? "wz" : "nrl"; }

const Dump& dump_for(trc_vtx_device_enum dev, uint64_t events, uint32_t unknown) {
    const std::string key =
        std::string(family_name(dev)) + "_" + std::to_string(events) + "_" + std::to_string(unknown);
    auto it = g_dumps.find(key);
    if (it != g_dumps.end()) {
        return it->second;
    }
    Dump d;
    d.dir = bench_dir() + "/" + key;
    mkdir(d.dir.c_str(), 0755);
    d.path = d.dir + "/dump.trc";
    d.events = events;
    d.offset = gen_dump_events_offset(dev);
    GenDumpSpec spec;
    spec.dev = dev;
    spec.events = events;
    spec.unknown_percent = unknown;
    gen_tables(dev, d.dir);
    gen_dump(spec, d.path);
    struct stat st;
    stat(d.path.c_str(), &st);
    d.size = static_cast<uint64_t>(st.st_size);
    return g_dumps.emplace(key, d).first->second;
}

enum Target { kPipe, kFile };
const char* const kTargetNames[] = {"pipe", "file"};

struct Timed {
    double seconds = 0;
    long max_rss_kb = 0;
    int status = -1;
};

// Runs `argv` with its standard output on a pipe that this process drains,
// or on the file `out`; its wall time and peak memory.
Timed run(const std::vector<std::string>& argv, Target target, const std::string& out) {
    Timed t;
    int fds[2] = {-1, -1};
    if (target == kPipe && pipe(fds) != 0) {
        return t;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = target == kPipe ? fds[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        if (target == kPipe) {
            close(fds[0]);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (target == kPipe) {
        close(fds[1]);
        static std::vector<char> sink(1 << 20);
        while (read(fds[0], sink.data(), sink.size()) > 0) {
        }
        close(fds[0]);
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.max_rss_kb = ru.ru_maxrss;
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (target == kFile) {
        unlink(out.c_str());
    }
    return t;
}

std::vector<std::string> evtap_argv(const Dump& d, const std::string& flags) {
    return {EVTAP_PARSE_RUN, d.path, d.dir, flags.empty() ? "-" : flags};
}

std::vector<std::string> hexdump_argv(const Dump& d) {
    return {"hexdump", "-v", "-s", std::to_string(d.offset), "-e", "1/8 \"%016x\" \"\\n\"", d.path};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// What a side-by-side run found, for the summary.
struct Figure {
    double events_per_s = 0;
    double hexdump_per_s = 0;
    double mem_over_file = 0;
};
std::map<std::string, Figure> g_figures;

const char* const kForms[] = {"text", "csv"};
const char* const kFormFlags[] = {"", "c"};

void BM_VsHexdump(benchmark::State& state, const std::string& name) {
    const trc_vtx_device_enum dev = state.range(0) == 0 ? TRC_VTX_DEV_WZ : TRC_VTX_DEV_NRL;
    const uint64_t events = static_cast<uint64_t>(state.range(1)) * 1000000ull;
    const uint32_t unknown = static_cast<uint32_t>(state.range(2));
    const Target target = static_cast<Target>(state.range(3));
    const int form = static_cast<int>(state.range(4));
    const int rounds = events <= 1000000ull ? 9 : (events <= 16000000ull ? 5 : 3);
    const Dump& d = dump_for(dev, events, unknown);
    const std::string out = d.dir + "/out.txt";
    std::vector<double> ev_s;
    std::vector<double> hd_s;
    long rss = 0;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            Timed h = run(hexdump_argv(d), target, out);
            Timed e = run(evtap_argv(d, kFormFlags[form]), target, out);
            if (h.status != 0 || e.status != 0) {
                state.SkipWithError("a run failed");
                return;
            }
            hd_s.push_back(h.seconds);
            ev_s.push_back(e.seconds);
            rss = std::max(rss, e.max_rss_kb);
        }
        state.SetIterationTime(median(ev_s));
    }
    Figure f;
    f.events_per_s = events / median(ev_s);
    f.hexdump_per_s = events / median(hd_s);
    f.mem_over_file = rss * 1024.0 / static_cast<double>(d.size);
    state.counters["events_per_s"] = f.events_per_s;
    state.counters["hexdump_lines_per_s"] = f.hexdump_per_s;
    state.counters["vs_hexdump"] = f.events_per_s / f.hexdump_per_s;
    state.counters["peak_mem_over_file"] = f.mem_over_file;
    g_figures[name] = f;
}

// The option combinations: bit 0 CSV, 1 timestamp events, 2 raw, 3
// hexadecimal timestamps, 4 delta, 5 real time.
std::string combination_flags(int c) {
    static const char letters[] = "ctrhdR";
    std::string s;
    for (int b = 0; b < 6; ++b) {
        if (c & (1 << b)) {
            s += letters[b];
        }
    }
    return s;
}

struct Slowest {
    double events_per_s = 0;
    std::string flags;
    double mem_over_file = 0;
};
std::map<std::string, Slowest> g_slowest;

void BM_Combinations(benchmark::State& state, const std::string& name) {
    const trc_vtx_device_enum dev = state.range(0) == 0 ? TRC_VTX_DEV_WZ : TRC_VTX_DEV_NRL;
    const uint64_t events = static_cast<uint64_t>(state.range(1)) * 1000000ull;
    const Dump& d = dump_for(dev, events, 0);
    const std::string out = d.dir + "/out.txt";
    Slowest s;
    s.events_per_s = 1e300;
    double total = 0;
    long rss = 0;
    for (auto _ : state) {
        for (int c = 0; c < 64; ++c) {
            Timed e = run(evtap_argv(d, combination_flags(c)), kFile, out);
            if (e.status != 0) {
                state.SkipWithError("a run failed");
                return;
            }
            total += e.seconds;
            rss = std::max(rss, e.max_rss_kb);
            if (events / e.seconds < s.events_per_s) {
                s.events_per_s = events / e.seconds;
                s.flags = combination_flags(c);
            }
        }
        state.SetIterationTime(total);
    }
    s.mem_over_file = rss * 1024.0 / static_cast<double>(d.size);
    state.counters["slowest_events_per_s"] = s.events_per_s;
    state.counters["peak_mem_over_file"] = s.mem_over_file;
    state.SetLabel("slowest: " + (s.flags.empty() ? std::string("none") : s.flags));
    g_slowest[name] = s;
}

}  // namespace

int main(int argc, char** argv) {
    for (int fam = 0; fam < 2; ++fam) {
        const std::string f = fam == 0 ? "wz" : "nrl";
        for (int64_t m : {1, 16, 128}) {
            for (int64_t target = 0; target < 2; ++target) {
                for (int64_t form = 0; form < 2; ++form) {
                    for (int64_t unknown : {0, 10}) {
                        if (unknown != 0 && form != 0) {
                            continue;
                        }
                        const std::string name = "VsHexdump/" + f + "/" + std::to_string(m) + "M/unknown" +
                                                 std::to_string(unknown) + "/" + kTargetNames[target] + "/" +
                                                 kForms[form];
                        benchmark::RegisterBenchmark(name.c_str(), BM_VsHexdump, name)
                            ->Args({fam, m, unknown, target, form})
                            ->Iterations(1)
                            ->UseManualTime()
                            ->Unit(benchmark::kMillisecond);
                    }
                }
            }
        }
        for (int64_t m : {1, 16}) {
            const std::string name = "Combinations/" + f + "/" + std::to_string(m) + "M";
            benchmark::RegisterBenchmark(name.c_str(), BM_Combinations, name)
                ->Args({fam, m})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::RunFigures reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n%-44s %16s %16s %8s %10s\n", "side by side (medians of interleaved rounds)", "evtap events/s",
           "hexdump lines/s", "ratio", "mem/file");
    for (const auto& [name, f] : g_figures) {
        printf("%-44s %14.2f M %14.2f M %8.2f %10.2f\n", name.c_str(), f.events_per_s / 1e6, f.hexdump_per_s / 1e6,
               f.events_per_s / f.hexdump_per_s, f.mem_over_file);
    }
    for (const auto& [name, s] : g_slowest) {
        printf("%-44s slowest combination %-8s %8.2f M events/s (anchor 2 M, ratio %.2f), mem/file %.2f\n",
               name.c_str(), s.flags.empty() ? "none" : s.flags.c_str(), s.events_per_s / 1e6, s.events_per_s / 2e6,
               s.mem_over_file);
    }
    for (const auto& [key, d] : g_dumps) {
        unlink(d.path.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
