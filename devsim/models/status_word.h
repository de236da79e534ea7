// The status words of the simulated adapters and switches (the GMON word
// and Gorv's status-LED word; regs/status_word_regs.h). A running
// processor toggles its heart-beat bit once per read of the word; a stopped
// one leaves it as it is. Defaults: boot stage 0x0f, port 1 up (both
// links), port 2 physically up, every processor running, and on the Harbal
// kinds the BIST-passed and HCA-mode bits set.
#ifndef DEVSIM_MODELS_STATUS_WORD_H
#define DEVSIM_MODELS_STATUS_WORD_H

#include <sys/types.h>

#include "devsim.h"
#include "status_word_regs.h"

namespace devsim {
namespace status_word {

// Which heart-beat bits toggle on each read.
void set_running(Device& dev, u_int32_t mask);

}  // namespace status_word
}  // namespace devsim

#endif
