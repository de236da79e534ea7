// The simulated adapter's core: hooks, log, fault injection, the
// write-confirm model, personalities, I2C targets, and the server's request
// handling over raw sockets.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devsim.h"
#include "devsim_model.h"
#include "identity_regs.h"
#include "remote_server.h"
#include "sim_driver.h"
#include "support/loopback_server.h"

namespace {

using devsim::Device;
using devsim::Op;

// Tests a simulated device directly, then through a driver front end, and last through a server
// that answers text requests. The direct tests look up a personality by name, build a Device from
// it and compare what read and write return with what peek finds in storage. The server fixture
// keeps a shared pointer to one served Device, so a test can poke words and fetch them over a
// socket. On TCP a zero byte ends each request and reply, and a client must open a device before
// it can read. P dereferences the lookup result, so the name has to exist.
const devsim::Personality& P(const char* n) { return *devsim::find_personality(n); }

// For reads that must succeed: an error is recorded as a test failure, but the caller carries on.
// Tests that expect an error call d.read themselves.
u_int32_t rd(Device& d, u_int32_t a) {
    u_int32_t v = 0;
    EXPECT_EQ(d.read(a, &v), 0);
    return v;
}

TEST(Core, HooksNewestFirstAndWriteHooksOwnTheWord) {
    Device d(P("brask"), false);
    EXPECT_EQ(rd(d, devsim::idregs::kHwIdWord), 0x000001ffu) << "hardware-id word";
    // Returning true means the hook has answered. The value is twice the address, so a result such
    // as 0x300 at 0x180 shows which hook supplied it.
    d.on_read(0x100, 0x1ff, [](Device&, u_int32_t a, u_int32_t& v) {
        v = a * 2;
        return true;
    });
    d.on_read(0x180, [](Device&, u_int32_t, u_int32_t&) { return false; });  // declines: the older hook answers
    d.on_read(0x104, [](Device&, u_int32_t, u_int32_t& v) {
        v = 7;
        return true;
    });
    EXPECT_EQ(rd(d, 0x100), 0x200u);
    // The newer hook wins; the older one would have given 0x208.
    EXPECT_EQ(rd(d, 0x104), 7u);
    EXPECT_EQ(rd(d, 0x180), 0x300u);
    EXPECT_EQ(rd(d, 0x200), 0u) << "outside every hook: storage";
    int seen = 0;
    // The hook takes the word over: 41 never reaches 0x300, and the only stored effect is the 42
    // it pokes into 0x304.
    d.on_write(0x300, [&](Device& dev, u_int32_t, u_int32_t v) {
        seen = static_cast<int>(v);
        dev.poke(0x304, v + 1);
        return true;
    });
    EXPECT_EQ(d.write(0x300, 41), 0);
    EXPECT_EQ(seen, 41);
    EXPECT_EQ(d.peek(0x300), 0u) << "a handled write is not stored";
    EXPECT_EQ(d.peek(0x304), 42u);
}

TEST(Core, LogKeepsOrderAndCounts) {
    Device d(P("fenn"), false);
    // Cleared so that the write below is entry 0, which the indexes further down rely on.
    d.clear_log();
    d.write(0x10, 1);
    rd(d, 0x10);
    rd(d, 0x10);
    d.fail_next(1, EIO);
    u_int32_t v;
    EXPECT_EQ(d.read(0x14, &v), EIO);
    auto log = d.log();
    // One write, two good reads and the failed read: an access that fails is logged with its error
    // and counted too.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].op, Op::Write);
    EXPECT_EQ(log[0].value, 1u);
    EXPECT_EQ(log[2].op, Op::Read);
    EXPECT_EQ(log[3].err, EIO);
    EXPECT_EQ(d.reads_of(0x10), 2u);
    EXPECT_EQ(d.writes_of(0x10), 1u);
    EXPECT_EQ(d.reads_of(0x14), 1u);
    d.set_log_enabled(false);
    rd(d, 0x10);
    EXPECT_EQ(d.log().size(), 4u);
    EXPECT_EQ(d.reads_of(0x10), 3u) << "counters run with the log off";
}

TEST(Faults, FailNextAndFailAddress) {
    Device d(P("fenn"), false);
    // The count is shared by reads and writes at whatever address: the write uses the first
    // failure, the read the second, and the third access succeeds.
    d.fail_next(2, ETIMEDOUT);
    u_int32_t v;
    EXPECT_EQ(d.write(0x0, 1), ETIMEDOUT);
    EXPECT_EQ(d.read(0x4, &v), ETIMEDOUT);
    EXPECT_EQ(d.read(0x4, &v), 0);
    EXPECT_EQ(d.peek(0x0), 0u) << "a failed write stores nothing";
    // Only accesses to 0x8 use up the two failures, so the read of 0x4 in between succeeds and
    // costs nothing.
    d.fail_address(0x8, EIO, 2);
    EXPECT_EQ(d.read(0x4, &v), 0);
    EXPECT_EQ(d.read(0x8, &v), EIO);
    EXPECT_EQ(d.write(0x8, 3), EIO);
    EXPECT_EQ(d.read(0x8, &v), 0);
    // A negative count has no end; the failures last until clear_faults.
    d.fail_next(-1, ENODEV);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.read(0x4, &v), ENODEV);
    d.clear_faults();
    EXPECT_EQ(d.read(0x4, &v), 0);
}

TEST(Faults, SemaphoreBusyAndStatus) {
    Device d(P("fenn"), false);
    const u_int32_t gw = 0x41e00;
    d.poke(gw, 0x5);
    // Bit 31 is laid over the answer for two reads while the stored 5 stays as it was, so the
    // third read returns it bare.
    d.hold_semaphore(gw, 2);
    EXPECT_EQ(rd(d, gw), 0x80000005u);
    EXPECT_EQ(rd(d, gw), 0x80000005u);
    EXPECT_EQ(rd(d, gw), 0x5u);
    d.keep_busy(gw, 1u << 30, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rd(d, gw), 0x40000005u) << i;
    EXPECT_EQ(rd(d, gw), 0x5u);
    // The bits under the mask are replaced and the rest kept: 5 becomes 0x120005. No count is
    // given, so the answer repeats.
    d.answer_status(gw, 0xff0000, 0x120000);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rd(d, gw), 0x120005u);
    d.hold_semaphore(gw, -1);
    // Only bit 31 is compared, because the status answer set above has not been cleared. ASSERT
    // ends the loop at the first miss instead of reporting up to a thousand.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rd(d, gw) >> 31, 1u);
    d.clear_faults();
    EXPECT_EQ(rd(d, gw), 0x5u);
}

TEST(Models, WriteConfirmSlot) {
    bool found = false;
    for (const auto& m : devsim::models()) found = found || std::string(m.name) == "write_confirm";
    EXPECT_TRUE(found);
    Device d(P("vexor"));
    d.set_wa_slot(5);
    // Slots are four bytes apart, so slot 5 lies 20 bytes after the first, at 0xf0398.
    const u_int32_t slot = 0xf0384 + 20;
    EXPECT_EQ(rd(d, slot), 0u);
    d.set_wa_nonzero_reads(2);
    // Arms the slot: after a write elsewhere it reads nonzero twice and then zero. The clear that
    // follows must neither restart that count nor cancel it.
    d.write(0x1000, 1);
    d.write(slot, 0);  // the confirmation's own clear does not re-arm it
    EXPECT_NE(rd(d, slot), 0u);
    EXPECT_NE(rd(d, slot), 0u);
    EXPECT_EQ(rd(d, slot), 0u);
    EXPECT_EQ(rd(d, 0xf0384), 0u) << "other slots are plain words";
    // With -1 the slot never settles, the case in which a caller waiting for zero would have to
    // give up by itself.
    d.set_wa_nonzero_reads(-1);
    d.write(0x1000, 1);
    for (int i = 0; i < 100; ++i) ASSERT_NE(rd(d, slot), 0u);
    // The same write on brask leaves the word at zero, so the behaviour depends on the
    // personality.
    Device plain(P("brask"));
    plain.write(0x1000, 1);
    EXPECT_EQ(rd(plain, 0xf0384), 0u);
}

TEST(Personalities, EveryKindAndUniqueNames) {
    std::set<std::string> names;
    std::set<int> kinds;
    for (const auto& p : devsim::personalities()) {
        // insert reports false for a name already in the set, which is how a duplicate shows up.
        EXPECT_TRUE(names.insert(p.name).second) << p.name;
        kinds.insert(p.kind);
    }
    // Several personalities may share a kind, as vexor variants can; what counts is that each of
    // the sixteen has at least one.
    for (int k = 0; k < 16; ++k) EXPECT_TRUE(kinds.count(k)) << "kind " << k;
    EXPECT_EQ(devsim::find_personality("nope"), nullptr);
    EXPECT_TRUE(devsim::is_ferrox(P("lomar")));
    EXPECT_FALSE(devsim::is_ferrox(P("brask")));
    EXPECT_TRUE(devsim::is_norrel(P("brask")));
    EXPECT_TRUE(devsim::is_switch(P("gorv")));
}

TEST(I2c, TargetsAndBounds) {
    Device d(P("fenn"), false);
    d.add_i2c_target(0x50, 16);
    u_int8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(d.i2c_write(0x50, 12, b, 4), 0);
    // The target holds 16 bytes: 12 + 4 ends exactly at its size, 13 + 4 is one too many.
    EXPECT_EQ(d.i2c_write(0x50, 13, b, 4), EINVAL);
    // In 32 bits this offset plus 4 wraps round to 3, so a bounds check on the plain sum would let
    // it through.
    EXPECT_EQ(d.i2c_read(0x50, 0xffffffff, b, 4), EINVAL);
    EXPECT_EQ(d.i2c_read(0x51, 0, b, 1), ENXIO);
    u_int8_t r[4];
    EXPECT_EQ(d.i2c_read(0x50, 12, r, 4), 0);
    // Had the refused write at 13 stored the part that fits, byte 15 would now hold 3. The 4 shows
    // that it changed nothing.
    EXPECT_EQ(r[3], 4);
    EXPECT_EQ(d.i2c_targets(), std::vector<u_int8_t>{0x50});
}

TEST(Driver, ExtraIoctlHandlers) {
    Device d(P("fenn"), false);
    devsim::SimDriver drv;
    drv.add_file("x_pci_cr0", &d);
    // The file was added by its bare name and is opened under /dev/; the handler below receives
    // this full path.
    int fd = drv.sys_open("/dev/x_pci_cr0", 0x1002);
    ASSERT_GE(fd, 0);
    int arg = 0;
    errno = 0;
    EXPECT_EQ(drv.sys_ioctl(fd, 0x1234, &arg), -1);
    EXPECT_EQ(errno, ENOTTY);
    drv.on_ioctl(0x1234, [](Device* dev, const std::string& path, void* a) {
        *static_cast<int*>(a) =
            static_cast<int>(dev->peek(devsim::idregs::kHwIdWord) & 0xffff) + static_cast<int>(path.size());
        return 0;
    });
    EXPECT_EQ(drv.sys_ioctl(fd, 0x1234, &arg), 0);
    // The low half of the id word is 0x1f5 and the path has 14 characters, so the handler got both
    // the right device and the right path.
    EXPECT_EQ(arg, 0x1f5 + 14);
    // The call refused with ENOTTY is counted as well.
    EXPECT_EQ(drv.ioctl_count(0x1234), 2u);
    EXPECT_EQ(drv.sys_close(fd), 0);
    EXPECT_EQ(drv.sys_close(fd), -1);
}

// ---- the server, spoken to over raw sockets ----

class Server : public ::testing::Test {
protected:
    // Returns void because ASSERT_EQ needs it. Both devices are added before the server starts,
    // and fenn stays reachable to the test while it is being served.
    void start(devsim::ServerOptions o = {}) {
        server = std::make_unique<test_support::LoopbackServer>(o);
        fenn = std::make_shared<Device>(P("fenn"));
        fenn->add_i2c_target(0x50);
        server->add_device("fenn", fenn);
        server->add_device("brask", std::make_shared<Device>(P("brask")));
        ASSERT_EQ(server->start(), 0) << server->error();
    }
    void TearDown() override { server.reset(); }
    // The caller owns the socket and closes it. A failed connect is recorded but the descriptor is
    // still returned.
    int tcp() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(server->port());
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        return s;
    }
    // Reads one byte at a time up to the zero byte, so nothing of a following reply is swallowed.
    // The request must bring its own terminator. If the connection closes early, the text received
    // so far is returned.
    static std::string tx(int s, const std::string& req) {
        EXPECT_EQ(send(s, req.data(), req.size(), 0), (ssize_t)req.size());
        std::string out;
        char c;
        while (recv(s, &c, 1, 0) == 1 && c) out += c;
        return out;
    }
    std::unique_ptr<test_support::LoopbackServer> server;
    std::shared_ptr<Device> fenn;
};

TEST_F(Server, RequestsAndReplies) {
    start();
    int s = tcp();
    // The length is passed explicitly because a string built from the literal alone would stop
    // before the zero byte that ends the request.
    EXPECT_EQ(tx(s, std::string("V\0", 2)), "O 1.2");
    EXPECT_EQ(tx(s, std::string("R 0x00000000\0", 13)), "E no device open");
    EXPECT_EQ(tx(s, std::string("O 0x00000001 nothere\0", 21)), "E no such device");
    // The open head and the name may arrive apart.
    ASSERT_EQ(send(s, "O 0x00000001 ", 13, 0), 13);
    // Gives the server time to receive the head by itself; sent back to back, TCP could deliver
    // both pieces as one.
    usleep(20000);
    EXPECT_EQ(tx(s, std::string("fenn\0", 5)), "O");
    EXPECT_EQ(tx(s, std::string("R 0x000f0014\0", 13)), "O 0x00a001f5");
    EXPECT_EQ(tx(s, std::string("W 0x00000010 0x0000abcd\0", 24)), "O");
    // Twelve bytes from 0xc are three words, and the middle one is 0x10, written just above.
    EXPECT_EQ(tx(s, std::string("B 0x0000000c 0x0000000c\0", 24)), "O 0x00000000 0x0000abcd 0x00000000");
    EXPECT_EQ(tx(s, std::string("U 0x00000020 0x00000008 0x00000001 0x00000002\0", 46)), "O");
    // Eight bytes call for two words and only one follows.
    EXPECT_EQ(tx(s, std::string("U 0x00000020 0x00000008 0x00000001\0", 35)), "E bad request");
    EXPECT_EQ(tx(s, std::string("w 1 0x50 0x2 0x4 beef\0", 22)), "O");
    // Two bytes were written at offset 4. Reading three from there returns them and the untouched
    // zero after them.
    EXPECT_EQ(tx(s, std::string("r 1 0x50 0x3 0x4\0", 17)), "O 3 beef00");
    EXPECT_EQ(tx(s, std::string("S\0", 2)), "O 0x50");
    EXPECT_EQ(tx(s, std::string("x\0", 2)), "E unknown request");
    EXPECT_EQ(tx(s, std::string("C\0", 2)), "O");
    close(s);
}

TEST_F(Server, SeveralClientsAtOnce) {
    start();
    std::vector<std::thread> clients;
    // One int per client. A vector of bool packs its elements into shared words, so threads
    // setting different entries would race.
    std::vector<int> ok(8, 0);
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            int s = tcp();
            tx(s, std::string("O 0x00000001 brask\0", 19));
            char req[64];
            for (int k = 0; k < 50; ++k) {
                // Each client has its own 0x1000 range and uses the first 200 bytes of it, so a
                // reply meant for another client would carry a wrong value. Client 0 starts at
                // 0x1000 and writes 0x1055 there.
                u_int32_t addr = 0x1000 * (i + 1) + 4 * k;
                snprintf(req, sizeof req, "W 0x%08x 0x%08x", addr, addr ^ 0x55);
                // Leaving early keeps ok[i] at 0, which the check after the joins reports.
                if (tx(s, std::string(req, strlen(req) + 1)) != "O") return;
                snprintf(req, sizeof req, "R 0x%08x", addr);
                char want[32];
                snprintf(want, sizeof want, "O 0x%08x", addr ^ 0x55);
                if (tx(s, std::string(req, strlen(req) + 1)) != want) return;
            }
            ok[i] = 1;
            close(s);
        });
    }
    for (auto& t : clients) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ok[i], 1) << "client " << i;
}

// A client that sends requests and stops reading: its replies wait in the
// server for it, the server goes on serving the others, and the slow client
// still gets every reply, whole and in order, once it reads again.
TEST_F(Server, ClientThatStopsReadingStallsNoOther) {
    // Guards blocks, which the observer changes while the test waits on it.
    std::mutex mu;
    std::condition_variable cv;
    int blocks = 0;
    devsim::ServerOptions o;
    o.observer = [&](const std::string& req, const std::string&) {
        // Only block reads are counted; the open request passes the observer too and would put the
        // total one too high.
        if (req[0] != 'B') return;
        std::lock_guard<std::mutex> g(mu);
        ++blocks;
        cv.notify_all();
    };
    start(o);
    // A small receive buffer, so that the replies pile up on the server's
    // side of the connection.
    int slow = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    // Done before connect, because the window offered in the handshake depends on the buffer size.
    ASSERT_EQ(setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server->port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(tx(slow, std::string("O 0x00000001 fenn\0", 18)), "O");
    // 800 replies of 5.6 KB: far more than the socket buffers between the
    // server and this client hold.
    constexpr int kRequests = 800;
    std::string want = "O";
    for (u_int32_t i = 0; i < 512; ++i) {
        // Every word differs, so a lost or swapped piece of a reply cannot go unnoticed. The 512
        // words fill the 0x800 bytes that each request asks for.
        fenn->poke(0x10000 + 4 * i, 0xc0de0000u + i);
        char w[16];
        snprintf(w, sizeof w, " 0x%08x", 0xc0de0000u + i);
        want += w;
    }
    std::string reqs;
    for (int i = 0; i < kRequests; ++i) reqs += std::string("B 0x00010000 0x00000800\0", 24);
    ASSERT_EQ(send(slow, reqs.data(), reqs.size(), 0), static_cast<ssize_t>(reqs.size()));
    {
        std::unique_lock<std::mutex> lock(mu);
        // Nothing has been read from slow yet, so reaching 800 means the server did not block on
        // its replies. The time limit turns a stall into a failure instead of a hang.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return blocks == kRequests; }))
            << "the server stopped answering at request " << blocks;
    }
    // Connects while the slow client's replies are still unread, which is the moment when a
    // blocked server would show.
    int other = tcp();
    EXPECT_EQ(tx(other, std::string("O 0x00000001 brask\0", 19)), "O");
    EXPECT_EQ(tx(other, std::string("R 0x000f0014\0", 13)), "O 0x000001ff");
    close(other);

    std::string got;
    char buf[65536];
    int replies = 0;
    while (replies < kRequests) {
        ssize_t n = recv(slow, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "after " << replies << " replies";
        // A chunk from recv may hold several replies or end inside one, so got carries the
        // unfinished part over to the next round.
        for (ssize_t k = 0; k < n; ++k) {
            if (buf[k] != '\0') {
                got += buf[k];
                continue;
            }
            ASSERT_EQ(got, want) << "reply " << replies;
            got.clear();
            ++replies;
        }
    }
    EXPECT_TRUE(got.empty());
    close(slow);
}

TEST_F(Server, UdpPeersKeepTheirOwnSessions) {
    start();
    // Each connected socket has a local port of its own, which lets the server tell the peers
    // apart.
    auto udp = [&] {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(server->port());
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        return s;
    };
    auto utx = [](int s, const std::string& req) {
        send(s, req.data(), req.size(), 0);
        char buf[2048];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        // strnlen keeps the scan inside the datagram even if no zero byte arrived.
        return n > 0 ? std::string(buf, strnlen(buf, n)) : std::string("<none>");
    };
    int a = udp(), b = udp();
    send(a, "O 0x00000001 ", 13, 0);  // the head is a datagram of its own
    EXPECT_EQ(utx(a, std::string("fenn\0", 5)), "O");
    // a has a device open by now; b has not opened one and must not inherit it.
    EXPECT_EQ(utx(b, std::string("R 0x000f0014\0", 13)), "E no device open");
    EXPECT_EQ(utx(a, std::string("R 0x000f0014\0", 13)), "O 0x00a001f5");
    close(a);
    close(b);
}

// Two kinds of refusal are kept apart: EPERM for a setting that is understood but not allowed,
// EINVAL for one that cannot be used at all, such as an unknown mode or a host name where a
// numeric address is wanted.
TEST_F(Server, RefusesOtherAddressesAndUnknownModes) {
    devsim::ServerOptions o;
    o.listen = "10.1.2.3";
    devsim::RemoteServer s1(o);
    EXPECT_EQ(s1.start(), EPERM) << s1.error();
    o.netns = "../etc";
    devsim::RemoteServer s2(o);
    EXPECT_EQ(s2.start(), EPERM);
    devsim::ServerOptions m;
    m.malformed = "bogus";
    devsim::RemoteServer s3(m);
    EXPECT_EQ(s3.start(), EINVAL);
    devsim::ServerOptions bad;
    bad.listen = "localhost";
    devsim::RemoteServer s4(bad);
    EXPECT_EQ(s4.start(), EINVAL);
}

}  // namespace
