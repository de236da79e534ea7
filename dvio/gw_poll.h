// The bounded wait of every register gateway (memory, QPC, TPT and PXT,
// switch and I2C gateways): the word that carries the busy or in-use bits
// is read until they read clear. The bound is a count of reads, which each
// gateway sets for itself; reads follow each other with no pause unless the
// gateway asks for one after its first fast reads.
#ifndef DVIO_GW_POLL_H
#define DVIO_GW_POLL_H

#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include "dvio.h"

enum class GwPoll { Done, Timeout, CrError };

// How a poll reads and how long it waits.
struct GwPollBound {
    int max_reads;
    // A read that shows the bits set past the first `fast_reads` ones is
    // followed by a pause of `pause_us` microseconds.
    int fast_reads = INT_MAX;
    useconds_t pause_us = 0;
    // The word's read; a transport polling its own gateway passes the one
    // that goes beneath itself.
    int (*read4)(mfile*, u_int32_t, u_int32_t*) = mread4;
};

// Reads `addr` up to `bound.max_reads` times until none of the bits of
// `busy` is set. A read that shows them clear ends the wait, also the last
// allowed one. Every value read goes to `*last`, so the caller sees the final
// word (the completion status, or what the last poll showed).
inline GwPoll gw_poll_clear(mfile* mf, u_int32_t addr, u_int32_t busy, const GwPollBound& bound, u_int32_t* last) {
    for (int i = 0; i < bound.max_reads; ++i) {
        u_int32_t v = 0;
        if (bound.read4(mf, addr, &v) != 4) return GwPoll::CrError;
        *last = v;
        if (!(v & busy)) return GwPoll::Done;
        if (i + 1 > bound.fast_reads) usleep(bound.pause_us);
    }
    return GwPoll::Timeout;
}

// The same with reads back to back.
inline GwPoll gw_poll_clear(mfile* mf, u_int32_t addr, u_int32_t busy, int max_reads, u_int32_t* last) {
    return gw_poll_clear(mf, addr, busy, GwPollBound{max_reads}, last);
}

#endif
