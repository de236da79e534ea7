// The signal handler of evtap: notices, the stop request and the forced exit
// at the tenth signal, in a child process.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "evtap_signals.h"
#include "evtap_support.h"
#include "trc_output.h"

namespace {

struct ChildRun {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs `body` in a child whose standard output and error are pipes.
template <typename F>
ChildRun in_child(F body) {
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

void report(const char* what) {
    char line[128];
    int n = snprintf(line, sizeof(line), "%s stop=%d count=%d\n", what, static_cast<int>(g_stop_requested),
                     static_cast<int>(g_signal_count));
    ssize_t w = write(STDERR_FILENO, line, static_cast<size_t>(n));
    (void)w;
}

TEST(EvtapSignals, NoticesStopFlagAndTenthSignal) {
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

TEST(EvtapSignals, CsvModeMarksNoticesButNotTheErrorLine) {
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

// The collector stops on a hangup as on the other three, and a write to a
// closed pipe fails with EPIPE instead of ending the process.
TEST(EvtapSignals, CollectorStopsOnHangupAndOutlivesAClosedPipe) {
    ChildRun r = in_child([] {
        trc_install_signal_handlers();
        trc_install_collector_signal_handlers();
        raise(SIGHUP);
        report("after_hup");
        int p[2];
        if (pipe(p) != 0) {
            _exit(3);
        }
        close(p[0]);
        const bool epipe = write(p[1], "x", 1) < 0 && errno == EPIPE;
        report(epipe ? "write_epipe" : "write_other");
    });
    EXPECT_EQ(r.out, "\n-I-\tReceived signal: 1. Stopping...\n");
    EXPECT_EQ(r.err, "after_hup stop=1 count=1\nwrite_epipe stop=1 count=1\n");
    EXPECT_EQ(r.status, 0);
}

// A collection started with hangups ignored (nohup) goes on ignoring them.
TEST(EvtapSignals, CollectorStartedUnderNohupIgnoresHangups) {
    ChildRun r = in_child([] {
        signal(SIGHUP, SIG_IGN);
        trc_install_signal_handlers();
        trc_install_collector_signal_handlers();
        raise(SIGHUP);
        report("after_hup");
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "after_hup stop=0 count=0\n");
    EXPECT_EQ(r.status, 0);
}

// The tenth signal ends the process in the middle of writing a dump: its
// temporary file goes too, while a dump already put in place (whose
// temporary name is gone) and one abandoned stay as they are.
TEST(EvtapSignals, TenthSignalRemovesTheDumpsTemporaryFile) {
    const std::string dir = make_temp_dir("signals");
    ChildRun r = in_child([&dir] {
        trc_install_signal_handlers();
        struct stat st;
        auto start = [&](trc_replacement* rep, const std::string& name) {
            rep->target = dir + "/" + name;
            FILE* f = trc_replacement_open(rep, rep->target.c_str(), false, &st);
            if (f == nullptr || fputs("words", f) < 0) {
                _exit(3);
            }
            return f;
        };
        trc_replacement saved;
        if (trc_replacement_commit(&saved, start(&saved, "saved.trc")) != TRC_REPLACED) {
            _exit(3);
        }
        trc_replacement dropped;
        trc_replacement_abandon(&dropped, start(&dropped, "dropped.trc"));
        trc_replacement pending;
        FILE* f = start(&pending, "evtap.trc");
        fflush(f);
        g_signal_count = 9;
        raise(SIGTERM);
        _exit(4);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entries_of(dir), std::vector<std::string>{"saved.trc"});
}

// Another thread holds the lock of standard output, as a writer in the
// middle of an fwrite does, while the signal arrives on this thread. A
// handler that prints through stdio (or ends the process through exit())
// waits for that lock; the holder lets go as soon as the handler has
// returned, or after a bound that only such a waiting handler reaches.
struct LockedCase {
    const char* name;
    int signals_before;
    std::string out;
    int status;
};

std::ostream& operator<<(std::ostream& os, const LockedCase& c) { return os << c.name; }

class EvtapSignalsLocked : public ::testing::TestWithParam<LockedCase> {};

TEST_P(EvtapSignalsLocked, HandlerNeverWaitsForTheStdoutLock) {
    const LockedCase& c = GetParam();
    ChildRun r = in_child([&c] {
        trc_install_signal_handlers();
        g_signal_count = c.signals_before;
        int locked[2];
        int returned[2];
        if (pipe(locked) != 0 || pipe(returned) != 0) {
            _exit(3);
        }
        std::thread holder([&] {
            flockfile(stdout);
            ssize_t w = write(locked[1], "l", 1);
            (void)w;
            struct pollfd p = {returned[0], POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) {
                w = write(STDERR_FILENO, "handler waited for the stdout lock\n", 35);
            }
            funlockfile(stdout);
        });
        char b;
        if (read(locked[0], &b, 1) != 1) {
            _exit(3);
        }
        raise(SIGINT);
        ssize_t w = write(returned[1], "r", 1);
        (void)w;
        holder.join();
        report("returned");
    });
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.status == 0 ? "returned stop=1 count=1\n" : "");
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EvtapSignalsLocked,
    ::testing::Values(LockedCase{"notice_and_stop", 0, "\n-I-\tReceived User ^C, Stopping...\n", 0},
                      LockedCase{"forced_exit", 9,
                                 "\n-I-\tReceived User ^C, Stopping...\n-E-\tForcing exit after 10 consecutive "
                                 "signals, trace dump was not generated...\n",
                                 1}),
    [](const ::testing::TestParamInfo<LockedCase>& i) { return std::string(i.param.name); });

}  // namespace
