// Signal handling of evtap: SIGINT, SIGQUIT and SIGTERM print a notice and
// ask the collector to stop; the tenth signal of a run ends the process,
// after removing the temporary file of a dump (or other output) it was
// writing.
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
// The collector's own: SIGHUP (a closed terminal or session) stops it as the
// others do, so that what was read is still saved or printed, unless the run
// was started with hangups ignored (nohup); SIGPIPE is ignored, so that a
// write to a closed pipe fails where it is made and the writer decides: lost
// messages do not end a recording, whose product is the dump file, while a
// stream whose lines go to standard output stops.
void trc_install_collector_signal_handlers();

#endif
