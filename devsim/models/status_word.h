// The status words of the simulated adapters and switches: the GMON word
// (boot stage in bits 31..24, port LEDs in bits 16..19: port 1 physical,
// port 1 logical, port 2 physical, port 2 logical) that also carries the
// status LEDs of the embedded processors, and Gorv's status-LED word. A
// running processor toggles its heart-beat bit once per read of the word; a
// stopped one leaves it as it is. Defaults: boot stage 0x0f, port 1 up
// (both links), port 2 physically up, every processor running, and on the
// Harbal kinds the BIST-passed and HCA-mode bits set.
#ifndef DEVSIM_MODELS_STATUS_WORD_H
#define DEVSIM_MODELS_STATUS_WORD_H

#include <sys/types.h>

#include "devsim.h"

namespace devsim {
namespace status_word {

// The word of a kind (0: none) and its heart-beat bits.
u_int32_t address(int kind);
u_int32_t heart_bits(int kind);

// Which heart-beat bits toggle on each read.
void set_running(Device& dev, u_int32_t mask);

}  // namespace status_word
}  // namespace devsim

#endif
