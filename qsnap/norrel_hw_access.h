// Hardware access of Norrel devices: every read goes through the mailbox
// command interface (contexts, queue entries, ICM lines, host memory).
#ifndef QSNAP_NORREL_HW_ACCESS_H
#define QSNAP_NORREL_HW_ACCESS_H

#include "hw_access.h"
#include "nrl_cif.h"

namespace QSnap {

class NorrelCmdIfHwAccess : public HwAccess {
public:
    NorrelCmdIfHwAccess();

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

    virtual ~NorrelCmdIfHwAccess();

    virtual void releaseOwnSemaphores();

    // "<function> failed : <status text> (error <code>)", classified: a
    // negative code is an access failure, a firmware status a rejection.
    static QsnapException statusError(const char* function, int rc);

protected:
    void readContext(DeviceContext* dc);
    void writeContext(DeviceContext* dc);

private:
    void setKind(DeviceContext* dc, bcif_context_type_t type, u_int32_t size);
    void readQueueEntry(DeviceContext* dc, bcif_q_type_t type, u_int32_t bytes);

    bcif_dev_t* _dev;
};

} // namespace QSnap

#endif // QSNAP_NORREL_HW_ACCESS_H
