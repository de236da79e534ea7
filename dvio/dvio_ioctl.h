// Requests and records of the device driver's character devices. The
// request numbers follow the Linux _IOR/_IOW encoding.
#ifndef DVIO_DVIO_IOCTL_H
#define DVIO_DVIO_IOCTL_H

#include <sys/types.h>

#include "dvio.h"

struct qdt_params {
    u_int32_t domain;
    u_int32_t bus;
    u_int32_t slot;
    u_int32_t func;
    u_int32_t bar;
    u_int32_t device;
    u_int32_t vendor;
    u_int32_t subsystem_device;
    u_int32_t subsystem_vendor;
};

struct qdt_read4_st {
    u_int32_t offset;
    u_int32_t data;
};

struct qdt_write4_st {
    u_int32_t offset;
    u_int32_t data;
};

struct qdt_vpd_read4_st {
    u_int32_t offset;
    u_int32_t timeout;
    u_int32_t data;
};

struct qdt_vpd_write4_st {
    u_int32_t offset;
    u_int32_t timeout;
    u_int32_t data;
};

// Interface ("mif") devices: the request number equals `cmd`.
struct mif_param_st {
    int cmd;
    DType dtype;
    char addr;
    int len;
    int imm;
    int offset;
    void* buf;
};

enum { MIF_READ4 = 2, MIF_WRITE4 = 3, MIF_READ_BLOCK = 4, MIF_WRITE_I2C = 5 };

#define QDT_PARAMS 0x8024d001UL
#define QDT_READ4 0x8008d101UL
#define QDT_WRITE4 0x4008d102UL
#define QDT_WA_SLOT 0x8004d501UL
#define QDT_VPD_READ4 0x800cd601UL
#define QDT_VPD_WRITE4 0x400cd602UL

// The write-confirm slots in CR space: QDT_WA_SLOT gives the handle's slot
// index i, whose word is at QDT_WA_SLOTS_ADDR + 4 i.
enum { QDT_WA_SLOTS_ADDR = 0xf0384 };

// Open flags of every driver device: read-write, synchronous writes.
#define QDT_OPEN_FLAGS 0x1002

#endif
