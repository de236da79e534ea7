// Brask thermal diodes: each is a 32-byte A2D measurement block in CR
// space, read and written whole and decoded with the brask_a2d codec.
#include <errno.h>
#include <string.h>

#include "brask_layouts.h"
#include "cr_access.h"
#include "dm_time.h"
#include "td_internal.h"

using namespace td;

namespace {

// Size of one whole block transfer; read_block and write_block treat any other byte count as a
// failure.
constexpr int kBlockBytes = 32;
constexpr u_int64_t kShutdownSettleUs = 10000;
constexpr u_int64_t kConversionUs = 15000;

// The id also indexes fuse25 and fuse70 in the handle, so a row needs an id from 0 to
// _TD_NUM_DIODES - 1.
struct BraskDiode {
    td_diode_id_t id;
    u_int32_t block;
    u_int32_t fuse70_addr;  // fields at bits 31..21
    u_int32_t fuse25_addr;
    u_int32_t fatal_bit;  // in the shutdown word
    u_int32_t gpio_bit;
};

// In reading order.
// clang-format off
constexpr BraskDiode kDiodes[] = {
    {TD_MISC, 0xf0080, 0xf06bc, 0xf06b8, 20, 16},
    {TD_IOP,  0xd3c60, 0xf068c, 0xf0688, 19, 15},
    {TD_IOPX, 0xcb760, 0xf06ac, 0xf06a8, 18, 14},
};
// clang-format on

constexpr u_int32_t kFuseStart = 21, kFuseLen = 11, kFuseUnset = 0x7ff;

// Generic formula.
constexpr double kSlope = -0.2445, kOffset = 378;
// Its inverse, for thresholds.
constexpr double kInvSlope = 4.08998;
// The calibration is used only when it places the fused codes within this
// many degrees of their temperatures.
constexpr int kPlausible = 25;

// Processor PLLs whose enable bit (2) chooses the clock-select field.
struct PllChoice {
    u_int32_t enable_addr;
    // Lowest bit of this PLL's 3-bit field in the clock-select word shared by its processor: 6
    // means bits 8..6.
    u_int32_t field_start;
};
constexpr u_int32_t kIopClkFields = 0xd3c28, kIopxClkFields = 0xcb728;
constexpr PllChoice kIopPlls[] = {{0xd3c98, 0}, {0xd3cb8, 3}, {0xd3cd8, 6}, {0xd3cf8, 9}};
constexpr PllChoice kIopxPlls[] = {{0xcb798, 0}, {0xcb7b8, 3}};

// Null for an id without a row, TD_ALL_DIODES included; the control operations turn that into
// TDW_DEVICE_NOTSUPPORTS before touching the device.
const BraskDiode* find(td_diode_id_t id) {
    for (const BraskDiode& d : kDiodes) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

// A block as read: its bytes, so that bits no field covers go back as they
// were, and its fields.
struct Block {
    u_int8_t bytes[kBlockBytes];
    brask_a2d a;
};

// Must fill a Block before write_block gets it, since that packs the fields over these bytes.
// After a short read the fields are unset.
bool read_block(const td_device_t dev, u_int32_t addr, Block* b) {
    if (mread_buffer(dev->mf, addr, b->bytes, kBlockBytes) != kBlockBytes) {
        const int e = errno;
        set_err("cr read (0x%08x) of %d bytes failed: %s (%d)", addr, kBlockBytes, strerror(e), e);
        return false;
    }
    u_int8_t copy[kBlockBytes];
    memcpy(copy, b->bytes, kBlockBytes);
    brask_a2d_unpack(&b->a, copy);
    return true;
}

// Merges the edited fields into the bytes kept by read_block, then writes all 32 back.
bool write_block(const td_device_t dev, u_int32_t addr, Block* b) {
    brask_a2d_pack(&b->a, b->bytes);
    if (mwrite_buffer(dev->mf, addr, b->bytes, kBlockBytes) != kBlockBytes) {
        const int e = errno;
        set_err("cr write (0x%08x) of %d bytes failed: %s (%d)", addr, kBlockBytes, strerror(e), e);
        return false;
    }
    return true;
}

double generic(u_int32_t r) { return r * kSlope + kOffset; }

// Both fuses give a calibration and it places them near 25 and 70 degrees.
bool plausible(const td_device_t dev, td_diode_id_t id) {
    if (!calibrated(dev, id)) return false;
    // The cast drops the fraction, so a deviation must stay under 25 degrees either way. Fused
    // codes 1440 and 1260 give 25.92 and 69.93 degrees, both deviations become 0 and pass; a
    // fuse25 of 1700 gives -37.65, hence -62, and fails.
    const int d25 = static_cast<int>(generic(dev->fuse25[id]) - 25);
    const int d70 = static_cast<int>(generic(dev->fuse70[id]) - 70);
    return d25 > -kPlausible && d25 < kPlausible && d70 > -kPlausible && d70 < kPlausible;
}

bool read_fused_threshold(const td_device_t dev, u_int32_t* th) {
    u_int32_t w = 0;
    if (!cr_read(dev, kFuseThermalTh, &w)) return false;
    *th = w & 0x7ff;
    return true;
}

// The first enabled PLL of the diode's processor decides, and later ones are not consulted: field
// 0 gives 1, field 1 gives 5, anything else 0. TD_MISC has no PLL table and gets 0 without a CR
// access.
td_result_t choose_clock(const td_device_t dev, td_diode_id_t id, u_int8_t* clock_sel) {
    const PllChoice* plls = nullptr;
    size_t n = 0;
    u_int32_t fields = 0;
    if (id == TD_IOP) {
        plls = kIopPlls;
        n = sizeof kIopPlls / sizeof kIopPlls[0];
        fields = kIopClkFields;
    } else if (id == TD_IOPX) {
        plls = kIopxPlls;
        n = sizeof kIopxPlls / sizeof kIopxPlls[0];
        fields = kIopxClkFields;
    }
    *clock_sel = 0;
    for (size_t i = 0; i < n; ++i) {
        u_int32_t on = 0, field = 0;
        if (cr_read_field(dev->mf, plls[i].enable_addr, 2, 1, &on)) {
            set_err("cr read (0x%08x) failed", plls[i].enable_addr);
            return TDE_CR;
        }
        if (!on) continue;
        if (cr_read_field(dev->mf, fields, plls[i].field_start, 3, &field)) {
            set_err("cr read (0x%08x) failed", fields);
            return TDE_CR;
        }
        *clock_sel = field == 0 ? 1 : field == 1 ? 5 : 0;
        break;
    }
    return TD_SUCCESS;
}

}  // namespace

// Prefers the line through the two fused points and falls back to the generic formula if types
// allows it. Implausible fuses are passed over, unless the caller asks for TD_TEMP_CALIBRATED
// alone.
int td::brask_calc_temp(const td_device_t dev, td_diode_id_t id, u_int32_t raw, int types, int* valid) {
    *valid = 1;
    if (!find(id)) {
        *valid = 0;
        return 0;
    }
    if ((types & TD_TEMP_CALIBRATED) && calibrated(dev, id) && (plausible(dev, id) || types == TD_TEMP_CALIBRATED)) {
        // With fuse25 1440 and fuse70 1260, raw 1350 gives -90 * 45 / -180 + 25 = 47.5, returned
        // as 47. Without the signed cast, a raw code below fuse25 would wrap.
        const long long num = (static_cast<long long>(raw) - dev->fuse25[id]) * 45;
        return static_cast<int>(static_cast<double>(num) / (dev->fuse70[id] - dev->fuse25[id]) + 25);
    }
    if (types & TD_TEMP_GENERIC) return static_cast<int>(generic(raw));
    *valid = 0;
    return 0;
}

int get_brask_diode(td_diode_id_t id, u_int32_t* addr) {
    const BraskDiode* d = find(id);
    *addr = d ? d->block : 0xffffffff;
    return d != nullptr;
}

int brask_get_diode_cnt(td_device_t, td_diode_id_t id) {
    return id == TD_ALL_DIODES ? static_cast<int>(sizeof kDiodes / sizeof kDiodes[0]) : 1;
}

// Only reads the device. A failure part-way leaves rec partly filled, and brask_diode_read then
// drops the whole buffer.
td_result_t diode_readinto(td_device_t dev, td_diode_id_t id, int, td_data* rec) {
    const BraskDiode* d = find(id);
    if (!d) {
        set_err("Tried to read from unsupported diode (diode id=%d)", static_cast<int>(id));
        return TDE_INV_ARG;
    }
    Block b;
    if (!read_block(dev, d->block, &b)) return TDE_CR;
    brask_a2d& a = b.a;
    u_int32_t fused_th = 0;
    if (!read_fused_threshold(dev, &fused_th)) return TDE_CR;
    // Changes only the copy in memory, so that the threshold below comes from the fuse word for
    // this diode.
    if (id == TD_MISC) a.protect_value = static_cast<u_int16_t>(fused_th);
    rec->id = id;
    rec->active = a.power_up;
    rec->src = static_cast<td_probe_tgt_t>(a.probe_sel);
    rec->thresh_en = a.thermal_protect_en;
    int v = 0;
    if (a.probe_sel != 0) {
        rec->data = 0;
        rec->data_valid = a.measure_mode >= 2;
        if (a.measure_mode == 3) {
            rec->data_valid = 0;
        } else {
            rec->threshold = 0;
        }
        rec->min_data = rec->max_data = 0;
    } else {
        if (a.measure_mode < 2) {
            rec->data_valid = 0;
        } else {
            fill_temps(dev, id, a.measure_value, rec, brask_calc_temp);
            // The value counts only once the done flag is set; brask_diode_activate and
            // brask_check_valid_bit clear that flag.
            rec->data_valid = a.circuit_binary_done;
        }
        // Mode 3 is what brask_disable_threshold leaves behind, so it reads as no threshold.
        rec->threshold = a.measure_mode == 3 ? 0 : brask_calc_temp(dev, id, a.protect_value, TD_TEMP_MAIN, &v);
        rec->min_data = brask_calc_temp(dev, id, a.measure_min, TD_TEMP_MAIN, &v);
        rec->max_data = brask_calc_temp(dev, id, a.measure_max, TD_TEMP_MAIN, &v);
    }
    u_int32_t shut = 0;
    if (!cr_read(dev, kShutdownWord, &shut)) return TDE_CR;
    rec->shutdown_en = (shut >> d->fatal_bit) & 1;
    // With neither a block threshold nor a fused one there is no limit to trip on, so shutdown is
    // reported as off.
    if (rec->threshold == 0 && fused_th == 0) rec->shutdown_en = 0;
    rec->accuracy = 0;
    return TD_SUCCESS;
}

// The count is stored before reading starts, so a null result is what tells of a failure. With
// TD_ALL_DIODES one failing diode discards the records of all.
td_data* brask_diode_read(td_device_t dev, td_diode_id_t id, int* num_read, int ignore_fusing) {
    const int count = brask_get_diode_cnt(dev, id);
    td_data* recs = alloc_records(dev, count);
    if (!recs) return nullptr;
    if (num_read) *num_read = count;
    td_result_t rc = TD_SUCCESS;
    if (id == TD_ALL_DIODES) {
        for (int i = 0; i < count && rc == TD_SUCCESS; ++i)
            rc = diode_readinto(dev, kDiodes[i].id, ignore_fusing, &recs[i]);
    } else {
        rc = diode_readinto(dev, id, ignore_fusing, &recs[0]);
    }
    if (rc != TD_SUCCESS) {
        drop_records(dev);
        return nullptr;
    }
    return recs;
}

td_result_t brask_select_data_src(td_device_t dev, td_diode_id_t id, td_probe_tgt_t src) {
    const BraskDiode* d = find(id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    Block b;
    if (!read_block(dev, d->block, &b)) return TDE_CR;
    b.a.probe_sel = static_cast<u_int8_t>(src);
    // Written together with the source: range 2 for anything but TD_TEMP, 0 for temperature.
    b.a.dynamic_range = src != TD_TEMP ? 2 : 0;
    return write_block(dev, d->block, &b) ? TD_SUCCESS : TDE_CR;
}

// The clock is chosen before anything is written, so a failing PLL read leaves the diode as it
// was. Activation also turns thermal protection off, while protect_value keeps its code.
td_result_t brask_diode_activate(td_device_t dev, td_diode_id_t id) {
    const BraskDiode* d = find(id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    Block b;
    if (!read_block(dev, d->block, &b)) return TDE_CR;
    brask_a2d& a = b.a;
    td_result_t rc = choose_clock(dev, id, &a.clock_sel);
    if (rc != TD_SUCCESS) return rc;
    a.power_up = 1;
    a.clock_div = 0;
    a.thermal_protect_en = 0;
    a.measure_mode = 2;
    a.measure_polarity = 1;
    a.pad_out_sel = 0;
    a.spike_direction = 0;
    a.measure_serdes_probe = 0;
    // Cleared so that an old conversion is not taken for one made with the new settings.
    a.circuit_binary_done = 0;
    a.spike_detect = 0;
    a.protect_polarity = 0;
    a.probe_sel = 0;
    a.dynamic_range = 0;
    return write_block(dev, d->block, &b) ? TD_SUCCESS : TDE_CR;
}

// Gives both of the diode's bits, 19 and 15 for TD_IOP, the lowest bit of val. The word is shared,
// so it is read, changed and written back to keep the other diodes' bits. The pauses make a
// successful call last at least 20 ms.
td_result_t helper_set_temp_flags(td_device_t dev, td_diode_id_t id, int val) {
    const BraskDiode* d = find(id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    dm_sleep_us(kShutdownSettleUs);
    u_int32_t w = 0;
    if (!cr_read(dev, kShutdownWord, &w)) return TDE_CR;
    w = bf_put(bf_put(w, d->gpio_bit, 1, val & 1), d->fatal_bit, 1, val & 1);
    if (!cr_write(dev, kShutdownWord, w)) return TDE_CR;
    dm_sleep_us(kShutdownSettleUs);
    return TD_SUCCESS;
}

// Converts and range-checks the value first, so a rejected one leaves the device untouched.
// Shutdown is then off while the block changes and comes back only as the last step; a CR failure
// in between leaves it off.
td_result_t brask_enable_threshold(td_device_t dev, td_diode_id_t id, float value, int shutdown_en) {
    const BraskDiode* d = find(id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    double code;
    if (plausible(dev, id)) {
        const double f25 = dev->fuse25[id], f70 = dev->fuse70[id];
        // Inverse of the calibrated line, equal to fuse25 + (fuse70 - fuse25) * (value - 25) / 45:
        // with codes 1440 and 1260, 70 degrees gives 1260.
        code = (-25 * f70 + (f70 - f25) * value + 70 * f25) / 45;
    } else {
        // Inverse of the generic formula: 105 degrees gives 273 * 4.08998 = 1116.56, stored as
        // 1116.
        code = (378 - static_cast<double>(value)) * kInvSlope;
    }
    // The threshold field has 11 bits; anything else would wrap.
    if (!(code >= 0 && code < 2048)) {
        set_err("threshold %g is outside the range of diode %s", static_cast<double>(value), td_diode_id2str(dev, id));
        return TDE_INV_ARG;
    }
    const u_int32_t raw = static_cast<u_int32_t>(code);
    td_result_t rc = helper_set_temp_flags(dev, id, 0);
    if (rc != TD_SUCCESS) return rc;
    Block b;
    if (!read_block(dev, d->block, &b)) return TDE_CR;
    b.a.protect_value = static_cast<u_int16_t>(raw);
    b.a.thermal_protect_en = 1;
    b.a.measure_mode = 0;
    if (!write_block(dev, d->block, &b)) return TDE_CR;
    // diode_readinto takes this diode's threshold from the fuse word, so writing the block alone
    // would not show there.
    if (id == TD_MISC && !cr_put(dev, kFuseThermalTh, 0, 11, raw)) return TDE_CR;
    return shutdown_en ? helper_set_temp_flags(dev, id, 1) : TD_SUCCESS;
}

td_result_t brask_disable_threshold(td_device_t dev, td_diode_id_t id) {
    const BraskDiode* d = find(id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    td_result_t rc = helper_set_temp_flags(dev, id, 0);
    if (rc != TD_SUCCESS) return rc;
    // Protection off (word 1 bit 13), measure mode 3 (word 0 bits 9..8).
    if (!cr_put(dev, d->block + 4, 13, 1, 0) || !cr_put(dev, d->block, 8, 2, 3)) return TDE_CR;
    return TD_SUCCESS;
}

// Does not test the flag: it clears it and waits 15 ms, and a later diode_readinto shows in
// data_valid whether a conversion has finished.
td_result_t brask_check_valid_bit(td_device_t dev, td_diode_id_t id) {
    const BraskDiode* d = find(id);
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    // Conversion done: word 2 bit 11.
    if (!cr_put(dev, d->block + 8, 11, 1, 0)) return TDE_CR;
    dm_sleep_us(kConversionUs);
    return TD_SUCCESS;
}

td_result_t brask_activate_pll(td_device_t, td_diode_id_t) { return TDW_DEVICE_NOTSUPPORTS; }

td_result_t brask_minmax_reset(td_device_t, td_diode_id_t) {
    set_err("this feature is not implemented for Brask diodes (td_minmax_reset)");
    return TDW_UNSUPPORTED;
}

// A missing value does not end the loop, so the remaining diodes are still read; a CR failure
// returns at once and keeps what was stored so far. The result judges the handle's arrays, so a
// value stored earlier counts as present.
td_result_read_fusing _read_fusing_brask(td_device_t dev) {
    td_result_read_fusing rc = TD_RF_SUCCESS;
    for (const BraskDiode& d : kDiodes) {
        u_int32_t w70 = 0, w25 = 0;
        if (!cr_read(dev, d.fuse70_addr, &w70) || !cr_read(dev, d.fuse25_addr, &w25)) return TDE_RF_FAILURE;
        const u_int32_t v70 = bf_get(w70, kFuseStart, kFuseLen);
        const u_int32_t v25 = bf_get(w25, kFuseStart, kFuseLen);
        // 0 and all ones are unprogrammed fuses: what is stored stays.
        if (v70 != 0 && v70 != kFuseUnset) dev->fuse70[d.id] = static_cast<u_int16_t>(v70);
        if (v25 != 0 && v25 != kFuseUnset) dev->fuse25[d.id] = static_cast<u_int16_t>(v25);
        if (dev->fuse70[d.id] == 0 || dev->fuse25[d.id] == 0) rc = TDW_RF_NO_FUSE_VAL;
    }
    return rc;
}
