// Queue-buffer base: construction and destruction.
#include "qbuffer.h"

#include "zorbedb.h"

namespace QSnap {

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

std::string QBuffer::getBufferName()
{
    QSNAP_TRACE_ENTRY();
    return _bufferName;
}
// The shared operations are in qbuffer_ops.cpp.

} // namespace QSnap
