/*
 * Serves simulated devices over a text protocol on TCP and UDP, both on one port number: register,
 * block and I2C requests become calls on a Device, and the result goes back as text starting with
 * O or E. Devices are added by name, then start binds the sockets, and run loops in poll until
 * stop wakes it. The serve functions cut incoming bytes at NULs and pass each request to handle,
 * which keeps the open device in the peer's session. The malformed option makes chosen replies
 * wrong, endless or absent, to try out a client's handling of a bad peer.
 */
#include "remote_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>

namespace devsim {

namespace {

// "0x%08x" of `v`, appended; block replies carry 128 of them, so this
// stays off printf.
void append_hex8(std::string& out, u_int32_t v) {
    static const char digits[] = "0123456789abcdef";
    char b[10] = {'0', 'x'};
    // Fills from the last digit backwards, so leading zeros stay: 0x1a becomes 0x0000001a.
    for (int i = 9; i >= 2; --i, v >>= 4) b[i] = digits[v & 0xf];
    // The array has no closing NUL, so the length must be given.
    out.append(b, sizeof b);
}

std::string hex8(u_int32_t v) {
    std::string s;
    append_hex8(s, v);
    return s;
}

std::string err_reply(int err) { return std::string("E ") + strerror(err); }

// True when the process runs in the named network namespace (made with
// "ip netns add NAME") and that namespace is not the one of process 1.
bool in_private_netns(const std::string& name) {
    // A slash would let the name lead out of /run/netns, and an empty one would compare against
    // the directory itself.
    if (name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    struct stat self, named, init;
    if (stat("/proc/self/ns/net", &self) != 0 || stat(("/run/netns/" + name).c_str(), &named) != 0) {
        return false;
    }
    // A namespace is identified by inode and device number together; neither alone is enough.
    if (self.st_ino != named.st_ino || self.st_dev != named.st_dev) {
        return false;
    }
    if (stat("/proc/1/ns/net", &init) == 0 && init.st_ino == self.st_ino && init.st_dev == self.st_dev) {
        return false;
    }
    return true;
}

// Reads "0x..." or a decimal; advances `p`.
bool read_num(const char*& p, unsigned long* v) {
    while (*p == ' ') ++p;
    if (!*p) return false;
    char* e = nullptr;
    // strtoul reports overflow only through errno and leaves it alone on success, so an old value
    // must be cleared first.
    errno = 0;
    *v = strtoul(p, &e, 0);
    // On failure p stays at the text that did not parse. The block write relies on this false
    // result to end its list of values.
    if (e == p || errno) return false;
    p = e;
    return true;
}

}  // namespace

const std::vector<std::string>& malformed_modes() {
    // The last two entries show a form, not a literal value: counted_mode reads the number given
    // in place of N.
    static const std::vector<std::string> modes = {"double-blank",   "trailing-blank", "hex-length",        "i2c-extra",
                                                   "scan-negative",  "scan-range",     "long-reply",        "no-nul",
                                                   "drop",           "silent",         "silent-after-open", "endless",
                                                   "silent-after=N", "close-after=N"};
    return modes;
}

// Splits a mode such as close-after=3 into its name and the count 3. Modes without an equals sign,
// or with another name before it, give false.
bool counted_mode(const std::string& mode, std::string* name, unsigned long* n) {
    const size_t eq = mode.find('=');
    if (eq == std::string::npos) return false;
    *name = mode.substr(0, eq);
    if (*name != "silent-after" && *name != "close-after") return false;
    const char* p = mode.c_str() + eq + 1;
    char* e = nullptr;
    errno = 0;
    *n = strtoul(p, &e, 10);
    // Needs at least one character after the equals sign and nothing behind the number: both
    // "close-after=" and "close-after=3x" fail.
    return *p != '\0' && *e == '\0' && errno == 0;
}

// A reply built to go out without its NUL ends in this marker.
bool RemoteServer::unterminated(const std::string& reply) const {
    const std::string& m = opts_.malformed;
    // The mode is tested as well as the marker, so in other modes a reply keeps its last byte
    // whatever it is. The serve functions strip the marker instead of adding a NUL.
    return (m == "no-nul" || m == "endless") && !reply.empty() && reply.back() == '\x01';
}

RemoteServer::RemoteServer(ServerOptions opts) : opts_(std::move(opts)) {}

RemoteServer::~RemoteServer() {
    // A negative descriptor counts as not open, which covers a start that gave up early.
    for (int fd : {tcp_, udp_, wake_[0], wake_[1]}) {
        if (fd >= 0) close(fd);
    }
}

// A second device under the same name replaces the first. Sessions hold plain pointers from
// device(), so a device must stay alive while a session has it open.
void RemoteServer::add_device(const std::string& name, std::shared_ptr<Device> dev) { devices_[name] = std::move(dev); }

// The pointer is borrowed from the map's shared pointer; null means the name is unknown.
Device* RemoteServer::device(const std::string& name) const {
    auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : it->second.get();
}

// Returns 0 or an errno value, with the text in error_. The address and mode are checked before a
// socket exists, and port_ is set only once both sockets are bound and TCP listens.
int RemoteServer::start() {
    in_addr addr{};
    if (inet_pton(AF_INET, opts_.listen.c_str(), &addr) != 1) {
        error_ = "not an IPv4 address: " + opts_.listen;
        return EINVAL;
    }
    // Loopback only; another address only inside a network namespace of
    // its own (one that a test made), never on the host's real network.
    if ((ntohl(addr.s_addr) >> 24) != 127 && !in_private_netns(opts_.netns)) {
        error_ = "refusing to listen on " + opts_.listen + " outside a private network namespace (--netns NAME)";
        return EPERM;
    }
    if (!opts_.malformed.empty()) {
        // Also fills counted_ and count_limit_, which handle consults on requests to an open
        // device.
        bool known = counted_mode(opts_.malformed, &counted_, &count_limit_);
        for (const auto& m : malformed_modes()) known = known || m == opts_.malformed;
        if (!known) {
            error_ = "unknown malformed-reply mode: " + opts_.malformed;
            return EINVAL;
        }
    }
    tcp_ = socket(AF_INET, SOCK_STREAM, 0);
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (tcp_ < 0 || udp_ < 0 || pipe(wake_) != 0) {
        error_ = std::string("socket: ") + strerror(errno);
        return errno;
    }
    int one = 1;
    // Lets a restarted server bind its port again while old connections still sit in TIME_WAIT.
    setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    // TCP and UDP share one port number: try free TCP ports until the same
    // UDP port is free too.
    for (int attempt = 0; attempt < 64; ++attempt) {
        sa.sin_port = htons(opts_.port);
        if (bind(tcp_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            error_ = std::string("bind tcp: ") + strerror(errno);
            return errno;
        }
        socklen_t len = sizeof sa;
        // With port 0 the kernel picks the port; reading it back into sa makes the UDP bind below
        // ask for the same number.
        getsockname(tcp_, reinterpret_cast<sockaddr*>(&sa), &len);
        if (bind(udp_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            break;
        }
        // Another try helps only when the kernel chose the port and UDP found it taken. A port
        // fixed by the caller fails at once.
        if (opts_.port != 0 || errno != EADDRINUSE) {
            error_ = std::string("bind udp: ") + strerror(errno);
            return errno;
        }
        // A bound socket cannot be bound a second time, so the next try needs a new one, with its
        // option set again.
        close(tcp_);
        tcp_ = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sa.sin_port = 0;
    }
    if (listen(tcp_, 16) != 0) {
        error_ = std::string("listen: ") + strerror(errno);
        return errno;
    }
    port_ = ntohs(sa.sin_port);
    return 0;
}

void RemoteServer::stop() {
    stop_ = true;
    // The flag alone would not end a poll that waits without a timeout; the byte makes the pipe's
    // read end ready.
    if (wake_[1] >= 0) {
        char c = 1;
        ssize_t n = write(wake_[1], &c, 1);
        (void)n;
    }
}

void RemoteServer::record(const char* data, size_t n) {
    if (opts_.transcript.empty() || n == 0) return;
    // Opened and closed for each chunk, so what was received is in the file even if the process
    // dies later. The bytes are raw, NULs included, and a file that cannot be opened is skipped.
    FILE* f = fopen(opts_.transcript.c_str(), "ab");
    if (!f) return;
    fwrite(data, 1, n, f);
    fclose(f);
}

// Takes one request without its NUL and returns the reply, also without one. The order of the
// checks matters: silence comes first, version, open and close work without a device, and the rest
// need s.dev. An empty reply is still sent, as a lone NUL, unless reply_none is set.
std::string RemoteServer::handle(Session& s, const std::string& req, bool udp, bool* close_after, bool* reply_none) {
    *close_after = false;
    *reply_none = false;
    const std::string& mode = opts_.malformed;
    const char* r = req.c_str();
    // A peer that takes every request and never answers, from the start
    // or once a device is open.
    if (mode == "silent" || (mode == "silent-after-open" && s.dev)) {
        *reply_none = true;
        return "";
    }
    if (req == "V") {
        const std::string& v = opts_.version_reply;
        if (v == "error") return "E version not supported";
        if (v == "garbage") return "#?%garbage";
        // Not silence: reply_none stays false, so the client receives an empty reply.
        if (v == "none") return "";
        return "O " + v;
    }
    if (req.size() >= 2 && r[0] == 'O' && r[1] == ' ') {
        unsigned long dtype = 0;
        const char* p = r + 2;
        // The number is expected as 0x and eight digits: "O " plus those ten characters plus a
        // blank is 13, so the name starts at index 13. It is taken by position, not from where
        // read_num stopped.
        if (req.size() < 13 || !read_num(p, &dtype)) return "E bad open request";
        std::string name = req.substr(13);
        Device* d = device(name);
        if (!d) return "E no such device";
        s.dev = d;
        s.dtype = static_cast<u_int32_t>(dtype);
        // Restarts the count for the drop mode, which therefore strikes after every open. The
        // counted modes use s.counted, which runs on across opens in one session.
        s.requests_after_open = 0;
        return "O";
    }
    if (req == "C") {
        s.dev = nullptr;
        *close_after = true;
        // Over UDP a close gets no answer; over TCP the O is sent before the connection goes.
        if (udp) *reply_none = true;
        return "O";
    }
    if (!s.dev) return "E no device open";
    // A peer that goes away in the middle of a session: after N requests on
    // the open device it answers nothing more, or closes the connection.
    if (!counted_.empty() && ++s.counted > count_limit_) {
        *reply_none = true;
        *close_after = counted_ == "close-after";
        // With a limit of 2, the first two requests are answered and the third ends here.
        return "";
    }
    Device& dev = *s.dev;
    // The count is compared before it is raised, so only the first request after an open is
    // dropped.
    if (mode == "drop" && s.requests_after_open++ == 0) {
        *close_after = true;
        *reply_none = true;
        return "";
    }
    const char* p = r + 1;
    switch (r[0]) {
        case 'R': {
            unsigned long off;
            if (!read_num(p, &off)) return "E bad request";
            u_int32_t v = 0;
            int err = dev.read(static_cast<u_int32_t>(off), &v);
            if (err) return err_reply(err);
            if (mode == "long-reply" && !long_reply_sent_) {
                // The flag belongs to the server, not the session: one reply in the server's life
                // is too long, and later reads are normal.
                long_reply_sent_ = true;
                return "O " + hex8(v) + std::string(100, '0');
            }
            if (mode == "endless") {
                // More than any reply buffer holds, and never its end.
                return "O " + hex8(v) + std::string(4000, '0') + std::string(1, '\x01');
            }
            if (mode == "no-nul") {
                *close_after = true;
                return std::string("O ") + hex8(v) + std::string(1, '\x01');  // see serve: NUL dropped
            }
            return "O " + hex8(v);
        }
        case 'W': {
            unsigned long off, val;
            if (!read_num(p, &off) || !read_num(p, &val)) return "E bad request";
            int err = dev.write(static_cast<u_int32_t>(off), static_cast<u_int32_t>(val));
            return err ? err_reply(err) : "O";
        }
        case 'B': {
            unsigned long off, len;
            // The length is in bytes, at most 2048, which is 512 words. A length that is no
            // multiple of four is rounded down: 10 reads two words.
            if (!read_num(p, &off) || !read_num(p, &len) || len > 2048) return "E bad request";
            std::string out = "O";
            // A word takes 11 characters, a blank and ten for the number; the 2 covers the O and a
            // possible trailing blank. For 128 words that is 1410.
            out.reserve(2 + 11 * (len / 4));
            const bool double_blank = mode == "double-blank";
            for (unsigned long i = 0; i < len / 4; ++i) {
                u_int32_t v = 0;
                int err = dev.read(static_cast<u_int32_t>(off + 4 * i), &v);
                // An error at any word replaces the whole reply; the words already read are not
                // sent.
                if (err) return err_reply(err);
                out += (double_blank && i == 1) ? "  " : " ";
                append_hex8(out, v);
            }
            if (mode == "trailing-blank") out += " ";
            return out;
        }
        case 'U': {
            unsigned long off, len;
            if (!read_num(p, &off) || !read_num(p, &len) || len > 2048) return "E bad request";
            std::vector<u_int32_t> vals;
            unsigned long v;
            while (read_num(p, &v)) vals.push_back(static_cast<u_int32_t>(v));
            // Checked before the first write, so a request with too few or too many values changes
            // nothing. A device error in the loop below comes after the earlier words were
            // written.
            if (vals.size() != len / 4) return "E bad request";
            for (size_t i = 0; i < vals.size(); ++i) {
                int err = dev.write(static_cast<u_int32_t>(off + 4 * i), vals[i]);
                if (err) return err_reply(err);
            }
            return "O";
        }
        case 'r': {
            unsigned long width, slave, len, off;
            if (!read_num(p, &width) || !read_num(p, &slave) || !read_num(p, &len) || !read_num(p, &off) || len > 256)
                return "E bad request";
            // The extra byte is really read and counted in the reply, so the reply agrees with
            // itself but not with the request.
            unsigned long n = mode == "i2c-extra" ? len + 1 : len;
            std::vector<u_int8_t> data(n);
            int err = dev.i2c_read(static_cast<u_int8_t>(slave), static_cast<u_int32_t>(off), data.data(), n);
            if (err) return err_reply(err);
            // Two bytes a1 and b2 are answered as "O 2 a1b2".
            std::string out = "O " + std::to_string(n) + " ";
            char b[4];
            for (u_int8_t c : data) {
                snprintf(b, sizeof b, "%02x", c);
                out += b;
            }
            // One digit too many makes the hex text odd in length, so it no longer fits the count
            // before it.
            if (mode == "hex-length") out += "0";
            return out;
        }
        case 'w': {
            unsigned long width, slave, len, off;
            if (!read_num(p, &width) || !read_num(p, &slave) || !read_num(p, &len) || !read_num(p, &off) || len > 256 ||
                *p != ' ')
                return "E bad request";
            const char* hex = p + 1;
            // The request was cut at its NUL, so strlen sees all of the hex text; two digits per
            // byte are required.
            if (strlen(hex) != 2 * len) return "E bad request";
            std::vector<u_int8_t> data(len);
            // All digits are decoded before the transfer, so a bad one late in the text sends
            // nothing to the device.
            for (unsigned long i = 0; i < len; ++i) {
                char b[3] = {hex[2 * i], hex[2 * i + 1], 0};
                char* e = nullptr;
                data[i] = static_cast<u_int8_t>(strtoul(b, &e, 16));
                if (*e) return "E bad request";
            }
            int err = dev.i2c_write(static_cast<u_int8_t>(slave), static_cast<u_int32_t>(off), data.data(), len);
            return err ? err_reply(err) : "O";
        }
        case 'S': {
            std::string out = "O";
            char b[8];
            for (u_int8_t a : dev.i2c_targets()) {
                snprintf(b, sizeof b, " 0x%02x", a);
                out += b;
                // The false entries follow each real target, so a device without targets still
                // answers a plain O in the scan modes.
                if (mode == "scan-negative") out += " -1 -128";
                if (mode == "scan-range") out += " 128 200 0x1000 99999999999";
            }
            return out;
        }
        default:
            return "E unknown request";
    }
}

// TCP keeps no request borders: one read may bring half a request or several. An unfinished tail
// waits in c.in for the next call, and replies gather in c.out in request order.
void RemoteServer::serve_tcp(Conn& c, bool* drop) {
    char buf[4096];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    // Nothing to read just now is not an end; only a real error or a closed peer drops the
    // connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        *drop = true;
        return;
    }
    record(buf, static_cast<size_t>(n));
    c.in.append(buf, static_cast<size_t>(n));
    size_t nul;
    // Once a request has asked for closing, those behind it in the buffer are not handled.
    while (!c.closing && (nul = c.in.find('\0')) != std::string::npos) {
        std::string req = c.in.substr(0, nul);
        c.in.erase(0, nul + 1);
        bool close_after = false, none = false;
        std::string reply = handle(c.session, req, false, &close_after, &none);
        // The observer sees the reply before the NUL is added or the marker removed, and also when
        // nothing will be sent.
        if (opts_.observer) opts_.observer(req, reply);
        if (!none) {
            if (unterminated(reply))
                reply.pop_back();
            else
                reply.push_back('\0');
            c.out += reply;
        }
        c.closing = close_after;
    }
    if (c.in.size() > 65536) {
        *drop = true;  // no request is this long
        return;
    }
    // Tries to send at once instead of waiting for a poll round; it also drops a closing
    // connection that has nothing to send.
    flush_tcp(c, drop);
}

// Sends what the client's socket takes now; the rest waits for the socket
// to become writable again.
void RemoteServer::flush_tcp(Conn& c, bool* drop) {
    size_t sent = 0;
    while (sent < c.out.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t n = send(c.fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            *drop = true;
            return;
        }
        sent += static_cast<size_t>(n);
    }
    c.out.erase(0, sent);
    // A closing connection is dropped only after its last reply has left c.out.
    if (c.closing && c.out.empty()) *drop = true;
}

void RemoteServer::serve_udp() {
    // Larger than any UDP payload over IPv4, so a datagram is never cut short.
    char buf[65536];
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    ssize_t n = recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &plen);
    if (n <= 0) return;
    record(buf, static_cast<size_t>(n));
    char host[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    std::string key = std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));
    // The address and port stand in for a connection: datagrams from the same peer find their
    // session and any unfinished request again, and a new peer gets an empty entry.
    auto& entry = udp_peers_[key];
    entry.first.append(buf, static_cast<size_t>(n));
    size_t nul;
    while ((nul = entry.first.find('\0')) != std::string::npos) {
        std::string req = entry.first.substr(0, nul);
        entry.first.erase(0, nul + 1);
        bool close_after = false, none = false;
        std::string reply = handle(entry.second, req, true, &close_after, &none);
        if (opts_.observer) opts_.observer(req, reply);
        // There is no connection to close, so close_after has no effect here.
        if (none) continue;
        if (unterminated(reply))
            reply.pop_back();
        else
            reply.push_back('\0');
        sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), plen);
    }
    // Bounds what a peer can pile up without ever sending a NUL; its session stays.
    if (entry.first.size() > 65536) entry.first.clear();
}

// One loop serves all peers in turn, so a slow device call holds up the others. Slots 0 to 2 of
// fds are the wake pipe, TCP and UDP; the connections follow in list order.
void RemoteServer::run() {
    // Replies a client may leave untaken before its further requests are
    // no longer read (the kernel's buffers hold more besides).
    constexpr size_t kMaxPendingOut = 8u << 20;
    std::list<Conn> conns;
    while (!stop_) {
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({tcp_, POLLIN, 0});
        fds.push_back({udp_, POLLIN, 0});
        for (const Conn& c : conns) {
            short ev = 0;
            // A client that does not take its replies is no longer read once 8 MiB wait for it,
            // and is read again when the backlog shrinks.
            if (!c.closing && c.out.size() < kMaxPendingOut) ev |= POLLIN;
            if (!c.out.empty()) ev |= POLLOUT;
            fds.push_back({c.fd, ev, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int c = accept4(tcp_, nullptr, nullptr, SOCK_NONBLOCK);
            if (c >= 0) {
                // A reply that the socket took only in part goes out in a
                // second send: it must not wait for the client's delayed
                // acknowledgement of the first.
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                conns.push_back(Conn{c, {}, {}, {}, false});
            }
        }
        if (fds[2].revents & POLLIN) serve_udp();
        size_t i = 3;
        // The index moves on for erased connections too, since fds still has their slot; otherwise
        // later ones would get a neighbour's events.
        for (auto it = conns.begin(); it != conns.end(); ++i) {
            bool drop = false;
            // A connection accepted in this round sits at the end of the list without a slot in
            // fds, so it counts as having no events until the next poll.
            const short rev = i < fds.size() ? fds[i].revents : 0;
            if (rev & POLLOUT) flush_tcp(*it, &drop);
            // Hang-ups and errors arrive even when not asked for; recv in serve_tcp then finds the
            // end and asks for the drop.
            if (!drop && (rev & (POLLIN | POLLHUP | POLLERR))) serve_tcp(*it, &drop);
            if (drop) {
                close(it->fd);
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Conn& c : conns) close(c.fd);
}

}  // namespace devsim
