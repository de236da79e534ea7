// Remote register-access client: NUL-terminated ASCII requests and replies
// over TCP or UDP.
#include "dvio_remote.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dvio.h"
#include "dvio_internal.h"

namespace {

// Longest remote name part (after the last '/') accepted; a longer one is
// refused rather than cut.
constexpr size_t kMaxRemoteName = 1022;

// A number with a base prefix (0x hexadecimal, leading 0 octal, else
// decimal) at `p`, at most 32 bits; no sign and no leading blank.
bool parse_number(const char* p, const char** end, u_int32_t* value) {
    if (!(*p >= '0' && *p <= '9')) {
        return false;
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
// closed peer); a failed receive leaves an empty reply.
bool transact(mfile* mf, const std::string& req, std::vector<char>* reply, int maxlen) {
    reply->assign(maxlen, '\0');
    if (!send_request(mf, req)) {
        return false;
    }
    if (reads(mf->sock, reply->data(), maxlen, static_cast<proto_type_t>(mf->proto_type)) < 0) {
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
    if (!transact(mf, fmt("B 0x%08x 0x%08x", offset, static_cast<u_int32_t>(len)), &reply,
                  REM_BLOCK_READ_REPLY_LEN)) {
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
            return -1;
        }
        left -= static_cast<int>(n);
        p += n;
    }
    return nbytes;
}

int writes(int fd, char* ptr, proto_type_t proto) {
    return writen(fd, ptr, static_cast<int>(strlen(ptr)) + 1, proto);
}

int reads(int fd, char* ptr, int maxlen, proto_type_t proto) {
    if (maxlen <= 0) {
        return dvio_fail(EINVAL);
    }
    if (proto == PT_UDP) {
        ssize_t n;
        do {
            n = recv(fd, ptr, maxlen, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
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
    int i = 0;
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ptr[i] = '\0';
            return -1;
        }
        if (n == 0) {
            // The stream ended before the reply's NUL: the reply may be cut.
            ptr[i] = '\0';
            return dvio_fail(EIO);
        }
        if (c == '\0') {
            ptr[i] = '\0';
            return i;
        }
        if (i == maxlen - 1) {
            // No room for more: keep the buffer terminated, and drop the
            // rest of this reply so that the next request reads its own.
            ptr[i] = '\0';
            for (;;) {
                n = read(fd, &c, 1);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0 || c == '\0') {
                    break;
                }
            }
            return dvio_fail(EIO);
        }
        ptr[i++] = c;
    }
}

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
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        int err = errno;
        close(s);
        return dvio_fail(err);
    }
    mf->sock = s;
    mf->server_ver_major = 0;
    mf->server_ver_minor = 0;

    auto fail = [&](int err) {
        close(s);
        mf->sock = -1;
        return dvio_fail(err);
    };

    char vreply[REM_VERSION_REPLY_LEN] = {0};
    if (writes(s, const_cast<char*>("V"), proto) < 0) {
        return fail(errno);
    }
    if (reads(s, vreply, sizeof vreply, proto) < 0) {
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

    char head[32];
    snprintf(head, sizeof head, "O 0x%08x ", static_cast<u_int32_t>(dtype));
    if (writen(s, head, 13, proto) < 0) {
        return fail(errno);
    }
    if (writes(s, const_cast<char*>(device.c_str()), proto) < 0) {
        return fail(errno);
    }
    char oreply[REM_OPEN_REPLY_LEN] = {0};
    if (reads(s, oreply, sizeof oreply, proto) < 0 && oreply[0] == '\0') {
        // Nothing received. A reply too long for the buffer still tells by
        // its first character (the rest of it has been dropped).
        return fail(errno ? errno : EIO);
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
        if (reads(mf->sock, reply, sizeof reply, proto) < 0 || reply[0] != 'O') {
            rc = 1;
        }
    }
    if (close(mf->sock) != 0) {
        rc = 1;
    }
    mf->sock = -1;
    return rc;
}

const dvio_ops dvio_remote_ops = {"remote",      rem_read4,     rem_write4,     rem_read_chunk,
                                  rem_write_chunk, rem_chunk_size, rem_i2c_read,   rem_i2c_write,
                                  rem_i2c_detect,  rem_close};
