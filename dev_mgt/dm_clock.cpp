// Core clock, free-running counter, up time and boot status.
#include "cr_access.h"
#include "dm_internal.h"
#include "dm_time.h"
#include "nrl_cif.h"

namespace {

// Fields of a PLL word.
constexpr u_int32_t kPllF = 8, kPllFLen = 7;     // feedback divider minus 1
// The field is an exponent: 0 to 3 divides by 1, 2, 4 or 8.
constexpr u_int32_t kPllOd = 17, kPllOdLen = 2;  // output divider exponent
constexpr u_int32_t kPllR = 19, kPllRLen = 5;    // reference divider minus 1
constexpr u_int32_t kHalfRefBit = 1u << 24;
constexpr u_int32_t kRef200Bit = 1u << 25;
constexpr u_int32_t kSelectIsPllBit = 1u << 30;
constexpr double kRef200Mhz = 200;

// Fractional correction word.
constexpr u_int32_t kCorrOnBit = 1u << 31;
constexpr u_int32_t kCorrMul = 0, kCorrMulLen = 12;
constexpr u_int32_t kCorrDiv = 16, kCorrDivLen = 12;

// A clock more than this many times the measured one is taken to run at half rate.
constexpr double kHalfRateRatio = 1.5;

// mread4 reports the number of bytes read, so anything but 4 is a failure.
bool read_word(dev_mngr dm, u_int32_t addr, u_int32_t* w) { return mread4(dm->mf, addr, w) == 4; }

}  // namespace

// A null handle also gives 0, with the reason in dm_err_str.
int dm_is_core_configured_freq_supported(dev_mngr dm) {
    if (dm_null_args(__func__, dm)) return 0;
    return dm_kind_facts_of(dm->dev_type)->pll.ref_mhz != 0;
}

dm_result_t dm_get_core_configured_freq(dev_mngr dm, double* freq) {
    if (dm_null_args(__func__, dm, freq)) return DM_RES_ERR;
    // The simulator answers before the kind is looked at, so it returns a value even for kinds
    // without a configured clock.
    if (!dm->mf) {
        *freq = dm_sim_rand(dm) % 100;
        return DM_RES_OK;
    }
    const dm_core_pll& pll = dm_kind_facts_of(dm->dev_type)->pll;
    if (pll.ref_mhz == 0) {
        dm_set_err("Configured frequency isn't supported in this device");
        return (pll.flags & DM_PLL_NONE_IS_ERROR) ? DM_RES_ERR : DM_RES_OP_NOT_SUPP;
    }
    u_int32_t word = 0;
    bool direct = false;
    if (pll.select_addr) {
        if (!read_word(dm, pll.select_addr, &word)) return dm_qdt_err();
        // With the bit set, the select word is itself the PLL word and is decoded below; otherwise
        // the word at pll_addr replaces it.
        direct = (word & kSelectIsPllBit) != 0;
    }
    if (!direct && !read_word(dm, pll.pll_addr, &word)) return dm_qdt_err();

    const bool half_ref = (pll.flags & DM_PLL_HALF_REF_BIT24) && (word & kHalfRefBit);
    double fin = pll.ref_mhz;
    if ((pll.flags & DM_PLL_REF200_BIT25) && (word & kRef200Bit) && !half_ref) fin = kRef200Mhz;
    const u_int32_t f = bf_get(word, kPllF, kPllFLen);
    const u_int32_t r = bf_get(word, kPllR, kPllRLen);
    const u_int32_t od = bf_get(word, kPllOd, kPllOdLen);
    // With fin 200, f 24, r 4 and od 1 this is 200 * 25 / (5 * 2) = 500 MHz. The added ones and
    // the power of two keep the divisor above 0.
    double mhz = fin * (f + 1) / ((r + 1) * static_cast<double>(1u << od));

    if (pll.correction_addr) {
        u_int32_t corr = 0;
        if (!read_word(dm, pll.correction_addr, &corr)) return dm_qdt_err();
        // A mul of 3 over a div of 4 turns 500 MHz into 375. mhz is a double, so the division does
        // not truncate.
        const u_int32_t mul = bf_get(corr, kCorrMul, kCorrMulLen);
        const u_int32_t div = bf_get(corr, kCorrDiv, kCorrDivLen);
        // A divisor of 0 is no correction at all.
        if ((corr & kCorrOnBit) && div != 0) mhz = mhz * mul / div;
    }
    // Half the reference replaces the whole result, correction included, so this has to follow
    // both steps.
    if (half_ref) mhz = fin * 0.5;
    // Works only after dm_get_core_calculated_freq has measured a clock on this handle. With 250
    // measured, 500 exceeds 375 and is halved; with 400 measured the limit is 600 and 500 stays.
    if ((pll.flags & DM_PLL_HALF_RATE_CHECK) && dm->last_measured_freq != 0 &&
        mhz > kHalfRateRatio * dm->last_measured_freq) {
        mhz *= 0.5;
    }
    *freq = mhz;
    return DM_RES_OK;
}

dm_result_t dm_get_free_counter(dev_mngr dm, u_int64_t* counter) {
    if (dm_null_args(__func__, dm, counter)) return DM_RES_ERR;
    if (!dm->mf) {
        *counter = static_cast<u_int64_t>(dm_sim_rand(dm));
        return DM_RES_OK;
    }
    const dm_kind_facts* k = dm_kind_facts_of(dm->dev_type);
    if (!k->counter_hi) {
        dm_set_err("Core frequency calculator isn't supported in this device");
        return DM_RES_OP_NOT_SUPP;
    }
    // The high word is read on both sides of the low one to detect a carry. If it goes from 5 to
    // 6, lo may belong to either value and cannot be paired with certainty.
    u_int32_t hi = 0, lo = 0, hi2 = 0;
    if (!read_word(dm, k->counter_hi, &hi) || !read_word(dm, k->counter_lo, &lo) ||
        !read_word(dm, k->counter_hi, &hi2)) {
        return dm_qdt_err();
    }
    // The unsigned difference also gives 1 when the high word itself wraps from 0xffffffff to 0.
    if (hi2 - hi > 1) {
        // The low word wrapped more than once while the three words were read.
        *counter = 0;
        dm_set_err("Can't read free counter, 2 wraparunds while reading can't be handeled");
        return DM_RES_QDT_ERR;
    }
    if (hi2 != hi) {
        // The low word wrapped between the reads: take it again under the new high word.
        if (!read_word(dm, k->counter_lo, &lo)) return dm_qdt_err();
        hi = hi2;
    }
    *counter = static_cast<u_int64_t>(hi) << 32 | lo;
    return DM_RES_OK;
}

// Ticks per microsecond are MHz: 5,000,000 ticks over 10,000 us give 500. The first successful
// call on a device only stores a starting point and returns 0 with DM_RES_OK.
dm_result_t dm_get_core_calculated_freq(dev_mngr dm, double* freq) {
    if (dm_null_args(__func__, dm, freq)) return DM_RES_ERR;
    if (!dm->mf) {
        *freq = dm_sim_rand(dm) % 100;
        return DM_RES_OK;
    }
    const u_int64_t pre = dm_now_us();
    u_int64_t counter = 0;
    dm_result_t rc = dm_get_free_counter(dm, &counter);
    if (rc != DM_RES_OK) return rc;
    const u_int64_t post = dm_now_us();
    // The midpoint of the two times stands for the moment of the read. Halving before adding
    // avoids overflow, and the last term restores the lost one: 7 and 9 give 3 + 4 + 1 = 8.
    const u_int64_t avg = pre / 2 + post / 2 + (pre % 2 + post % 2) / 2;
    if (dm->last_cnt_vl == 0 || avg == dm->last_ts) {
        *freq = 0;
    } else {
        *freq = static_cast<double>(counter - dm->last_cnt_vl) / static_cast<double>(avg - dm->last_ts);
    }
    // A 0 is stored too, which switches off the half-rate check until the next real measurement.
    dm->last_measured_freq = *freq;
    dm->last_ts = avg;
    dm->last_cnt_vl = counter;
    return DM_RES_OK;
}

dm_result_t dm_get_up_time_us(dev_mngr dm, u_int64_t* up_time) {
    if (dm_null_args(__func__, dm, up_time)) return DM_RES_ERR;
    double mhz = 0;
    const bool configured = dm_is_core_configured_freq_supported(dm);
    // The measuring branch also moves the handle's starting point, so the next
    // dm_get_core_calculated_freq covers the time since this call.
    dm_result_t rc = configured ? dm_get_core_configured_freq(dm, &mhz) : dm_get_core_calculated_freq(dm, &mhz);
    if (rc != DM_RES_OK) return rc;
    u_int64_t counter = 0;
    rc = dm_get_free_counter(dm, &counter);
    if (rc != DM_RES_OK) return rc;
    // Keeps the division below from a zero clock, which a simulator can draw as well. Ticks over
    // MHz give microseconds: 1,000,000,000 at 500 MHz is 2,000,000 us.
    if (!(mhz > 0)) {
        // A measured clock needs two calls; until then there is nothing to divide by.
        dm_set_err(configured ? "Configured core frequency is 0" : "core frequency not measured yet");
        return DM_RES_ERR;
    }
    *up_time = static_cast<u_int64_t>(static_cast<double>(counter) / mhz);
    return DM_RES_OK;
}

dm_result_t dm_get_boot_status(dev_mngr dm, u_int32_t* status) {
    if (dm_null_args(__func__, dm, status)) return DM_RES_ERR;
    // Tested before the simulator branch, so a simulator refuses the same kinds as a real device.
    if (dm->gmon_addr == 0) {
        dm_set_err("Device Not Supported");
        return DM_RES_OP_NOT_SUPP;
    }
    if (!dm->mf) {
        *status = (static_cast<u_int32_t>(dm_sim_rand(dm)) >> 24) & 0xff;
        return DM_RES_OK;
    }
    // cmdifc is set here, because dm_open gives up on a Brask device whose command interface does
    // not open.
    if (dm->dev_type == DeviceBrask) {
        brask_icmd_get_boot_stage rec;
        const int st = bcif_get_boot_stage(dm->cmdifc, &rec);
        if (st != BCIF_STATUS_SUCCESS) {
            dm_set_err("Get boot stage command failed, status: 0x%x", static_cast<unsigned>(st));
            return DM_RES_ERR;
        }
        *status = rec.boot_stage;
        return DM_RES_OK;
    }
    u_int32_t w = 0;
    // The status is the top byte of the word: 0x2a000001 gives 0x2a.
    if (!read_word(dm, dm->gmon_addr, &w)) return dm_qdt_err();
    *status = w >> 24;
    return DM_RES_OK;
}
