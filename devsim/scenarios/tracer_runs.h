// Scenarios of a whole collection: a host buffer for the tracer of every
// family, and bursts of events on the collector's polls, so a run of
// `evtap` against the devsim program collects events the simulator made
// (`devsim --tracer-log FILE` writes them down).
#ifndef DEVSIM_SCENARIOS_TRACER_RUNS_H
#define DEVSIM_SCENARIOS_TRACER_RUNS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "devsim.h"

namespace devsim {

// Where the host buffer lies: fx at a physical base; qk4, vq and wz in one
// page behind a translation table; nrl in one page behind a memory key.
constexpr u_int64_t kTracerBufferBase = 0x200000;
constexpr u_int64_t kTracerTable = 0x300000;
constexpr u_int64_t kTracerPage = 0x301000;
constexpr u_int32_t kTracerKey = 0x77;

// Sets up the host buffer of the device's tracer (fx, qk4, vq: 8 chunks;
// wz: 16; nrl: 32 of 16 events), every slot invalid, as the firmware leaves
// it for the tracer.
void setup_tracer_host_buffer(Device& dev);

// A collection in FIFO mode: on families without a FIFO write pointer
// (fx, qk4, vq) one burst of 40 events just before the old events are read;
// on wz and nrl four bursts of 32 new events and then the idle notice.
void fill_tracer_fifo_run(Device& dev);
// A collection in memory mode: three bursts of two chunks each, then the
// idle notice.
void fill_tracer_mem_run(Device& dev);

}  // namespace devsim

#endif
