/*
 * Ties each Ferrox context class to its access methods, validity field, decoding node and labels,
 * mostly through macros. Completion and event queues use one fixed node. The other classes pick
 * their node in getCurrentZorbeNodeNames from a field of the record itself, so the record must be
 * read into the DeviceContext before that method is asked.
 */
#include "ferrox_context.h"

namespace QSnap {

namespace {

// Node of a queue-pair record by its transport service.
std::string qpNode(u_int32_t ts, const char* plain, const char* ud, const char* fc, const char* rss) {
    switch (ts) {
        case TransportServiceType::UD:
            return ud;
        case TransportServiceType::FCP:
            return fc;
        case TransportServiceType::RSS:
            return rss ? rss : plain;
        default:
            return plain;
    }
}

}  // namespace

// The arguments run from class and access kind through size and bound getters to validity field,
// default node and labels. Classes defined this way need a getCurrentZorbeNodeNames below; the
// fixed-node ones do not.
QSNAP_DEFINE_HW_CONTEXT(QpSendContextFerrox, QpRequestor, getQpSendSize, getMaxQpRequestorIndex, "line3.qp_number",
                        "SQPC", "Send Qpc", "QP Index")
QSNAP_DEFINE_HW_CONTEXT(QpReceiveContextFerrox, QpResponder, getQpReceiveSize, getMaxQpResponderIndex,
                        "line3.qp_number", "RQPC", "Recv Qpc", "QP Index")
QSNAP_DEFINE_HW_CONTEXT(SrqContextFerrox, Srq, getSrqSize, getMaxSrqIndex, "line3.qp_number", "RQPC", "SRQ",
                        "SRQ Index")
QSNAP_DEFINE_FIXED_NODE_HW_CONTEXT(CqContextFerrox, Cq, getCqSize, getMaxCqIndex, "line1.cqn", "CQC", "CQC",
                                   "CQ number")
// Event queues share the completion-queue record.
QSNAP_DEFINE_FIXED_NODE_HW_CONTEXT(EqContextFerrox, Eq, getEqSize, getMaxEqIndex, "line1.cqn", "CQC", "EQC",
                                   "EQ number")
QSNAP_DEFINE_HW_CONTEXT(McgContextFerrox, Mcg, getMcgSize, getMaxMcgIndex, "ctl.member_cnt", "B0_MCG", "MCG",
                        "MCG Index")

std::vector<std::string> QpSendContextFerrox::getCurrentZorbeNodeNames(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // The field is read through the plain node before the layout is known, so ts must sit at the
    // same place in all the variants.
    u_int32_t ts = getFieldValue("SQPC", dc->contextData + dc->contextOffset, "line1.ts");
    return std::vector<std::string>(1, qpNode(ts, "SQPC", "SQPC_UD", "SQPC_FC", nullptr));
}

std::vector<std::string> QpReceiveContextFerrox::getCurrentZorbeNodeNames(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    u_int32_t ts = getFieldValue("RQPC", dc->contextData + dc->contextOffset, "line1.ts");
    // Only the receive side names a scaling node: an RSS record gives RSSC here, but SQPC on the
    // send side.
    return std::vector<std::string>(1, qpNode(ts, "RQPC", "RQPC_UD", "RQPC_FC", "RSSC"));
}

std::vector<std::string> SrqContextFerrox::getCurrentZorbeNodeNames(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // A shared receive queue has no scaling layout of its own.
    u_int32_t ts = getFieldValue("RQPC", dc->contextData + dc->contextOffset, "line1.ts");
    return std::vector<std::string>(1, qpNode(ts, "RQPC", "RQPC_UD", "RQPC_FC", nullptr));
}

std::vector<std::string> McgContextFerrox::getCurrentZorbeNodeNames(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    u_int32_t protocol = getFieldValue("B0_MCG", dc->contextData + dc->contextOffset, "ctl.protocol");
    // Only some kinds' databases hold the layout of a group of the second
    // protocol; the others decode every group with the B0 layout.
    if (protocol == 1) {
        // The node is fetched only to learn whether the database has it. The caller owns the
        // result and must destroy it, and the name alone is returned.
        if (ydb_node_t* node = db_get_node(_ydb_db, "LOMAR_MCG")) {
            db_node_destroy(node);
            return std::vector<std::string>(1, "LOMAR_MCG");
        }
    }
    return std::vector<std::string>(1, "B0_MCG");
}

}  // namespace QSnap
