// Norrel contexts described by one fixed node of the device database: SXD
// contexts, memory keys, event queues, completion queues and shared receive
// queues. Each reads its bytes with one context command and is valid when
// its validity field reads exactly 1.
#ifndef QSNAP_NORREL_CONTEXT_H
#define QSNAP_NORREL_CONTEXT_H

#include "context.h"

namespace QSnap {

#define QSNAP_DECLARE_NORREL_CONTEXT(Class) \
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

QSNAP_DECLARE_NORREL_CONTEXT(SxdContextNorrel)
QSNAP_DECLARE_NORREL_CONTEXT(MkeyContextNorrel)
QSNAP_DECLARE_NORREL_CONTEXT(EqContextNorrel)
QSNAP_DECLARE_NORREL_CONTEXT(CqContextNorrel)
QSNAP_DECLARE_NORREL_CONTEXT(SrqContextNorrel)

#undef QSNAP_DECLARE_NORREL_CONTEXT

} // namespace QSnap

#endif // QSNAP_NORREL_CONTEXT_H
