// Contexts of Ferrox devices, read through the QPC gateway as 128-byte
// records: the send (requestor) and receive (responder) sides of a queue
// pair, the shared receive queue, the completion and event queues and the
// multicast group. A context names its own number in its validity field; a
// multicast group is valid when it has members. The node that decodes a
// record is chosen from the record itself (transport service or protocol).
#ifndef QSNAP_FERROX_CONTEXT_H
#define QSNAP_FERROX_CONTEXT_H

#include "context.h"

namespace QSnap {

#define QSNAP_DECLARE_FERROX_CONTEXT(Class) \
    class Class : public Context { \
    public: \
        Class(HwAccess* hwAccess, dm_dev_id_t device); \
        virtual ~Class(); \
        virtual u_int32_t getMaxValidContextNumber(); \
        virtual u_int32_t getSize(); \
        virtual void read(DeviceContext* dc); \
        virtual void write(DeviceContext* dc); \
        virtual std::string getContextTitle(); \
        virtual std::string getCurrentContextTitle(DeviceContext* dc); \
        virtual std::string getContextIndexName(); \
        virtual std::vector<std::string> getCurrentZorbeNodeNames(DeviceContext* dc); \
    };

QSNAP_DECLARE_FERROX_CONTEXT(QpSendContextFerrox)
QSNAP_DECLARE_FERROX_CONTEXT(QpReceiveContextFerrox)
QSNAP_DECLARE_FERROX_CONTEXT(SrqContextFerrox)
QSNAP_DECLARE_FERROX_CONTEXT(CqContextFerrox)
QSNAP_DECLARE_FERROX_CONTEXT(EqContextFerrox)
QSNAP_DECLARE_FERROX_CONTEXT(McgContextFerrox)

#undef QSNAP_DECLARE_FERROX_CONTEXT

} // namespace QSnap

#endif // QSNAP_FERROX_CONTEXT_H
