// Gorv fans: tachometer speeds, PWM duty cycles, tachometer and fan enables,
// and the basic configuration of the fan GPIOs; with the device manager's
// fan queries.
#include "fan_mgt.h"

#include <math.h>
#include <stdlib.h>

#include "cr_access.h"
#include "dm_internal.h"

namespace {

// Tachometer and PWM fields, one per fan: word, start bit, length.
// clang-format off
constexpr crspace_addr gorv_tacho_addr[FAN_MAX_TACHOS] = {
    {0xf01b0, 24, 8},
    {0xf01b0, 16, 8},
    {0xf01b0, 8,  8},
    {0xf01b0, 0,  8},
    {0xf01b4, 24, 8},
    {0xf01b4, 16, 8},
    {0xf01b4, 8,  8},
    {0xf01b4, 0,  8},
    {0xf01b8, 24, 8},
    {0xf01b8, 16, 8},
};
// The fifth PWM shares word 0xf01a4 with the tachometer exponent at bits 12 to 15, so writes must
// stay within the field.
constexpr crspace_addr gorv_pwm_addr[FAN_MAX_PWMS] = {
    {0xf01a0, 24, 8},
    {0xf01a0, 16, 8},
    {0xf01a0, 8,  8},
    {0xf01a0, 0,  8},
    {0xf01a4, 24, 8},
};
// clang-format on
constexpr crspace_addr gorv_tacho_en_addr = {0xf01a8, 0, 10};
// Shares its word with the ten tachometer enables in bits 0 to 9; each is changed through its own
// field.
constexpr crspace_addr gorv_fan_en_addr = {0xf01a8, 31, 1};
constexpr crspace_addr gorv_tacho_freq_exp_addr = {0xf01a4, 12, 4};
constexpr crspace_addr gorv_gpio1_dataout_addr = {0xf0500, 0, 32};
constexpr crspace_addr gorv_gpio1_mode1_addr = {0xf050c, 0, 32};
constexpr crspace_addr gorv_gpio1_setlock_addr = {0xf0508, 0, 16};
// The core PLL the tachometers count with.
constexpr u_int32_t kCorePll = 0xf0200;
constexpr double kCoreRefHz = 312500000;

// Values of the basic configuration.
constexpr u_int32_t kSetLock = 0xd42f;
constexpr u_int32_t kMode1 = 0x15000;
constexpr u_int32_t kTachoExp = 7;
constexpr u_int32_t kTachoEnables = 0x3aa;  // tachometers 1, 3, 5, 7, 8, 9

// Counts per kind: only Gorv has fans.
int num_pwms(dm_dev_id_t kind) { return dm_kind_facts_of(kind)->pwms; }
// A kind counts as having fans only when this is above zero, which is the test gorv() applies
// before any register access.
int num_tachos(dm_dev_id_t kind) { return dm_kind_facts_of(kind)->tachos; }

// The fields below are Gorv's, the one kind with fans.
bool gorv(fan_device_t dev) { return dev && num_tachos(dev->dt) > 0; }

// For non-negative values only, since the result is cast to unsigned; 76.5 becomes 77.
u_int32_t round_half_up(double x) { return static_cast<u_int32_t>(floor(x + 0.5)); }

// The byte of a field in its word as the block read returned it.
u_int32_t field_of(const u_int32_t* words, u_int32_t first_addr, const crspace_addr& f) {
    // Turns the byte distance from the start of the block into a word index: 0xf01b8 in a block
    // starting at 0xf01b0 is word 2. The block must cover the field's address.
    return bf_get(words[(f.addr - first_addr) / 4], f.boff, f.len);
}

// The register runs opposite to the duty cycle: 0 reads as 100 percent, 255 as 0, and 128 as 100 -
// 50 = 50.
u_int32_t pwm_percent(u_int32_t field) { return 100 - round_half_up(field * 100.0 / 255); }

}  // namespace

// Turns the zero-on-success status of cr_read_field into a truth value, so callers can chain
// accesses with || and stop at the first failure.
int MREAD_CR(mfile* mf, crspace_addr cr, u_int32_t* value) {
    return cr_read_field(mf, cr.addr, cr.boff, cr.len, value) == 0;
}

int MWRITE_CR(mfile* mf, crspace_addr cr, u_int32_t value) {
    return cr_write_field(mf, cr.addr, cr.boff, cr.len, value) == 0;
}

// Succeeds for any kind that can be identified, even one without fans; the operations refuse those
// later. The handle borrows mf, so mf must stay open as long as the handle is used, and fan_closed
// frees only the handle.
fan_device_t fan_opend(mfile* mf) {
    auto* dev = static_cast<fan_device_t>(calloc(1, sizeof(fan_device_t_s)));
    if (!dev) return nullptr;
    u_int32_t hw_id = 0, rev = 0;
    if (!mf || dm_get_device_id(mf, &dev->dt, &hw_id, &rev)) {
        free(dev);
        return nullptr;
    }
    dev->mf = mf;
    dev->regs_set = 0;
    return dev;
}

void fan_closed(fan_device_t dev) { free(dev); }

// Needs only the kind, which lets the simulator answer without a fan handle. The kind is checked
// before the pointer, so a null cnt on a kind without fans reports the unsupported device.
int fan_get_num_pwm_sim(dm_dev_id_t kind, int* cnt) {
    if (num_pwms(kind) <= 0) return FAN_UNSUPPORTED_DEVICE;
    if (!cnt) return FAN_INVALID_PARAM;
    *cnt = num_pwms(kind);
    return FAN_OK;
}

int fan_get_num_tachos_sim(dm_dev_id_t kind, int* cnt) {
    if (num_tachos(kind) <= 0) return FAN_UNSUPPORTED_DEVICE;
    if (!cnt) return FAN_INVALID_PARAM;
    *cnt = num_tachos(kind);
    return FAN_OK;
}

int fan_get_num_pwm(fan_device_t dev, int* cnt) {
    return dev ? fan_get_num_pwm_sim(dev->dt, cnt) : FAN_UNSUPPORTED_DEVICE;
}

int fan_get_num_tachos(fan_device_t dev, int* cnt) {
    return dev ? fan_get_num_tachos_sim(dev->dt, cnt) : FAN_UNSUPPORTED_DEVICE;
}

// The PLL fields are read once and kept in the handle, so a later PLL change is not seen until a
// new handle is opened. regs_set is raised only after a successful read, so a failed one is tried
// again on the next call.
int util_gorv_freq_calc(fan_device_t dev, u_int32_t count, u_int32_t exponent, u_int32_t* rpm) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    if (!rpm) return FAN_INVALID_PARAM;
    if (!dev->regs_set) {
        u_int32_t w = 0;
        if (mread4(dev->mf, kCorePll, &w) != 4) return FAN_CR_ERR;
        dev->core_r = bf_get(w, 19, 5);
        dev->core_f = bf_get(w, 8, 7);
        dev->core_od = bf_get(w, 17, 2);
        dev->regs_set = 1;
    }
    // If the device holds 0 as well, the calculation continues with a divider of 4^0 = 1.
    if (exponent == 0 && !MREAD_CR(dev->mf, gorv_tacho_freq_exp_addr, &exponent)) return FAN_CR_ERR;
    const float core_hz = static_cast<float>(kCoreRefHz * (dev->core_f + 1) /
                                             ((dev->core_r + 1) * static_cast<double>(1u << dev->core_od)));
    // Adding 1 to the count keeps a zero count from dividing by zero; a larger count means a
    // slower fan. Example: F = 3, R = 4, OD = 0 gives a 250 MHz core clock; with exponent 7 and
    // count 99, x is about 4577.6 and the result is 2289 rpm.
    const double x = core_hz / (2.0 * (count + 1) * pow(4.0, exponent)) * 60;
    *rpm = round_half_up(x / 2);
    return FAN_OK;
}

int fan_read_tacho(fan_device_t dev, int idx, u_int32_t* rpm) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    if (!rpm || idx < 0 || idx >= FAN_MAX_TACHOS) return FAN_INVALID_PARAM;
    u_int32_t count = 0, exponent = 0;
    if (!MREAD_CR(dev->mf, gorv_tacho_addr[idx], &count) || !MREAD_CR(dev->mf, gorv_tacho_freq_exp_addr, &exponent)) {
        return FAN_CR_ERR;
    }
    return util_gorv_freq_calc(dev, count, exponent, rpm);
}

// Reads the exponent once and all counts in one block, instead of two field reads per tachometer
// as fan_read_tacho does. If a conversion fails, entries before it are already written.
int fan_read_all_tachos(fan_device_t dev, u_int32_t* buf) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    if (!buf) return FAN_INVALID_PARAM;
    u_int32_t exponent = 0;
    if (!MREAD_CR(dev->mf, gorv_tacho_freq_exp_addr, &exponent)) return FAN_CR_ERR;
    const u_int32_t first = gorv_tacho_addr[0].addr;
    // Three consecutive words, 0xf01b0 to 0xf01b8, hold all ten count bytes; a field moved beyond
    // them needs a larger block.
    u_int32_t words[3];
    if (mread4_block(dev->mf, first, words, sizeof words) != static_cast<int>(sizeof words)) return FAN_CR_ERR;
    for (int i = 0; i < FAN_MAX_TACHOS; ++i) {
        const int rc = util_gorv_freq_calc(dev, field_of(words, first, gorv_tacho_addr[i]), exponent, &buf[i]);
        if (rc != FAN_OK) return rc;
    }
    return FAN_OK;
}

int fan_read_pwm(fan_device_t dev, int idx, u_int32_t* percent) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    if (!percent || idx < 0 || idx >= FAN_MAX_PWMS) return FAN_INVALID_PARAM;
    u_int32_t field = 0;
    if (!MREAD_CR(dev->mf, gorv_pwm_addr[idx], &field)) return FAN_CR_ERR;
    *percent = pwm_percent(field);
    return FAN_OK;
}

int fan_read_all_pwms(fan_device_t dev, u_int32_t* buf) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    if (!buf) return FAN_INVALID_PARAM;
    const u_int32_t first = gorv_pwm_addr[0].addr;
    // Two words, 0xf01a0 and 0xf01a4, cover the five PWM bytes.
    u_int32_t words[2];
    if (mread4_block(dev->mf, first, words, sizeof words) != static_cast<int>(sizeof words)) return FAN_CR_ERR;
    for (int i = 0; i < FAN_MAX_PWMS; ++i) buf[i] = pwm_percent(field_of(words, first, gorv_pwm_addr[i]));
    return FAN_OK;
}

int fan_set_pwm(fan_device_t dev, int idx, u_int32_t percent) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    // A duty cycle above 100 would wrap into an unrelated low one.
    if (idx < 0 || idx >= FAN_MAX_PWMS || percent > 100) return FAN_INVALID_PARAM;
    // Inverse of pwm_percent: 30 percent gives 76.5, rounded to 77, so 178 is written, and reading
    // 178 back gives 30 again. 0 percent writes 255 and 100 percent writes 0.
    const u_int32_t field = 255 - round_half_up(percent * 255.0 / 100);
    return MWRITE_CR(dev->mf, gorv_pwm_addr[idx], field) ? FAN_OK : FAN_CR_ERR;
}

int fan_read_tachos_state(fan_device_t dev, u_int64_t* mask) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    if (!mask) return FAN_INVALID_PARAM;
    u_int32_t v = 0;
    if (!MREAD_CR(dev->mf, gorv_tacho_en_addr, &v)) return FAN_CR_ERR;
    *mask = v;
    return FAN_OK;
}

// Bit n enables tachometer n. Bits above 9 are dropped without an error, and the whole set is
// replaced, so a caller changing one tachometer must start from fan_read_tachos_state.
int fan_set_tachos_state(fan_device_t dev, u_int64_t mask) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    return MWRITE_CR(dev->mf, gorv_tacho_en_addr, static_cast<u_int32_t>(mask & 0x3ff)) ? FAN_OK : FAN_CR_ERR;
}

int fan_fans_enabled(fan_device_t dev, int* en) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    if (!en) return FAN_INVALID_PARAM;
    u_int32_t v = 0;
    if (!MREAD_CR(dev->mf, gorv_fan_en_addr, &v)) return FAN_CR_ERR;
    *en = static_cast<int>(v);
    return FAN_OK;
}

// Any nonzero en turns the fans on, so a value wider than the one-bit field never reaches it.
int fan_setup_fans(fan_device_t dev, int en) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    return MWRITE_CR(dev->mf, gorv_fan_en_addr, en ? 1 : 0) ? FAN_OK : FAN_CR_ERR;
}

int fan_configure_basic(fan_device_t dev) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    // The writes run left to right and stop at the first failure; those already made are not
    // undone.
    if (!MWRITE_CR(dev->mf, gorv_gpio1_setlock_addr, kSetLock) || !MWRITE_CR(dev->mf, gorv_gpio1_mode1_addr, kMode1) ||
        !MWRITE_CR(dev->mf, gorv_tacho_freq_exp_addr, kTachoExp) || !MWRITE_CR(dev->mf, gorv_gpio1_dataout_addr, 0)) {
        return FAN_CR_ERR;
    }
    // Fans are switched on before the tachometers, and a failure here leaves the tachometer
    // enables as they were.
    int rc = fan_setup_fans(dev, 1);
    return rc != FAN_OK ? rc : fan_set_tachos_state(dev, kTachoEnables);
}

// Judges by the GPIO output, the GPIO mode and the exponent only, so fans switched off through
// fan_setup_fans still count as configured. Exponent 6 is accepted besides the 7 that
// fan_configure_basic writes. The answer is written only when all three reads succeed.
int fan_is_configured(fan_device_t dev, int* answer) {
    if (!gorv(dev)) return FAN_UNSUPPORTED_DEVICE;
    if (!answer) return FAN_INVALID_PARAM;
    u_int32_t out = 0, mode = 0, exponent = 0;
    if (!MREAD_CR(dev->mf, gorv_gpio1_dataout_addr, &out) || !MREAD_CR(dev->mf, gorv_gpio1_mode1_addr, &mode) ||
        !MREAD_CR(dev->mf, gorv_tacho_freq_exp_addr, &exponent)) {
        return FAN_CR_ERR;
    }
    *answer = out == 0 && mode == kMode1 && (exponent == 6 || exponent == 7);
    return FAN_OK;
}

// ---- device-manager fan queries ----

namespace {

// Every fan-module failure becomes the same DM_RES_FANS_ERR with the query's text; the specific
// fan code is not passed on.
dm_result_t fans_result(int rc, const char* text) {
    if (rc == FAN_OK) return DM_RES_OK;
    dm_set_err("%s", text);
    return DM_RES_FANS_ERR;
}

// One fan-module call on the manager's fan handle; a kind without one fails
// with the query's text.
template <class Op>
dm_result_t fan_query(dev_mngr dm, const char* text, Op op) {
    // op runs only with a non-null fan handle, so the lambdas need no check of their own.
    return fans_result(dm->fan_dev ? op(dm->fan_dev) : FAN_UNSUPPORTED_DEVICE, text);
}

}  // namespace

dm_result_t dm_configure_basic_fans(dev_mngr dm) {
    if (dm_null_args(__func__, dm)) return DM_RES_ERR;
    if (!dm->mf) return DM_RES_OK;
    return fan_query(dm, "Failed to configure fans", [](fan_device_t f) { return fan_configure_basic(f); });
}

// Without a device the call succeeds without checking idx or percent; the range checks are in
// fan_set_pwm.
dm_result_t dm_set_pwm(dev_mngr dm, int idx, u_int32_t percent) {
    if (dm_null_args(__func__, dm)) return DM_RES_ERR;
    if (!dm->mf) return DM_RES_OK;
    return fan_query(dm, "Failed to set pwd level", [&](fan_device_t f) { return fan_set_pwm(f, idx, percent); });
}

dm_result_t dm_read_pwm(dev_mngr dm, int idx, u_int32_t* percent) {
    if (dm_null_args(__func__, dm, percent)) return DM_RES_ERR;
    // Simulated values stay within 0 to 100, the range a real read can give.
    if (!dm->mf) {
        *percent = static_cast<u_int32_t>(dm_sim_rand(dm) % 101);
        return DM_RES_OK;
    }
    return fan_query(dm, "Failed to read pwm level", [&](fan_device_t f) { return fan_read_pwm(f, idx, percent); });
}

dm_result_t dm_read_fan(dev_mngr dm, int idx, u_int32_t* rpm) {
    if (dm_null_args(__func__, dm, rpm)) return DM_RES_ERR;
    if (!dm->mf) {
        *rpm = static_cast<u_int32_t>(dm_sim_rand(dm) % 30000);
        return DM_RES_OK;
    }
    return fan_query(dm, "Failed to read fans speed", [&](fan_device_t f) { return fan_read_tacho(f, idx, rpm); });
}

// The simulator reports 32 set bits, while a device read has at most the low ten.
dm_result_t dm_get_fans_state(dev_mngr dm, u_int64_t* mask) {
    if (dm_null_args(__func__, dm, mask)) return DM_RES_ERR;
    if (!dm->mf) {
        *mask = 0xffffffffu;
        return DM_RES_OK;
    }
    return fan_query(dm, "Failed to read fans state", [&](fan_device_t f) { return fan_read_tachos_state(f, mask); });
}

dm_result_t dm_get_number_of_pwms(dev_mngr dm, int* cnt) {
    if (dm_null_args(__func__, dm, cnt)) return DM_RES_ERR;
    // Without a device the count comes from the kind's table row, so a simulated kind without fans
    // still fails.
    if (!dm->mf) return fans_result(fan_get_num_pwm_sim(dm->dev_type, cnt), "Failed to get number of simulator pwms");
    return fan_query(dm, "Failed to get number of pwms", [&](fan_device_t f) { return fan_get_num_pwm(f, cnt); });
}

dm_result_t dm_get_number_of_fans(dev_mngr dm, int* cnt) {
    if (dm_null_args(__func__, dm, cnt)) return DM_RES_ERR;
    if (!dm->mf) {
        return fans_result(fan_get_num_tachos_sim(dm->dev_type, cnt), "Failed to get number of simulator fans");
    }
    return fan_query(dm, "Failed to get number of fans", [&](fan_device_t f) { return fan_get_num_tachos(f, cnt); });
}
