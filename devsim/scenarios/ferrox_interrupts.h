// Variants of the built-in Ferrox scenario (ferrox_demo.h) for runs that are
// interrupted: a send-context space so wide that a scan of it is still
// running when the interrupt comes, and an outbound memory gateway whose
// lock another agent holds, so that a queue dump waits for it.
#ifndef DEVSIM_SCENARIOS_FERROX_INTERRUPTS_H
#define DEVSIM_SCENARIOS_FERROX_INTERRUPTS_H

#include "devsim.h"

namespace devsim {

// ferrox-lomar with 2^20 send contexts (all but the demo's read as zeros).
void fill_ferrox_wide_send_space(Device& dev);
// ferrox-lomar whose outbound gateway lock reads taken for ever.
void fill_ferrox_outbound_locked(Device& dev);

}  // namespace devsim

#endif
