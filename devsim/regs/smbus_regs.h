// The SMBus engine of a local device: CR words 0xf01ac to 0xf0264 that move
// bytes on the device's I2C bus one at a time. The model answers the status,
// control, data, event and receive-status words; the others are plain
// storage.
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
#ifndef DEVSIM_REGS_SMBUS_REGS_H
#define DEVSIM_REGS_SMBUS_REGS_H

#include <sys/types.h>

namespace devsim {
namespace smbus {

// The device's own I2C gateway: bit 22 enables it (cleared while the
// engine works).
constexpr u_int32_t kGwControl = 0xf01ac;
constexpr u_int32_t kGwEnable = 1u << 22;
// Engine configuration: bit 31 enables the engine.
constexpr u_int32_t kConfig = 0xf01e0;
constexpr u_int32_t kEngineEnable = 1u << 31;
// Timing, written once when the engine opens.
constexpr u_int32_t kTiming = 0xf01e8;
// Status: the bit counter in bits 23..21 (7 when a byte is complete), bit 11
// bus free, bit 2 set to finish a stop.
constexpr u_int32_t kStatus = 0xf01ec;
constexpr u_int32_t kBitCounterDone = 7u << 21;
constexpr u_int32_t kStatusBusFree = 1u << 11;
constexpr u_int32_t kStatusStopDone = 1u << 2;
// Control: the commands below; bit 0 reads as bus busy.
constexpr u_int32_t kControl = 0xf01f0;
constexpr u_int32_t kBusBusy = 1u << 0;
// Data: the byte in bits 7..0; bit 8 reads as not acknowledged.
constexpr u_int32_t kData = 0xf01f4;
constexpr u_int32_t kDataByte = 0xff;
constexpr u_int32_t kDataNack = 1u << 8;
// Event status: bit 24 a byte went, bit 22 it was acknowledged.
constexpr u_int32_t kEvent = 0xf0260;
constexpr u_int32_t kEventDone = 1u << 24;
constexpr u_int32_t kEventAck = 1u << 22;
// Receive status: the receive has finished when none of kRxBusy is set.
constexpr u_int32_t kRxStatus = 0xf0264;
constexpr u_int32_t kRxBusy = 0x1670000;

// Control values.
enum : u_int32_t {
    kSendStart = 0x60500000u,  // the address byte, after a start
    kSend = 0x60400000u,
    kSendLast = 0x60480000u,
    kReceive = 0x50400000u,
    kReceiveLast = 0x50480000u,
    kAckReceived = 0x44400000u,
    kFinishLast = 0x42400000u,
    kClose = 0x40800000u,
};
// The stop bit, alone or added to the last receive.
constexpr u_int32_t kStop = 1u << 19;

}  // namespace smbus
}  // namespace devsim

#endif
