// The Palisk ports and module databases and the LED status block (see
// palisk.h).
#include "devsim_model.h"
#include "identity_regs.h"
#include "models/palisk.h"

namespace devsim {
namespace palisk {

// Finds the entry through the base address stored in kPortsDbWord, so that word must be set first.
// Local ports index the table directly, without a range check. A type other than InfiniBand or
// Ethernet stores no port number, and changing the type leaves the other type's field as it was.
void set_port(Device& dev, int local_port, u_int32_t type, u_int32_t swid, u_int32_t port) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    const u_int32_t e = dev.peek(kPortsDbWord) + kPortEntryBytes * static_cast<u_int32_t>(local_port);
    poke_field(dev, e, 0, 4, type);
    poke_field(dev, e, 9, 4, swid);
    if (type == kTypeIb) poke_field(dev, e + 16, 0, 7, port);
    if (type == kTypeEth) poke_field(dev, e + 24, 0, 16, port);
}

void set_module(Device& dev, int module, u_int32_t local_port, u_int32_t phy_led, u_int32_t log_led) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    const u_int32_t e = kModuleDb + kModuleEntryBytes * static_cast<u_int32_t>(module);
    poke_field(dev, e, 0, 8, log_led);
    poke_field(dev, e, 8, 8, phy_led);
    poke_field(dev, e + 12, 0, 7, local_port);
}

// LEDs are packed 32 to a word: bit 37 is bit 5 of the second word.
void set_led(Device& dev, u_int32_t bit, bool on) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    poke_field(dev, kLedBlock + 4 * (bit / 32), bit % 32, 1, on ? 1 : 0);
}

}  // namespace palisk
}  // namespace devsim

DEVSIM_MODEL(palisk_ports) {
    using namespace devsim::palisk;
    if (dev.personality().kind != devsim::kinds::Gorv) return;
    // Must come before the set_port() calls, which read the table's base from here.
    dev.poke(kPortsDbWord, kPortsDb);
    for (int p = 1; p <= 64; ++p) {
        if (p <= 32) {
            set_port(dev, p, kTypeIb, 0, static_cast<u_int32_t>(p));
        } else {
            set_port(dev, p, kTypeEth, 1, static_cast<u_int32_t>(p - 32));
        }
    }
    for (int m = 0; m < 64; ++m) set_module(dev, m, static_cast<u_int32_t>(m + 1), 2u * m, 2u * m + 1);
    // LEDs 0 to 7 are the physical and logical pairs of modules 0 to 3, hence local ports 1 to 4.
    for (u_int32_t b = 0; b < 8; ++b) set_led(dev, b, true);
}
