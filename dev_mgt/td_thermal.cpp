// The thermal library: handles, the register tables per kind and diode,
// reading the diodes of the three register layouts (Vexor's own, the old
// and the new generation), the forward temperature formulas, and the
// device manager's diode queries.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cr_access.h"
#include "dev_mngr.h"
#include "dm_internal.h"
#include "td_internal.h"

// One text shared by all handles. It holds the latest failure and is not cleared on success, so
// read it only right after a call has failed.
char td_err_str[100] = "General error";
// Overrides the clock choice when a new-generation diode is activated: 0 leaves it to
// auto_clock_sel, 1 forces select 1, and other values force 5. It applies to every handle.
u_int8_t td_clock_sel = 0;

namespace td {

namespace {

// The tables are indexed by kind minus DeviceVexor, so the enumerators from Vexor to Talvi must
// stay consecutive and the rows must keep their order.
constexpr int kKinds = DeviceTalvi - DeviceVexor + 1;

// Register bases per kind (rows Vexor to Talvi) and diode; 0: no diode.
// clang-format off
constexpr u_int32_t kDiodeBase[kKinds][_TD_NUM_DIODES] = {
    // ib1    ib2      tgu      yu       clust1  clust2   clust4   clust8   s0pe   s0pi    s1pe     s1pi     iop      iopx
    {0xf0478, 0xf04b8, 0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Vexor
    {0x105e0, 0x10de0, 0xf3c30, 0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // VexorB0
    {0,       0,       0xf39b0, 0xf02c0, 0xb7b0, 0,       0x237b0, 0,       0,     0,      0,       0,       0,       0},  // Kurren
    {0,       0,       0xf39b0, 0xf02c0, 0,      0,       0,       0,       0x420, 0x8420, 0x20420, 0x28420, 0,       0},  // Trelle
    {0,       0,       0xeca60, 0xf0080, 0,      0x95a60, 0,       0xc5a60, 0,     0,      0,       0,       0,       0},  // Gorv
    {0,       0,       0xf2660, 0,       0,      0,       0,       0,       0,     0,      0,       0,       0x14460, 0},  // Fenn
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Brask (A2D blocks)
    {0,       0,       0xf2660, 0,       0,      0,       0,       0,       0,     0,      0,       0,       0x14460, 0},  // Lomar
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Marlo
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Talvi
};
// clang-format on

// PLL bases of old-generation diodes.
// clang-format off
constexpr u_int32_t kPllBase[kKinds][_TD_NUM_DIODES] = {
    // ib1    ib2      tgu      yu       clust1  clust2   clust4   clust8   s0pe   s0pi    s1pe     s1pi     iop      iopx
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Vexor
    {0x105c0, 0x10dc0, 0xf3c00, 0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // VexorB0
    {0,       0,       0xf3980, 0,       0xb780, 0,       0x23780, 0,       0,     0,      0,       0,       0,       0},  // Kurren
    {0,       0,       0xf3980, 0,       0,      0,       0,       0,       0x400, 0x8400, 0x20400, 0x28400, 0,       0},  // Trelle
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Gorv
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Fenn
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Brask
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Lomar
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Marlo
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Talvi
};
// clang-format on

constexpr int kNewKinds = DeviceTalvi - DeviceGorv + 1;
// Address 0 marks each bit as absent, and users test the address before touching a register.
constexpr NewGenBits kNone = {{0, 0}, {0, 0}, {0, 0}};

// Shutdown and power bits of new-generation diodes (rows Gorv to Talvi).
struct NewGenRow {
    // Entries are positional and follow the diode order of the base tables, so kNone has to fill
    // the gaps of diodes a kind does not have.
    NewGenBits diode[_TD_NUM_DIODES];
    Bit pll0_lock;
};

// Both shutdown bits sit in one shared word, so only their positions vary by diode. A power
// address of 0 means there is no power-down bit, as for Gorv's yu.
constexpr NewGenBits nb(u_int32_t fatal, u_int32_t gpio, u_int32_t power_addr, u_int32_t power_bit) {
    return {{kShutdownWord, fatal}, {kShutdownWord, gpio}, {power_addr, power_bit}};
}

// Gorv: tgu, yu (no power bit), cluster2, cluster8.
constexpr NewGenRow kGorvRow = {{kNone, kNone, nb(18, 14, 0xf0200, 4), nb(21, 17, 0, 0), kNone, nb(19, 15, 0xf00b0, 6),
                                 kNone, nb(20, 16, 0xf00b0, 13), kNone, kNone, kNone, kNone, kNone, kNone},
                                {0xeca90, 14}};
// Fenn and Lomar: tgu, iop.
constexpr NewGenRow kFennRow = {{kNone, kNone, nb(19, 15, 0x1fb78, 4), kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                 kNone, kNone, nb(18, 14, 0xf0030, 0), kNone},
                                {0xf2690, 14}};
// No shutdown or power bits.
constexpr NewGenRow kNoNewGenBits = {};

// clang-format off
constexpr NewGenRow kNewGen[kNewKinds] = {
    kGorvRow,       // Gorv
    kFennRow,       // Fenn
    kNoNewGenBits,  // Brask
    kFennRow,       // Lomar
    kNoNewGenBits,  // Marlo
    kNoNewGenBits,  // Talvi
};
// clang-format on
static_assert(DeviceBrask - DeviceGorv == 2 && DeviceLomar - DeviceGorv == 3, "new-generation rows");

// clang-format off
const char* const kDiodeNames[_TD_NUM_DIODES] = {
    "ib1",
    "ib2",
    "tgu",
    "yu",
    "cluster1",
    "cluster2",
    "cluster4",
    "cluster8",
    "s0pe",
    "s0pi",
    "s1pe",
    "s1pi",
    "iop",
    "iopx",
};
// clang-format on

bool in_rows(dm_dev_id_t kind) { return kind >= DeviceVexor && kind <= DeviceTalvi; }

}  // namespace

bool valid_diode(td_diode_id_t id) { return id >= 0 && id < _TD_NUM_DIODES; }

// The generation comes from the kind's facts and not from the tables above. A new kind needs both,
// and they must agree, or registers are read with the wrong layout.
dm_therm_gen generation(const td_device_t dev) { return dm_kind_facts_of(dev->device_kind)->therm; }

u_int32_t diode_base(dm_dev_id_t kind, td_diode_id_t id) {
    // The range check is needed for kinds above Talvi too, because td_opend only refuses those
    // below Vexor. Gorv with tgu gives 0xeca60.
    return in_rows(kind) && valid_diode(id) ? kDiodeBase[kind - DeviceVexor][id] : 0;
}

u_int32_t pll_base(dm_dev_id_t kind, td_diode_id_t id) {
    // A diode can exist without a PLL base: Kurren's yu gives 0 here. Check for that before adding
    // an offset, or the access goes to an unrelated low address.
    return in_rows(kind) && valid_diode(id) ? kPllBase[kind - DeviceVexor][id] : 0;
}

NewGenBits newgen_bits(dm_dev_id_t kind, td_diode_id_t id) {
    // Old-generation kinds come before Gorv and would index below the table, so they get an entry
    // with no bits instead.
    if (kind < DeviceGorv || kind > DeviceTalvi || !valid_diode(id)) return kNone;
    return kNewGen[kind - DeviceGorv].diode[id];
}

Bit newgen_pll0_lock(dm_dev_id_t kind) {
    if (kind < DeviceGorv || kind > DeviceTalvi) return {0, 0};
    return kNewGen[kind - DeviceGorv].pll0_lock;
}

bool calibrated(const td_device_t dev, td_diode_id_t id) {
    if (!valid_diode(id)) return false;
    const u_int16_t f25 = dev->fuse25[id];
    const u_int16_t f70 = dev->fuse70[id];
    // Both directions of the conversion use this one test, so a threshold and its reading go
    // through the same kind of formula. Fuses 1440 and 1240 pass; swapped, they fail.
    return f25 != 0 && f70 != 0 && f70 < f25;
}

void set_err(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Longer texts are cut to fit the buffer and stay terminated. Do not pass td_err_str itself as
    // an argument, since source and target would overlap.
    vsnprintf(td_err_str, sizeof td_err_str, fmt, ap);
    va_end(ap);
}

bool cr_read(const td_device_t dev, u_int32_t addr, u_int32_t* value) {
    if (mread4(dev->mf, addr, value) == 4) return true;
    // errno is saved at once, because building the message may change it. Success means that all 4
    // bytes were transferred.
    const int e = errno;
    set_err("cr read (0x%08x) failed: %s (%d)", addr, strerror(e), e);
    return false;
}

bool cr_write(const td_device_t dev, u_int32_t addr, u_int32_t value) {
    if (mwrite4(dev->mf, addr, value) == 4) return true;
    const int e = errno;
    set_err("cr write (0x%08x) failed: %s (%d)", addr, strerror(e), e);
    return false;
}

bool cr_put(const td_device_t dev, u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t value) {
    u_int32_t w = 0;
    // The word is read first so that the bits around the field go back unchanged. If the read
    // fails, nothing is written.
    return cr_read(dev, addr, &w) && cr_write(dev, addr, bf_put(w, start, len, value));
}

void fill_temps(const td_device_t dev, td_diode_id_t id, u_int32_t raw, td_data* rec, CalcFn calc) {
    int v = 0;
    rec->data = calc(dev, id, raw, TD_TEMP_MAIN, &v);
    // At this point the flag only says that a formula gave a value. Readers with a hardware valid
    // bit overwrite it afterwards, while read_vexor leaves it as it is.
    rec->data_valid = v;
    rec->valid_fields = 0;
    struct {
        int type;
        int* out;
    } const results[] = {{TD_TEMP_ADAPTIVE, &rec->adaptive_temp},
                         {TD_TEMP_CALIBRATED, &rec->calib_temp},
                         {TD_TEMP_GENERIC, &rec->generic_temp},
                         {TD_TEMP_HYBRID, &rec->hybrid_temp}};
    // Each formula is asked for by itself, so no fallback to another one can hide its absence. A
    // formula the diode lacks gives 0 and leaves its bit in valid_fields clear.
    for (const auto& r : results) {
        *r.out = calc(dev, id, raw, r.type, &v);
        if (v) rec->valid_fields |= static_cast<u_int8_t>(r.type);
    }
    rec->calibrated = rec->valid_fields & TD_TEMP_CALIBRATED;
}

}  // namespace td

using namespace td;

namespace {

// A straight line, slope times input plus offset, used for both directions of the generic
// formulas.
struct Lin {
    double slope, offset;
};

// Generic formula, raw code to degrees.
Lin generic_forward(const td_device_t dev, td_diode_id_t id) {
    // Example for Fenn: code 1137 gives 378 - 1137 x 0.2445, or about 100 degrees. Diodes without
    // a case of their own share the line at the end.
    switch (dev->device_kind) {
        case DeviceVexor:
            return {-0.5336, 365};
        case DeviceVexorB0:
            return id == TD_TGU ? Lin{-0.512, 382.808} : Lin{-0.772, 384.292};
        case DeviceKurren:
            return {-0.515, 384.6};
        case DeviceTrelle:
            if (id == TD_TGU) return {-0.515, 384.6};
            break;
        case DeviceGorv:
            if (id == TD_MISC) {
                // The cast keeps the single-precision value of the constant. The plain double
                // differs in its last digits and could change a result that is cut to whole
                // degrees.
                return dev->chip_rev != 0 ? Lin{-0.3271484375, 373} : Lin{static_cast<double>(-0.3138021f), 373};
            }
            return {-0.2353515625, 362};
        case DeviceFenn:
        case DeviceLomar:
            return {-0.2445, 378};
        default:
            break;
    }
    return {-0.7725, 384.6};
}

// Generic formula, degrees to raw code.
Lin generic_inverse(const td_device_t dev, td_diode_id_t id) {
    // These constants are rounded separately from those of generic_forward, so a round trip can be
    // off by a degree. Change both functions together. For Fenn, 100 degrees gives code 1137.01.
    switch (dev->device_kind) {
        case DeviceVexor:
            return {-1.8739, 684.03};
        case DeviceVexorB0:
            return id == TD_TGU ? Lin{-1.9531, 747.67} : Lin{-1.2953, 497.789};
        case DeviceKurren:
            return {-1.94, 746.8};
        case DeviceTrelle:
            if (id == TD_TGU) return {-1.94, 746.8};
            break;
        case DeviceGorv:
            return id == TD_MISC ? Lin{-3.0581, 1140.67} : Lin{-4.255, 1540.426};
        case DeviceFenn:
        case DeviceLomar:
            return {-4.09, 1546.0124};
        default:
            break;
    }
    return {-1.2945, 497.865};
}

// (raw - f25) x 45 is an integer product; the division is in floating point.
double calib_linear(u_int32_t raw, int f25, int f70) {
    // The code is widened to a signed type first, because with unsigned arithmetic a code below
    // f25 would wrap. f70 must differ from f25, which calibrated() ensures. With fuses 1440 and
    // 1240, code 1340 gives -4500 / -200 + 25 = 47.5 degrees.
    const long long num = (static_cast<long long>(raw) - f25) * 45;
    return static_cast<double>(num) / (f70 - f25) + 25;
}

int calc_default(const td_device_t dev, td_diode_id_t id, u_int32_t raw, int types, int* valid) {
    return _calc_temp_from_value(dev, id, raw, types, valid);
}

// A handle from td_opend_manual fails this test: it can count diodes but has no device to read
// from.
bool known_handle(const td_device_t dev) { return dev && dev->mf; }

// Old-generation diodes that never measure a voltage.
bool old_gen_temp_only(dm_dev_id_t kind, td_diode_id_t id) {
    // voltage_mode and select_one in td_control.cpp spell out the same set, so a new fixed-source
    // diode must be added in all three places.
    return kind == DeviceKurren || (id == TD_TGU && (kind == DeviceVexorB0 || kind == DeviceTrelle));
}

td_result_t read_new_gen(td_device_t dev, td_diode_id_t id, u_int32_t d, td_data* rec) {
    u_int32_t w0 = 0, w8 = 0, wmin = 0, wmax = 0;
    if (!cr_read(dev, d, &w0)) return TDE_CR;
    rec->active = w0 & 1;
    rec->src = static_cast<td_probe_tgt_t>((w0 >> 4) & 0xf);
    // The hardware bit means threshold off, so it is inverted here.
    rec->thresh_en = (w0 & (1u << 8)) ? 0 : 1;
    const bool voltage = rec->src != TD_TEMP;
    if (!cr_read(dev, d + 8, &w8)) return TDE_CR;
    const u_int32_t raw = w8 & 0x7ff;
    // One converter serves the reading, the minimum and the maximum, so they share a unit: volts
    // for any source other than temperature, otherwise the main temperature. Both are cut to whole
    // numbers.
    auto convert = [&](u_int32_t code) {
        int v = 0;
        return voltage ? static_cast<int>(code * 0.001172) : _calc_temp_from_value(dev, id, code, TD_TEMP_MAIN, &v);
    };
    int value;
    if (voltage) {
        value = convert(raw);
        rec->data = value;
    } else {
        fill_temps(dev, id, raw, rec, calc_default);
        // If the calibrated and generic results are more than 20 degrees apart, the generic one is
        // reported. With 85 calibrated and 60 generic, data becomes 60; with 80 calibrated it is
        // left alone. calib_temp keeps its own result either way.
        if ((rec->valid_fields & TD_TEMP_CALIBRATED) &&
            (rec->generic_temp - rec->calib_temp > 20 || rec->calib_temp - rec->generic_temp > 20)) {
            rec->data = rec->generic_temp;
        }
        value = rec->data;
    }
    if (rec->thresh_en) {
        // The measurement word holds the threshold while one is set.
        rec->data = 0;
        rec->data_valid = 0;
        rec->threshold = value;
    } else {
        rec->threshold = 0;
        // The hardware bit replaces the flag from fill_temps. Without a finished conversion the
        // converted temperatures mean nothing, so their bits are cleared too.
        rec->data_valid = (w8 >> 11) & 1;
        if (!rec->data_valid) rec->valid_fields = 0;
    }
    // Here D+16 holds the minimum and D+20 the maximum. read_old_gen takes the two words the other
    // way round.
    if (!cr_read(dev, d + 16, &wmin) || !cr_read(dev, d + 20, &wmax)) return TDE_CR;
    rec->min_data = convert(wmin & 0x7ff);
    rec->max_data = convert(wmax & 0x7ff);
    const NewGenBits bits = newgen_bits(dev->device_kind, id);
    rec->shutdown_en = 0;
    // Only the fatal bit decides whether shutdown is reported as on; the GPIO bit is not looked
    // at.
    if (bits.fatal_shut.addr) {
        u_int32_t w = 0;
        if (!cr_read(dev, bits.fatal_shut.addr, &w)) return TDE_CR;
        rec->shutdown_en = (w >> bits.fatal_shut.bit) & 1;
    }
    // An armed shutdown without a threshold is reported as off. The exception is Gorv's TD_MISC
    // diode, which may still have a nonzero threshold in its fused word.
    if (rec->shutdown_en && rec->threshold == 0) {
        u_int32_t fused = 0;
        if (dev->device_kind == DeviceGorv && id == TD_MISC) {
            if (!cr_read(dev, kFuseThermalTh, &fused)) return TDE_CR;
        }
        if ((fused & 0x7ff) == 0) rec->shutdown_en = 0;
    }
    rec->accuracy = 0;
    return TD_SUCCESS;
}

td_result_t read_old_gen(td_device_t dev, td_diode_id_t id, u_int32_t d, td_data* rec) {
    const dm_dev_id_t kind = dev->device_kind;
    u_int32_t w0 = 0, w8 = 0, w12 = 0, w24 = 0;
    if (!cr_read(dev, d, &w0)) return TDE_CR;
    rec->active = (w0 >> 5) & 1;
    rec->thresh_en = (w0 >> 6) & 1;
    const bool full = !old_gen_temp_only(kind, id);
    // The source word is read only for diodes that can measure something else. For the others w24
    // stays 0, and voltage is false.
    if (full && !cr_read(dev, d + 24, &w24)) return TDE_CR;
    const bool voltage = full && ((w24 >> 3) & 0x1f) != 0;
    auto convert = [&](u_int32_t code) {
        int v = 0;
        return voltage ? static_cast<int>(code * 0.001342) : _calc_temp_from_value(dev, id, code, TD_TEMP_MAIN, &v);
    };
    if (!cr_read(dev, d + 8, &w8)) return TDE_CR;
    const u_int32_t raw = w8 & 0x3ff;
    if (voltage) {
        rec->data = convert(raw);
    } else {
        // Only the temperature path fills the per-formula fields. In a voltage mode they keep the
        // zeros of the fresh record buffer.
        fill_temps(dev, id, raw, rec, calc_default);
    }
    const u_int32_t p = pll_base(kind, id);
    // The valid flag lives in the PLL block: bit 0 of its base word on VexorB0, bit 10 of the word
    // at +16 on Kurren. Kurren's yu is excluded because it has no PLL base.
    if (kind == DeviceVexorB0 || (kind == DeviceKurren && id != TD_MISC)) {
        u_int32_t w = 0;
        const u_int32_t addr = kind == DeviceVexorB0 ? p : p + 16;
        if (!cr_read(dev, addr, &w)) return TDE_CR;
        rec->data_valid = kind == DeviceVexorB0 ? (w & 1) : ((w >> 10) & 1);
        if (!rec->data_valid) rec->valid_fields = 0;
    } else if (kind == DeviceTrelle || kind == DeviceKurren) {
        // No valid flag is read for Trelle or for Kurren's yu, so their data counts as valid.
        rec->data_valid = 1;
    }
    if (!cr_read(dev, d + 12, &w12)) return TDE_CR;
    // The threshold has its own word in this generation, so unlike in read_new_gen it is reported
    // next to the measured value, even when it is switched off.
    rec->threshold = convert(w12 & 0x3ff);
    rec->shutdown_en = (w12 >> 10) & 1;
    if (!full) {
        // Fixed-source diodes are read without minimum and maximum, so these are reported as 0.
        rec->min_data = rec->max_data = 0;
        rec->src = TD_TEMP;
    } else {
        u_int32_t w16 = 0, w20 = 0;
        if (!cr_read(dev, d + 16, &w16) || !cr_read(dev, d + 20, &w20)) return TDE_CR;
        rec->max_data = convert(w16 & 0x3ff);
        rec->min_data = convert(w20 & 0x3ff);
        rec->src = static_cast<td_probe_tgt_t>((w24 >> 3) & 0x1f);
    }
    rec->accuracy = 0;
    return TD_SUCCESS;
}

td_result_t read_vexor(td_device_t dev, td_diode_id_t id, u_int32_t d, td_data* rec) {
    u_int32_t ctl = 0, hi = 0, lo = 0;
    // The control word lies 8 bytes below the table's base, and the diode is active only if bits 3
    // and 2 are both set.
    if (!cr_read(dev, d - 8, &ctl)) return TDE_CR;
    rec->active = (ctl & 0xc) == 0xc;
    if (!cr_read(dev, d, &hi) || !cr_read(dev, d + 4, &lo)) return TDE_CR;
    // The ten-bit code is spread over two words, two high bits and eight low ones. Values 2 and 88
    // give 600, which the generic formula turns into 44 degrees.
    fill_temps(dev, id, (hi & 3) * 256 + (lo & 0xff), rec, calc_default);
    rec->max_data = rec->min_data = rec->threshold = 0;
    rec->thresh_en = rec->shutdown_en = 0;
    rec->src = TD_TEMP;
    rec->accuracy = 0;
    return TD_SUCCESS;
}

td_result_t read_one(td_device_t dev, td_diode_id_t id, td_data* rec) {
    const u_int32_t d = diode_base(dev->device_kind, id);
    // The record is not touched for a diode the kind lacks, so td_diode_read can use the same slot
    // for the next diode.
    if (!d) return TDW_DEVICE_NOTSUPPORTS;
    rec->id = id;
    switch (generation(dev)) {
        case DM_THERM_NEW:
            return read_new_gen(dev, id, d, rec);
        case DM_THERM_VEXOR:
            return read_vexor(dev, id, d, rec);
        default:
            return read_old_gen(dev, id, d, rec);
    }
}

int count_diodes(dm_dev_id_t kind) {
    int n = 0;
    // A nonzero base is what read_one also takes as an existing diode, so this count is exactly
    // the number of records a full read fills. It gives 4 for Gorv and 2 for Fenn.
    for (int i = 0; i < _TD_NUM_DIODES; ++i) n += diode_base(kind, static_cast<td_diode_id_t>(i)) != 0;
    return n;
}

td_device_t new_handle() {
    // Zeroed memory matters: zero fuses mean uncalibrated, and a null record buffer can be freed
    // by the first alloc_records call.
    auto* dev = static_cast<td_device_t>(calloc(1, sizeof(td_device_t_)));
    if (!dev) set_err("memory allocation failure");
    return dev;
}

}  // namespace

// Turns a raw code into whole degrees with the best formula that types allows. A fused calibration
// is tried first, then the generic line. If neither is allowed or available, the result is 0 with
// valid set to 0, so callers must check valid and not the number.
int _calc_temp_from_value(td_device_t dev, td_diode_id_t id, u_int32_t raw, int types, int* valid) {
    *valid = 1;
    if (dev->device_kind == DeviceBrask) return brask_calc_temp(dev, id, raw, types, valid);
    if (calibrated(dev, id)) {
        const int f25 = dev->fuse25[id];
        const int f70 = dev->fuse70[id];
        double t = calib_linear(raw, f25, f70);
        switch (dev->device_kind) {
            case DeviceGorv:
                // Chip revision 0 of this diode has a line of its own, which reaches 25 degrees at
                // three quarters of the 25-degree fuse.
                if (id == TD_MISC && dev->chip_rev == 0) {
                    t = 60 * (static_cast<double>(raw) - 0.75 * f25) / (f70 - f25) + 25;
                }
                if (types & TD_TEMP_CALIBRATED) return static_cast<int>(t);
                break;
            case DeviceVexorB0:
                // Above 70 degrees the hybrid and adaptive results follow the generic slope from
                // the fused 70-degree point, so the two lines meet there. For tgu with fuses 690
                // and 600, code 560 gives 70 + 0.512 x 40 = 90.48.
                if (t > 70 && (types & (TD_TEMP_HYBRID | TD_TEMP_ADAPTIVE))) {
                    const float k = id == TD_TGU ? -0.512f : -0.772f;
                    t = 70 + k * (static_cast<double>(raw) - f70);
                }
                // The adaptive result is lowered further the hotter it is: by 5 from 95 degrees, 3
                // from 80 and 1 from 55. The 90.48 of the example becomes 87.48 and is returned as
                // 87.
                if (types & TD_TEMP_ADAPTIVE) {
                    if (t >= 95) {
                        t -= 5;
                    } else if (t >= 80) {
                        t -= 3;
                    } else if (t >= 55) {
                        t -= 1;
                    }
                }
                if (types & (TD_TEMP_CALIBRATED | TD_TEMP_HYBRID | TD_TEMP_ADAPTIVE)) return static_cast<int>(t);
                break;
            default:
                // The remaining kinds know only the calibrated formula. A request for hybrid or
                // adaptive alone drops through to the end and comes back as not valid.
                if (types & TD_TEMP_CALIBRATED) return static_cast<int>(t);
                break;
        }
    }
    // Reached when the diode is uncalibrated or when only the generic formula was asked for, as
    // fill_temps does for generic_temp.
    if (types & TD_TEMP_GENERIC) {
        const Lin g = generic_forward(dev, id);
        return static_cast<int>(raw * g.slope + g.offset);
    }
    *valid = 0;
    return 0;
}

u_int32_t _calc_raw_temp(td_device_t dev, td_diode_id_t id, double deg, int types) {
    // The step through a signed type gives negative codes a defined result, but they wrap: 400
    // degrees with the generic Fenn formula is -89 and returns 4294967207. Code that must detect
    // this, like enable_one, calls raw_code and checks the range.
    return static_cast<u_int32_t>(static_cast<long long>(raw_code(dev, id, deg, types)));
}

double td::raw_code(const td_device_t dev, td_diode_id_t id, double deg, int types) {
    if ((types & TD_TEMP_CALIBRATED) && valid_diode(id)) {
        const double f25 = dev->fuse25[id];
        const double f70 = dev->fuse70[id];
        // This is calib_linear solved for the code. With fuses 1440 and 1240, 90 degrees gives
        // 51800 / 45 = 1151.1, and code 1151 converts back to 90.
        if (calibrated(dev, id)) return (deg * (f70 - f25) - 25 * f70 + 70 * f25) / 45;
        // With only the 70-degree fuse programmed, this diode uses a fixed slope through that
        // point. A fuse of 900 gives about 800.6 for 100 degrees.
        if (dev->device_kind == DeviceGorv && id == TD_MISC && f25 == 0 && f70 != 0) {
            return f70 + (deg - 70) / -0.3019;
        }
    }
    if (types & TD_TEMP_GENERIC) {
        const Lin g = generic_inverse(dev, id);
        return deg * g.slope + g.offset;
    }
    return 0;
}

td_device_t td_opend(mfile* mf) {
    if (!mf) {
        set_err("mfile argument is null (td_opend)");
        return nullptr;
    }
    td_device_t dev = new_handle();
    if (!dev) return nullptr;
    u_int32_t hw_id = 0, rev = 0;
    dm_dev_id_t kind = DeviceEndMarker;
    // A nonzero return means failure. From here on, each failing path has to free the handle
    // before it leaves.
    if (dm_get_device_id(mf, &kind, &hw_id, &rev)) {
        set_err("error identifying device type");
        free(dev);
        return nullptr;
    }
    if (kind < DeviceVexor) {
        set_err("unknown or unsupported device: id %.8x revision %.8x", hw_id, rev);
        free(dev);
        return nullptr;
    }
    // The handle borrows mf: td_closed does not close it, so the caller must keep it open while
    // the handle is in use. Fuses are not loaded here; td_check_fusing does that.
    dev->mf = mf;
    dev->device_kind = kind;
    dev->chip_rev = rev;
    return dev;
}

td_device_t td_opend_manual(dm_dev_id_t kind) {
    // This handle has no mf and serves questions that depend only on the kind, such as the diode
    // count. Functions that need registers refuse it.
    if (kind < DeviceVexor || kind > DeviceTalvi) {
        set_err("illegal device type (td_opend_manual)");
        return nullptr;
    }
    td_device_t dev = new_handle();
    if (dev) dev->device_kind = kind;
    return dev;
}

void td_closed(td_device_t* dev) {
    if (!dev || !*dev) return;
    // The record buffer goes with the handle, so results of td_diode_read must not be used after
    // this. The caller's pointer is cleared, which makes a second close harmless.
    free((*dev)->allocated);
    free(*dev);
    *dev = nullptr;
}

int td_get_diode_cnt(td_device_t dev, td_diode_id_t id) {
    if (!dev) {
        set_err("device argument is null (td_get_diode_cnt)");
        return 0;
    }
    if (dev->device_kind == DeviceBrask) return brask_get_diode_cnt(dev, id);
    // For a single diode the answer is 1 even if the kind lacks it, since this is the number of
    // records to allocate. read_one finds out whether the diode exists.
    return id == TD_ALL_DIODES ? count_diodes(dev->device_kind) : 1;
}

int td_get_diode_cnt_noqdt(dm_dev_id_t kind, td_diode_id_t id) {
    td_device_t dev = td_opend_manual(kind);
    if (!dev) return 0;
    const int n = td_get_diode_cnt(dev, id);
    td_closed(&dev);
    return n;
}

td_data* td::alloc_records(td_device_t dev, int count) {
    // The previous buffer is released first, so records from an earlier read of the same handle
    // become invalid.
    free(dev->allocated);
    // At least one record is requested, because calloc may return null for size zero and that
    // would look like a lack of memory.
    dev->allocated = static_cast<td_data*>(calloc(count > 0 ? static_cast<size_t>(count) : 1u, sizeof(td_data)));
    if (!dev->allocated) set_err("memory allocation failed in td_diode_read");
    return dev->allocated;
}

void td::drop_records(td_device_t dev) {
    free(dev->allocated);
    // The pointer must be cleared, or the next read or td_closed would free the buffer a second
    // time.
    dev->allocated = nullptr;
}

// Reads one diode or all of them into the handle's buffer and returns it, or returns null after
// any failure, even if some diodes were already read. The records belong to the handle and last
// until the next read or td_closed, so callers do not free them. ignore_fusing matters only for
// Brask.
td_data* td_diode_read(td_device_t dev, td_diode_id_t id, int* num_read, int ignore_fusing) {
    if (!known_handle(dev)) {
        set_err("device argument is null (td_diode_read)");
        return nullptr;
    }
    if (dev->device_kind == DeviceBrask) return brask_diode_read(dev, id, num_read, ignore_fusing);
    const int count = td_get_diode_cnt(dev, id);
    td_data* recs = alloc_records(dev, count);
    if (!recs) return nullptr;
    td_result_t rc = TD_SUCCESS;
    if (id == TD_ALL_DIODES) {
        int n = 0;
        for (int i = 0; i < _TD_NUM_DIODES && n < count && rc == TD_SUCCESS; ++i) {
            // Records are packed: the slot advances only after a successful read. An index is
            // therefore not a diode number; on Gorv record 0 is tgu and record 1 is yu, as the id
            // field tells.
            rc = read_one(dev, static_cast<td_diode_id_t>(i), &recs[n]);
            if (rc == TDW_DEVICE_NOTSUPPORTS) {
                rc = TD_SUCCESS;
            } else if (rc == TD_SUCCESS) {
                ++n;
            }
        }
    } else {
        rc = read_one(dev, id, &recs[0]);
        // Only this case needs a text here, because a failed register access has already written
        // its own.
        if (rc == TDW_DEVICE_NOTSUPPORTS) set_err("the device has no diode %d", static_cast<int>(id));
    }
    if (rc != TD_SUCCESS) {
        drop_records(dev);
        return nullptr;
    }
    // On success count equals the number of records filled, since counting and reading use the
    // same test. After a failure num_read is left unchanged.
    if (num_read) *num_read = count;
    return recs;
}

const char* td_diode_id2str(td_device_t, td_diode_id_t id) {
    if (id == TD_ALL_DIODES) return "all diodes";
    return valid_diode(id) ? kDiodeNames[id] : "unknown diode";
}

const char* td_err2str(td_result_t res) {
    switch (res) {
        case TDW_DEVICE_NOTSUPPORTS:
            return "device does not support this operation";
        case TDW_UNSUPPORTED:
            return "functionality not implemented";
        case TD_SUCCESS:
            return "success";
        case TDE_INV_ARG:
            return "invalid argument";
        case TDE_CR:
            return "cr-space error";
    }
    return "unknown error";
}

// ---- device-manager diode queries ----

dm_result_t dm_get_num_of_diodes(dev_mngr dm, int* count) {
    if (dm_null_args(__func__, dm, count)) return DM_RES_ERR;
    const int n = td_get_diode_cnt(dm->temp_dev, TD_ALL_DIODES);
    *count = n;
    // The count has already been stored, so the caller sees 0 together with the error.
    if (n == 0) {
        dm_set_err("Failed to get number of diodes: %s", td_err_str);
        return DM_RES_THERM_ERR;
    }
    return DM_RES_OK;
}

const char* dm_get_diode_name(dev_mngr dm, int idx) {
    if (dm_null_args(__func__, dm)) return nullptr;
    if (!dm->mf) return "Diode Simulator";
    // The index is a position among the records, not a diode id, so it is translated through the
    // stored data.
    if (!dm->static_diode_data || idx < 0 || idx >= dm->num_of_diodes) return nullptr;
    return td_diode_id2str(dm->temp_dev, dm->static_diode_data[idx].id);
}

dm_result_t dm_read_diode(dev_mngr dm, int idx, int* temp, int* is_temp_mode, int* is_prot_mode) {
    if (dm_null_args(__func__, dm, temp, is_temp_mode, is_prot_mode)) return DM_RES_ERR;
    // Without a device the values are made up: a temperature below 120, a random mode flag, and no
    // protection.
    if (!dm->mf) {
        *temp = dm_sim_rand(dm) % 120;
        *is_temp_mode = dm_sim_rand(dm) % 2;
        *is_prot_mode = 0;
        return DM_RES_OK;
    }
    int n = 0;
    // Each call reads all diodes, because idx counts only those the kind has. The buffer stays
    // with temp_dev and is not freed here.
    td_data* recs = td_diode_read(dm->temp_dev, TD_ALL_DIODES, &n, 0);
    if (recs && (idx < 0 || idx >= n)) {
        set_err("diode index %d out of range", idx);
        // Clearing the local pointer sends a bad index through the same error exit as a failed
        // read. Nothing leaks, as the handle still owns the buffer.
        recs = nullptr;
    }
    if (!recs) {
        dm_set_err("Failed to get temp: %s", td_err_str);
        return DM_RES_THERM_ERR;
    }
    const td_data& r = recs[idx];
    // An inactive diode or one that measures a voltage gets 0 for both modes. An active diode with
    // a threshold of 105 reports protection mode and 105 as its temperature, because the threshold
    // is returned whenever it is not in temperature mode.
    const bool measuring = r.active && r.src == TD_TEMP;
    *is_temp_mode = measuring && !r.thresh_en;
    *is_prot_mode = measuring ? r.thresh_en : 0;
    *temp = *is_temp_mode ? r.data : r.threshold;
    return DM_RES_OK;
}
