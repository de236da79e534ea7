// The anchor of a tool's rate over the remote protocol: the same exchanges
// (the sizes of every request and reply a server handled, in order) over a
// raw loopback TCP connection, one round trip each, with no protocol on
// either side. Record them with recorder() as the server's observer.
#ifndef BENCH_RAW_TCP_REPLAY_H
#define BENCH_RAW_TCP_REPLAY_H

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class Exchanges {
public:
    // An observer for devsim::ServerOptions; requests and replies count
    // their NUL.
    std::function<void(const std::string& request, const std::string& reply)> recorder();
    void clear();
    size_t size() const;
    // Seconds the recorded exchanges take over raw loopback TCP.
    double replayOverRawTcp() const;
    // The body of a benchmark (with UseManualTime) that times the replay.
    void timeReplay(benchmark::State& state) const;

private:
    mutable std::mutex mu_;
    std::vector<std::pair<u_int32_t, u_int32_t>> sizes_;
};

class RunFigures;

// "<what> over loopback  N <unit>/s   the same exchanges over raw TCP  M <unit>/s   ratio N/M",
// from the runs `run` and `replay` of `figures`, each of `items` per iteration.
void printAgainstRawTcp(const RunFigures& figures, const char* what, const char* run, const char* replay, double items,
                        const char* unit);

}  // namespace bench

#endif
