// The thermal diodes of the simulated devices, in the register layouts of
// their kinds:
//   Vexor       control word D-8 (bits 3..2: powered), code bits 9..8 in
//               word D bits 1..0 and bits 7..0 in word D+4
//   old layout  (VexorB0, Kurren, Trelle) word D: bit 5 active, bit 6
//               threshold on; D+8 code 9..0; D+12 threshold 9..0, shutdown
//               10; D+16 maximum, D+20 minimum; D+24 source 7..3; data
//               valid: VexorB0 bit 0 of the PLL word, Kurren bit 10 of the
//               PLL word + 16
//   new layout  (Gorv, Fenn, Lomar) word D: bit 0 active, source 7..4,
//               bit 8 threshold off, clock select 12..10; D+8 code 10..0,
//               valid 11; D+16 minimum, D+20 maximum; shutdown bits in
//               0xf0204; the PLL-0 lock bit
//   A2D blocks  (Brask) 32-byte measurement blocks (model brask_a2d)
// with the fuses of every kind that has them. Everything is plain storage
// that a host reads and writes; the defaults: every diode powered,
// measuring its temperature (40 degrees plus the diode's number) with the
// threshold off and the data valid, no fuses programmed.
#ifndef DEVSIM_MODELS_THERMAL_DIODES_H
#define DEVSIM_MODELS_THERMAL_DIODES_H

#include <sys/types.h>

#include "devsim.h"

namespace devsim {
namespace diodes {

enum Diode { IB1, IB2, TGU, YU, CLUSTER1, CLUSTER2, CLUSTER4, CLUSTER8, S0PE, S0PI, S1PE, S1PI, IOP, IOPX, kDiodes };

enum class Layout { None, Vexor, Old, New, A2d };
Layout layout_of(int kind);

// Register base (Brask: the A2D block); 0 when the kind has no such diode.
u_int32_t base(int kind, Diode d);
// PLL word of an old-layout diode (0: none).
u_int32_t pll_base(int kind, Diode d);

// The code a temperature gives with the kind's generic formula (rounded,
// limited to the code's width); Gorv's yu diode reads the device's revision.
u_int32_t raw_for(Device& dev, Diode d, double celsius);
double default_celsius(Diode d);

// The measured code, shown as valid.
void set_raw(Device& dev, Diode d, u_int32_t raw);
void set_celsius(Device& dev, Diode d, double celsius);
// Codes of the minimum and maximum (old and new layout, A2D).
void set_min_max(Device& dev, Diode d, u_int32_t min_raw, u_int32_t max_raw);

// The fused codes at 25 and 70 degrees, stored as the kind stores them:
// VexorB0 (fuse version 1; the IB fuse names ib1 or ib2), Fenn and Lomar
// (in the format of the fuse revision in 0xf0680), Gorv, Brask; on Kurren
// the one pair of the switch module's formula (any diode).
void set_fuses(Device& dev, Diode d, u_int32_t f25, u_int32_t f70);
// Fenn and Lomar: the fuse revision (0xf0680 bits 25..24).
void set_fuse_revision(Device& dev, u_int32_t rev);

// Shutdown word of the new layout and Brask, fused thermal threshold.
constexpr u_int32_t kShutdownWord = 0xf0204;
constexpr u_int32_t kFusedThreshold = 0xf0728;
// The PLL-0 lock word of the new layout (bit 14); 0 for other kinds.
u_int32_t pll0_lock_word(int kind);

}  // namespace diodes

// The fields of a Brask A2D block.
namespace a2d {

struct Block {
    u_int32_t power_up, clock_div, probe_sel, measure_mode, clock_sel, measure_polarity;
    u_int32_t pad_out_sel, spike_direction, dynamic_range, measure_serdes_probe, thermal_protect_en;
    u_int32_t measure_value, circuit_binary_done, spike_detect;
    u_int32_t measure_min, measure_max, protect_value, protect_polarity;
};

Block read(Device& dev, u_int32_t base);
// Writes the fields; bits no field covers keep their value.
void write(Device& dev, u_int32_t base, const Block& b);

// Processor PLL words of the iop and iopx diodes' clock select.
constexpr u_int32_t kIopPllEnable[] = {0xd3c98, 0xd3cb8, 0xd3cd8, 0xd3cf8};
constexpr u_int32_t kIopClockFields = 0xd3c28;
constexpr u_int32_t kIopxPllEnable[] = {0xcb798, 0xcb7b8};
constexpr u_int32_t kIopxClockFields = 0xcb728;

// The defaults of a block and its PLLs (model brask_a2d).
void install_defaults(Device& dev);

}  // namespace a2d
}  // namespace devsim

#endif
