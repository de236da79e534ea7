#include "brask_memaccess.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr u_int32_t kSem = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;
constexpr u_int32_t kStart = 0xC0000000u;
constexpr u_int32_t kFixedWord = 0xFFFFFFFEu;
constexpr u_int64_t kMax = PXT_GW_MAX_BYTES;

u_int32_t swap32(u_int32_t v) { return __builtin_bswap32(v); }

int wait_not_busy(HcaMemAccess* hma, u_int32_t status_addr) {
    for (int i = 0; i < BRASK_GW_BUSY_POLLS; ++i) {
        u_int32_t v = 0;
        if (mread4(hma->mf, status_addr, &v) != 4) return HME_CR_ERROR;
        if (!(v & kBusy)) return HME_OK;
    }
    return HME_TIMEOUT;
}

// Writes PXT data words 1 to 4 of a write to physical address `pa`.
int pxt_write_header(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t pa) {
    int rc;
    if ((rc = pxt_gw_write_data(hma, 1, gvmi)) != HME_OK) return rc;
    if ((rc = pxt_gw_write_data(hma, 2, kFixedWord)) != HME_OK) return rc;
    if ((rc = pxt_gw_write_data(hma, 3, static_cast<u_int32_t>(pa >> 32))) != HME_OK) return rc;
    return pxt_gw_write_data(hma, 4, static_cast<u_int32_t>(pa));
}

}  // namespace

int get_tpt_addr_type(bool virt, bool mkey_mode) {
    if (!virt) return TPT_ADDR_PHYS;
    return mkey_mode ? TPT_ADDR_MKEY : TPT_ADDR_MTT;
}

// ---- register access ----

int tpt_gw_write_data(HcaMemAccess* hma, u_int32_t dw_index, u_int32_t dw) {
    return mwrite4(hma->mf, TPT_GW_DATA + 4 * dw_index, dw) == 4 ? HME_OK : HME_CR_ERROR;
}

int tpt_gw_read_data(HcaMemAccess* hma, u_int32_t dw_index, u_int32_t* dw) {
    return mread4(hma->mf, TPT_GW_DATA + 4 * dw_index, dw) == 4 ? HME_OK : HME_CR_ERROR;
}

int pxt_gw_write_data(HcaMemAccess* hma, u_int32_t dw_index, u_int32_t dw) {
    return mwrite4(hma->mf, PXT_GW_DATA + 4 * dw_index, dw) == 4 ? HME_OK : HME_CR_ERROR;
}

int pxt_gw_read_data(HcaMemAccess* hma, u_int32_t dw_index, u_int32_t* dw) {
    return mread4(hma->mf, PXT_GW_DATA + 4 * dw_index, dw) == 4 ? HME_OK : HME_CR_ERROR;
}

int pxt_gw_write_data_block(HcaMemAccess* hma, u_int32_t start_dw_index, u_int32_t* data, int len) {
    return mwrite4_block(hma->mf, PXT_GW_DATA + 4 * start_dw_index, data, len) == len ? HME_OK : HME_CR_ERROR;
}

int pxt_gw_read_data_block(HcaMemAccess* hma, u_int32_t start_dw_index, u_int32_t* data, int len) {
    return mread4_block(hma->mf, PXT_GW_DATA + 4 * start_dw_index, data, len) == len ? HME_OK : HME_CR_ERROR;
}

int write_tpt_gw_params(HcaMemAccess* hma, const u_int32_t* tpt_gw_data) {
    for (u_int32_t i = 0; i < TPT_GW_WORDS; ++i) {
        int rc = tpt_gw_write_data(hma, i, tpt_gw_data[i]);
        if (rc != HME_OK) return rc;
    }
    return HME_OK;
}

int write_tpt_gw_addr_params(HcaMemAccess* hma, const u_int32_t* tpt_gw_data) {
    for (u_int32_t i = 22; i < TPT_GW_WORDS; ++i) {
        int rc = tpt_gw_write_data(hma, i, tpt_gw_data[i]);
        if (rc != HME_OK) return rc;
    }
    return HME_OK;
}

void set_tpt_gw_params(u_int32_t* w, int addr_type, int tpt_access_type, u_int16_t gvmi, u_int32_t mkey,
                       u_int64_t mtt_ptr) {
    w[17] |= 1u;
    w[18] |= (1u << 26) | ((static_cast<u_int32_t>(addr_type) & 3u) << 24);
    w[19] |= (1u << 31) | ((static_cast<u_int32_t>(tpt_access_type) & 7u) << 24);
    w[20] = (w[20] & 0xffff0000u) | gvmi;
    w[21] = kFixedWord;
    if (addr_type == TPT_ADDR_MTT) {
        w[24] = static_cast<u_int32_t>(mtt_ptr >> 32) & 0xffffu;
        w[25] = static_cast<u_int32_t>(mtt_ptr);
    } else {
        w[22] = mkey;
    }
}

void set_tpt_addr_params(u_int32_t* w, int addr_type, u_int64_t addr, u_int64_t len) {
    w[23] = static_cast<u_int32_t>(len);
    if (addr_type == TPT_ADDR_MTT) {
        w[22] = static_cast<u_int32_t>(addr) & 0x7fffffffu;
    } else {
        w[24] = static_cast<u_int32_t>(addr >> 32);
        w[25] = static_cast<u_int32_t>(addr);
    }
}

// ---- semaphores and activation ----

int brask_lock_gw(HcaMemAccess* hma, u_int32_t address) {
    u_int32_t v = 0;
    if (mread4(hma->mf, address, &v) != 4) return HME_CR_ERROR;
    if (!(v & kSem)) return HME_OK;
    const u_int64_t retries = hma->opt[HMO_LOCK_RETRY];
    if (retries == 0) return HME_GW_LOCKED;
    // These gateways allow one read more than the outbound gateway.
    for (u_int64_t i = 1; i < retries + 2; ++i) {
        if (mread4(hma->mf, address, &v) != 4) return HME_CR_ERROR;
        if (!(v & kSem)) return HME_OK;
    }
    return HME_TIMEOUT;
}

int brask_unlock_gw(HcaMemAccess* hma, u_int32_t address) {
    return mwrite4(hma->mf, address, 0) == 4 ? HME_OK : HME_CR_ERROR;
}

int brask_lock_gws(HcaMemAccess* hma) {
    int rc = brask_lock_gw(hma, TPT_GW_CTRL);
    if (rc != HME_OK) return rc;
    rc = brask_lock_gw(hma, PXT_GW_CTRL);
    if (rc != HME_OK) {
        brask_unlock_gw(hma, TPT_GW_CTRL);
        return rc;
    }
    return HME_OK;
}

// Both are given back even when the first release fails: a TPT semaphore
// left taken would lock every later request out. The first failure is the
// one reported.
int brask_unlock_gws(HcaMemAccess* hma) {
    const int pxt = brask_unlock_gw(hma, PXT_GW_CTRL);
    const int tpt = brask_unlock_gw(hma, TPT_GW_CTRL);
    return pxt != HME_OK ? pxt : tpt;
}

int tpt_gw_activate(HcaMemAccess* hma) {
    if (mwrite4(hma->mf, TPT_GW_CTRL, kStart) != 4) return HME_CR_ERROR;
    return wait_not_busy(hma, TPT_GW_STATUS);
}

int pxt_gw_activate_non_blocking(HcaMemAccess* hma, u_int32_t opcode, u_int32_t len) {
    u_int32_t w = kStart | ((opcode & 3u) << 28) | ((len & 0x1ffu) << 19);
    return mwrite4(hma->mf, PXT_GW_CTRL, w) == 4 ? HME_OK : HME_CR_ERROR;
}

int pxt_gw_wait(HcaMemAccess* hma) { return wait_not_busy(hma, PXT_GW_STATUS); }

int pxt_gw_activate(HcaMemAccess* hma, u_int32_t opcode, u_int32_t len) {
    int rc = pxt_gw_activate_non_blocking(hma, opcode, len);
    if (rc != HME_OK) return rc;
    return pxt_gw_wait(hma);
}

// ---- operations ----

int brask_hma_command_translate(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int32_t mkey,
                                u_int64_t mtt_ptr, bool mkey_mode, u_int64_t* pa) {
    const bool virt = (hma->opt[HMO_VIRTUAL] & 0xff) != 0;
    const int type = get_tpt_addr_type(virt, mkey_mode);
    if (type == TPT_ADDR_PHYS) {
        if (pa) *pa = addr;
        return HME_OK;
    }
    u_int32_t w[TPT_GW_WORDS] = {0};
    int rc;
    set_tpt_gw_params(w, type, TPT_ACCESS_TRANSLATE, gvmi, mkey, mtt_ptr);
    if ((rc = write_tpt_gw_params(hma, w)) != HME_OK) return rc;
    set_tpt_addr_params(w, type, addr, len);
    if ((rc = write_tpt_gw_addr_params(hma, w)) != HME_OK) return rc;
    if ((rc = tpt_gw_activate(hma)) != HME_OK) return rc;
    u_int32_t syndrome = 0, hi = 0, lo = 0, covered = 0;
    if ((rc = tpt_gw_read_data(hma, 0, &syndrome)) != HME_OK) return rc;
    if (syndrome & 0xff) {
        printf("TPT GW returned syndrome %#x\n", syndrome);
        return HME_HW_SYNDROM;
    }
    if ((rc = tpt_gw_read_data(hma, 5, &hi)) != HME_OK) return rc;
    if ((rc = tpt_gw_read_data(hma, 6, &lo)) != HME_OK) return rc;
    if (pa) *pa = (static_cast<u_int64_t>(hi) << 32) | lo;
    if ((rc = tpt_gw_read_data(hma, 3, &covered)) != HME_OK) return rc;
    if ((len >> 32) != 0 || covered != static_cast<u_int32_t>(len)) return HME_NOT_IMPLEMENTED;
    return HME_OK;
}

int brask_hma_command_read(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data,
                           u_int32_t mkey, u_int64_t mtt_ptr, bool mkey_mode) {
    if (addr & 0x3f) return HME_BAD_ALIGN;
    const bool virt = (hma->opt[HMO_VIRTUAL] & 0xff) != 0;
    const int type = get_tpt_addr_type(virt, mkey_mode);
    u_int32_t w[TPT_GW_WORDS] = {0};
    int rc;
    set_tpt_gw_params(w, type, TPT_ACCESS_PXT_READ, gvmi, mkey, mtt_ptr);
    if ((rc = write_tpt_gw_params(hma, w)) != HME_OK) return rc;
    if (len == 0) return HME_OK;
    u_int32_t buf[PXT_GW_MAX_BYTES / 4];
    for (u_int64_t off = 0; off < len;) {
        const u_int32_t n = static_cast<u_int32_t>(len - off < kMax ? len - off : kMax);
        set_tpt_addr_params(w, type, addr + off, n);
        if ((rc = write_tpt_gw_addr_params(hma, w)) != HME_OK) return rc;
        if ((rc = pxt_gw_write_data(hma, 2, kFixedWord)) != HME_OK) return rc;
        // The PXT read waits for the TPT request that feeds it.
        if ((rc = pxt_gw_activate_non_blocking(hma, PXT_OP_READ, n)) != HME_OK) return rc;
        if ((rc = tpt_gw_activate(hma)) != HME_OK) return rc;
        if ((rc = pxt_gw_wait(hma)) != HME_OK) return rc;
        u_int32_t syndrome = 0;
        if ((rc = pxt_gw_read_data(hma, 3, &syndrome)) != HME_OK) return rc;
        if (syndrome & 0xff) {
            printf("PXT GW returned syndrome %#x\n", syndrome);
            return HME_HW_SYNDROM;
        }
        if ((rc = pxt_gw_read_data_block(hma, PXT_GW_DATA_WORD, buf, static_cast<int>(n))) != HME_OK) return rc;
        for (u_int32_t i = 0; i < n / 4; ++i) buf[i] = swap32(buf[i]);
        memcpy(data + off, buf, n);
        off += n;
    }
    return HME_OK;
}

int brask_hma_command_write(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data,
                            u_int32_t mkey, u_int64_t mtt_ptr, bool mkey_mode) {
    if (len == 0) return HME_OK;
    u_int32_t buf[PXT_GW_MAX_BYTES / 4];
    for (u_int64_t off = 0; off < len;) {
        const u_int32_t n = static_cast<u_int32_t>(len - off < kMax ? len - off : kMax);
        u_int64_t P = 0;
        int rc = brask_hma_command_translate(hma, gvmi, addr + off, n, mkey, mtt_ptr, mkey_mode, &P);
        if (rc != HME_OK) return rc;
        memcpy(buf, data + off, n);
        for (u_int32_t i = 0; i < n / 4; ++i) buf[i] = swap32(buf[i]);
        if ((rc = pxt_write_header(hma, gvmi, P)) != HME_OK) return rc;
        if ((rc = pxt_gw_write_data_block(hma, PXT_GW_DATA_WORD, buf, static_cast<int>(n))) != HME_OK) return rc;
        if ((rc = pxt_gw_activate(hma, PXT_OP_WRITE, n)) != HME_OK) return rc;
        off += n;
    }
    return HME_OK;
}

int brask_hma_command_memset(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data,
                             u_int32_t mkey, u_int64_t mtt_ptr, bool mkey_mode) {
    // The pattern goes to the data words once; every byte is the same, so
    // no swapping is needed.
    if (!data) return HME_BAD_PARAMS;
    u_int32_t buf[PXT_GW_MAX_BYTES / 4];
    memcpy(buf, data, PXT_GW_MAX_BYTES);
    int rc = pxt_gw_write_data_block(hma, PXT_GW_DATA_WORD, buf, PXT_GW_MAX_BYTES);
    if (rc != HME_OK) return rc;
    if (len == 0) return HME_OK;
    for (u_int64_t off = 0; off < len;) {
        const u_int32_t n = static_cast<u_int32_t>(len - off < kMax ? len - off : kMax);
        u_int64_t P = 0;
        if ((rc = brask_hma_command_translate(hma, gvmi, addr + off, n, mkey, mtt_ptr, mkey_mode, &P)) != HME_OK) {
            return rc;
        }
        if ((rc = pxt_write_header(hma, gvmi, P)) != HME_OK) return rc;
        if ((rc = pxt_gw_activate(hma, PXT_OP_WRITE, n)) != HME_OK) return rc;
        off += n;
    }
    return HME_OK;
}

int brask_hma_command(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data,
                      u_int32_t mkey, u_int64_t mtt_ptr, bool mkey_mode, HmaOpc opcode, u_int64_t* pa) {
    if (!hma) return HME_BAD_PARAMS;
    if (hma->opt[HMO_IGNORE_PD]) return HME_BAD_PARAMS;
    if ((static_cast<u_int32_t>(addr) % 4) || (static_cast<u_int32_t>(len) % 4)) return HME_BAD_ALIGN;
    // Checked before any semaphore is taken.
    if (opcode == HMO_READ && (addr & 0x3f)) return HME_BAD_ALIGN;
    if (len && opcode != HMO_TRASL && !data) return HME_BAD_PARAMS;
    const bool virt = (hma->opt[HMO_VIRTUAL] & 0xff) != 0;
    if (get_tpt_addr_type(virt, mkey_mode) == TPT_ADDR_MTT) {
        // Address type 1 carries 31 address bits and 48 pointer bits; refuse
        // what it would silently drop.
        if (addr + len < addr || addr + len > 0x80000000ull || (mtt_ptr >> 48) != 0) return HME_BAD_PARAMS;
    }
    if (!hma->opt[HMO_IGNORE_LOCK]) {
        int rc = brask_lock_gws(hma);
        if (rc != HME_OK) return rc;
    }
    int rc;
    switch (opcode) {
        case HMO_READ:
            rc = brask_hma_command_read(hma, gvmi, addr, len, data, mkey, mtt_ptr, mkey_mode);
            break;
        case HMO_TRASL:
            rc = brask_hma_command_translate(hma, gvmi, addr, len, mkey, mtt_ptr, mkey_mode, pa);
            break;
        case HMO_WRITE:
            rc = brask_hma_command_write(hma, gvmi, addr, len, data, mkey, mtt_ptr, mkey_mode);
            break;
        default:
            rc = brask_hma_command_memset(hma, gvmi, addr, len, data, mkey, mtt_ptr, mkey_mode);
            break;
    }
    int urc = brask_unlock_gws(hma);
    return rc != HME_OK ? rc : urc;
}
