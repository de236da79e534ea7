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

#include "trc_utils.h"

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

std::string trc_replacement_target(const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = realpath(path, nullptr);
        if (real != nullptr) {
            std::string target = real;
            free(real);
            return target;
        }
    }
    return path;
}

std::string trc_dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

FILE* trc_replacement_open(trc_replacement* r, const char* path, bool exists, const struct stat* st) {
    r->temp.clear();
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
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        const trc_signals_held held;
        trc_temp_drop(r, true);
        errno = err;
    }
    return f;
}

trc_replacement_result trc_replacement_commit(trc_replacement* r, FILE* f, bool durable) {
    // A write error may only show when the buffer is flushed, or when the
    // file system commits the blocks.
    const bool in_place = r->temp.empty();
    int err = 0;
    if (fflush(f) != 0) {
        err = errno;
    } else if (ferror(f)) {
        err = EIO;  // a write that failed earlier leaves only the flag behind
    } else if (!in_place && ((durable && fsync(fileno(f)) != 0) || fchmod(fileno(f), r->mode) != 0)) {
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

bool trc_output_open(trc_output* out, const char* path, const char* input) {
    if (path == nullptr) {
        trc_output_widen_pipe(STDOUT_FILENO);
        out->f = stdout;
        return true;
    }
    trc_replacement& r = out->file;
    r.target = trc_replacement_target(path);
    struct stat st;
    const bool exists = stat(r.target.c_str(), &st) == 0;
    if (exists && S_ISREG(st.st_mode) && access(r.target.c_str(), W_OK) != 0) {
        // The file is replaced, not written, but only where it could be.
        trc_set_err_msg("Failed to open output file: %s for writing, Reason: %s", path, strerror(errno));
        return false;
    }
    if (exists && trc_output_refuse_input(&st, path, input) != TRC_RET_OK) {
        return false;
    }
    out->f = trc_replacement_open(&r, path, exists, &st);
    if (out->f == nullptr) {
        trc_set_err_msg("Failed to open output file: %s for writing, Reason: %s", path, strerror(errno));
        return false;
    }
    trc_output_widen_pipe(fileno(out->f));
    return true;
}

trc_return_code trc_output_close(trc_output* out, const char* path) {
    FILE* f = out->f;
    out->f = nullptr;
    if (f == stdout) {
        return trc_stdout_check();
    }
    if (f == nullptr) {
        return TRC_RET_OK;
    }
    const trc_replacement_result result = trc_replacement_commit(&out->file, f, out->durable);
    if (result != TRC_REPLACED) {
        trc_set_err_msg(result == TRC_REPLACE_RENAME_FAILED ? "Failed to replace output file: %s, Reason: %s"
                                                            : "Failed to close output file: %s, Reason: %s",
                        path, strerror(errno));
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}

void trc_output_abandon(trc_output* out) {
    FILE* f = out->f;
    out->f = nullptr;
    if (f == stdout) {
        fflush(stdout);
    } else if (f != nullptr) {
        trc_replacement_abandon(&out->file, f);
    }
}

int trc_output_write(FILE* out, const char* text, size_t len) {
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
