// Hardware access of Ferrox devices: contexts come through the QPC gateway
// (128-byte records), ring blocks through the outbound memory gateway, and
// the number of contexts of each kind from CR-space registers. Writes,
// context memory and host memory are not available on this family.
#ifndef QSNAP_FERROX_HW_ACCESS_H
#define QSNAP_FERROX_HW_ACCESS_H

#include "hw_access.h"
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

    virtual void openDeviceContext(mfile* mf);
    virtual void closeDeviceContext();
    virtual void clearSemaphore();

    virtual void readContextQpRequestor(DeviceContext* dc);
    virtual void readContextQpResponder(DeviceContext* dc);
    virtual void readContextQpCommon(DeviceContext* dc);
    virtual void readContextSrq(DeviceContext* dc);
    virtual void readContextCq(DeviceContext* dc);
    virtual void readContextEq(DeviceContext* dc);
    virtual void readContextMkey(DeviceContext* dc);
    virtual void readContextSxd(DeviceContext* dc);
    virtual void readContextMcg(DeviceContext* dc);
    virtual void readIcm(DeviceContext* dc);

    virtual void writeContextQpRequestor(DeviceContext* dc);
    virtual void writeContextQpResponder(DeviceContext* dc);
    virtual void writeContextQpCommon(DeviceContext* dc);
    virtual void writeContextSrq(DeviceContext* dc);
    virtual void writeContextCq(DeviceContext* dc);
    virtual void writeContextEq(DeviceContext* dc);
    virtual void writeContextMkey(DeviceContext* dc);
    virtual void writeContextSxd(DeviceContext* dc);
    virtual void writeContextMcg(DeviceContext* dc);

    virtual void readMemPa(DeviceContext* dc);
    virtual void readSendWqe(DeviceContext* dc);
    virtual void readRecvWqe(DeviceContext* dc);
    virtual void readSrqWqe(DeviceContext* dc);
    virtual void readCqe(DeviceContext* dc);
    virtual void readEqe(DeviceContext* dc);

    virtual u_int64_t getMaxQpRequestorIndex();
    virtual u_int64_t getMaxQpResponderIndex();
    virtual u_int64_t getMaxQpCommonIndex();
    virtual u_int64_t getMaxSrqIndex();
    virtual u_int64_t getMaxCqIndex();
    virtual u_int64_t getMaxEqIndex();
    virtual u_int64_t getMaxMkeyIndex();
    virtual u_int64_t getMaxSxdcIndex();
    virtual u_int64_t getMaxMcgIndex();

    virtual u_int32_t getQpSendSize();
    virtual u_int32_t getQpReceiveSize();
    virtual u_int32_t getQpCommonSize();
    virtual u_int32_t getSrqSize();
    virtual u_int32_t getCqSize();
    virtual u_int32_t getEqSize();
    virtual u_int32_t getMkeySize();
    virtual u_int32_t getSxdSize();
    virtual u_int32_t getMcgSize();

    virtual std::string getHwAccessName();

    virtual ~FerroxHwAccess();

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
