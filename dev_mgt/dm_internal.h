// Inside the device manager: the failure text, the simulator's generator
// and the status-LED tables.
#ifndef DEV_MGT_DM_INTERNAL_H
#define DEV_MGT_DM_INTERNAL_H

#include "dev_mngr.h"

void dm_set_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The rule of every entry point: a null handle (the manager's or the
// device's), or a null pointer for a result, is refused before anything is
// read or written, with the module's own failure code and "argument is null
// (<function>)" in dm_err_str. True when the call is refused.
template <class... P>
bool dm_null_args(const char* function, const P*... ptrs) {
    if (((ptrs != nullptr) && ...)) return false;
    dm_set_err("argument is null (%s)", function);
    return true;
}

// One draw of the handle's generator: a non-negative int.
int dm_sim_rand(dev_mngr dm);

// The text of a failed register access of a query.
dm_result_t dm_qdt_err();

// The process-wide status-LED table of a kind, with its length.
status_led_desc_t* dm_sts_leds_of(dm_sts_led_table which, int* len);

#endif
