/*
 * Reads Ferrox contexts through the QPC gateway, ring blocks through the memory gateway, and index
 * bounds from device registers. openDeviceContext has to come first, since context reads fail
 * without _qpc. The per-kind context readers set the source in the DeviceContext and share
 * readContext; the ring readers set the number of blocks and share readWqe. Kinds the family lacks
 * are refused with messages from one table. Gateway failures are raised as ACCESS_FAILURE, which
 * ends a scan, while a context the device turns down is raised as CONTEXT_REJECTED, which a scan
 * can skip.
 */
#include "ferrox_hw_access.h"

#include <stdio.h>
#include <string.h>

#include "memaccess.h"
#include "stop.h"

namespace QSnap {

namespace {

// Register addresses for the index bounds. The first five words are decoded by calculateMaxIndex;
// the multicast word has its own layout, handled in getMaxMcgIndex.
const u_int32_t kQpRequestorCountAddr = 0x30108;
const u_int32_t kQpResponderCountAddr = 0x30114;
const u_int32_t kCqCountAddr = 0x30120;
const u_int32_t kEqCountAddr = 0x3012C;
const u_int32_t kSrqCountAddr = 0x30138;
const u_int32_t kMcgCountAddr = 0x44240;

// Shared by readWqe, readEqe and readCqe, which also use it for a block size of zero or less.
const char kOversize[] = "WQE size is bigger than maximum allowed size";

// Passes no status or kind, so the exception carries its defaults and does not claim an access
// failure.
[[noreturn]] void refuse(const char* msg) { throw QsnapException(msg); }

std::string fmt(const char* f, u_int32_t a, u_int32_t b) {
    char buf[128];
    snprintf(buf, sizeof(buf), f, a, b);
    return buf;
}

// Overload for a number followed by text, used for the gateway's error strings; longer text is cut
// to fit buf.
std::string fmt(const char* f, u_int32_t a, const char* s) {
    char buf[192];
    snprintf(buf, sizeof(buf), f, a, s);
    return buf;
}

// Rounds up without forming a + b - 1, which could overflow: 48 over 32 gives 2, 32 over 64 gives
// 1. b must not be 0, so callers check the block size first.
u_int32_t ceilDiv(u_int32_t a, u_int32_t b) { return a / b + (a % b ? 1 : 0); }

}  // namespace

const MissingKinds& FerroxHwAccess::missingKinds() {
    // Built on the first call and shared from then on. Each row pairs a type with its messages,
    // one per use such as context, read or bound; nullptr stands where a use has no message.
    static const MissingKinds kinds = {
        {ContextType::QP_COMMON, nullptr, nullptr, "Common qp is not supported for Ferrox family devices.",
         "Common is not supported for Ferrox family devices.", "Common qp is not supported for ferrox Family"},
        {ContextType::QP_FULL, "QP_Full context is not supported for Ferrox family",
         "FullQp context is not supported for Ferrox family", nullptr, nullptr, nullptr},
        {ContextType::MKC, "MKC context is not supported for Ferrox family",
         "MKEY context is not supported for Ferrox family", "Mkey is not supported for Ferrox family devices.", nullptr,
         "Mkey is not supported for ferrox Family"},
        {ContextType::SXDC, "SXD context is not supported for Ferrox family",
         "SXD context is not supported for Ferrox family", "Sxd is not supported for Ferrox family devices.", nullptr,
         "Sxd is not supported for ferrox Family"},
    };
    return kinds;
}

FerroxHwAccess::FerroxHwAccess() : HwAccess(), _qpc(nullptr) { QSNAP_TRACE_ENTRY(); }

// Does not close the gateway itself; that is the work of closeDeviceContext.
FerroxHwAccess::~FerroxHwAccess() { QSNAP_TRACE_ENTRY(); }

void FerroxHwAccess::openDeviceContext(mfile* mf) {
    QSNAP_TRACE_ENTRY();
    // Stored before the gateway is opened, so that readCrWord still has a device handle when _qpc
    // is null.
    _mf = mf;
    if (qpc_opend(&_qpc, mf) != 0) {
        // Makes sure a failed open reads as "not open" in the null tests of the other methods.
        _qpc = nullptr;
        throw QsnapException("Failed to open qpc!", 0, QsnapException::ACCESS_FAILURE);
    }
}

void FerroxHwAccess::closeDeviceContext() {
    QSNAP_TRACE_ENTRY();
    if (_qpc) {
        // The member is cleared before the handle is given up, so a repeated call finds nothing to
        // close. The semaphore is released first because that needs the handle still open.
        QpcAccess* q = _qpc;
        _qpc = nullptr;
        qpc_release_own_semaphore(q);
        qpc_close(q);
    }
}

void FerroxHwAccess::releaseOwnSemaphores() {
    QSNAP_TRACE_ENTRY();
    // Unlike closeDeviceContext, this leaves the gateway open for further reads.
    if (_qpc) {
        qpc_release_own_semaphore(_qpc);
    }
    releaseOwnMemoryGatewayLock();
}

void FerroxHwAccess::clearSemaphore() {
    QSNAP_TRACE_ENTRY();
    // A gateway that is not open is skipped without error. A failure here throws at once, so the
    // memory gateway's lock is then not attempted.
    if (_qpc && qpc_clear_semaphore(_qpc) != 0) {
        throw QsnapException("Failed to clear qpc gw lock!", 0, QsnapException::ACCESS_FAILURE);
    }
    if (_hma && hma_clear_semaphore(_hma) != 0) {
        throw QsnapException("Failed to clear OBGW gw lock!", 0, QsnapException::ACCESS_FAILURE);
    }
}

// ---- contexts ----

void FerroxHwAccess::readContext(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // Placed ahead of the gateway call, so a stop is taken before this read begins.
    stopPoint();
    if (!_qpc) {
        throw QsnapException("Failed to open qpc!", 0, QsnapException::ACCESS_FAILURE);
    }
    // All 32 enables are set, as many as a 128-byte record has 32-bit words.
    u_int8_t enables[32];
    memset(enables, 1, sizeof(enables));
    // The gateway hands over 32-bit words; the caller's buffer may sit at
    // any byte, so the record lands in an aligned one first.
    u_int32_t record[kRecordBytes / 4];
    memset(record, 0, sizeof(record));
    int rc = qpc_get_contextf(_qpc, dc->contextIndex, record, dc->ferrox.src, enables, dc->ferrox.ignoreLock ? 1 : 0,
                              &dc->ferrox.status);
    // The device refused this one context. Its status goes into the exception, where the scan in
    // Dump uses it to tell one run of refusals from another.
    if (rc == HQE_BAD_QP) {
        throw QsnapException(fmt("Failed to read qp, status of qp (0x%06x) = 0x%x", dc->contextIndex,
                                 static_cast<u_int32_t>(dc->ferrox.status)),
                             dc->ferrox.status, QsnapException::CONTEXT_REJECTED);
    }
    // Any other failure concerns the gateway and not the context, so its kind makes a scan stop
    // instead of moving on.
    if (rc != HQE_OK) {
        throw QsnapException(fmt("Failed to read qp (0x%06x), error = %s", dc->contextIndex, qpc_err2str(rc)), rc,
                             QsnapException::ACCESS_FAILURE);
    }
    // The record arrives last word first, each word in host order: turning
    // the whole record around leaves word 0 first, most significant byte
    // first, as the register database reads it.
    u_int8_t* dst = dc->contextData + dc->contextOffset;
    memcpy(dst, record, kRecordBytes);
    const u_int32_t n = dc->contextSize < kRecordBytes ? static_cast<u_int32_t>(dc->contextSize) : kRecordBytes;
    // Swaps bytes from both ends inwards. On a little-endian host a last word of 0x11223344 lies
    // in memory as 44 33 22 11 and becomes the first four bytes 11 22 33 44. For n of 0, j is set
    // to 0, since n - 1 would wrap.
    for (u_int32_t i = 0, j = n ? n - 1 : 0; i < j; ++i, --j) {
        u_int8_t t = dst[i];
        dst[i] = dst[j];
        dst[j] = t;
    }
}

void FerroxHwAccess::writeContext(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    // The per-kind writes that forward to this method are refused with the same message.
    throw QsnapException("Write is not supported for Ferrox family devices.");
}

void FerroxHwAccess::readContextQpRequestor(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // The source selects which kind of record the gateway fetches, so it must be set before
    // readContext. The readers below differ only in this value.
    dc->ferrox.src = QSnd;
    readContext(dc);
}

void FerroxHwAccess::readContextQpResponder(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    dc->ferrox.src = QRcv;
    readContext(dc);
}

void FerroxHwAccess::readContextCq(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    dc->ferrox.src = QCmp;
    readContext(dc);
}

void FerroxHwAccess::readContextSrq(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    dc->ferrox.src = QSrq;
    readContext(dc);
}

void FerroxHwAccess::readContextEq(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    dc->ferrox.src = QEqe;
    readContext(dc);
}

void FerroxHwAccess::readContextMcg(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // This value stays in the DeviceContext after the read; Dump::dumpContext tests it to print a
    // group that counts as invalid.
    dc->ferrox.src = B0_Mcg;
    readContext(dc);
}

void FerroxHwAccess::readContextQpCommon(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    // The type is missing in this family, so the call ends in an exception with the table's read
    // message and dc is not touched.
    missingKinds().refuseAlways(ContextType::QP_COMMON, &MissingKind::read);
}

void FerroxHwAccess::readContextMkey(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    missingKinds().refuseAlways(ContextType::MKC, &MissingKind::read);
}

void FerroxHwAccess::readContextSxd(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    missingKinds().refuseAlways(ContextType::SXDC, &MissingKind::read);
}

void FerroxHwAccess::readIcm(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    // Thrown without looking at the DeviceContext, so a memory dump on this family ends at its
    // first read, before any output.
    refuse("Icm is not supported for Ferrox family devices.");
}

void FerroxHwAccess::readMemPa(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    refuse("read mem is not supported for Ferrox family devices.");
}

void FerroxHwAccess::writeContextQpCommon(DeviceContext*) {
    QSNAP_TRACE_ENTRY();
    missingKinds().refuseAlways(ContextType::QP_COMMON, &MissingKind::write);
}

void FerroxHwAccess::writeContextQpRequestor(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    writeContext(dc);
}

void FerroxHwAccess::writeContextQpResponder(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    writeContext(dc);
}

void FerroxHwAccess::writeContextSrq(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    writeContext(dc);
}

void FerroxHwAccess::writeContextCq(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    writeContext(dc);
}

void FerroxHwAccess::writeContextEq(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    writeContext(dc);
}

void FerroxHwAccess::writeContextMkey(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    writeContext(dc);
}

void FerroxHwAccess::writeContextSxd(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    writeContext(dc);
}

void FerroxHwAccess::writeContextMcg(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // The multicast-group "write" reads the record with the source it has.
    readContext(dc);
}

// ---- ring blocks ----

void FerroxHwAccess::readWqe(DeviceContext* dc) {
    // Reads numWqbbs blocks, starting at qeIndex, into dc->element, in two parts if they run over
    // the end of the ring. The caller sets numWqbbs beforehand.
    QSNAP_TRACE_ENTRY();
    stopPoint();
    const u_int32_t bufferSize = static_cast<u_int32_t>(dc->ferrox.bufferSize);
    const u_int32_t wqeBB = static_cast<u_int32_t>(dc->ferrox.wqeBB);
    const u_int32_t blocks = static_cast<u_int32_t>(dc->ferrox.numWqbbs);
    // A size of 0 would make the modulo below divide by zero, and one above 32 bits would have
    // been cut short by the cast.
    if (bufferSize == 0 || dc->ferrox.bufferSize > 0xffffffffULL) {
        refuse("The work queue ring has no blocks");
    }
    // Block and element sizes come from the device: neither may run past
    // the element buffer.
    if (dc->ferrox.wqeBB <= 0 || wqeBB > kElementBufferBytes || dc->ferrox.numWqbbs <= 0 ||
        blocks > kElementBufferBytes / wqeBB) {
        // The limit is tested by division, as blocks * wqeBB could overflow. The test for a block
        // size of zero or less stands first, so the division is never by 0.
        refuse(kOversize);
    }
    if (!_hma) {
        throw QsnapException("Failed to read wqe from Mem, error :HME_BAD_PARAMS", HME_BAD_PARAMS,
                             QsnapException::ACCESS_FAILURE);
    }
    // The index may run past the ring; here it is brought back. In a 64-block ring, index 70 reads
    // block 6, which for 64-byte blocks lies 384 bytes after the base.
    const u_int32_t i = dc->qeIndex % bufferSize;
    const u_int64_t address = dc->ferrox.bufferBase + static_cast<u_int32_t>(i * wqeBB);
    const u_int32_t total = blocks * wqeBB;
    // Added in 64 bits so that the sum cannot wrap and hide an overrun.
    if (static_cast<u_int64_t>(i) + blocks <= bufferSize) {
        int rc = hma_read(_hma, address, total, dc->element);
        if (rc != HME_OK) {
            throw QsnapException(std::string("Failed to read wqe from Mem, error :") + hma_err2str(rc), rc,
                                 QsnapException::ACCESS_FAILURE);
        }
    } else {
        // With 64 blocks of 64 bytes, index 62 and 4 blocks wanted, the first part is 128 bytes up
        // to the end of the ring, and the second is 128 bytes from its base, placed right behind
        // in the element.
        const u_int32_t first = (bufferSize - i) * wqeBB;
        int rc = hma_read(_hma, address, first, dc->element);
        if (rc != HME_OK) {
            throw QsnapException(std::string("Failed to read wqe First part from Mem, error : ") + hma_err2str(rc), rc,
                                 QsnapException::ACCESS_FAILURE);
        }
        rc = hma_read(_hma, dc->ferrox.bufferBase, total - first, dc->element + first);
        if (rc != HME_OK) {
            throw QsnapException(std::string("Failed to read wqe second part from Mem, error :  ") + hma_err2str(rc),
                                 rc, QsnapException::ACCESS_FAILURE);
        }
    }
    // Set only after the reads succeed, in whole blocks, so it can exceed the element's own
    // length.
    dc->elementSize = total;
}

void FerroxHwAccess::readEqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // Checked here although readWqe checks it too, because ceilDiv divides by it first.
    if (dc->ferrox.wqeBB <= 0) {
        refuse(kOversize);
    }
    // Enough blocks for 32 bytes: 16-byte blocks need 2, while a 64-byte block needs 1 and is read
    // whole.
    dc->ferrox.numWqbbs = static_cast<int>(ceilDiv(32, static_cast<u_int32_t>(dc->ferrox.wqeBB)));
    readWqe(dc);
}

void FerroxHwAccess::readCqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    if (dc->ferrox.wqeBB <= 0) {
        refuse(kOversize);
    }
    // Completion entries use the same 32 bytes as event entries, rounded up to whole blocks.
    dc->ferrox.numWqbbs = static_cast<int>(ceilDiv(32, static_cast<u_int32_t>(dc->ferrox.wqeBB)));
    readWqe(dc);
}

void FerroxHwAccess::readRecvWqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // One block is read for each receive element, with no look at a size field.
    dc->ferrox.numWqbbs = 1;
    readWqe(dc);
}

void FerroxHwAccess::readSrqWqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    dc->ferrox.numWqbbs = 1;
    readWqe(dc);
}

void FerroxHwAccess::readSendWqe(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // The length is stored in the element itself, so one block is read first to get at it, and
    // then the element is read again at full length over the same buffer.
    dc->ferrox.numWqbbs = 1;
    readWqe(dc);
    // The control segment gives the element's size in 16-byte units.
    const u_int32_t size = 16u * (dc->element[7] & 0x3f);
    const u_int32_t wqeBB = static_cast<u_int32_t>(dc->ferrox.wqeBB);
    dc->ferrox.numWqbbs = size == 0 ? 1 : static_cast<int>(ceilDiv(size, wqeBB));
    readWqe(dc);
}

// ---- bounds and sizes ----

u_int32_t FerroxHwAccess::readCrWord(u_int32_t addr) {
    stopPoint();
    // Prefers the handle of the open gateway and falls back on the one kept by openDeviceContext.
    mfile* mf = _qpc ? _qpc->mf : _mf;
    u_int32_t word = 0;
    // mread4 returns the number of bytes read, so anything but 4 is a failure.
    if (!mf || mread4(mf, addr, &word) != 4) {
        throw QsnapException("Memory Read Error, HME_CR_ERROR", HME_CR_ERROR, QsnapException::ACCESS_FAILURE);
    }
    return word;
}

u_int64_t FerroxHwAccess::calculateMaxIndex(u_int32_t addr) {
    QSNAP_TRACE_ENTRY();
    // The low five bits are a power of two: 0x12 gives 1 << 18, or 0x40000. The shift is done in
    // 64 bits, so that the largest exponent, 31, stays positive.
    return static_cast<u_int64_t>(1) << (readCrWord(addr) & 0x1f);
}

u_int64_t FerroxHwAccess::getMaxQpRequestorIndex() {
    QSNAP_TRACE_ENTRY();
    return calculateMaxIndex(kQpRequestorCountAddr);
}

u_int64_t FerroxHwAccess::getMaxQpResponderIndex() {
    QSNAP_TRACE_ENTRY();
    return calculateMaxIndex(kQpResponderCountAddr);
}

u_int64_t FerroxHwAccess::getMaxCqIndex() {
    QSNAP_TRACE_ENTRY();
    return calculateMaxIndex(kCqCountAddr);
}

u_int64_t FerroxHwAccess::getMaxEqIndex() {
    QSNAP_TRACE_ENTRY();
    return calculateMaxIndex(kEqCountAddr);
}

u_int64_t FerroxHwAccess::getMaxSrqIndex() {
    QSNAP_TRACE_ENTRY();
    return calculateMaxIndex(kSrqCountAddr);
}

u_int64_t FerroxHwAccess::getMaxMcgIndex() {
    QSNAP_TRACE_ENTRY();
    const u_int32_t word = readCrWord(kMcgCountAddr);
    // The exponent sits in bits 8 to 12 here: a word of 0x0a00 gives 10, and so (2 << 10) + 64 =
    // 2112.
    return static_cast<u_int32_t>((2u << ((word >> 8) & 0x1f)) + 64u);
}

u_int64_t FerroxHwAccess::getMaxQpCommonIndex() {
    QSNAP_TRACE_ENTRY();
    // No value is returned because refuseAlways leaves by exception; the two bounds below work the
    // same way.
    missingKinds().refuseAlways(ContextType::QP_COMMON, &MissingKind::bound);
}

u_int64_t FerroxHwAccess::getMaxMkeyIndex() {
    QSNAP_TRACE_ENTRY();
    missingKinds().refuseAlways(ContextType::MKC, &MissingKind::bound);
}

u_int64_t FerroxHwAccess::getMaxSxdcIndex() {
    QSNAP_TRACE_ENTRY();
    missingKinds().refuseAlways(ContextType::SXDC, &MissingKind::bound);
}

// This size and those below are all kRecordBytes, the amount readContext copies. Dump allocates
// its context buffer from it, so a smaller value would let that copy run over the end.
u_int32_t FerroxHwAccess::getQpSendSize() {
    QSNAP_TRACE_ENTRY();
    return kRecordBytes;
}
u_int32_t FerroxHwAccess::getQpReceiveSize() {
    QSNAP_TRACE_ENTRY();
    return kRecordBytes;
}
u_int32_t FerroxHwAccess::getQpCommonSize() {
    QSNAP_TRACE_ENTRY();
    return kRecordBytes;
}
u_int32_t FerroxHwAccess::getSrqSize() {
    QSNAP_TRACE_ENTRY();
    return kRecordBytes;
}
u_int32_t FerroxHwAccess::getCqSize() {
    QSNAP_TRACE_ENTRY();
    return kRecordBytes;
}
u_int32_t FerroxHwAccess::getEqSize() {
    QSNAP_TRACE_ENTRY();
    return kRecordBytes;
}
// Answers even though this family cannot read the kind; the refusal comes from the read and bound
// methods instead.
u_int32_t FerroxHwAccess::getMkeySize() {
    QSNAP_TRACE_ENTRY();
    return kRecordBytes;
}
u_int32_t FerroxHwAccess::getSxdSize() {
    QSNAP_TRACE_ENTRY();
    return kRecordBytes;
}
u_int32_t FerroxHwAccess::getMcgSize() {
    QSNAP_TRACE_ENTRY();
    return kRecordBytes;
}

std::string FerroxHwAccess::getHwAccessName() {
    QSNAP_TRACE_ENTRY();
    return "qpc_get";
}

}  // namespace QSnap
