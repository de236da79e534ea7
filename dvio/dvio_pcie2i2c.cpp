// PCIe-to-I2C access of "Pubrix" handles: every CR word and I2C block is
// one SMBus transaction to the handle's I2C target, tried up to 3 times.
#include "dvio_pcie2i2c.h"

#include <errno.h>
#include <stdlib.h>

#include "dvio_internal.h"
#include "smbus.h"

namespace {

constexpr int kTries = 3;
constexpr u_int32_t kGwCtrl = 0xf01ac;
constexpr u_int32_t kGwEnable = 1u << 22;

unsigned int width_of(DType dtype) {
    for (const width2dtype& w : width2dtype_arr) {
        if (w.dtype == dtype) return w.addr_width;
    }
    return 0;
}

}  // namespace

int p2i_gen_access(mfile* mf, unsigned int offset, void* data, int len, p2i_access_t access_type) {
    if (!mf || len < 0 || (len > 0 && !data)) {
        return dvio_fail(EINVAL);
    }
    Smbus_t* s = static_cast<Smbus_t*>(calloc(1, sizeof(Smbus_t)));
    if (!s) {
        return dvio_fail(ENOMEM);
    }
    // The device's own I2C gateway is switched off while the engine works;
    // a failed try leaves it off, so its state is taken once, up front,
    // and put back at the end whatever happened.
    u_int32_t gw = 0;
    const bool have_gw = mread4(mf, kGwCtrl, &gw) == 4;
    int rc = 1;
    for (int t = 0; t < kTries && rc != 0; ++t) {
        rc = smbus_tkz_execution(s, mf, width_of(mf->dtype), mf->i2c_slave, static_cast<unsigned>(len),
                                 static_cast<char*>(data), offset, access_type);
    }
    destroy_smbus(s);
    free(s);
    if (have_gw) {
        u_int32_t now = 0;
        if (mread4(mf, kGwCtrl, &now) == 4 && (now & kGwEnable) != (gw & kGwEnable)) {
            mwrite4(mf, kGwCtrl, (now & ~kGwEnable) | (gw & kGwEnable));
        }
    }
    return rc == 0 ? len : dvio_fail(EIO);
}

int wrap_p2i_func(mfile* mf, unsigned int offset, void* data, int len, p2i_access_t access_type) {
    if (!mf) {
        return dvio_fail(EINVAL);
    }
    const int saved = mf->is_i2cm;
    mf->is_i2cm = 0;
    int rc = p2i_gen_access(mf, offset, data, len, access_type);
    const int err = errno;
    mf->is_i2cm = saved;
    errno = err;
    return rc;
}

int p2i_read(mfile* mf, unsigned int offset, void* data, int len) {
    return wrap_p2i_func(mf, offset, data, len, P2IA_READ);
}

int p2i_write(mfile* mf, unsigned int offset, void* data, int len) {
    return wrap_p2i_func(mf, offset, data, len, P2IA_WRITE);
}

int dvio_p2i_read(mfile* mf, u_int32_t offset, void* data, int len) { return p2i_read(mf, offset, data, len); }
int dvio_p2i_write(mfile* mf, u_int32_t offset, void* data, int len) { return p2i_write(mf, offset, data, len); }
