// The one door through which the dump tool reaches an open device: reads
// (and writes) of contexts, queue entries, context memory and host memory,
// the context counts and sizes of every kind. One implementation per adapter
// family; every failure is thrown as QsnapException with a complete message.
#ifndef QSNAP_HW_ACCESS_H
#define QSNAP_HW_ACCESS_H

#include <sys/types.h>

#include <string>

#include "dvio.h"
#include "memaccess.h"
#include "qsnap_common.h"
#include "qsnap_exception.h"

namespace QSnap {

class HwAccess {
public:
    HwAccess();

    // Stores `mf` and opens the family's context access.
    virtual void openDeviceContext(mfile* mf) = 0;
    // Closes what openDeviceContext opened, if still open; never throws.
    virtual void closeDeviceContext() = 0;
    // Frees the family's hardware locks whoever holds them; nothing when no
    // handle is open.
    virtual void clearSemaphore() = 0;

    virtual void readContextQpRequestor(DeviceContext* dc) = 0;
    virtual void readContextQpResponder(DeviceContext* dc) = 0;
    virtual void readContextQpCommon(DeviceContext* dc) = 0;
    virtual void readContextSrq(DeviceContext* dc) = 0;
    virtual void readContextCq(DeviceContext* dc) = 0;
    virtual void readContextEq(DeviceContext* dc) = 0;
    virtual void readContextMkey(DeviceContext* dc) = 0;
    virtual void readContextSxd(DeviceContext* dc) = 0;
    virtual void readContextMcg(DeviceContext* dc) = 0;
    virtual void readIcm(DeviceContext* dc) = 0;

    virtual void writeContextQpRequestor(DeviceContext* dc) = 0;
    virtual void writeContextQpResponder(DeviceContext* dc) = 0;
    virtual void writeContextQpCommon(DeviceContext* dc) = 0;
    virtual void writeContextSrq(DeviceContext* dc) = 0;
    virtual void writeContextCq(DeviceContext* dc) = 0;
    virtual void writeContextEq(DeviceContext* dc) = 0;
    virtual void writeContextMkey(DeviceContext* dc) = 0;
    virtual void writeContextSxd(DeviceContext* dc) = 0;
    virtual void writeContextMcg(DeviceContext* dc) = 0;

    virtual void readMemPa(DeviceContext* dc) = 0;
    virtual void readSendWqe(DeviceContext* dc) = 0;
    virtual void readRecvWqe(DeviceContext* dc) = 0;
    virtual void readSrqWqe(DeviceContext* dc) = 0;
    virtual void readCqe(DeviceContext* dc) = 0;
    virtual void readEqe(DeviceContext* dc) = 0;

    virtual u_int64_t getMaxQpRequestorIndex() = 0;
    virtual u_int64_t getMaxQpResponderIndex() = 0;
    virtual u_int64_t getMaxQpCommonIndex() = 0;
    virtual u_int64_t getMaxSrqIndex() = 0;
    virtual u_int64_t getMaxCqIndex() = 0;
    virtual u_int64_t getMaxEqIndex() = 0;
    virtual u_int64_t getMaxMkeyIndex() = 0;
    virtual u_int64_t getMaxSxdcIndex() = 0;
    virtual u_int64_t getMaxMcgIndex() = 0;

    virtual u_int32_t getQpSendSize() = 0;
    virtual u_int32_t getQpReceiveSize() = 0;
    virtual u_int32_t getQpCommonSize() = 0;
    virtual u_int32_t getSrqSize() = 0;
    virtual u_int32_t getCqSize() = 0;
    virtual u_int32_t getEqSize() = 0;
    virtual u_int32_t getMkeySize() = 0;
    virtual u_int32_t getSxdSize() = 0;
    virtual u_int32_t getMcgSize() = 0;

    virtual std::string getHwAccessName() = 0;

    virtual ~HwAccess();

    // The interrupt path: frees only the locks that a command of this
    // process still holds, never one that another process took. Never
    // throws. The families that keep such state override it.
    virtual void releaseOwnSemaphores() {}

    mfile* getDeviceMF();
    // Opens the memory gateway (every family but Norrel).
    void openDeviceMemoryAccess(mfile* mf);
    // Closes it when open, giving back first the gateway lock a read of
    // this object may still hold; nothing otherwise.
    void closeDeviceMemoryAccess();
    // Memory-gateway options of one element read (Ferrox queue buffers).
    void setHmaOpt(DeviceContext* dc);

protected:
    // Frees the memory-gateway lock only when a read of this object took it
    // and was cut short; never throws.
    void releaseOwnMemoryGatewayLock();

    mfile* _mf;
    HcaMemAccess* _hma;
};


} // namespace QSnap

#endif // QSNAP_HW_ACCESS_H
