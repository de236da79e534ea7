// Event, completion, shared receive and receive queues of Norrel devices.
#include "norrel_qbuffer.h"

#include <stdio.h>

namespace QSnap {

NorrelRingQBuffer::NorrelRingQBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId) : QBuffer(hwAccess, deviceId)
{
    QSNAP_TRACE_ENTRY();
}

NorrelRingQBuffer::~NorrelRingQBuffer()
{
    QSNAP_TRACE_ENTRY();
    delete[] _contextData;
    delete _context;
}

void NorrelRingQBuffer::bindContextObject(Context* context)
{
    _context = context;
    const u_int32_t size = context->getSize();
    _contextData = new u_int8_t[size ? size : 1]();
}

u_int32_t NorrelRingQBuffer::contextField(const std::string& fieldName)
{
    DeviceContext dc;
    dc.contextData = _contextData;
    dc.contextSize = _context->getSize();
    dc.devType = _deviceId;
    return _context->getFieldValue(&dc, fieldName);
}

u_int32_t NorrelRingQBuffer::readDoorbellRecord(u_int64_t pa)
{
    u_int8_t record[4] = {0, 0, 0, 0};
    DeviceContext dc;
    dc.norrel.pa = pa;
    dc.norrel.length = 4;
    dc.norrel.gvmi = 0;
    dc.norrel.wqeData = record;
    _hwAccess->readMemPa(&dc);
    return static_cast<u_int32_t>(record[0]) << 24 | static_cast<u_int32_t>(record[1]) << 16 |
           static_cast<u_int32_t>(record[2]) << 8 | record[3];
}

u_int32_t NorrelRingQBuffer::ringSize(const std::string& fieldName, const std::string& name)
{
    checkContextSet();
    const u_int32_t log2 = getFieldFromContext(fieldName);
    if (log2 == 0) {
        throw QsnapException("There is no " + name + " buffer associated with this QP");
    }
    return 1u << (log2 & 31);
}

u_int32_t NorrelRingQBuffer::strideBlockSize(u_int32_t stride)
{
    // Worked out in 64 bits: a wide stride must be refused, not wrap to 0.
    const u_int64_t size = static_cast<u_int64_t>(16) << (stride & 31);
    if (size > getMaxElementSize()) {
        throw QsnapException("WQE size is bigger than maximum allowed size");
    }
    return static_cast<u_int32_t>(size);
}

void NorrelRingQBuffer::dumpScatterEntries(u_int8_t* data, u_int32_t first, u_int32_t count)
{
    for (u_int32_t i = 0; i < count; ++i) {
        printf(" -------------- scatter entry (%d) ---------------\n", static_cast<int>(i));
        dumpDataAsNode("wqe_gather_scatter_entry", data + first + 16 * i);
    }
}

// ---- event queue ----

EQBufferNorrel::EQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId) : NorrelRingQBuffer(hwAccess, deviceId)
{
    QSNAP_TRACE_ENTRY();
    bindContextObject(new EqContextNorrel(hwAccess, deviceId));
    _bufferName = "EQ";
}

void EQBufferNorrel::readElementBlock(DeviceContext* dc)
{
    QSNAP_TRACE_ENTRY();
    _hwAccess->readEqe(dc);
}

u_int32_t EQBufferNorrel::getMaxElementSize()
{
    QSNAP_TRACE_ENTRY();
    return 64;
}

u_int32_t EQBufferNorrel::getBlockSize()
{
    QSNAP_TRACE_ENTRY();
    return 64;
}

u_int32_t EQBufferNorrel::getMaxBlocksInBuffer()
{
    QSNAP_TRACE_ENTRY();
    return ringSize("log2_size", "EQ");
}

u_int32_t EQBufferNorrel::getConsumerIndex()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("consumer_index");
}

u_int32_t EQBufferNorrel::getProducerIndex()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("producer_index");
}

void EQBufferNorrel::printElementText(u_int8_t* data, u_int32_t)
{
    dumpDataAsNode("sw_eqe", data);
}

// ---- completion queue ----

CQBufferNorrel::CQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId) : NorrelRingQBuffer(hwAccess, deviceId)
{
    QSNAP_TRACE_ENTRY();
    bindContextObject(new CqContextNorrel(hwAccess, deviceId));
    _bufferName = "CQ";
}

void CQBufferNorrel::readElementBlock(DeviceContext* dc)
{
    QSNAP_TRACE_ENTRY();
    _hwAccess->readCqe(dc);
}

u_int32_t CQBufferNorrel::getMaxElementSize()
{
    QSNAP_TRACE_ENTRY();
    return 128;
}

u_int32_t CQBufferNorrel::getBlockSize()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("cqe_128b_size") ? 128 : 64;
}

u_int32_t CQBufferNorrel::getMaxBlocksInBuffer()
{
    QSNAP_TRACE_ENTRY();
    return ringSize("log2_size", "CQ");
}

u_int32_t CQBufferNorrel::getConsumerIndex()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    const u_int64_t pa = static_cast<u_int64_t>(contextField("cipa_1")) << 32 |
                         static_cast<u_int64_t>(contextField("cipa_0")) << 3;
    return readDoorbellRecord(pa);
}

u_int32_t CQBufferNorrel::getProducerIndex()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("producer_index");
}

void CQBufferNorrel::printElementText(u_int8_t* data, u_int32_t)
{
    checkContextSet();
    const u_int32_t big = getFieldFromContext("cqe_128b_size");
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

SrqQBufferNorrel::SrqQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId) : NorrelRingQBuffer(hwAccess, deviceId)
{
    QSNAP_TRACE_ENTRY();
    bindContextObject(new SrqContextNorrel(hwAccess, deviceId));
    _bufferName = "SRQ";
}

void SrqQBufferNorrel::readElementBlock(DeviceContext* dc)
{
    QSNAP_TRACE_ENTRY();
    _hwAccess->readSrqWqe(dc);
}

u_int32_t SrqQBufferNorrel::getMaxElementSize()
{
    QSNAP_TRACE_ENTRY();
    return 512;
}

u_int32_t SrqQBufferNorrel::getBlockSize()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return strideBlockSize(getFieldFromContext("rwqe_stride"));
}

u_int32_t SrqQBufferNorrel::getMaxBlocksInBuffer()
{
    QSNAP_TRACE_ENTRY();
    return ringSize("rwqe_buffer_size", "SRQ");
}

u_int32_t SrqQBufferNorrel::getConsumerIndex()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("rwqe_consumer_index");
}

u_int32_t SrqQBufferNorrel::getProducerIndex()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    const u_int64_t pa = static_cast<u_int64_t>(contextField("e2e_pa_63_34")) << 34 |
                         static_cast<u_int64_t>(contextField("e2e_pa_33_2")) << 2;
    return readDoorbellRecord(pa);
}

void SrqQBufferNorrel::printElementText(u_int8_t* data, u_int32_t)
{
    printf(" -------------- SRQ Next ------------------\n");
    dumpDataAsNode("wqe_srq_next", data);
    if (getFieldValue("wqe_gather_scatter_entry", "wqe_inline", data + 16) == 1) {
        throw QsnapException("Receive WQE cannot be inline");
    }
    dumpScatterEntries(data, 16, getBlockSize() / 16 - 1);
}

// ---- receive queue ----

ReceiveWQBufferNorrel::ReceiveWQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : NorrelRingQBuffer(hwAccess, deviceId)
{
    QSNAP_TRACE_ENTRY();
    bindContextObject(new QpFullContextNorrel(hwAccess, deviceId));
    _bufferName = "RQ";
}

void ReceiveWQBufferNorrel::readElementBlock(DeviceContext* dc)
{
    QSNAP_TRACE_ENTRY();
    _hwAccess->readRecvWqe(dc);
}

u_int32_t ReceiveWQBufferNorrel::getMaxElementSize()
{
    QSNAP_TRACE_ENTRY();
    return 512;
}

u_int32_t ReceiveWQBufferNorrel::getBlockSize()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    const u_int32_t stride = getFieldFromContext("rwqe_stride");
    if (stride == 7) {
        throw QsnapException("There is no RCV buffer associated with this QP");
    }
    return strideBlockSize(stride);
}

u_int32_t ReceiveWQBufferNorrel::getMaxBlocksInBuffer()
{
    QSNAP_TRACE_ENTRY();
    return ringSize("rwqe_buffer_size", "Recv");
}

u_int32_t ReceiveWQBufferNorrel::getConsumerIndex()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("rwqe_consumer_index");
}

u_int32_t ReceiveWQBufferNorrel::getProducerIndex()
{
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    u_int32_t high;
    try {
        high = contextField("e2e_pa_1");
    } catch (QsnapException&) {
        // This layout keeps no doorbell record: the index is in the context.
        return contextField("rwqe_producer_index");
    }
    const u_int64_t pa = static_cast<u_int64_t>(high) << 32 | static_cast<u_int64_t>(contextField("e2e_pa_0")) << 2;
    return readDoorbellRecord(pa);
}

void ReceiveWQBufferNorrel::setContext(u_int16_t gvmi, u_int32_t contextIndex)
{
    QBuffer::setContext(gvmi, contextIndex);
    DeviceContext dc;
    dc.contextData = _contextData;
    dc.contextSize = _context->getSize();
    dc.contextOffset = 0;
    dc.contextIndex = contextIndex;
    dc.devType = _deviceId;
    if (_context->getFieldValue(&dc, "ts") == TransportServiceType::DCT) {
        _isContextSet = false;
        throw QsnapException("DCT isn't connected to a normal WQ. cannot dump WQEs");
    }
    if (_context->getFieldValue(&dc, "rwq_type") != RwqType::NORMAL_WQ) {
        _isContextSet = false;
        throw QsnapException("Receive QP isn't connected to a normal WQ. cannot dump WQEs");
    }
}

void ReceiveWQBufferNorrel::printElementText(u_int8_t* data, u_int32_t)
{
    if (getFieldValue("wqe_gather_scatter_entry", "wqe_inline", data) == 1) {
        throw QsnapException("Receive WQE cannot be inline");
    }
    u_int32_t first = 0;
    u_int32_t count = getBlockSize() / 16;
    if (contextField("wq_signature") == 1) {
        printf(" -------------- signature segment ---------------\n");
        dumpDataAsNode("wqe_signature", data);
        first = 16;
        --count;
    }
    dumpScatterEntries(data, first, count);
}

} // namespace QSnap
