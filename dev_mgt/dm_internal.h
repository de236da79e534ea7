// Inside the device manager: the failure text, the simulator's generator
// and the status-LED tables.
#ifndef DEV_MGT_DM_INTERNAL_H
#define DEV_MGT_DM_INTERNAL_H

#include "dev_mngr.h"

void dm_set_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One draw of the handle's generator: a non-negative int.
int dm_sim_rand(dev_mngr dm);

// The text of a failed register access of a query.
dm_result_t dm_qdt_err();

// The process-wide status-LED table of a kind, with its length.
status_led_desc_t* dm_sts_leds_of(dm_sts_led_table which, int* len);

#endif
