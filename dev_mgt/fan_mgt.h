// The fan module: the tachometers and PWM outputs that the Gorv switch
// drives through fields of its CR space. Every operation returns a
// FAN_STATUS_CODE; kinds other than Gorv, and a null handle, are refused
// with FAN_UNSUPPORTED_DEVICE, a null result pointer with FAN_INVALID_PARAM.
#ifndef DEV_MGT_FAN_MGT_H
#define DEV_MGT_FAN_MGT_H

#include <sys/types.h>

#include "dvio.h"
#include "tools_dev_types.h"

typedef enum FAN_STATUS_CODE {
    FAN_OK = 0,
    FAN_UNSUPPORTED_DEVICE = -1280,
    FAN_INVALID_PARAM = -1279,
    FAN_CR_ERR = -1278
} FAN_STATUS_CODE;

// A CR bit field: word address, start bit, length (32: the whole word).
typedef struct crspace_addr {
    u_int32_t addr;
    u_int32_t boff;
    u_int32_t len;
} crspace_addr;

typedef struct fan_device_t_s {
    mfile* mf;  // borrowed
    dm_dev_id_t dt;
    u_int32_t core_f;  // core PLL fields, read on the first speed conversion
    u_int32_t core_r;
    u_int32_t core_od;
    u_int8_t regs_set;
} fan_device_t_s, *fan_device_t;

enum { FAN_MAX_TACHOS = 10, FAN_MAX_PWMS = 5 };

fan_device_t fan_opend(mfile* mf);
void fan_closed(fan_device_t dev);

int fan_get_num_pwm(fan_device_t dev, int* cnt);
int fan_get_num_tachos(fan_device_t dev, int* cnt);
int fan_get_num_pwm_sim(dm_dev_id_t kind, int* cnt);
int fan_get_num_tachos_sim(dm_dev_id_t kind, int* cnt);

int fan_read_tacho(fan_device_t dev, int idx, u_int32_t* rpm);
int fan_read_all_tachos(fan_device_t dev, u_int32_t* buf);  // FAN_MAX_TACHOS values
int fan_read_pwm(fan_device_t dev, int idx, u_int32_t* percent);
int fan_read_all_pwms(fan_device_t dev, u_int32_t* buf);  // FAN_MAX_PWMS values
int fan_set_pwm(fan_device_t dev, int idx, u_int32_t percent);

int fan_read_tachos_state(fan_device_t dev, u_int64_t* mask);
int fan_set_tachos_state(fan_device_t dev, u_int64_t mask);
int fan_fans_enabled(fan_device_t dev, int* en);
int fan_setup_fans(fan_device_t dev, int en);
int fan_configure_basic(fan_device_t dev);
int fan_is_configured(fan_device_t dev, int* answer);

// Speed in rpm of a tachometer count; an exponent of 0 is read from the device.
int util_gorv_freq_calc(fan_device_t dev, u_int32_t count, u_int32_t exponent, u_int32_t* rpm);

// 1 on success, 0 on a failed access.
int MREAD_CR(mfile* mf, crspace_addr cr, u_int32_t* value);
int MWRITE_CR(mfile* mf, crspace_addr cr, u_int32_t value);

#endif
