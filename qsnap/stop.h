// Stopping on a signal (SIGINT, SIGTERM, SIGHUP). Until the hardware access
// exists nothing is held, and a signal ends the process at once with 2.
// From then on the handler only records the signal: the work stops at the
// next stop point, which the hardware access places before every device
// transaction, so that no request is left without its answer (a lock the
// device granted to an answer never read could not be given back), and the
// libraries' waits for a lock another agent holds give up at once. The
// program entry then gives back what this process holds, closes and ends
// with 2.
#ifndef QSNAP_STOP_H
#define QSNAP_STOP_H

#include <string>

namespace QSnap {

// Thrown at a stop point once a stop was asked for. It is not a
// QsnapException, so that nothing that skips one context or element that
// failed can swallow it.
struct StopRequested {
    int signal;
};

// Installs the handlers and the libraries' stop check (dvio_stop.h).
void installStopHandlers();
// From now on a signal asks for a stop instead of ending the process.
void deferStops();
// Records a stop asked for by `signal`; the first one is kept. Safe in a
// signal handler.
void requestStop(int signal);
// The signal that asked for a stop; 0 while none has.
int stopSignal();
// Throws StopRequested when a stop was asked for.
void stopPoint();
// True once the stop ended work early: a stop point threw, or a library's
// wait for a lock another agent holds gave up on it. A signal that came
// after the last device request leaves it false: that work ended whole.
bool stopCutWork();
// Forgets a recorded stop (for tests).
void clearStop();
// The signal's name ("SIGINT"), or "signal N" for another.
std::string stopSignalName(int signal);
// The notice the program prints when it stops: "-I- qsnap caught SIGINT".
std::string stopNotice(int signal);

}  // namespace QSnap

#endif  // QSNAP_STOP_H
