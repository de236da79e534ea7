// Queue-buffer factory of Norrel devices.
#include "dump.h"
#include "norrel_hw_access.h"
#include "norrel_qbuffer.h"

using namespace QSnap;

// Builds the ring reader for the configured type. Fewer types are served than by
// createContextNorrel: the full queue pair, MKC and SXDC have contexts there but end in an
// exception here.
std::unique_ptr<QBuffer> Dump::createQBufferNorrel() {
    QSNAP_TRACE_ENTRY();
    // Checked before the switch with the buffer messages of the table, so its wording comes ahead
    // of the cases below.
    NorrelCmdIfHwAccess::missingKinds().refuse(_config->contextType, &MissingKind::buffer);
    switch (_config->contextType) {
        case ContextType::QP_SEND:
            return std::make_unique<SendWQBufferNorrel>(_hwAccess, _config->devType);
        case ContextType::QP_RECV:
            return std::make_unique<ReceiveWQBufferNorrel>(_hwAccess, _config->devType);
        case ContextType::CQ:
            return std::make_unique<CQBufferNorrel>(_hwAccess, _config->devType);
        case ContextType::SRQ:
            return std::make_unique<SrqQBufferNorrel>(_hwAccess, _config->devType);
        case ContextType::EQ:
            return std::make_unique<EQBufferNorrel>(_hwAccess, _config->devType);
        // From here on the cases only explain why no buffer can be had; a new type without a case
        // falls to the general message.
        case ContextType::QP_COMMON:
            throw QsnapException("There is no buffer associated with common QP");
        case ContextType::QP_FULL:
            throw QsnapException("FullQp has no buffer associated with it");
        case ContextType::MKC:
            throw QsnapException("MKEY buffer not implemented");
        case ContextType::SXDC:
            throw QsnapException("SXDC has no buffer associated with it");
        default:
            throw QsnapException("Unknown buffer type");
    }
}
