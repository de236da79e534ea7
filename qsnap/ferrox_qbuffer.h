// Queue rings of Ferrox devices: event, completion, shared receive, receive
// and send queues. Each ring lies in the device's virtual memory and is read
// through the outbound memory gateway with a key made of the queue's number;
// its size, block size, indexes and location come from the ring's context
// (and, for event and completion queues, from a ring-descriptor CR word).
// Completions are decoded by the transport and port of the queue pair of the
// first completion read; send elements by transport, opcode, inline bit and
// port kind.
#ifndef QSNAP_FERROX_QBUFFER_H
#define QSNAP_FERROX_QBUFFER_H

#include <string>

#include "qbuffer.h"

namespace QSnap {

// Event and completion queues share one ring shape: a power-of-two ring
// whose block size and key come from a ring-descriptor CR word, and whose
// indexes read as zero while the ring is shrunk.
class QueueRingBufferFerrox : public QBuffer {
public:
    u_int32_t readElement(DeviceContext* dc) override;
    u_int32_t getMaxElementSize() override;
    u_int32_t getBlockSize() override;
    u_int32_t getMaxBlocksInBuffer() override;
    u_int32_t getConsumerIndex() override;
    u_int32_t getProducerIndex() override;

protected:
    // The ring's context is made (and owned) once the base is built.
    QueueRingBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker, const char* bufferName,
                          u_int32_t ringWordAddr);
    void getVirtualAddress(DeviceContext* dc);

private:
    const u_int32_t _ringWordAddr;
};

class EQBufferFerrox : public QueueRingBufferFerrox {
public:
    EQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);

    void readElementBlock(DeviceContext* dc) override;

protected:
    void printElementText(u_int8_t* data, u_int32_t size) override;
};

class CQBufferFerrox : public QueueRingBufferFerrox {
public:
    CQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);

    void readElementBlock(DeviceContext* dc) override;

protected:
    void printElementText(u_int8_t* data, u_int32_t size) override;

private:
    // Transport and port of the queue pair of the first completion read.
    void updatePortandTs(u_int8_t* cqe);
};

// Shared receive, receive and send queues: a work ring placed after the other
// ring of its pair in the queue's buffer, read with the queue's own
// hardware-access call.
class WorkRingBufferFerrox : public QBuffer {
public:
    void readElementBlock(DeviceContext* dc) override;
    u_int32_t getMaxElementSize() override;
    u_int32_t getBlockSize() override;
    u_int32_t getMaxBlocksInBuffer() override;
    u_int32_t getConsumerIndex() override;
    u_int32_t getProducerIndex() override;

protected:
    // The ring's context is made (and owned) once the base is built.
    // strideField holds the block size code;
    // ringWord names the ring when the context has none ("There is no
    // <ringWord> buffer ..."); readsTransport: the transport service is
    // taken from the context when the ring is located.
    WorkRingBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker, const char* bufferName,
                         const char* strideField, const char* ringWord, bool readsTransport, ReadRing readRing);
    void getVirtualAddress(DeviceContext* dc);

    const char* const _ringWord;

private:
    const char* const _strideField;
    const bool _readsTransport;
    const ReadRing _readRing;
};

class SrqWQBufferFerrox : public WorkRingBufferFerrox {
public:
    SrqWQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);

protected:
    void printElementText(u_int8_t* data, u_int32_t size) override;
};

class ReceiveWQBufferFerrox : public WorkRingBufferFerrox {
public:
    ReceiveWQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);

    // Refuses a receive-side scaling queue, which has no ring.
    u_int32_t getMaxBlocksInBuffer() override;

protected:
    void printElementText(u_int8_t* data, u_int32_t size) override;
};

class SendWQBufferFerrox : public WorkRingBufferFerrox {
public:
    SendWQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);

    // An element may span several blocks: the number read.
    u_int32_t readElement(DeviceContext* dc) override;
    u_int32_t getProducerIndex() override;

    // The node that decodes a send element (public for the table tests).
    std::string getNodeName(u_int8_t* data);

protected:
    void printElementText(u_int8_t* data, u_int32_t size) override;

private:
    bool handleRcXrcUC(SendWqeOpcodeType::T opcode, std::string& nodeName, u_int8_t* data);
    bool handleRcXRC(SendWqeOpcodeType::T opcode, std::string& nodeName);
    std::string getUCNodeName(SendWqeOpcodeType::T opcode);
    bool handleUd(SendWqeOpcodeType::T opcode, std::string& nodeName, u_int8_t* data);
    bool handleVtx(SendWqeOpcodeType::T opcode, std::string& nodeName, u_int8_t* data);
    // The first node when its inline bit is set, else the second.
    std::string inlineOr(const char* inlineNode, const char* otherNode, u_int8_t* data);
};

}  // namespace QSnap

#endif  // QSNAP_FERROX_QBUFFER_H
