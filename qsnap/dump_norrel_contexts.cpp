// Context factory of Norrel devices.
#include "dump.h"
#include "norrel_context.h"
#include "norrel_hw_access.h"
#include "norrel_qp_context.h"

using namespace QSnap;

// Builds the Norrel context for the configured type. For queue pairs the choice also depends on
// the dump type, so the same context type can yield two different classes.
std::unique_ptr<Context> Dump::createContextNorrel() {
    QSNAP_TRACE_ENTRY();
    const dm_dev_id_t dev = _config->devType;
    // Consulted first, so that a type listed as missing can be refused in its own words before the
    // switch is reached.
    NorrelCmdIfHwAccess::missingKinds().refuse(_config->contextType, &MissingKind::context);
    switch (_config->contextType) {
        case ContextType::QP_SEND:
            // When the queue is dumped along with its context, the full queue-pair context
            // replaces the one-sided one. The receive case below does the same, so the two must
            // change together.
            if (_config->dumpType == DumpType::DUMP_WQ_AND_CONTEXT) {
                return std::make_unique<QpFullContextNorrel>(_hwAccess, dev);
            }
            return std::make_unique<QpSendContextNorrel>(_hwAccess, dev);
        case ContextType::QP_RECV:
            if (_config->dumpType == DumpType::DUMP_WQ_AND_CONTEXT) {
                return std::make_unique<QpFullContextNorrel>(_hwAccess, dev);
            }
            return std::make_unique<QpReceiveContextNorrel>(_hwAccess, dev);
        case ContextType::QP_FULL:
            return std::make_unique<QpFullContextNorrel>(_hwAccess, dev);
        case ContextType::CQ:
            return std::make_unique<CqContextNorrel>(_hwAccess, dev);
        case ContextType::SRQ:
            return std::make_unique<SrqContextNorrel>(_hwAccess, dev);
        case ContextType::EQ:
            return std::make_unique<EqContextNorrel>(_hwAccess, dev);
        case ContextType::MKC:
            return std::make_unique<MkeyContextNorrel>(_hwAccess, dev);
        case ContextType::SXDC:
            return std::make_unique<SxdContextNorrel>(_hwAccess, dev);
        default:
            throw QsnapException("Unknown context type");
    }
}
