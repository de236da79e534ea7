// The core clock words of each device kind: the PLL word, the select and
// correction words of the kinds that have them, and the free-running
// counter (two words, high first).
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
// The table takes the rows of the library's device table, so the two can
// be compared line by line.
#ifndef DEVSIM_REGS_CLOCK_REGS_H
#define DEVSIM_REGS_CLOCK_REGS_H

#include <sys/types.h>

#include "identity_regs.h"

namespace devsim {
namespace core_clock {

// PLL word fields: F (feedback divider minus 1) 14..8, OD (output divider
// exponent) 18..17, R (reference divider minus 1) 23..19.
constexpr u_int32_t pll_word(u_int32_t f, u_int32_t r, u_int32_t od) {
    return bf_put(bf_put(bf_put(0, 8, 7, f), 17, 2, od), 19, 5, r);
}
constexpr u_int32_t kHalfRefBit = 1u << 24;   // Brask: half the reference clock
constexpr u_int32_t kRef200Bit = 1u << 25;    // Fenn, Lomar, Brask: 200 MHz reference
constexpr u_int32_t kSelectIsPll = 1u << 30;  // select word: it carries the PLL fields
// Correction word: bit 31 on, multiplier 11..0, divisor 27..16.
constexpr u_int32_t correction_word(bool on, u_int32_t mul, u_int32_t div) {
    return bf_put(bf_put(on ? 1u << 31 : 0, 16, 12, div), 0, 12, mul);
}

// The clock words of a kind; 0 where the kind has none.
struct Words {
    u_int32_t pll, select, correction, counter_hi, counter_lo;
};

// clang-format off
constexpr Words kWords[kinds::kCount] = {
    // PLL    select   correct. counter high, low
    {0,       0,       0,       0,       0},        // Orvel
    {0,       0,       0,       0,       0},        // Quist
    {0,       0,       0,       0xf0134, 0xf0138},  // Dremm
    {0,       0,       0,       0xf0134, 0xf0138},  // DremmMF
    {0,       0,       0,       0x60128, 0x6012c},  // Orvel2
    {0,       0,       0,       0xf02c8, 0xf02cc},  // Pallo
    {0x1fb78, 0,       0,       0xf00b8, 0xf00bc},  // Vexor
    {0x1fb78, 0,       0,       0xf00b8, 0xf00bc},  // VexorB0
    {0xf0200, 0,       0,       0xf0128, 0xf012c},  // Kurren
    {0xf0200, 0,       0,       0xf0128, 0xf012c},  // Trelle
    {0xf0200, 0xf0294, 0,       0xf0128, 0xf012c},  // Gorv
    {0xf0200, 0xf0594, 0xf107c, 0xf00b8, 0xf00bc},  // Fenn
    {0xf0200, 0,       0,       0xe2600, 0xe2604},  // Brask
    {0xf0200, 0xf0594, 0xf107c, 0xf00b8, 0xf00bc},  // Lomar
    {0,       0,       0,       0x12028, 0x1202c},  // Marlo
    {0,       0,       0,       0,       0},        // Talvi: no counter
};
// clang-format on

constexpr Words words_of(int kind) { return kind >= 0 && kind < kinds::kCount ? kWords[kind] : Words{0, 0, 0, 0, 0}; }

}  // namespace core_clock
}  // namespace devsim

#endif
