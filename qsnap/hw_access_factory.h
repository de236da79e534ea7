// The hardware-access object of a device kind: the command interface for
// Norrel devices, the gateways of the Ferrox family for every other kind
// (kinds the tool does not serve are turned away by the dump driver).
#ifndef QSNAP_HW_ACCESS_FACTORY_H
#define QSNAP_HW_ACCESS_FACTORY_H

#include <memory>

#include "hw_access.h"

namespace QSnap {
std::unique_ptr<HwAccess> createHwAccess(dm_dev_id_t devType);

// In-band access serves Norrel devices only.
bool inbandAccessAllowed(MType accessType, dm_dev_id_t devType);
// The kinds whose hardware locks the tool knows (the Norrel and Ferrox
// families); no lock register of any other kind is ever written.
bool supportedFamily(dm_dev_id_t devType);
}  // namespace QSnap

#endif  // QSNAP_HW_ACCESS_FACTORY_H
