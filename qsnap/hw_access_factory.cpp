#include "hw_access_factory.h"

#include "ferrox_hw_access.h"
#include "norrel_hw_access.h"

namespace QSnap {

HwAccess* createHwAccess(dm_dev_id_t devType)
{
    QSNAP_TRACE_ENTRY();
    if (devType == DeviceBrask) {
        return new NorrelCmdIfHwAccess();
    }
    return new FerroxHwAccess();
}

} // namespace QSnap
