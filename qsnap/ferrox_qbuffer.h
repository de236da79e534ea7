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

class EQBufferFerrox : public QBuffer {
public:
    EQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);
    virtual ~EQBufferFerrox();

    virtual void readElementBlock(DeviceContext* dc);
    virtual u_int32_t readElement(DeviceContext* dc);
    virtual u_int32_t getMaxElementSize();
    virtual u_int32_t getBlockSize();
    virtual u_int32_t getMaxBlocksInBuffer();
    virtual u_int32_t getConsumerIndex();
    virtual u_int32_t getProducerIndex();

protected:
    virtual void printElementText(u_int8_t* data, u_int32_t size);

private:
    void getVirtualAddress(DeviceContext* dc);
};

class CQBufferFerrox : public QBuffer {
public:
    CQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);
    virtual ~CQBufferFerrox();

    virtual void readElementBlock(DeviceContext* dc);
    virtual u_int32_t readElement(DeviceContext* dc);
    virtual u_int32_t getMaxElementSize();
    virtual u_int32_t getBlockSize();
    virtual u_int32_t getMaxBlocksInBuffer();
    virtual u_int32_t getConsumerIndex();
    virtual u_int32_t getProducerIndex();

protected:
    virtual void printElementText(u_int8_t* data, u_int32_t size);

private:
    void getVirtualAddress(DeviceContext* dc);
    // Transport and port of the queue pair of the first completion read.
    void updatePortandTs(u_int8_t* cqe);
};

class SrqWQBufferFerrox : public QBuffer {
public:
    SrqWQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);
    virtual ~SrqWQBufferFerrox();

    virtual void readElementBlock(DeviceContext* dc);
    virtual u_int32_t getMaxElementSize();
    virtual u_int32_t getBlockSize();
    virtual u_int32_t getMaxBlocksInBuffer();
    virtual u_int32_t getConsumerIndex();
    virtual u_int32_t getProducerIndex();

protected:
    virtual void printElementText(u_int8_t* data, u_int32_t size);

private:
    void getVirtualAddress(DeviceContext* dc);
};

class ReceiveWQBufferFerrox : public QBuffer {
public:
    ReceiveWQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);
    virtual ~ReceiveWQBufferFerrox();

    virtual void readElementBlock(DeviceContext* dc);
    virtual u_int32_t getMaxElementSize();
    virtual u_int32_t getBlockSize();
    virtual u_int32_t getMaxBlocksInBuffer();
    virtual u_int32_t getConsumerIndex();
    virtual u_int32_t getProducerIndex();

protected:
    virtual void printElementText(u_int8_t* data, u_int32_t size);

private:
    void getVirtualAddress(DeviceContext* dc);
};

class SendWQBufferFerrox : public QBuffer {
public:
    SendWQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId);
    virtual ~SendWQBufferFerrox();

    virtual void readElementBlock(DeviceContext* dc);
    // An element may span several blocks: the number read.
    virtual u_int32_t readElement(DeviceContext* dc);
    virtual u_int32_t getMaxElementSize();
    virtual u_int32_t getBlockSize();
    virtual u_int32_t getMaxBlocksInBuffer();
    virtual u_int32_t getConsumerIndex();
    virtual u_int32_t getProducerIndex();

    // The node that decodes a send element (public for the table tests).
    std::string getNodeName(u_int8_t* data);

protected:
    virtual void printElementText(u_int8_t* data, u_int32_t size);

private:
    void getVirtualAddress(DeviceContext* dc);
    bool handleRcXrcUC(SendWqeOpcodeType::T opcode, std::string& nodeName, u_int8_t* data);
    bool handleRcXRC(SendWqeOpcodeType::T opcode, std::string& nodeName);
    std::string getUCNodeName(SendWqeOpcodeType::T opcode);
    bool handleUd(SendWqeOpcodeType::T opcode, std::string& nodeName, u_int8_t* data);
    bool handleVtx(SendWqeOpcodeType::T opcode, std::string& nodeName, u_int8_t* data);
    // The first node when its inline bit is set, else the second.
    std::string inlineOr(const char* inlineNode, const char* otherNode, u_int8_t* data);
};

} // namespace QSnap

#endif // QSNAP_FERROX_QBUFFER_H
