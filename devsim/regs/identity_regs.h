// The words a host reads to identify a simulated device, and the device
// kinds the personalities identify as, numbered as the device table
// numbers them. The register maps indexed by kind take their rows in this
// order.
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
#ifndef DEVSIM_REGS_IDENTITY_REGS_H
#define DEVSIM_REGS_IDENTITY_REGS_H

#include <sys/types.h>

#include "bitfield.h"

namespace devsim {

namespace kinds {
enum Kind : int {
    Orvel = 0,
    Quist,
    Dremm,
    DremmMF,
    Orvel2,
    Pallo,
    Vexor,
    VexorB0,
    Kurren,
    Trelle,
    Gorv,
    Fenn,
    Brask,
    Lomar,
    Marlo,
    Talvi,
    kCount,
    Unknown = -1
};
}  // namespace kinds

namespace idregs {
// The hardware-id word: revision in bits 23..16, device id in 15..0.
constexpr u_int32_t kHwIdWord = 0xf0014;
constexpr u_int32_t kRevisionStart = 16, kRevisionLen = 8;
// The word that names the kind when the first one does not (Orvel2).
constexpr u_int32_t kAltIdWord = 0x60014;
// The word that tells the multi-function Dremm from the plain one.
constexpr u_int32_t kDremmWord = 0x82600;

constexpr u_int32_t hw_id_word(u_int32_t rev, u_int32_t id) { return rev << kRevisionStart | id; }
constexpr u_int32_t revision_of(u_int32_t hw_id) { return bf_get(hw_id, kRevisionStart, kRevisionLen); }
}  // namespace idregs

}  // namespace devsim

#endif
