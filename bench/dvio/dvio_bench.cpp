// mread4 and 512-byte block reads per second against the simulated
// adapter's remote server over loopback TCP, beside plain TCP round trips
// of the same request and reply sizes; prints the ratios of one run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
        server.add_device("fenn", std::make_shared<devsim::Device>(*devsim::find_personality("fenn")));
        if (!server.start()) abort();
        mf = server.open("fenn");
        if (!mf) abort();
    }
    ~DevsimServer() { mclose(mf); }
    bench::LoopbackServer server;
    mfile* mf = nullptr;
};

// Answers each request of `req` bytes with `reply` bytes.
struct PlainServer {
    PlainServer() {
        ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(ls, 4) != 0) abort();
        socklen_t len = sizeof sa;
        getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        thread = std::thread([this] { serve(); });
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) abort();
    }
    ~PlainServer() {
        close(client);
        thread.join();
        close(ls);
    }
    void serve() {
        int c = accept(ls, nullptr, nullptr);
        std::vector<char> reply(kBlockReply, 'x');
        char buf[64];
        for (;;) {
            // Header: one byte telling the reply size class, then the request.
            size_t got = 0;
            ssize_t n = recv(c, buf, 1, MSG_WAITALL);
            if (n <= 0) break;
            const bool block = buf[0] == 'B';
            const size_t need = (block ? kBlockRequest : kWordRequest) - 1;
            while (got < need && (n = recv(c, buf, need - got, 0)) > 0) got += n;
            if (n <= 0) break;
            send(c, reply.data(), block ? kBlockReply : kWordReply, 0);
        }
        close(c);
    }
    void round_trip(bool block) {
        std::string req(block ? kBlockRequest : kWordRequest, block ? 'B' : 'R');
        send(client, req.data(), req.size(), 0);
        std::vector<char> buf(kBlockReply);
        size_t want = block ? kBlockReply : kWordReply, got = 0;
        while (got < want) {
            ssize_t n = recv(client, buf.data() + got, want - got, 0);
            if (n <= 0) abort();
            got += n;
        }
    }
    int ls = -1, client = -1;
    u_int16_t port = 0;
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
    for (auto _ : state) plain_server().round_trip(false);
    state.SetItemsProcessed(state.iterations());
}

void BM_plain_tcp_block(benchmark::State& state) {
    for (auto _ : state) plain_server().round_trip(true);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_devsim_mread4);
BENCHMARK(BM_plain_tcp_word);
BENCHMARK(BM_devsim_block512);
BENCHMARK(BM_plain_tcp_block);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RunFigures c;
    benchmark::RunSpecifiedBenchmarks(&c);
    auto ratio = [&](const char* a, const char* b) {
        double ra, rb;
        if (!c.rates(a, b, &ra, &rb)) return;
        printf("%-20s %10.0f/s   plain TCP round trip %10.0f/s   ratio %.3f\n", a, ra, rb, ra / rb);
    };
    ratio("BM_devsim_mread4", "BM_plain_tcp_word");
    ratio("BM_devsim_block512", "BM_plain_tcp_block");
    benchmark::Shutdown();
    return 0;
}
