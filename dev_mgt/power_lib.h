// Power readings of the Gorv switch board: two PMBus controllers behind the
// switch's own I2C-master gateway in CR space. Controller 0 (address 0x41)
// has two rails, controller 1 (0x27) one.
#ifndef DEV_MGT_POWER_LIB_H
#define DEV_MGT_POWER_LIB_H

#include <sys/types.h>

#include "dvio.h"

typedef struct ucd_result_t {
    float iout;  // amperes
    float vout;  // volts
    float pout;  // watts
} ucd_result_t;

enum { UCD_SLAVE_0 = 0x41, UCD_SLAVE_1 = 0x27 };

// Gateway steps; the int results are 0 on success, else non-zero.
int i2c_init(mfile* mf);
// 0 when the gateway is idle or done within 10 status reads, 11 when it stays
// busy, -1 when the status cannot be read. `cnt` receives the reads made.
int poll_gw(mfile* mf, int* cnt);
int stop_trans(mfile* mf);
int i2c_write(mfile* mf, u_int8_t slave, u_int32_t data_out, int vb, int read_fl);
int i2c_read(mfile* mf, u_int8_t slave, u_int32_t command, int vb, u_int32_t* val);
// Selects the page rail - 1 and reads output voltage and current: 0, or
// non-zero when an access failed or the gateway stayed busy.
int ucd_read(mfile* mf, u_int8_t slave, int rail, ucd_result_t* res);

// PMBus data formats.
float print_linear16(u_int16_t data, int type);                  // mantissa x 2^-12
int calc_2sc(int* data, int len);                                // signed value of a len-bit field
void calc_l11(u_int16_t data, int* mantissa, double* exponent);  // Y, 2^N
float print_linear11(u_int16_t data, int type);                  // Y x 2^N

#endif
