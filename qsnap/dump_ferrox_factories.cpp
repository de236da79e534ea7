// Context and queue-buffer factories of Ferrox devices.
#include "dump.h"
#include "ferrox_context.h"
#include "ferrox_qbuffer.h"

using namespace QSnap;

Context* Dump::createContextFerrox()
{
    QSNAP_TRACE_ENTRY();
    switch (_config->contextType) {
    case ContextType::QP_SEND:
        return new QpSendContextFerrox(_hwAccess, _config->devType);
    case ContextType::QP_RECV:
        return new QpReceiveContextFerrox(_hwAccess, _config->devType);
    case ContextType::CQ:
        return new CqContextFerrox(_hwAccess, _config->devType);
    case ContextType::SRQ:
        return new SrqContextFerrox(_hwAccess, _config->devType);
    case ContextType::EQ:
        return new EqContextFerrox(_hwAccess, _config->devType);
    case ContextType::MCG:
        return new McgContextFerrox(_hwAccess, _config->devType);
    case ContextType::QP_FULL:
        throw QsnapException("QP_Full context is not supported for Ferrox family");
    case ContextType::MKC:
        throw QsnapException("MKC context is not supported for Ferrox family");
    case ContextType::SXDC:
        throw QsnapException("SXD context is not supported for Ferrox family");
    default:
        throw QsnapException("Unknown context type");
    }
}

QBuffer* Dump::createQBufferFerrox()
{
    QSNAP_TRACE_ENTRY();
    switch (_config->contextType) {
    case ContextType::QP_SEND:
        return new SendWQBufferFerrox(_hwAccess, _config->devType);
    case ContextType::QP_RECV:
        return new ReceiveWQBufferFerrox(_hwAccess, _config->devType);
    case ContextType::CQ:
        return new CQBufferFerrox(_hwAccess, _config->devType);
    case ContextType::SRQ:
        return new SrqWQBufferFerrox(_hwAccess, _config->devType);
    case ContextType::EQ:
        return new EQBufferFerrox(_hwAccess, _config->devType);
    case ContextType::QP_COMMON:
        throw QsnapException("There is no buffer associated with common QP");
    case ContextType::QP_FULL:
        throw QsnapException("FullQp context is not supported for Ferrox family");
    case ContextType::MKC:
        throw QsnapException("MKEY context is not supported for Ferrox family");
    case ContextType::SXDC:
        throw QsnapException("SXD context is not supported for Ferrox family");
    case ContextType::MCG:
        throw QsnapException("MCG has no buffer associated with it");
    default:
        throw QsnapException("Unknown buffer type");
    }
}
