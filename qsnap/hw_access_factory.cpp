/*
 * Picks the hardware access by device kind and tells which kinds and access types are served.
 */
#include "hw_access_factory.h"

#include "ferrox_hw_access.h"
#include "norrel_hw_access.h"

namespace QSnap {

std::unique_ptr<HwAccess> createHwAccess(dm_dev_id_t devType) {
    QSNAP_TRACE_ENTRY();
    if (devType == DeviceBrask) {
        return std::make_unique<NorrelCmdIfHwAccess>();
    }
    return std::make_unique<FerroxHwAccess>();
}

bool inbandAccessAllowed(MType accessType, dm_dev_id_t devType) {
    // Access types other than QDT_IB pass for every kind; QDT_IB passes for DeviceBrask alone.
    return accessType != QDT_IB || devType == DeviceBrask;
}

bool supportedFamily(dm_dev_id_t devType) {
    return dm_family_of(devType) == DM_FAMILY_FERROX || dm_family_of(devType) == DM_FAMILY_NORREL;
}

}  // namespace QSnap
