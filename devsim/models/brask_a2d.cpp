// The A2D thermal measurement blocks of Brask (regs/thermal_regs.h):
// eight words each, as the host reads them word by word. Plain storage.
// Defaults: each block powered, measuring its temperature (measure mode 2,
// conversion done, protection off); the iop diode's first processor PLL
// enabled with clock field 0, the iopx diode's with field 1.
#include "devsim_model.h"
#include "models/thermal_diodes.h"

namespace devsim {
namespace a2d {

Block read(Device& dev, u_int32_t base) {
    Block b{};
    for (const Field& f : kFields) b.*f.member = bf_get(dev.peek(base + 4 * f.word), f.start, f.len);
    return b;
}

void write(Device& dev, u_int32_t base, const Block& b) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    for (const Field& f : kFields) poke_field(dev, base + 4 * f.word, f.start, f.len, b.*f.member);
}

void install_defaults(Device& dev) {
    for (const auto& a : diodes::kA2d) {
        const diodes::Diode d = a.diode;
        const u_int32_t base = a.block;
        Block b{};
        b.power_up = 1;
        b.measure_mode = 2;
        b.measure_polarity = 1;
        write(dev, base, b);
        const double c = diodes::default_celsius(d);
        diodes::set_celsius(dev, d, c);
        diodes::set_min_max(dev, d, diodes::raw_for(dev, d, c - 5), diodes::raw_for(dev, d, c + 10));
    }
    dev.poke(kIopPllEnable[0], 1u << 2);
    dev.poke(kIopxPllEnable[0], 1u << 2);
    dev.poke(kIopxClockFields, 1);
}

}  // namespace a2d
}  // namespace devsim

DEVSIM_MODEL(brask_a2d) {
    if (devsim::diodes::layout_of(dev.personality().kind) != devsim::diodes::Layout::A2d) return;
    devsim::a2d::install_defaults(dev);
}
