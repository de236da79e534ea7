// The USB-to-I2C adapter (bulk command blocks through usbdevfs under an
// advisory file lock), and the ubrix USB name, which has no access path.
#include "usbioctl.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>

#include "dvio_internal.h"
#include "dvio_os.h"

namespace {

// Builds read, write and scan command blocks, sends each in one bulk exchange and turns the
// adapter's answer into a result code. A register access runs from the operations table through
// adapter_read or adapter_write to a _sem call, which holds the file lock while
// claim_bulk_transaction does the exchange. The I2C_TRANS carries the offset bytes in and, for
// reads and scans, the answer out. mf->ptr decides whether the lock is used at all, so
// i2c_sem_open has to set it before the first locked call.
constexpr unsigned kEpOut = 2;
constexpr unsigned kEpIn = 0x84;
constexpr unsigned kTimeoutMs = 100;
constexpr unsigned kScanTimeoutMs = 1000;
constexpr int kLockTries = 500000;
// With kLockTries pauses of 10 microseconds, a waiter gives up after at least 5 seconds.
constexpr long kLockPauseNs = 10000;
constexpr int kScanAnswer = 128;
// Leaves ample room: a write block takes 3 bytes, offset and data of at most 256 together, and 1
// size byte, so 260; the longest read block also takes 260.
constexpr int kMaxCommand = 4 + 255 + 1 + 255;

// Keeps a failure from looking like 0. A short transfer sets no errno, and since bulk clears errno
// first, it is reported as -1 rather than as some older error.
int errno_or_minus1() { return errno ? errno : -1; }

int bulk(int fd, unsigned ep, int len, unsigned timeout, void* data) {
    usbdevfs_bulktransfer b;
    memset(&b, 0, sizeof b);
    b.ep = ep;
    b.len = static_cast<unsigned>(len);
    b.timeout = timeout;
    b.data = data;
    errno = 0;
    return dvio_os().ioctl(fd, USBDEVFS_BULK, &b);
}

// i2c_RESERVED serves as the number of tries; zero or less still means one.
int tries_of(const mfile* mf) { return mf->i2c_RESERVED > 0 ? static_cast<int>(mf->i2c_RESERVED) : 1; }

}  // namespace

// Claims interface 0 for a single exchange and releases it on every path after a successful claim,
// since an interface left claimed would keep other processes out. The result is taken before the
// release, so a failing release cannot change it.
int claim_bulk_transaction(int fd, int out_len, int in_len, unsigned char* cbuf, unsigned char* Data,
                           int* num_of_addr) {
    unsigned int iface = 0;
    if (dvio_os().ioctl(fd, USBDEVFS_CLAIMINTERFACE, &iface) < 0) {
        return errno_or_minus1();
    }
    // Nothing may interrupt the exchange half-way; the caller's own mask
    // is put back afterwards.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const bool scan = out_len > 0 && cbuf[0] == 3;
    int result;
    int rc = bulk(fd, kEpOut, out_len, kTimeoutMs, cbuf);
    if (rc != out_len) {
        result = errno_or_minus1();
    } else {
        rc = bulk(fd, kEpIn, in_len, scan ? kScanTimeoutMs : kTimeoutMs, Data);
        if (rc == in_len && in_len > 0) {
            // The last byte of a full answer is the adapter's status. Adding 200 to a nonzero one
            // sets it apart from the usual error numbers: status 5 returns 205.
            result = Data[in_len - 1] ? 200 + Data[in_len - 1] : 0;
            if (scan && num_of_addr) *num_of_addr = rc;
        } else if (scan && rc > 0 && rc < in_len) {
            if (num_of_addr) *num_of_addr = rc;
            result = 0;
        } else {
            result = errno_or_minus1();
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    dvio_os().ioctl(fd, USBDEVFS_RELEASEINTERFACE, &iface);
    return result;
}

int dimax_ReadI2c(int fd, PI2C_TRANS tr, int size) {
    // With size at most 255, the answer and its status byte fit the 256 bytes of Data.
    if (!tr || tr->wCount < 0 || tr->wCount > 255 || size < 0 || size > 255) {
        return EINVAL;
    }
    unsigned char cmd[kMaxCommand];
    int n = 0;
    const u_int8_t addr = tr->bySlvDevAddr & 0xfe;
    cmd[n++] = 1;
    cmd[n++] = static_cast<unsigned char>(tr->wCount);
    // Without offset bytes the write phase is left out, and the block goes straight to the read
    // address. With offset 12 34, address a0 and size 4 the block is 01 02 a0 12 34 a1 04.
    if (tr->wCount) {
        cmd[n++] = addr;
        memcpy(cmd + n, tr->Data, tr->wCount);
        n += tr->wCount;
    }
    cmd[n++] = addr | 1;
    cmd[n++] = static_cast<unsigned char>(size);
    // The answer: the data bytes and the status byte.
    return claim_bulk_transaction(fd, n, size + 1, cmd, tr->Data, nullptr);
}

int dimax_WriteI2c(int fd, PI2C_TRANS tr, int size) {
    // Offset and data share the 256 bytes of Data, so their sum is checked as well as each length;
    // the second memcpy below would otherwise read past the array.
    if (!tr || tr->wCount < 0 || tr->wCount > 255 || size < 0 || size > 255 ||
        tr->wCount + size > static_cast<int>(sizeof tr->Data)) {
        return EINVAL;
    }
    unsigned char cmd[kMaxCommand];
    int n = 0;
    cmd[n++] = 2;
    cmd[n++] = static_cast<unsigned char>(tr->wCount);
    cmd[n++] = tr->bySlvDevAddr & 0xfe;
    memcpy(cmd + n, tr->Data, tr->wCount);
    n += tr->wCount;
    // The data length sits between the offset and the data: offset 12 34 and one data byte 55 for
    // address a0 give 02 02 a0 12 34 01 55.
    cmd[n++] = static_cast<unsigned char>(size);
    memcpy(cmd + n, tr->Data + tr->wCount, size);
    n += size;
    unsigned char status = 0;
    return claim_bulk_transaction(fd, n, 1, cmd, &status, nullptr);
}

int dimax_ScanI2c(int fd, PI2C_TRANS tr, int size, int* num_of_addr) {
    if (!tr || size <= 0 || size > static_cast<int>(sizeof tr->Data)) {
        return EINVAL;
    }
    unsigned char cmd[1] = {3};
    return claim_bulk_transaction(fd, 1, size, cmd, tr->Data, num_of_addr);
}

int i2c_sem_open(mfile* mf, const char*) {
    if (!mf) {
        return -1;
    }
    const char* env = getenv("DVIO_I2C_SEM");
    // The pointer is only a flag for i2c_sem_wait and i2c_sem_post, which test it for null.
    // Setting DVIO_I2C_SEM to "0" turns locking off; any other value, or none, leaves it on.
    mf->ptr = env && strcmp(env, "0") == 0 ? nullptr : static_cast<void*>(mf);
    return 0;
}

int i2c_sem_wait(mfile* mf) {
    if (!mf->ptr) {
        return 0;
    }
    const timespec pause = {0, kLockPauseNs};
    for (int i = 0; i < kLockTries; ++i) {
        // LOCK_NB makes the call return at once, so the loop can limit the waiting time. Returns
        // -1 for a real flock error and -2 when the lock stayed taken.
        if (dvio_os().flock(mf->fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EWOULDBLOCK) {
            return -1;
        }
        // Held by another process: give it time to finish its command.
        nanosleep(&pause, nullptr);
    }
    return -2;
}

int i2c_sem_post(mfile* mf) {
    if (!mf->ptr) {
        return 0;
    }
    return dvio_os().flock(mf->fd, LOCK_UN) < 0 ? -1 : 0;
}

int i2c_sem_close(mfile*) { return 0; }

namespace {

// Runs op under the lock and keeps the lock across the retries, so no other process that takes it
// can slip in between two tries. If the lock is not obtained, op does not run and the lock's own
// negative code is returned.
template <typename Op>
int locked(mfile* mf, bool retry, const char* what, Op op) {
    if (int w = i2c_sem_wait(mf)) {
        return w;
    }
    int rc = 0;
    const int tries = retry ? tries_of(mf) : 1;
    for (int t = 1; t <= tries; ++t) {
        rc = op();
        if (rc == 0) break;
        // Printed only when another try follows; the last failure is reported by the return value
        // alone.
        if (t < tries) fprintf(stderr, "\n-W- I2C %s failed. Retry %d\n", what, t);
    }
    i2c_sem_post(mf);
    return rc;
}

}  // namespace

int dimax_ReadI2c_sem(mfile* mf, int fd, PI2C_TRANS tr, int size) {
    return locked(mf, true, "Read", [&] { return dimax_ReadI2c(fd, tr, size); });
}

int dimax_WriteI2c_sem(mfile* mf, int fd, PI2C_TRANS tr, int size) {
    return locked(mf, true, "Write", [&] { return dimax_WriteI2c(fd, tr, size); });
}

int dimax_ScanI2c_sem(mfile* mf, int fd, PI2C_TRANS tr, int size, int* num_of_addr) {
    return locked(mf, false, "Scan", [&] { return dimax_ScanI2c(fd, tr, size, num_of_addr); });
}

int ubrix_detect(mfile* mf, u_int8_t* slv_arr) {
    I2C_TRANS tr;
    memset(&tr, 0, sizeof tr);
    int num = 0;
    int rc = dimax_ScanI2c_sem(mf, mf->fd, &tr, kScanAnswer, &num);
    if (rc) {
        return rc;
    }
    if (num > kScanAnswer) num = kScanAnswer;
    // The last byte of the answer is left out because it is the status. The others are addresses
    // shifted left by one, so a0 marks entry 0x50. The index reaches 127, so slv_arr needs 128
    // entries; entries not found are left as they were.
    for (int i = 0; i + 1 < num; ++i) {
        slv_arr[tr.Data[i] >> 1] = 1;
    }
    return 0;
}

// ---- the adapter handle's operations ----

namespace {

// Reverses the bytes of each four-byte word in place: 11 22 33 44 becomes 44 33 22 11.
void swap_piece(u_int8_t* p, int len) {
    for (int i = 0; i < len; i += 4) {
        u_int8_t w[4] = {0, 0, 0, 0};
        const int n = len - i < 4 ? len - i : 4;
        memcpy(w, p + i, n);
        u_int8_t s[4] = {w[3], w[2], w[1], w[0]};
        memcpy(p + i, s, n);
    }
}

// An adapter read of `len` bytes after the handle's offset phase.
int adapter_read(mfile* mf, u_int32_t offset, u_int8_t* out, int len) {
    I2C_TRANS tr;
    memset(&tr, 0, sizeof tr);
    tr.bySlvDevAddr = static_cast<u_int8_t>(mf->i2c_slave << 1);
    tr.wCount = prepare_i2c_buf(tr.Data, mf->dtype, offset);
    // A length outside 0 to 255 is refused in dimax_ReadI2c, so the memcpy below is not reached
    // with one; the caller sees EIO. The answer starts at Data[0], over the offset bytes.
    int rc = dimax_ReadI2c_sem(mf, mf->fd, &tr, len);
    if (rc == -2) {
        return -1;  // lock timed out: errno as the lock left it
    }
    if (rc) {
        return dvio_fail(EIO);
    }
    memcpy(out, tr.Data, len);
    return len;
}

int adapter_write(mfile* mf, u_int32_t offset, const u_int8_t* in, int len) {
    I2C_TRANS tr;
    memset(&tr, 0, sizeof tr);
    // Checked before the copy, because the data is placed behind the offset bytes in the fixed
    // Data array.
    if (len < 0 || len > 128) {
        return dvio_fail(EINVAL);
    }
    tr.bySlvDevAddr = static_cast<u_int8_t>(mf->i2c_slave << 1);
    tr.wCount = prepare_i2c_buf(tr.Data, mf->dtype, offset);
    if (len) memcpy(tr.Data + tr.wCount, in, len);
    int rc = dimax_WriteI2c_sem(mf, mf->fd, &tr, len);
    if (rc == -2) {
        return -1;
    }
    return rc ? dvio_fail(EIO) : len;
}

// Registers travel most significant byte first: the bytes 12 34 56 78 give 0x12345678 whatever the
// host's byte order. *value is left alone on failure.
int dimax_read4(mfile* mf, u_int32_t offset, u_int32_t* value) {
    u_int8_t b[4];
    if (adapter_read(mf, offset, b, 4) != 4) {
        return -1;
    }
    *value = static_cast<u_int32_t>(b[0]) << 24 | static_cast<u_int32_t>(b[1]) << 16 |
             static_cast<u_int32_t>(b[2]) << 8 | b[3];
    return 4;
}

int dimax_write4(mfile* mf, u_int32_t offset, u_int32_t value) {
    u_int8_t b[4] = {static_cast<u_int8_t>(value >> 24), static_cast<u_int8_t>(value >> 16),
                     static_cast<u_int8_t>(value >> 8), static_cast<u_int8_t>(value)};
    return adapter_write(mf, offset, b, 4);
}

int dimax_read_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    u_int8_t* p = reinterpret_cast<u_int8_t*>(data);
    int rc = adapter_read(mf, offset, p, len);
    // Only a complete read is swapped; after a failure the buffer keeps what it held.
    if (rc == len) swap_piece(p, len);
    return rc;
}

int dimax_write_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    // The swap happens in the caller's own buffer and is not undone, so the words are reversed
    // there after the call.
    swap_piece(reinterpret_cast<u_int8_t*>(data), len);
    return mwrite64(mf, offset, data, len);
}

// Bytes are handed over in bus order, without the word swap of dimax_read_chunk.
int dimax_i2c_read(mfile* mf, u_int32_t offset, void* data, int len) {
    return adapter_read(mf, offset, static_cast<u_int8_t*>(data), len);
}

int dimax_i2c_write(mfile* mf, u_int32_t offset, void* data, int len) {
    return adapter_write(mf, offset, static_cast<const u_int8_t*>(data), len);
}

int usb_write_chunk(mfile*, u_int32_t, u_int32_t* data, int len) {
    // The words are turned big-endian in place before the refusal, as the
    // adapter path does before it sends them.
    for (int i = 0; i + 4 <= len; i += 4) {
        data[i / 4] = __builtin_bswap32(data[i / 4]);
    }
    return dvio_fail(EOPNOTSUPP);
}

int chunk64(mfile*) { return 64; }
// Equals the longest write that adapter_write accepts.
int chunk128(mfile*) { return 128; }
int usb_close(mfile* mf) { return dvio_close_fd(mf); }

// A "ubrix" device file opens, but no register access is served through it.
int usb_open(mfile* mf, const char* dev, DType dtype) {
    if (dvio_open_driver_file(mf, dev, dtype, QDT_USB) != 0) {
        return -1;
    }
    // The descriptor is closed before dvio_fail, so that the error reported is EINVAL and not one
    // left by close.
    dvio_os().close(mf->fd);
    return dvio_fail(EINVAL);
}

}  // namespace

// The entries are matched by position, so their order has to follow the members of dvio_ops.
const dvio_ops dvio_usb_ops = {"usb",
                               usb_open,
                               dvio_refuse_eopnotsupp_read4,
                               dvio_refuse_eopnotsupp_write4,
                               dvio_refuse_eopnotsupp_chunk,
                               usb_write_chunk,
                               chunk64,
                               dvio_refuse_eopnotsupp_i2c,
                               dvio_refuse_eopnotsupp_i2c,
                               ubrix_detect,
                               usb_close};

// No device name opens the USB-to-I2C adapter.
const dvio_ops dvio_usb_dimax_ops = {"usb_dimax",      nullptr,           dimax_read4, dimax_write4,
                                     dimax_read_chunk, dimax_write_chunk, chunk128,    dimax_i2c_read,
                                     dimax_i2c_write,  ubrix_detect,      usb_close};
