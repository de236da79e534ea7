#include "tracer_scenarios.h"

#include "hw_tracer_regs.h"

namespace devsim {

namespace {

constexpr u_int32_t kLock = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;

// The gateway word of the device's tracer family.
u_int32_t gateway_word(const Device& dev) {
    switch (dev.personality().kind) {
        case 8:
            return tracer_regs::kMaps[tracer_regs::QK4].gw_addr.addr;
        case 9:
            return tracer_regs::kMaps[tracer_regs::VQ].gw_addr.addr;
        case 10:
            return tracer_regs::kMaps[tracer_regs::WZ].gw_addr.addr;
        case 12:
            return tracer_regs::kMaps[tracer_regs::NRL].gw_addr.addr;
        default:
            return tracer_regs::kMaps[tracer_regs::FX].gw_addr.addr;
    }
}

}  // namespace

void fill_tracer_gateway_locked(Device& dev) { dev.answer_status(gateway_word(dev), kLock, 0); }

void fill_tracer_gateway_busy(Device& dev) { dev.keep_busy(gateway_word(dev), kBusy, -1); }

void fill_quenta_split_slices(Device& dev) {
    using tracer_regs::kVqExtPhy;
    using tracer_regs::kVqIntPhy;
    for (int s = 0; s < 2; ++s) {
        dev.poke(kVqIntPhy[s].addr, kVqIntPhy[s].put(dev.peek(kVqIntPhy[s].addr), 0));
    }
    dev.poke(kVqExtPhy[0].addr, kVqExtPhy[0].put(dev.peek(kVqExtPhy[0].addr), 2));
    dev.poke(kVqExtPhy[1].addr, kVqExtPhy[1].put(dev.peek(kVqExtPhy[1].addr), 4));
}

}  // namespace devsim
