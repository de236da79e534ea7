// Pieces the benchmarks share: a reporter that keeps each run's figures for
// the ratios printed after the run, the simulated adapter's remote server
// on a loopback port, and temporary folders that go with the run.
#ifndef BENCH_COMMON_H
#define BENCH_COMMON_H

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim.h"
#include "dvio.h"
#include "remote_server.h"

namespace bench {

// Console output as usual; besides, per run name, the adjusted real time of
// one iteration and the iterations per second of wall time.
class RunFigures : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // The time per iteration of `a` and of `b`; false unless both ran.
    bool times(const std::string& a, const std::string& b, double* ta, double* tb) const;
    // Iterations per second of `a` and of `b`; false unless both ran for a
    // measurable time.
    bool rates(const std::string& a, const std::string& b, double* ra, double* rb) const;
    // The time per iteration of `name`: the median of its repetitions when
    // it ran repeated (see interleaved_args), else its single run's.
    bool median_time(const std::string& name, double* t) const;

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> per_sec_;
};

// The program's arguments with flags put before them that run every
// benchmark in interleaved repetitions and report only their aggregates, so
// that a figure and its anchor see the same machine however its load moves;
// flags given on the command line come after these and win. The result ends
// in a null pointer, which *argc does not count.
std::vector<char*> interleaved_args(int* argc, char** argv, int repetitions = 9);

// A new folder of the benchmark's own under TMPDIR (or /tmp), named after
// `tag`; it is removed with all it holds when the process exits, and on
// SIGINT, SIGTERM or SIGHUP (then the signal ends the process as it would
// have). Empty when no folder could be made.
std::string run_folder(const std::string& tag);

// The simulated adapter's remote server, listening on a loopback port and
// served from a thread of its own until destroyed.
class LoopbackServer {
public:
    // `options` as the server's: an observer of its requests, say.
    explicit LoopbackServer(devsim::ServerOptions options = devsim::ServerOptions{});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void add_device(const std::string& name, std::shared_ptr<devsim::Device> dev);
    // Listens and starts serving; false when the server cannot listen.
    bool start();
    // Opens device `name` through the server; null when not started or the
    // open fails.
    mfile* open(const std::string& name) const;
    // The device name a program opens `name` by ("127.0.0.1:PORT,name").
    std::string device_name(const std::string& name) const;

private:
    devsim::RemoteServer server_;
    std::thread thread_;
};

}  // namespace bench

#endif
