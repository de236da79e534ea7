/*
 * Moves Brask device memory through two gateways: TPT resolves addresses and PXT carries the data.
 * brask_hma_command checks a request, takes both semaphores unless HMO_IGNORE_LOCK is set, and
 * hands it to the read, write, memset or translate routine. Writes and fills first translate each
 * chunk and then run PXT on the physical address, while a read has both gateways at work on the
 * same chunk. The gateways' data words are state shared by all these steps, so the semaphores span
 * the whole request and not single chunks.
 */
#include "brask_memaccess.h"

#include <stdio.h>
#include <string.h>

#include "dvio_stop.h"
#include "gw_poll.h"

namespace {

// Control and status words of both gateways.
constexpr u_int32_t kSem = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;  // status word
// Semaphore and busy bits together, so that the write which starts a command keeps the semaphore
// bit set.
constexpr u_int32_t kStart = 0xC0000000u;
constexpr u_int32_t kPxtOpcodeShift = 28;  // 2 bits
constexpr u_int32_t kPxtLengthShift = 19;  // 9 bits
// Nine bits are needed because a full chunk is 256 (0x100); eight would cut it to 0.
constexpr u_int32_t kPxtLengthMask = 0x1ffu;

// The value the device expects in TPT word 21 and PXT word 2.
constexpr u_int32_t kFixedWord = 0xFFFFFFFEu;

// TPT parameter and result words.
enum : u_int32_t {
    TPT_W_SYNDROME = 0,    // result: bits 7-0
    TPT_W_COVERED = 3,     // result: bytes translated
    TPT_W_PA_HI = 5,       // result: physical address bits 63-32
    TPT_W_PA_LO = 6,       // result: bits 31-0
    TPT_W_ONE = 17,        // bit 0 set
    TPT_W_ADDR_TYPE = 18,  // bit 26 set; address type in bits 25-24
    TPT_W_ACCESS = 19,     // bit 31 set; access type in bits 26-24
    TPT_W_GVMI = 20,       // bits 15-0
    TPT_W_FIXED = 21,
    TPT_W_KEY_OR_ADDR = 22,  // memory key; MTT addressing: address bits 30-0
    TPT_W_LENGTH = 23,
    TPT_W_HI = 24,  // address bits 63-32; MTT addressing: pointer bits 47-32
    TPT_W_LO = 25   // address bits 31-0; MTT addressing: pointer bits 31-0
};
// Words 22 to 25 carry the key, length and address, so a further chunk of a read costs 4 register
// writes instead of 26.
constexpr u_int32_t kTptAddrParamsFirst = TPT_W_KEY_OR_ADDR;  // words rewritten per chunk
constexpr u_int32_t kTptOneBit = 1u << 0;
constexpr u_int32_t kTptAddrTypeBit = 1u << 26;
constexpr u_int32_t kTptAddrTypeShift = 24;
constexpr u_int32_t kTptAccessBit = 1u << 31;
constexpr u_int32_t kTptAccessShift = 24;
constexpr u_int32_t kTptMttAddrMask = 0x7fffffffu;
constexpr u_int32_t kTptMttPtrHiMask = 0xffffu;
constexpr u_int32_t kSyndromeMask = 0xffu;

// PXT data words.
enum : u_int32_t {
    PXT_W_GVMI = 1,
    PXT_W_FIXED = 2,
    PXT_W_PA_HI = 3,  // a write's address; after a read, the syndrome in bits 7-0
    PXT_W_PA_LO = 4,
    PXT_W_SYNDROME = PXT_W_PA_HI
};

constexpr u_int64_t kMax = PXT_GW_MAX_BYTES;

u_int32_t swap32(u_int32_t v) { return __builtin_bswap32(v); }

// Turns the poll result into an HME code. The final status word is dropped here, because both
// gateways report their syndromes in data words that the callers read afterwards.
int wait_not_busy(HcaMemAccess* hma, u_int32_t status_addr) {
    u_int32_t last = 0;
    const GwPoll p = gw_poll_clear(hma->mf, status_addr, kBusy, BRASK_GW_BUSY_POLLS, &last);
    return p == GwPoll::Done ? HME_OK : p == GwPoll::Timeout ? HME_TIMEOUT : HME_CR_ERROR;
}

// Writes PXT data words 1 to 4 of a write to physical address `pa`.
int pxt_write_header(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t pa) {
    int rc;
    if ((rc = pxt_gw_write_data(hma, PXT_W_GVMI, gvmi)) != HME_OK) return rc;
    if ((rc = pxt_gw_write_data(hma, PXT_W_FIXED, kFixedWord)) != HME_OK) return rc;
    if ((rc = pxt_gw_write_data(hma, PXT_W_PA_HI, static_cast<u_int32_t>(pa >> 32))) != HME_OK) return rc;
    return pxt_gw_write_data(hma, PXT_W_PA_LO, static_cast<u_int32_t>(pa));
}

}  // namespace

// mkey_mode counts only for virtual requests; with virt false the type is physical whatever the
// key settings are.
int get_tpt_addr_type(bool virt, bool mkey_mode) {
    if (!virt) return TPT_ADDR_PHYS;
    return mkey_mode ? TPT_ADDR_MKEY : TPT_ADDR_MTT;
}

// ---- register access ----

int tpt_gw_write_data(HcaMemAccess* hma, u_int32_t dw_index, u_int32_t dw) {
    // Data words lie 4 bytes apart: word 21 is at 0xa1d18 + 84 = 0xa1d6c.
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

// The start is counted in words but len in bytes: word 5 begins at 0xc26ec + 20 = 0xc2700. A
// transfer shorter than len counts as a failure.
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

// Relies on an earlier write_tpt_gw_params for words 0 to 21, which must still hold the same
// request's settings.
int write_tpt_gw_addr_params(HcaMemAccess* hma, const u_int32_t* tpt_gw_data) {
    for (u_int32_t i = kTptAddrParamsFirst; i < TPT_GW_WORDS; ++i) {
        int rc = tpt_gw_write_data(hma, i, tpt_gw_data[i]);
        if (rc != HME_OK) return rc;
    }
    return HME_OK;
}

// Fills the words that stay the same for a whole request. Several are ORed in, so w must start
// zeroed. For a translation by MTT pointer, word 18 becomes 0x04000000 | 1 << 24 = 0x05000000 and
// word 19 becomes 0x80000000 | 1 << 24 = 0x81000000.
void set_tpt_gw_params(u_int32_t* w, int addr_type, int tpt_access_type, u_int16_t gvmi, u_int32_t mkey,
                       u_int64_t mtt_ptr) {
    w[TPT_W_ONE] |= kTptOneBit;
    w[TPT_W_ADDR_TYPE] |= kTptAddrTypeBit | ((static_cast<u_int32_t>(addr_type) & 3u) << kTptAddrTypeShift);
    w[TPT_W_ACCESS] |= kTptAccessBit | ((static_cast<u_int32_t>(tpt_access_type) & 7u) << kTptAccessShift);
    w[TPT_W_GVMI] = (w[TPT_W_GVMI] & 0xffff0000u) | gvmi;
    w[TPT_W_FIXED] = kFixedWord;
    // Words 22, 24 and 25 change meaning with the address type. What is left unset here is filled
    // by set_tpt_addr_params, so the two functions must keep the same split.
    if (addr_type == TPT_ADDR_MTT) {
        w[TPT_W_HI] = static_cast<u_int32_t>(mtt_ptr >> 32) & kTptMttPtrHiMask;
        w[TPT_W_LO] = static_cast<u_int32_t>(mtt_ptr);
    } else {
        w[TPT_W_KEY_OR_ADDR] = mkey;
    }
}

// Sets only the words that change from chunk to chunk and leaves the key or the MTT pointer from
// set_tpt_gw_params in place. The length word holds 32 bits, which is why
// brask_hma_command_translate checks the upper half of len itself.
void set_tpt_addr_params(u_int32_t* w, int addr_type, u_int64_t addr, u_int64_t len) {
    w[TPT_W_LENGTH] = static_cast<u_int32_t>(len);
    if (addr_type == TPT_ADDR_MTT) {
        w[TPT_W_KEY_OR_ADDR] = static_cast<u_int32_t>(addr) & kTptMttAddrMask;
    } else {
        w[TPT_W_HI] = static_cast<u_int32_t>(addr >> 32);
        w[TPT_W_LO] = static_cast<u_int32_t>(addr);
    }
}

// ---- semaphores and activation ----

int brask_lock_gw(HcaMemAccess* hma, u_int32_t address) {
    // The read is itself the attempt to take the semaphore: a value with bit 31 clear means the
    // caller now has it, and no write follows.
    u_int32_t v = 0;
    if (mread4(hma->mf, address, &v) != 4) return HME_CR_ERROR;
    if (!(v & kSem)) return HME_OK;
    // With a retry count of 3 there are up to 4 further reads after the first, 5 in all. A count
    // of 0 gives up at once with HME_GW_LOCKED instead of HME_TIMEOUT.
    const u_int64_t retries = hma->opt[HMO_LOCK_RETRY];
    if (retries == 0) return HME_GW_LOCKED;
    // These gateways allow one read more than the outbound gateway.
    for (u_int64_t i = 1; i < retries + 2; ++i) {
        // Held by another agent: a stop ends the wait without the lock.
        if (dvio_stop_requested()) return HME_TIMEOUT;
        if (mread4(hma->mf, address, &v) != 4) return HME_CR_ERROR;
        if (!(v & kSem)) return HME_OK;
    }
    return HME_TIMEOUT;
}

// Writes 0 without looking at who holds the semaphore, so it must be called only by the holder.
int brask_unlock_gw(HcaMemAccess* hma, u_int32_t address) {
    return mwrite4(hma->mf, address, 0) == 4 ? HME_OK : HME_CR_ERROR;
}

// Takes TPT before PXT. If PXT cannot be had, TPT is given back, so the caller gets either both or
// neither.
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

// The TPT result words may be read only after this returns HME_OK, which means that the busy bit
// has cleared. It says nothing about the syndrome, which the caller still has to check.
int tpt_gw_activate(HcaMemAccess* hma) {
    if (mwrite4(hma->mf, TPT_GW_CTRL, kStart) != 4) return HME_CR_ERROR;
    return wait_not_busy(hma, TPT_GW_STATUS);
}

int pxt_gw_activate_non_blocking(HcaMemAccess* hma, u_int32_t opcode, u_int32_t len) {
    // A read of 256 bytes gives 0xC0000000 | 1 << 28 | 0x100 << 19 = 0xD8000000.
    u_int32_t w = kStart | ((opcode & 3u) << kPxtOpcodeShift) | ((len & kPxtLengthMask) << kPxtLengthShift);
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
    // A physical address needs no translation, so the gateway is left untouched and the length is
    // not examined.
    if (type == TPT_ADDR_PHYS) {
        if (pa) *pa = addr;
        return HME_OK;
    }
    u_int32_t w[TPT_GW_WORDS] = {0};
    int rc;
    set_tpt_gw_params(w, type, TPT_ACCESS_TRANSLATE, gvmi, mkey, mtt_ptr);
    // Goes out before the address words are set; the second, shorter write then replaces words 22
    // to 25 with their final values.
    if ((rc = write_tpt_gw_params(hma, w)) != HME_OK) return rc;
    set_tpt_addr_params(w, type, addr, len);
    if ((rc = write_tpt_gw_addr_params(hma, w)) != HME_OK) return rc;
    if ((rc = tpt_gw_activate(hma)) != HME_OK) return rc;
    u_int32_t syndrome = 0, hi = 0, lo = 0, covered = 0;
    if ((rc = tpt_gw_read_data(hma, TPT_W_SYNDROME, &syndrome)) != HME_OK) return rc;
    if (syndrome & kSyndromeMask) {
        printf("TPT GW returned syndrome %#x\n", syndrome);
        return HME_HW_SYNDROM;
    }
    if ((rc = tpt_gw_read_data(hma, TPT_W_PA_HI, &hi)) != HME_OK) return rc;
    if ((rc = tpt_gw_read_data(hma, TPT_W_PA_LO, &lo)) != HME_OK) return rc;
    if (pa) *pa = (static_cast<u_int64_t>(hi) << 32) | lo;
    if ((rc = tpt_gw_read_data(hma, TPT_W_COVERED, &covered)) != HME_OK) return rc;
    // The translation must cover the whole range in one piece. If 256 bytes are asked for and only
    // 128 are covered, the request is refused, although *pa has already been set.
    if ((len >> 32) != 0 || covered != static_cast<u_int32_t>(len)) return HME_NOT_IMPLEMENTED;
    return HME_OK;
}

int brask_hma_command_read(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data,
                           u_int32_t mkey, u_int64_t mtt_ptr, bool mkey_mode) {
    // Reads need 64-byte alignment. Later chunks keep it, because each full step is 256 bytes.
    if (addr & 0x3f) return HME_BAD_ALIGN;
    const bool virt = (hma->opt[HMO_VIRTUAL] & 0xff) != 0;
    const int type = get_tpt_addr_type(virt, mkey_mode);
    u_int32_t w[TPT_GW_WORDS] = {0};
    int rc;
    set_tpt_gw_params(w, type, TPT_ACCESS_PXT_READ, gvmi, mkey, mtt_ptr);
    // The fixed words go out once, before the loop; each chunk then rewrites only the address
    // part.
    if ((rc = write_tpt_gw_params(hma, w)) != HME_OK) return rc;
    if (len == 0) return HME_OK;
    u_int32_t buf[PXT_GW_MAX_BYTES / 4];
    for (u_int64_t off = 0; off < len;) {
        // A length of 600 is moved as 256, 256 and 88 bytes.
        const u_int32_t n = static_cast<u_int32_t>(len - off < kMax ? len - off : kMax);
        set_tpt_addr_params(w, type, addr + off, n);
        if ((rc = write_tpt_gw_addr_params(hma, w)) != HME_OK) return rc;
        if ((rc = pxt_gw_write_data(hma, PXT_W_FIXED, kFixedWord)) != HME_OK) return rc;
        // The PXT read waits for the TPT request that feeds it.
        if ((rc = pxt_gw_activate_non_blocking(hma, PXT_OP_READ, n)) != HME_OK) return rc;
        if ((rc = tpt_gw_activate(hma)) != HME_OK) return rc;
        // TPT has finished by now, but the data words are valid only once PXT is no longer busy as
        // well.
        if ((rc = pxt_gw_wait(hma)) != HME_OK) return rc;
        u_int32_t syndrome = 0;
        // Word 3 holds the syndrome after a read, so it is checked before any data is copied out.
        if ((rc = pxt_gw_read_data(hma, PXT_W_SYNDROME, &syndrome)) != HME_OK) return rc;
        if (syndrome & kSyndromeMask) {
            printf("PXT GW returned syndrome %#x\n", syndrome);
            return HME_HW_SYNDROM;
        }
        if ((rc = pxt_gw_read_data_block(hma, PXT_GW_DATA_WORD, buf, static_cast<int>(n))) != HME_OK) return rc;
        // Swapping puts the bytes in memory order on a little-endian host: 0x11223344 is stored as
        // 11 22 33 44. Whole words are assumed, which the length check in brask_hma_command
        // ensures.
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
        // Each chunk is translated on its own, so neighbouring chunks may lie at unrelated
        // physical addresses. An error leaves the earlier chunks written.
        int rc = brask_hma_command_translate(hma, gvmi, addr + off, n, mkey, mtt_ptr, mkey_mode, &P);
        if (rc != HME_OK) return rc;
        // The swap works on a copy, so the caller's data stays unchanged.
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
    // Always copies 256 bytes, so data must point to a full pattern of that size even when len is
    // smaller.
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
        // Only words 1 to 4 change between chunks. The pattern from word 5 on is still in the
        // gateway and is used again by each command.
        if ((rc = pxt_write_header(hma, gvmi, P)) != HME_OK) return rc;
        if ((rc = pxt_gw_activate(hma, PXT_OP_WRITE, n)) != HME_OK) return rc;
        off += n;
    }
    return HME_OK;
}

int brask_hma_command(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data, u_int32_t mkey,
                      u_int64_t mtt_ptr, bool mkey_mode, HmaOpc opcode, u_int64_t* pa) {
    if (!hma) return HME_BAD_PARAMS;
    if (hma->opt[HMO_IGNORE_PD]) return HME_BAD_PARAMS;
    // Casting to 32 bits is harmless here, since divisibility by 4 depends only on the lowest two
    // bits.
    if ((static_cast<u_int32_t>(addr) % 4) || (static_cast<u_int32_t>(len) % 4)) return HME_BAD_ALIGN;
    // Checked before any semaphore is taken.
    if (opcode == HMO_READ && (addr & 0x3f)) return HME_BAD_ALIGN;
    if (len && opcode != HMO_TRASL && !data) return HME_BAD_PARAMS;
    const bool virt = (hma->opt[HMO_VIRTUAL] & 0xff) != 0;
    // An end of exactly 0x80000000 is accepted, because the last byte is then 0x7fffffff and still
    // fits in 31 bits. The first comparison catches a sum that wraps around.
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
    // An error of the operation takes precedence; a failed release is reported only when the
    // operation itself succeeded.
    return rc != HME_OK ? rc : urc;
}
