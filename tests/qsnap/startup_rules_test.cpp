// Start-up rules of the program: in-band access for Norrel devices only,
// and the kinds whose lock registers the interrupt path may touch.
#include <gtest/gtest.h>

#include "hw_access_factory.h"

using namespace QSnap;

namespace {

TEST(StartupRules, InbandAccessOnlyForNorrel) {
    for (int k = DeviceStartMarker; k < DeviceEndMarker; ++k) {
        const dm_dev_id_t kind = static_cast<dm_dev_id_t>(k);
        EXPECT_EQ(kind == DeviceBrask, inbandAccessAllowed(QDT_IB, kind)) << "kind " << k;
        for (MType other : {QDT_PCI, QDT_PCICONF, QDT_USB, QDT_IF, QDT_DEV_I2C}) {
            EXPECT_TRUE(inbandAccessAllowed(other, kind)) << "kind " << k << " access " << other;
        }
    }
}

TEST(StartupRules, FamiliesWithKnownLocks) {
    for (int k = DeviceStartMarker; k < DeviceEndMarker; ++k) {
        const dm_dev_id_t kind = static_cast<dm_dev_id_t>(k);
        const bool known = kind == DeviceBrask || kind == DeviceVexor || kind == DeviceVexorB0 || kind == DeviceFenn ||
                           kind == DeviceLomar;
        EXPECT_EQ(known, supportedFamily(kind)) << "kind " << k;
    }
}

}  // namespace
