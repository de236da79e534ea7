/*
 * Serves the context, context-memory, host-memory and queue-entry requests of Norrel devices
 * through one command-interface handle, which openDeviceContext must set first. A context request
 * puts its command type and size into the DeviceContext, then a shared routine sends the command.
 * Queue reads share a routine too, which leaves the entry's bytes in the caller's element buffer.
 * Reads and writes that reach the device pass a stop point before the command, and a nonzero
 * status is thrown as a QsnapException. Index bounds and sizes are constants, answered without the
 * device.
 */
#include "norrel_hw_access.h"

#include <string.h>

#include <string>

#include "stop.h"

namespace QSnap {

// Added to the error text only when the status is BCIF_STATUS_SEMAPHORE_TO.
const char NorrelCmdIfHwAccess::kSemaphoreHint[] =
    "-I- Another tool may be using the command interface. If none is running, a run that lost the device in the "
    "middle of a command left its semaphore taken: run the same qsnap command again with --clear_semaphore added "
    "(qsnap -d DEVICE <dump options> --clear_semaphore) to free it.";

namespace {
// The largest 24-bit number, 16777215; it bounds the index of every kind, whatever the device has
// in use.
const u_int64_t kMaxContextNumber = 0xffffff;
const u_int32_t kContextSize = 64;
const u_int32_t kSxdSize = 8;
}  // namespace

const MissingKinds& NorrelCmdIfHwAccess::missingKinds() {
    // Built on the first call, so the table is filled before anyone reads it, even during static
    // initialization. The null bound means that MCG has no refusal text for its index bound, and
    // getMaxMcgIndex answers with the constant.
    static const MissingKinds kinds = {
        {ContextType::MCG, "MCG context is not supported for Norrel family",
         "MCG context is not supported for Norrel devices", "MCG is not supported for Brask devices.",
         "MCG is not supported for Brask devices.", nullptr},
    };
    return kinds;
}

NorrelCmdIfHwAccess::NorrelCmdIfHwAccess() : HwAccess(), _dev(nullptr) { QSNAP_TRACE_ENTRY(); }

NorrelCmdIfHwAccess::~NorrelCmdIfHwAccess() { QSNAP_TRACE_ENTRY(); }

// Returns the exception instead of throwing it, so the throw stays visible at each call. Callers
// come here only with a nonzero status.
QsnapException NorrelCmdIfHwAccess::statusError(const char* function, int rc) {
    std::string msg = std::string(function) + " failed : " + bcif_err_str(rc) + " (error " + hexToString(rc) + ")";
    if (rc == BCIF_STATUS_SEMAPHORE_TO) {
        // A run that lost its device in the middle of a command cannot give
        // the semaphore back; nothing on the device tells that from another
        // tool at work, so the user is told both and what frees it.
        msg += "\n" + std::string(kSemaphoreHint);
    }
    // The sign of the status picks the kind: -1 becomes ACCESS_FAILURE, 3 becomes
    // CONTEXT_REJECTED. The status itself travels along in the exception.
    return QsnapException(msg, rc, rc < 0 ? QsnapException::ACCESS_FAILURE : QsnapException::CONTEXT_REJECTED);
}

void NorrelCmdIfHwAccess::openDeviceContext(mfile* mf) {
    QSNAP_TRACE_ENTRY();
    // Stored before the open, so getDeviceMF gives the device even when the command interface
    // fails to open.
    _mf = mf;
    _dev = bcif_open(mf);
    if (!_dev) {
        throw QsnapException(std::string("Failed to open command interface: ") + bcif_get_last_err(), -1,
                             QsnapException::ACCESS_FAILURE);
    }
}

void NorrelCmdIfHwAccess::closeDeviceContext() {
    QSNAP_TRACE_ENTRY();
    if (_dev) {
        bcif_dev_t* dev = _dev;
        // Cleared before the close, so a second call finds null and does nothing.
        _dev = nullptr;
        bcif_close(dev);
    }
}

void NorrelCmdIfHwAccess::clearSemaphore() {
    QSNAP_TRACE_ENTRY();
    if (!_dev) {
        return;
    }
    int rc = bcif_clear_semaphore(_dev);
    if (rc) {
        throw statusError("bcif_clear_semaphore", rc);
    }
}

void NorrelCmdIfHwAccess::releaseOwnSemaphores() {
    QSNAP_TRACE_ENTRY();
    if (_dev) {
        // Has to run before closeDeviceContext, which sets _dev to null and would turn this call
        // into a no-op.
        bcif_release_semaphore(_dev);
    }
}

// Must come before readContext or writeContext, which take both values from the DeviceContext. A
// contextSize the caller had set is replaced.
void NorrelCmdIfHwAccess::setKind(DeviceContext* dc, bcif_context_type_t type, u_int32_t size) {
    dc->norrel.bcifContextType = type;
    dc->contextSize = size;
}

void NorrelCmdIfHwAccess::readContext(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    stopPoint();
    // The caller supplies gvmi and contextIndex, and a buffer with room for the whole context
    // beyond contextOffset.
    int rc = bcif_read_context(_dev, dc->norrel.bcifContextType, dc->norrel.gvmi, dc->contextIndex,
                               static_cast<u_int32_t>(dc->contextSize), dc->contextData + dc->contextOffset);
    if (rc) {
        throw statusError("bcif_read_context", rc);
    }
}

void NorrelCmdIfHwAccess::writeContext(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    stopPoint();
    int rc = bcif_write_context(_dev, dc->norrel.bcifContextType, dc->norrel.gvmi, dc->contextIndex,
                                static_cast<u_int32_t>(dc->contextSize), dc->contextData + dc->contextOffset);
    if (rc) {
        throw statusError("bcif_write_context", rc);
    }
}

// Makes the read and the write of a kind together, so both use the same command type and size.
#define QSNAP_NORREL_CONTEXT_OPS(Kind, Type, Size)                    \
    void NorrelCmdIfHwAccess::readContext##Kind(DeviceContext* dc) {  \
        QSNAP_TRACE_ENTRY();                                          \
        setKind(dc, Type, Size);                                      \
        readContext(dc);                                              \
    }                                                                 \
    void NorrelCmdIfHwAccess::writeContext##Kind(DeviceContext* dc) { \
        QSNAP_TRACE_ENTRY();                                          \
        setKind(dc, Type, Size);                                      \
        writeContext(dc);                                             \
    }

// This line yields readContextQpRequestor and writeContextQpRequestor. MCG is absent from the list
// because its two operations are written by hand below, as refusals.
QSNAP_NORREL_CONTEXT_OPS(QpRequestor, BCIF_CTYPE_REQUESTOR_QPC, kContextSize)
QSNAP_NORREL_CONTEXT_OPS(QpResponder, BCIF_CTYPE_RESPONDER_QPC, kContextSize)
QSNAP_NORREL_CONTEXT_OPS(QpCommon, BCIF_CTYPE_QP_COMMON, kContextSize)
QSNAP_NORREL_CONTEXT_OPS(Srq, BCIF_CTYPE_SRQ, kContextSize)
QSNAP_NORREL_CONTEXT_OPS(Cq, BCIF_CTYPE_CQ, kContextSize)
QSNAP_NORREL_CONTEXT_OPS(Eq, BCIF_CTYPE_EQ, kContextSize)
QSNAP_NORREL_CONTEXT_OPS(Mkey, BCIF_CTYPE_MKEY, kContextSize)
QSNAP_NORREL_CONTEXT_OPS(Sxd, BCIF_CTYPE_SXDC, kSxdSize)

#undef QSNAP_NORREL_CONTEXT_OPS

void NorrelCmdIfHwAccess::readContextMcg(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    // Throws the row's read text before any command is sent; the DeviceContext is not touched.
    missingKinds().refuseAlways(ContextType::MCG, &MissingKind::read);
}

void NorrelCmdIfHwAccess::writeContextMcg(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    missingKinds().refuseAlways(ContextType::MCG, &MissingKind::write);
}

void NorrelCmdIfHwAccess::readIcm(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    stopPoint();
    // No setKind here: address and contextSize are used as the caller set them, so a size left by
    // an earlier context read would be used again.
    int rc = bcif_read_icm(_dev, dc->norrel.address, dc->contextSize, dc->contextData + dc->contextOffset);
    if (rc) {
        throw statusError("bcif_read_icm", rc);
    }
}

void NorrelCmdIfHwAccess::readMemPa(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    stopPoint();
    // The length is passed in units of four, rounded down: 64 gives 16, and so does 66. Use
    // multiples of four to get the whole range.
    int rc = bcif_read_host_mem(_dev, dc->norrel.gvmi, dc->norrel.pa, dc->norrel.length / 4, dc->norrel.wqeData);
    if (rc) {
        throw statusError("bcif_read_host_mem", rc);
    }
}

// Reads entry qeIndex of queue contextIndex and copies its first `bytes` bytes to the element
// buffer at elementOffset. That buffer needs room for all of them, as nothing here checks its
// size.
void NorrelCmdIfHwAccess::readQueueEntry(DeviceContext* dc, bcif_q_type_t type, u_int32_t bytes) {
    stopPoint();
    struct brask_icmd_read_q_entry rec;
    // Fields not set below go to the command as zero.
    memset(&rec, 0, sizeof(rec));
    rec.gvmi = dc->norrel.gvmi;
    rec.q_type = static_cast<u_int8_t>(type);
    rec.q_num = dc->contextIndex;
    rec.index = dc->qeIndex;
    int rc = bcif_read_q_entry(_dev, &rec);
    if (rc) {
        throw statusError("bcif_read_q_entry", rc);
    }
    u_int8_t* out = dc->element + dc->elementOffset;
    // Counts 32-bit words: 64 bytes take 16 rounds, 128 take 32 and 512 take 128.
    for (u_int32_t i = 0; i < bytes / 4; ++i) {
        u_int32_t w = rec.data[i];
        // The highest byte goes first on any host: the word 0x11223344 is stored as 11 22 33 44.
        // Shifts give this order without depending on the host's own.
        out[4 * i] = static_cast<u_int8_t>(w >> 24);
        out[4 * i + 1] = static_cast<u_int8_t>(w >> 16);
        out[4 * i + 2] = static_cast<u_int8_t>(w >> 8);
        out[4 * i + 3] = static_cast<u_int8_t>(w);
    }
}

void NorrelCmdIfHwAccess::readSendWqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    readQueueEntry(dc, BCIF_QTYPE_SQ, 64);
}

void NorrelCmdIfHwAccess::readRecvWqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // Receive and shared receive entries are copied as 512 bytes whatever the queue's stride,
    // against 64 for a send entry.
    readQueueEntry(dc, BCIF_QTYPE_RQ, 512);
}

void NorrelCmdIfHwAccess::readCqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // The size is fixed at 128 bytes, so the element buffer needs that much room even for a
    // smaller completion.
    readQueueEntry(dc, BCIF_QTYPE_CQ, 128);
}

void NorrelCmdIfHwAccess::readEqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    readQueueEntry(dc, BCIF_QTYPE_EQ, 64);
}

void NorrelCmdIfHwAccess::readSrqWqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    readQueueEntry(dc, BCIF_QTYPE_SRQ, 512);
}

#define QSNAP_NORREL_CONSTANT(Type, Name, Value) \
    Type NorrelCmdIfHwAccess::Name() {           \
        QSNAP_TRACE_ENTRY();                     \
        return Value;                            \
    }

// These getters work without an open handle. MCG has a bound and a size here too, although its
// reads and writes are refused.
QSNAP_NORREL_CONSTANT(u_int64_t, getMaxQpRequestorIndex, kMaxContextNumber)
QSNAP_NORREL_CONSTANT(u_int64_t, getMaxQpResponderIndex, kMaxContextNumber)
QSNAP_NORREL_CONSTANT(u_int64_t, getMaxQpCommonIndex, kMaxContextNumber)
QSNAP_NORREL_CONSTANT(u_int64_t, getMaxSrqIndex, kMaxContextNumber)
QSNAP_NORREL_CONSTANT(u_int64_t, getMaxCqIndex, kMaxContextNumber)
QSNAP_NORREL_CONSTANT(u_int64_t, getMaxEqIndex, kMaxContextNumber)
QSNAP_NORREL_CONSTANT(u_int64_t, getMaxMkeyIndex, kMaxContextNumber)
QSNAP_NORREL_CONSTANT(u_int64_t, getMaxSxdcIndex, kMaxContextNumber)
QSNAP_NORREL_CONSTANT(u_int64_t, getMaxMcgIndex, kMaxContextNumber)
QSNAP_NORREL_CONSTANT(u_int32_t, getQpSendSize, kContextSize)
QSNAP_NORREL_CONSTANT(u_int32_t, getQpReceiveSize, kContextSize)
QSNAP_NORREL_CONSTANT(u_int32_t, getQpCommonSize, kContextSize)
QSNAP_NORREL_CONSTANT(u_int32_t, getSrqSize, kContextSize)
QSNAP_NORREL_CONSTANT(u_int32_t, getCqSize, kContextSize)
QSNAP_NORREL_CONSTANT(u_int32_t, getEqSize, kContextSize)
QSNAP_NORREL_CONSTANT(u_int32_t, getMkeySize, kContextSize)
QSNAP_NORREL_CONSTANT(u_int32_t, getSxdSize, kSxdSize)
QSNAP_NORREL_CONSTANT(u_int32_t, getMcgSize, kContextSize)
QSNAP_NORREL_CONSTANT(std::string, getHwAccessName, "CmdIf")

#undef QSNAP_NORREL_CONSTANT

}  // namespace QSnap
