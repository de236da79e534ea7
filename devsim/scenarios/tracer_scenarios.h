// Scenarios of the hardware event tracer: devices whose tracer or whose
// identification misbehaves in one way each.
#ifndef DEVSIM_SCENARIOS_TRACER_SCENARIOS_H
#define DEVSIM_SCENARIOS_TRACER_SCENARIOS_H

#include "devsim.h"

namespace devsim {

// The tracer's FIFO read gateway is held by another agent for ever.
void fill_tracer_gateway_locked(Device& dev);
// The tracer's FIFO read gateway never finishes a request.
void fill_tracer_gateway_busy(Device& dev);
// A Quenta bridge whose slices run different operation modes (slice 0
// Ethernet over InfiniBand, slice 1 Fibre Channel over InfiniBand).
void fill_quenta_split_slices(Device& dev);

}  // namespace devsim

#endif
