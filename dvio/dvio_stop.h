// A stop the program has been asked for, such as a signal that should end
// the run. The register calls never look at it: a request on its way always
// gets its answer, so the caller knows what the device did. The long waits
// of the libraries above (for a lock that another agent holds) test it
// between two reads and give up at once without the lock, so that the
// program can give back what it holds and close without waiting them out.
#ifndef DVIO_DVIO_STOP_H
#define DVIO_DVIO_STOP_H

// Nonzero when the program wants to stop. Called from the waiting thread,
// never from a signal handler; it should only read a flag.
typedef int (*dvio_stop_fn)(void* arg);

// Installs the check, process-wide; a null function removes it (nothing
// then asks for a stop, the default).
void dvio_set_stop_check(dvio_stop_fn fn, void* arg);

// True when the installed check asks for a stop.
bool dvio_stop_requested(void);

#endif
