// The Palisk (Gorv) switch board as the simulator shows it (the registers
// are in regs/palisk_regs.h).
//
// Fans (model palisk_fans): plain storage; defaults: counts 99, duty fields
// 0x80, exponent 7, nothing enabled or configured.
//
// Ports (model palisk_ports): defaults: local ports 1..32 InfiniBand ports
// 1..32 of partition 0, 33..64 Ethernet ports 1..32 of partition 1, module
// m names local port m + 1 with LEDs 2m (physical) and 2m + 1 (logical),
// and ports 1 to 4 are up.
//
// Power (model palisk_pmbus): the two controllers answer PAGE, PHASE,
// READ_VOUT and READ_IOUT; a page a controller does not have is not
// acknowledged. Defaults: kUcd0 page 0 0.9 V 20 A, page 1 1.2 V 5 A; kUcd1
// page 0 3.3 V 2 A.
#ifndef DEVSIM_MODELS_PALISK_H
#define DEVSIM_MODELS_PALISK_H

#include <sys/types.h>

#include "devsim.h"
#include "palisk_regs.h"

namespace devsim {
namespace palisk {

void set_tacho_count(Device& dev, int tacho, u_int32_t count);

// One ports-database entry; `port` goes to the field of its type.
void set_port(Device& dev, int local_port, u_int32_t type, u_int32_t swid, u_int32_t port);
void set_module(Device& dev, int module, u_int32_t local_port, u_int32_t phy_led, u_int32_t log_led);
void set_led(Device& dev, u_int32_t bit, bool on);

// Raw reply words of one page: READ_VOUT (LINEAR16 mantissa) and READ_IOUT (LINEAR11).
void set_rail(Device& dev, u_int8_t controller, int page, u_int16_t vout, u_int16_t iout);
// The page and phase last selected on a controller.
int selected_page(Device& dev, u_int8_t controller);
int selected_phase(Device& dev, u_int8_t controller);

}  // namespace palisk
}  // namespace devsim

#endif
