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

// The operations of the interface, in its order: result, name, parameters.
//  - openDeviceContext stores `mf` and opens the family's context access;
//    closeDeviceContext closes it, if still open, and never throws;
//    clearSemaphore frees the family's hardware locks whoever holds them
//    (nothing when no handle is open).
//  - the context reads and writes, context memory (readIcm), host memory
//    (readMemPa) and the queue-element reads, each on one DeviceContext;
//  - the bound of a scan and the size of one context of each kind;
//  - a short name of the access method.
// Each family declares them all with QSNAP_HW_ACCESS_OVERRIDES, so that an
// operation cannot drift from the interface in one family alone. Every
// operation that reaches the device begins with a stop point (stop.h), so
// a signal ends the work between two device requests, never inside one.
#define QSNAP_HW_ACCESS_OPERATIONS(OP)                      \
    OP(void, openDeviceContext, (mfile * mf))               \
    OP(void, closeDeviceContext, ())                        \
    OP(void, clearSemaphore, ())                            \
    OP(void, readContextQpRequestor, (DeviceContext * dc))  \
    OP(void, readContextQpResponder, (DeviceContext * dc))  \
    OP(void, readContextQpCommon, (DeviceContext * dc))     \
    OP(void, readContextSrq, (DeviceContext * dc))          \
    OP(void, readContextCq, (DeviceContext * dc))           \
    OP(void, readContextEq, (DeviceContext * dc))           \
    OP(void, readContextMkey, (DeviceContext * dc))         \
    OP(void, readContextSxd, (DeviceContext * dc))          \
    OP(void, readContextMcg, (DeviceContext * dc))          \
    OP(void, readIcm, (DeviceContext * dc))                 \
    OP(void, writeContextQpRequestor, (DeviceContext * dc)) \
    OP(void, writeContextQpResponder, (DeviceContext * dc)) \
    OP(void, writeContextQpCommon, (DeviceContext * dc))    \
    OP(void, writeContextSrq, (DeviceContext * dc))         \
    OP(void, writeContextCq, (DeviceContext * dc))          \
    OP(void, writeContextEq, (DeviceContext * dc))          \
    OP(void, writeContextMkey, (DeviceContext * dc))        \
    OP(void, writeContextSxd, (DeviceContext * dc))         \
    OP(void, writeContextMcg, (DeviceContext * dc))         \
    OP(void, readMemPa, (DeviceContext * dc))               \
    OP(void, readSendWqe, (DeviceContext * dc))             \
    OP(void, readRecvWqe, (DeviceContext * dc))             \
    OP(void, readSrqWqe, (DeviceContext * dc))              \
    OP(void, readCqe, (DeviceContext * dc))                 \
    OP(void, readEqe, (DeviceContext * dc))                 \
    OP(u_int64_t, getMaxQpRequestorIndex, ())               \
    OP(u_int64_t, getMaxQpResponderIndex, ())               \
    OP(u_int64_t, getMaxQpCommonIndex, ())                  \
    OP(u_int64_t, getMaxSrqIndex, ())                       \
    OP(u_int64_t, getMaxCqIndex, ())                        \
    OP(u_int64_t, getMaxEqIndex, ())                        \
    OP(u_int64_t, getMaxMkeyIndex, ())                      \
    OP(u_int64_t, getMaxSxdcIndex, ())                      \
    OP(u_int64_t, getMaxMcgIndex, ())                       \
    OP(u_int32_t, getQpSendSize, ())                        \
    OP(u_int32_t, getQpReceiveSize, ())                     \
    OP(u_int32_t, getQpCommonSize, ())                      \
    OP(u_int32_t, getSrqSize, ())                           \
    OP(u_int32_t, getCqSize, ())                            \
    OP(u_int32_t, getEqSize, ())                            \
    OP(u_int32_t, getMkeySize, ())                          \
    OP(u_int32_t, getSxdSize, ())                           \
    OP(u_int32_t, getMcgSize, ())                           \
    OP(std::string, getHwAccessName, ())

#define QSNAP_HW_ACCESS_PURE(Result, Name, Params) virtual Result Name Params = 0;
#define QSNAP_HW_ACCESS_OVERRIDE(Result, Name, Params) Result Name Params override;
#define QSNAP_HW_ACCESS_OVERRIDES QSNAP_HW_ACCESS_OPERATIONS(QSNAP_HW_ACCESS_OVERRIDE)

class HwAccess {
public:
    HwAccess();

    QSNAP_HW_ACCESS_OPERATIONS(QSNAP_HW_ACCESS_PURE)

    virtual ~HwAccess();

    // The first step of the close sequence on every way out: frees only the
    // locks that a request of this process still holds (one a failure cut
    // short), never one that another process took. Never throws. The
    // families that keep such state override it.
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

}  // namespace QSnap

#endif  // QSNAP_HW_ACCESS_H
