// The write-confirm slots of Vexor-family adapters: one confirmation word
// per slot, at kSlotBase + 4 x slot.
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
#ifndef DEVSIM_REGS_WRITE_CONFIRM_REGS_H
#define DEVSIM_REGS_WRITE_CONFIRM_REGS_H

#include <sys/types.h>

namespace devsim {
namespace write_confirm {

constexpr u_int32_t kSlotBase = 0xf0384;
constexpr u_int32_t kSlots = 64;

constexpr u_int32_t slot_word(u_int32_t slot) { return kSlotBase + 4 * slot; }

}  // namespace write_confirm
}  // namespace devsim

#endif
