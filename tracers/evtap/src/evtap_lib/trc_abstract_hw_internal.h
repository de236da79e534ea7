// What the units of the hardware abstraction share: the family of a device
// value and the register helpers that wrap a failed access in a message.
#ifndef EVTAP_TRC_ABSTRACT_HW_INTERNAL_H
#define EVTAP_TRC_ABSTRACT_HW_INTERNAL_H

#include <cstdint>

#include "trc_abstract_hw.h"

// The families with a register map, in the order of the map's columns.
enum trc_hw_family { TRC_HW_FX = 0, TRC_HW_QK4, TRC_HW_VQ, TRC_HW_WZ, TRC_HW_NRL, TRC_HW_FAMILIES, TRC_HW_NONE = -1 };

trc_hw_family trc_hw_family_of(trc_vtx_device_enum dev);

inline bool trc_hw_present(const trc_hw_register& reg) { return reg.addr != TRC_HW_REGISTER_UNINITIALIZED; }

// Writes (or reads) a field; on failure the message `wrap_fmt`, when given,
// is formatted around the access's text ("...%s"). The result is
// TRC_RET_OK or TRC_RET_QDT_ERR.
trc_return_code trc_hw_write(const trc_abstract_hw_t* hw, const trc_hw_register& reg, uint32_t value,
                             const char* wrap_fmt);
trc_return_code trc_hw_read(const trc_abstract_hw_t* hw, const trc_hw_register& reg, uint32_t* value,
                            const char* wrap_fmt);
// The same for a field some families lack: nothing happens without it.
trc_return_code trc_hw_write_if_present(const trc_abstract_hw_t* hw, const trc_hw_register& reg, uint32_t value,
                                        const char* wrap_fmt);

#endif
