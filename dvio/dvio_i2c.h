// The I2C-master gateway inside a device's CR space, and the CR word calls
// that reach the local device even on a handle whose words go over I2C.
#ifndef DVIO_DVIO_I2C_H
#define DVIO_DVIO_I2C_H

#include "dvio.h"

u_int32_t get_i2cm_gw_addr(mfile* mf);
int i2c_master_read_cr(mfile* mf, void* value, unsigned int offset, int len);
int i2c_master_read(mfile* mf, void* value, unsigned int offset, int len);
int i2c_master_write_cr(mfile* mf, unsigned int value, unsigned int offset, int len);
void i2c_master_set(mfile* mf);
void i2c_master_restore(mfile* mf);
int mread4_(mfile* mf, unsigned int offset, u_int32_t* value);
int mwrite4_(mfile* mf, unsigned int offset, u_int32_t value);

#endif
