// Signal handling of evtap: SIGINT, SIGQUIT and SIGTERM print a notice and
// ask the collector to stop; the tenth signal of a run ends the process.
#ifndef EVTAP_EVTAP_SIGNALS_H
#define EVTAP_EVTAP_SIGNALS_H

#include <csignal>

#define EVTAP_MAX_SIGNALS 10

// Raised by a handled signal; the waiting and polling loops test it.
extern volatile sig_atomic_t g_stop_requested;
// Signals handled so far in this run; never reset.
extern volatile sig_atomic_t g_signal_count;
// Whether the notices are information lines of CSV mode ("#" first).
extern volatile sig_atomic_t g_signal_csv_mode;

void trc_termination_handler(int sig);
void trc_install_signal_handlers();

#endif
