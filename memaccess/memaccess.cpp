/*
 * Gives one read, write and fill interface over several ways to reach memory: a device gateway,
 * mapped pages, a memory device file, or a file image held in RAM. hma_open or hma_opend builds
 * the handle, options adjust it, and dispatch picks the path from the handle's mode. The
 * page-based modes first need hma_init_table, which fills the list of physical page addresses that
 * hma_command_mem and virtual requests on switches look up. hma_command drives the outbound
 * gateway under its semaphore and relies on ActivateGw to give that back on failure.
 */
#include "memaccess.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "brask_memaccess.h"
#include "dvio_os.h"
#include "dvio_stop.h"
#include "gw_poll.h"

namespace {

// Gateway register offsets from the block address.
enum : u_int32_t {
    R_CONFIG = 0x204,
    // Used on Ferrox only, with the byte count in bits 25-16. Switches carry the count in the
    // control word.
    R_COUNT = 0x208,
    R_PD = 0x20c,
    R_QPN = 0x210,
    R_KEY = 0x214,
    // Takes the physical address of a request and, after a translation, returns the result in the
    // same pair of registers.
    R_PA_HI = 0x218,
    R_PA_LO = 0x21c,
    R_VA_HI = 0x224,
    R_VA_LO = 0x228
};

constexpr u_int32_t kSem = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;
constexpr u_int32_t kFerroxSyndrome = 0x7u;  // control word after completion
constexpr u_int32_t kSwitchSyndrome = 0xffu;
constexpr u_int32_t kConfigBase = 0x88000000u;
constexpr u_int64_t kWin = HMA_GW_WINDOW_BYTES;

// clang-format off
const char* const kErrNames[HME_LAST] = {
    "HME_OK",
    "HME_BAD_PARAMS",
    "HME_CR_ERROR",
    "HME_INVAL",
    "HME_NOT_IMPLEMENTED",
    "HME_TIMEOUT",
    "HME_BAD_ALIGN",
    "HME_GW_LOCKED",
    "HME_MEMACCESS",
    "HME_ILLEGAL_DEV_ID",
    "HME_DEVICE_ERROR",
    "HME_FILE_ERROR",
    "HME_MEM_ALLOC_FAILURE",
    "HME_HW_SYNDROM",
    "HME_ILLEGAL_ACCESS_METHOD",
};
// clang-format on

u_int32_t swap32(u_int32_t v) { return __builtin_bswap32(v); }

// Block address of the gateway in use. It is looked up on each access, so a change of HMO_OB_GW
// takes effect at the next register access.
u_int32_t gw_base(const HcaMemAccess* hma) { return static_cast<u_int32_t>(hma->opt[HMO_OB_GW]); }

// Gives the gateway semaphore back; the handle no longer holds it.
bool give_back(HcaMemAccess* hma) {
    // own_lock is cleared only after the write succeeds, so hma_release_own_semaphore can try
    // again after a failed release.
    if (mwrite4(hma->mf, gw_base(hma) + HMA_GW_CTRL, 0) != 4) return false;
    hma->own_lock = 0;
    return true;
}

// Best-effort release of the gateway semaphore on a failure path: the
// request's own error is what the caller gets.
void release_quietly(HcaMemAccess* hma) { give_back(hma); }

bool wr(HcaMemAccess* hma, u_int32_t off, u_int32_t v) { return mwrite4(hma->mf, gw_base(hma) + off, v) == 4; }

// Drops everything hma_init_table built: mapped pages (only those that
// were mapped), the page pointers, the table and the memory device.
void release_table(HcaMemAccess* hma) {
    // Needs the page count and page size the table was built with, so it must run before either is
    // changed. Entries that were never mapped are null from calloc and are skipped, which lets it
    // clean up a half-built table.
    if (hma->mmap_res) {
        for (u_int64_t i = 0; i < hma->ma_size_pages; ++i) {
            if (hma->mmap_res[i]) dvio_os().munmap(hma->mmap_res[i], hma->page_size);
        }
        free(hma->mmap_res);
        hma->mmap_res = nullptr;
    }
    free(hma->pa);
    hma->pa = nullptr;
    if (hma->fd >= 0) {
        dvio_os().close(hma->fd);
        hma->fd = -1;
    }
    hma->ma_size_pages = 0;
}

void preset_options(HcaMemAccess* hma) {
    for (int i = 0; i < HMO_LAST; ++i) hma->opt[i] = 0;
}

// The page range [addr, addr + len) lies inside the translation table.
bool in_table(const HcaMemAccess* hma, u_int64_t addr, u_int64_t len) {
    // Compares by subtraction so that addr + len cannot overflow. With a base of 0x10000 and two
    // pages of 4096, address 0x11ff0 leaves 0x10 bytes, so a length of 0x20 is refused.
    if (!hma->pa || hma->page_size == 0 || addr < hma->ma_base) return false;
    u_int64_t off = addr - hma->ma_base;
    if (hma->ma_size_pages > UINT64_MAX / hma->page_size) return false;
    u_int64_t total = hma->ma_size_pages * hma->page_size;
    return off <= total && len <= total - off;
}

// Takes the outbound-gateway semaphore.
int take_semaphore(HcaMemAccess* hma) {
    // A read that shows bit 31 clear has taken the semaphore. With a retry count of 3 there are at
    // most 4 reads, and each value is kept in last_status for hma_get_last_status.
    const u_int32_t ctl = gw_base(hma) + HMA_GW_CTRL;
    u_int32_t v = 0;
    if (mread4(hma->mf, ctl, &v) != 4) return HME_CR_ERROR;
    hma->last_status = v;
    if (!(v & kSem)) return HME_OK;
    const u_int64_t retries = hma->opt[HMO_LOCK_RETRY];
    // A retry count of 0 means a single attempt with no waiting.
    if (retries == 0) return HME_GW_LOCKED;
    for (u_int64_t i = 0; i < retries; ++i) {
        // Held by another agent: a stop ends the wait without the lock.
        if (dvio_stop_requested()) return HME_GW_LOCKED;
        if (mread4(hma->mf, ctl, &v) != 4) return HME_CR_ERROR;
        hma->last_status = v;
        if (!(v & kSem)) return HME_OK;
    }
    printf("Still locked, calling timeout error\n");
    return HME_TIMEOUT;
}

}  // namespace

bool hma_is_ferrox(dm_dev_id_t t) { return dm_family_of(t) == DM_FAMILY_FERROX; }

bool hma_is_switch(dm_dev_id_t t) { return dm_family_of(t) == DM_FAMILY_SWITCH; }

// ---- open and close ----

int hma_opend(HcaMemAccess** hma, mfile* mf, HmaOpenOpt openop) {
    if (!hma) return HME_BAD_PARAMS;
    HcaMemAccess* h = static_cast<HcaMemAccess*>(calloc(1, sizeof(HcaMemAccess)));
    if (!h) return HME_MEM_ALLOC_FAILURE;
    // calloc leaves 0, which is a valid descriptor. Without -1 here release_table would close a
    // file this handle never opened.
    h->fd = -1;
    preset_options(h);
    u_int32_t hw_id = 0, rev = 0;
    // On failure the device handle stays open and still belongs to the caller; hma_open closes it
    // itself in that case.
    if (!mf || dm_get_device_id(mf, &h->dev_type, &hw_id, &rev) != 0) {
        free(h);
        return HME_ILLEGAL_DEV_ID;
    }
    h->ma_size_pages = 0;
    h->mf = mf;
    h->openop = openop;
    h->opt[HMO_FREE_ON_CLOSE] = 1;
    // Each known device kind gets its default gateway block. Other kinds keep 0, and has_ob_gw
    // then refuses gateway requests until HMO_OB_GW is set through hma_set_opt.
    if (hma_is_ferrox(h->dev_type)) {
        h->opt[HMO_OB_GW] = HMGW_TCU;
    } else if (h->dev_type == DeviceKurren || h->dev_type == DeviceTrelle) {
        h->opt[HMO_OB_GW] = SMGW_KUR;
    } else if (h->dev_type == DeviceGorv) {
        h->opt[HMO_OB_GW] = SMGW_GORV;
    }
    h->opt[HMO_LOCK_RETRY] = HMA_DEFAULT_LOCK_RETRY;
    h->opt[HMO_IGNORE_LOCK] = 0;
    // The environment can pick another gateway block, on Ferrox only. The names must match
    // exactly, including case, and an unknown one leaves the default in force.
    if (hma_is_ferrox(h->dev_type)) {
        const char* name = "HMA_OB_GW";
        const char* env = getenv(name);
        if (env) {
            static const struct {
                const char* value;
                u_int32_t base;
            } kBlocks[] = {{"LDB", HMGW_LDB}, {"TCU", HMGW_TCU}, {"TPT", HMGW_TPT}, {"SXD", HMGW_SXD}};
            bool found = false;
            for (const auto& b : kBlocks) {
                if (strcmp(env, b.value) == 0) {
                    h->opt[HMO_OB_GW] = b.base;
                    found = true;
                    break;
                }
            }
            if (!found) {
                fprintf(stderr, "-W- Bad value in env var %s (%s) expecting LDB|TCU|TPT|SXD. Ignoring.\n", name, env);
            }
        }
    }
    *hma = h;
    return HME_OK;
}

// Returns 0 for a file that is missing, empty or cannot be measured, and -1 for one too large for
// an int. hma_open treats all of these as HME_FILE_ERROR.
int FileSize(const char* file_dev) {
    FILE* f = file_dev ? fopen(file_dev, "rb") : nullptr;
    if (!f) return 0;
    long size = 0;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    fclose(f);
    if (size < 0) return 0;
    // The image is sized by an int; a larger file cannot be loaded.
    if (size > INT32_MAX) return -1;
    return static_cast<int>(size);
}

int hma_open(HcaMemAccess** hma, const char* file_dev, HmaOpenOpt openop) {
    if (!hma || !file_dev) return HME_BAD_PARAMS;
    // The upper check relies on HMO_DMEM being the last open mode in the enum.
    if (static_cast<int>(openop) < 0 || openop > HMO_DMEM) return HME_ILLEGAL_ACCESS_METHOD;
    if (openop != HMO_FILE) {
        mfile* mf = mopen(file_dev);
        if (!mf) return HME_DEVICE_ERROR;
        int rc = hma_opend(hma, mf, openop);
        if (rc != HME_OK) {
            mclose(mf);
            return rc;
        }
        (*hma)->opt[CLOSE_ON_EXIT] = 1;
        (*hma)->opt[HMO_LOCK_RETRY] = HMA_DEFAULT_LOCK_RETRY;
        return HME_OK;
    }
    // File mode loads the whole image into memory. Later reads and writes work on that copy, and
    // hma_close frees it.
    int size = FileSize(file_dev);
    if (size <= 0) return HME_FILE_ERROR;
    FILE* f = fopen(file_dev, "rb");
    if (!f) return HME_FILE_ERROR;
    u_int8_t* buf = static_cast<u_int8_t*>(malloc(static_cast<size_t>(size)));
    HcaMemAccess* h = static_cast<HcaMemAccess*>(calloc(1, sizeof(HcaMemAccess)));
    if (!buf || !h) {
        free(buf);
        free(h);
        fclose(f);
        return HME_MEM_ALLOC_FAILURE;
    }
    // A short read is an error, for example when the file shrank after it was measured.
    if (fread(buf, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        free(buf);
        free(h);
        fclose(f);
        return HME_FILE_ERROR;
    }
    preset_options(h);
    h->fd = -1;
    h->ma_size_pages = 0;
    h->memarray = buf;
    h->arraysize = size;
    h->openop = HMO_FILE;
    h->opt[HMO_FREE_ON_CLOSE] = 1;
    if (fclose(f) != 0) {
        free(buf);
        free(h);
        return HME_FILE_ERROR;
    }
    *hma = h;
    return HME_OK;
}

// The table goes first, then the device handle, which is closed only if CLOSE_ON_EXIT is set, as
// hma_open does. After a plain hma_opend the device handle remains the caller's to close.
int hma_close(HcaMemAccess* hma) {
    if (!hma) return HME_BAD_PARAMS;
    if (hma->openop == HMO_FILE) {
        free(hma->memarray);
        hma->memarray = nullptr;
        hma->arraysize = 0;
        // With HMO_FREE_ON_CLOSE cleared, the caller keeps the handle's memory; the image pointer
        // is already null, so a second close does not free it twice.
        if (hma->opt[HMO_FREE_ON_CLOSE] == 1) free(hma);
        return HME_OK;
    }
    release_table(hma);
    if (hma->opt[CLOSE_ON_EXIT] && hma->mf) {
        int rc = mclose(hma->mf);
        // mclose releases the device handle whatever it returns.
        hma->mf = nullptr;
        if (rc != 0) return HME_FILE_ERROR;
    }
    if (hma->opt[HMO_FREE_ON_CLOSE] == 1) free(hma);
    return HME_OK;
}

// ---- options and status ----

int hma_set_opt(HcaMemAccess* hma, HmaOpt opt, u_int64_t val) {
    if (!hma || static_cast<int>(opt) < 0 || opt > HMO_LAST) return HME_BAD_PARAMS;
    hma->opt[opt] = val;
    // Remembers that the block was chosen by hand, which makes has_ob_gw accept a device outside
    // the two known families.
    if (opt == HMO_OB_GW) hma->ob_gw_explicit = 1;
    return HME_OK;
}

int hma_get_opt(HcaMemAccess* hma, HmaOpt opt, u_int64_t* val) {
    if (!hma || !val || static_cast<int>(opt) < 0 || opt > HMO_LAST) return HME_BAD_PARAMS;
    *val = hma->opt[opt];
    return HME_OK;
}

// Reports the control word last read by take_semaphore or by the busy poll in ActivateGw. Requests
// on Brask devices do not update it.
int hma_get_last_status(HcaMemAccess* hma, u_int32_t* status) {
    if (!hma || !status) return HME_BAD_PARAMS;
    *status = hma->last_status;
    return HME_OK;
}

const char* hma_err2str(int err_code) {
    // Callers put the text straight into messages, so an unknown code gets a
    // text too rather than a null.
    if (err_code < 0 || err_code >= HME_LAST) return "Unknown error";
    // The table is indexed by the code itself, so its order must follow the HME_ values.
    return kErrNames[err_code];
}

static bool has_ob_gw(const HcaMemAccess* hma) {
    return hma_is_ferrox(hma->dev_type) || hma_is_switch(hma->dev_type) || hma->ob_gw_explicit;
}

// Clears the semaphore whoever holds it. hma_release_own_semaphore is the one that first checks
// that this handle took it.
int hma_clear_semaphore(HcaMemAccess* hma) {
    if (!hma) return HME_BAD_PARAMS;
    if (!has_ob_gw(hma)) return HME_ILLEGAL_DEV_ID;
    return give_back(hma) ? HME_OK : HME_CR_ERROR;
}

int hma_release_own_semaphore(HcaMemAccess* hma) {
    if (!hma) return HME_BAD_PARAMS;
    if (!hma->own_lock) return HME_OK;
    return hma_clear_semaphore(hma);
}

// ---- the outbound gateway ----

int ActivateGw(HcaMemAccess* hma, u_int32_t active_obgw, u_int8_t cmd) {
    // Starts the command and waits for it. On success the semaphore remains held for the next
    // chunk; on a failure after the start it has already been given back or its release tried, so
    // callers return the code as it is.
    if (!hma) return HME_BAD_PARAMS;
    const u_int32_t ctl = gw_base(hma) + HMA_GW_CTRL;
    const bool ferrox = hma_is_ferrox(hma->dev_type);
    u_int32_t w;
    if (ferrox) {
        // Ferrox takes a 5-bit command in bits 29-25: a fill, command 4, adds 0x08000000 and gives
        // 0xC8000000 with the semaphore and busy bits.
        w = (active_obgw & ~0x3e000000u) | ((static_cast<u_int32_t>(cmd) << 25) & 0x3e000000u);
    } else {
        // A switch has a single command bit, bit 29, next to the byte count from active_obgw. A
        // read of 64 bytes gives 0x00010000 | 0x20000000 | 0xC0000000 = 0xE0010000.
        w = (active_obgw & ~0x20000000u) | ((static_cast<u_int32_t>(cmd) << 29) & 0x20000000u);
    }
    w |= kSem | kBusy;
    // The start sets the semaphore whether or not the lock was asked for.
    hma->own_lock = 1;
    if (mwrite4(hma->mf, ctl, w) != 4) {
        release_quietly(hma);
        return HME_CR_ERROR;
    }
    const GwPoll poll = gw_poll_clear(hma->mf, ctl, kBusy, HMA_BUSY_POLLS, &hma->last_status);
    if (poll == GwPoll::CrError) {
        release_quietly(hma);
        return HME_CR_ERROR;
    }
    if (poll == GwPoll::Timeout) {
        // A failed release outranks the timeout: the caller gets HME_CR_ERROR and nothing is
        // printed.
        if (!give_back(hma)) return HME_CR_ERROR;
        printf("timeout waiting for busy..\n");
        return HME_TIMEOUT;
    }
    const u_int32_t v = hma->last_status;
    // Ferrox reports errors in the low 3 bits of the control word for every command. On switches
    // the low 8 bits are checked only for reads, where cmd is 1.
    if ((ferrox && (v & kFerroxSyndrome)) || (hma_is_switch(hma->dev_type) && cmd && (v & kSwitchSyndrome))) {
        if (!give_back(hma)) return HME_CR_ERROR;
        return HME_HW_SYNDROM;
    }
    return HME_OK;
}

int hma_command(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data, u_int32_t key, bool ctlkey,
                u_int32_t Pd, u_int32_t Qpn, HmaOpc Opcode, u_int64_t* pa) {
    if (!hma) return HME_BAD_PARAMS;
    const bool ferrox = hma_is_ferrox(hma->dev_type);
    const bool sw = hma_is_switch(hma->dev_type);
    // A device kind without an outbound gateway has no block at 0.
    if (!has_ob_gw(hma)) return HME_ILLEGAL_DEV_ID;
    const u_int32_t B = gw_base(hma);
    // The base offset is added to every gateway address, including those hma_init_table passes in.
    // The memory and file modes do not use it.
    const u_int64_t A = addr + hma->opt[HMO_BASE_OFFSET];
    if ((A % 4) && (len % 4) && len) return HME_BAD_ALIGN;

    u_int8_t cmd;
    // Switches know only read and write. A fill is sent as a write, and a translation is refused.
    if (sw) {
        if (Opcode == HMO_READ) {
            cmd = 1;
        } else if (Opcode == HMO_WRITE || Opcode == HMO_MEMSET) {
            cmd = 0;
        } else {
            printf("-E- not implemented CMD on kurren or trelle%d\n", static_cast<int>(Opcode));
            return HME_BAD_PARAMS;
        }
    } else {
        cmd = Opcode == HMO_MEMSET ? 4 : static_cast<u_int8_t>(Opcode);
    }
    if (len && Opcode != HMO_TRASL && !data) return HME_BAD_PARAMS;
    const bool virt = hma->opt[HMO_VIRTUAL] != 0;
    // The program translates: every page of the request must be in the table.
    if (virt && !ferrox && len) {
        if (hma->page_size == 0 || !hma->pa || A + len < A) return HME_BAD_PARAMS;
        // With 4096-byte pages, address 0x1ff0 and length 0x20 end at 0x200f, so page 2 must
        // exist. The index takes off no base, which fits the ma_base of 0 that hma_init_table sets
        // when HMO_VIRTUAL is 1.
        u_int64_t last_page = (A + len - 1) / hma->page_size;
        if (last_page >= hma->ma_size_pages) return HME_BAD_PARAMS;
    }

    // With HMO_IGNORE_LOCK set the semaphore is not waited for, though ActivateGw still sets its
    // bit with each start.
    if (!hma->opt[HMO_IGNORE_LOCK]) {
        int rc = take_semaphore(hma);
        if (rc != HME_OK) return rc;
        hma->own_lock = 1;
    }
    // From here on every failure gives the semaphore back.
    auto fail = [hma](int rc) {
        release_quietly(hma);
        return rc;
    };

    std::vector<u_int32_t> window(HMA_GW_WINDOW_BYTES / 4);
    bool pattern_written = false;
    u_int64_t off = 0;
    // With a length of 0 the loop never runs, so a translation would leave *pa untouched;
    // hma_init_table therefore passes 4.
    while (off < len) {
        u_int64_t n = len - off < kWin ? len - off : kWin;
        const u_int64_t cur = A + off;
        // Ferrox translates by itself and gets the virtual address with its Pd and Qpn. In the
        // other branch a physical address is written, looked up in the page table first when the
        // request is virtual.
        if (virt && ferrox) {
            if (!wr(hma, R_VA_LO, static_cast<u_int32_t>(cur)) ||
                !wr(hma, R_VA_HI, static_cast<u_int32_t>(cur >> 32)) || !wr(hma, R_PD, Pd) || !wr(hma, R_QPN, Qpn)) {
                return fail(HME_CR_ERROR);
            }
        } else {
            u_int64_t phys = cur;
            if (virt) {
                u_int64_t page = cur / hma->page_size;
                u_int64_t in_page = cur % hma->page_size;
                phys = hma->pa[page] + in_page;
                // A chunk stops at the page end, because the next page may lie elsewhere. At
                // offset 0xff0 of a 4096-byte page, a chunk of 0x40 is cut to 0x10.
                if (n > hma->page_size - in_page) n = hma->page_size - in_page;
            }
            if (!wr(hma, R_PA_LO, static_cast<u_int32_t>(phys)) ||
                !wr(hma, R_PA_HI, static_cast<u_int32_t>(phys >> 32))) {
                return fail(HME_CR_ERROR);
            }
        }
        u_int32_t active = 0;
        if (ferrox) {
            // The configuration word is rebuilt for each chunk. A physical request with Qpn 0 and
            // no options gives 0x88000000 | 0x8 | 0x40 = 0x88000048.
            u_int32_t cfg = kConfigBase;
            if (!virt) cfg |= 0x8;
            if (virt && ctlkey) cfg |= 0x10;
            if (((Qpn >> 24) & 1) == 0 || hma->opt[HMO_IGNORE_PD]) cfg |= 0x40;
            if (hma->opt[HMO_ATC_REQ]) cfg |= 0x400;
            if (!wr(hma, R_COUNT, static_cast<u_int32_t>(n << 16) & 0x03ff0000u) || !wr(hma, R_CONFIG, cfg)) {
                return fail(HME_CR_ERROR);
            }
            if (virt && !wr(hma, R_KEY, key)) return fail(HME_CR_ERROR);
        } else {
            // Places the count in bits 19-10 of the control word: 64 bytes become 0x00010000.
            active = static_cast<u_int32_t>(n << 10) & 0x000ffc00u;
            if (!wr(hma, R_CONFIG, kConfigBase)) return fail(HME_CR_ERROR);
        }

        // The window moves whole words, so 6 bytes are transferred as 2 words. The count given to
        // the gateway is still the exact 6.
        const int words = static_cast<int>((n + 3) / 4);
        const int bytes = words * 4;
        if (Opcode == HMO_READ) {
            int rc = ActivateGw(hma, active, cmd);
            // Returned directly and not through fail, since ActivateGw has already dealt with the
            // semaphore.
            if (rc != HME_OK) return rc;
            if (mread4_block(hma->mf, B, window.data(), bytes) != bytes) return fail(HME_CR_ERROR);
            // Puts the bytes in memory order on a little-endian host, so that a partial last word
            // keeps its first bytes in the memcpy below.
            for (int i = 0; i < words; ++i) window[i] = swap32(window[i]);
            // Only the bytes asked for reach the caller's buffer.
            memcpy(data + off, window.data(), n);
        } else if (Opcode == HMO_TRASL) {
            int rc = ActivateGw(hma, active, cmd);
            if (rc != HME_OK) return rc;
            u_int32_t lo = 0, hi = 0;
            if (mread4(hma->mf, B + R_PA_LO, &lo) != 4 || mread4(hma->mf, B + R_PA_HI, &hi) != 4) {
                return fail(HME_CR_ERROR);
            }
            if (pa) *pa = (static_cast<u_int64_t>(hi) << 32) | lo;
            // One result is all a translation gives: the physical address of the start. The
            // remaining length is ignored, and the code after the loop gives the semaphore back.
            break;
        } else if (Opcode == HMO_WRITE || !pattern_written) {
            // A fill writes its pattern once, for as many bytes as any of
            // its chunks can use; later chunks only repeat the command.
            u_int64_t fill = Opcode == HMO_WRITE ? n : (len < kWin ? len : kWin);
            const int fwords = static_cast<int>((fill + 3) / 4);
            // Zeroes what an earlier chunk left behind, so the padding of a partial last word is
            // defined.
            std::fill(window.begin(), window.end(), 0);
            memcpy(window.data(), Opcode == HMO_WRITE ? data + off : data, fill);
            for (int i = 0; i < fwords; ++i) window[i] = swap32(window[i]);
            if (mwrite4_block(hma->mf, B, window.data(), fwords * 4) != fwords * 4) return fail(HME_CR_ERROR);
            pattern_written = true;
            int rc = ActivateGw(hma, active, cmd);
            if (rc != HME_OK) return rc;
        } else {
            // The fill pattern is still in the window; only the address and count registers have
            // changed.
            int rc = ActivateGw(hma, active, cmd);
            if (rc != HME_OK) return rc;
        }
        off += n;
    }
    // Even a finished request is reported as failed when the semaphore cannot be given back.
    return give_back(hma) ? HME_OK : HME_CR_ERROR;
}

// ---- memory and file modes ----

int hma_command_mem(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data, bool Read) {
    if (!hma) return HME_BAD_PARAMS;
    if (hma->openop != HMO_MEM && hma->openop != HMO_FMEM && hma->openop != HMO_DMEM) {
        return HME_ILLEGAL_ACCESS_METHOD;
    }
    if (len == 0) return HME_OK;
    // The whole range is checked before anything moves, so the page index stays inside the table
    // in the loop below.
    if (!data || !in_table(hma, addr, len)) return HME_BAD_PARAMS;
    const u_int64_t ps = hma->page_size;
    const u_int64_t off = addr - hma->ma_base;
    u_int64_t page = off / ps;
    u_int64_t start = off % ps;
    u_int64_t done = 0;
    while (done < len) {
        // Each step ends at a page border, because neighbouring table entries may point to
        // unrelated physical pages. An error in a later page leaves the earlier pages already
        // transferred.
        u_int64_t n = ps - start < len - done ? ps - start : len - done;
        if (hma->openop == HMO_MEM) {
            if (!hma->mmap_res || !hma->mmap_res[page]) return HME_MEMACCESS;
            u_int8_t* p = reinterpret_cast<u_int8_t*>(hma->mmap_res[page]) + start;
            if (Read) {
                memcpy(data + done, p, n);
            } else {
                memcpy(p, data + done, n);
            }
        } else {
            if (hma->fd < 0) return HME_MEMACCESS;
            // The physical address serves directly as the file position in the memory device.
            const off_t at = static_cast<off_t>(hma->pa[page] + start);
            if (Read) {
                // A short count is a failure and is not retried.
                if (dvio_os().pread(hma->fd, data + done, n, at) != static_cast<ssize_t>(n)) return HME_MEMACCESS;
            } else {
                // Writes go out in units of 4 bytes: 10 bytes become 4, 4 and 2.
                for (u_int64_t k = 0; k < n; k += 4) {
                    // The tail goes with its own length, never past the buffer.
                    size_t m = n - k < 4 ? static_cast<size_t>(n - k) : 4;
                    if (dvio_os().pwrite(hma->fd, data + done + k, m, at + static_cast<off_t>(k)) !=
                        static_cast<ssize_t>(m)) {
                        return HME_MEMACCESS;
                    }
                }
            }
        }
        done += n;
        ++page;
        // Only the first page can begin in the middle.
        start = 0;
    }
    return HME_OK;
}

int hma_file_command(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data, bool Read) {
    if (!hma) return HME_BAD_PARAMS;
    if (len == 0) return HME_OK;
    if (!data || !hma->memarray || hma->arraysize <= 0) return HME_BAD_PARAMS;
    const u_int64_t size = static_cast<u_int64_t>(hma->arraysize);
    const u_int64_t base = static_cast<u_int32_t>(hma->opt[HMO_FILE_BASE_OFFSET]);
    // Checked step by step so that no sum can overflow. For an image of 100 bytes, address 40 and
    // base offset 10, a length of 50 just fits and 51 is refused.
    if (addr > size || base > size - addr || len > size - addr - base) return HME_BAD_PARAMS;
    u_int8_t* p = hma->memarray + base + addr;
    if (Read) {
        memcpy(data, p, len);
    } else {
        memcpy(p, data, len);
    }
    return HME_OK;
}

// ---- dispatch ----

namespace {

// Takes the remaining parameters, such as keys, Pd and Qpn, from the handle's options, so these
// must be set before the request. No result pointer is passed, so translations do not come through
// here.
int dispatch(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data, HmaOpc op) {
    switch (hma->openop) {
        case HMO_HCA:
            if (hma->dev_type == DeviceBrask) {
                return brask_hma_command(hma, static_cast<u_int16_t>(hma->opt[HMO_GVMI]), addr, len, data,
                                         static_cast<u_int32_t>(hma->opt[HMO_MKEY]), hma->opt[HMO_MTT_PTR],
                                         (hma->opt[HMO_MKEY_MODE] & 0xff) != 0, op, nullptr);
            }
            return hma_command(hma, addr, len, data, static_cast<u_int32_t>(hma->opt[HMO_KEY]),
                               (hma->opt[HMO_CTL_KEY] & 0xff) != 0, static_cast<u_int32_t>(hma->opt[HMO_PD]),
                               static_cast<u_int32_t>(hma->opt[HMO_QPN]), op, nullptr);
        case HMO_FILE:
        case HMO_MEM:
        case HMO_FMEM:
        case HMO_DMEM: {
            // In these modes anything but a read is a write; a fill is a series of writes from the
            // same pattern.
            const bool read = op == HMO_READ;
            auto one = [&](u_int64_t a, u_int64_t n, u_int8_t* d) {
                return hma->openop == HMO_FILE ? hma_file_command(hma, a, n, d, read)
                                               : hma_command_mem(hma, a, n, d, read);
            };
            // A read or write goes through in one call, since data then holds all len bytes. The
            // pattern of a fill is only one window long and must be cut up.
            if (op != HMO_MEMSET) return one(addr, len, data);
            // The fill covers all of `len`, taking the pattern in pieces.
            for (u_int64_t off = 0; off < len; off += HMA_GW_WINDOW_BYTES) {
                u_int64_t n = len - off < kWin ? len - off : kWin;
                int rc = one(addr + off, n, data);
                if (rc != HME_OK) return rc;
            }
            return HME_OK;
        }
    }
    return HME_ILLEGAL_ACCESS_METHOD;
}

}  // namespace

int hma_read(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data) {
    if (!hma || !data) return HME_BAD_PARAMS;
    return dispatch(hma, addr, len, data, HMO_READ);
}

int hma_write(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data) {
    if (!hma || !data) return HME_BAD_PARAMS;
    return dispatch(hma, addr, len, data, HMO_WRITE);
}

int hma_memset(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t data) {
    if (!hma) return HME_BAD_PARAMS;
    // The pattern is one window long however large len is. brask_hma_command_memset copies
    // PXT_GW_MAX_BYTES (256) from it, so the window must not be smaller than that.
    u_int8_t* pattern = static_cast<u_int8_t*>(malloc(HMA_GW_WINDOW_BYTES));
    if (!pattern) return HME_MEM_ALLOC_FAILURE;
    memset(pattern, data, HMA_GW_WINDOW_BYTES);
    int rc = dispatch(hma, addr, len, pattern, HMO_MEMSET);
    free(pattern);
    return rc;
}

// ---- memory tables ----

int hma_init_table(HcaMemAccess* hma, u_int64_t ma_base, u_int64_t ma_size_bytes) {
    if (!hma) return HME_BAD_PARAMS;
    // The mode first: a file handle gets no table at all.
    if (hma->openop != HMO_HCA && hma->openop != HMO_MEM && hma->openop != HMO_FMEM && hma->openop != HMO_DMEM) {
        return HME_ILLEGAL_ACCESS_METHOD;
    }
    // A second table replaces the first.
    release_table(hma);

    const u_int32_t key = static_cast<u_int32_t>(hma->opt[HMO_KEY]);
    const bool ctlkey = (hma->opt[HMO_CTL_KEY] & 0xff) != 0;
    const u_int32_t pd = static_cast<u_int32_t>(hma->opt[HMO_PD]);
    const u_int32_t qpn = static_cast<u_int32_t>(hma->opt[HMO_QPN]);
    const u_int32_t mkey = static_cast<u_int32_t>(hma->opt[HMO_MKEY]);
    const u_int64_t mtt_ptr = hma->opt[HMO_MTT_PTR];
    const bool mkey_mode = (hma->opt[HMO_MKEY_MODE] & 0xff) != 0;
    const u_int16_t gvmi = static_cast<u_int16_t>(hma->opt[HMO_GVMI]);
    const u_int64_t virt = hma->opt[HMO_VIRTUAL];
    const long ps_host = getpagesize();
    // The host's page size is the unit of the table, since HMO_MEM maps each entry as one host
    // page.
    hma->page_size = ps_host > 0 ? static_cast<u_int64_t>(ps_host) : 4096;
    const u_int64_t ps = hma->page_size;

    const bool ferrox = hma_is_ferrox(hma->dev_type);
    const bool brask = hma->dev_type == DeviceBrask;
    const bool sw = hma_is_switch(hma->dev_type);
    const bool tlb_mode = sw && virt == 1;
    const u_int64_t given_base = ma_base;
    u_int64_t pages;
    if (ferrox || brask) {
        // The start is rounded down to a page and the lost part added to the span. With 4096-byte
        // pages, base 0x1800 and size 0x1000 give base 0x1000, span 0x1800 and 2 pages.
        u_int64_t base = ma_base & ~(ps - 1);
        if (ma_base + ma_size_bytes < ma_base) return HME_BAD_PARAMS;
        u_int64_t span = ma_base + ma_size_bytes - base;
        hma->ma_base = base;
        pages = span / ps + (span % ps ? 1 : 0);
    } else {
        // For a virtual switch table, ma_base is where the table itself lies and not the address
        // it describes, so addresses count from 0 and given_base keeps the location.
        hma->ma_base = virt == 1 ? 0 : ma_base;
        pages = ma_size_bytes / ps + (ma_size_bytes % ps ? 1 : 0);
    }
    if (pages > SIZE_MAX / sizeof(u_int64_t)) return HME_MEM_ALLOC_FAILURE;
    // At least one entry is allocated, because calloc with a count of 0 may return null and would
    // look like a lack of memory.
    hma->pa = static_cast<u_int64_t*>(calloc(pages ? pages : 1, sizeof(u_int64_t)));
    if (!hma->pa) return HME_MEM_ALLOC_FAILURE;
    // Set only once the table exists. If a later step fails, the next hma_init_table or hma_close
    // uses this count to release what was built.
    hma->ma_size_pages = pages;

    if (hma->openop == HMO_MEM) {
        hma->mmap_res = static_cast<u_int32_t**>(calloc(pages ? pages : 1, sizeof(u_int32_t*)));
        if (!hma->mmap_res) return HME_MEM_ALLOC_FAILURE;
    }
    if (hma->openop != HMO_HCA) {
        const char* path = hma->openop == HMO_DMEM ? "/dev/emmap_range" : "/dev/mem";
        hma->fd = dvio_os().open(path, O_RDWR, 0);
        if (hma->fd < 0) {
            hma->fd = -1;
            printf(hma->openop == HMO_DMEM ? "can not access /dev/emmap_rang\n" : "can not access /dev/mem\n");
            return HME_MEMACCESS;
        }
    }
    if (tlb_mode) {
        // The table lies in device memory: read it through the gateway,
        // whatever the mode of the handle.
        hma->opt[HMO_VIRTUAL] = 0;
        int rc = HME_OK;
        if (pages) {
            // Each page has an 8-byte entry, so 3 pages need 24 bytes. HMO_VIRTUAL is 0 during the
            // read because the lookup would otherwise use the very table being loaded.
            rc = hma_command(hma, given_base, pages * 8, reinterpret_cast<u_int8_t*>(hma->pa), key, ctlkey, pd, qpn,
                             HMO_READ, nullptr);
        }
        // Restored before the result is checked, so a failed read does not leave the handle in
        // physical mode.
        hma->opt[HMO_VIRTUAL] = virt;
        if (rc != HME_OK) return rc;
    }
    for (u_int64_t i = 0; i < pages; ++i) {
        const u_int64_t P = hma->ma_base + i * ps;
        if (ferrox) {
            // The 4 bytes only make the loop in hma_command run once; no data moves, so a null
            // buffer is allowed.
            int rc = hma_command(hma, P, 4, nullptr, key, ctlkey, pd, qpn, HMO_TRASL, &hma->pa[i]);
            if (rc != HME_OK) return rc;
        } else if (brask) {
            int rc = brask_hma_command(hma, gvmi, P, 4, nullptr, mkey, mtt_ptr, mkey_mode, HMO_TRASL, &hma->pa[i]);
            if (rc != HME_OK) return rc;
        } else if (tlb_mode) {
            // The entries are big-endian. hma_command has left their bytes in memory order, so
            // bytes 00 00 00 01 23 45 60 00 become 0x123456000 on a little-endian host.
            hma->pa[i] = __builtin_bswap64(hma->pa[i]);
        } else if (sw) {
            // Without a table to read, addresses are taken as physical and each page maps to
            // itself.
            hma->pa[i] = P;
        } else {
            return HME_ILLEGAL_DEV_ID;
        }
        if (hma->openop == HMO_MEM) {
            // Pages are mapped one by one, since their physical addresses need not be adjacent.
            // mmap needs a page-aligned offset, so each entry must be a multiple of the page size.
            void* m = dvio_os().mmap(nullptr, ps, PROT_READ | PROT_WRITE, MAP_SHARED, hma->fd,
                                     static_cast<off_t>(hma->pa[i]));
            if (m == MAP_FAILED) {
                printf("-D- HME_MEMACCESS = %d\n", HME_MEMACCESS);
                return HME_MEMACCESS;
            }
            hma->mmap_res[i] = static_cast<u_int32_t*>(m);
        }
    }
    return HME_OK;
}

// Only checks that the device is a switch. The base is read as a table in device memory only if
// HMO_VIRTUAL is already 1; otherwise hma_init_table takes it as the start of a physical range.
int hma_init_table_tlb(HcaMemAccess* hma, u_int64_t tlb_base, u_int64_t tlb_size_bytes) {
    if (!hma) return HME_BAD_PARAMS;
    if (!hma_is_switch(hma->dev_type)) return HME_ILLEGAL_DEV_ID;
    return hma_init_table(hma, tlb_base, tlb_size_bytes);
}
