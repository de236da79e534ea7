// Hardware access of Ferrox devices: contexts come through the QPC gateway
// (128-byte records), ring blocks through the outbound memory gateway, and
// the number of contexts of each kind from CR-space registers. Writes,
// context memory and host memory are not available on this family.
#ifndef QSNAP_FERROX_HW_ACCESS_H
#define QSNAP_FERROX_HW_ACCESS_H

#include "hw_access.h"
#include "missing_kinds.h"
#include "qpcaccess.h"

namespace QSnap {

class FerroxHwAccess : public HwAccess {
public:
    // Bytes of the element buffer every ring read lands in (the dump
    // driver's); a block or an element that would not fit is refused.
    static const u_int32_t kElementBufferBytes = 1024;
    // One QPC-gateway record.
    static const u_int32_t kRecordBytes = 128;

    FerroxHwAccess();

    // The context kinds the family has no such thing as.
    static const MissingKinds& missingKinds();

    QSNAP_HW_ACCESS_OVERRIDES

    // The QPC-gateway and outbound-gateway locks a request of this object
    // still holds.
    void releaseOwnSemaphores() override;

    ~FerroxHwAccess() override;

    // Reads ferrox.numWqbbs basic blocks of the ring from qeIndex on into
    // element (wrapping to the ring's start), and sets elementSize.
    virtual void readWqe(DeviceContext* dc);

protected:
    void readContext(DeviceContext* dc);
    void writeContext(DeviceContext* dc);
    u_int64_t calculateMaxIndex(u_int32_t addr);

    QpcAccess* _qpc;

private:
    u_int32_t readCrWord(u_int32_t addr);
};

}  // namespace QSnap

#endif  // QSNAP_FERROX_HW_ACCESS_H
