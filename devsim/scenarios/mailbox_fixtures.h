// Fixtures of the simulated command-interface mailbox, set through its
// simulator control block (so they work on any front end of the device).
#ifndef DEVSIM_SCENARIOS_MAILBOX_FIXTURES_H
#define DEVSIM_SCENARIOS_MAILBOX_FIXTURES_H

#include <sys/types.h>

#include <vector>

#include "devsim.h"
#include "mailbox_regs.h"

namespace devsim {

// One fixture: its kind, its keys and the words of its window.
void mailbox_put_fixture(Device& dev, mbox::Fixture kind, const std::vector<u_int32_t>& keys,
                         const std::vector<u_int32_t>& words);

// A 64-byte context image in wire order.
void mailbox_put_context(Device& dev, u_int32_t ctx_type, u_int16_t gvmi, u_int64_t number, const u_int8_t* image64);
// One ICM line of 16 words as the device holds them.
void mailbox_put_icm_line(Device& dev, u_int64_t address, const u_int32_t* words16);
// One ring entry of up to 512 bytes in wire order, at `index` of a ring of
// `ring_size` entries (the mailbox wraps indexes at the ring size).
void mailbox_put_queue_entry(Device& dev, u_int8_t q_type, u_int16_t gvmi, u_int32_t q_num, u_int32_t ring_size,
                             u_int32_t index, const u_int8_t* bytes, u_int32_t len);
// Bytes of host memory at `pa`, in memory order (len a multiple of 4).
void mailbox_put_host_bytes(Device& dev, u_int64_t pa, const u_int8_t* bytes, u_int32_t len);
// A word of host memory at `pa`, most significant byte first.
void mailbox_put_host_word(Device& dev, u_int64_t pa, u_int32_t value);

}  // namespace devsim

#endif
