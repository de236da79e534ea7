// Contexts of Ferrox devices, read through the QPC gateway as 128-byte
// records: the send (requestor) and receive (responder) sides of a queue
// pair, the shared receive queue, the completion and event queues and the
// multicast group. A context names its own number in its validity field; a
// multicast group is valid when it has members. The node that decodes a
// record is chosen from the record itself (transport service or protocol).
#ifndef QSNAP_FERROX_CONTEXT_H
#define QSNAP_FERROX_CONTEXT_H

#include "context_kinds.h"

namespace QSnap {

QSNAP_DECLARE_HW_CONTEXT(QpSendContextFerrox)
QSNAP_DECLARE_HW_CONTEXT(QpReceiveContextFerrox)
QSNAP_DECLARE_HW_CONTEXT(SrqContextFerrox)
QSNAP_DECLARE_HW_CONTEXT(CqContextFerrox)
QSNAP_DECLARE_HW_CONTEXT(EqContextFerrox)
QSNAP_DECLARE_HW_CONTEXT(McgContextFerrox)

}  // namespace QSnap

#endif  // QSNAP_FERROX_CONTEXT_H
