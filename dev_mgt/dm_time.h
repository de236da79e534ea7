// The clock of the device-management library: a monotonic microsecond
// clock for the measured core frequency and the sleeps of the thermal and
// switch sequences (10 ms around shutdown changes, 15 ms after clearing a
// valid bit, 100 us while a PLL settles). One table of functions, defaulting
// to the real clock; tests install their own so that no test waits.
#ifndef DEV_MGT_DM_TIME_H
#define DEV_MGT_DM_TIME_H

#include <sys/types.h>

struct dm_time_ops {
    u_int64_t (*now_us)(void);       // monotonic microseconds
    void (*sleep_us)(u_int64_t us);  // sleep at least this long
};

// CLOCK_MONOTONIC and nanosleep (resumed after signals).
extern const dm_time_ops dm_time_real;

// Installs `ops` (null restores the real clock); returns the table in use before.
const dm_time_ops* dm_time_install(const dm_time_ops* ops);

u_int64_t dm_now_us(void);
void dm_sleep_us(u_int64_t us);

#endif
