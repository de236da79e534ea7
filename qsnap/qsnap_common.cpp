/*
 * Gives a request record its starting state, sorts devices into families, turns numbers into text
 * and registers the trace module. A DeviceContext starts with null buffers and zero indexes, so a
 * caller sets just the fields its operation needs. tt_qsnap_id, which trace lines pass along,
 * stays 0 until tt_reg_qsnap() stores the registered id, so registration should come before the
 * first trace.
 */
#include "qsnap_common.h"

#include <stdio.h>

using namespace QSnap;

DeviceContext::DeviceContext() {
    norrel.bcifContextType = DEFAULT_BCIF_CONTEXT_TYPE;
    norrel.gvmi = 0;
    norrel.address = 0;
    norrel.pa = 0;
    norrel.length = 0;
    norrel.wqeData = nullptr;

    ferrox.src = QSnd;
    ferrox.bufferBase = 0;
    ferrox.startAddress = 0;
    ferrox.bufferSize = 0;
    ferrox.ctlkey = false;
    ferrox.memKey = 0;
    ferrox.shrink = false;
    ferrox.wqeBB = 0;
    ferrox.pd = 0;
    ferrox.numWqbbs = 0;
    // Reads skip the gateway lock unless a caller clears this, as QBuffer::setContext() does.
    ferrox.ignoreLock = true;
    ferrox.status = -1;

    consumerIndex = 0;
    producerIndex = 0;
    isConsumerIndex = false;
    isProducerIndex = false;
    contextIndex = 0;
    contextData = nullptr;
    contextOffset = 0;
    contextSize = 0;
    element = nullptr;
    elementSize = 0;
    elementOffset = 0;
    devType = static_cast<dm_dev_id_t>(0);
    qeIndex = 0;
    format = FormatType::TEXT;
}

DeviceFamily::T QSnap::deviceFamilyOf(dm_dev_id_t devType) {
    switch (devType) {
        case DeviceVexor:
        case DeviceVexorB0:
        case DeviceFenn:
        case DeviceLomar:
            return DeviceFamily::VEXOR;
        case DeviceBrask:
            return DeviceFamily::BRASK;
        default:
            return DeviceFamily::UNKOWN;
    }
}

// The cast keeps the bit pattern: -1 gives 0xffffffff, 10 characters, well within the buffer.
std::string hexToString(int32_t value) {
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%x", static_cast<u_int32_t>(value));
    return buf;
}

std::string numToString(int32_t value) {
    char buf[16];
    snprintf(buf, sizeof(buf), "%d", value);
    return buf;
}

ttrace_module_id tt_qsnap_id = 0;

namespace {
const ttrace_verbos_map qsnap_classes[] = {{"QSNAP_DEBUG", QSNAP_DEBUG_CLASS}};
}

ttrace_module_id tt_reg_qsnap(context_ptr context) {
    tt_qsnap_id =
        ttrace_register_module(context, "QSNAP", qsnap_classes, sizeof(qsnap_classes) / sizeof(qsnap_classes[0]));
    return tt_qsnap_id;
}

int tt_reg_qsnap_app(context_ptr context) {
    tt_reg_qsnap(context);
    return ttrace_ui() ? 1 : 0;
}
