// The A2D thermal measurement blocks of Brask (yu 0xf0080, iop 0xd3c60,
// iopx 0xcb760): eight words each, as the host reads them word by word.
//   word 0  power_up 0, clock_div 3..1, probe_sel 7..4, measure_mode 9..8,
//           clock_sel 12..10, measure_polarity 13
//   word 1  pad_out_sel 1..0, spike_direction 2, dynamic_range 6..4,
//           measure_serdes_probe 12..10, thermal_protect_en 13
//   word 2  measure_value 10..0, circuit_binary_done 11, spike_detect 13
//   word 4  measure_min 10..0    word 5  measure_max 10..0
//   word 6  protect_value 10..0, protect_polarity 11
// Plain storage. Defaults: each block powered, measuring its temperature
// (measure mode 2, conversion done, protection off); the iop diode's first
// processor PLL enabled with clock field 0, the iopx diode's with field 1.
#include "devsim_model.h"
#include "models/thermal_diodes.h"

namespace devsim {
namespace a2d {

namespace {

struct Field {
    int word, start, len;
    u_int32_t Block::*member;
};

constexpr Field kFields[] = {
    {0, 0, 1, &Block::power_up},
    {0, 1, 3, &Block::clock_div},
    {0, 4, 4, &Block::probe_sel},
    {0, 8, 2, &Block::measure_mode},
    {0, 10, 3, &Block::clock_sel},
    {0, 13, 1, &Block::measure_polarity},
    {1, 0, 2, &Block::pad_out_sel},
    {1, 2, 1, &Block::spike_direction},
    {1, 4, 3, &Block::dynamic_range},
    {1, 10, 3, &Block::measure_serdes_probe},
    {1, 13, 1, &Block::thermal_protect_en},
    {2, 0, 11, &Block::measure_value},
    {2, 11, 1, &Block::circuit_binary_done},
    {2, 13, 1, &Block::spike_detect},
    {4, 0, 11, &Block::measure_min},
    {5, 0, 11, &Block::measure_max},
    {6, 0, 11, &Block::protect_value},
    {6, 11, 1, &Block::protect_polarity},
};

u_int32_t mask(int len) { return (1u << len) - 1; }

}  // namespace

Block read(Device& dev, u_int32_t base) {
    Block b{};
    for (const Field& f : kFields) b.*f.member = (dev.peek(base + 4 * f.word) >> f.start) & mask(f.len);
    return b;
}

void write(Device& dev, u_int32_t base, const Block& b) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    for (const Field& f : kFields) {
        const u_int32_t addr = base + 4 * f.word;
        const u_int32_t m = mask(f.len) << f.start;
        dev.poke(addr, (dev.peek(addr) & ~m) | ((b.*f.member << f.start) & m));
    }
}

void install_defaults(Device& dev) {
    using diodes::Diode;
    for (Diode d : {diodes::YU, diodes::IOP, diodes::IOPX}) {
        const u_int32_t base = diodes::base(dev.personality().kind, d);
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
