// Runs a program with arguments and extra environment settings and collects
// its exit code, standard output and standard error.
#ifndef TESTS_QSNAP_RUN_PROCESS_H
#define TESTS_QSNAP_RUN_PROCESS_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int exit_code = -1; // -1 when the program did not end by exit
    std::string out;
    std::string err;
};

inline std::string readWholeFile(int fd)
{
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

// Where the child's standard output goes instead of being collected: a path
// to open for writing (say /dev/full), or kClosed to start the child with
// the descriptor closed.
struct OutputTo {
    std::string path;  // empty: collected
};
const char* const kClosed = "-";

inline ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& set_env = {},
                                const std::vector<std::string>& unset_env = {}, const OutputTo& output = {})
{
    ProcessResult r;
    char out_name[] = "/tmp/qsnap_test_outXXXXXX";
    char err_name[] = "/tmp/qsnap_test_errXXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    if (out_fd < 0 || err_fd < 0) {
        return r;
    }
    unlink(out_name);
    unlink(err_name);

    std::vector<std::string> argv_store;
    argv_store.push_back(program);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_store) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);

    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& kv : set_env) {
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        }
        for (const std::string& name : unset_env) {
            unsetenv(name.c_str());
        }
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        close(null_fd);
        if (output.path.empty()) {
            dup2(out_fd, 1);
        } else if (output.path == kClosed) {
            close(1);
        } else {
            dup2(open(output.path.c_str(), O_WRONLY), 1);
        }
        dup2(err_fd, 2);
        close(out_fd);
        close(err_fd);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    }
    r.out = readWholeFile(out_fd);
    r.err = readWholeFile(err_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

#endif // TESTS_QSNAP_RUN_PROCESS_H
