// Remote register-access client: NUL-terminated ASCII requests and replies
// over TCP or UDP.
#include "dvio_remote.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "dvio.h"
#include "dvio_internal.h"

namespace {

// Longest remote name part (after the last '/') accepted; a longer one is
// refused rather than cut.
constexpr size_t kMaxRemoteName = 1022;

// Longest wait on the peer, in milliseconds (decimal).
constexpr const char* kTimeoutEnv = "DVIO_REMOTE_TIMEOUT";

bool parse_timeout(const char* text, int* ms) {
    if (!(*text >= '0' && *text <= '9')) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v == 0 || v > INT_MAX) {
        return false;
    }
    *ms = static_cast<int>(v);
    return true;
}

int give_up(mfile* mf, const char* what);

// A number with a base prefix (0x hexadecimal, leading 0 octal, else
// decimal) at `p`, at most 32 bits; no sign and no leading blank.
int hexval(char c);

bool parse_number(const char* p, const char** end, u_int32_t* value) {
    if (!(*p >= '0' && *p <= '9')) {
        return false;
    }
    // The form every block reply uses, "0x" and hexadecimal digits, read
    // here directly: a 512-byte block carries 128 of them.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* q = p + 2;
        u_int64_t v = 0;
        int d;
        while ((d = hexval(*q)) >= 0) {
            v = v << 4 | static_cast<u_int64_t>(d);
            if (v > 0xffffffffULL) {
                return false;
            }
            ++q;
        }
        if (q == p + 2) {
            return false;  // "0x" without digits
        }
        *end = q;
        *value = static_cast<u_int32_t>(v);
        return true;
    }
    char* e = nullptr;
    errno = 0;
    unsigned long long v = strtoull(p, &e, 0);
    if (errno != 0 || e == p || v > 0xffffffffULL) {
        return false;
    }
    // "0x" without digits parses as "0" followed by "x": reject.
    if (*e == 'x' || *e == 'X') {
        return false;
    }
    *end = e;
    *value = static_cast<u_int32_t>(v);
    return true;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool send_request(mfile* mf, const std::string& req) {
    return writen(mf->sock, const_cast<char*>(req.c_str()), static_cast<int>(req.size()) + 1,
                  static_cast<proto_type_t>(mf->proto_type)) >= 0;
}

// One request and its reply. A failed send keeps its errno (EPIPE for a
// closed peer); a failed receive leaves an empty reply; a peer that does
// not answer in time fails the request with ETIMEDOUT.
bool transact(mfile* mf, const std::string& req, std::vector<char>* reply, int maxlen) {
    reply->assign(maxlen, '\0');
    if (!send_request(mf, req)) {
        if (errno == ETIMEDOUT) {
            give_up(mf, "take the request");
        }
        return false;
    }
    if (rem_reads(mf->sock, reply->data(), maxlen, static_cast<proto_type_t>(mf->proto_type), mf->rem_timeout_ms) < 0) {
        if (errno == ETIMEDOUT) {
            give_up(mf, "answer");
            return false;
        }
        (*reply)[0] = '\0';
    }
    return true;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

bool remote_blocks(const mfile* mf) { return mf->server_ver_major > 0 && mf->server_ver_minor > 1; }

int rem_read_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    if (!remote_blocks(mf)) {
        return dvio_chunk_by_words_read(mf, offset, data, len);
    }
    std::vector<char> reply;
    if (!transact(mf, fmt("B 0x%08x 0x%08x", offset, static_cast<u_int32_t>(len)), &reply, REM_BLOCK_READ_REPLY_LEN)) {
        return -1;
    }
    if (rem_parse_block(reply.data(), data, len) != 0) {
        return -1;
    }
    return len;
}

int rem_write_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    if (!remote_blocks(mf)) {
        return dvio_chunk_by_words_write(mf, offset, data, len);
    }
    std::string req = fmt("B 0x%08x 0x%08x", offset, static_cast<u_int32_t>(len));
    req[0] = 'U';
    for (int i = 0; i < len / 4; ++i) {
        req += fmt(" 0x%08x", data[i]);
    }
    std::vector<char> reply;
    if (!transact(mf, req, &reply, REM_BLOCK_WRITE_REPLY_LEN)) {
        return -1;
    }
    if (reply[0] != 'O') {
        return dvio_fail(EIO);
    }
    return len;
}

int rem_chunk_size(mfile*) { return 512; }

u_int8_t width_of(DType d) {
    for (const width2dtype& w : width2dtype_arr) {
        if (w.dtype == d) return w.addr_width;
    }
    return 4;
}

int rem_i2c_read(mfile* mf, u_int32_t offset, void* data, int len) {
    std::vector<char> reply;
    if (!transact(mf, fmt("r %d 0x%02x 0x%x 0x%x", width_of(mf->dtype), mf->i2c_slave, len, offset), &reply,
                  REM_I2C_REPLY_LEN)) {
        return -1;
    }
    return rem_parse_i2c_read(reply.data(), static_cast<u_int8_t*>(data), len);
}

int rem_i2c_write(mfile* mf, u_int32_t offset, void* data, int len) {
    std::string req = fmt("w %d 0x%02x 0x%x 0x%x ", width_of(mf->dtype), mf->i2c_slave, len, offset);
    const u_int8_t* b = static_cast<const u_int8_t*>(data);
    for (int i = 0; i < len; ++i) {
        req += fmt("%02x", b[i]);
    }
    std::vector<char> reply;
    if (!transact(mf, req, &reply, REM_I2C_REPLY_LEN)) {
        return -1;
    }
    if (reply[0] != 'O') {
        return dvio_fail(EIO);
    }
    return len;
}

int rem_i2c_detect(mfile* mf, u_int8_t* slv_arr) {
    std::vector<char> reply;
    if (!transact(mf, "S", &reply, REM_SCAN_REPLY_LEN)) {
        return -1;
    }
    return rem_parse_scan(reply.data(), slv_arr);
}

void version_warning(int major, int minor) {
    if (getenv("DVIO_REMOTE_WARN")) {
        fprintf(stderr,
                "-W- The QDT remote version %d.%d is older than local client version %d.%d. Some features "
                "may not work.\n",
                major, minor, REM_CLIENT_VER_MAJOR, REM_CLIENT_VER_MINOR);
    }
}

}  // namespace

// ---- reply parsing ----

int rem_parse_version(const char* reply, int* major, int* minor) {
    if (reply[0] == 'E') {
        return 1;
    }
    if (reply[0] != 'O') {
        return 2;
    }
    long ma = 0, mi = 0;
    if (reply[1] != '\0') {
        char* end = nullptr;
        ma = strtol(reply + 2, &end, 0);
        if (*end == '.') {
            mi = strtol(end + 1, &end, 0);
        }
    }
    *major = static_cast<int>(ma);
    *minor = static_cast<int>(mi);
    return 0;
}

int rem_parse_read4(const char* reply, u_int32_t* value) {
    const char* end = nullptr;
    if (reply[0] != 'O' || reply[1] != ' ' || !parse_number(reply + 2, &end, value) || *end != '\0') {
        return dvio_fail(EIO);
    }
    return 0;
}

int rem_parse_block(const char* reply, u_int32_t* data, int len) {
    if (reply[0] != 'O') {
        return dvio_fail(EIO);
    }
    int n = len / 4;
    if (n <= 0) {
        return 0;
    }
    if (reply[1] != ' ') {
        return dvio_fail(EIO);
    }
    const char* p = reply + 2;
    for (int i = 0; i < n; ++i) {
        const char* end = nullptr;
        u_int32_t v;
        if (!parse_number(p, &end, &v)) {
            return dvio_fail(EIO);
        }
        if (i + 1 < n) {
            if (*end != ' ') {
                return dvio_fail(EIO);
            }
            p = end + 1;
        } else if (*end != '\0') {
            return dvio_fail(EIO);
        }
        data[i] = v;
    }
    return 0;
}

int rem_parse_i2c_read(const char* reply, u_int8_t* data, int maxlen) {
    if (reply[0] != 'O' || reply[1] == '\0') {
        return dvio_fail(EIO);
    }
    char* end = nullptr;
    errno = 0;
    long count = strtol(reply + 2, &end, 10);
    // A count beyond 32 bits is out of range as it is for a 32-bit strtol;
    // cutting it to int could turn it into a large positive count.
    if (end == reply + 2 || errno != 0 || count < INT32_MIN || count > INT32_MAX) {
        return dvio_fail(EBADMSG);
    }
    if (*end != ' ') {
        return dvio_fail(EBADMSG);
    }
    const char* blank = end;
    if (count <= 0) {
        return static_cast<int>(count);
    }
    // A reply with more bytes than were asked for would overrun the caller.
    if (count > maxlen) {
        return dvio_fail(EBADMSG);
    }
    const char* hex = blank + 1;
    if (strlen(hex) != static_cast<size_t>(2 * count)) {
        return dvio_fail(EBADMSG);
    }
    for (long i = 0; i < count; ++i) {
        int hi = hexval(hex[2 * i]), lo = hexval(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return dvio_fail(EBADMSG);
        }
    }
    for (long i = 0; i < count; ++i) {
        data[i] = static_cast<u_int8_t>(hexval(hex[2 * i]) << 4 | hexval(hex[2 * i + 1]));
    }
    return static_cast<int>(count);
}

int rem_parse_scan(const char* reply, u_int8_t* slv_arr) {
    if (reply[0] != 'O') {
        return dvio_fail(EIO);
    }
    if (reply[1] == '\0') {
        return 0;
    }
    const char* p = reply + 2;
    while (*p) {
        while (*p == ' ') {
            ++p;
        }
        if (!*p) {
            break;
        }
        char* end = nullptr;
        errno = 0;
        long v = strtol(p, &end, 0);
        if (end == p || (*end != ' ' && *end != '\0')) {
            return dvio_fail(EIO);
        }
        // Only 7-bit addresses index the array.
        if (errno == 0 && v >= 0 && v <= 127) {
            slv_arr[v] = 1;
        }
        p = end;
    }
    return 0;
}

// ---- sockets ----

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(int timeout_ms) { return Clock::now() + std::chrono::milliseconds(timeout_ms); }

// Whole milliseconds until `deadline`, rounded up, at least 0.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits until `fd` shows `events` (or an error or its end) before
// `deadline`; 0, or -1 with ETIMEDOUT or poll's errno. Interrupted waits
// go on with the time that is left, so a signal cannot make them endless.
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, ms_left(deadline));
        if (r > 0) return 0;
        if (r == 0) return dvio_fail(ETIMEDOUT);
        if (errno != EINTR) return -1;
    }
}

// Takes `n` bytes that a peek has already seen off the stream.
int consume(int fd, char* dst, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, dst, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return dvio_fail(EIO);
        dst += r;
        n -= static_cast<size_t>(r);
    }
    return 0;
}

// Drops the rest of an overlong reply, up to and including its NUL, so
// that the next request reads its own reply. EIO once dropped; ETIMEDOUT
// when the reply does not end in time.
int drain_reply(int fd, Clock::time_point deadline) {
    char scratch[4096];
    for (;;) {
        if (wait_for(fd, POLLIN, deadline) < 0) return -1;
        ssize_t n = recv(fd, scratch, sizeof scratch, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* nul = static_cast<const char*>(memchr(scratch, '\0', static_cast<size_t>(n)));
        const size_t take = nul ? static_cast<size_t>(nul - scratch) + 1 : static_cast<size_t>(n);
        if (consume(fd, scratch, take) < 0 || nul) break;
    }
    return dvio_fail(EIO);
}

// The wait of a handle-less call (`reads`): the variable's value when it
// is a valid one, else the default; nothing printed.
int env_timeout_quiet() {
    const char* env = getenv(kTimeoutEnv);
    int ms = 0;
    return env && parse_timeout(env, &ms) ? ms : REM_DEFAULT_TIMEOUT_MS;
}

}  // namespace

int rem_timeout_from_env() {
    const char* env = getenv(kTimeoutEnv);
    int ms = REM_DEFAULT_TIMEOUT_MS;
    if (env && !parse_timeout(env, &ms)) {
        fprintf(stderr,
                "-W- Bad format for %s env variable (%s). Expecting a positive number of milliseconds. "
                "Ignoring.\n",
                kTimeoutEnv, env);
        ms = REM_DEFAULT_TIMEOUT_MS;
    }
    return ms;
}

int rem_reads(int fd, char* ptr, int maxlen, proto_type_t proto, int timeout_ms) {
    if (maxlen <= 0) {
        return dvio_fail(EINVAL);
    }
    const Clock::time_point deadline = deadline_after(timeout_ms);
    if (proto == PT_UDP) {
        ssize_t n;
        for (;;) {
            if (wait_for(fd, POLLIN, deadline) < 0) {
                ptr[0] = '\0';
                return -1;
            }
            n = recv(fd, ptr, maxlen, 0);
            if (n >= 0 || errno != EINTR) break;
        }
        if (n < 0) {
            ptr[0] = '\0';
            return -1;
        }
        const void* nul = memchr(ptr, '\0', n);
        if (!nul) {
            // Too long for the buffer, or not terminated.
            ptr[n < maxlen ? n : maxlen - 1] = '\0';
            return dvio_fail(EIO);
        }
        return static_cast<int>(static_cast<const char*>(nul) - ptr);
    }
    // Over a stream, look at what has arrived and take exactly the reply
    // (up to its NUL): the next reply stays in the stream for the next
    // request, and a reply costs a few calls instead of one per byte.
    int i = 0;
    for (;;) {
        if (wait_for(fd, POLLIN, deadline) < 0) {
            ptr[i] = '\0';
            return -1;
        }
        ssize_t n = recv(fd, ptr + i, static_cast<size_t>(maxlen - i), MSG_PEEK);
        if (n < 0) {
            if (errno == EINTR) continue;
            ptr[i] = '\0';
            return -1;
        }
        if (n == 0) {
            // The stream ended before the reply's NUL: the reply may be cut.
            ptr[i] = '\0';
            return dvio_fail(EIO);
        }
        const char* nul = static_cast<const char*>(memchr(ptr + i, '\0', static_cast<size_t>(n)));
        const size_t take = nul ? static_cast<size_t>(nul - (ptr + i)) + 1 : static_cast<size_t>(n);
        if (consume(fd, ptr + i, take) < 0) {
            ptr[i] = '\0';
            return -1;
        }
        if (nul) {
            return i + static_cast<int>(take) - 1;
        }
        i += static_cast<int>(n);
        if (i == maxlen) {
            // No room for more: keep the buffer terminated, and drop the
            // rest of this reply.
            ptr[maxlen - 1] = '\0';
            return drain_reply(fd, deadline);
        }
    }
}

int writen(int fd, void* vptr, int nbytes, proto_type_t proto) {
    (void)proto;
    const char* p = static_cast<const char*>(vptr);
    int left = nbytes;
    while (left > 0) {
        // MSG_NOSIGNAL: a closed peer fails the send with EPIPE instead of
        // ending the process.
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The send time-out of a remote handle's socket ran out.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                errno = ETIMEDOUT;
            }
            return -1;
        }
        left -= static_cast<int>(n);
        p += n;
    }
    return nbytes;
}

int writes(int fd, char* ptr, proto_type_t proto) { return writen(fd, ptr, static_cast<int>(strlen(ptr)) + 1, proto); }

int reads(int fd, char* ptr, int maxlen, proto_type_t proto) {
    return rem_reads(fd, ptr, maxlen, proto, env_timeout_quiet());
}

namespace {

std::string peer_text(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    char host[INET_ADDRSTRLEN] = "?";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
    }
    return std::string(host) + ":" + std::to_string(ntohs(sa.sin_port));
}

// A peer that did not answer in time: say so, and end the connection,
// since a late reply would otherwise be taken for the next request's.
// Later requests of the handle fail at once; `mclose` still frees it.
int give_up(mfile* mf, const char* what) {
    fprintf(stderr, "-E- The remote server %s did not %s within %d ms (%s sets the limit in milliseconds).\n",
            peer_text(mf->sock).c_str(), what, mf->rem_timeout_ms, kTimeoutEnv);
    shutdown(mf->sock, SHUT_RDWR);
    return dvio_fail(ETIMEDOUT);
}

// Connects within the handle's time limit.
int connect_bounded(int s, const sockaddr_in& sa, int timeout_ms) {
    const int fl = fcntl(s, F_GETFL);
    if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) < 0) {
        return -1;
    }
    int rc = connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (rc < 0 && errno == EINPROGRESS) {
        rc = wait_for(s, POLLOUT, deadline_after(timeout_ms));
        if (rc == 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
                err = errno;
            }
            rc = err ? dvio_fail(err) : 0;
        }
    }
    const int err = errno;
    if (fcntl(s, F_SETFL, fl) < 0 && rc == 0) {
        return -1;
    }
    errno = err;
    return rc;
}

}  // namespace

int remote_open(const char* name, mfile* mf, DType dtype) {
    if (!name || !mf) {
        return dvio_fail(EINVAL);
    }
    const char* base = strrchr(name, '/');
    base = base ? base + 1 : name;
    if (strlen(base) > kMaxRemoteName) {
        return dvio_fail(ENAMETOOLONG);
    }
    std::string part = base;
    for (char& c : part) {
        if (c == '@') c = '/';
    }
    size_t colon = part.find(':');
    size_t comma = part.find(',');
    if (colon == std::string::npos || comma == std::string::npos) {
        return dvio_fail(EINVAL);
    }
    std::string host = part.substr(0, colon);
    unsigned long port = 0;
    for (size_t i = colon + 1; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
        port = port * 10 + (part[i] - '0');
        if (port > 65535) {
            return dvio_fail(EINVAL);
        }
    }
    std::string device = part.substr(comma + 1);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
        return dvio_fail(EINVAL);
    }
    sockaddr_in sa = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    sa.sin_port = htons(static_cast<u_int16_t>(port));

    const proto_type_t proto = static_cast<proto_type_t>(mf->proto_type);
    int s = socket(AF_INET, proto == PT_UDP ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (s < 0) {
        return -1;
    }
    if (proto == PT_UDP) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = sa.sin_port;
        if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
            int err = errno;
            close(s);
            errno = err;
            perror("bind failed\n");
            errno = err;
            return -1;
        }
    }
    mf->rem_timeout_ms = rem_timeout_from_env();
    if (connect_bounded(s, sa, mf->rem_timeout_ms) < 0) {
        int err = errno;
        if (err == ETIMEDOUT) {
            fprintf(stderr,
                    "-E- No connection to the remote server %s:%lu within %d ms (%s sets the limit in "
                    "milliseconds).\n",
                    host.c_str(), port, mf->rem_timeout_ms, kTimeoutEnv);
        }
        close(s);
        return dvio_fail(err);
    }
    if (proto == PT_TCP) {
        // Every request goes out in one piece and waits for its reply:
        // nothing is gained by holding a small segment back.
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // Bounds a send to a peer that has stopped reading.
    timeval tv{mf->rem_timeout_ms / 1000, (mf->rem_timeout_ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    mf->sock = s;
    mf->server_ver_major = 0;
    mf->server_ver_minor = 0;

    auto fail = [&](int err) {
        close(s);
        mf->sock = -1;
        return dvio_fail(err);
    };
    // The peer did not answer in time: said, and the open fails.
    auto fail_timed_out = [&](const char* what) {
        give_up(mf, what);
        return fail(ETIMEDOUT);
    };

    char vreply[REM_VERSION_REPLY_LEN] = {0};
    if (writes(s, const_cast<char*>("V"), proto) < 0) {
        return errno == ETIMEDOUT ? fail_timed_out("take the request") : fail(errno);
    }
    if (rem_reads(s, vreply, sizeof vreply, proto, mf->rem_timeout_ms) < 0) {
        if (errno == ETIMEDOUT) {
            return fail_timed_out("answer");
        }
        vreply[0] = '\0';
    }
    int major = 0, minor = 0;
    switch (rem_parse_version(vreply, &major, &minor)) {
        case 1:
            version_warning(1, 0);
            break;
        case 0:
            mf->server_ver_major = major;
            mf->server_ver_minor = minor;
            if (major != 1) {
                fprintf(stderr,
                        "-E- The QDT remote version mismatch: Remote Server: %d.%d, Local Client: %d.%d. Please "
                        "install a newer TKZ.\n",
                        major, minor, REM_CLIENT_VER_MAJOR, REM_CLIENT_VER_MINOR);
                return fail(EPROTO);
            }
            if (minor <= 1) {
                version_warning(major, minor);
            }
            break;
        default:
            break;
    }

    // The 13-byte head ("O 0x%08x ", no NUL) and the device name with its
    // NUL, in one send: a head sent alone waits for the server's delayed
    // acknowledgement before the name may follow.
    char head[32];
    snprintf(head, sizeof head, "O 0x%08x ", static_cast<u_int32_t>(dtype));
    std::string open_req(head, 13);
    open_req += device;
    if (writen(s, const_cast<char*>(open_req.c_str()), static_cast<int>(open_req.size()) + 1, proto) < 0) {
        return errno == ETIMEDOUT ? fail_timed_out("take the request") : fail(errno);
    }
    char oreply[REM_OPEN_REPLY_LEN] = {0};
    if (rem_reads(s, oreply, sizeof oreply, proto, mf->rem_timeout_ms) < 0 &&
        (oreply[0] == '\0' || errno == ETIMEDOUT)) {
        // Nothing received, or a reply that never ended. A reply too long
        // for the buffer still tells by its first character (the rest of it
        // has been dropped).
        return errno == ETIMEDOUT ? fail_timed_out("answer") : fail(errno ? errno : EIO);
    }
    if (oreply[0] != 'O') {
        return fail(ENOENT);
    }
    mf->dtype = dtype;
    mf->flags = get_device_flags(name);
    return 0;
}

// ---- requests after the open ----

int rem_read4(mfile* mf, u_int32_t offset, u_int32_t* value) {
    std::vector<char> reply;
    if (!transact(mf, fmt("R 0x%08x", offset), &reply, REM_READ4_REPLY_LEN)) {
        return -1;
    }
    if (rem_parse_read4(reply.data(), value) != 0) {
        return -1;
    }
    return 4;
}

int rem_write4(mfile* mf, u_int32_t offset, u_int32_t value) {
    std::vector<char> reply;
    if (!transact(mf, fmt("W 0x%08x 0x%08x", offset, value), &reply, REM_WRITE4_REPLY_LEN)) {
        return -1;
    }
    if (reply[0] != 'O') {
        return dvio_fail(EIO);
    }
    return 4;
}

int rem_close(mfile* mf) {
    const proto_type_t proto = static_cast<proto_type_t>(mf->proto_type);
    int rc = 0;
    if (writes(mf->sock, const_cast<char*>("C"), proto) < 0) {
        rc = 1;
    } else if (proto == PT_TCP) {
        char reply[REM_CLOSE_REPLY_LEN] = {0};
        if (rem_reads(mf->sock, reply, sizeof reply, proto, mf->rem_timeout_ms) < 0) {
            if (errno == ETIMEDOUT) {
                give_up(mf, "answer");
            }
            rc = 1;
        } else if (reply[0] != 'O') {
            rc = 1;
        }
    }
    if (close(mf->sock) != 0) {
        rc = 1;
    }
    mf->sock = -1;
    return rc;
}

namespace {

// Agents whose name holds "uboot" speak UDP.
int rem_open(mfile* mf, const char* dev, DType dtype) {
    mf->is_i2cm = 0;
    mf->proto_type = strstr(dev, "uboot") ? PT_UDP : PT_TCP;
    return remote_open(dev, mf, dtype);
}

}  // namespace

const dvio_ops dvio_remote_ops = {"remote",       rem_open,        rem_read4,      rem_write4,
                                  rem_read_chunk, rem_write_chunk, rem_chunk_size, rem_i2c_read,
                                  rem_i2c_write,  rem_i2c_detect,  rem_close};
