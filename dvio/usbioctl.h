// The USB-to-I2C adapter: command blocks over usbdevfs bulk transfers and
// the advisory lock that serialises them between processes.
#ifndef DVIO_USBIOCTL_H
#define DVIO_USBIOCTL_H

#include "dvio.h"

typedef struct _I2C_TRANS {
    u_int8_t byTransType;
    u_int8_t bySlvDevAddr;  // target address shifted left by one
    unsigned int wMemoryAddr;
    int wCount;  // offset bytes at the head of Data
    unsigned char Data[256];
} I2C_TRANS, *PI2C_TRANS;

// `size`: the data bytes after the wCount offset bytes (read: bytes asked
// for; scan: the answer's length). 0, a positive error number, or 200 plus
// the adapter's nonzero status byte.
int dimax_ReadI2c(int fd, PI2C_TRANS tr, int size);
int dimax_WriteI2c(int fd, PI2C_TRANS tr, int size);
int dimax_ScanI2c(int fd, PI2C_TRANS tr, int size, int* num_of_addr);
// The same under the handle's adapter lock (-2: the lock stayed taken).
int dimax_ReadI2c_sem(mfile* mf, int fd, PI2C_TRANS tr, int size);
int dimax_WriteI2c_sem(mfile* mf, int fd, PI2C_TRANS tr, int size);
int dimax_ScanI2c_sem(mfile* mf, int fd, PI2C_TRANS tr, int size, int* num_of_addr);

int claim_bulk_transaction(int fd, int out_len, int in_len, unsigned char* cbuf, unsigned char* Data, int* num_of_addr);

int i2c_sem_open(mfile* mf, const char* name);
int i2c_sem_wait(mfile* mf);
int i2c_sem_post(mfile* mf);
int i2c_sem_close(mfile* mf);

int ubrix_detect(mfile* mf, u_int8_t* slv_arr);

#endif
