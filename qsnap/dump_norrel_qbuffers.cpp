// Queue-buffer factory of Norrel devices.
#include "dump.h"
#include "norrel_qbuffer.h"

using namespace QSnap;

QBuffer* Dump::createQBufferNorrel()
{
    QSNAP_TRACE_ENTRY();
    switch (_config->contextType) {
    case ContextType::QP_SEND:
        return new SendWQBufferNorrel(_hwAccess, _config->devType);
    case ContextType::QP_RECV:
        return new ReceiveWQBufferNorrel(_hwAccess, _config->devType);
    case ContextType::CQ:
        return new CQBufferNorrel(_hwAccess, _config->devType);
    case ContextType::SRQ:
        return new SrqQBufferNorrel(_hwAccess, _config->devType);
    case ContextType::EQ:
        return new EQBufferNorrel(_hwAccess, _config->devType);
    case ContextType::QP_COMMON:
        throw QsnapException("There is no buffer associated with common QP");
    case ContextType::QP_FULL:
        throw QsnapException("FullQp has no buffer associated with it");
    case ContextType::MKC:
        throw QsnapException("MKEY buffer not implemented");
    case ContextType::SXDC:
        throw QsnapException("SXDC has no buffer associated with it");
    case ContextType::MCG:
        throw QsnapException("MCG context is not supported for Norrel devices");
    default:
        throw QsnapException("Unknown buffer type");
    }
}
