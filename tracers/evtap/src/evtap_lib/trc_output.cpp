#include "trc_output.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "trc_print.h"
#include "trc_utils.h"

// Bit n set: descriptor n was closed when the program started.
static unsigned g_trc_closed_std = 0;

// The output whose last trc_output_write failed, and why.
static const FILE* g_trc_failed_out = nullptr;
static int g_trc_failed_err = 0;

namespace {

// The new files of the replacements under way, where a signal handler can
// reach them. A path longer than PATH_MAX names no file the system makes.
struct trc_temp_slot {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};
// A dump and an output file are the most one run writes at once.
trc_temp_slot g_temp_slots[4];

// Holds every signal back while a new file comes into being or goes, and
// its slot with it: a handler finds each file either in its slot or gone.
class trc_signals_held {
public:
    trc_signals_held() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    ~trc_signals_held() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    trc_signals_held(const trc_signals_held&) = delete;
    trc_signals_held& operator=(const trc_signals_held&) = delete;

private:
    sigset_t old_;
};

// The slot now holding `path`, or -1 when all are taken.
int trc_temp_keep(const std::string& path) {
    for (int i = 0; i < static_cast<int>(sizeof(g_temp_slots) / sizeof(g_temp_slots[0])); ++i) {
        trc_temp_slot& s = g_temp_slots[i];
        if (!s.used && path.size() < sizeof(s.path)) {
            memcpy(s.path, path.c_str(), path.size() + 1);
            s.used = 1;
            return i;
        }
    }
    return -1;
}

// Removes the new file (unless it was renamed) and frees its slot; the
// caller holds the signals back.
void trc_temp_drop(trc_replacement* r, bool remove) {
    if (remove) {
        unlink(r->temp.c_str());
    }
    if (r->slot >= 0) {
        g_temp_slots[r->slot].used = 0;
        r->slot = -1;
    }
    r->temp.clear();
}

}  // namespace

void trc_replacement_remove_temps() {
    for (trc_temp_slot& s : g_temp_slots) {
        if (s.used) {
            unlink(s.path);
        }
    }
}

trc_return_code trc_open_std_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        g_trc_closed_std |= 1u << fd;
        // The lower descriptors are open by now, so this takes `fd`.
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0) {
            trc_set_err_msg("Failed to open /dev/null, Reason: %s", strerror(errno));
            return TRC_RET_IO_ERR;
        }
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return TRC_RET_OK;
}

// A pipe takes the text in pieces of its buffer: a larger one means fewer
// turns between this process and the reader. Where the system refuses the
// size, the pipe stays as it is.
static void trc_output_widen_pipe(int fd) {
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
}

trc_return_code trc_output_refuse_input(const struct stat* out_st, const char* path, const char* input) {
    struct stat in_st;
    if (input != nullptr && stat(input, &in_st) == 0 && out_st->st_dev == in_st.st_dev &&
        out_st->st_ino == in_st.st_ino) {
        trc_set_err_msg("Output file: %s is the same file as the input: %s, refusing to overwrite it\n", path, input);
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}

// The descriptor that `path` names as an entry of this process's own
// descriptor folder (/dev/fd and /proc/self/fd lead there), or -1.
static int trc_descriptor_named(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size() || path.size() - slash > 10) {
        return -1;
    }
    int fd = 0;
    for (size_t i = slash + 1; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') {
            return -1;
        }
        fd = fd * 10 + (path[i] - '0');
    }
    char* dir = realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), nullptr);
    if (dir == nullptr) {
        return -1;
    }
    const std::string pid = std::to_string(getpid());
    const std::string real = dir;
    free(dir);
    return real == "/proc/" + pid + "/fd" || real == "/proc/" + pid + "/task/" + pid + "/fd" ? fd : -1;
}

trc_path_target trc_resolve_target(const char* path) {
    trc_path_target t;
    std::string p = path;
    // As many links as the system itself follows.
    for (int hops = 0; hops <= 40; ++hops) {
        t.fd = trc_descriptor_named(p);
        struct stat st;
        if (t.fd >= 0 || lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            t.file = p;
            return t;
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = readlink(p.c_str(), &link[0], link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) {
            t.file = p;
            t.err = n < 0 ? errno : ENAMETOOLONG;
            return t;
        }
        link.resize(static_cast<size_t>(n));
        // A relative link is read from the link's own folder.
        p = link[0] == '/' || p.find('/') == std::string::npos ? link : trc_dir_of(p) + "/" + link;
    }
    t.file = p;
    t.err = ELOOP;
    return t;
}

int trc_output_closed_std(const char* path) {
    const int fd = path == nullptr ? STDOUT_FILENO : trc_resolve_target(path).fd;
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO && (g_trc_closed_std >> fd & 1u) != 0 ? fd : -1;
}

std::string trc_dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A copy of descriptor `fd`: it writes where `fd` does, at the offset they
// share (appending when `fd` appends). -1 with errno set.
static int trc_copy_descriptor(int fd) {
    // What this process wrote there through its own streams comes first.
    fflush(nullptr);
    return fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

// A stream on `fd`, which is closed when none can be made (errno kept).
static FILE* trc_fdopen(int fd, const char* mode) {
    FILE* f = fd < 0 ? nullptr : fdopen(fd, mode);
    if (fd >= 0 && f == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

FILE* trc_replacement_open(trc_replacement* r, const char* path, bool exists, const struct stat* st) {
    r->temp.clear();
    if (r->fd >= 0) {
        return trc_fdopen(trc_copy_descriptor(r->fd), "wb");
    }
    if (exists && S_ISDIR(st->st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    if (exists && !S_ISREG(st->st_mode)) {
        return fopen(path, "wb");
    }
    const size_t slash = r->target.rfind('/');
    r->temp = trc_dir_of(r->target) + "/." + r->target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    int fd;
    {
        const trc_signals_held held;
        fd = mkostemp(&r->temp[0], O_CLOEXEC);
        if (fd >= 0) {
            r->slot = trc_temp_keep(r->temp);
        }
    }
    if (fd < 0) {
        r->temp.clear();
        return nullptr;
    }
    if (exists) {
        r->mode = st->st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        r->mode = 0666 & ~mask;
    }
    FILE* f = trc_fdopen(fd, "wb");
    if (f == nullptr) {
        const int err = errno;
        const trc_signals_held held;
        trc_temp_drop(r, true);
        errno = err;
    }
    return f;
}

trc_replacement_result trc_replacement_commit(trc_replacement* r, FILE* f) {
    // A write error may only show when the buffer is flushed, or when the
    // file system commits the blocks.
    const bool in_place = r->temp.empty();
    int err = 0;
    if (fflush(f) != 0) {
        err = errno;
    } else if (ferror(f)) {
        err = EIO;  // a write that failed earlier leaves only the flag behind
    } else if (!in_place && (fsync(fileno(f)) != 0 || fchmod(fileno(f), r->mode) != 0)) {
        err = errno;
    }
    if (fclose(f) != 0 && err == 0) {
        err = errno;
    }
    trc_replacement_result result = err != 0 ? TRC_REPLACE_WRITE_FAILED : TRC_REPLACED;
    if (!in_place) {
        const trc_signals_held held;
        if (result == TRC_REPLACED && rename(r->temp.c_str(), r->target.c_str()) != 0) {
            err = errno;
            result = TRC_REPLACE_RENAME_FAILED;
        }
        trc_temp_drop(r, result != TRC_REPLACED);
    }
    errno = err;
    return result;
}

void trc_replacement_abandon(trc_replacement* r, FILE* f) {
    fclose(f);
    if (!r->temp.empty()) {
        const trc_signals_held held;
        trc_temp_drop(r, true);
    }
}

// Opens the named output in place, cut only once it is known not to be
// the input. A descriptor is neither reopened nor cut: what it already
// holds (an appended log, say) stays.
static FILE* trc_output_open_file(const char* path, const char* input) {
    const trc_path_target t = trc_resolve_target(path);
    int fd;
    if (t.err != 0) {
        errno = t.err;
        fd = -1;
    } else if (t.fd >= 0) {
        fd = trc_copy_descriptor(t.fd);
    } else {
        fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        trc_set_err_msg("Failed to open output file: %s for writing, Reason: %s", path, strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return nullptr;
    }
    if (trc_output_refuse_input(&st, path, input) != TRC_RET_OK) {
        close(fd);
        return nullptr;
    }
    if (t.fd < 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        trc_set_err_msg("Failed to open output file: %s for writing, Reason: %s", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    trc_output_widen_pipe(fd);
    FILE* f = trc_fdopen(fd, "w");
    if (f == nullptr) {
        trc_set_err_msg("Failed to open output file: %s for writing, Reason: %s", path, strerror(errno));
    }
    return f;
}

bool trc_output_open(trc_output* out, const char* path, const char* input) {
    if (path == nullptr) {
        trc_output_widen_pipe(STDOUT_FILENO);
        out->f = stdout;
    } else {
        out->f = trc_output_open_file(path, input);
    }
    if (out->f == g_trc_failed_out) {
        g_trc_failed_out = nullptr;
    }
    return out->f != nullptr;
}

int trc_output_error(const trc_output* out) {
    return out->f != nullptr && out->f == g_trc_failed_out ? g_trc_failed_err : 0;
}

bool trc_output_report_lost(const trc_output* out, const char* where) {
    const int err = trc_output_error(out);
    if (err == 0) {
        return false;
    }
    trc_print_error_stderr(
        "Failed to write the event lines to: %s, Reason: %s; only what was written before "
        "the failure is there\n",
        where, strerror(err));
    return true;
}

trc_return_code trc_output_close(trc_output* out, const char* path) {
    FILE* f = out->f;
    out->f = nullptr;
    if (f == g_trc_failed_out) {
        g_trc_failed_out = nullptr;
    }
    if (f == stdout) {
        return trc_stdout_check();
    }
    if (f == nullptr) {
        return TRC_RET_OK;
    }
    // A write that failed earlier leaves only the error flag behind.
    int err = 0;
    if (fflush(f) != 0) {
        err = errno;
    } else if (ferror(f)) {
        err = EIO;
    }
    if (fclose(f) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        trc_set_err_msg("Failed to close output file: %s, Reason: %s", path, strerror(err));
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}

// The write itself, without noting a failure.
static int trc_output_write_all(FILE* out, const char* text, size_t len) {
    if (fflush(out) != 0 || ferror(out)) {
        return errno != 0 ? errno : EIO;
    }
    const int fd = fileno(out);
    if (fd < 0) {
        // A stream of the process's own (a memory stream) has no descriptor.
        return fwrite(text, 1, len, out) == len && !ferror(out) ? 0 : (errno != 0 ? errno : EIO);
    }
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int trc_output_write(FILE* out, const char* text, size_t len) {
    const int err = trc_output_write_all(out, text, len);
    if (err != 0) {
        g_trc_failed_out = out;
        g_trc_failed_err = err;
    }
    return err;
}

trc_return_code trc_stdout_check() {
    errno = 0;
    if (fflush(stdout) != 0) {
        trc_set_err_msg("Failed to write to standard output, Reason: %s", strerror(errno != 0 ? errno : EIO));
        return TRC_RET_IO_ERR;
    }
    if (ferror(stdout)) {
        // The failed write is long past and its reason gone with it.
        trc_set_err_msg("Failed to write to standard output");
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}
