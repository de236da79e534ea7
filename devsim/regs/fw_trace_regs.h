// The firmware of a Ferrox adapter as a trace viewer meets it: the CR words
// the firmware publishes (GMON state, firmware size, ring size, debug mask,
// version words and, per embedded processor, the firmware base and the
// trace ring's offset), the entries of the firmware's two-level page
// tables and the slots of its trace ring.
//
// This is the simulator's own transcription of the device, kept apart from
// the viewer's names on purpose: one typo cannot then pass both.
#ifndef DEVSIM_REGS_FW_TRACE_REGS_H
#define DEVSIM_REGS_FW_TRACE_REGS_H

#include <sys/types.h>

namespace devsim {

namespace fwregs {

constexpr u_int32_t kGmon = 0xf0018;      // bits 31-24: GMON state
constexpr u_int8_t kGmonEnabled = 0x5e;   // "System Enabled"
constexpr u_int32_t kFwSize = 0x1f0b4;    // firmware size in bytes
constexpr u_int32_t kRingSize = 0x1f07c;  // trace ring size in bytes
constexpr u_int32_t kMaskHigh = 0x1f074;  // debug mask, high word
constexpr u_int32_t kMaskLow = 0x1f078;   // debug mask, low word
constexpr u_int32_t kVersion = 0x1f064;   // four firmware-version words
// Where the GMON state starts in its word.
constexpr u_int32_t kGmonStateShift = 24;

// Per embedded processor: the firmware-base pair (high word, then the low
// word 4 bytes above) and the word holding the ring's offset from it.
struct Processor {
    const char* name;
    u_int32_t base_pair;
    u_int32_t ring_offset;
};
// clang-format off
constexpr Processor kProcessors[] = {
    {"sx0", 0x1ec10, 0x1f080},
    {"sx1", 0x1ee10, 0x1f084},
    {"rx0", 0x41410, 0x1f088},
    {"rx1", 0x41210, 0x1f08c},
    {"qpc", 0x36410, 0x1f094},
};
// clang-format on

// Firmware memory comes in 4 KiB blocks; a table page holds 512 entries of
// 8 bytes, big-endian, the address in bits 63-12 and the valid bit in bit 0.
// Root entry i points at the second-level page of blocks 512 i to 512 i + 511.
constexpr u_int32_t kBlock = 4096;
constexpr u_int32_t kEntries = 512;
constexpr u_int64_t kValid = 1;

// A ring slot: MSN, a second header word, the format string's firmware
// offset and five arguments, each a big-endian word.
constexpr u_int32_t kSlotWords = 8;
constexpr u_int32_t kSlotBytes = 4 * kSlotWords;
constexpr u_int32_t kArgs = 5;

}  // namespace fwregs

}  // namespace devsim

#endif
