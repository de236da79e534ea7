// The view of one hardware queue ring (send, receive or shared receive work
// queue, completion queue, event queue), bound to the context that describes
// it: reads the ring's entries block by block through the hardware access,
// takes its size and indexes from the context, and prints entries decoded by
// field name or as hexadecimal blocks. The family classes supply what
// depends on the queue kind and the adapter family.
#ifndef QSNAP_QBUFFER_H
#define QSNAP_QBUFFER_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "context.h"
#include "hw_access.h"
#include "qsnap_common.h"
#include "ydb_parser.h"

namespace QSnap {

class QBuffer {
public:
    QBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId);
    virtual ~QBuffer();

protected:
    virtual void dumpDataAsNode(std::string nodeName, u_int8_t* data);
    virtual void printElementText(u_int8_t* data, u_int32_t size) = 0;

public:
    virtual void readElementBlock(DeviceContext* dc) = 0;
    // Blocks the element occupies; leaves qeIndex and elementOffset as found.
    virtual u_int32_t readElement(DeviceContext* dc);
    virtual void printElementBlock(DeviceContext* dc);
    virtual void printElement(DeviceContext* dc);
    virtual u_int32_t getMaxElementSize() = 0;
    virtual u_int32_t getBlockSize() = 0;
    virtual u_int32_t getMaxBlocksInBuffer() = 0;
    virtual u_int32_t getConsumerIndex() = 0;
    virtual u_int32_t getProducerIndex() = 0;
    virtual u_int32_t getQIndexAtOffset(u_int32_t offset, bool doPrintWarning);
    virtual void setContext(u_int16_t gvmi, u_int32_t contextIndex);
    virtual void checkContextSet();
    virtual std::string getBufferName();
    virtual u_int32_t getFieldFromContext(std::string fieldName);
    virtual u_int32_t getFieldValue(std::string nodeName, std::string fieldPath, u_int8_t* data);

    u_int8_t* getContextData() { return _contextData.get(); }
    bool isEtherNet(u_int32_t portNumber);

    // Test overrides; negative means off. Set by the creator before setContext.
    int _fakeTs;
    int _fakeOpcode;

    static const u_int32_t _DS_SIZE = 16;

protected:
    // The hardware-access call that reads a block of the ring.
    typedef void (HwAccess::*ReadRing)(DeviceContext* dc);
    // Makes the context object a ring is bound to.
    typedef std::unique_ptr<Context> (*MakeContext)(HwAccess* hwAccess, dm_dev_id_t deviceId);
    template <typename C>
    static std::unique_ptr<Context> makeContext(HwAccess* hwAccess, dm_dev_id_t deviceId) {
        return std::make_unique<C>(hwAccess, deviceId);
    }

    // Takes `context` as the ring's context, with a zeroed data array of its
    // size.
    void bindContext(std::unique_ptr<Context> context);
    void readRing(ReadRing read, DeviceContext* dc);

    HwAccess* _hwAccess;
    dm_dev_id_t _deviceId;
    std::unique_ptr<u_int8_t[]> _contextData;
    std::string _bufferName;
    std::unique_ptr<Context> _context;
    ydb_db_t* _ydb_db;
    bool _isContextSet;
    u_int32_t _portNumber;
    TransportServiceType::T _ts;
    bool _isPortandTsCached;
    bool _isVirtualAddressCalculated;

private:
    QBuffer(const QBuffer&);
    QBuffer& operator=(const QBuffer&);
};

}  // namespace QSnap

#endif  // QSNAP_QBUFFER_H
