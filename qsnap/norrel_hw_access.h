// Hardware access of Norrel devices: every read goes through the mailbox
// command interface (contexts, queue entries, ICM lines, host memory).
#ifndef QSNAP_NORREL_HW_ACCESS_H
#define QSNAP_NORREL_HW_ACCESS_H

#include "hw_access.h"
#include "missing_kinds.h"
#include "nrl_cif.h"

namespace QSnap {

class NorrelCmdIfHwAccess : public HwAccess {
public:
    NorrelCmdIfHwAccess();

    // The context kinds the family has no such thing as.
    static const MissingKinds& missingKinds();

    void openDeviceContext(mfile* mf) override;
    void closeDeviceContext() override;
    void clearSemaphore() override;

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

    ~NorrelCmdIfHwAccess() override;

    void releaseOwnSemaphores() override;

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
