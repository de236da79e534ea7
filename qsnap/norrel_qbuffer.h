// Queue rings of Norrel devices: event, completion, shared receive and
// receive queues (one block per entry), and the send queue, whose entries
// span several 64-byte blocks and are printed segment by segment. Ring
// geometry and indexes come from the owning context read over the command
// interface; indexes the hardware keeps in host memory (doorbell records)
// are read with the host-memory command on every call.
#ifndef QSNAP_NORREL_QBUFFER_H
#define QSNAP_NORREL_QBUFFER_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "norrel_context.h"
#include "norrel_qp_context.h"
#include "qbuffer.h"

namespace QSnap {

// What every Norrel ring shares: the context it is bound to (made and
// owned once the base is built), the queue-entry command that reads one of
// its blocks, the largest entry it holds, the context field that gives its
// size as a power of two, and the doorbell records in host memory.
class NorrelRingQBuffer : public QBuffer {
public:
    void readElementBlock(DeviceContext* dc) override;
    u_int32_t getMaxElementSize() override;
    // 1 << (value of the size field modulo 32); a zero field means the
    // context has no such ring: "There is no <ringWord> buffer associated
    // with this QP".
    u_int32_t getMaxBlocksInBuffer() override;

protected:
    NorrelRingQBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker, const char* bufferName,
                      ReadRing readRing, u_int32_t maxElementSize, const char* sizeField, const char* ringWord);

    // A field of the bound context, read directly (no test override).
    u_int32_t contextField(const std::string& fieldName);
    // The big-endian 32-bit doorbell record at host address `pa` (gvmi 0).
    u_int32_t readDoorbellRecord(u_int64_t pa);
    // 16 << stride, refused above the largest entry the ring may hold.
    u_int32_t strideBlockSize(u_int32_t stride);
    void dumpScatterEntries(u_int8_t* data, u_int32_t first, u_int32_t count);

private:
    const ReadRing _readRing;
    const u_int32_t _maxElementSize;
    const char* const _sizeField;
    const char* const _ringWord;
};

// Event and completion queues: the ring's log2 size and producer index are
// fields of the queue's context.
class NorrelQueueRingQBuffer : public NorrelRingQBuffer {
public:
    u_int32_t getProducerIndex() override;

protected:
    NorrelQueueRingQBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker, const char* bufferName,
                           ReadRing readRing, u_int32_t maxElementSize);
};

// Shared receive and receive queues: blocks sized by the context's stride,
// the consumer index in the context, the producer index (mostly) in a
// doorbell record.
class NorrelWorkRingQBuffer : public NorrelRingQBuffer {
public:
    u_int32_t getBlockSize() override;
    u_int32_t getConsumerIndex() override;

protected:
    NorrelWorkRingQBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker, const char* bufferName,
                          ReadRing readRing, const char* ringWord);
};

class EQBufferNorrel : public NorrelQueueRingQBuffer {
public:
    EQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId);
    u_int32_t getBlockSize() override;
    u_int32_t getConsumerIndex() override;

protected:
    void printElementText(u_int8_t* data, u_int32_t size) override;
};

class CQBufferNorrel : public NorrelQueueRingQBuffer {
public:
    CQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId);
    u_int32_t getBlockSize() override;
    // From the doorbell record the context points to.
    u_int32_t getConsumerIndex() override;

protected:
    void printElementText(u_int8_t* data, u_int32_t size) override;
};

class SrqQBufferNorrel : public NorrelWorkRingQBuffer {
public:
    SrqQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId);
    u_int32_t getProducerIndex() override;

protected:
    void printElementText(u_int8_t* data, u_int32_t size) override;
};

class ReceiveWQBufferNorrel : public NorrelWorkRingQBuffer {
public:
    ReceiveWQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId);
    // A stride of 7 means the queue pair has no receive ring.
    u_int32_t getBlockSize() override;
    u_int32_t getProducerIndex() override;
    // The base binding, then refuses a DCT and a receive queue that is not
    // a normal work queue.
    void setContext(u_int16_t gvmi, u_int32_t contextIndex) override;

protected:
    void printElementText(u_int8_t* data, u_int32_t size) override;
};

class SendWQBufferNorrel : public NorrelRingQBuffer {
public:
    SendWQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId);

    // The whole entry: as many blocks as its control segment's "ds" needs.
    u_int32_t readElement(DeviceContext* dc) override;
    u_int32_t getBlockSize() override;
    u_int32_t getConsumerIndex() override;
    u_int32_t getProducerIndex() override;
    // Binds the queue pair's full context and its SXD context.
    void setContext(u_int16_t gvmi, u_int32_t contextIndex) override;

    // The segment tables, public so that they can be checked on their own.
    virtual bool hasSegment(TransportServiceType::T ts, SendWqeOpcodeType::T opcode, WqeSegmentType::T segmentType,
                            bool isDualWrite);
    virtual u_int32_t getSegmentSize(WqeSegmentType::T segmentType, SendWqeOpcodeType::T opcode, u_int8_t opcodeMod);
    virtual std::string getSegmentNodeName(WqeSegmentType::T segmentType, SendWqeOpcodeType::T opcode,
                                           u_int8_t opcodeMod);
    virtual std::string getSegmentName(WqeSegmentType::T segmentType);

protected:
    virtual u_int32_t checkAndDumpSegment(TransportServiceType::T ts, SendWqeOpcodeType::T opcode, bool isDualWrite,
                                          u_int8_t* data, WqeSegmentType::T segmentType, u_int8_t opcodeMod,
                                          u_int32_t availableBytes);
    virtual u_int32_t dumpDataSegment(u_int8_t* data, u_int32_t maxAllowedSize);
    void printElementText(u_int8_t* data, u_int32_t size) override;

private:
    std::unique_ptr<SxdContextNorrel> _sxdContext;
    std::unique_ptr<u_int8_t[]> _sxdData;
};

}  // namespace QSnap

#endif  // QSNAP_NORREL_QBUFFER_H
