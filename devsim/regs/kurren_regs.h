// The Skelda IV (Kurren) switch: the SNN count, the ports database, the
// port LEDs and the FDB and SL2VL gateways.
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
#ifndef DEVSIM_REGS_KURREN_REGS_H
#define DEVSIM_REGS_KURREN_REGS_H

#include <sys/types.h>

namespace devsim {
namespace kurren {

// SNN count in bits 2..0.
constexpr u_int32_t kSnnWord = 0x6a874;
constexpr u_int32_t kSnnStart = 0, kSnnLen = 3;
// The ports database: its base and the size of an entry; the entry of
// hardware port p at base + p x size holds the InfiniBand port in bits
// 21..16 and the SNN in 24..22.
constexpr u_int32_t kDbBaseWord = 0x60068, kDbSizeWord = 0x6006c;
// Where the firmware puts the ports database and the size of its entries.
constexpr u_int32_t kDbBase = 0x6b000, kDbEntry = 16;
constexpr u_int32_t kIbPortStart = 16, kIbPortLen = 6, kPortSnnStart = 22, kPortSnnLen = 3;
// Three port-LED words: port p physical at LED bit 2p, logical at 2p + 1.
constexpr u_int32_t kPortLeds = 0xf00f4;

// Gateways: a command word with bit 31 in use (kept as written), bit 30
// busy and bit 29 read; FDB gateways keep the entry's high word at +8 and
// its low word at +12, SL2VL gateways five data words from +12.
constexpr u_int32_t kBusy = 1u << 30, kRead = 1u << 29;
// FDB gateways g = 0..5; the index in command bits 28..18 (multicast) or
// 28..16 (unicast).
constexpr u_int32_t kMcFdb = 0xb0ca0, kUcFdb = 0xb0d20, kFdbStride = 16, kFdbGateways = 6;
constexpr u_int32_t kMcIndexStart = 18, kMcIndexLen = 11, kUcIndexStart = 16, kUcIndexLen = 13;
constexpr u_int32_t kFdbHigh = 8, kFdbLow = 12;
// SL2VL gateways c = 0..6; the command field in bits 28..22.
constexpr u_int32_t kSl2vl = 0xb0b00, kSl2vlStride = 32, kSl2vlGateways = 7;
constexpr u_int32_t kSl2vlFieldStart = 22, kSl2vlFieldLen = 7;
constexpr u_int32_t kSl2vlData = 12, kSl2vlWords = 5;

}  // namespace kurren
}  // namespace devsim

#endif
