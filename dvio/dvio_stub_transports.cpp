// Transports whose internals are not wired into this build yet (in-band,
// Linux i2c-dev, the USB-to-I2C adapter's bulk path) and the ones that
// refuse by design (the ubrix USB name, the switch operating system).
#include <errno.h>

#include "dvio.h"
#include "dvio_internal.h"

namespace {

int usb_write_chunk(mfile*, u_int32_t, u_int32_t* data, int len) {
    // The words are turned big-endian in place before the refusal, as the
    // adapter path does before it sends them.
    for (int i = 0; i + 4 <= len; i += 4) {
        data[i / 4] = __builtin_bswap32(data[i / 4]);
    }
    return dvio_fail(EOPNOTSUPP);
}

int chunk64(mfile*) { return 64; }
int chunk128(mfile*) { return 128; }
int ib_chunk(mfile* mf) { return mib_get_chunk_size(mf); }

int ib_read_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    return mib_readblock(mf, offset, data, len);
}
int ib_write_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    return mib_writeblock(mf, offset, data, len);
}
int ib_close(mfile* mf) { return mib_close(mf); }
int vos_close_op(mfile* mf) { return vos_close(mf); }
int usb_close(mfile* mf) { return dvio_close_fd(mf); }

}  // namespace

const dvio_ops dvio_usb_ops = {"usb",
                               dvio_refuse_eopnotsupp_read4,
                               dvio_refuse_eopnotsupp_write4,
                               dvio_refuse_eopnotsupp_chunk,
                               usb_write_chunk,
                               chunk64,
                               dvio_refuse_eopnotsupp_i2c,
                               dvio_refuse_eopnotsupp_i2c,
                               dvio_refuse_enosys_detect,
                               usb_close};

const dvio_ops dvio_usb_dimax_ops = {"usb_dimax",
                                     dvio_refuse_eopnotsupp_read4,
                                     dvio_refuse_eopnotsupp_write4,
                                     dvio_refuse_eopnotsupp_chunk,
                                     dvio_refuse_eopnotsupp_chunk,
                                     chunk128,
                                     dvio_refuse_eopnotsupp_i2c,
                                     dvio_refuse_eopnotsupp_i2c,
                                     dvio_refuse_enosys_detect,
                                     usb_close};

const dvio_ops dvio_dev_i2c_ops = {"dev_i2c",
                                   dvio_refuse_eopnotsupp_read4,
                                   dvio_refuse_eopnotsupp_write4,
                                   dvio_refuse_eopnotsupp_chunk,
                                   dvio_refuse_eopnotsupp_chunk,
                                   chunk64,
                                   dvio_refuse_eopnotsupp_i2c,
                                   dvio_refuse_eopnotsupp_i2c,
                                   dvio_refuse_enosys_detect,
                                   usb_close};

const dvio_ops dvio_ib_ops = {"ib",        mib_read4,     mib_write4,
                              ib_read_chunk, ib_write_chunk, ib_chunk,
                              dvio_refuse_eperm_i2c, dvio_refuse_eperm_i2c, dvio_refuse_enosys_detect,
                              ib_close};

const dvio_ops dvio_vltnos_ops = {"vltnos",
                                  dvio_refuse_eopnotsupp_read4,
                                  dvio_refuse_eopnotsupp_write4,
                                  dvio_refuse_eperm_chunk,
                                  dvio_refuse_eperm_chunk,
                                  dvio_chunk_size_fixed4,
                                  dvio_refuse_eopnotsupp_i2c,
                                  dvio_refuse_eopnotsupp_i2c,
                                  dvio_refuse_enosys_detect,
                                  vos_close_op};

// Switch operating system: every call fails.
int vos_open(const char*, mfile*) { return -1; }
int vos_reg_access(mfile*, reg_access_t, void*, u_int32_t) { return -1; }
int vos_close(mfile*) { return -1; }

// In-band access: no management-datagram library is bound in this build.
int mib_open(const char*, mfile*, int) { return dvio_fail(EINVAL); }
int mib_close(mfile*) { return 0; }
int mib_get_chunk_size(mfile*) { return 216; }
int mib_read4(mfile*, u_int32_t, u_int32_t*) { return dvio_fail(EINVAL); }
int mib_write4(mfile*, u_int32_t, u_int32_t) { return dvio_fail(EINVAL); }
int mib_readblock(mfile*, unsigned int, u_int32_t*, int) { return dvio_fail(EINVAL); }
int mib_writeblock(mfile*, unsigned int, u_int32_t*, int) { return dvio_fail(EINVAL); }
int mib_swreset(mfile*) { return dvio_fail(EOPNOTSUPP); }
int mib_acces_reg_mad(mfile*, u_int8_t*) { return -1; }
