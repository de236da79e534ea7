// The remote client against the simulated adapter's server over loopback
// TCP, each figure beside its anchor measured in the same run: an open
// (connect, version, open) beside a plain TCP connect and one round trip,
// and mread4 and 512-byte block reads beside plain TCP round trips of the
// same request and reply sizes. Prints each time, its anchor's and the
// ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "devsim.h"
#include "dvio.h"

namespace {

constexpr size_t kWordRequest = 13, kWordReply = 13;      // "R 0x%08x", "O 0x%08x"
constexpr size_t kBlockRequest = 24, kBlockReply = 1410;  // "B 0x%08x 0x%08x", "O" + 128 x " 0x%08x"

struct DevsimServer {
    DevsimServer() {
        auto dev = std::make_shared<devsim::Device>(*devsim::find_personality("fenn"));
        // As the devsim program runs: counters, no access log.
        dev->set_log_enabled(false);
        server.add_device("fenn", dev);
        if (!server.start()) abort();
        mf = server.open("fenn");
        if (!mf) abort();
    }
    ~DevsimServer() { mclose(mf); }
    bench::LoopbackServer server;
    mfile* mf = nullptr;
};

void no_delay(int s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Answers each request of `req` bytes with `reply` bytes; the client below
// keeps one connection for the round trips and opens new ones for the
// connect anchor.
struct PlainServer {
    PlainServer() {
        ls = socket(AF_INET, SOCK_STREAM, 0);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(ls, 16) != 0) abort();
        socklen_t len = sizeof sa;
        getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len);
        thread = std::thread([this] { serve(); });
        client = dial();
    }
    ~PlainServer() {
        close(client);
        shutdown(ls, SHUT_RDWR);
        thread.join();
        close(ls);
    }
    int dial() const {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) abort();
        no_delay(s);
        return s;
    }
    // One thread serves every connection: each request is read whole (the client
    // sends it in one piece) and answered.
    void serve() {
        std::vector<char> reply(kBlockReply, 'x');
        std::vector<pollfd> fds = {{ls, POLLIN, 0}};
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                int c = accept(ls, nullptr, nullptr);
                if (c < 0) break;
                no_delay(c);
                fds.push_back({c, POLLIN, 0});
            }
            for (size_t i = 1; i < fds.size();) {
                if (!fds[i].revents) {
                    ++i;
                    continue;
                }
                // The first byte tells the size class, then the rest of the request.
                char buf[64];
                ssize_t n = recv(fds[i].fd, buf, 1, 0);
                if (n > 0) {
                    const bool block = buf[0] == 'B';
                    n = recv(fds[i].fd, buf, (block ? kBlockRequest : kWordRequest) - 1, MSG_WAITALL);
                    if (n > 0) send(fds[i].fd, reply.data(), block ? kBlockReply : kWordReply, MSG_NOSIGNAL);
                }
                if (n <= 0) {
                    close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<long>(i));
                } else {
                    fds[i].revents = 0;
                    ++i;
                }
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
    }
    static void round_trip(int s, bool block) {
        std::string req(block ? kBlockRequest : kWordRequest, block ? 'B' : 'R');
        send(s, req.data(), req.size(), 0);
        char buf[kBlockReply];
        size_t want = block ? kBlockReply : kWordReply, got = 0;
        while (got < want) {
            ssize_t n = recv(s, buf + got, want - got, 0);
            if (n <= 0) abort();
            got += n;
        }
    }
    int ls = -1, client = -1;
    sockaddr_in sa{};
    std::thread thread;
};

DevsimServer& devsim_server() {
    static DevsimServer s;
    return s;
}
PlainServer& plain_server() {
    static PlainServer s;
    return s;
}

void BM_devsim_open(benchmark::State& state) {
    DevsimServer& s = devsim_server();
    for (auto _ : state) {
        mfile* mf = s.server.open("fenn");
        if (!mf) {
            state.SkipWithError("open failed");
            break;
        }
        state.PauseTiming();
        mclose(mf);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_plain_tcp_connect_round_trip(benchmark::State& state) {
    PlainServer& p = plain_server();
    for (auto _ : state) {
        int s = p.dial();
        PlainServer::round_trip(s, false);
        state.PauseTiming();
        close(s);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_devsim_mread4(benchmark::State& state) {
    mfile* mf = devsim_server().mf;
    u_int32_t v;
    for (auto _ : state) {
        if (mread4(mf, 0xf0014, &v) != 4) state.SkipWithError("mread4 failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_devsim_block512(benchmark::State& state) {
    mfile* mf = devsim_server().mf;
    u_int32_t buf[128];
    for (auto _ : state) {
        if (mread4_block(mf, 0x1000, buf, 512) != 512) state.SkipWithError("block read failed");
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_plain_tcp_word(benchmark::State& state) {
    for (auto _ : state) PlainServer::round_trip(plain_server().client, false);
    state.SetItemsProcessed(state.iterations());
}

void BM_plain_tcp_block(benchmark::State& state) {
    for (auto _ : state) PlainServer::round_trip(plain_server().client, true);
    state.SetItemsProcessed(state.iterations());
}

// Each figure right after its anchor, so both see the same machine.
BENCHMARK(BM_plain_tcp_connect_round_trip);
BENCHMARK(BM_devsim_open);
BENCHMARK(BM_plain_tcp_word);
BENCHMARK(BM_devsim_mread4);
BENCHMARK(BM_plain_tcp_block);
BENCHMARK(BM_devsim_block512);

}  // namespace

int main(int argc, char** argv) {
    // Loopback round trips wait on another thread's wake-up and vary with
    // the machine's load: each figure and its anchor run in interleaved
    // repetitions and the medians are compared.
    int n = argc;
    std::vector<char*> args = bench::interleaved_args(&n, argv);
    benchmark::Initialize(&n, args.data());
    bench::RunFigures c;
    benchmark::RunSpecifiedBenchmarks(&c);
    auto time_of = [&](const std::string& name, double* t) { return c.median_time(name, t); };
    auto ratio = [&](const char* what, const char* a, const char* anchor, const char* anchor_text, const char* goal) {
        double ta, tb;
        if (!time_of(a, &ta) || !time_of(anchor, &tb) || tb <= 0) return;
        printf("%-28s %9.1f us   %-34s %9.1f us   ratio %5.2f (goal: %s)\n", what, ta / 1e3, anchor_text, tb / 1e3,
               ta / tb, goal);
    };
    ratio("remote open", "BM_devsim_open", "BM_plain_tcp_connect_round_trip", "plain TCP connect + round trip",
          "under 1 ms");
    ratio("remote mread4", "BM_devsim_mread4", "BM_plain_tcp_word", "plain TCP round trip, 13 + 13 B", "about 1.1");
    ratio("remote 512-byte block read", "BM_devsim_block512", "BM_plain_tcp_block", "plain TCP round trip, 24 + 1410 B",
          "at most 1.5");
    benchmark::Shutdown();
    return 0;
}
