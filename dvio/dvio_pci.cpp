// Driver devices: CR words by the read-word and write-word ioctls (PCI,
// PCI configuration and "ppc" devices), the write-confirm of Vexor-family
// adapters, and the interface ("mif") devices.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dev_table.h"
#include "dvio.h"
#include "dvio_internal.h"
#include "dvio_ioctl.h"
#include "dvio_os.h"

namespace {

// 16,777,216 polls of the slot before a confirm gives up.
constexpr u_int32_t kWaMaxRetries = 0x1000000;

bool wa_generation(const mfile* mf) { return mf->itype == QDT_QUIST; }

// Confirms pending writes before reading. Consecutive writes only set the flag, so a run of them
// costs one confirm, at the next read. A zero vexor_wa_slot turns the confirm off.
int pci_read4(mfile* mf, u_int32_t offset, u_int32_t* value) {
    if (wa_generation(mf) && mf->vexor_wa_slot && mf->vexor_wa_last_op_write) {
        if (vexor_wa_write_confirm_sem(mf, offset) == 0) {
            // The write was never confirmed (errno says why); the flag stays
            // set so the next read tries again.
            return -1;
        }
        mf->vexor_wa_last_op_write = 0;
    }
    return dvio_ioctl_read4(mf, offset, value);
}

int pci_write4(mfile* mf, u_int32_t offset, u_int32_t value) {
    int rc = dvio_ioctl_write4(mf, offset, value);
    // The flag is set even when the ioctl failed, and `rc` still reports that failure. On a handle
    // without a slot the flag has no effect, because pci_read4 tests the slot as well.
    if (wa_generation(mf)) {
        mf->vexor_wa_last_op_write = 1;
    }
    return rc;
}

int pci_chunk_size(mfile*) { return 256; }

// Over I2C the word travels high byte first: bytes 12 34 56 78 (hex) become 0x12345678.
// wrap_p2i_func clears is_i2cm during the transfer, so a nested call on this handle takes the
// ioctl branch instead of recursing.
int pciconf_read4(mfile* mf, u_int32_t offset, u_int32_t* value) {
    if (mf->is_i2cm) {
        u_int8_t b[4];
        int rc = dvio_p2i_read(mf, offset, b, 4);
        if (rc == 4) {
            *value = (u_int32_t)b[0] << 24 | (u_int32_t)b[1] << 16 | (u_int32_t)b[2] << 8 | b[3];
        }
        return rc;
    }
    return dvio_ioctl_read4(mf, offset, value);
}

int pciconf_write4(mfile* mf, u_int32_t offset, u_int32_t value) {
    if (mf->is_i2cm) {
        u_int8_t b[4] = {(u_int8_t)(value >> 24), (u_int8_t)(value >> 16), (u_int8_t)(value >> 8), (u_int8_t)value};
        return dvio_p2i_write(mf, offset, b, 4);
    }
    return dvio_ioctl_write4(mf, offset, value);
}

int pciconf_i2c_read(mfile* mf, u_int32_t offset, void* data, int len) {
    return mf->is_i2cm ? dvio_p2i_read(mf, offset, data, len) : dvio_i2cm_read(mf, offset, data, len);
}

int pciconf_i2c_write(mfile* mf, u_int32_t offset, void* data, int len) {
    return mf->is_i2cm ? dvio_p2i_write(mf, offset, data, len) : dvio_i2cm_write(mf, offset, data, len);
}

int pci_close(mfile* mf) {
    // The variable only has to exist here, whatever its value. If it was "0" at open, the slot
    // stayed 0 and nothing is printed.
    if (mf->vexor_wa_slot && getenv("DVIO_VEXOR_WA")) {
        printf("-D- Vexor WA stats:\n");
        printf("-D- : num of write flushes: %8ld\n", (long)(u_int32_t)mf->vexor_wa_num_of_writes);
        printf("-D- : num of retry flushes: %8ld\n", (long)(u_int32_t)mf->vexor_wa_num_of_retry_writes);
        printf("-D- : max_retries:          %8ld\n", (long)(u_int32_t)mf->vexor_wa_max_retries);
        fflush(stdout);
    }
    return dvio_close_fd(mf);
}

// Interface devices: one mif_param_st request per call.
int mif_request(mfile* mf, int cmd, u_int32_t offset, void* buf, int len) {
    mif_param_st p;
    // Clears `imm` and the padding too, so no stray stack bytes reach the driver.
    memset(&p, 0, sizeof p);
    p.cmd = cmd;
    p.dtype = mf->dtype;
    p.addr = static_cast<char>(mf->i2c_slave);
    p.len = len;
    p.offset = static_cast<int>(offset);
    p.buf = buf;
    return dvio_os().ioctl(mf->fd, static_cast<unsigned long>(cmd), &p);
}

int if_read4(mfile* mf, u_int32_t offset, u_int32_t* value) {
    // Any non-zero answer is a failure here, whereas mif_block fails only on a negative one.
    return mif_request(mf, MIF_READ4, offset, value, 4) != 0 ? -1 : 4;
}

int if_write4(mfile* mf, u_int32_t offset, u_int32_t value) {
    return mif_request(mf, MIF_WRITE4, offset, &value, 4) != 0 ? -1 : 4;
}

// The driver answers a block request with 0 when the whole piece moved.
int mif_block(mfile* mf, int cmd, u_int32_t offset, void* data, int len) {
    int rc = mif_request(mf, cmd, offset, data, len);
    return rc < 0 ? rc : len;
}

int if_read_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    return mif_block(mf, MIF_READ_BLOCK, offset, data, len);
}

int if_i2c_read(mfile* mf, u_int32_t offset, void* data, int len) {
    return mif_block(mf, MIF_READ_BLOCK, offset, data, len);
}

int if_i2c_write(mfile* mf, u_int32_t offset, void* data, int len) {
    return mif_block(mf, MIF_WRITE_I2C, offset, data, len);
}

int if_chunk_size(mfile*) { return 64; }

// The write-confirm slot of Vexor-family adapters (Fenn, Lomar and the
// first Vexor revision), set up at open.
int vexor_wa_setup(mfile* mf) {
    // Cleared first, so each early return below leaves the confirm and the closing statistics off.
    mf->vexor_wa_slot = 0;
    const char* env = getenv("DVIO_VEXOR_WA");
    // Only the exact text "0" disables the confirm; "00" or "no" leaves it on.
    if (!(mf->flags & MDEVS_QUIST_CR) || (env && strcmp(env, "0") == 0)) {
        return 0;
    }
    u_int32_t hwid = 0;
    // An unreadable ID word counts as 0 and does not by itself fail the open.
    if (dvio_ioctl_read4(mf, DM_HW_ID_ADDR, &hwid) != 4) {
        hwid = 0;
    }
    const u_int32_t id = hwid & 0xffff;
    constexpr u_int32_t kVexorWord = static_cast<u_int32_t>(dm_hw_rev_of(DeviceVexor)) << 16 | dm_hw_id_of(DeviceVexor);
    // Fenn and Lomar match on the low 16 bits, whatever their revision. Vexor must match the whole
    // word, revision in the upper half: revision 0xa0 with ID 0x1234 would make 0x00a01234.
    if (id != dm_hw_id_of(DeviceFenn) && id != dm_hw_id_of(DeviceLomar) && hwid != kVexorWord) {
        return 0;
    }
    u_int32_t slot = 0;
    if (dvio_os().ioctl(mf->fd, QDT_WA_SLOT, &slot) < 0) {
        return -1;
    }
    // Slot 3, for example, gives 0xf0384 + 12 = 0xf0390.
    mf->vexor_wa_slot = QDT_WA_SLOTS_ADDR + 4 * slot;
    mf->vexor_wa_max_retries = 0;
    mf->vexor_wa_num_of_writes = 0;
    mf->vexor_wa_num_of_retry_writes = 0;
    // Runs one confirm at open. Its result is ignored, so a failure here does not fail the open,
    // and the write counter starts from 1.
    vexor_wa_write_confirm_sem(mf, 0);
    return 0;
}

int pci_open(mfile* mf, const char* dev, DType dtype) {
    if (dvio_open_driver_file(mf, dev, dtype, QDT_PCI) != 0) {
        return -1;
    }
    if (vexor_wa_setup(mf) != 0) {
        // Saved because the close may overwrite the errno that the caller is to see.
        int err = errno;
        dvio_os().close(mf->fd);
        return dvio_fail(err);
    }
    return 0;
}

int pciconf_open(mfile* mf, const char* dev, DType dtype) { return dvio_open_driver_file(mf, dev, dtype, QDT_PCICONF); }

// A configuration-cycle device whose I2C goes through the SMBus engine.
int pubrix_open(mfile* mf, const char* dev, DType dtype) {
    mf->is_i2cm = 1;
    return dvio_open_driver_file(mf, dev, dtype, QDT_PCICONF);
}

int ppc_open(mfile* mf, const char* dev, DType dtype) { return dvio_open_driver_file(mf, dev, dtype, QDT_PPC); }

int if_open(mfile* mf, const char* dev, DType dtype) { return dvio_open_driver_file(mf, dev, dtype, QDT_IF); }

}  // namespace

// Returns 4, the byte count, on success. On failure `*value` is left untouched.
int dvio_ioctl_read4(mfile* mf, u_int32_t offset, u_int32_t* value) {
    qdt_read4_st rec = {offset, 0};
    if (dvio_os().ioctl(mf->fd, QDT_READ4, &rec) < 0) {
        return -1;
    }
    *value = rec.data;
    return 4;
}

int dvio_ioctl_write4(mfile* mf, u_int32_t offset, u_int32_t value) {
    qdt_write4_st rec = {offset, value};
    if (dvio_os().ioctl(mf->fd, QDT_WRITE4, &rec) < 0) {
        return -1;
    }
    return 4;
}

// Writes 0 to the handle's slot and polls until the slot reads back 0. Returns 4 when confirmed
// and 0 on failure, not -1, so callers must not test for a negative result. `addr` appears only in
// the time-out message.
int vexor_wa_write_confirm_sem(mfile* mf, u_int32_t addr) {
    if (!mf) {
        return 0;
    }
    // Counted before the attempt, so failed confirms are included.
    mf->vexor_wa_num_of_writes++;
    // A driver that refuses the slot's words has lost the device: polling it
    // on would only spin through the whole retry bound (seconds per access).
    if (dvio_ioctl_write4(mf, mf->vexor_wa_slot, 0) != 4) {
        return 0;
    }
    u_int64_t retries = 0;
    for (;;) {
        u_int32_t v = 1;
        if (dvio_ioctl_read4(mf, mf->vexor_wa_slot, &v) != 4) {
            return 0;
        }
        if (v == 0) {
            break;
        }
        if (++retries == kWaMaxRetries) {
            printf("-D- Vexor WA addr %06x failed after %ld retries\n", addr, (long)kWaMaxRetries);
            fflush(stdout);
            // Set after the printing, which may itself change errno.
            errno = ETIMEDOUT;
            return 0;
        }
    }
    // Only non-zero reads count as retries: reads of 5, 5, 0 give 2, and a slot that is 0 at the
    // first read leaves both statistics alone. The maximum keeps the longest wait of the handle.
    if (retries) {
        mf->vexor_wa_num_of_retry_writes++;
        if (retries > mf->vexor_wa_max_retries) {
            mf->vexor_wa_max_retries = retries;
        }
    }
    return 4;
}

// The initializers are positional, so their order must follow the members of dvio_ops; two swapped
// entries of the same type would still compile.
const dvio_ops dvio_pci_ops = {"pci",
                               pci_open,
                               pci_read4,
                               pci_write4,
                               dvio_chunk_by_words_read,
                               dvio_chunk_by_words_write,
                               pci_chunk_size,
                               dvio_i2cm_read,
                               dvio_i2cm_write,
                               dvio_pcidev_detect,
                               pci_close};

// Shares the PCI word functions, but ppc_open does not run vexor_wa_setup. I2C transfers and
// detection are refused.
const dvio_ops dvio_ppc_ops = {"ppc",
                               ppc_open,
                               pci_read4,
                               pci_write4,
                               dvio_chunk_by_words_read,
                               dvio_chunk_by_words_write,
                               dvio_chunk_size_fixed4,
                               dvio_refuse_ecanceled_i2c,
                               dvio_refuse_ecanceled_i2c,
                               dvio_refuse_enosys_detect,
                               dvio_close_fd};

const dvio_ops dvio_pciconf_ops = {"pciconf",
                                   pciconf_open,
                                   pciconf_read4,
                                   pciconf_write4,
                                   dvio_chunk_by_words_read,
                                   dvio_chunk_by_words_write,
                                   dvio_chunk_size_fixed4,
                                   pciconf_i2c_read,
                                   pciconf_i2c_write,
                                   dvio_pcidev_detect,
                                   dvio_close_fd};

// The configuration-cycle operations, opened with the SMBus engine on.
const dvio_ops dvio_pubrix_ops = [] {
    // Copies a table defined earlier in this same file, which is therefore already initialized.
    // Keep that order if either one moves.
    dvio_ops ops = dvio_pciconf_ops;
    ops.name = "pubrix";
    ops.open = pubrix_open;
    return ops;
}();

// Block reads take one driver request per piece of up to 64 bytes, while block writes go word by
// word through if_write4.
const dvio_ops dvio_if_ops = {"mif",         if_open,
                              if_read4,      if_write4,
                              if_read_chunk, dvio_chunk_by_words_write,
                              if_chunk_size, if_i2c_read,
                              if_i2c_write,  dvio_refuse_enosys_detect,
                              dvio_close_fd};
