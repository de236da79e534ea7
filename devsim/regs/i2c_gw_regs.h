// The I2C-master gateway: a small I2C controller in CR space, at one of
// several bases per device.
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
#ifndef DEVSIM_REGS_I2C_GW_REGS_H
#define DEVSIM_REGS_I2C_GW_REGS_H

#include <sys/types.h>

namespace devsim {
namespace i2cgw {

// Every base a device may have its gateway at; the older generation's
// kOldBase has no enable bit.
constexpr u_int32_t kOldBase = 0x3180;
constexpr u_int32_t kBases[] = {0xf0800, 0xf0820, 0xf0850, 0xf0180, 0xf01a0, kOldBase};

// Offsets from the base.
enum : u_int32_t {
    kCommand = 0,  // command, then status
    kData = 4,     // up to four bytes, the first in bits 31..24
    kConfig = 12,
};

// Command word: the target address in bits 6..0, the byte count minus 1 in
// bits 23..22 and the operation in bits 30..29.
constexpr u_int32_t kAddrMask = 0x7f;
constexpr u_int32_t kCountStart = 22, kCountLen = 2;
constexpr u_int32_t kOpMask = 0x60000000u;
enum Op : u_int32_t { kOpRead = 0x20000000u, kOpWrite = 0x40000000u, kOpStop = 0x60000000u };
// Status: the completion code in bits 18..16; 0 for a disabled gateway or
// an unknown operation.
constexpr u_int32_t kCodeShift = 16;
enum Code : u_int32_t { kCodeNone = 0, kCodeNack = 6, kCodeAck = 7 };
// Configuration word: the gateway is enabled while bit 22 is set.
constexpr u_int32_t kEnable = 1u << 22;

}  // namespace i2cgw
}  // namespace devsim

#endif
