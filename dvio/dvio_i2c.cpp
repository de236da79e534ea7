// I2C addressing, I2C blocks and the I2C scan of a handle, dispatched to
// the handle's transport.
#include "dvio_i2c.h"

#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "dev_table.h"
#include "dvio.h"
#include "dvio_internal.h"
#include "dvio_os.h"
#include "gw_poll.h"

namespace {

// Caps the length that i2cblock accepts and sizes the stack buffer in devi2c_write at 4 + 64 = 68
// bytes. devi2c_chunk returns its own literal 64, so change the two together.
constexpr int kMaxI2cBlock = 64;

// Searches width2dtype_arr by width. On a miss *dtype is left unset, so a caller must test the
// result before using it.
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

// Common body of the block reads and writes. The checks come before the handle is touched, so a
// refused call leaves its slave and dtype as they were. A null buffer is accepted when the length
// is 0.
int i2cblock(mfile* mf, u_int8_t i2c_slave, u_int8_t addr_width, u_int32_t offset, void* data, int length, bool write) {
    if (!mf || !mf->ops || (!data && length > 0) || length < 0) {
        return dvio_fail(EINVAL);
    }
    DType dtype;
    if (length > kMaxI2cBlock || !width_to_dtype(addr_width, &dtype)) {
        return dvio_fail(EINVAL);
    }
    // The transport calls take no slave or width argument and read both from the handle, so these
    // must be set before the dispatch. They are not put back afterwards: a later mread64 or
    // mwrite64 uses the same slave and width.
    mf->i2c_slave = i2c_slave;
    mf->dtype = dtype;
    return write ? mf->ops->i2c_write(mf, offset, data, length) : mf->ops->i2c_read(mf, offset, data, length);
}

}  // namespace

// Hands back the previous slave so that a caller can restore it. 0xff, returned for a null handle,
// lies outside the 7-bit address range.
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

// Fails with 1, not -1, and leaves errno alone. An unknown width keeps the dtype the handle
// already had.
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

int mread_i2cblock(mfile* mf, u_int8_t i2c_slave, u_int8_t addr_width, u_int32_t offset, void* data, int length) {
    return i2cblock(mf, i2c_slave, addr_width, offset, data, length, false);
}

int mwrite_i2cblock(mfile* mf, u_int8_t i2c_slave, u_int8_t addr_width, u_int32_t offset, void* data, int length) {
    return i2cblock(mf, i2c_slave, addr_width, offset, data, length, true);
}

// Uses the slave and dtype already on the handle. The dtype is turned into a width here and back
// into a dtype in i2cblock, so a dtype without a table row fails with EINVAL. The length is in
// bytes and has the 64-byte cap of i2cblock.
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

// slv_arr must have room for 128 bytes, one per 7-bit address. It is zeroed before the dispatch,
// so a transport that refuses the scan without touching it leaves every address marked absent.
int mi2c_detect(mfile* mf, u_int8_t* slv_arr) {
    if (!mf || !slv_arr || !mf->ops) {
        return dvio_fail(EINVAL);
    }
    memset(slv_arr, 0, 128);
    return mf->ops->i2c_detect(mf, slv_arr);
}

// Writes the offset most significant byte first and returns how many bytes it used, so buf needs
// room for four. Higher offset bits that the dtype cannot carry are dropped: with QDT_TOLEK,
// 0x1234 gives 0x12, 0x34 and a result of 2, and so does 0x51234.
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

// Puts the data straight after the offset bytes and returns the total, so buf must hold length
// plus up to four. With QDT_TOLEK and 8 data bytes the result is 10.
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
    // The probes below go through mread64, which depends on the handle's slave and dtype, so the
    // loop has to change both and the caller's values are put back at the end.
    const u_int8_t saved_slave = mf->i2c_slave;
    const DType saved_dtype = mf->dtype;
    for (int a = 0; a < 128; ++a) {
        u_int8_t byte;
        mf->i2c_slave = static_cast<u_int8_t>(a);
        u_int32_t offset = 0;
        if (a == 0x48) {
            mf->dtype = QDT_QUIST;
            offset = DM_HW_ID_ADDR;
        } else {
            // Without offset bytes the probe is a bare one-byte read, which does not depend on how
            // wide the target's register addresses are.
            mf->dtype = QDT_NOADDR;
        }
        // A failed read means that nobody answered there. It is recorded as 0 and the scan goes
        // on.
        slv_arr[a] = mread64(mf, offset, &byte, 1) >= 0 ? 1 : 0;
    }
    mf->i2c_slave = saved_slave;
    mf->dtype = saved_dtype;
    return 0;
}

// ---- the I2C-master gateway ----

namespace {

constexpr u_int32_t kHwIdWord = DM_HW_ID_ADDR;
constexpr u_int32_t kOtherGenerationGw = 0x3180;
constexpr u_int32_t kDefaultGw = 0xf0180;
constexpr u_int32_t kGwEnable = 1u << 22;
// The top three bits of the command word hold the operation, 1 for read, 2 for write and 3 for
// end, and they double as the busy flag: the transaction is over once all three read back as zero.
constexpr u_int32_t kGwBusy = 0xe0000000u;
constexpr u_int32_t kCmdRead = 0x20000000u;
constexpr u_int32_t kCmdWrite = 0x40000000u;
constexpr u_int32_t kCmdEnd = 0x60000000u;
constexpr int kCodeAck = 7;
constexpr int kCodeNack = 6;
constexpr int kTries = 100;
// Busy polls: back to back at first, then with a pause after each.
constexpr int kFastPolls = 5001;
// Leaves about 11 polls in the paused stage, so roughly 1.1 ms of sleeping before a stuck gateway
// is given up.
constexpr int kMaxBusyPolls = 5012;
constexpr useconds_t kSlowPollUs = 100;

// hw_id is compared with the low 16 bits of the hardware-id word. base[0] must not be zero in any
// row, because column 0 is the fallback when the requested column has no base.
struct GwRow {
    u_int32_t hw_id;
    u_int32_t base[3];
};

// Gateway bases per kind, chosen by DVIO_I2C_GW's column (0: none there).
// clang-format off
const GwRow i2c_gw_db[] = {
    //                           column 0  column 1  column 2
    {dm_hw_id_of(DeviceBrask),  {0xf0800,  0xf0820,  0xf0850}},
    {dm_hw_id_of(DeviceGorv),   {0xf0820,  0xf0800,  0xf0850}},
    {dm_hw_id_of(DeviceFenn),   {0xf0180,  0xf01a0,  0}},
    {dm_hw_id_of(DeviceLomar),  {0xf0180,  0xf01a0,  0}},
    {dm_hw_id_of(DeviceKurren), {0xf0180,  0xf01a0,  0}},
    {dm_hw_id_of(DeviceTrelle), {0xf01a0,  0xf0180,  0}},
};
// clang-format on

// The configuration word that i2c_master_set saved, per handle, kept apart
// from the cached base.
std::mutex g_saved_mu;
// Keyed by the handle's address: i2c_master_set adds an entry and i2c_master_restore removes it.
// The mutex covers the map, not the register accesses around it.
std::map<const mfile*, u_int32_t> g_saved_cfg;

// Completion code of the transaction in flight, or -1.
int wait_trans(mfile* mf, u_int32_t gw) {
    // Polls through mread4_ so that the local gateway is read even on a handle whose words go over
    // I2C. The completion code sits in bits 18 to 16: a final word of 0x00070000 gives 7, an ACK.
    // A timeout sets EBUSY, while a failed register read returns -1 with errno as the read left
    // it.
    u_int32_t v = 0;
    switch (gw_poll_clear(mf, gw, kGwBusy, GwPollBound{kMaxBusyPolls, kFastPolls, kSlowPollUs, mread4_}, &v)) {
        case GwPoll::Done:
            return static_cast<int>((v >> 16) & 7);
        case GwPoll::CrError:
            return -1;
        case GwPoll::Timeout:
            break;
    }
    return dvio_fail(EBUSY);
}

// Builds the word that starts a transaction: operation on top, byte count minus one from bit 22,
// slave in the low seven bits. A 4-byte read from slave 0x48 is 0x20000000 | 3 << 22 | 0x48 =
// 0x20c00048. The end step has no count; its nbytes of 0 would become -1 and spill over the
// operation bits, hence the test.
u_int32_t command(mfile* mf, u_int32_t op, int nbytes) {
    u_int32_t cmd = op | (mf->i2c_slave & 0x7fu);
    if (op != kCmdEnd) {
        cmd |= static_cast<u_int32_t>(nbytes - 1) << 22;
    }
    return cmd;
}

// The data word has to be in place at gw + 4 before the command is written, since the command is
// what starts the transfer. The bytes to send are left-aligned in word. Returns the completion
// code, or -1 for a register or polling failure.
int w_trans(mfile* mf, u_int32_t gw, u_int32_t word, int nbytes) {
    if (mwrite4_(mf, gw + 4, word) != 4 || mwrite4_(mf, gw, command(mf, kCmdWrite, nbytes)) != 4) {
        return -1;
    }
    return wait_trans(mf, gw);
}

// The received bytes are left-aligned in the data word: for 0xaabbccdd and nbytes 2, out gets 0xaa
// and 0xbb. The word is fetched after an ACK only; with another code out is untouched. nbytes must
// be 1 to 4.
int r_trans(mfile* mf, u_int32_t gw, int nbytes, u_int8_t* out) {
    if (mwrite4_(mf, gw, command(mf, kCmdRead, nbytes)) != 4) {
        return -1;
    }
    int code = wait_trans(mf, gw);
    if (code == kCodeAck) {
        u_int32_t w = 0;
        if (mread4_(mf, gw + 4, &w) != 4) {
            return -1;
        }
        for (int i = 0; i < nbytes; ++i) {
            out[i] = static_cast<u_int8_t>(w >> (24 - 8 * i));
        }
    }
    return code;
}

int end_trans(mfile* mf, u_int32_t gw) {
    if (mwrite4_(mf, gw, command(mf, kCmdEnd, 0)) != 4) {
        return -1;
    }
    return wait_trans(mf, gw);
}

// The offset bytes of the handle's dtype, most significant first; 7 when
// there are none.
int offset_phase(mfile* mf, u_int32_t gw, u_int32_t offset) {
    int code = kCodeAck;
    switch (mf->dtype) {
        case QDT_QUIST:
            code = w_trans(mf, gw, offset, 4);
            break;
        case QDT_TOLEK:
            // The two offset bytes move to the top of the word, where w_trans expects them: offset
            // 0x2800 is sent as 0x28000000 with a count of 2.
            code = w_trans(mf, gw, (offset & 0xffffu) << 16, 2);
            break;
        case QDT_DIMM:
            code = w_trans(mf, gw, (offset & 0xffu) << 24, 1);
            break;
        case QDT_NOADDR:
            break;
    }
    usleep(8);
    return code;
}

// What a try whose completion code is neither ACK nor NACK does.
enum class OnOtherCode { Fail, TryAgain };

// One gateway transfer, up to kTries tries: the offset phase, then, once
// the target has acknowledged it, the data step, then an end step. A length
// that the data step cannot carry is refused after the offset phase, and
// the transaction that phase opened is ended first, so the bus is never
// left held. NACKed tries are repeated; a target that never answers is an
// I/O error, not whatever errno an earlier call left.
template <class DataStep>
int gw_transfer(mfile* mf, unsigned int offset, bool len_ok, OnOtherCode other, DataStep data_step) {
    // Looked up once for all tries. On a handle's first use this call itself reads the hardware id
    // and may enable the gateway.
    const u_int32_t gw = get_i2cm_gw_addr(mf);
    for (int t = 0; t < kTries; ++t) {
        int code = offset_phase(mf, gw, offset);
        if (code < 0) {
            return -1;
        }
        if (code == kCodeAck) {
            if (!len_ok) {
                // The outcome of this end step is ignored because the call fails with EINVAL
                // either way.
                end_trans(mf, gw);
                return dvio_fail(EINVAL);
            }
            code = data_step(gw);
            if (code < 0) {
                return -1;
            }
        }
        // Runs after a NACK as well, so the transaction is closed before the next try starts over
        // from the offset phase. Only a negative result counts; the end step's own completion code
        // is not examined.
        if (end_trans(mf, gw) < 0) {
            return -1;
        }
        // code comes from the data step if that ran, otherwise from the offset phase. An offset
        // NACK (6) therefore skips the data, ends the transaction and goes round again; two ACKs
        // (7) finish the transfer.
        if (code == kCodeAck) {
            return 0;
        }
        if (code != kCodeNack && other == OnOtherCode::Fail) {
            return dvio_fail(EIO);
        }
    }
    return dvio_fail(EIO);
}

// any_len additionally admits 3 bytes, which suits callers wanting raw bytes but not those that
// build an integer. The length verdict is only passed on, since gw_transfer does the refusing.
// bytes must have room for len.
int master_read(mfile* mf, u_int8_t* bytes, unsigned int offset, int len, bool any_len) {
    const bool ok_len = any_len ? (len >= 1 && len <= 4) : (len == 1 || len == 2 || len == 4);
    int rc =
        gw_transfer(mf, offset, ok_len, OnOtherCode::Fail, [&](u_int32_t gw) { return r_trans(mf, gw, len, bytes); });
    return rc < 0 ? -1 : len;
}

}  // namespace

// Clears is_i2cm for the length of one call so that mread4 reaches the local device. The gateway's
// own registers have to be accessed this way, or driving the gateway would itself be routed over
// I2C. The flag is restored on failure too, but calls on one handle must not overlap while it is
// changed.
int mread4_(mfile* mf, unsigned int offset, u_int32_t* value) {
    const int saved = mf->is_i2cm;
    mf->is_i2cm = 0;
    int rc = mread4(mf, offset, value);
    mf->is_i2cm = saved;
    return rc;
}

int mwrite4_(mfile* mf, unsigned int offset, u_int32_t value) {
    const int saved = mf->is_i2cm;
    mf->is_i2cm = 0;
    int rc = mwrite4(mf, offset, value);
    mf->is_i2cm = saved;
    return rc;
}

// Finds the gateway's base address and keeps it in i2c_RESERVED, where zero means not looked up
// yet. The environment variable and the enable bit are thus looked at once per handle, and a later
// change of DVIO_I2C_GW has no effect on it.
u_int32_t get_i2cm_gw_addr(mfile* mf) {
    if (mf->i2c_RESERVED) {
        return mf->i2c_RESERVED;
    }
    if (mf->itype != QDT_QUIST) {
        mf->i2c_RESERVED = kOtherGenerationGw;
        return mf->i2c_RESERVED;
    }
    u_int32_t hw = 0;
    // If the id cannot be read, no table row matches and kDefaultGw is used.
    const bool have_id = mread4_(mf, kHwIdWord, &hw) == 4;
    const u_int32_t hw_id = hw & 0xffff;
    const char* name = "DVIO_I2C_GW";
    const char* env = getenv(name);
    unsigned long column = 0;
    if (env) {
        char* end = nullptr;
        column = strtoul(env, &end, 0);
        // The whole string has to be a number. Base 0 also takes hexadecimal, so "0x1" selects
        // column 1, while "1x" and an empty string fall back to column 0.
        if (end == env || *end != '\0') {
            fprintf(stderr, "-W- Bad format for %s env variable (%s). Expecting a numerical value. Ignoring.\n", name,
                    env);
            column = 0;
        }
    }
    u_int32_t base = kDefaultGw;
    const GwRow* row = nullptr;
    for (const GwRow& r : i2c_gw_db) {
        if (have_id && r.hw_id == hw_id) {
            row = &r;
            break;
        }
    }
    if (row) {
        // The range test comes first so that base is never indexed past its three entries. Column
        // 2 for DeviceFenn holds 0 and falls back to column 0, which gives 0xf0180. For a device
        // without a row the column is not used at all.
        if (column > 2 || row->base[column] == 0) {
            fprintf(stderr, "-W- Bad %s value (%s) for this device. Ignoring.\n", name, env ? env : "");
            column = 0;
        }
        base = row->base[column];
    }
    u_int32_t cfg = 0;
    // Sets the enable bit in the register 12 bytes above the base if it is clear, and keeps the
    // other bits. A failure here is not reported; the base is cached regardless.
    if (mread4_(mf, base + 12, &cfg) == 4 && !(cfg & kGwEnable)) {
        mwrite4_(mf, base + 12, cfg | kGwEnable);
    }
    mf->i2c_RESERVED = base;
    return base;
}

// Stores the result as a host-order integer of len bytes: 0x12, 0x34 from the bus become the
// 16-bit value 0x1234. memcpy is used for the wider cases, so value need not be aligned.
int i2c_master_read_cr(mfile* mf, void* value, unsigned int offset, int len) {
    if (!mf || !value) {
        return dvio_fail(EINVAL);
    }
    u_int8_t b[4] = {0, 0, 0, 0};
    int rc = master_read(mf, b, offset, len, false);
    if (rc != len) {
        return rc;
    }
    if (len == 1) {
        *static_cast<u_int8_t*>(value) = b[0];
    } else if (len == 2) {
        u_int16_t v = static_cast<u_int16_t>(b[0] << 8 | b[1]);
        memcpy(value, &v, 2);
    } else {
        u_int32_t v = static_cast<u_int32_t>(b[0]) << 24 | static_cast<u_int32_t>(b[1]) << 16 |
                      static_cast<u_int32_t>(b[2]) << 8 | b[3];
        memcpy(value, &v, 4);
    }
    return len;
}

// Copies the bytes in bus order without building an integer, which is why a length of 3 is allowed
// here and not in i2c_master_read_cr.
int i2c_master_read(mfile* mf, void* value, unsigned int offset, int len) {
    if (!mf || !value) {
        return dvio_fail(EINVAL);
    }
    u_int8_t b[4] = {0, 0, 0, 0};
    int rc = master_read(mf, b, offset, len, true);
    if (rc == len) {
        memcpy(value, b, len);
    }
    return rc;
}

int i2c_master_write_cr(mfile* mf, unsigned int value, unsigned int offset, int len) {
    if (!mf) {
        return dvio_fail(EINVAL);
    }
    // Left-aligned as w_trans needs it: value 0x5a with len 1 becomes 0x5a000000. For an
    // unsupported length the word stays 0 and is not sent, because gw_transfer refuses before the
    // data step.
    u_int32_t word = 0;
    switch (len) {
        case 1:
            word = (value & 0xffu) << 24;
            break;
        case 2:
            word = (value & 0xffffu) << 16;
            break;
        case 4:
            word = value;
            break;
        default:
            break;
    }
    const bool ok_len = len == 1 || len == 2 || len == 4;
    // Unlike a read, a write is also repeated for completion codes other than ACK and NACK, up to
    // kTries times.
    int rc = gw_transfer(mf, offset, ok_len, OnOtherCode::TryAgain,
                         [&](u_int32_t gw) { return w_trans(mf, gw, word, len); });
    return rc < 0 ? -1 : len;
}

// Prepares the gateway, then performs a trial read. For QDT_TOLEK handles it changes the
// configuration word, so i2c_master_restore must follow to put it back. Nothing is returned:
// failures along the way are ignored.
void i2c_master_set(mfile* mf) {
    if (!mf) {
        return;
    }
    const u_int32_t gw = get_i2cm_gw_addr(mf);
    if (mf->itype == QDT_TOLEK) {
        u_int32_t cfg = 0;
        if (mread4_(mf, gw + 12, &cfg) == 4) {
            {
                std::lock_guard<std::mutex> g(g_saved_mu);
                g_saved_cfg[mf] = cfg;
            }
            // Replaces the low half and keeps the high one, which includes the enable bit:
            // 0x00401234 becomes 0x00400100. The word is written only when the original could be
            // read and saved.
            mwrite4_(mf, gw + 12, (cfg & 0xffff0000u) | 0x100);
        }
    }
    // Receives the trial read's value, which is thrown away; the read matters for its bus traffic
    // alone.
    u_int32_t scratch = 0;
    if (mf->dtype == QDT_QUIST) {
        for (int i = 0; i < 9; ++i) end_trans(mf, gw);
        i2c_master_read_cr(mf, &scratch, kHwIdWord, 4);
        for (int i = 0; i < 9; ++i) end_trans(mf, gw);
    } else {
        i2c_master_read_cr(mf, &scratch, 0x2800, 4);
    }
}

// Does nothing when no word was saved for the handle. The entry is erased as it is taken, so a
// second call in a row writes nothing.
void i2c_master_restore(mfile* mf) {
    if (!mf || mf->itype != QDT_TOLEK) {
        return;
    }
    u_int32_t cfg = 0;
    {
        // The lock is dropped before the register write, so a slow device does not hold up other
        // handles.
        std::lock_guard<std::mutex> g(g_saved_mu);
        auto it = g_saved_cfg.find(mf);
        if (it == g_saved_cfg.end()) {
            return;
        }
        cfg = it->second;
        g_saved_cfg.erase(it);
    }
    mwrite4_(mf, get_i2cm_gw_addr(mf) + 12, cfg);
}

// Byte by byte through the gateway, as the I2C block calls of CR-space
// devices without the PCIe-to-I2C path do.
int dvio_i2cm_read(mfile* mf, u_int32_t offset, void* data, int len) {
    u_int8_t* out = static_cast<u_int8_t*>(data);
    // Each byte is a complete gateway transfer with its own offset phase. If one fails, the result
    // is -1 although the bytes before it are already in the buffer.
    for (int i = 0; i < len; ++i) {
        if (i2c_master_read_cr(mf, out + i, offset + i, 1) != 1) {
            return -1;
        }
    }
    return len;
}

int dvio_i2cm_write(mfile* mf, u_int32_t offset, void* data, int len) {
    const u_int8_t* in = static_cast<const u_int8_t*>(data);
    // On a failure part-way the earlier bytes have already reached the device, so -1 does not mean
    // that nothing was written.
    for (int i = 0; i < len; ++i) {
        if (i2c_master_write_cr(mf, in[i], offset + i, 1) != 1) {
            return -1;
        }
    }
    return len;
}

// ---- Linux i2c-dev adapters ----

namespace {

// Sends the offset and reads the data as two messages of one I2C_RDWR call, which joins them by a
// repeated start, so no stop condition comes between them. With QDT_NOADDR there is just the read
// message.
int devi2c_read(mfile* mf, u_int32_t offset, void* data, int len) {
    u_int8_t ob[4];
    const int n = prepare_i2c_buf(ob, mf->dtype, offset);
    i2c_msg msgs[2];
    int k = 0;
    if (n > 0) {
        msgs[k++] = i2c_msg{mf->i2c_slave, 0, static_cast<__u16>(n), ob};
    }
    msgs[k++] = i2c_msg{mf->i2c_slave, I2C_M_RD, static_cast<__u16>(len), static_cast<__u8*>(data)};
    i2c_rdwr_ioctl_data rdwr{msgs, static_cast<__u32>(k)};
    int rc = dvio_os().ioctl(mf->fd, I2C_RDWR, &rdwr);
    // On success the ioctl returns the number of messages, not bytes, so len is returned in its
    // place.
    return rc < 0 ? rc : len;
}

int devi2c_write(mfile* mf, u_int32_t offset, void* data, int len) {
    u_int8_t buf[4 + kMaxI2cBlock];
    // Checked again because devi2c_write4 and the scan come here without passing i2cblock. A
    // length of 0 is valid and needed by the scan.
    if (len < 0 || len > kMaxI2cBlock) {
        return dvio_fail(EINVAL);
    }
    // Offset and data form a single message, since a second write message would begin with another
    // start and address.
    const int n = prepare_i2c_data(buf, mf->dtype, offset, data, len);
    i2c_msg msg{mf->i2c_slave, 0, static_cast<__u16>(n), buf};
    i2c_rdwr_ioctl_data rdwr{&msg, 1};
    int rc = dvio_os().ioctl(mf->fd, I2C_RDWR, &rdwr);
    return rc < 0 ? rc : len;
}

// Words travel most significant byte first, so the value is assembled from bytes and does not
// depend on the host's order.
int devi2c_read4(mfile* mf, u_int32_t offset, u_int32_t* value) {
    u_int8_t b[4];
    if (devi2c_read(mf, offset, b, 4) != 4) {
        return -1;
    }
    *value = static_cast<u_int32_t>(b[0]) << 24 | static_cast<u_int32_t>(b[1]) << 16 |
             static_cast<u_int32_t>(b[2]) << 8 | b[3];
    return 4;
}

int devi2c_write4(mfile* mf, u_int32_t offset, u_int32_t value) {
    u_int8_t b[4] = {static_cast<u_int8_t>(value >> 24), static_cast<u_int8_t>(value >> 16),
                     static_cast<u_int8_t>(value >> 8), static_cast<u_int8_t>(value)};
    return devi2c_write(mf, offset, b, 4) == 4 ? 4 : -1;
}

int devi2c_read_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) { return mread64(mf, offset, data, len); }

int devi2c_write_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    return mwrite64(mf, offset, data, len);
}

// Must not exceed kMaxI2cBlock: the chunk calls go through i2cblock, which refuses anything
// longer.
int devi2c_chunk(mfile*) { return 64; }

int devi2c_open(mfile* mf, const char* dev, DType dtype) { return dvio_open_driver_file(mf, dev, dtype, QDT_DEV_I2C); }

// Addresses where a write could change a device (EEPROM write-protect and
// similar) are probed by a read; all others by a write of no bytes.
int devi2c_detect(mfile* mf, u_int8_t* slv_arr) {
    const u_int8_t saved_slave = mf->i2c_slave;
    const DType saved_dtype = mf->dtype;
    // Without offset bytes, the write of no bytes below sends nothing beyond the slave address.
    mf->dtype = QDT_NOADDR;
    for (int a = 0; a < 128; ++a) {
        mf->i2c_slave = static_cast<u_int8_t>(a);
        u_int8_t byte = 0;
        int rc;
        if ((a >= 0x30 && a <= 0x37) || (a >= 0x50 && a <= 0x5f)) {
            rc = devi2c_read(mf, 0, &byte, 1);
        } else {
            rc = devi2c_write(mf, 0, &byte, 0);
        }
        // An address that fails to answer is marked 0 and does not stop the scan, so the result is
        // 0 even when no device is found.
        slv_arr[a] = rc >= 0 ? 1 : 0;
    }
    mf->i2c_slave = saved_slave;
    mf->dtype = saved_dtype;
    return 0;
}

}  // namespace

// The entries are positional and must keep the member order of dvio_ops.
const dvio_ops dvio_dev_i2c_ops = {"dev_i2c",         devi2c_open,        devi2c_read4, devi2c_write4,
                                   devi2c_read_chunk, devi2c_write_chunk, devi2c_chunk, devi2c_read,
                                   devi2c_write,      devi2c_detect,      dvio_close_fd};
