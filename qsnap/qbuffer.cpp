// Queue-buffer base: construction and destruction.
#include "qbuffer.h"

#include "zorbedb.h"

namespace QSnap {

QBuffer::QBuffer(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : _fakeTs(-1),
      _fakeOpcode(-1),
      _hwAccess(hwAccess),
      _deviceId(deviceId),
      _ydb_db(nullptr),
      _isContextSet(false),
      _portNumber(0),
      _ts(TransportServiceType::RC),
      _isPortandTsCached(false),
      _isVirtualAddressCalculated(false) {
    QSNAP_TRACE_ENTRY();
    _ydb_db = ZorbeDb::getInstance(deviceId).wq_db;
}

QBuffer::~QBuffer() { QSNAP_TRACE_ENTRY(); }

void QBuffer::bindContext(std::unique_ptr<Context> context) {
    const u_int32_t size = context->getSize();
    _context = std::move(context);
    _contextData = std::make_unique<u_int8_t[]>(size ? size : 1);
}

void QBuffer::readRing(ReadRing read, DeviceContext* dc) {
    // Called through a copy: g++ 12 under the sanitizers takes a call
    // through the member itself for a read of uninitialised memory.
    HwAccess* const hw = _hwAccess;
    (hw->*read)(dc);
}

std::string QBuffer::getBufferName() {
    QSNAP_TRACE_ENTRY();
    return _bufferName;
}
// The shared operations are in qbuffer_ops.cpp.

}  // namespace QSnap
