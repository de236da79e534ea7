/*
 * Forks a child whose output goes to two unlinked temporary files, waits for it to end, and only
 * then reads both files back. Parent and child share the open files through the inherited
 * descriptors, so no reader has to run alongside. Failures in the child before the program starts
 * travel the same way, as text on its standard error and exit code 127.
 */
#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/argv.h"
#include "support/files.h"

namespace test_support {

// Compared by content, so a file really called "-" has to be given as "./-".
const char* const kClosedOutput = "-";

namespace {

// An unlinked temporary file: what the child writes there stays readable
// through the descriptor and leaves nothing behind.
int anonymous_file() {
    std::string name = temp_folder() + "/test_process_XXXXXX";
    int fd = mkstemp(&name[0]);
    if (fd >= 0) {
        unlink(name.c_str());
    }
    return fd;
}

std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    // The offset is shared with the child and stands where its last write ended, so reading has to
    // start over from the beginning.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

// The child's side of the fork: its descriptors and environment, then the
// program; a step that fails ends the child with 127 and says why.
[[noreturn]] void exec_child(const std::string& program, Argv& argv, const ProcessOptions& o, int out_fd, int err_fd) {
    for (const auto& kv : o.set_env) {
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    }
    for (const std::string& name : o.unset_env) {
        unsetenv(name.c_str());
    }
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(null_fd);
    // Standard error is redirected before the steps that report failures, so their messages end up
    // in the result's err.
    dup2(err_fd, 2);
    if (o.stdout_to.empty()) {
        dup2(out_fd, 1);
    } else if (o.stdout_to == kClosedOutput) {
        close(1);
    } else {
        // Opened before the chdir below, so a relative path counts from the parent's folder, not
        // from cwd.
        int to = open(o.stdout_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (to < 0) {
            fprintf(stderr, "cannot open %s: %s\n", o.stdout_to.c_str(), strerror(errno));
            _exit(127);
        }
        dup2(to, 1);
        close(to);
    }
    close(out_fd);
    close(err_fd);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) {
        fprintf(stderr, "cannot enter %s: %s\n", o.cwd.c_str(), strerror(errno));
        _exit(127);
    }
    // Returns only on failure. A relative program path is resolved after the chdir, hence against
    // cwd.
    execv(program.c_str(), argv.argv());
    fprintf(stderr, "cannot run %s: %s\n", program.c_str(), strerror(errno));
    // _exit leaves out the exit handlers and stream flushing that belong to the parent's copied
    // state.
    _exit(127);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    ProcessResult r;
    int out_fd = anonymous_file();
    int err_fd = anonymous_file();
    if (out_fd < 0 || err_fd < 0) {
        r.err = std::string("cannot make output files: ") + strerror(errno);
        if (out_fd >= 0) {
            close(out_fd);
        }
        if (err_fd >= 0) {
            close(err_fd);
        }
        return r;
    }
    Argv argv(options.argv0.empty() ? program : options.argv0, args);

    // What this process has buffered must not reach the child's copy.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        exec_child(program, argv, options, out_fd, err_fd);
    }
    int status = 0;
    pid_t waited = -1;
    if (pid > 0) {
        do {
            // A signal handled in this process can interrupt the wait, which is then simply
            // repeated.
            waited = waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
    }
    if (waited == pid) {
        if (WIFEXITED(status)) {
            r.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            r.signal = WTERMSIG(status);
        }
    }
    r.out = read_all(out_fd);
    r.err = read_all(err_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

}  // namespace test_support
