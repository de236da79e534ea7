// The wait every gateway makes for a started command: the word that carries
// the busy bit is read back to back, with no pause, until the bit reads
// clear. The bound is a count of reads, which each gateway sets for itself.
#ifndef MEMACCESS_GW_POLL_H
#define MEMACCESS_GW_POLL_H

#include <sys/types.h>

#include "dvio.h"

enum class GwPoll { Done, Timeout, CrError };

// Reads `addr` up to `max_reads` times until none of the bits of `busy` is
// set. A read that shows them clear ends the wait, also the last allowed
// one. Every value read goes to `*last`, so the caller sees the final word
// (the completion status, or what the last poll showed).
inline GwPoll gw_poll_clear(mfile* mf, u_int32_t addr, u_int32_t busy, int max_reads, u_int32_t* last) {
    for (int i = 0; i < max_reads; ++i) {
        u_int32_t v = 0;
        if (mread4(mf, addr, &v) != 4) return GwPoll::CrError;
        *last = v;
        if (!(v & busy)) return GwPoll::Done;
    }
    return GwPoll::Timeout;
}

#endif
