#include "evtap_signals.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "evtap_modes.h"
#include "trc_output.h"
#include "trc_print.h"

volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_signal_count = 0;
volatile sig_atomic_t g_signal_csv_mode = 0;

// Only async-signal-safe calls below: the notice is assembled on the stack
// and written with write(2).
static void trc_append(char* dst, size_t size, const char* src) {
    size_t used = strlen(dst);
    size_t n = strlen(src);
    if (used + n >= size) {
        n = size - used - 1;
    }
    memcpy(dst + used, src, n);
    dst[used + n] = '\0';
}

void trc_termination_handler(int sig) {
    int saved_errno = errno;
    g_signal_count = g_signal_count + 1;
    int count = g_signal_count;
    int is_csv = g_signal_csv_mode;
    if (count >= EVTAP_MAX_SIGNALS) {
        // The process ends below: nothing half written stays behind, even
        // when the notices cannot be written (a full pipe nobody reads).
        trc_replacement_remove_temps();
    }
    ssize_t ignored = write(STDOUT_FILENO, "\n", 1);
    (void)ignored;
    char num[16];
    if (sig == SIGINT) {
        trc_write_line_signal_safe(TRC_LINE_INFO, is_csv, "Received User ^C, Stopping...\n");
    } else {
        char msg[64] = "";
        trc_append(msg, sizeof(msg), "Received signal: ");
        trc_append(msg, sizeof(msg), trc_utoa_signal_safe(static_cast<unsigned>(sig), num, sizeof(num)));
        trc_append(msg, sizeof(msg), ". Stopping...\n");
        trc_write_line_signal_safe(TRC_LINE_INFO, is_csv, msg);
    }
    if (count < EVTAP_MAX_SIGNALS) {
        g_stop_requested = 1;
        stop_collector();
        errno = saved_errno;
        return;
    }
    char msg[128] = "";
    trc_append(msg, sizeof(msg), "Forcing exit after ");
    trc_append(msg, sizeof(msg), trc_utoa_signal_safe(static_cast<unsigned>(count), num, sizeof(num)));
    trc_append(msg, sizeof(msg), " consecutive signals, trace dump was not generated...\n");
    trc_write_line_signal_safe(TRC_LINE_ERROR, 0, msg);
    _exit(1);
}

void trc_install_signal_handlers() {
    signal(SIGINT, trc_termination_handler);
    signal(SIGQUIT, trc_termination_handler);
    signal(SIGTERM, trc_termination_handler);
}

void trc_install_collector_signal_handlers() {
    // A run started to outlive its terminal (nohup) keeps ignoring hangups.
    struct sigaction old;
    if (sigaction(SIGHUP, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) {
        signal(SIGHUP, trc_termination_handler);
    }
    signal(SIGPIPE, SIG_IGN);
}
