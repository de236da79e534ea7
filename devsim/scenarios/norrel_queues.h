// The Norrel queue-ring scenario: rings of every queue kind with their
// owning contexts and doorbell records (see norrel_queues.cpp).
#ifndef DEVSIM_SCENARIOS_NORREL_QUEUES_H
#define DEVSIM_SCENARIOS_NORREL_QUEUES_H

#include <sys/types.h>

#include "devsim.h"

namespace devsim {

// One ring entry of up to 512 bytes in wire order, at `index` of a ring of
// `ring_size` entries (the mailbox wraps indexes at the ring size).
void mailbox_put_queue_entry(Device& dev, u_int8_t q_type, u_int16_t gvmi, u_int32_t q_num, u_int32_t ring_size,
                             u_int32_t index, const u_int8_t* bytes, u_int32_t len);
// Bytes of host memory at `pa`, in memory order (len a multiple of 4).
void mailbox_put_host_bytes(Device& dev, u_int64_t pa, const u_int8_t* bytes, u_int32_t len);

void fill_norrel_queues(Device& dev);
// A send queue of `blocks` one-block SEND entries on queue pair 0x5
// (for the benchmark): ring of 2^log2 blocks.
void fill_norrel_full_send_queue(Device& dev, u_int32_t log2_blocks);

}  // namespace devsim

#endif
