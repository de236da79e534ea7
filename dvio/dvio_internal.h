// Inside dvio: the table of operations that each transport fills and that
// `mopend` selects once per handle.
#ifndef DVIO_DVIO_INTERNAL_H
#define DVIO_DVIO_INTERNAL_H

#include "dvio.h"

struct dvio_ops {
    const char* name;
    // Opens `dev` (the resolved device name) into `mf`, whose `ops`,
    // `flags` and `sock` (-1) are set; 0, or -1 with errno set.
    int (*open)(mfile* mf, const char* dev, DType dtype);
    int (*read4)(mfile* mf, u_int32_t offset, u_int32_t* value);
    int (*write4)(mfile* mf, u_int32_t offset, u_int32_t value);
    // One piece of a block; returns the piece length on success.
    int (*read_chunk)(mfile* mf, u_int32_t offset, u_int32_t* data, int len);
    int (*write_chunk)(mfile* mf, u_int32_t offset, u_int32_t* data, int len);
    int (*chunk_size)(mfile* mf);
    // I2C transfer to the handle's i2c_slave with its dtype.
    int (*i2c_read)(mfile* mf, u_int32_t offset, void* data, int len);
    int (*i2c_write)(mfile* mf, u_int32_t offset, void* data, int len);
    int (*i2c_detect)(mfile* mf, u_int8_t* slv_arr);
    int (*close)(mfile* mf);
};

// Transports.
extern const dvio_ops dvio_pci_ops;        // QDT_PCI
extern const dvio_ops dvio_ppc_ops;        // QDT_PPC
extern const dvio_ops dvio_pciconf_ops;    // QDT_PCICONF
extern const dvio_ops dvio_pubrix_ops;     // QDT_PCICONF through the SMBus engine ("Pubrix")
extern const dvio_ops dvio_if_ops;         // QDT_IF
extern const dvio_ops dvio_remote_ops;     // remote server
extern const dvio_ops dvio_ib_ops;         // QDT_IB
extern const dvio_ops dvio_vltnos_ops;     // QDT_VLTNOS
extern const dvio_ops dvio_usb_ops;        // QDT_USB
extern const dvio_ops dvio_usb_dimax_ops;  // QDT_USB_DIMAX
extern const dvio_ops dvio_dev_i2c_ops;    // QDT_DEV_I2C

// Shared helpers of the transports.
int dvio_fail(int err);  // sets errno, returns -1
int dvio_chunk_by_words_read(mfile* mf, u_int32_t offset, u_int32_t* data, int len);
int dvio_chunk_by_words_write(mfile* mf, u_int32_t offset, u_int32_t* data, int len);
int dvio_refuse_eopnotsupp_read4(mfile*, u_int32_t, u_int32_t*);
int dvio_refuse_eopnotsupp_write4(mfile*, u_int32_t, u_int32_t);
int dvio_refuse_eperm_chunk(mfile*, u_int32_t, u_int32_t*, int);
int dvio_refuse_eopnotsupp_chunk(mfile*, u_int32_t, u_int32_t*, int);
int dvio_refuse_eopnotsupp_i2c(mfile*, u_int32_t, void*, int);
int dvio_refuse_ecanceled_i2c(mfile*, u_int32_t, void*, int);
int dvio_refuse_eperm_i2c(mfile*, u_int32_t, void*, int);
int dvio_refuse_enosys_detect(mfile*, u_int8_t*);
int dvio_chunk_size_fixed4(mfile*);
int dvio_close_fd(mfile* mf);

// The open of a local driver device of access type `tp`: the handle's
// dtype, I2C target and generation, and the device file.
int dvio_open_driver_file(mfile* mf, const char* dev, DType dtype, MType tp);

// Driver word access by ioctl (no write-confirm bookkeeping).
int dvio_ioctl_read4(mfile* mf, u_int32_t offset, u_int32_t* value);
int dvio_ioctl_write4(mfile* mf, u_int32_t offset, u_int32_t value);

// The local I2C paths that CR-space devices reach their targets through.
int dvio_i2cm_read(mfile* mf, u_int32_t offset, void* data, int len);
int dvio_i2cm_write(mfile* mf, u_int32_t offset, void* data, int len);
int dvio_pcidev_detect(mfile* mf, u_int8_t* slv_arr);
int dvio_p2i_read(mfile* mf, u_int32_t offset, void* data, int len);
int dvio_p2i_write(mfile* mf, u_int32_t offset, void* data, int len);

// Remote requests (the handle's sock is connected).
int rem_read4(mfile* mf, u_int32_t offset, u_int32_t* value);
int rem_write4(mfile* mf, u_int32_t offset, u_int32_t value);
int rem_close(mfile* mf);

#endif
