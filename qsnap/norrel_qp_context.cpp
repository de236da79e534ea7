/*
 * Reads, writes, decodes and prints the context of a queue pair, which consists of a common, a
 * requestor and a responder part. Each part has a class that moves its bytes through the hardware
 * access object and picks the database node describing their layout; the node name in turn selects
 * the title. The full context owns one object of each class and keeps the parts in one buffer,
 * steering the requestor and responder classes through dc->contextOffset. The common part's layout
 * depends on the transport and receive queue types, so these are decoded from the responder part
 * first and passed to it.
 */
#include "norrel_qp_context.h"

#include <stdio.h>

#include <algorithm>

namespace QSnap {

namespace {

const char kQpIndexName[] = "QP Index";
// Distance in bytes between the parts in the full buffer: common at 0, requestor at 64, responder
// at 128. Reading, writing, decoding and validity checks of the full context all rely on these
// same offsets.
const u_int32_t kPart = 64;

// One row of a title table: a database node name and the words shown for it.
struct NodeTitle {
    const char* node;
    const char* title;
};

// Searches the table in order, comparing the names by content. A node name without a row throws,
// so a new name returned by one of the getCurrentZorbeNodeNames() methods needs a row in the
// matching table as well.
std::string titleOf(const NodeTitle* table, size_t n, const std::string& node) {
    for (size_t i = 0; i < n; ++i) {
        if (node == table[i].node) {
            return table[i].title;
        }
    }
    throw QsnapException("Couldn't find context title");
}

// clang-format off
const NodeTitle kSendTitles[] = {
    {"hw_s_qpc_dci",       "DCI"},
    {"hw_s_qpc_rc_uc_dcr", "Connected"},
    {"hw_s_qpc_ud_l2",     "Not Connected"},
};
// clang-format on

// clang-format off
const NodeTitle kRecvTitles[] = {
    {"hw_dct",                     "DCT"},
    {"hw_r_qpc_dcr",               "DCR"},
    {"hw_r_qpc_xrc",               "XRC"},
    {"hw_r_qpc_rc_uc_2cycbuff",    "Connected (cyclic buffer)"},
    {"hw_r_qpc_rc_uc_2srq",        "Connected (with SRQ)"},
    {"hw_r_qpc_rc_uc_cd",          "Connected (collective)"},
    {"hw_r_qpc_rc_uc_dci",         "Connected"},
    {"hw_r_qpc_ud_l2_2cyclicbuff", "Not Connected (cyclic buffer)"},
    {"hw_r_qpc_ud_l2_2srq",        "Not Connected (with SRQ)"},
    {"hw_r_qpc_ud_l2_cd",          "Not Connected (collective)"},
    {"hw_r_qpc_ud_l2",             "Not Connected"},
};
// clang-format on

// clang-format off
const NodeTitle kCommonTitles[] = {
    {"hw_c_qpc_connected_dual",       "Connected (dual write)"},
    {"hw_c_qpc_connected_2cycbuff",   "Connected (cyclic buffer)"},
    {"hw_c_qpc_connected",            "Connected"},
    {"hw_c_qpc_unconnected_2cycbuff", "Not Connected (cyclic buffer)"},
    {"hw_c_qpc_unconnected",          "Not Connected"},
};
// clang-format on

// Puts the caller's contextOffset back to 0 however the operation ends: the
// operations of a whole queue pair move it from part to part.
class OffsetReset {
public:
    explicit OffsetReset(DeviceContext* dc) : _dc(dc) {}
    // Stores 0 and not the offset found on entry, so a caller that had set another offset must set
    // it again. Being a destructor, it also runs when an exception leaves the scope.
    ~OffsetReset() { _dc->contextOffset = 0; }
    // A copy would zero the offset a second time when it went out of scope, perhaps while another
    // part was being decoded, so copying is ruled out.
    OffsetReset(const OffsetReset&) = delete;
    OffsetReset& operator=(const OffsetReset&) = delete;

private:
    DeviceContext* _dc;
};

// Just UD and L2 count as unconnected. Any other value, even an unexpected one, makes the callers
// choose a connected layout unless they have tested for it earlier.
bool unconnected(u_int32_t ts) { return ts == TransportServiceType::UD || ts == TransportServiceType::L2; }

}  // namespace

// ---- requestor part ----

QpSendContextNorrel::QpSendContextNorrel(HwAccess* hwAccess, dm_dev_id_t device) : Context(hwAccess, device) {
    QSNAP_TRACE_ENTRY();
    // setValidfield() takes no arguments, so both names are assigned before it is called.
    _validFieldName = "qp_valid";
    _validNodeName = "hw_s_qpc_common";
    setValidfield();
}

QpSendContextNorrel::~QpSendContextNorrel() { QSNAP_TRACE_ENTRY(); }

u_int32_t QpSendContextNorrel::getMaxValidContextNumber() {
    QSNAP_TRACE_ENTRY();
    return static_cast<u_int32_t>(_hwAccess->getMaxQpRequestorIndex());
}

u_int32_t QpSendContextNorrel::getSize() {
    QSNAP_TRACE_ENTRY();
    return _hwAccess->getQpSendSize();
}

void QpSendContextNorrel::read(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    _hwAccess->readContextQpRequestor(dc);
}

void QpSendContextNorrel::write(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    _hwAccess->writeContextQpRequestor(dc);
}

std::string QpSendContextNorrel::getContextTitle() {
    QSNAP_TRACE_ENTRY();
    return "Send Qpc";
}

std::string QpSendContextNorrel::getContextIndexName() {
    QSNAP_TRACE_ENTRY();
    return kQpIndexName;
}

std::vector<std::string> QpSendContextNorrel::getCurrentZorbeNodeNames(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // Adding contextOffset lets the same code decode a requestor context on its own, at offset 0,
    // and the requestor part of a full buffer, at offset 64. The type is read through the common
    // node because the specific layout is not known until the type is.
    u_int32_t ts = Context::getFieldValue("hw_s_qpc_common", dc->contextData + dc->contextOffset, "ts");
    if (ts == TransportServiceType::DC) {
        return std::vector<std::string>(1, "hw_s_qpc_dci");
    }
    if (!unconnected(ts)) {
        return std::vector<std::string>(1, "hw_s_qpc_rc_uc_dcr");
    }
    return std::vector<std::string>(1, "hw_s_qpc_ud_l2");
}

std::string QpSendContextNorrel::getCurrentContextTitle(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // Index 0 is in range because getCurrentZorbeNodeNames() returns exactly one name here.
    return titleOf(kSendTitles, sizeof(kSendTitles) / sizeof(kSendTitles[0]), getCurrentZorbeNodeNames(dc)[0]);
}

// ---- responder part ----

QpReceiveContextNorrel::QpReceiveContextNorrel(HwAccess* hwAccess, dm_dev_id_t device) : Context(hwAccess, device) {
    QSNAP_TRACE_ENTRY();
    _validFieldName = "qp_valid";
    _validNodeName = "hw_r_qpc_common";
    setValidfield();
}

QpReceiveContextNorrel::~QpReceiveContextNorrel() { QSNAP_TRACE_ENTRY(); }

u_int32_t QpReceiveContextNorrel::getMaxValidContextNumber() {
    QSNAP_TRACE_ENTRY();
    return static_cast<u_int32_t>(_hwAccess->getMaxQpResponderIndex());
}

u_int32_t QpReceiveContextNorrel::getSize() {
    QSNAP_TRACE_ENTRY();
    return _hwAccess->getQpReceiveSize();
}

void QpReceiveContextNorrel::read(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    _hwAccess->readContextQpResponder(dc);
}

void QpReceiveContextNorrel::write(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    _hwAccess->writeContextQpResponder(dc);
}

std::string QpReceiveContextNorrel::getContextTitle() {
    QSNAP_TRACE_ENTRY();
    return "Recv Qpc";
}

std::string QpReceiveContextNorrel::getContextIndexName() {
    QSNAP_TRACE_ENTRY();
    return kQpIndexName;
}

// Picks the responder layout in two stages. DCT, DC and XRC are settled by the transport type
// alone; for the others the receive queue type decides, and the connected or unconnected variant
// of the node is taken. A UD queue pair with a shared receive queue gives "hw_r_qpc_ud_l2_2srq",
// which is titled "Not Connected (with SRQ)".
std::vector<std::string> QpReceiveContextNorrel::getCurrentZorbeNodeNames(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    u_int8_t* data = dc->contextData + dc->contextOffset;
    const char* common = "hw_r_qpc_common";
    u_int32_t ts = Context::getFieldValue(common, data, "ts");
    const char* node = nullptr;
    if (ts == TransportServiceType::DCT) {
        node = "hw_dct";
    } else if (ts == TransportServiceType::DC) {
        node = "hw_r_qpc_dcr";
    } else if (ts == TransportServiceType::XRC) {
        node = "hw_r_qpc_xrc";
    } else {
        const bool ud = unconnected(ts);
        u_int32_t rwq = Context::getFieldValue(common, data, "rwq_type");
        if (rwq == RwqType::CYCLIC_BUFFER) {
            node = ud ? "hw_r_qpc_ud_l2_2cyclicbuff" : "hw_r_qpc_rc_uc_2cycbuff";
        } else if (rwq == RwqType::SRQ) {
            node = ud ? "hw_r_qpc_ud_l2_2srq" : "hw_r_qpc_rc_uc_2srq";
        } else if (Context::getFieldValue(common, data, "post_receive_slave_enable") == 1) {
            node = ud ? "hw_r_qpc_ud_l2_cd" : "hw_r_qpc_rc_uc_cd";
        } else {
            node = ud ? "hw_r_qpc_ud_l2" : "hw_r_qpc_rc_uc_dci";
        }
    }
    if (!node) {
        throw QsnapException("Couldn't find node name. maybe due to bad data in QPC");
    }
    return std::vector<std::string>(1, node);
}

std::string QpReceiveContextNorrel::getCurrentContextTitle(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // As in the requestor part, the list holds exactly one name whenever the call returns.
    return titleOf(kRecvTitles, sizeof(kRecvTitles) / sizeof(kRecvTitles[0]), getCurrentZorbeNodeNames(dc)[0]);
}

// ---- common part ----

QpCommonContextNorrel::QpCommonContextNorrel(HwAccess* hwAccess, dm_dev_id_t device) : Context(hwAccess, device) {
    QSNAP_TRACE_ENTRY();
    _validFieldName = "qp_valid";
    _validNodeName = "hw_r_qpc_common";
    setValidfield();
}

QpCommonContextNorrel::~QpCommonContextNorrel() { QSNAP_TRACE_ENTRY(); }

u_int32_t QpCommonContextNorrel::getMaxValidContextNumber() {
    QSNAP_TRACE_ENTRY();
    return static_cast<u_int32_t>(_hwAccess->getMaxQpCommonIndex());
}

u_int32_t QpCommonContextNorrel::getSize() {
    QSNAP_TRACE_ENTRY();
    return _hwAccess->getQpCommonSize();
}

void QpCommonContextNorrel::read(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    _hwAccess->readContextQpCommon(dc);
}

void QpCommonContextNorrel::write(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    _hwAccess->writeContextQpCommon(dc);
}

std::string QpCommonContextNorrel::getContextTitle() {
    QSNAP_TRACE_ENTRY();
    return "Common Qpc";
}

std::string QpCommonContextNorrel::getContextIndexName() {
    QSNAP_TRACE_ENTRY();
    return kQpIndexName;
}

// Choosing a layout here takes the transport and receive queue types, which this signature does
// not pass. This method and the next two therefore throw, and the overloads that take both types
// do the work.
std::vector<std::string> QpCommonContextNorrel::getCurrentZorbeNodeNames(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    throw QsnapException(
        "QpCommonContextNorrel::getCurrentZorbeNodeNames(deviceContext *deviceContext) isn't "
        "supported. use getCurrentZorbeNodeNames(u_int8_t *data, TransportServiceType::T ts)");
}

void QpCommonContextNorrel::print(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    throw QsnapException(
        "QpCommonContext::print(deviceContext *deviceContext) isn't supported. use print(u_int8_t "
        "*data, TransportServiceType::T ts, FormatType::T format) instead");
}

std::string QpCommonContextNorrel::getCurrentContextTitle(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    throw QsnapException(
        "QpCommonContext::getCurrentContextTitle(deviceContext *deviceContext) isn't supported. use "
        "getCurrentContextTitle(u_int8_t *data, TransportServiceType::T ts) instead");
}

// Returns exactly one name. `data` must point at the common part itself, since no offset is added.
std::vector<std::string> QpCommonContextNorrel::getCurrentZorbeNodeNames(u_int8_t* data, TransportServiceType::T ts,
                                                                         RwqType::T rwqType) {
    QSNAP_TRACE_ENTRY();
    const char* node;
    if (!unconnected(ts)) {
        // Dual write is tested first and so wins over a cyclic buffer: a connected queue pair with
        // both is decoded as "hw_c_qpc_connected_dual". The flag is read through a node for
        // connected contexts, hence only in this branch.
        if (Context::getFieldValue("hw_c_qpc_connected_common", data, "dual_write") == 1) {
            node = "hw_c_qpc_connected_dual";
        } else if (rwqType == RwqType::CYCLIC_BUFFER) {
            node = "hw_c_qpc_connected_2cycbuff";
        } else {
            node = "hw_c_qpc_connected";
        }
    } else if (rwqType == RwqType::CYCLIC_BUFFER) {
        node = "hw_c_qpc_unconnected_2cycbuff";
    } else {
        node = "hw_c_qpc_unconnected";
    }
    return std::vector<std::string>(1, node);
}

std::string QpCommonContextNorrel::getCurrentContextTitle(u_int8_t* data, TransportServiceType::T ts,
                                                          RwqType::T rwqType) {
    QSNAP_TRACE_ENTRY();
    return titleOf(kCommonTitles, sizeof(kCommonTitles) / sizeof(kCommonTitles[0]),
                   getCurrentZorbeNodeNames(data, ts, rwqType)[0]);
}

void QpCommonContextNorrel::printText(u_int8_t* data, TransportServiceType::T ts, RwqType::T rwqType) {
    QSNAP_TRACE_ENTRY();
    std::string name = getCurrentZorbeNodeNames(data, ts, rwqType)[0];
    // The node obtained here is released by db_node_destroy() at the end, after the dump that uses
    // it.
    ydb_node_t* node = db_get_node(_ydb_db, name.c_str());
    if (!node) {
        throw QsnapException("QpCommonContext::printText got NULL node (" + name + ")");
    }
    db_node_dump(node, data, DB_FORMAT_STANDARD, stdout);
    printf("%s\n", kContextRule);
    db_node_destroy(node);
}

// Only the text format needs the layout, so the two types are used there alone. The other formats
// go through the inherited printers, which take a DeviceContext, so a temporary one is wrapped
// around the data. A format that is neither text nor dword is printed raw.
void QpCommonContextNorrel::print(u_int8_t* data, TransportServiceType::T ts, RwqType::T rwqType,
                                  FormatType::T format) {
    QSNAP_TRACE_ENTRY();
    if (format == FormatType::TEXT) {
        printText(data, ts, rwqType);
        return;
    }
    DeviceContext dc;
    dc.devType = DeviceBrask;
    dc.contextData = data;
    if (format == FormatType::DWORD) {
        printDwords(&dc);
    } else {
        printRaw(&dc);
    }
}

// ---- the whole queue pair ----

QpFullContextNorrel::QpFullContextNorrel(HwAccess* hwAccess, dm_dev_id_t device)
    : Context(hwAccess, device),
      _sendContext(std::make_unique<QpSendContextNorrel>(hwAccess, device)),
      _recvContext(std::make_unique<QpReceiveContextNorrel>(hwAccess, device)),
      _commonContext(std::make_unique<QpCommonContextNorrel>(hwAccess, device)) {
    QSNAP_TRACE_ENTRY();
    _validFieldName = "qp_valid";
    _validNodeName = "hw_r_qpc_common";
    setValidfield();
}

// Left to the compiler, the members would be destroyed in the reverse of their declaration order;
// the explicit resets fix the order instead.
QpFullContextNorrel::~QpFullContextNorrel() {
    QSNAP_TRACE_ENTRY();
    // The parts go in the order they were made.
    _sendContext.reset();
    _recvContext.reset();
    _commonContext.reset();
}

u_int32_t QpFullContextNorrel::getMaxValidContextNumber() {
    QSNAP_TRACE_ENTRY();
    // The largest of the three limits counts: 100, 200 and 150 give 200. An index within this
    // range can thus still lie above the limit of a single part.
    u_int64_t m = std::max(_hwAccess->getMaxQpResponderIndex(),
                           std::max(_hwAccess->getMaxQpRequestorIndex(), _hwAccess->getMaxQpCommonIndex()));
    return static_cast<u_int32_t>(m);
}

u_int32_t QpFullContextNorrel::getSize() {
    QSNAP_TRACE_ENTRY();
    // With three parts of 64 bytes this is 192, which agrees with the offsets 0, 64 and 128 used
    // by read() and write(). The sizes come from the hardware access while the offsets are fixed,
    // so a change to a part's size has to be weighed against both.
    return _commonContext->getSize() + _sendContext->getSize() + _recvContext->getSize();
}

// All three reads share one DeviceContext and buffer, and the offset alone tells them where their
// part goes. The buffer must therefore have room for the whole queue pair.
void QpFullContextNorrel::read(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    dc->contextOffset = 0;
    _hwAccess->readContextQpCommon(dc);
    dc->contextOffset = kPart;
    _hwAccess->readContextQpRequestor(dc);
    dc->contextOffset = 2 * kPart;
    _hwAccess->readContextQpResponder(dc);
    dc->contextOffset = 0;
}

// Expects the layout that read() produces. The parts go out as three separate writes: if the
// requestor write throws, the common part has already been sent and the responder part has not.
void QpFullContextNorrel::write(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    dc->contextOffset = 0;
    _hwAccess->writeContextQpCommon(dc);
    dc->contextOffset = kPart;
    _hwAccess->writeContextQpRequestor(dc);
    dc->contextOffset = 2 * kPart;
    _hwAccess->writeContextQpResponder(dc);
    dc->contextOffset = 0;
}

std::string QpFullContextNorrel::getContextTitle() {
    QSNAP_TRACE_ENTRY();
    return "Full Qpc";
}

std::string QpFullContextNorrel::getContextIndexName() {
    QSNAP_TRACE_ENTRY();
    return kQpIndexName;
}

// Takes both types from the responder part at offset 128. On return the offset is 0 again, so
// callers must set it themselves before they decode a part.
void QpFullContextNorrel::findTsAndRwq(DeviceContext* dc, TransportServiceType::T& ts, RwqType::T& rwqType) {
    OffsetReset reset(dc);
    dc->contextOffset = 2 * kPart;
    ts = static_cast<TransportServiceType::T>(_recvContext->getFieldValue(dc, "ts"));
    if (ts == TransportServiceType::DCT) {
        // For a DCT the rwq_type field is not read and SRQ is assumed. The common part then skips
        // its cyclic buffer layouts, and without dual write it is decoded as "hw_c_qpc_connected".
        rwqType = RwqType::SRQ;
    } else {
        rwqType = static_cast<RwqType::T>(_recvContext->getFieldValue(dc, "rwq_type"));
    }
}

std::vector<std::string> QpFullContextNorrel::getCurrentZorbeNodeNames(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    TransportServiceType::T ts;
    RwqType::T rwq;
    findTsAndRwq(dc, ts, rwq);
    // The guard inside findTsAndRwq() ended with that call, so the offset changes below need one
    // of their own.
    OffsetReset reset(dc);
    // The common part lies at the start of the buffer, so its data pointer is passed without an
    // offset.
    std::vector<std::string> names = _commonContext->getCurrentZorbeNodeNames(dc->contextData, ts, rwq);
    dc->contextOffset = kPart;
    std::vector<std::string> s = _sendContext->getCurrentZorbeNodeNames(dc);
    dc->contextOffset = 2 * kPart;
    std::vector<std::string> r = _recvContext->getCurrentZorbeNodeNames(dc);
    // The names follow the order of the parts in the buffer: common, requestor, responder. A UD
    // queue pair with a cyclic buffer yields "hw_c_qpc_unconnected_2cycbuff", "hw_s_qpc_ud_l2" and
    // "hw_r_qpc_ud_l2_2cyclicbuff".
    names.insert(names.end(), s.begin(), s.end());
    names.insert(names.end(), r.begin(), r.end());
    return names;
}

std::string QpFullContextNorrel::getCurrentContextTitle(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    TransportServiceType::T ts;
    RwqType::T rwq;
    findTsAndRwq(dc, ts, rwq);
    OffsetReset reset(dc);
    // A UD queue pair with a shared receive queue ends up as "c: Not Connected; s: Not Connected;
    // r: Not Connected (with SRQ)".
    std::string title = "c: " + _commonContext->getCurrentContextTitle(dc->contextData, ts, rwq);
    dc->contextOffset = kPart;
    title += "; s: " + _sendContext->getCurrentContextTitle(dc);
    dc->contextOffset = 2 * kPart;
    title += "; r: " + _recvContext->getCurrentContextTitle(dc);
    return title;
}

void QpFullContextNorrel::print(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    TransportServiceType::T ts;
    RwqType::T rwq;
    findTsAndRwq(dc, ts, rwq);
    OffsetReset reset(dc);
    // The title is worked out before printf() runs, so if no layout or title can be found the
    // exception comes before this heading is printed.
    printf(" == Common Part (%s) ==\n", _commonContext->getCurrentContextTitle(dc->contextData, ts, rwq).c_str());
    // The common part's print() gets the format as an argument because it takes no DeviceContext;
    // the other two parts receive dc itself.
    _commonContext->print(dc->contextData, ts, rwq, dc->format);
    dc->contextOffset = kPart;
    printf(" == Requestor Part (%s) ==\n", _sendContext->getCurrentContextTitle(dc).c_str());
    _sendContext->print(dc);
    dc->contextOffset = 2 * kPart;
    printf(" == Responder Part (%s) ==\n", _recvContext->getCurrentContextTitle(dc).c_str());
    _recvContext->print(dc);
}

// A queue pair counts as valid only when both its requestor and its responder part are; the common
// part is not consulted. An invalid requestor part ends the check without looking at the responder
// part, and the guard resets the offset on either way out.
bool QpFullContextNorrel::isValid(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    OffsetReset reset(dc);
    dc->contextOffset = kPart;
    if (!_sendContext->isValid(dc)) {
        return false;
    }
    dc->contextOffset = 2 * kPart;
    // The return value is computed before the guard's destructor runs, so the responder part is
    // still checked at offset 128.
    return _recvContext->isValid(dc);
}

}  // namespace QSnap
