// The thermal diodes of the simulated devices, in the register layouts of
// their kinds (regs/thermal_regs.h), with the fuses of every kind that has
// them. Everything is plain storage that a host reads and writes; the
// defaults: every diode powered, measuring its temperature (40 degrees plus
// the diode's number) with the threshold off and the data valid, no fuses
// programmed.
#ifndef DEVSIM_MODELS_THERMAL_DIODES_H
#define DEVSIM_MODELS_THERMAL_DIODES_H

#include <sys/types.h>

#include "devsim.h"
#include "thermal_regs.h"

namespace devsim {
namespace diodes {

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

}  // namespace diodes

namespace a2d {

Block read(Device& dev, u_int32_t base);
// Writes the fields; bits no field covers keep their value.
void write(Device& dev, u_int32_t base, const Block& b);

// The defaults of a block and its PLLs (model brask_a2d).
void install_defaults(Device& dev);

}  // namespace a2d
}  // namespace devsim

#endif
