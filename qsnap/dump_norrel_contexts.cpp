// Context factory of Norrel devices.
#include "dump.h"
#include "norrel_context.h"
#include "norrel_qp_context.h"

using namespace QSnap;

Context* Dump::createContextNorrel()
{
    QSNAP_TRACE_ENTRY();
    const dm_dev_id_t dev = _config->devType;
    switch (_config->contextType) {
    case ContextType::QP_SEND:
        if (_config->dumpType == DumpType::DUMP_WQ_AND_CONTEXT) {
            return new QpFullContextNorrel(_hwAccess, dev);
        }
        return new QpSendContextNorrel(_hwAccess, dev);
    case ContextType::QP_RECV:
        if (_config->dumpType == DumpType::DUMP_WQ_AND_CONTEXT) {
            return new QpFullContextNorrel(_hwAccess, dev);
        }
        return new QpReceiveContextNorrel(_hwAccess, dev);
    case ContextType::QP_FULL:
        return new QpFullContextNorrel(_hwAccess, dev);
    case ContextType::CQ:
        return new CqContextNorrel(_hwAccess, dev);
    case ContextType::SRQ:
        return new SrqContextNorrel(_hwAccess, dev);
    case ContextType::EQ:
        return new EqContextNorrel(_hwAccess, dev);
    case ContextType::MKC:
        return new MkeyContextNorrel(_hwAccess, dev);
    case ContextType::SXDC:
        return new SxdContextNorrel(_hwAccess, dev);
    case ContextType::MCG:
        throw QsnapException("MCG context is not supported for Norrel family");
    default:
        throw QsnapException("Unknown context type");
    }
}
