/*
 * Keeps the memory-gateway handle: opened after the device context, given its options before a
 * queue-element read, and closed with its own lock given back first.
 */
#include "hw_access.h"

namespace QSnap {

HwAccess::HwAccess() : _mf(nullptr), _hma(nullptr) { QSNAP_TRACE_ENTRY(); }

HwAccess::~HwAccess() { QSNAP_TRACE_ENTRY(); }

mfile* HwAccess::getDeviceMF() {
    QSNAP_TRACE_ENTRY();
    return _mf;
}

void HwAccess::openDeviceMemoryAccess(mfile* mf) {
    QSNAP_TRACE_ENTRY();
    if (hma_opend(&_hma, mf, HMO_HCA) != 0) {
        // Null marks the gateway as not open, so a later close or lock release does nothing.
        _hma = nullptr;
        throw QsnapException("Failed to open device Hma");
    }
}

void HwAccess::closeDeviceMemoryAccess() {
    QSNAP_TRACE_ENTRY();
    if (!_hma) {
        return;
    }
    // hma_close frees the handle whatever it returns.
    HcaMemAccess* hma = _hma;
    // Cleared before the calls below, so a throw cannot leave a freed handle behind.
    _hma = nullptr;
    hma_release_own_semaphore(hma);
    if (hma_close(hma) != 0) {
        throw QsnapException("Failed to close device Hma");
    }
}

void HwAccess::releaseOwnMemoryGatewayLock() {
    if (_hma) {
        hma_release_own_semaphore(_hma);
    }
}

void HwAccess::setHmaOpt(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    hma_set_opt(_hma, HMO_VIRTUAL, 1);
    hma_set_opt(_hma, HMO_KEY, dc->ferrox.memKey);
    hma_set_opt(_hma, HMO_CTL_KEY, dc->ferrox.ctlkey ? 1 : 0);
    hma_set_opt(_hma, HMO_LOCK_RETRY, 1000000);
    // The unsigned 32-bit step keeps sign extension out: -1 goes down as 0xffffffff.
    hma_set_opt(_hma, HMO_PD, static_cast<u_int64_t>(static_cast<u_int32_t>(dc->ferrox.pd)));
    hma_set_opt(_hma, HMO_QPN, dc->contextIndex);
}

}  // namespace QSnap
