// Inside the thermal library: the register tables per kind and diode, the
// CR helpers that write the failure text, and what the reading, control and
// Brask parts share.
#ifndef DEV_MGT_TD_INTERNAL_H
#define DEV_MGT_TD_INTERNAL_H

#include <sys/types.h>

#include "dm_kind_columns.h"
#include "td_thermal.h"
#include "therm_brask.h"

namespace td {

// A one-bit field; addr 0 means none.
struct Bit {
    u_int32_t addr;
    u_int32_t bit;
};

// Shutdown and power bits of a new-generation diode.
struct NewGenBits {
    Bit fatal_shut;
    Bit gpio_shut;
    Bit unit_power;  // unit power-down
};

// The fused thermal threshold of Gorv's yu diode and of Brask: bits 10..0.
constexpr u_int32_t kFuseThermalTh = 0xf0728;
// The word of every shutdown bit.
constexpr u_int32_t kShutdownWord = 0xf0204;

bool valid_diode(td_diode_id_t id);
dm_therm_gen generation(const td_device_t dev);
// Register base of the diode (0: the kind has no such diode).
u_int32_t diode_base(dm_dev_id_t kind, td_diode_id_t id);
// PLL base of the diode (0: none).
u_int32_t pll_base(dm_dev_id_t kind, td_diode_id_t id);
// Shutdown and power bits (all none for kinds without them).
NewGenBits newgen_bits(dm_dev_id_t kind, td_diode_id_t id);
Bit newgen_pll0_lock(dm_dev_id_t kind);

// Whether a diode's fuses give a calibration: both programmed, and the
// 70-degree code below the 25-degree one (codes fall as the temperature
// rises). Anything else would divide by zero or by the wrong sign.
bool calibrated(const td_device_t dev, td_diode_id_t id);

void set_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Word access that writes "cr read/write (0x%08x) failed: ..." on failure.
bool cr_read(const td_device_t dev, u_int32_t addr, u_int32_t* value);
bool cr_write(const td_device_t dev, u_int32_t addr, u_int32_t value);
// Read-modify-write of one field.
bool cr_put(const td_device_t dev, u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t value);

// Runs `one` for one diode, or for diodes 0 to 13 when `id` is TD_ALL_DIODES:
// diodes the kind does not have are skipped, the first other failure ends
// the walk.
template <class F>
td_result_t for_diodes(td_diode_id_t id, F one) {
    if (id != TD_ALL_DIODES) return one(id);
    for (int i = 0; i < _TD_NUM_DIODES; ++i) {
        td_result_t rc = one(static_cast<td_diode_id_t>(i));
        if (rc != TD_SUCCESS && rc != TDW_DEVICE_NOTSUPPORTS) return rc;
    }
    return TD_SUCCESS;
}

// The inverse formula in double, before it is cut to a register field.
double raw_code(const td_device_t dev, td_diode_id_t id, double deg, int types);
// A fresh, zeroed buffer of `count` records (at least one) as the handle's
// read buffer; null with the text on failure.
td_data* alloc_records(td_device_t dev, int count);
void drop_records(td_device_t dev);

// The forward formula of the non-Brask kinds and of Brask (therm_brask.cpp).
int brask_calc_temp(const td_device_t dev, td_diode_id_t id, u_int32_t raw, int types, int* valid);
// Fills the temperatures of a record from a raw code with a formula.
using CalcFn = int (*)(const td_device_t dev, td_diode_id_t id, u_int32_t raw, int types, int* valid);
void fill_temps(const td_device_t dev, td_diode_id_t id, u_int32_t raw, td_data* rec, CalcFn calc);

}  // namespace td

#endif
