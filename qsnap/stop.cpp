#include "stop.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "dvio_stop.h"

namespace QSnap {

namespace {

// clang-format off
const struct {
    int signal;
    const char* name;
} kStopSignals[] = {
    {SIGINT,  "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP,  "SIGHUP"},
};
// clang-format on

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_deferred = 0;
// Written and read on the main thread only.
bool g_cut = false;

void onStopSignal(int sig) {
    if (!g_deferred) {
        _exit(2);
    }
    requestStop(sig);
}

// A library asks only from a wait it ends when told to stop.
int libraryStopCheck(void*) {
    if (!stopSignal()) {
        return 0;
    }
    g_cut = true;
    return 1;
}

}  // namespace

void installStopHandlers() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (const auto& s : kStopSignals) {
        sigaddset(&sa.sa_mask, s.signal);
    }
    // Interrupted reads and writes go on by themselves: output that a
    // signal cut short must not look like a failed write.
    sa.sa_flags = SA_RESTART;
    for (const auto& s : kStopSignals) {
        sigaction(s.signal, &sa, nullptr);
    }
    dvio_set_stop_check(libraryStopCheck, nullptr);
}

void deferStops() { g_deferred = 1; }

void requestStop(int signal) {
    if (!g_stop) {
        g_stop = signal;
    }
}

int stopSignal() { return g_stop; }

void stopPoint() {
    if (g_stop) {
        g_cut = true;
        throw StopRequested{g_stop};
    }
}

bool stopCutWork() { return g_cut; }

void clearStop() {
    g_stop = 0;
    g_cut = false;
}

std::string stopSignalName(int signal) {
    for (const auto& s : kStopSignals) {
        if (s.signal == signal) {
            return s.name;
        }
    }
    return "signal " + std::to_string(signal);
}

std::string stopNotice(int signal) { return "-I- qsnap caught " + stopSignalName(signal); }

}  // namespace QSnap
