// Queue-buffer factory of Norrel devices. The rows without a buffer class
// are final; the rings themselves are added with the Norrel buffer classes.
#include "dump.h"

using namespace QSnap;

QBuffer* Dump::createQBufferNorrel()
{
    QSNAP_TRACE_ENTRY();
    switch (_config->contextType) {
    case ContextType::QP_SEND:
    case ContextType::QP_RECV:
    case ContextType::CQ:
    case ContextType::SRQ:
    case ContextType::EQ:
        throw QsnapException("Queue buffers are not available in this build");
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
