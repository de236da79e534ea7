// The status words of the simulated adapters and switches: the GMON word
// (boot stage in bits 31..24, port LEDs in bits 16..19: port 1 physical,
// port 1 logical, port 2 physical, port 2 logical) that also carries the
// heart-beat bits of the embedded processors, and Gorv's status-LED word.
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
// The table takes the rows of the library's device table, so the two can
// be compared line by line.
#ifndef DEVSIM_REGS_STATUS_WORD_REGS_H
#define DEVSIM_REGS_STATUS_WORD_REGS_H

#include <sys/types.h>

#include "identity_regs.h"

namespace devsim {
namespace status_word {

// GMON bits set at reset: boot stage 0x0f, port 1 up (both LEDs) and port 2
// physically up (every kind but Gorv), and on the Harbal kinds (Quist,
// Dremm, DremmMF, Pallo) BIST passed (bit 7) and HCA mode (bit 8).
constexpr u_int32_t kBootStage = 0x0f000000;
constexpr u_int32_t kPortLeds = 1u << 16 | 1u << 17 | 1u << 18;
constexpr u_int32_t kBistAndHca = 1u << 7 | 1u << 8;

// The word of a kind (0: none) and its heart-beat bits.
struct Word {
    u_int32_t addr, heart_bits;
};

// clang-format off
constexpr Word kWords[kinds::kCount] = {
    {0,       0},     // Orvel
    {0xf0140, 0x3f},  // Quist
    {0xf0140, 0x3f},  // Dremm
    {0xf0140, 0x3f},  // DremmMF
    {0,       0},     // Orvel2
    {0xf0840, 0x06},  // Pallo
    {0xf0018, 0x3f},  // Vexor
    {0xf0018, 0x3f},  // VexorB0
    {0,       0},     // Kurren
    {0,       0},     // Trelle
    {0x60070, 0x0f},  // Gorv
    {0xf0018, 0xfc},  // Fenn
    {0,       0},     // Brask: through the command interface
    {0xf0018, 0xfc},  // Lomar
    {0,       0},     // Marlo
    {0,       0},     // Talvi
};
// clang-format on

constexpr Word word_of(int kind) { return kind >= 0 && kind < kinds::kCount ? kWords[kind] : Word{0, 0}; }
constexpr u_int32_t address(int kind) { return word_of(kind).addr; }
constexpr u_int32_t heart_bits(int kind) { return word_of(kind).heart_bits; }

}  // namespace status_word
}  // namespace devsim

#endif
