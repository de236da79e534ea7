/*
 * Records the sizes of request and reply pairs and replays them over a plain loopback TCP
 * connection to get a baseline time. The recorder appends sizes under a mutex, and the replay
 * holds the same mutex throughout, so the list cannot change under it. For each replay a helper
 * thread accepts one connection and answers until the client closes it. The resulting rate is then
 * printed beside that of the real run.
 */
#include "raw_tcp_replay.h"

#include "bench_common.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace bench {

namespace {

// Each request starts with its own length and the length of the reply it
// asks for, so the peer knows both without a protocol.
constexpr size_t kHeader = 8;

bool sendAll(int fd, const char* p, size_t n) {
    while (n) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE.
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool recvAll(int fd, char* p, size_t n) {
    while (n) {
        const ssize_t k = recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

void noDelay(int fd) {
    // Without this, small messages could be held back to be merged, and the delay would count as
    // round-trip time.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void answer(int listener) {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    noDelay(c);
    std::vector<char> buf;
    for (;;) {
        u_int32_t len[2];
        // The normal way out: the client has closed and recv() returns 0.
        if (!recvAll(c, reinterpret_cast<char*>(len), kHeader)) break;
        // One buffer serves both directions, since the reply's content does not matter. For
        // lengths 24 and 1410, 16 more bytes are read after the header and 1410 are sent.
        buf.resize(std::max<size_t>(len[0], len[1]) + kHeader);
        if (!recvAll(c, buf.data(), len[0] - kHeader) || !sendAll(c, buf.data(), len[1])) break;
    }
    close(c);
}

}  // namespace

std::function<void(const std::string&, const std::string&)> Exchanges::recorder() {
    // The function holds `this`, so the object must outlive whatever calls the recorder.
    return [this](const std::string& request, const std::string& reply) {
        std::lock_guard<std::mutex> g(mu_);
        sizes_.emplace_back(static_cast<u_int32_t>(request.size() + 1), static_cast<u_int32_t>(reply.size() + 1));
    };
}

void Exchanges::clear() {
    std::lock_guard<std::mutex> g(mu_);
    sizes_.clear();
}

size_t Exchanges::size() const {
    std::lock_guard<std::mutex> g(mu_);
    return sizes_.size();
}

double Exchanges::replayOverRawTcp() const {
    std::lock_guard<std::mutex> g(mu_);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one and getsockname() fetches it for the
    // connect below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        abort();
    }
    std::thread peer(answer, listener);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) abort();
    noDelay(client);
    std::vector<char> out, in;
    // Taken after connecting, so socket and thread setup are not timed.
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& e : sizes_) {
        // A request must at least hold its two lengths: a recorded 5 bytes are sent as 8. This
        // also keeps the peer's subtraction of the header from wrapping.
        const u_int32_t request = std::max<u_int32_t>(e.first, kHeader);
        out.assign(request, 'x');
        const u_int32_t lengths[2] = {request, e.second};
        memcpy(out.data(), lengths, kHeader);
        in.resize(e.second);
        if (!sendAll(client, out.data(), out.size()) || !recvAll(client, in.data(), in.size())) abort();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Must come before the join, because the peer leaves its loop only when the connection ends.
    close(client);
    peer.join();
    close(listener);
    return seconds;
}

void Exchanges::timeReplay(benchmark::State& state) const {
    for (auto _ : state) {
        state.SetIterationTime(replayOverRawTcp());
    }
}

void printAgainstRawTcp(const RunFigures& figures, const char* what, const char* run, const char* replay, double items,
                        const char* unit) {
    double a, b;
    // `items` scales both rates and leaves the ratio alone: 50 and 100 iterations per second with
    // 10 items print 500, 1000 and 0.500.
    if (!figures.rates(run, replay, &a, &b)) return;
    printf("%s over loopback %10.0f %s/s   the same exchanges over raw TCP %10.0f %s/s   ratio %.3f\n", what, a * items,
           unit, b * items, unit, a / b);
}

}  // namespace bench
