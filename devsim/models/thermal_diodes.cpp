// Thermal diode banks of the Vexor, old and new layouts and the fuses of
// every kind (see thermal_diodes.h); Brask's A2D blocks are brask_a2d.cpp.
#include "models/thermal_diodes.h"

#include <math.h>

#include "devsim_model.h"

namespace devsim {
namespace diodes {

namespace {

using namespace kinds;

// Only zero or nonzero matters to generic(), which picks the slope of Gorv's YU diode by it.
u_int32_t revision(Device& dev) { return idregs::revision_of(dev.peek(idregs::kHwIdWord)); }

// Degrees are slope * code + offset. The slopes in generic() are all negative, so a hotter diode
// gives a smaller code.
struct Linear {
    double slope, offset;
    u_int32_t max_code;
};

// Kinds not named here fall to the default row, so raw_for() gives a code even for a kind that has
// no diode registers.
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

// The fuse words of `d` in a kind's list; null when it has none.
template <class List>
const FuseWords* fuse_words(const List& list, Diode d) {
    for (const FuseWords& f : list) {
        if (f.diode == d) return &f;
    }
    return nullptr;
}

}  // namespace

// Neighbouring diodes differ by one degree, so a host that reads the wrong diode gets a visibly
// different temperature: number 3 shows 43.
double default_celsius(Diode d) { return 40 + static_cast<int>(d); }

// Inverts the linear formula and rounds to the nearest code. With slope -0.7725 and offset 384.6,
// 40 degrees give 344.6 / 0.7725 = 446.08, so code 446.
u_int32_t raw_for(Device& dev, Diode d, double celsius) {
    const Linear g = generic(dev, d);
    const double raw = floor((celsius - g.offset) / g.slope + 0.5);
    // A temperature above the offset gives a negative code; it is caught here because converting a
    // negative double to an unsigned type is undefined.
    if (raw < 0) return 0;
    return raw > g.max_code ? g.max_code : static_cast<u_int32_t>(raw);
}

void set_raw(Device& dev, Diode d, u_int32_t raw) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    const int kind = dev.personality().kind;
    const u_int32_t b = base(kind, d);
    // A base of 0 means this kind has no such diode, and the call does nothing.
    if (!b) return;
    switch (layout_of(kind)) {
        case Layout::Vexor:
            // The ten-bit code is split over two words, the top two bits here and the low eight in
            // the next: 609 (0x261) is stored as 2 and 0x61.
            poke_field(dev, b, 0, 2, raw >> 8);
            poke_field(dev, b + 4, 0, 8, raw);
            break;
        case Layout::Old:
            poke_field(dev, b + 8, 0, 10, raw);
            break;
        case Layout::New:
            // Bit 11 marks the code below it as valid, so 0x566 is stored as 0xd66.
            poke_field(dev, b + 8, 0, 12, (raw & 0x7ff) | 1u << 11);
            break;
        case Layout::A2d: {
            // Reads the whole block first so that the fields not set here, such as the minimum and
            // maximum, are written back unchanged.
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

// The old and new layouts hold the two codes in opposite order: maximum first in the old one,
// minimum first in the new one. The Vexor layout has no case here, so the call leaves such a
// device unchanged.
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

// Call this before set_fuses(), which reads the revision to choose the format; codes already
// stored are not converted when the revision changes.
void set_fuse_revision(Device& dev, u_int32_t rev) {
    poke_field(dev, kFennFuseRevision, kFennRevisionStart, kFennRevisionLen, rev);
}

void set_fuses(Device& dev, Diode d, u_int32_t f25, u_int32_t f70) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    switch (dev.personality().kind) {
        case VexorB0: {
            poke_field(dev, kFx2FuseW0, 28, 2, 1);  // fuse version
            if (d == TGU) {
                // The 70-degree code is stored halved, so its lowest bit is lost. The nine bits
                // left are scattered in groups of 3, 4 and 2 from the bottom: 650 gives 325,
                // stored as 5, 8 and 2 (5 + 8 * 8 + 2 * 128).
                const u_int32_t half = f70 / 2;
                poke_field(dev, kFx2FuseW1, 10, 10, f25);
                poke_field(dev, kFx2FuseW1, 29, 3, half & 7);
                poke_field(dev, kFx2FuseW2, 20, 4, (half >> 3) & 0xf);
                poke_field(dev, kFx2FuseW2, 28, 2, (half >> 7) & 3);
            } else {
                // The IB diodes share one pair of codes and this bit names the owner, so a call
                // for one replaces the codes of the other.
                poke_field(dev, kFx2FuseW0, 23, 1, d == IB1 ? 1 : 0);
                poke_field(dev, kFx2FuseW1, 0, 10, f25);
                poke_field(dev, kFx2FuseW1, 20, 9, f70 / 2);
            }
            break;
        }
        case Fenn:
        case Lomar: {
            const FuseWords* f = fuse_words(kFennFuses, d);
            if (!f) break;
            // Revision 0 holds full codes; every other revision holds them halved, in a different
            // bit field.
            const bool rev0 = bf_get(dev.peek(kFennFuseRevision), kFennRevisionStart, kFennRevisionLen) == 0;
            auto enc = [rev0](Device& v, u_int32_t addr, u_int32_t code) {
                if (rev0) {
                    poke_field(v, addr, kFennRev0Start, kFennRev0Len, code);
                } else {
                    poke_field(v, addr, kFennFuseStart, kFennFuseLen, code / 2);
                }
            };
            enc(dev, f->w70, f70);
            enc(dev, f->w25, f25);
            break;
        }
        case Gorv: {
            const FuseWords* f = fuse_words(kGorvFuses, d);
            if (!f) return;
            poke_field(dev, f->w70, kGorvFuseStart, kGorvFuseLen, f70 / 2);
            poke_field(dev, f->w25, kGorvFuseStart, kGorvFuseLen, f25 / 2);
            break;
        }
        case Brask: {
            for (const auto& a : kA2d) {
                if (a.diode != d) continue;
                poke_field(dev, a.w70, kA2dFuseStart, kA2dFuseLen, f70);
                poke_field(dev, a.w25, kA2dFuseStart, kA2dFuseLen, f25);
            }
            break;
        }
        case Kurren:
            poke_field(dev, kKurrenFused, 0, 1, 1);
            poke_field(dev, kKurrenFuse25, kKurrenFuse25Start, kKurrenFuseLen, f25);
            poke_field(dev, kKurrenFuse70, kKurrenFuse70Start, kKurrenFuseLen, f70);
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
    // A2D blocks get their defaults from a2d::install_defaults() instead.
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
                if (kind == devsim::kinds::VexorB0) dev.poke(p, 1);
                if (kind == devsim::kinds::Kurren && p) dev.poke(p + 16, 1u << 10);
                break;
            }
            case Layout::New:
                dev.poke(b, 1u << 0 | 1u << 8);
                break;
            default:
                break;
        }
        set_celsius(dev, d, c);
        // Minimum and maximum are meant as temperatures, so the minimum has the larger code: for
        // 40 degrees with slope -0.7725 and offset 384.6, 35 degrees give 453 and 50 degrees give
        // 433.
        set_min_max(dev, d, raw_for(dev, d, c - 5), raw_for(dev, d, c + 10));
    }
    // A lock word of 0 means the kind has none to set.
    if (const u_int32_t lock = pll0_lock_word(kind)) dev.poke(lock, 1u << kPll0LockBit);
}
