// Thermal diode banks of the Vexor, old and new layouts and the fuses of
// every kind (see thermal_diodes.h); Brask's A2D blocks are brask_a2d.cpp.
#include "models/thermal_diodes.h"

#include <math.h>

#include "devsim_model.h"

namespace devsim {
namespace diodes {

namespace {

enum Kind { Vexor = 6, VexorB0 = 7, Kurren = 8, Trelle = 9, Gorv = 10, Fenn = 11, Brask = 12, Lomar = 13 };

u_int32_t revision(Device& dev) { return (dev.peek(0xf0014) >> 16) & 0xff; }

struct Linear {
    double slope, offset;
    u_int32_t max_code;
};

Linear generic(Device& dev, Diode d) {
    switch (dev.personality().kind) {
        case Vexor:
            return {-0.5336, 365, 0x3ff};
        case VexorB0:
            return d == TGU ? Linear{-0.512, 382.808, 0x3ff} : Linear{-0.772, 384.292, 0x3ff};
        case Kurren:
            return {-0.515, 384.6, 0x3ff};
        case Trelle:
            return d == TGU ? Linear{-0.515, 384.6, 0x3ff} : Linear{-0.7725, 384.6, 0x3ff};
        case Gorv:
            if (d == YU) return {revision(dev) ? -0.3271484375 : -0.3138021, 373, 0x7ff};
            return {-0.2353515625, 362, 0x7ff};
        case Fenn:
        case Lomar:
        case Brask:
            return {-0.2445, 378, 0x7ff};
        default:
            return {-0.7725, 384.6, 0x3ff};
    }
}

u_int32_t put(u_int32_t w, int start, int len, u_int32_t v) {
    const u_int32_t mask = (len >= 32 ? 0xffffffffu : (1u << len) - 1) << start;
    return (w & ~mask) | ((v << start) & mask);
}

void poke_field(Device& dev, u_int32_t addr, int start, int len, u_int32_t v) {
    dev.poke(addr, put(dev.peek(addr), start, len, v));
}

}  // namespace

Layout layout_of(int kind) {
    switch (kind) {
        case Vexor:
            return Layout::Vexor;
        case VexorB0:
        case Kurren:
        case Trelle:
            return Layout::Old;
        case Gorv:
        case Fenn:
        case Lomar:
            return Layout::New;
        case Brask:
            return Layout::A2d;
        default:
            return Layout::None;
    }
}

u_int32_t base(int kind, Diode d) {
    switch (kind) {
        case Vexor:
            return d == IB1 ? 0xf0478 : d == IB2 ? 0xf04b8 : 0;
        case VexorB0:
            return d == IB1 ? 0x105e0 : d == IB2 ? 0x10de0 : d == TGU ? 0xf3c30 : 0;
        case Kurren:
            return d == TGU ? 0xf39b0 : d == YU ? 0xf02c0 : d == CLUSTER1 ? 0xb7b0 : d == CLUSTER4 ? 0x237b0 : 0;
        case Trelle:
            switch (d) {
                case TGU:
                    return 0xf39b0;
                case YU:
                    return 0xf02c0;
                case S0PE:
                    return 0x420;
                case S0PI:
                    return 0x8420;
                case S1PE:
                    return 0x20420;
                case S1PI:
                    return 0x28420;
                default:
                    return 0;
            }
        case Gorv:
            return d == TGU ? 0xeca60 : d == YU ? 0xf0080 : d == CLUSTER2 ? 0x95a60 : d == CLUSTER8 ? 0xc5a60 : 0;
        case Fenn:
        case Lomar:
            return d == TGU ? 0xf2660 : d == IOP ? 0x14460 : 0;
        case Brask:
            return d == YU ? 0xf0080 : d == IOP ? 0xd3c60 : d == IOPX ? 0xcb760 : 0;
        default:
            return 0;
    }
}

u_int32_t pll_base(int kind, Diode d) {
    switch (kind) {
        case VexorB0:
            return d == IB1 ? 0x105c0 : d == IB2 ? 0x10dc0 : d == TGU ? 0xf3c00 : 0;
        case Kurren:
            return d == TGU ? 0xf3980 : d == CLUSTER1 ? 0xb780 : d == CLUSTER4 ? 0x23780 : 0;
        case Trelle:
            switch (d) {
                case TGU:
                    return 0xf3980;
                case S0PE:
                    return 0x400;
                case S0PI:
                    return 0x8400;
                case S1PE:
                    return 0x20400;
                case S1PI:
                    return 0x28400;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

u_int32_t pll0_lock_word(int kind) {
    switch (kind) {
        case Gorv:
            return 0xeca90;
        case Fenn:
        case Lomar:
            return 0xf2690;
        default:
            return 0;
    }
}

double default_celsius(Diode d) { return 40 + static_cast<int>(d); }

u_int32_t raw_for(Device& dev, Diode d, double celsius) {
    const Linear g = generic(dev, d);
    const double raw = floor((celsius - g.offset) / g.slope + 0.5);
    if (raw < 0) return 0;
    return raw > g.max_code ? g.max_code : static_cast<u_int32_t>(raw);
}

void set_raw(Device& dev, Diode d, u_int32_t raw) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    const int kind = dev.personality().kind;
    const u_int32_t b = base(kind, d);
    if (!b) return;
    switch (layout_of(kind)) {
        case Layout::Vexor:
            poke_field(dev, b, 0, 2, raw >> 8);
            poke_field(dev, b + 4, 0, 8, raw);
            break;
        case Layout::Old:
            poke_field(dev, b + 8, 0, 10, raw);
            break;
        case Layout::New:
            poke_field(dev, b + 8, 0, 12, (raw & 0x7ff) | 1u << 11);
            break;
        case Layout::A2d: {
            a2d::Block blk = a2d::read(dev, b);
            blk.measure_value = raw;
            blk.circuit_binary_done = 1;
            a2d::write(dev, b, blk);
            break;
        }
        case Layout::None:
            break;
    }
}

void set_celsius(Device& dev, Diode d, double celsius) { set_raw(dev, d, raw_for(dev, d, celsius)); }

void set_min_max(Device& dev, Diode d, u_int32_t min_raw, u_int32_t max_raw) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    const int kind = dev.personality().kind;
    const u_int32_t b = base(kind, d);
    if (!b) return;
    switch (layout_of(kind)) {
        case Layout::Old:
            poke_field(dev, b + 16, 0, 10, max_raw);
            poke_field(dev, b + 20, 0, 10, min_raw);
            break;
        case Layout::New:
            poke_field(dev, b + 16, 0, 11, min_raw);
            poke_field(dev, b + 20, 0, 11, max_raw);
            break;
        case Layout::A2d: {
            a2d::Block blk = a2d::read(dev, b);
            blk.measure_min = min_raw;
            blk.measure_max = max_raw;
            a2d::write(dev, b, blk);
            break;
        }
        default:
            break;
    }
}

void set_fuse_revision(Device& dev, u_int32_t rev) { poke_field(dev, 0xf0680, 24, 2, rev); }

void set_fuses(Device& dev, Diode d, u_int32_t f25, u_int32_t f70) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    switch (dev.personality().kind) {
        case VexorB0: {
            constexpr u_int32_t w0 = 0xf02d8, w1 = 0xf02dc, w2 = 0xf02e0;
            poke_field(dev, w0, 28, 2, 1);  // fuse version
            if (d == TGU) {
                const u_int32_t half = f70 / 2;
                poke_field(dev, w1, 10, 10, f25);
                poke_field(dev, w1, 29, 3, half & 7);
                poke_field(dev, w2, 20, 4, (half >> 3) & 0xf);
                poke_field(dev, w2, 28, 2, (half >> 7) & 3);
            } else {
                poke_field(dev, w0, 23, 1, d == IB1 ? 1 : 0);
                poke_field(dev, w1, 0, 10, f25);
                poke_field(dev, w1, 20, 9, f70 / 2);
            }
            break;
        }
        case Fenn:
        case Lomar: {
            const bool rev0 = ((dev.peek(0xf0680) >> 24) & 3) == 0;
            auto enc = [rev0](Device& v, u_int32_t addr, u_int32_t f) {
                if (rev0) {
                    poke_field(v, addr, 20, 12, f);
                } else {
                    poke_field(v, addr, 22, 10, f / 2);
                }
            };
            if (d == TGU) {
                enc(dev, 0xf068c, f70);
                enc(dev, 0xf0688, f25);
            } else if (d == IOP) {
                enc(dev, 0xf0694, f70);
                enc(dev, 0xf0690, f25);
            }
            break;
        }
        case Gorv: {
            u_int32_t w70 = 0, w25 = 0;
            switch (d) {
                case TGU:
                    w70 = 0xf060c, w25 = 0xf0608;
                    break;
                case YU:
                    w70 = 0xf0668, w25 = 0xf0664;
                    break;
                case CLUSTER2:
                    w70 = 0xf0614, w25 = 0xf0610;
                    break;
                case CLUSTER8:
                    w70 = 0xf061c, w25 = 0xf0618;
                    break;
                default:
                    return;
            }
            poke_field(dev, w70, 22, 10, f70 / 2);
            poke_field(dev, w25, 22, 10, f25 / 2);
            break;
        }
        case Brask: {
            u_int32_t w70 = 0, w25 = 0;
            switch (d) {
                case YU:
                    w70 = 0xf06bc, w25 = 0xf06b8;
                    break;
                case IOP:
                    w70 = 0xf068c, w25 = 0xf0688;
                    break;
                case IOPX:
                    w70 = 0xf06ac, w25 = 0xf06a8;
                    break;
                default:
                    return;
            }
            poke_field(dev, w70, 21, 11, f70);
            poke_field(dev, w25, 21, 11, f25);
            break;
        }
        case Kurren:
            poke_field(dev, 0x60974, 0, 1, 1);
            poke_field(dev, 0xf04c8, 20, 10, f25);
            poke_field(dev, 0xf04c4, 15, 10, f70);
            break;
        default:
            break;
    }
}

}  // namespace diodes
}  // namespace devsim

DEVSIM_MODEL(thermal_diodes) {
    using namespace devsim::diodes;
    const int kind = dev.personality().kind;
    const Layout layout = layout_of(kind);
    if (layout == Layout::None || layout == Layout::A2d) return;
    for (int i = 0; i < kDiodes; ++i) {
        const Diode d = static_cast<Diode>(i);
        const u_int32_t b = base(kind, d);
        if (!b) continue;
        const double c = default_celsius(d);
        switch (layout) {
            case Layout::Vexor:
                dev.poke(b - 8, 0xc);
                break;
            case Layout::Old: {
                dev.poke(b, 1u << 0 | 1u << 5 | 1u << 7);  // powered, measuring, threshold off
                const u_int32_t p = pll_base(kind, d);
                if (kind == VexorB0) dev.poke(p, 1);
                if (kind == Kurren && p) dev.poke(p + 16, 1u << 10);
                break;
            }
            case Layout::New:
                dev.poke(b, 1u << 0 | 1u << 8);
                break;
            default:
                break;
        }
        set_celsius(dev, d, c);
        set_min_max(dev, d, raw_for(dev, d, c - 5), raw_for(dev, d, c + 10));
    }
    if (const u_int32_t lock = pll0_lock_word(kind)) dev.poke(lock, 1u << 14);
}
