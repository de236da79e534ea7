// The device manager: a handle that answers health questions about one
// opened device (core clock, free-running counter and up time, boot status,
// status and port LEDs, diode temperatures, fans and PWM, power rails, the
// switch port map). Each kind has a capability mask telling which queries it
// answers. A handle without a device is a simulator: its queries answer with
// pseudo-random values in fixed ranges, so a front end runs without hardware.
//
// Every operation that returns a code returns a dm_result_t and writes the
// reason of a failure into dm_err_str (process-wide, overwritten by the next
// failure, never cleared). Nothing is printed. Single-threaded.
#ifndef DEV_MGT_DEV_MNGR_H
#define DEV_MGT_DEV_MNGR_H

#include <sys/types.h>

#include "dm_kind_columns.h"
#include "dvio.h"
#include "fan_mgt.h"
#include "td_thermal.h"
#include "tools_dev_types.h"
#include "wz_mgt.h"

typedef struct bcif_dev_t bcif_dev_t;

typedef enum dm_result {
    DM_RES_OK = 0,
    DM_RES_ERR = 1,
    DM_RES_MEM_ERR = 2,
    DM_RES_OP_NOT_SUPP = 3,
    DM_RES_QDT_ERR = 4,
    DM_RES_THERM_ERR = 5,
    DM_RES_FANS_ERR = 6
} dm_result_t;

typedef enum dm_led_status { DM_LED_ON = 0, DM_LED_OFF = 1, DM_LED_DISABLED = 2 } dm_led_status_t;

typedef enum dm_port_type { DM_PORT_DISABLED = 0, DM_PORT_ETH = 1, DM_PORT_IB = 2, DM_PORT_FC = 4 } dm_port_type_t;

enum { DM_ERR_STR_LEN = 256, DM_MAX_STATUS_LEDS = 32 };

// Reason of the last failure.
extern char dm_err_str[DM_ERR_STR_LEN];

// One status LED: a bit of a status word. The tables are process-wide and
// writable: the last two fields keep each LED's history between polls, so
// that a heart beat that stops toggling reads as disabled whichever handle
// polls it.
typedef struct status_led_desc_t {
    const char* name;
    u_int32_t addr;  // 0xffffffff: read through the command interface
    u_int32_t s_bit;
    int is_heart_bit;
    u_int32_t no_change_cnt;  // consecutive polls without change
    int old_val;              // bit at the previous poll
} status_led_desc_t;

typedef struct dev_mngr_t {
    mfile* mf;           // borrowed; null makes the handle a simulator
    bcif_dev_t* cmdifc;  // owned, Brask only
    dm_dev_id_t dev_type;
    u_int32_t hw_dev_id;
    u_int32_t hw_rev;
    u_int32_t cap_mask;
    u_int32_t gmon_addr;  // 0: none; 0xffffffff: through the command interface
    union {
        wz_port_mapping_entry wz_port_mapping_db[WZ_PORT_MAP_ENTRIES];
    } port_mapping_db;
    td_device_t temp_dev;  // owned
    int num_of_diodes;
    td_data* static_diode_data;      // owned: the diodes read at open
    status_led_desc_t* sts_leds_db;  // borrowed: the kind's table
    int sts_leds_db_len;
    dm_led_status_t status_leds[DM_MAX_STATUS_LEDS];
    fan_device_t fan_dev;       // owned
    u_int64_t last_ts;          // microseconds (monotonic) of the last frequency measurement
    u_int64_t last_cnt_vl;      // counter at that time; 0: none yet
    double last_measured_freq;  // MHz; 0: none
    u_int64_t rng_state;        // the simulator's own generator
} dev_mngr_t, *dev_mngr;

// Opening and closing.
dev_mngr dm_open(mfile* mf);
dev_mngr dm_open_sim(dm_dev_id_t dev_type);
dm_result_t dm_close(dev_mngr dm);
dm_result_t dm_get_dev_cap(dev_mngr dm, u_int32_t* mask);
dm_result_t dm_get_ports_num(dev_mngr dm, int* ports);
const char* dm_result_t2str(dm_result_t res);

// Clocks, counters, boot status.
int dm_is_core_configured_freq_supported(dev_mngr dm);
dm_result_t dm_get_core_configured_freq(dev_mngr dm, double* freq);
dm_result_t dm_get_free_counter(dev_mngr dm, u_int64_t* counter);
dm_result_t dm_get_core_calculated_freq(dev_mngr dm, double* freq);
dm_result_t dm_get_up_time_us(dev_mngr dm, u_int64_t* up_time);
dm_result_t dm_get_boot_status(dev_mngr dm, u_int32_t* status);

// LEDs.
dm_result_t dm_get_status_leds_num(dev_mngr dm, int* count);
const char* dm_get_status_led_id_name(dev_mngr dm, int i);
const char* dm_get_status_led_id_desc(dev_mngr dm, int i);
dm_led_status_t* dm_get_status_leds(dev_mngr dm);
dm_result_t dm_get_ports_leds(dev_mngr dm, u_int64_t* phy_leds, u_int64_t* log_leds);

// Diodes.
dm_result_t dm_get_num_of_diodes(dev_mngr dm, int* count);
const char* dm_get_diode_name(dev_mngr dm, int idx);
dm_result_t dm_read_diode(dev_mngr dm, int idx, int* temp, int* is_temp_mode, int* is_prot_mode);

// Fans and PWM.
dm_result_t dm_configure_basic_fans(dev_mngr dm);
dm_result_t dm_set_pwm(dev_mngr dm, int idx, u_int32_t percent);
dm_result_t dm_read_pwm(dev_mngr dm, int idx, u_int32_t* percent);
dm_result_t dm_read_fan(dev_mngr dm, int idx, u_int32_t* rpm);
dm_result_t dm_get_fans_state(dev_mngr dm, u_int64_t* mask);
dm_result_t dm_get_number_of_pwms(dev_mngr dm, int* cnt);
dm_result_t dm_get_number_of_fans(dev_mngr dm, int* cnt);

// Power.
dm_result_t dm_power_ucd_num(dev_mngr dm, int* n);
dm_result_t dm_power_rail_num_per_ucd(dev_mngr dm, int ucd, int* n);
dm_result_t dm_power_read(dev_mngr dm, int ucd, int rail, double* power, double* voltage, double* amperage);

// Port map.
dm_result_t dm_refresh_port_mapping(dev_mngr dm);
dm_result_t dm_get_port_mapping(dev_mngr dm, int local_port, int* port_type, int* port_num);

#endif
