// The signal handler of evtap: notices, the stop request and the forced exit
// at the tenth signal, in a child process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "evtap_signals.h"

namespace {

struct ChildRun {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs `body` in a child whose standard output and error are pipes.
template <typename F>
ChildRun in_child(F body)
{
    int out_pipe[2];
    int err_pipe[2];
    ChildRun r;
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        return r;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        body();
        _exit(0);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof(buf))) > 0) {
        r.out.append(buf, static_cast<size_t>(n));
    }
    while ((n = read(err_pipe[0], buf, sizeof(buf))) > 0) {
        r.err.append(buf, static_cast<size_t>(n));
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

void report(const char* what)
{
    char line[128];
    int n = snprintf(line, sizeof(line), "%s stop=%d count=%d\n", what, static_cast<int>(g_stop_requested),
                     static_cast<int>(g_signal_count));
    ssize_t w = write(STDERR_FILENO, line, static_cast<size_t>(n));
    (void)w;
}

TEST(EvtapSignals, NoticesStopFlagAndTenthSignal)
{
    ChildRun r = in_child([] {
        trc_install_signal_handlers();
        report("start");
        raise(SIGINT);
        report("after_int");
        raise(SIGTERM);
        raise(SIGQUIT);
        for (int i = 0; i < 6; ++i) {
            raise(SIGINT);
        }
        report("after_nine");
        raise(SIGTERM);
        report("not_reached");
    });
    std::string want;
    want += "\n-I-\tReceived User ^C, Stopping...\n";
    want += "\n-I-\tReceived signal: 15. Stopping...\n";
    want += "\n-I-\tReceived signal: 3. Stopping...\n";
    for (int i = 0; i < 6; ++i) {
        want += "\n-I-\tReceived User ^C, Stopping...\n";
    }
    want += "\n-I-\tReceived signal: 15. Stopping...\n";
    want += "-E-\tForcing exit after 10 consecutive signals, trace dump was not generated...\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "start stop=0 count=0\nafter_int stop=1 count=1\nafter_nine stop=1 count=9\n");
    EXPECT_EQ(r.status, 1);
}

TEST(EvtapSignals, CsvModeMarksNoticesButNotTheErrorLine)
{
    ChildRun r = in_child([] {
        trc_install_signal_handlers();
        g_signal_csv_mode = 1;
        g_signal_count = 8;
        raise(SIGINT);
        raise(SIGINT);
    });
    EXPECT_EQ(r.out,
              "\n#-I-\tReceived User ^C, Stopping...\n\n#-I-\tReceived User ^C, Stopping...\n"
              "-E-\tForcing exit after 10 consecutive signals, trace dump was not generated...\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
