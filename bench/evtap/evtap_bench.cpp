// Parse mode at scale against the raw binary-to-text floor of this machine.
//
// For each family (wz with its CR-space block, nrl), size (1 M, 16 M and
// 128 M events) and variant (all ids known, 10 % unknown), a deterministic
// dump and its tables are written once; parse mode then runs in a child
// process in three forms (text; CSV; real time + delta + raw), writing to a
// file, and on the same event bytes `od -An -v -tx8 -w8` and `hexdump`
// print one word per line to a file. Reported per run: events per second,
// the ratio to od and to hexdump (>= 1 means full decoding is at least as
// fast as the raw formatters), and the child's peak memory over the dump's
// size. A summary at the end shows each form's rate at 16 M and 128 M
// over its rate at 1 M (1 = linear), by wall, processor and user time: once
// the output outgrows the page cache the kernel's writeback shows in the
// first two, while user time is the parser's own work.
//
// The 128 M runs write tens of GB; select runs with --benchmark_filter, and
// set EVTAP_BENCH_DIR to a folder with room (default: the system's
// temporary folder).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gen_dump.h"
#include "trc_parser.h"
#include "trc_utils.h"

namespace {

std::string bench_dir()
{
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
    double od_rate = 0;
    double hexdump_rate = 0;
};

struct Timed {
    double seconds = 0;
    double cpu_seconds = 0;   // user + system time of the child
    double user_seconds = 0;  // user time alone: the parser's own work
    long max_rss_kb = 0;
    int status = -1;
};

// Runs `fn` in a child with standard output on /dev/null; its time and peak
// memory.
template <typename F>
Timed run_child(F fn)
{
    Timed t;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        _exit(fn());
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.max_rss_kb = ru.ru_maxrss;
    t.user_seconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6;
    t.cpu_seconds = t.user_seconds + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return t;
}

Timed run_tool(const std::vector<std::string>& argv, const std::string& out)
{
    return run_child([&]() {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        return 127;
    });
}

std::map<std::string, Dump> g_dumps;

const Dump& dump_for(trc_vtx_device_enum dev, uint64_t events, uint32_t unknown)
{
    const std::string key = std::string(dev == TRC_VTX_DEV_WZ ? "wz" : "nrl") + "_" + std::to_string(events) + "_" +
                            std::to_string(unknown);
    auto it = g_dumps.find(key);
    if (it != g_dumps.end()) {
        return it->second;
    }
    Dump d;
    d.dir = bench_dir() + "/" + key;
    mkdir(d.dir.c_str(), 0755);
    d.path = d.dir + "/dump.trc";
    GenDumpSpec spec;
    spec.dev = dev;
    spec.events = events;
    spec.unknown_percent = unknown;
    gen_tables(dev, d.dir);
    gen_dump(spec, d.path);
    struct stat st;
    stat(d.path.c_str(), &st);
    d.size = static_cast<uint64_t>(st.st_size);
    // The raw floor on the same event bytes, one word per line.
    const std::string skip = std::to_string(gen_dump_events_offset(dev));
    const std::string out = d.dir + "/raw.txt";
    Timed od = run_tool({"od", "-An", "-v", "-tx8", "-w8", "-j", skip, d.path}, out);
    d.od_rate = events / od.seconds;
    Timed hd = run_tool({"hexdump", "-v", "-s", skip, "-e", "1/8 \"%016x\" \"\\n\"", d.path}, out);
    d.hexdump_rate = events / hd.seconds;
    unlink(out.c_str());
    return g_dumps.emplace(key, d).first->second;
}

enum Form { kText, kCsv, kRealDeltaRaw };
const char* const kFormNames[] = {"text", "csv", "real_delta_raw"};

std::map<std::string, double> g_rates;      // "<family>/<form>/<unknown>/<events>", wall time
std::map<std::string, double> g_cpu_rates;   // the same keys, processor time
std::map<std::string, double> g_user_rates;  // the same keys, user time

void BM_ParseMode(benchmark::State& state)
{
    const trc_vtx_device_enum dev = state.range(0) == 0 ? TRC_VTX_DEV_WZ : TRC_VTX_DEV_NRL;
    const uint64_t events = static_cast<uint64_t>(state.range(1)) * 1000000ull;
    const uint32_t unknown = static_cast<uint32_t>(state.range(2));
    const Form form = static_cast<Form>(state.range(3));
    const Dump& d = dump_for(dev, events, unknown);
    const std::string out = d.dir + "/parsed.txt";
    const std::string log = d.dir + "/trc_run.log";
    const std::string en = d.dir + "/enum.csv";
    const std::string fi = d.dir + "/filter.csv";
    const std::string ev = d.dir + "/event.csv";
    Timed t;
    for (auto _ : state) {
        t = run_child([&]() {
            trc_vtx_trace_lib_set_log_file(log.c_str());
            trc_vtx_parser_cfg cfg;
            memset(&cfg, 0, sizeof(cfg));
            cfg.is_csv = form == kCsv;
            cfg.print_ts = form == kRealDeltaRaw;
            cfg.print_raw = form == kRealDeltaRaw;
            cfg.print_ts_decimal = 1;
            cfg.print_delta = form == kRealDeltaRaw;
            cfg.print_real_ts = form == kRealDeltaRaw;
            cfg.enum_csv_path = en.c_str();
            cfg.filter_csv_path = fi.c_str();
            cfg.event_csv_path = ev.c_str();
            int rc = parse_trc_dump(d.path.c_str(), &cfg, out.c_str());
            trc_vtx_trace_lib_close_log_file(0);
            return rc;
        });
        state.SetIterationTime(t.seconds);
    }
    if (t.status != 0) {
        state.SkipWithError("parse mode failed");
        return;
    }
    struct stat st;
    stat(out.c_str(), &st);
    unlink(out.c_str());
    const double rate = events / t.seconds;
    state.counters["events_per_s"] = rate;
    state.counters["vs_od"] = rate / d.od_rate;
    state.counters["vs_hexdump"] = rate / d.hexdump_rate;
    // Processor time alone: the rate without waiting for the disk, which
    // bounds the wall time once the output outgrows the page cache; and
    // user time alone, without the kernel's page-cache work for the output.
    state.counters["cpu_events_per_s"] = events / t.cpu_seconds;
    state.counters["user_events_per_s"] = events / t.user_seconds;
    state.counters["peak_mem_over_file"] = t.max_rss_kb * 1024.0 / static_cast<double>(d.size);
    state.counters["out_MB"] = st.st_size / 1e6;
    g_rates[std::string(dev == TRC_VTX_DEV_WZ ? "wz" : "nrl") + "/" + kFormNames[form] + "/unknown" +
            std::to_string(unknown) + "%/" + std::to_string(state.range(1))] = rate;
    g_cpu_rates[std::string(dev == TRC_VTX_DEV_WZ ? "wz" : "nrl") + "/" + kFormNames[form] + "/unknown" +
                std::to_string(unknown) + "%/" + std::to_string(state.range(1))] = events / t.cpu_seconds;
    g_user_rates[std::string(dev == TRC_VTX_DEV_WZ ? "wz" : "nrl") + "/" + kFormNames[form] + "/unknown" +
                 std::to_string(unknown) + "%/" + std::to_string(state.range(1))] = events / t.user_seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int fam = 0; fam < 2; ++fam) {
        for (int64_t m : {1, 16, 128}) {
            for (int64_t unknown : {0, 10}) {
                for (int64_t form = 0; form < 3; ++form) {
                    std::string name = std::string("ParseMode/") + (fam == 0 ? "wz" : "nrl") + "/" +
                                       std::to_string(m) + "M/unknown" + std::to_string(unknown) + "/" +
                                       kFormNames[form];
                    benchmark::RegisterBenchmark(name.c_str(), BM_ParseMode)
                        ->Args({fam, m, unknown, form})
                        ->Iterations(1)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Linearity: the rate at each size over the rate at 1 M of the same form.
    for (const auto& [key, rate] : g_rates) {
        const std::string base = key.substr(0, key.rfind('/')) + "/1";
        auto it = g_rates.find(base);
        if (it != g_rates.end() && key != base) {
            const double cpu = g_cpu_rates[key];
            const double cpu1 = g_cpu_rates[base];
            printf("linearity %-40s wall %5.2f (%.2f M/s over %.2f M/s at 1 M), processor time %5.2f, user time "
                   "%5.2f\n",
                   key.c_str(), rate / it->second, rate / 1e6, it->second / 1e6, cpu / cpu1,
                   g_user_rates[key] / g_user_rates[base]);
        }
    }
    for (const auto& [key, d] : g_dumps) {
        unlink(d.path.c_str());
        printf("raw floor %-20s od %.2f M/s, hexdump %.2f M/s\n", key.c_str(), d.od_rate / 1e6,
               d.hexdump_rate / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
