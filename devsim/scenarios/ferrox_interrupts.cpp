#include "ferrox_interrupts.h"

#include "ferrox_demo.h"
#include "gateway_regs.h"

namespace devsim {

namespace {
// The send-context count register: log2 of the number of contexts.
constexpr u_int32_t kSendContextsLog2 = 0x30108;
// Control word of the first outbound gateway; gw::kSem is its lock.
constexpr u_int32_t kOutboundControl = obgw::kFerroxBlocks[0] + obgw::kCtl;
}  // namespace

void fill_ferrox_wide_send_space(Device& dev) {
    fill_ferrox_demo(dev);
    dev.poke(kSendContextsLog2, 20);
}

void fill_ferrox_outbound_locked(Device& dev) {
    fill_ferrox_demo(dev);
    dev.hold_semaphore(kOutboundControl, -1);
}

}  // namespace devsim
