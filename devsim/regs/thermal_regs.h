// The thermal diodes of the simulated devices: register bases by kind and
// diode, the PLL words of the old layout, the fuse words of every kind
// that has them, and Brask's A2D measurement blocks. The layouts:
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
//               kShutdownWord; the PLL-0 lock bit
//   A2D blocks  (Brask) eight words each (kA2dFields)
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
// The matrices take the rows and columns of the library's, so the two can
// be compared line by line.
#ifndef DEVSIM_REGS_THERMAL_REGS_H
#define DEVSIM_REGS_THERMAL_REGS_H

#include <sys/types.h>

#include "identity_regs.h"

namespace devsim {
namespace diodes {

enum Diode { IB1, IB2, TGU, YU, CLUSTER1, CLUSTER2, CLUSTER4, CLUSTER8, S0PE, S0PI, S1PE, S1PI, IOP, IOPX, kDiodes };

enum class Layout { None, Vexor, Old, New, A2d };

// Rows: kinds Vexor to Talvi.
constexpr int kRows = kinds::Talvi - kinds::Vexor + 1;

// clang-format off
constexpr Layout kLayout[kRows] = {
    Layout::Vexor,  // Vexor
    Layout::Old,    // VexorB0
    Layout::Old,    // Kurren
    Layout::Old,    // Trelle
    Layout::New,    // Gorv
    Layout::New,    // Fenn
    Layout::A2d,    // Brask
    Layout::New,    // Lomar
    Layout::None,   // Marlo
    Layout::None,   // Talvi
};

// Register bases; 0: no such diode.
constexpr u_int32_t kDiodeBase[kRows][kDiodes] = {
    // ib1    ib2      tgu      yu       clust1  clust2   clust4   clust8   s0pe   s0pi    s1pe     s1pi     iop      iopx
    {0xf0478, 0xf04b8, 0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Vexor
    {0x105e0, 0x10de0, 0xf3c30, 0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // VexorB0
    {0,       0,       0xf39b0, 0xf02c0, 0xb7b0, 0,       0x237b0, 0,       0,     0,      0,       0,       0,       0},  // Kurren
    {0,       0,       0xf39b0, 0xf02c0, 0,      0,       0,       0,       0x420, 0x8420, 0x20420, 0x28420, 0,       0},  // Trelle
    {0,       0,       0xeca60, 0xf0080, 0,      0x95a60, 0,       0xc5a60, 0,     0,      0,       0,       0,       0},  // Gorv
    {0,       0,       0xf2660, 0,       0,      0,       0,       0,       0,     0,      0,       0,       0x14460, 0},  // Fenn
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Brask (kA2d)
    {0,       0,       0xf2660, 0,       0,      0,       0,       0,       0,     0,      0,       0,       0x14460, 0},  // Lomar
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Marlo
    {0,       0,       0,       0,       0,      0,       0,       0,       0,     0,      0,       0,       0,       0},  // Talvi
};

// PLL words of old-layout diodes; 0: none.
constexpr u_int32_t kPllBase[kRows][kDiodes] = {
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

// The PLL-0 lock word of the new layout (bit kPll0LockBit); 0: none.
constexpr u_int32_t kPll0Lock[kRows] = {
    0,        // Vexor
    0,        // VexorB0
    0,        // Kurren
    0,        // Trelle
    0xeca90,  // Gorv
    0xf2690,  // Fenn
    0,        // Brask
    0xf2690,  // Lomar
    0,        // Marlo
    0,        // Talvi
};
// clang-format on
constexpr u_int32_t kPll0LockBit = 14;

// Shutdown word of the new layout and Brask, fused thermal threshold.
constexpr u_int32_t kShutdownWord = 0xf0204;
constexpr u_int32_t kFusedThreshold = 0xf0728;

// ---- fuses ----

// The two fuse words of a diode: its code at 70 degrees and at 25.
struct FuseWords {
    Diode diode;
    u_int32_t w70, w25;
};

// clang-format off
// Gorv: fields at bits 31..22, the code halved.
constexpr FuseWords kGorvFuses[] = {
    {TGU,      0xf060c, 0xf0608},
    {YU,       0xf0668, 0xf0664},
    {CLUSTER2, 0xf0614, 0xf0610},
    {CLUSTER8, 0xf061c, 0xf0618},
};
// Fenn and Lomar: in the format of the fuse revision (kFennFuseRevision).
constexpr FuseWords kFennFuses[] = {
    {IOP, 0xf0694, 0xf0690},
    {TGU, 0xf068c, 0xf0688},
};
// clang-format on
constexpr u_int32_t kGorvFuseStart = 22, kGorvFuseLen = 10;
// Revision 0: the code in bits 31..20; others: halved, in bits 31..22.
constexpr u_int32_t kFennFuseRevision = 0xf0680, kFennRevisionStart = 24, kFennRevisionLen = 2;
constexpr u_int32_t kFennRev0Start = 20, kFennRev0Len = 12;
constexpr u_int32_t kFennFuseStart = 22, kFennFuseLen = 10;

// VexorB0, fuse version 1 (W0 bits 29..28). W0 bit 23 names the fused IB
// diode (ib1 when set); W1: its code at 25 in bits 9..0 and half its code
// at 70 in bits 28..20, the tgu's code at 25 in bits 19..10; half the tgu's
// code at 70 is 9 bits: bits 2..0 in W1 31..29, 6..3 in W2 23..20 and 8..7
// in W2 29..28.
constexpr u_int32_t kFx2FuseW0 = 0xf02d8, kFx2FuseW1 = 0xf02dc, kFx2FuseW2 = 0xf02e0;

// Kurren: one pair for the switch module's formula. Bit 0 of the first word
// says the fuses are programmed; the code at 25 degrees in bits 29..20 of
// the second, the code at 70 in bits 24..15 of the third.
constexpr u_int32_t kKurrenFused = 0x60974, kKurrenFuse25 = 0xf04c8, kKurrenFuse70 = 0xf04c4;
constexpr u_int32_t kKurrenFuse25Start = 20, kKurrenFuse70Start = 15, kKurrenFuseLen = 10;

// ---- Brask: A2D blocks ----

// clang-format off
// In the library's reading order; fuse fields at bits 31..21.
constexpr struct {
    Diode diode;
    u_int32_t block;
    u_int32_t w70, w25;
} kA2d[] = {
    {YU,   0xf0080, 0xf06bc, 0xf06b8},
    {IOP,  0xd3c60, 0xf068c, 0xf0688},
    {IOPX, 0xcb760, 0xf06ac, 0xf06a8},
};
// clang-format on
constexpr u_int32_t kA2dFuseStart = 21, kA2dFuseLen = 11;

constexpr bool in_rows(int kind) { return kind >= kinds::Vexor && kind <= kinds::Talvi; }
constexpr bool in_columns(Diode d) { return d >= 0 && d < kDiodes; }

// Register base of a diode (Brask: its A2D block); 0 when the kind has none.
constexpr u_int32_t base(int kind, Diode d) {
    if (kind == kinds::Brask) {
        for (const auto& a : kA2d) {
            if (a.diode == d) return a.block;
        }
        return 0;
    }
    return in_rows(kind) && in_columns(d) ? kDiodeBase[kind - kinds::Vexor][d] : 0;
}

constexpr u_int32_t pll_base(int kind, Diode d) {
    return in_rows(kind) && in_columns(d) ? kPllBase[kind - kinds::Vexor][d] : 0;
}

constexpr u_int32_t pll0_lock_word(int kind) { return in_rows(kind) ? kPll0Lock[kind - kinds::Vexor] : 0; }

constexpr Layout layout_of(int kind) { return in_rows(kind) ? kLayout[kind - kinds::Vexor] : Layout::None; }

}  // namespace diodes

// The fields of a Brask A2D block.
namespace a2d {

struct Block {
    u_int32_t power_up, clock_div, probe_sel, measure_mode, clock_sel, measure_polarity;
    u_int32_t pad_out_sel, spike_direction, dynamic_range, measure_serdes_probe, thermal_protect_en;
    u_int32_t measure_value, circuit_binary_done, spike_detect;
    u_int32_t measure_min, measure_max, protect_value, protect_polarity;
};

struct Field {
    u_int32_t word, start, len;
    u_int32_t Block::*member;
};

// clang-format off
constexpr Field kFields[] = {
    {0, 0,  1,  &Block::power_up},
    {0, 1,  3,  &Block::clock_div},
    {0, 4,  4,  &Block::probe_sel},
    {0, 8,  2,  &Block::measure_mode},
    {0, 10, 3,  &Block::clock_sel},
    {0, 13, 1,  &Block::measure_polarity},
    {1, 0,  2,  &Block::pad_out_sel},
    {1, 2,  1,  &Block::spike_direction},
    {1, 4,  3,  &Block::dynamic_range},
    {1, 10, 3,  &Block::measure_serdes_probe},
    {1, 13, 1,  &Block::thermal_protect_en},
    {2, 0,  11, &Block::measure_value},
    {2, 11, 1,  &Block::circuit_binary_done},
    {2, 13, 1,  &Block::spike_detect},
    {4, 0,  11, &Block::measure_min},
    {5, 0,  11, &Block::measure_max},
    {6, 0,  11, &Block::protect_value},
    {6, 11, 1,  &Block::protect_polarity},
};
// clang-format on

// Processor PLL words of the iop and iopx diodes' clock select: bit 2 of
// each enable word, and the 3-bit field of that PLL in the fields word.
constexpr u_int32_t kIopPllEnable[] = {0xd3c98, 0xd3cb8, 0xd3cd8, 0xd3cf8};
constexpr u_int32_t kIopClockFields = 0xd3c28;
constexpr u_int32_t kIopxPllEnable[] = {0xcb798, 0xcb7b8};
constexpr u_int32_t kIopxClockFields = 0xcb728;

}  // namespace a2d
}  // namespace devsim

#endif
