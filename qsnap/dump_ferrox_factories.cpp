// Context and queue-buffer factories of Ferrox devices.
#include "dump.h"
#include "ferrox_context.h"
#include "ferrox_hw_access.h"
#include "ferrox_qbuffer.h"

using namespace QSnap;

// Builds the context object for the configured type; the caller owns it. The object keeps to the
// access object of this Dump for its reads.
std::unique_ptr<Context> Dump::createContextFerrox() {
    QSNAP_TRACE_ENTRY();
    // The table of missing kinds is consulted before the switch, with its context messages, so
    // that a type the family lacks can be refused in its own words and not by the general message
    // of the default.
    FerroxHwAccess::missingKinds().refuse(_config->contextType, &MissingKind::context);
    switch (_config->contextType) {
        case ContextType::QP_SEND:
            return std::make_unique<QpSendContextFerrox>(_hwAccess, _config->devType);
        case ContextType::QP_RECV:
            return std::make_unique<QpReceiveContextFerrox>(_hwAccess, _config->devType);
        case ContextType::CQ:
            return std::make_unique<CqContextFerrox>(_hwAccess, _config->devType);
        case ContextType::SRQ:
            return std::make_unique<SrqContextFerrox>(_hwAccess, _config->devType);
        case ContextType::EQ:
            return std::make_unique<EqContextFerrox>(_hwAccess, _config->devType);
        case ContextType::MCG:
            return std::make_unique<McgContextFerrox>(_hwAccess, _config->devType);
        default:
            throw QsnapException("Unknown context type");
    }
}

// Counterpart of createContextFerrox for the rings. It takes the same types, except that a
// multicast group, which does have a context, has no ring to read.
std::unique_ptr<QBuffer> Dump::createQBufferFerrox() {
    QSNAP_TRACE_ENTRY();
    // Uses the buffer messages of the same table; a type added to the family has to be removed
    // there as well as added to the switch.
    FerroxHwAccess::missingKinds().refuse(_config->contextType, &MissingKind::buffer);
    switch (_config->contextType) {
        case ContextType::QP_SEND:
            return std::make_unique<SendWQBufferFerrox>(_hwAccess, _config->devType);
        case ContextType::QP_RECV:
            return std::make_unique<ReceiveWQBufferFerrox>(_hwAccess, _config->devType);
        case ContextType::CQ:
            return std::make_unique<CQBufferFerrox>(_hwAccess, _config->devType);
        case ContextType::SRQ:
            return std::make_unique<SrqWQBufferFerrox>(_hwAccess, _config->devType);
        case ContextType::EQ:
            return std::make_unique<EQBufferFerrox>(_hwAccess, _config->devType);
        // These two types get a message of their own because having no buffer is a property of the
        // type, not an unknown value.
        case ContextType::QP_COMMON:
            throw QsnapException("There is no buffer associated with common QP");
        case ContextType::MCG:
            throw QsnapException("MCG has no buffer associated with it");
        default:
            throw QsnapException("Unknown buffer type");
    }
}
