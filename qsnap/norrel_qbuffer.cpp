// Event, completion, shared receive and receive queues of Norrel devices.
#include "norrel_qbuffer.h"

#include <stdio.h>

namespace QSnap {

// The size limit, the ring word, the size field name and the queue-entry command are only stored
// here; the methods below use them on later calls. _sizeField and _ringWord are kept as bare
// pointers, so a derived class must pass strings that outlive the object, as string literals do.
NorrelRingQBuffer::NorrelRingQBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker,
                                     const char* bufferName, ReadRing readRing, u_int32_t maxElementSize,
                                     const char* sizeField, const char* ringWord)
    : QBuffer(hwAccess, deviceId),
      _readRing(readRing),
      _maxElementSize(maxElementSize),
      _sizeField(sizeField),
      _ringWord(ringWord) {
    QSNAP_TRACE_ENTRY();
    bindContext(contextMaker(hwAccess, deviceId));
    _bufferName = bufferName;
}

void NorrelRingQBuffer::readElementBlock(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    readRing(_readRing, dc);
}

u_int32_t NorrelRingQBuffer::getMaxElementSize() {
    QSNAP_TRACE_ENTRY();
    return _maxElementSize;
}

u_int32_t NorrelRingQBuffer::getMaxBlocksInBuffer() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    const u_int32_t log2 = getFieldFromContext(_sizeField);
    if (log2 == 0) {
        throw QsnapException(std::string("There is no ") + _ringWord + " buffer associated with this QP");
    }
    // The mask keeps the shift count below 32, because shifting a 32-bit value by 32 or more is
    // undefined. A field of 6 gives 64 blocks.
    return 1u << (log2 & 31);
}

// Decodes the bytes held in _contextData through a temporary DeviceContext. It does not call
// checkContextSet() itself, so callers have to make sure a context is bound first.
u_int32_t NorrelRingQBuffer::contextField(const std::string& fieldName) {
    DeviceContext dc;
    dc.contextData = _contextData.get();
    dc.contextSize = _context->getSize();
    dc.devType = _deviceId;
    return _context->getFieldValue(&dc, fieldName);
}

u_int32_t NorrelRingQBuffer::readDoorbellRecord(u_int64_t pa) {
    u_int8_t record[4] = {0, 0, 0, 0};
    DeviceContext dc;
    dc.norrel.pa = pa;
    dc.norrel.length = 4;
    dc.norrel.gvmi = 0;
    // The command's result lands in the local array, so the length above must stay within its four
    // bytes.
    dc.norrel.wqeData = record;
    _hwAccess->readMemPa(&dc);
    // Assembling the bytes by hand makes the result independent of the host's byte order: 00 00 01
    // 02 gives 258. Each byte is widened first, since a plain u_int8_t would be promoted to signed
    // int and a top byte of 0x80 or more would be shifted into the sign bit.
    return static_cast<u_int32_t>(record[0]) << 24 | static_cast<u_int32_t>(record[1]) << 16 |
           static_cast<u_int32_t>(record[2]) << 8 | record[3];
}

u_int32_t NorrelRingQBuffer::strideBlockSize(u_int32_t stride) {
    // Worked out in 64 bits: a wide stride must be refused, not wrap to 0.
    const u_int64_t size = static_cast<u_int64_t>(16) << (stride & 31);
    // With the 512-byte limit of the receive rings, stride 5 gives 16 << 5 = 512 and passes, while
    // stride 6 gives 1024 and is refused.
    if (size > getMaxElementSize()) {
        throw QsnapException("WQE size is bigger than maximum allowed size");
    }
    return static_cast<u_int32_t>(size);
}

// Here `first` is a byte offset while `count` is a number of 16-byte entries. The printed numbers
// start at 0 whatever the offset, and the caller must keep first + 16 * count within the block.
void NorrelRingQBuffer::dumpScatterEntries(u_int8_t* data, u_int32_t first, u_int32_t count) {
    for (u_int32_t i = 0; i < count; ++i) {
        printf(" -------------- scatter entry (%d) ---------------\n", static_cast<int>(i));
        dumpDataAsNode("wqe_gather_scatter_entry", data + first + 16 * i);
    }
}

// The buffer name doubles as the ring word, so a zero log2_size on an event queue is reported as
// "There is no EQ buffer associated with this QP".
NorrelQueueRingQBuffer::NorrelQueueRingQBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker,
                                               const char* bufferName, ReadRing readRing, u_int32_t maxElementSize)
    : NorrelRingQBuffer(hwAccess, deviceId, contextMaker, bufferName, readRing, maxElementSize, "log2_size",
                        bufferName) {
    QSNAP_TRACE_ENTRY();
}

u_int32_t NorrelQueueRingQBuffer::getProducerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("producer_index");
}

NorrelWorkRingQBuffer::NorrelWorkRingQBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker,
                                             const char* bufferName, ReadRing readRing, const char* ringWord)
    : NorrelRingQBuffer(hwAccess, deviceId, contextMaker, bufferName, readRing, 512, "rwqe_buffer_size", ringWord) {
    QSNAP_TRACE_ENTRY();
}

u_int32_t NorrelWorkRingQBuffer::getBlockSize() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return strideBlockSize(getFieldFromContext("rwqe_stride"));
}

u_int32_t NorrelWorkRingQBuffer::getConsumerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("rwqe_consumer_index");
}

// ---- event queue ----

EQBufferNorrel::EQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : NorrelQueueRingQBuffer(hwAccess, deviceId, &makeContext<EqContextNorrel>, "EQ", &HwAccess::readEqe, 64) {
    QSNAP_TRACE_ENTRY();
}

u_int32_t EQBufferNorrel::getBlockSize() {
    QSNAP_TRACE_ENTRY();
    return 64;
}

u_int32_t EQBufferNorrel::getConsumerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("consumer_index");
}

void EQBufferNorrel::printElementText(u_int8_t* data, u_int32_t) { dumpDataAsNode("sw_eqe", data); }

// ---- completion queue ----

CQBufferNorrel::CQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : NorrelQueueRingQBuffer(hwAccess, deviceId, &makeContext<CqContextNorrel>, "CQ", &HwAccess::readCqe, 128) {
    QSNAP_TRACE_ENTRY();
}

u_int32_t CQBufferNorrel::getBlockSize() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    // Every nonzero value selects 128-byte blocks; printElementText() further separates 1 from the
    // larger values.
    return getFieldFromContext("cqe_128b_size") ? 128 : 64;
}

u_int32_t CQBufferNorrel::getConsumerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    // cipa_0 holds the address from bit 3 upwards, so the record is 8-byte aligned: cipa_1 = 1 and
    // cipa_0 = 2 give 0x100000010. The casts come before the shifts because a 32-bit value cannot
    // be shifted by 32.
    const u_int64_t pa =
        static_cast<u_int64_t>(contextField("cipa_1")) << 32 | static_cast<u_int64_t>(contextField("cipa_0")) << 3;
    return readDoorbellRecord(pa);
}

void CQBufferNorrel::printElementText(u_int8_t* data, u_int32_t) {
    checkContextSet();
    const u_int32_t big = getFieldFromContext("cqe_128b_size");
    // A 64-byte entry starts at the block's first byte, whereas in a 128-byte block the CQE fills
    // the second half. The first half is printed as inline data for the value 1 and skipped for
    // larger ones.
    if (big == 0) {
        dumpDataAsNode("sw_cqe_64b", data);
    } else if (big == 1) {
        dumpDataAsNode("grh_inline_data", data);
        dumpDataAsNode("sw_cqe_64b", data + 64);
    } else {
        dumpDataAsNode("sw_cqe_64b", data + 64);
    }
}

// ---- shared receive queue ----

SrqQBufferNorrel::SrqQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : NorrelWorkRingQBuffer(hwAccess, deviceId, &makeContext<SrqContextNorrel>, "SRQ", &HwAccess::readSrqWqe, "SRQ") {
    QSNAP_TRACE_ENTRY();
}

u_int32_t SrqQBufferNorrel::getProducerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    // The two fields meet at bit 34 and the lowest two address bits are zero: values 1 and 3 give
    // 0x40000000C.
    const u_int64_t pa = static_cast<u_int64_t>(contextField("e2e_pa_63_34")) << 34 |
                         static_cast<u_int64_t>(contextField("e2e_pa_33_2")) << 2;
    return readDoorbellRecord(pa);
}

void SrqQBufferNorrel::printElementText(u_int8_t* data, u_int32_t) {
    printf(" -------------- SRQ Next ------------------\n");
    dumpDataAsNode("wqe_srq_next", data);
    // The link segment takes the first 16 bytes, so the first scatter entry starts at offset 16.
    // Only that entry is tested for inline data.
    if (getFieldValue("wqe_gather_scatter_entry", "wqe_inline", data + 16) == 1) {
        throw QsnapException("Receive WQE cannot be inline");
    }
    // One 16-byte unit belongs to the link segment: a 64-byte block holds 64 / 16 - 1 = 3 scatter
    // entries.
    dumpScatterEntries(data, 16, getBlockSize() / 16 - 1);
}

// ---- receive queue ----

ReceiveWQBufferNorrel::ReceiveWQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : NorrelWorkRingQBuffer(hwAccess, deviceId, &makeContext<QpFullContextNorrel>, "RQ", &HwAccess::readRecvWqe,
                            "Recv") {
    QSNAP_TRACE_ENTRY();
}

u_int32_t ReceiveWQBufferNorrel::getBlockSize() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    const u_int32_t stride = getFieldFromContext("rwqe_stride");
    // This test has to come before strideBlockSize(), which would refuse 16 << 7 = 2048 too, but
    // with a message about the entry size instead of the absent ring.
    if (stride == 7) {
        throw QsnapException("There is no RCV buffer associated with this QP");
    }
    return strideBlockSize(stride);
}

u_int32_t ReceiveWQBufferNorrel::getProducerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    u_int32_t high;
    // Only the probing lookup is inside the try block. A failure to get e2e_pa_0 or to read the
    // record itself goes on to the caller instead of selecting the fallback.
    try {
        high = contextField("e2e_pa_1");
    } catch (QsnapException&) {
        // This layout keeps no doorbell record: the index is in the context.
        return contextField("rwqe_producer_index");
    }
    const u_int64_t pa = static_cast<u_int64_t>(high) << 32 | static_cast<u_int64_t>(contextField("e2e_pa_0")) << 2;
    return readDoorbellRecord(pa);
}

void ReceiveWQBufferNorrel::setContext(u_int16_t gvmi, u_int32_t contextIndex) {
    // The base binding runs first because both checks below decode the bound context's data.
    QBuffer::setContext(gvmi, contextIndex);
    DeviceContext dc;
    dc.contextData = _contextData.get();
    dc.contextSize = _context->getSize();
    dc.contextOffset = 0;
    dc.contextIndex = contextIndex;
    dc.devType = _deviceId;
    if (_context->getFieldValue(&dc, "ts") == TransportServiceType::DCT) {
        // The flag is cleared before throwing so that the refused queue pair does not stay marked
        // as bound.
        _isContextSet = false;
        throw QsnapException("DCT isn't connected to a normal WQ. cannot dump WQEs");
    }
    if (_context->getFieldValue(&dc, "rwq_type") != RwqType::NORMAL_WQ) {
        _isContextSet = false;
        throw QsnapException("Receive QP isn't connected to a normal WQ. cannot dump WQEs");
    }
}

void ReceiveWQBufferNorrel::printElementText(u_int8_t* data, u_int32_t) {
    if (getFieldValue("wqe_gather_scatter_entry", "wqe_inline", data) == 1) {
        throw QsnapException("Receive WQE cannot be inline");
    }
    u_int32_t first = 0;
    u_int32_t count = getBlockSize() / 16;
    // The signature takes one 16-byte unit, so a 64-byte block holds four scatter entries without
    // it and three, starting at offset 16, with it.
    if (contextField("wq_signature") == 1) {
        printf(" -------------- signature segment ---------------\n");
        dumpDataAsNode("wqe_signature", data);
        first = 16;
        --count;
    }
    dumpScatterEntries(data, first, count);
}

}  // namespace QSnap
