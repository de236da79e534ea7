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

    void openDeviceContext(mfile* mf) override;
    void closeDeviceContext() override;
    void clearSemaphore() override;
    // The QPC-gateway and outbound-gateway locks a request of this object
    // still holds.
    void releaseOwnSemaphores() override;

    void readContextQpRequestor(DeviceContext* dc) override;
    void readContextQpResponder(DeviceContext* dc) override;
    void readContextQpCommon(DeviceContext* dc) override;
    void readContextSrq(DeviceContext* dc) override;
    void readContextCq(DeviceContext* dc) override;
    void readContextEq(DeviceContext* dc) override;
    void readContextMkey(DeviceContext* dc) override;
    void readContextSxd(DeviceContext* dc) override;
    void readContextMcg(DeviceContext* dc) override;
    void readIcm(DeviceContext* dc) override;

    void writeContextQpRequestor(DeviceContext* dc) override;
    void writeContextQpResponder(DeviceContext* dc) override;
    void writeContextQpCommon(DeviceContext* dc) override;
    void writeContextSrq(DeviceContext* dc) override;
    void writeContextCq(DeviceContext* dc) override;
    void writeContextEq(DeviceContext* dc) override;
    void writeContextMkey(DeviceContext* dc) override;
    void writeContextSxd(DeviceContext* dc) override;
    void writeContextMcg(DeviceContext* dc) override;

    void readMemPa(DeviceContext* dc) override;
    void readSendWqe(DeviceContext* dc) override;
    void readRecvWqe(DeviceContext* dc) override;
    void readSrqWqe(DeviceContext* dc) override;
    void readCqe(DeviceContext* dc) override;
    void readEqe(DeviceContext* dc) override;

    u_int64_t getMaxQpRequestorIndex() override;
    u_int64_t getMaxQpResponderIndex() override;
    u_int64_t getMaxQpCommonIndex() override;
    u_int64_t getMaxSrqIndex() override;
    u_int64_t getMaxCqIndex() override;
    u_int64_t getMaxEqIndex() override;
    u_int64_t getMaxMkeyIndex() override;
    u_int64_t getMaxSxdcIndex() override;
    u_int64_t getMaxMcgIndex() override;

    u_int32_t getQpSendSize() override;
    u_int32_t getQpReceiveSize() override;
    u_int32_t getQpCommonSize() override;
    u_int32_t getSrqSize() override;
    u_int32_t getCqSize() override;
    u_int32_t getEqSize() override;
    u_int32_t getMkeySize() override;
    u_int32_t getSxdSize() override;
    u_int32_t getMcgSize() override;

    std::string getHwAccessName() override;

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

} // namespace QSnap

#endif // QSNAP_FERROX_HW_ACCESS_H
