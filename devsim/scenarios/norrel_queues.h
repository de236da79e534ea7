// The Norrel queue-ring scenario: rings of every queue kind with their
// owning contexts and doorbell records (see norrel_queues.cpp).
#ifndef DEVSIM_SCENARIOS_NORREL_QUEUES_H
#define DEVSIM_SCENARIOS_NORREL_QUEUES_H

#include <sys/types.h>

#include "devsim.h"
#include "mailbox_fixtures.h"

namespace devsim {

void fill_norrel_queues(Device& dev);
// A send queue of `blocks` one-block SEND entries on queue pair 0x5
// (for the benchmark): ring of 2^log2 blocks.
void fill_norrel_full_send_queue(Device& dev, u_int32_t log2_blocks);

}  // namespace devsim

#endif
