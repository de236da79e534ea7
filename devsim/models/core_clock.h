// The core clock of each device kind as the simulated adapter shows it
// (the words are in regs/clock_regs.h): the PLL word (and the select and
// correction words of the kinds that have them), set to a chosen core clock
// per kind, and the 64-bit free-running counter (two words, high first),
// which counts on a virtual clock that tests set: value = offset +
// floor(rate x time), and each read of either word may advance it by a
// fixed number of ticks (a clock running while the host reads). The
// defaults: the counter runs at the kind's core clock (100 ticks per
// microsecond on kinds without a PLL) and shows one hour of up time at
// virtual time 0.
#ifndef DEVSIM_MODELS_CORE_CLOCK_H
#define DEVSIM_MODELS_CORE_CLOCK_H

#include <sys/types.h>

#include "clock_regs.h"
#include "devsim.h"

namespace devsim {
namespace core_clock {

void set_time_us(Device& dev, u_int64_t t);
void set_rate(Device& dev, double ticks_per_us);
// The counter as it reads now.
void set_counter(Device& dev, u_int64_t value);
u_int64_t counter(Device& dev);
void advance_per_read(Device& dev, u_int64_t ticks);

}  // namespace core_clock
}  // namespace devsim

#endif
