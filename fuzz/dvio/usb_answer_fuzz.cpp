// Answers of the USB-to-I2C adapter as a device could send them: any
// length and any bytes, for the scan (whose answer bytes index the flag
// array), the read and the write, through the locked calls of a handle.
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>

#include <vector>

#include "dvio.h"
#include "dvio_os.h"
#include "usbioctl.h"

namespace {

const uint8_t* g_data;
size_t g_size;

int fz_ioctl(int, unsigned long request, void* arg) {
    if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) return 0;
    if (request != USBDEVFS_BULK) {
        errno = ENOTTY;
        return -1;
    }
    auto* t = static_cast<usbdevfs_bulktransfer*>(arg);
    if (t->ep == 2) return static_cast<int>(t->len);
    if (g_size == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    // The first byte says how many of the rest the device sends.
    size_t n = g_data[0];
    if (n > g_size - 1) n = g_size - 1;
    if (n > t->len) n = t->len;
    memcpy(t->data, g_data + 1, n);
    return static_cast<int>(n);
}

int fz_flock(int, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0] % 3;
    g_data = data + 1;
    g_size = size - 1;
    dvio_os_ops ops = dvio_os_libc;
    ops.ioctl = fz_ioctl;
    ops.flock = fz_flock;
    const dvio_os_ops* saved = dvio_os_install(&ops);
    mfile mf;
    memset(&mf, 0, sizeof mf);
    mf.fd = 3;
    mf.sock = -1;
    mf.ptr = &mf;  // lock on
    I2C_TRANS tr;
    memset(&tr, 0, sizeof tr);
    tr.bySlvDevAddr = 0xa0;
    if (which == 0) {
        u_int8_t slv[128];
        ubrix_detect(&mf, slv);
    } else if (which == 1) {
        tr.wCount = 2;
        dimax_ReadI2c_sem(&mf, mf.fd, &tr, g_size ? g_data[0] % 256 : 4);
    } else {
        tr.wCount = 1;
        dimax_WriteI2c_sem(&mf, mf.fd, &tr, 4);
    }
    dvio_os_install(saved);
    return 0;
}
