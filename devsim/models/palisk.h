// The Palisk (Gorv) switch board as the simulator shows it.
//
// Fans (model palisk_fans): PWM duty fields 0xf01a0 bits 31..24, 23..16,
// 15..8, 7..0 and 0xf01a4 bits 31..24; tachometer counts 0xf01b0 and
// 0xf01b4 (four bytes each, the first in bits 31..24) and 0xf01b8 bits
// 31..16; tachometer exponent 0xf01a4 bits 15..12; tachometer enables
// 0xf01a8 bits 9..0, fan enable bit 31; GPIO-1 data-out 0xf0500, set-lock
// 0xf0508, mode-1 0xf050c. Plain storage; defaults: counts 99, duty fields
// 0x80, exponent 7, nothing enabled or configured.
//
// Ports (model palisk_ports): the word 0x6001c gives the ports database
// (65 entries of eight words: word 0 type 3..0, swid 12..9; word 4 bits
// 6..0 InfiniBand port; word 6 bits 15..0 Ethernet port); the module
// database (64 entries of 32 words: word 0 logical LED 7..0, physical LED
// 15..8; word 3 bits 6..0 local port) lies at 0x65768; the LED status block
// is nine words from 0xf00dc (bit b: bit b mod 32 of word b / 32).
// Defaults: local ports 1..32 InfiniBand ports 1..32 of partition 0, 33..64
// Ethernet ports 1..32 of partition 1, module m names local port m + 1 with
// LEDs 2m (physical) and 2m + 1 (logical), and ports 1 to 4 are up.
//
// Power (model palisk_pmbus): two PMBus controllers on the I2C bus behind
// the switch's gateway at 0xf0850, 0x41 with pages 0 and 1 and 0x27 with
// page 0, answering PAGE (0x00), PHASE (0x04), READ_VOUT (0x8b, LINEAR16
// with exponent -12) and READ_IOUT (0x8c, LINEAR11), low byte first. A page
// a controller does not have is not acknowledged. Defaults: 0x41 page 0
// 0.9 V 20 A, page 1 1.2 V 5 A; 0x27 page 0 3.3 V 2 A.
#ifndef DEVSIM_MODELS_PALISK_H
#define DEVSIM_MODELS_PALISK_H

#include <sys/types.h>

#include "devsim.h"

namespace devsim {
namespace palisk {

void set_tacho_count(Device& dev, int tacho, u_int32_t count);

constexpr u_int32_t kPortsDbWord = 0x6001c;
constexpr u_int32_t kModuleDb = 0x65768;
constexpr u_int32_t kLedBlock = 0xf00dc;
// One ports-database entry; `port` goes to the field of its type.
void set_port(Device& dev, int local_port, u_int32_t type, u_int32_t swid, u_int32_t port);
void set_module(Device& dev, int module, u_int32_t local_port, u_int32_t phy_led, u_int32_t log_led);
void set_led(Device& dev, u_int32_t bit, bool on);

constexpr u_int8_t kUcd0 = 0x41, kUcd1 = 0x27;
// Raw reply words of one page: READ_VOUT (LINEAR16 mantissa) and READ_IOUT (LINEAR11).
void set_rail(Device& dev, u_int8_t controller, int page, u_int16_t vout, u_int16_t iout);
// The page and phase last selected on a controller.
int selected_page(Device& dev, u_int8_t controller);
int selected_phase(Device& dev, u_int8_t controller);

}  // namespace palisk
}  // namespace devsim

#endif
