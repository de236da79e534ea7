// I2C addressing, I2C blocks and the I2C scan of a handle, dispatched to
// the handle's transport.
#include <errno.h>
#include <string.h>

#include "dvio.h"
#include "dvio_internal.h"

namespace {

constexpr int kMaxI2cBlock = 64;

bool width_to_dtype(u_int8_t width, DType* dtype) {
    for (const width2dtype& w : width2dtype_arr) {
        if (w.addr_width == width) {
            *dtype = w.dtype;
            return true;
        }
    }
    return false;
}

bool dtype_to_width(DType dtype, u_int8_t* width) {
    for (const width2dtype& w : width2dtype_arr) {
        if (w.dtype == dtype) {
            *width = w.addr_width;
            return true;
        }
    }
    return false;
}

int i2cblock(mfile* mf, u_int8_t i2c_slave, u_int8_t addr_width, u_int32_t offset, void* data, int length,
             bool write) {
    if (!mf || !mf->ops || (!data && length > 0) || length < 0) {
        return dvio_fail(EINVAL);
    }
    DType dtype;
    if (length > kMaxI2cBlock || !width_to_dtype(addr_width, &dtype)) {
        return dvio_fail(EINVAL);
    }
    mf->i2c_slave = i2c_slave;
    mf->dtype = dtype;
    return write ? mf->ops->i2c_write(mf, offset, data, length) : mf->ops->i2c_read(mf, offset, data, length);
}

}  // namespace

u_int8_t mset_i2c_slave(mfile* mf, u_int8_t new_i2c_slave) {
    if (!mf) {
        return 0xff;
    }
    u_int8_t old = mf->i2c_slave;
    mf->i2c_slave = new_i2c_slave;
    return old;
}

int mget_i2c_slave(mfile* mf, u_int8_t* new_i2c_slave_p) {
    if (!mf || !new_i2c_slave_p) {
        return -1;
    }
    *new_i2c_slave_p = mf->i2c_slave;
    return 0;
}

int mset_i2c_addr_width(mfile* mf, u_int8_t addr_width) {
    DType dtype;
    if (!mf || !width_to_dtype(addr_width, &dtype)) {
        return 1;
    }
    mf->dtype = dtype;
    return 0;
}

int mget_i2c_addr_width(mfile* mf, u_int8_t* addr_width) {
    if (!mf || !addr_width || !dtype_to_width(mf->dtype, addr_width)) {
        return 1;
    }
    return 0;
}

int mread_i2cblock(mfile* mf, u_int8_t i2c_slave, u_int8_t addr_width, u_int32_t offset, void* data,
                   int length) {
    return i2cblock(mf, i2c_slave, addr_width, offset, data, length, false);
}

int mwrite_i2cblock(mfile* mf, u_int8_t i2c_slave, u_int8_t addr_width, u_int32_t offset, void* data,
                    int length) {
    return i2cblock(mf, i2c_slave, addr_width, offset, data, length, true);
}

int mread64(mfile* mf, u_int32_t offset, void* data, int length) {
    u_int8_t width = 0;
    if (!mf || !dtype_to_width(mf->dtype, &width)) {
        return dvio_fail(EINVAL);
    }
    return mread_i2cblock(mf, mf->i2c_slave, width, offset, data, length);
}

int mwrite64(mfile* mf, u_int32_t offset, void* data, int length) {
    u_int8_t width = 0;
    if (!mf || !dtype_to_width(mf->dtype, &width)) {
        return dvio_fail(EINVAL);
    }
    return mwrite_i2cblock(mf, mf->i2c_slave, width, offset, data, length);
}

int mi2c_detect(mfile* mf, u_int8_t* slv_arr) {
    if (!mf || !slv_arr || !mf->ops) {
        return dvio_fail(EINVAL);
    }
    memset(slv_arr, 0, 128);
    return mf->ops->i2c_detect(mf, slv_arr);
}

int prepare_i2c_buf(void* buf, DType dtype, u_int32_t offset) {
    u_int8_t* b = static_cast<u_int8_t*>(buf);
    switch (dtype) {
        case QDT_QUIST:
            b[0] = offset >> 24;
            b[1] = offset >> 16;
            b[2] = offset >> 8;
            b[3] = offset;
            return 4;
        case QDT_TOLEK:
            b[0] = offset >> 8;
            b[1] = offset;
            return 2;
        case QDT_DIMM:
            b[0] = offset;
            return 1;
        case QDT_NOADDR:
            return 0;
    }
    return 0;
}

int prepare_i2c_data(void* buf, DType dtype, u_int32_t offset, const void* data, int length) {
    int n = prepare_i2c_buf(buf, dtype, offset);
    if (length > 0) {
        memcpy(static_cast<u_int8_t*>(buf) + n, data, length);
        n += length;
    }
    return n;
}

// The I2C scan of a CR-space device: every address by a one-byte read, the
// local adapter's own address 0x48 at its hardware-id word.
int dvio_pcidev_detect(mfile* mf, u_int8_t* slv_arr) {
    const u_int8_t saved_slave = mf->i2c_slave;
    const DType saved_dtype = mf->dtype;
    for (int a = 0; a < 128; ++a) {
        u_int8_t byte;
        mf->i2c_slave = static_cast<u_int8_t>(a);
        u_int32_t offset = 0;
        if (a == 0x48) {
            mf->dtype = QDT_QUIST;
            offset = 0xf0014;
        } else {
            mf->dtype = QDT_NOADDR;
        }
        slv_arr[a] = mread64(mf, offset, &byte, 1) >= 0 ? 1 : 0;
    }
    mf->i2c_slave = saved_slave;
    mf->dtype = saved_dtype;
    return 0;
}

// The I2C-master gateway and the PCIe-to-I2C engine are not wired into this
// build yet: their transfers refuse.
int dvio_i2cm_read(mfile*, u_int32_t, void*, int) { return dvio_fail(EOPNOTSUPP); }
int dvio_i2cm_write(mfile*, u_int32_t, void*, int) { return dvio_fail(EOPNOTSUPP); }
int dvio_p2i_read(mfile*, u_int32_t, void*, int) { return dvio_fail(EOPNOTSUPP); }
int dvio_p2i_write(mfile*, u_int32_t, void*, int) { return dvio_fail(EOPNOTSUPP); }
