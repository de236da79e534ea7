#include "hw_access_factory.h"

#include "norrel_hw_access.h"

namespace QSnap {

namespace {

// Stands in for the Ferrox gateways until that family is built: opens
// nothing, holds no lock, and refuses every read.
class PendingFerroxHwAccess : public HwAccess {
public:
    virtual void openDeviceContext(mfile* mf) { _mf = mf; }
    virtual void closeDeviceContext() {}
    virtual void clearSemaphore() {}
#define QSNAP_REFUSE(Name) \
    virtual void Name(DeviceContext*) { throw QsnapException("Ferrox devices are not supported in this build"); }
    QSNAP_REFUSE(readContextQpRequestor)
    QSNAP_REFUSE(readContextQpResponder)
    QSNAP_REFUSE(readContextQpCommon)
    QSNAP_REFUSE(readContextSrq)
    QSNAP_REFUSE(readContextCq)
    QSNAP_REFUSE(readContextEq)
    QSNAP_REFUSE(readContextMkey)
    QSNAP_REFUSE(readContextSxd)
    QSNAP_REFUSE(readContextMcg)
    QSNAP_REFUSE(readIcm)
    QSNAP_REFUSE(writeContextQpRequestor)
    QSNAP_REFUSE(writeContextQpResponder)
    QSNAP_REFUSE(writeContextQpCommon)
    QSNAP_REFUSE(writeContextSrq)
    QSNAP_REFUSE(writeContextCq)
    QSNAP_REFUSE(writeContextEq)
    QSNAP_REFUSE(writeContextMkey)
    QSNAP_REFUSE(writeContextSxd)
    QSNAP_REFUSE(writeContextMcg)
    QSNAP_REFUSE(readMemPa)
    QSNAP_REFUSE(readSendWqe)
    QSNAP_REFUSE(readRecvWqe)
    QSNAP_REFUSE(readSrqWqe)
    QSNAP_REFUSE(readCqe)
    QSNAP_REFUSE(readEqe)
#undef QSNAP_REFUSE
    virtual u_int64_t getMaxQpRequestorIndex() { return 0; }
    virtual u_int64_t getMaxQpResponderIndex() { return 0; }
    virtual u_int64_t getMaxQpCommonIndex() { return 0; }
    virtual u_int64_t getMaxSrqIndex() { return 0; }
    virtual u_int64_t getMaxCqIndex() { return 0; }
    virtual u_int64_t getMaxEqIndex() { return 0; }
    virtual u_int64_t getMaxMkeyIndex() { return 0; }
    virtual u_int64_t getMaxSxdcIndex() { return 0; }
    virtual u_int64_t getMaxMcgIndex() { return 0; }
    virtual u_int32_t getQpSendSize() { return 128; }
    virtual u_int32_t getQpReceiveSize() { return 128; }
    virtual u_int32_t getQpCommonSize() { return 128; }
    virtual u_int32_t getSrqSize() { return 128; }
    virtual u_int32_t getCqSize() { return 128; }
    virtual u_int32_t getEqSize() { return 128; }
    virtual u_int32_t getMkeySize() { return 128; }
    virtual u_int32_t getSxdSize() { return 128; }
    virtual u_int32_t getMcgSize() { return 128; }
    virtual std::string getHwAccessName() { return "qpc_get"; }
};

} // namespace

HwAccess* createHwAccess(dm_dev_id_t devType)
{
    QSNAP_TRACE_ENTRY();
    if (devType == DeviceBrask) {
        return new NorrelCmdIfHwAccess();
    }
    return new PendingFerroxHwAccess();
}

} // namespace QSnap
