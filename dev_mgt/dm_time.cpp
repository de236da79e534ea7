/*
 * dm_now_us and dm_sleep_us forward to the table g_ops points at; that table is borrowed, not
 * copied, so it must outlive its use, and passing the pointer returned by dm_time_install back in
 * restores the earlier clock.
 */
#include "dm_time.h"

#include <errno.h>
#include <time.h>

namespace {

u_int64_t real_now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u_int64_t>(ts.tv_sec) * 1000000u + static_cast<u_int64_t>(ts.tv_nsec) / 1000u;
}

void real_sleep_us(u_int64_t us) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000u);
    ts.tv_nsec = static_cast<long>((us % 1000000u) * 1000u);
    // An interrupted nanosleep stores the remaining time in ts, so the retry sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

const dm_time_ops* g_ops = &dm_time_real;

}  // namespace

const dm_time_ops dm_time_real = {real_now_us, real_sleep_us};

const dm_time_ops* dm_time_install(const dm_time_ops* ops) {
    const dm_time_ops* old = g_ops;
    g_ops = ops ? ops : &dm_time_real;
    return old;
}

u_int64_t dm_now_us(void) { return g_ops->now_us(); }

void dm_sleep_us(u_int64_t us) { g_ops->sleep_us(us); }
