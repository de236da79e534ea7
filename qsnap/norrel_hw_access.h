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

    QSNAP_HW_ACCESS_OVERRIDES
    ~NorrelCmdIfHwAccess() override;

    void releaseOwnSemaphores() override;

    // "<function> failed : <status text> (error <code>)", classified: a
    // negative code is an access failure, a firmware status a rejection. A
    // semaphore time-out adds kSemaphoreHint on a line of its own.
    static QsnapException statusError(const char* function, int rc);
    static const char kSemaphoreHint[];

protected:
    void readContext(DeviceContext* dc);
    void writeContext(DeviceContext* dc);

private:
    void setKind(DeviceContext* dc, bcif_context_type_t type, u_int32_t size);
    void readQueueEntry(DeviceContext* dc, bcif_q_type_t type, u_int32_t bytes);

    bcif_dev_t* _dev;
};

}  // namespace QSnap

#endif  // QSNAP_NORREL_HW_ACCESS_H
