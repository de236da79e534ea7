/*
 * Puts a device into a single abnormal state, either a tracer gateway that cannot be used or
 * slices that disagree on their mode. The gateway fills first look up the gateway address of the
 * device's family.
 */
#include "tracer_scenarios.h"

#include "hw_tracer_regs.h"

namespace devsim {

namespace {

// The gateway word of the device's tracer family (fx for a kind without one).
u_int32_t gateway_word(const Device& dev) {
    tracer_regs::Family fam = tracer_regs::family_of_kind(dev.personality().kind);
    // FAMILIES means no match and is no valid index into kMaps.
    if (fam == tracer_regs::FAMILIES) fam = tracer_regs::FX;
    return tracer_regs::kMaps[fam].gw_addr.addr;
}

}  // namespace

void fill_tracer_gateway_locked(Device& dev) { dev.answer_status(gateway_word(dev), tracer_regs::kGwLock, 0); }

void fill_tracer_gateway_busy(Device& dev) { dev.keep_busy(gateway_word(dev), tracer_regs::kGwBusy, -1); }

void fill_quenta_split_slices(Device& dev) {
    using tracer_regs::kVqExtPhy;
    using tracer_regs::kVqIntPhy;
    for (int s = 0; s < 2; ++s) {
        dev.poke(kVqIntPhy[s].addr, kVqIntPhy[s].put(dev.peek(kVqIntPhy[s].addr), 0));
    }
    // Each put starts from the current word, so the two slices differ only in the value given: 2
    // and 4.
    dev.poke(kVqExtPhy[0].addr, kVqExtPhy[0].put(dev.peek(kVqExtPhy[0].addr), 2));
    dev.poke(kVqExtPhy[1].addr, kVqExtPhy[1].put(dev.peek(kVqExtPhy[1].addr), 4));
}

}  // namespace devsim
