// Thermal diode control: data source, activation, PLL power-up, thresholds
// with optional shutdown, the data-valid bit, and the fused calibration
// values. Brask requests go to therm_brask.cpp.
#include <initializer_list>

#include "cr_access.h"
#include "dm_time.h"
#include "td_internal.h"

using namespace td;

namespace {

// Settling time around a change of the shutdown bits, and the time a new
// conversion takes after the valid bit is cleared.
constexpr u_int64_t kShutdownSettleUs = 10000;
constexpr u_int64_t kConversionUs = 15000;

// Threshold codes per volt.
constexpr double kOldGenCodesPerVolt = 745.156;
// These are the reciprocals of the volts per code that the readers in td_thermal.cpp multiply by,
// 0.001342 for the old generation and 0.001172 for the new, so 1 V becomes code 853 here. Change a
// pair together, or thresholds and readings stop agreeing.
constexpr double kNewGenCodesPerVolt = 853.242321;

// New-generation control word: active (bit 0), bits 3..1, source (7..4),
// threshold off (8), clock select (12..10).
constexpr u_int32_t kNewActive = 0, kNewSrc = 4, kNewThreshOff = 8, kNewClkSel = 10;
// Measurement word of the new generation: code 10..0, data valid 11.
constexpr u_int32_t kNewValid = 11;
// Old generation: active 5, threshold on 6, shutdown 10 of word D+12.
constexpr u_int32_t kOldActive = 5, kOldThreshOn = 6, kOldShutdown = 10;

// A handle from td_opend_manual has no mf, so it is refused here before any register access. The
// helpers above the public functions rely on this and test neither pointer again.
bool usable(const td_device_t dev) { return dev && dev->mf; }

// Brask has only zeros in the register base table, so the helpers must branch on this before they
// ask for a diode base, or Brask would be reported as unsupported.
bool is_brask(const td_device_t dev) { return dev->device_kind == DeviceBrask; }

// Sets or clears the fatal and GPIO shutdown bits of a new-generation diode.
bool set_shutdown(const td_device_t dev, const NewGenBits& b, bool on) {
    // A bit with address 0 does not exist and is skipped, so a diode without shutdown bits
    // succeeds with nothing written.
    for (const Bit* bit : {&b.fatal_shut, &b.gpio_shut}) {
        if (bit->addr && !cr_put(dev, bit->addr, bit->bit, 1, on ? 1 : 0)) return false;
    }
    return true;
}

// Whether the diode measures a voltage rather than a temperature.
td_result_t voltage_mode(const td_device_t dev, td_diode_id_t id, u_int32_t d, bool* voltage) {
    u_int32_t w = 0;
    *voltage = false;
    if (generation(dev) == DM_THERM_NEW) {
        // The new generation keeps the source in its control word, and any source other than 0
        // counts as a voltage.
        if (!cr_read(dev, d, &w)) return TDE_CR;
        *voltage = ((w >> kNewSrc) & 0xf) != 0;
        return TD_SUCCESS;
    }
    const dm_dev_id_t kind = dev->device_kind;
    // These diodes have a fixed temperature source, so the word at D+24 is not consulted. The list
    // has to match old_gen_temp_only in td_thermal.cpp and the refusals in select_one.
    if (kind == DeviceKurren || (id == TD_TGU && (kind == DeviceVexorB0 || kind == DeviceTrelle))) {
        return TD_SUCCESS;
    }
    if (!cr_read(dev, d + 24, &w)) return TDE_CR;
    *voltage = ((w >> 3) & 0x1f) != 0;
    return TD_SUCCESS;
}

td_result_t select_one(td_device_t dev, td_diode_id_t id, td_probe_tgt_t src) {
    if (is_brask(dev)) return brask_select_data_src(dev, id, src);
    const dm_dev_id_t kind = dev->device_kind;
    // Besides the fixed-source diodes, the whole Vexor kind is turned away here, because its words
    // around the diode base are not laid out like those of the old generation.
    if (kind == DeviceKurren || kind == DeviceVexor ||
        (id == TD_TGU && (kind == DeviceVexorB0 || kind == DeviceTrelle))) {
        return TDW_DEVICE_NOTSUPPORTS;
    }
    const u_int32_t d = diode_base(kind, id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    // The old generation needs a single field, bits 7..3 of word D+24, which voltage_mode reads
    // back.
    if (generation(dev) != DM_THERM_NEW) return cr_put(dev, d + 24, 3, 5, src) ? TD_SUCCESS : TDE_CR;
    if (!cr_put(dev, d, kNewSrc, 4, src)) return TDE_CR;
    u_int32_t w = 0;
    if (!cr_read(dev, d + 4, &w)) return TDE_CR;
    u_int32_t probe = 0;
    // On Gorv the probe field in bits 9..7 of word D+4 must follow the source: 2 for a voltage, 1
    // for the temperature of TD_MISC on chip revision 0, and 0 otherwise. Other kinds get 0.
    if (kind == DeviceGorv && src != TD_TEMP) {
        probe = 2;
    } else if (kind == DeviceGorv && id == TD_MISC && dev->chip_rev == 0) {
        probe = 1;
    }
    w = bf_put(w, 7, 3, probe);
    // Bits 12..10 of the same word are kept only for the two serdes supplies; any other source
    // clears them, so a setting from an earlier serdes measurement does not linger.
    if (src != TD_VDD_SERDES && src != TD_VSS_SERDES) w = bf_put(w, 10, 3, 0);
    return cr_write(dev, d + 4, w) ? TD_SUCCESS : TDE_CR;
}

td_result_t enable_one(td_device_t dev, td_diode_id_t id, float value, int shutdown_en) {
    if (is_brask(dev)) return brask_enable_threshold(dev, id, value, shutdown_en);
    if (dev->device_kind == DeviceVexor) return TDW_DEVICE_NOTSUPPORTS;
    const u_int32_t d = diode_base(dev->device_kind, id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    // The generation decides the scale, the width of the code field and the register sequence
    // below, while the diode's current source decides whether the value means volts or degrees.
    // Select the source before setting a threshold.
    const bool new_gen = generation(dev) == DM_THERM_NEW;
    bool voltage = false;
    td_result_t rc = voltage_mode(dev, id, d, &voltage);
    if (rc != TD_SUCCESS) return rc;
    const double code =
        voltage ? value * (new_gen ? kNewGenCodesPerVolt : kOldGenCodesPerVolt) : raw_code(dev, id, value, TD_TEMP_ALL);
    // A value the field cannot hold would wrap into a threshold far from the
    // one asked for (a shutdown near -100 degrees, say): refuse it.
    const double limit = new_gen ? 2048 : 1024;
    // The test is negated so that NaN, for which both comparisons are false, is refused too. With
    // the generic Fenn formula, -122 degrees gives about 2045 and passes, while -123 gives about
    // 2049 and is refused.
    if (!(code >= 0 && code < limit)) {
        set_err("threshold %g is outside the range of diode %s", static_cast<double>(value), td_diode_id2str(dev, id));
        return TDE_INV_ARG;
    }
    // The fraction is dropped. For a temperature a lower code means hotter, so the threshold lands
    // less than one code above the requested degrees.
    const u_int32_t raw = static_cast<u_int32_t>(code);
    if (!new_gen) {
        u_int32_t w = 0;
        if (!cr_put(dev, d, kOldThreshOn, 1, 1) || !cr_read(dev, d + 12, &w)) return TDE_CR;
        // The code in bits 9..0 and the shutdown bit 10 share one word and go out in one write, so
        // the new code and its shutdown choice take effect together.
        w = bf_put(bf_put(w, 0, 10, raw), kOldShutdown, 1, shutdown_en ? 1 : 0);
        return cr_write(dev, d + 12, w) ? TD_SUCCESS : TDE_CR;
    }
    const NewGenBits bits = newgen_bits(dev->device_kind, id);
    // Shutdown is disarmed first and given time to settle, so that moving the threshold cannot
    // trip it halfway. With shutdown_en at 0 the bits simply stay cleared.
    if (!set_shutdown(dev, bits, false)) return TDE_CR;
    dm_sleep_us(kShutdownSettleUs);
    // The switch has inverted polarity: writing 0 to the threshold-off bit turns the threshold on.
    // The code goes into bits 10..0 of the measurement word, where the reader also finds it.
    if (!cr_put(dev, d, kNewThreshOff, 1, 0) || !cr_put(dev, d + 8, 0, 11, raw)) return TDE_CR;
    // Gorv's TD_MISC diode keeps a second copy in the fused threshold word. read_new_gen consults
    // that word when shutdown is armed but it sees no threshold.
    if (dev->device_kind == DeviceGorv && id == TD_MISC && !cr_put(dev, kFuseThermalTh, 0, 11, raw)) return TDE_CR;
    if (shutdown_en) {
        // Arming comes last and after another settling wait, when the new code is already in
        // place.
        dm_sleep_us(kShutdownSettleUs);
        if (!set_shutdown(dev, bits, true)) return TDE_CR;
    }
    return TD_SUCCESS;
}

td_result_t disable_one(td_device_t dev, td_diode_id_t id) {
    if (is_brask(dev)) return brask_disable_threshold(dev, id);
    if (dev->device_kind == DeviceVexor) return TDW_DEVICE_NOTSUPPORTS;
    const u_int32_t d = diode_base(dev->device_kind, id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    if (generation(dev) == DM_THERM_NEW) {
        // This undoes enable_one in reverse: shutdown is disarmed and settles before the threshold
        // is switched off, so the switch itself cannot cause a shutdown.
        if (!set_shutdown(dev, newgen_bits(dev->device_kind, id), false)) return TDE_CR;
        dm_sleep_us(kShutdownSettleUs);
        return cr_put(dev, d, kNewThreshOff, 1, 1) ? TD_SUCCESS : TDE_CR;
    }
    // The old generation follows the same order, but its threshold switch is an on bit, so it is
    // cleared rather than set.
    if (!cr_put(dev, d + 12, kOldShutdown, 1, 0)) return TDE_CR;
    dm_sleep_us(kShutdownSettleUs);
    return cr_put(dev, d, kOldThreshOn, 1, 0) ? TD_SUCCESS : TDE_CR;
}

// Clock select of a new-generation diode that td_clock_sel leaves to the library.
td_result_t auto_clock_sel(const td_device_t dev, td_diode_id_t id, u_int32_t d, u_int32_t current, u_int32_t* sel) {
    *sel = current;
    // The tgu diode takes clock 1 only when the PLL lock bit of the kind reads as set. Without the
    // lock, or on a kind with no lock bit in the table, it takes 0.
    if (id == TD_TGU) {
        const Bit lock = newgen_pll0_lock(dev->device_kind);
        u_int32_t w = 0;
        if (lock.addr && !cr_read(dev, lock.addr, &w)) return TDE_CR;
        *sel = lock.addr && ((w >> lock.bit) & 1) ? 1 : 0;
        return TD_SUCCESS;
    }
    if (id == TD_MISC) {
        *sel = 0;
        return TD_SUCCESS;
    }
    // The result depends on the previous select, so repeated activations without valid data
    // alternate: 0 becomes 1, then 5, then 1 again.
    u_int32_t w8 = 0;
    if (!cr_read(dev, d + 8, &w8)) return TDE_CR;
    // While data is valid the select stays; otherwise try the other clock.
    if (!((w8 >> kNewValid) & 1)) *sel = current == 1 ? 5 : 1;
    return TD_SUCCESS;
}

td_result_t activate_one(td_device_t dev, td_diode_id_t id) {
    if (is_brask(dev)) return brask_diode_activate(dev, id);
    const u_int32_t d = diode_base(dev->device_kind, id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    u_int32_t w = 0;
    if (!cr_read(dev, d, &w)) return TDE_CR;
    if (generation(dev) == DM_THERM_NEW) {
        // All changes are gathered in w and written once further down, so the diode does not start
        // with only part of its new settings. Bits 3..1 are cleared along with setting the active
        // bit.
        w = bf_put(bf_put(w, kNewActive, 1, 1), 1, 3, 0);
        u_int32_t sel = 0;
        // A nonzero td_clock_sel overrides the automatic choice: 1 gives select 1, and any other
        // value gives 5.
        if (td_clock_sel) {
            sel = td_clock_sel == 1 ? 1 : 5;
        } else {
            td_result_t rc = auto_clock_sel(dev, id, d, bf_get(w, kNewClkSel, 3), &sel);
            if (rc != TD_SUCCESS) return rc;
        }
        w = bf_put(w, kNewClkSel, 3, sel);
    } else {
        // Bit 6, the threshold switch, is left out of the mask on purpose, so activation does not
        // change whether a threshold is on. The rest of the low byte becomes 0xa1, or 0xb1 for
        // TD_MISC.
        w &= ~(1u << 8 | 1u << 7 | 0x3fu);
        w |= 1u << 0 | 1u << kOldActive | 1u << 7;
        if (id == TD_MISC) w |= 1u << 4;
    }
    if (!cr_write(dev, d, w)) return TDE_CR;
    const td_result_t rc = select_one(dev, id, TD_TEMP);
    // Diodes whose source is fixed measure temperature already.
    return rc == TDW_DEVICE_NOTSUPPORTS ? TD_SUCCESS : rc;
}

td_result_t activate_pll_one(td_device_t dev, td_diode_id_t id) {
    if (is_brask(dev)) return brask_activate_pll(dev, id);
    if (generation(dev) == DM_THERM_NEW) {
        // This is a power-down bit, so the unit is powered up by writing 0. Gorv's yu diode has
        // none and is reported as unsupported.
        const Bit b = newgen_bits(dev->device_kind, id).unit_power;
        if (!b.addr) return TDW_DEVICE_NOTSUPPORTS;
        return cr_put(dev, b.addr, b.bit, 1, 0) ? TD_SUCCESS : TDE_CR;
    }
    const u_int32_t p = pll_base(dev->device_kind, id);
    if (!p) return TDW_DEVICE_NOTSUPPORTS;
    // The second write happens only if the first succeeded, since the operator stops at the first
    // failure.
    return cr_put(dev, p, 1, 1, 1) && cr_put(dev, p + 28, 0, 10, 1) ? TD_SUCCESS : TDE_CR;
}

td_result_t valid_bit_one(td_device_t dev, td_diode_id_t id) {
    if (is_brask(dev)) return brask_check_valid_bit(dev, id);
    const u_int32_t d = diode_base(dev->device_kind, id);
    if (!d || generation(dev) != DM_THERM_NEW) return TDW_DEVICE_NOTSUPPORTS;
    // Clearing the bit and waiting gives the diode time for a new conversion. The result is not
    // read here; call td_check_dr or read the diode afterwards. The wait is per diode, so all four
    // Gorv diodes take 60 ms.
    if (!cr_put(dev, d + 8, kNewValid, 1, 0)) return TDE_CR;
    dm_sleep_us(kConversionUs);
    return TD_SUCCESS;
}

td_dr_t check_dr_one(const td_device_t dev, td_diode_id_t id) {
    const u_int32_t d = diode_base(dev->device_kind, id);
    // Only Gorv diodes are answered for. The valid bit is read as it stands, so it may belong to
    // an old conversion unless td_check_valid_bit ran before.
    if (dev->device_kind != DeviceGorv || !d) return TDW_DR_DEVICE_NOTSUPPORTS;
    u_int32_t w = 0;
    if (!cr_read(dev, d + 8, &w)) return TDE_DR_CR;
    return (w >> kNewValid) & 1 ? TD_DR_VALID : TD_DR_NOT_VALID;
}

td_result_t inv_handle() {
    set_err("device argument is null");
    return TDE_INV_ARG;
}

// ---- fuse readers ----

bool read_words(const td_device_t dev, std::initializer_list<u_int32_t> addrs, u_int32_t* out) {
    // Words land in out in the order of the address list, and out must have room for all of them.
    for (u_int32_t a : addrs) {
        if (!cr_read(dev, a, out++)) return false;
    }
    return true;
}

void store(td_device_t dev, td_diode_id_t id, u_int32_t f25, u_int32_t f70) {
    // There is no range check on id, so callers pass real diodes only, not TD_ALL_DIODES.
    dev->fuse25[id] = static_cast<u_int16_t>(f25);
    dev->fuse70[id] = static_cast<u_int16_t>(f70);
}

td_result_read_fusing read_fusing_fx2(td_device_t dev) {
    u_int32_t w[3];
    if (!read_words(dev, {0xf02d8, 0xf02dc, 0xf02e0}, w)) return TDE_RF_FAILURE;
    if (((w[0] >> 28) & 3) == 0) {
        set_err("Invalid fuse version");
        return TDE_RF_FAILURE;
    }
    // The fuses hold values for just one of the two IB diodes, and bit 23 tells which. The other
    // one keeps its stored values.
    const td_diode_id_t ib = (w[0] >> 23) & 1 ? TD_IB1 : TD_IB2;
    // The 70-degree value is fused at half resolution in nine bits, so it is doubled to match the
    // scale of the 25-degree one.
    const u_int32_t ib70 = ((w[1] >> 20) & 0x1ff) * 2;
    const u_int32_t ib25 = w[1] & 0x3ff;
    store(dev, ib, ib25, ib70);
    td_result_read_fusing rc = ib70 == 0 || ib25 == 0 ? TDW_RF_NO_FUSE_VAL : TD_RF_SUCCESS;
    const u_int32_t tgu25 = (w[1] >> 10) & 0x3ff;
    // The nine-bit value is split over two words: three low bits, then four, then two. Parts 5, 10
    // and 1 give 5 + 80 + 128 = 213, stored as 426.
    const u_int32_t tgu70 = 2 * (((w[1] >> 29) & 7) | ((w[2] >> 20) & 0xf) << 3 | ((w[2] >> 28) & 3) << 7);
    store(dev, TD_TGU, tgu25, tgu70);
    return tgu25 == 0 || tgu70 == 0 ? TDW_RF_NO_FUSE_VAL : rc;
}

td_result_read_fusing read_fusing_fx3(td_device_t dev) {
    u_int32_t rev = 0, w[4];
    if (!cr_read(dev, 0xf0680, &rev) || !read_words(dev, {0xf0694, 0xf0690, 0xf068c, 0xf0688}, w)) {
        return TDE_RF_FAILURE;
    }
    auto value = [&](u_int32_t word) {
        // The revision word selects the format. For 0x4b000000 the twelve-bit format gives 1200,
        // while the ten-bit one gives 300 doubled, 600. A result of 0x3ff becomes 0 and is then
        // reported as a missing value.
        const u_int32_t v = ((rev >> 24) & 3) == 0 ? (word >> 20) & 0xfff : ((word >> 22) & 0x3ff) * 2;
        return v == 0x3ff ? 0u : v;
    };
    store(dev, TD_IOP, value(w[1]), value(w[0]));
    store(dev, TD_TGU, value(w[3]), value(w[2]));
    // Both diodes are stored before this check, so one can be calibrated although the call returns
    // a warning about the other.
    for (u_int32_t x : w) {
        if (value(x) == 0) return TDW_RF_NO_FUSE_VAL;
    }
    return TD_RF_SUCCESS;
}

td_result_read_fusing read_fusing_wz(td_device_t dev) {
    struct Fused {
        td_diode_id_t id;
        u_int32_t w70, w25;
    } const fused[] = {{TD_TGU, 0xf060c, 0xf0608},
                       {TD_MISC, 0xf0668, 0xf0664},
                       {TD_CLUSTER2, 0xf0614, 0xf0610},
                       {TD_CLUSTER8, 0xf061c, 0xf0618}};
    constexpr double kCheckDeg = 90;
    constexpr double kMaxDelta = 25;
    td_result_read_fusing rc = TD_RF_SUCCESS;
    for (const Fused& f : fused) {
        u_int32_t w[2];
        if (!read_words(dev, {f.w70, f.w25}, w)) return TDE_RF_FAILURE;
        const u_int32_t v70 = ((w[0] >> 22) & 0x3ff) * 2;
        const u_int32_t v25 = ((w[1] >> 22) & 0x3ff) * 2;
        // An unprogrammed field keeps what is stored.
        store(dev, f.id, v25 ? v25 : dev->fuse25[f.id], v70 ? v70 : dev->fuse70[f.id]);
        if (dev->fuse25[f.id] && dev->fuse70[f.id]) {
            // The calibration must place the generic code of 90 degrees near 90 degrees.
            const u_int32_t raw = _calc_raw_temp(dev, f.id, kCheckDeg, TD_TEMP_GENERIC);
            int valid = 0;
            const int t = _calc_temp_from_value(dev, f.id, raw, TD_TEMP_CALIBRATED, &valid);
            // Fuses whose 70-degree code is not below the 25-degree one give no calibrated result,
            // so valid is 0 and they are dropped here as well. Zeroed fuses send later conversions
            // to the generic formula.
            if (!valid || t - kCheckDeg < -kMaxDelta || t - kCheckDeg > kMaxDelta) {
                store(dev, f.id, 0, 0);
                if (rc >= 0) rc = TDW_RF_DELTA;
            }
        } else {
            rc = TDW_RF_NO_FUSE_VAL;
        }
    }
    return rc;
}

}  // namespace

td_result_t td_select_data_src(td_device_t dev, td_diode_id_t id, td_probe_tgt_t src) {
    if (!usable(dev)) return inv_handle();
    // Without this check for_diodes would skip every diode as unsupported and report success,
    // although nothing was selected.
    if (id == TD_ALL_DIODES && (dev->device_kind == DeviceKurren || dev->device_kind == DeviceVexor)) {
        return TDW_DEVICE_NOTSUPPORTS;
    }
    return for_diodes(id, [&](td_diode_id_t d) { return select_one(dev, d, src); });
}

td_result_t td_enable_threshold(td_device_t dev, td_diode_id_t id, float value, int shutdown_en) {
    if (!usable(dev)) return inv_handle();
    // With TD_ALL_DIODES the same number goes to each diode and is taken as volts or degrees by
    // that diode's own source. Diodes set before a failure keep their new threshold.
    return for_diodes(id, [&](td_diode_id_t d) { return enable_one(dev, d, value, shutdown_en); });
}

td_result_t td_disable_threshold(td_device_t dev, td_diode_id_t id) {
    if (!usable(dev)) return inv_handle();
    return for_diodes(id, [&](td_diode_id_t d) { return disable_one(dev, d); });
}

td_result_t td_diode_activate(td_device_t dev, td_diode_id_t id) {
    if (!usable(dev)) return inv_handle();
    // Vexor has diode bases in the table, so activate_one would go on to write an old-generation
    // control word there. This check keeps it out.
    if (dev->device_kind == DeviceVexor) return TDW_UNSUPPORTED;
    return for_diodes(id, [&](td_diode_id_t d) { return activate_one(dev, d); });
}

td_result_t td_activate_pll(td_device_t dev, td_diode_id_t id) {
    if (!usable(dev)) return inv_handle();
    return for_diodes(id, [&](td_diode_id_t d) { return activate_pll_one(dev, d); });
}

td_result_t td_check_valid_bit(td_device_t dev, td_diode_id_t id) {
    if (!usable(dev)) return inv_handle();
    return for_diodes(id, [&](td_diode_id_t d) { return valid_bit_one(dev, d); });
}

td_dr_t td_check_dr(td_device_t dev, td_diode_id_t id) {
    if (!usable(dev)) {
        inv_handle();
        return TDE_DR_INV_ARG;
    }
    if (id != TD_ALL_DIODES) return check_dr_one(dev, id);
    for (int i = 0; i < _TD_NUM_DIODES; ++i) {
        const td_dr_t rc = check_dr_one(dev, static_cast<td_diode_id_t>(i));
        // Diodes without support are passed over, and the first one that is not valid or cannot be
        // read decides the answer.
        if (rc != TDW_DR_DEVICE_NOTSUPPORTS && rc != TD_DR_VALID) return rc;
    }
    return TD_DR_VALID;
}

td_result_t td_minmax_reset(td_device_t dev, td_diode_id_t id) {
    if (!usable(dev)) return inv_handle();
    if (is_brask(dev)) return brask_minmax_reset(dev, id);
    set_err("this feature is currently not implemented (td_minmax_reset)");
    return TDW_UNSUPPORTED;
}

td_result_read_fusing td_check_fusing(td_device_t dev) {
    if (!usable(dev)) {
        inv_handle();
        return TDE_RF_FAILURE;
    }
    // The values go into the handle, where the conversion formulas pick them up. A new handle has
    // zeros there and uses the generic formulas for these kinds until this has run.
    switch (dev->device_kind) {
        case DeviceVexorB0:
            return read_fusing_fx2(dev);
        case DeviceGorv:
            return read_fusing_wz(dev);
        case DeviceFenn:
        case DeviceLomar:
            return read_fusing_fx3(dev);
        case DeviceBrask:
            return _read_fusing_brask(dev);
        default:
            return TDE_RF_DEVICE_NOT_SUPPORTED;
    }
}
