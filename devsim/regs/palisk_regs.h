// The Palisk (Gorv) switch board: the fan registers, the ports and module
// databases with the LED status block, and the PMBus power controllers
// behind the switch's I2C-master gateway.
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
#ifndef DEVSIM_REGS_PALISK_REGS_H
#define DEVSIM_REGS_PALISK_REGS_H

#include <sys/types.h>

namespace devsim {
namespace palisk {

// ---- fans ----
// PWM duty fields: 0xf01a0 bits 31..24, 23..16, 15..8, 7..0 (PWMs 0 to 3)
// and kPwmExpWord bits 31..24 (PWM 4); the tachometer exponent in
// kPwmExpWord bits 15..12.
constexpr u_int32_t kPwmWord = 0xf01a0, kPwmExpWord = 0xf01a4;
// Tachometer counts: 0xf01b0 and 0xf01b4 four bytes each (the first in
// bits 31..24), 0xf01b8 bits 31..16.
constexpr u_int32_t kTachoWord = 0xf01b0;
constexpr int kTachos = 10;
// Tachometer enables in bits 9..0, fan enable bit 31.
constexpr u_int32_t kTachoEnableWord = 0xf01a8;
// GPIO 1: data out, set lock, mode 1.
constexpr u_int32_t kGpioDataOut = 0xf0500, kGpioSetLock = 0xf0508, kGpioMode1 = 0xf050c;

// ---- ports ----
// The word that holds where the ports database lies: 65 entries of eight
// words (word 0 type 3..0, swid 12..9; word 4 bits 6..0 the InfiniBand
// port; word 6 bits 15..0 the Ethernet port).
constexpr u_int32_t kPortsDbWord = 0x6001c;
constexpr u_int32_t kPortsDb = 0x64000;  // where the firmware puts it
constexpr u_int32_t kPortEntryBytes = 32;
constexpr u_int32_t kTypeEth = 1, kTypeIb = 2;
// The module database: 64 entries of 32 words (word 0 logical LED 7..0,
// physical LED 15..8; word 3 bits 6..0 the local port).
constexpr u_int32_t kModuleDb = 0x65768;
constexpr u_int32_t kModuleEntryBytes = 128;
// The LED status block: nine words; LED b is bit b mod 32 of word b / 32.
constexpr u_int32_t kLedBlock = 0xf00dc;

// ---- power ----
// Two PMBus controllers on the I2C bus behind the switch's gateway at
// 0xf0850: kUcd0 with pages 0 and 1, kUcd1 with page 0. Replies come low
// byte first; READ_VOUT in LINEAR16 with exponent -12, READ_IOUT in
// LINEAR11.
constexpr u_int8_t kUcd0 = 0x41, kUcd1 = 0x27;
constexpr u_int8_t kCmdPage = 0x00, kCmdPhase = 0x04, kCmdReadVout = 0x8b, kCmdReadIout = 0x8c;

}  // namespace palisk
}  // namespace devsim

#endif
