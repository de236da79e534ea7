// Parse mode against hexdump on the same words, whole process against whole
// process, in interleaved rounds.
//
// Rows, each for a family (wz with its CR-space block, or nrl) and a size:
// - Road/...: the parse road of evtap (evtap_parse_run: the program's
//   start-up, output and parse_trc_dump) with generated tables of a few
//   hundred ids of 2 to 6 fields, enums and choosers;
// - Program/...: the evtap program itself, `evtap --parse`, on a dump of the
//   ids of its built-in tables;
// - Unknown/...: the parse road on a dump of which a tenth of the ids are
//   unknown to its tables;
// - AllUnknown/...: the program on a dump of unknown ids only, whose events
//   print nothing and each leave a run-log entry (ten of each id are
//   written, the rest counted);
// - Loaded/...: the program while every processor of this process's
//   affinity mask also runs a busy process of the benchmark's, beside the
//   same pair on the quiet machine in the same rounds: the loaded ratios
//   over the quiet ones say whether load costs evtap more than hexdump;
// - RunLog/...: the program on a dump of unknown ids only; its figure is
//   the size of the run log against 4 MiB ("a few MB");
// - Combinations/...: every combination of the output options (CSV,
//   timestamp events, raw words, hexadecimal timestamps, delta, real time;
//   64 in all), once each, to a file; its figure is the slowest against
//   2 M events per second.
// A side-by-side row runs `hexdump -v -e '1/8 "%016x" "\n"'` over the same
// event words (one line per event) and evtap in turn, round after round,
// each writing to a pipe that this process drains, or to a file. Each round
// gives the ratio of hexdump's wall time to evtap's and of hexdump's CPU
// time (user and system time of the whole process, from wait4) to evtap's,
// from the two runs side by side; the median of the rounds is the row's
// ratio (the goal: at least 1.5 each). Rows of 1 M events take 15 rounds,
// larger ones 9. Reported besides: evtap's events per
// second and hexdump's lines per second from the median wall times, and
// evtap's peak memory over the dump's size.
//
// Everything is written into a temporary folder that goes with the run.
// The 1 M and 16 M rows run by default, some twenty minutes in all on a
// machine of 15 processors; EVTAP_BENCH_BIG=1 adds 128 M rows
// (tens of GB of output) and the 16 M combinations. Select rows with
// --benchmark_filter.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "gen_dump.h"

namespace {

std::string g_tmp;  // the run's folder

// The dump of a family, size and kind of ids, written once.
enum IdKind { kGenerated, kGeneratedTenthUnknown, kBuiltin, kBuiltinUnknown };

struct Dump {
    std::string dir;
    std::string path;
    uint64_t size = 0;
    uint64_t events = 0;
    uint64_t offset = 0;  // of the first event word
};

std::map<std::string, Dump> g_dumps;

const char* family_name(trc_vtx_device_enum dev) { return dev == TRC_VTX_DEV_WZ ? "wz" : "nrl"; }

const Dump* dump_for(trc_vtx_device_enum dev, uint64_t events, IdKind kind) {
    const std::string key =
        std::string(family_name(dev)) + "_" + std::to_string(events) + "_" + std::to_string(static_cast<int>(kind));
    auto it = g_dumps.find(key);
    if (it != g_dumps.end()) {
        return &it->second;
    }
    Dump d;
    d.dir = g_tmp + "/" + key;
    d.path = d.dir + "/dump.trc";
    d.events = events;
    d.offset = gen_dump_events_offset(dev);
    GenDumpSpec spec;
    spec.dev = dev;
    spec.events = events;
    spec.builtin_ids = kind == kBuiltin || kind == kBuiltinUnknown;
    spec.unknown_percent = kind == kGeneratedTenthUnknown ? 10 : (kind == kBuiltinUnknown ? 100 : 0);
    struct stat st;
    if (mkdir(d.dir.c_str(), 0755) != 0 || (!spec.builtin_ids && !gen_tables(dev, d.dir)) || !gen_dump(spec, d.path) ||
        stat(d.path.c_str(), &st) != 0) {
        return nullptr;
    }
    d.size = static_cast<uint64_t>(st.st_size);
    return &g_dumps.emplace(key, d).first->second;
}

enum Target { kPipe, kFile };
const char* const kTargetNames[] = {"pipe", "file"};

struct Timed {
    double wall = 0;
    double cpu = 0;  // user and system time
    long max_rss_kb = 0;
    int status = -1;
};

// Runs `argv` in `cwd` with its standard output on a pipe that this process
// drains, or on the file `out`, and its standard error on /dev/null.
Timed run(const std::vector<std::string>& argv, Target target, const std::string& out, const std::string& cwd) {
    Timed t;
    int fds[2] = {-1, -1};
    if (target == kPipe && pipe(fds) != 0) {
        return t;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = target == kPipe ? fds[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0 ||
            chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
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
        while (pid > 0 && read(fds[0], sink.data(), sink.size()) > 0) {
        }
        close(fds[0]);
    }
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof(ru));
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
        return t;
    }
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    t.max_rss_kb = ru.ru_maxrss;
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (target == kFile) {
        unlink(out.c_str());
    }
    return t;
}

// The parse road with the dump's generated tables; FLAGS as evtap_parse_run
// takes them.
std::vector<std::string> road_argv(const Dump& d, const std::string& flags) {
    return {EVTAP_PARSE_RUN, d.path, d.dir, flags.empty() ? "-" : flags};
}

// The program, with the options of the same flags.
std::vector<std::string> program_argv(const Dump& d, const std::string& flags) {
    std::vector<std::string> a = {EVTAP_PROGRAM, "--parse", "--input", d.path};
    if (flags.find('c') != std::string::npos) a.push_back("--csv_mode");
    return a;
}

std::vector<std::string> hexdump_argv(const Dump& d) {
    return {"hexdump", "-v", "-s", std::to_string(d.offset), "-e", "1/8 \"%016x\" \"\\n\"", d.path};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Processes that keep every processor of the affinity mask busy while they
// live; they end with this process whatever ends it.
class BusyMachine {
public:
    BusyMachine() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
        for (int i = 0; i < cpus; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~BusyMachine() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// What a side-by-side row found, for the summary.
struct Figure {
    double events_per_s = 0;
    double hexdump_per_s = 0;
    double wall_ratio = 0;
    double cpu_ratio = 0;
    double mem_over_file = 0;
};
std::map<std::string, Figure> g_figures;

// A loaded row's ratios beside the quiet ones of the same rounds: medians
// of the rounds' ratios, and of the rounds' loaded over quiet.
struct LoadFigure {
    double wall_loaded = 0;
    double wall_quiet = 0;
    double wall_loaded_over_quiet = 0;
    double cpu_loaded = 0;
    double cpu_quiet = 0;
    double cpu_loaded_over_quiet = 0;
};
std::map<std::string, LoadFigure> g_loads;

const char* const kForms[] = {"text", "csv"};
const char* const kFormFlags[] = {"", "c"};

enum Side { kRoad, kProgram };

// What a row runs.
struct Row {
    std::string name;
    trc_vtx_device_enum dev;
    uint64_t millions;  // of events
    Target target;
    int form;  // index in kForms
    Side side;
    IdKind ids;
    bool loaded;
};

// The row's dump; none, with the row marked failed, when it cannot be
// written.
const Dump* row_dump(benchmark::State& state, const Row& row) {
    const Dump* d = dump_for(row.dev, row.millions * 1000000ull, row.ids);
    if (d == nullptr) {
        state.SkipWithError("the dump could not be written");
    }
    return d;
}

// One pair of runs, hexdump's and evtap's, the side given first first.
struct Pair {
    Timed hexdump;
    Timed evtap;
    bool ok() const { return hexdump.status == 0 && evtap.status == 0; }
    double wall_ratio() const { return hexdump.wall / evtap.wall; }
    double cpu_ratio() const { return hexdump.cpu / std::max(evtap.cpu, 1e-6); }
};

Pair run_pair(const std::vector<std::string>& ours, const Dump& d, Target target, const std::string& out,
              bool hexdump_first) {
    Pair p;
    if (hexdump_first) {
        p.hexdump = run(hexdump_argv(d), target, out, d.dir);
        p.evtap = run(ours, target, out, d.dir);
    } else {
        p.evtap = run(ours, target, out, d.dir);
        p.hexdump = run(hexdump_argv(d), target, out, d.dir);
    }
    return p;
}

void BM_VsHexdump(benchmark::State& state, const Row& row) {
    const uint64_t events = row.millions * 1000000ull;
    const Target target = row.target;
    const int form = row.form;
    const int rounds = events <= 1000000ull ? 15 : 9;
    const Dump* d = row_dump(state, row);
    if (d == nullptr) {
        return;
    }
    const std::string out = d->dir + "/out.txt";
    const std::vector<std::string> ours =
        row.side == kRoad ? road_argv(*d, kFormFlags[form]) : program_argv(*d, kFormFlags[form]);
    std::vector<double> ev_wall, hd_wall, wall_ratio, cpu_ratio;
    std::vector<double> quiet_wall_ratio, quiet_cpu_ratio, wall_lq, cpu_lq;
    long rss = 0;
    size_t busy_count = 0;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            // Each side goes first in every other round; a loaded row's
            // loaded pair goes first in every other round too.
            const bool hexdump_first = r % 2 == 0;
            Pair quiet;
            const bool quiet_first = row.loaded && r % 2 == 1;
            if (quiet_first) {
                quiet = run_pair(ours, *d, target, out, hexdump_first);
            }
            Pair p;
            {
                std::unique_ptr<BusyMachine> busy(row.loaded ? new BusyMachine : nullptr);
                busy_count = busy != nullptr ? busy->count() : 0;
                p = run_pair(ours, *d, target, out, hexdump_first);
            }
            if (row.loaded && !quiet_first) {
                quiet = run_pair(ours, *d, target, out, hexdump_first);
            }
            if (!p.ok() || (row.loaded && !quiet.ok())) {
                state.SkipWithError("a run failed");
                return;
            }
            hd_wall.push_back(p.hexdump.wall);
            ev_wall.push_back(p.evtap.wall);
            wall_ratio.push_back(p.wall_ratio());
            cpu_ratio.push_back(p.cpu_ratio());
            rss = std::max(rss, p.evtap.max_rss_kb);
            if (row.loaded) {
                quiet_wall_ratio.push_back(quiet.wall_ratio());
                quiet_cpu_ratio.push_back(quiet.cpu_ratio());
                wall_lq.push_back(p.wall_ratio() / quiet.wall_ratio());
                cpu_lq.push_back(p.cpu_ratio() / quiet.cpu_ratio());
            }
        }
        state.SetIterationTime(median(ev_wall));
    }
    Figure f;
    f.events_per_s = static_cast<double>(events) / median(ev_wall);
    f.hexdump_per_s = static_cast<double>(events) / median(hd_wall);
    f.wall_ratio = median(wall_ratio);
    f.cpu_ratio = median(cpu_ratio);
    f.mem_over_file = static_cast<double>(rss) * 1024.0 / static_cast<double>(d->size);
    state.counters["events_per_s"] = f.events_per_s;
    state.counters["hexdump_lines_per_s"] = f.hexdump_per_s;
    state.counters["wall_vs_hexdump"] = f.wall_ratio;
    state.counters["cpu_vs_hexdump"] = f.cpu_ratio;
    state.counters["peak_mem_over_file"] = f.mem_over_file;
    if (row.loaded) {
        LoadFigure l;
        l.wall_loaded = f.wall_ratio;
        l.wall_quiet = median(quiet_wall_ratio);
        l.wall_loaded_over_quiet = median(wall_lq);
        l.cpu_loaded = f.cpu_ratio;
        l.cpu_quiet = median(quiet_cpu_ratio);
        l.cpu_loaded_over_quiet = median(cpu_lq);
        state.counters["quiet_wall_vs_hexdump"] = l.wall_quiet;
        state.counters["quiet_cpu_vs_hexdump"] = l.cpu_quiet;
        state.SetLabel(std::to_string(busy_count) + " busy processes");
        g_loads[row.name] = l;
    }
    g_figures[row.name] = f;
}

// The run log of the program on a dump of unknown ids only.
struct LogFigure {
    double bytes = 0;
    double lines = 0;
    double events_per_s = 0;
};
std::map<std::string, LogFigure> g_logs;
const double kLogBound = 4.0 * 1024 * 1024;

void BM_RunLog(benchmark::State& state, const Row& row) {
    const uint64_t events = row.millions * 1000000ull;
    const Dump* d = row_dump(state, row);
    if (d == nullptr) {
        return;
    }
    LogFigure f;
    for (auto _ : state) {
        Timed e = run(program_argv(*d, ""), kPipe, "", d->dir);
        const std::string log = d->dir + "/trc_run.log";
        FILE* in = fopen(log.c_str(), "r");
        if (e.status != 0 || in == nullptr) {
            if (in != nullptr) fclose(in);
            state.SkipWithError("the run failed or left no run log");
            return;
        }
        for (int c; (c = fgetc(in)) != EOF;) {
            f.bytes += 1;
            f.lines += c == '\n';
        }
        fclose(in);
        unlink(log.c_str());
        f.events_per_s = static_cast<double>(events) / e.wall;
        state.SetIterationTime(e.wall);
    }
    state.counters["run_log_bytes"] = f.bytes;
    state.counters["run_log_lines"] = f.lines;
    state.counters["vs_4MiB"] = f.bytes / kLogBound;
    g_logs[row.name] = f;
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

void BM_Combinations(benchmark::State& state, const Row& row) {
    const uint64_t events = row.millions * 1000000ull;
    const Dump* d = row_dump(state, row);
    if (d == nullptr) {
        return;
    }
    const std::string out = d->dir + "/out.txt";
    Slowest s;
    s.events_per_s = 1e300;
    double total = 0;
    long rss = 0;
    for (auto _ : state) {
        for (int c = 0; c < 64; ++c) {
            Timed e = run(road_argv(*d, combination_flags(c)), kFile, out, d->dir);
            if (e.status != 0) {
                state.SkipWithError("a run failed");
                return;
            }
            total += e.wall;
            rss = std::max(rss, e.max_rss_kb);
            if (static_cast<double>(events) / e.wall < s.events_per_s) {
                s.events_per_s = static_cast<double>(events) / e.wall;
                s.flags = combination_flags(c);
            }
        }
        state.SetIterationTime(total);
    }
    s.mem_over_file = static_cast<double>(rss) * 1024.0 / static_cast<double>(d->size);
    state.counters["slowest_events_per_s"] = s.events_per_s;
    state.counters["peak_mem_over_file"] = s.mem_over_file;
    state.SetLabel("slowest: " + (s.flags.empty() ? std::string("none") : s.flags));
    g_slowest[row.name] = s;
}

// A row of one iteration whose time the row sets itself.
void add(void (*fn)(benchmark::State&, const Row&), const Row& row) {
    benchmark::RegisterBenchmark(row.name.c_str(), [fn, row](benchmark::State& st) { fn(st, row); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void register_rows(bool big) {
    std::vector<uint64_t> sizes = {1, 16};
    if (big) {
        sizes.push_back(128);
    }
    for (trc_vtx_device_enum dev : {TRC_VTX_DEV_WZ, TRC_VTX_DEV_NRL}) {
        const std::string f = family_name(dev);
        for (uint64_t m : sizes) {
            const std::string size = "/" + f + "/" + std::to_string(m) + "M/";
            for (Target target : {kPipe, kFile}) {
                for (int form = 0; form < 2; ++form) {
                    const std::string tail = size + kTargetNames[target] + "/" + kForms[form];
                    add(BM_VsHexdump, {"Road" + tail, dev, m, target, form, kRoad, kGenerated, false});
                    add(BM_VsHexdump, {"Program" + tail, dev, m, target, form, kProgram, kBuiltin, false});
                }
                const std::string tail = size + kTargetNames[target] + "/text";
                add(BM_VsHexdump, {"Unknown" + tail, dev, m, target, 0, kRoad, kGeneratedTenthUnknown, false});
            }
            // Its events print nothing, so the pipe alone.
            add(BM_VsHexdump, {"AllUnknown" + size + "pipe/text", dev, m, kPipe, 0, kProgram, kBuiltinUnknown, false});
        }
        for (uint64_t m : {1, 16}) {
            const std::string size = "/" + f + "/" + std::to_string(m) + "M";
            add(BM_VsHexdump, {"Loaded" + size + "/pipe/text", dev, m, kPipe, 0, kProgram, kBuiltin, true});
            add(BM_RunLog, {"RunLog" + size, dev, m, kPipe, 0, kProgram, kBuiltinUnknown, false});
        }
        add(BM_Combinations, {"Combinations/" + f + "/1M", dev, 1, kFile, 0, kRoad, kGenerated, false});
        if (big) {
            add(BM_Combinations, {"Combinations/" + f + "/16M", dev, 16, kFile, 0, kRoad, kGenerated, false});
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_tmp = bench::run_folder("evtap_bench");
    if (g_tmp.empty()) {
        return 1;
    }
    const char* big = getenv("EVTAP_BENCH_BIG");
    register_rows(big != nullptr && strcmp(big, "1") == 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::RunFigures reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!g_figures.empty()) {
        printf("\n%-36s %13s %15s %11s %10s %9s\n", "side by side (medians of rounds)", "evtap ev/s", "hexdump lines/s",
               "wall ratio", "CPU ratio", "mem/file");
    }
    for (const auto& [name, f] : g_figures) {
        printf("%-36s %11.2f M %13.2f M %11.2f %10.2f %9.2f\n", name.c_str(), f.events_per_s / 1e6,
               f.hexdump_per_s / 1e6, f.wall_ratio, f.cpu_ratio, f.mem_over_file);
    }
    if (!g_loads.empty()) {
        printf("\n%-36s %11s %11s %13s %11s %11s %13s\n", "loaded vs quiet (medians of rounds)", "wall loaded",
               "wall quiet", "loaded/quiet", "CPU loaded", "CPU quiet", "loaded/quiet");
    }
    for (const auto& [name, l] : g_loads) {
        printf("%-36s %11.2f %11.2f %13.2f %11.2f %11.2f %13.2f\n", name.c_str(), l.wall_loaded, l.wall_quiet,
               l.wall_loaded_over_quiet, l.cpu_loaded, l.cpu_quiet, l.cpu_loaded_over_quiet);
    }
    for (const auto& [name, l] : g_logs) {
        printf("%-36s run log %10.0f bytes in %6.0f lines (anchor 4 MiB, ratio %.4f), %.2f M events/s\n", name.c_str(),
               l.bytes, l.lines, l.bytes / kLogBound, l.events_per_s / 1e6);
    }
    for (const auto& [name, s] : g_slowest) {
        printf("%-36s slowest combination %-8s %8.2f M events/s (anchor 2 M, ratio %.2f), mem/file %.2f\n",
               name.c_str(), s.flags.empty() ? "none" : s.flags.c_str(), s.events_per_s / 1e6, s.events_per_s / 2e6,
               s.mem_over_file);
    }
    benchmark::Shutdown();
    return 0;
}
