// Queue-buffer base. Until the ring classes exist, only construction and
// destruction are real; every operation refuses.
#include "qbuffer.h"

#include "zorbedb.h"

namespace QSnap {

namespace {
[[noreturn]] void notBuilt()
{
    throw QsnapException("Queue buffers are not available in this build");
}
} // namespace

QBuffer::QBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : _fakeTs(-1), _fakeOpcode(-1), _hwAccess(hwAccess), _deviceId(deviceId), _contextData(nullptr),
      _context(nullptr), _ydb_db(nullptr), _isContextSet(false), _portNumber(0), _ts(TransportServiceType::RC),
      _isPortandTsCached(false), _isVirtualAddressCalculated(false)
{
    QSNAP_TRACE_ENTRY();
    _ydb_db = ZorbeDb::getInstance(deviceId).wq_db;
}

QBuffer::~QBuffer()
{
    QSNAP_TRACE_ENTRY();
}

void QBuffer::dumpDataAsNode(std::string, u_int8_t*) { notBuilt(); }
u_int32_t QBuffer::readElement(DeviceContext*) { notBuilt(); }
void QBuffer::printElementBlock(DeviceContext*) { notBuilt(); }
void QBuffer::printElement(DeviceContext*) { notBuilt(); }
u_int32_t QBuffer::getQIndexAtOffset(u_int32_t, bool) { notBuilt(); }
void QBuffer::setContext(u_int16_t, u_int32_t) { notBuilt(); }
void QBuffer::checkContextSet() { notBuilt(); }
std::string QBuffer::getBufferName() { return _bufferName; }
u_int32_t QBuffer::getFieldFromContext(std::string) { notBuilt(); }
u_int32_t QBuffer::getFieldValue(std::string, std::string, u_int8_t*) { notBuilt(); }
bool QBuffer::isEtherNet(u_int32_t) { notBuilt(); }

} // namespace QSnap
