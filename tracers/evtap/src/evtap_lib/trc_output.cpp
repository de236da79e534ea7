#include "trc_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "trc_utils.h"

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

FILE* trc_output_open(const char* path, const char* input) {
    if (path == nullptr) {
        trc_output_widen_pipe(STDOUT_FILENO);
        return stdout;
    }
    // Opened without cutting, so the comparison below is with the very file
    // that will be written, and a refusal leaves it untouched.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        trc_set_err_msg("Failed to open output file: %s for writing, Reason: %s", path, strerror(errno));
        return nullptr;
    }
    struct stat out_st;
    if (fstat(fd, &out_st) != 0) {
        trc_set_err_msg("Failed to open output file: %s for writing, Reason: %s", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    if (trc_output_refuse_input(&out_st, path, input) != TRC_RET_OK) {
        close(fd);
        return nullptr;
    }
    if (S_ISREG(out_st.st_mode) && ftruncate(fd, 0) != 0) {
        trc_set_err_msg("Failed to open output file: %s for writing, Reason: %s", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    trc_output_widen_pipe(fd);
    FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        trc_set_err_msg("Failed to open output file: %s for writing, Reason: %s", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    return out;
}

trc_return_code trc_output_close(FILE* out, const char* path) {
    if (out == stdout) {
        return trc_stdout_check();
    }
    if (out == nullptr) {
        return TRC_RET_OK;
    }
    // A write that failed earlier leaves only the error flag behind.
    int err = 0;
    if (fflush(out) != 0) {
        err = errno;
    } else if (ferror(out)) {
        err = EIO;
    }
    if (fclose(out) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        trc_set_err_msg("Failed to close output file: %s, Reason: %s", path, strerror(err));
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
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
