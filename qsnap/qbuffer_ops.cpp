// Operations every queue ring shares: binding to its context, the start
// index, field lookups with the test overrides, and the two printed forms
// (decoded text, or hexadecimal blocks with index markers).
#include <stdio.h>

#include "qbuffer.h"

namespace QSnap {

namespace {

std::string formatIndex(const char* fmt, u_int32_t v) {
    char buf[64];
    snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

}  // namespace

// Looks the layout up by name on each call and destroys the node after the dump. data must cover
// the whole node, as no size is passed.
void QBuffer::dumpDataAsNode(std::string nodeName, u_int8_t* data) {
    ydb_node_t* node = db_get_node(_ydb_db, nodeName.c_str());
    if (!node) {
        throw QsnapException("QBuffer::dumpDataAsNode got NULL node (" + nodeName + ") [" + db_get_last_err() + "]");
    }
    db_node_dump(node, data, DB_FORMAT_STANDARD, stdout);
    db_node_destroy(node);
}

// The default for rings whose entries fill one block; a ring with longer entries overrides it, as
// SendWQBufferNorrel does.
u_int32_t QBuffer::readElement(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    readElementBlock(dc);
    dc->elementSize = getBlockSize();
    return 1;
}

// Text form decodes the entry in one go; the other forms print it block by block through the same
// record, so index and offset are saved and put back.
void QBuffer::printElement(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    if (dc->format == FormatType::TEXT) {
        printElementText(dc->element + dc->elementOffset, dc->elementSize);
        return;
    }
    const u_int32_t savedIndex = dc->qeIndex;
    const u_int32_t savedOffset = dc->elementOffset;
    const u_int32_t blockSize = getBlockSize();
    // The driver does not reduce the element index to the ring, so both
    // sides of the consumer-index test are taken modulo the ring size.
    const u_int32_t ringBlocks = getMaxBlocksInBuffer();
    if (ringBlocks == 0) {
        throw QsnapException("The " + getBufferName() + " ring has no blocks");
    }
    u_int32_t bytesRead = 0;
    u_int32_t idx = savedIndex;
    // At least one block is printed, even for elementSize 0. An elementSize of 80 with 64-byte
    // blocks prints two, at offsets 0 and 64; a block size of 0 stops after the first.
    do {
        dc->elementOffset = bytesRead;
        dc->qeIndex = idx;
        // With 64 blocks, consumer index 130 and entry index 66 both reduce to 2, so the block is
        // marked.
        dc->isConsumerIndex = dc->consumerIndex % ringBlocks == idx % ringBlocks;
        dc->isProducerIndex = false;
        printElementBlock(dc);
        bytesRead += blockSize;
        ++idx;
    } while (blockSize != 0 && bytesRead < dc->elementSize);
    dc->qeIndex = savedIndex;
    dc->elementOffset = savedOffset;
}

// Prints rows of four words, the marker closing the first row. Bytes go out one at a time, so they
// appear in buffer order.
void QBuffer::printElementBlock(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    const u_int8_t* block = dc->element + dc->elementOffset;
    const u_int32_t words = getBlockSize() / 4;
    std::string marker;
    if (dc->isConsumerIndex && dc->isProducerIndex) {
        marker = "    <---- ci (" + hexToString(static_cast<int32_t>(dc->consumerIndex)) + "), pi (" +
                 hexToString(static_cast<int32_t>(dc->producerIndex)) + ")";
    } else if (dc->isConsumerIndex) {
        marker = "    <---- ci (" + hexToString(static_cast<int32_t>(getConsumerIndex())) + ")";
    } else if (dc->isProducerIndex) {
        marker = "    <---- pi (" + hexToString(static_cast<int32_t>(getProducerIndex())) + ")";
    }
    for (u_int32_t i = 0; i < words; ++i) {
        if (i == 0) {
            printf("[idx = %#06x]   ", dc->qeIndex);
        } else if (i % 4 == 0) {
            // As wide as the index column: 7 characters, 6 for the number, 1 bracket and 3 spaces
            // make 17.
            printf("%17s", "");
        }
        const u_int8_t* w = block + 4 * i;
        printf("%02x%02x%02x%02x", w[0], w[1], w[2], w[3]);
        if (i == 3) {
            printf("%s", marker.c_str());
        }
        printf(i % 4 == 3 ? "\n" : " ");
    }
}

// Maps an offset to an index in the consumer's current lap. Size 64, consumer index 130, offset
// 70: base 130 - 2 = 128, plus 70 % 64 = 6, gives 134.
u_int32_t QBuffer::getQIndexAtOffset(u_int32_t offset, bool doPrintWarning) {
    (void)doPrintWarning;  // no caller asks for the warning
    const u_int32_t size = getMaxBlocksInBuffer();
    if (size == 0) {
        throw QsnapException("The " + getBufferName() + " ring has no blocks");
    }
    const u_int32_t ci = getConsumerIndex();
    const u_int32_t base = ci - ci % size;
    return base + offset % size;
}

// bindContext() must have run, as the read goes into its array. The flag is set last, so a first
// binding that fails keeps checkContextSet() throwing.
void QBuffer::setContext(u_int16_t gvmi, u_int32_t contextIndex) {
    QSNAP_TRACE_ENTRY();
    DeviceContext dc;
    dc.norrel.gvmi = gvmi;
    dc.contextIndex = contextIndex;
    dc.contextData = _contextData.get();
    dc.contextOffset = 0;
    dc.contextSize = _context->getSize();
    dc.devType = _deviceId;
    dc.ferrox.ignoreLock = false;  // read under the QPC gateway's lock, like the driver's requests
    _context->read(&dc);
    // The base check: a whole queue pair is judged by its common part.
    if (!_context->isValid(&dc)) {
        throw QsnapException(formatIndex("Qp (0x%x) is invalid", contextIndex));
    }
    _isContextSet = true;
}

// Without this guard, lookups would decode the zeroed array from bindContext() as if it were real.
void QBuffer::checkContextSet() {
    if (!_isContextSet) {
        throw QsnapException("No context data was set for this buffer. Call setContext() with correct parameters");
    }
}

u_int32_t QBuffer::getFieldFromContext(std::string fieldName) {
    DeviceContext dc;
    dc.contextData = _contextData.get();
    dc.devType = _deviceId;
    // Any value from 0 up overrides, so 0 forces RC. The real value is looked up just for the
    // message.
    if ((fieldName == "line1.ts" || fieldName == "ts") && _fakeTs >= 0) {
        u_int32_t real = _context->getFieldValue(&dc, fieldName);
        printf("\n\n\n-W- ts changed from %d, to %d for testing ..\n\n\n", static_cast<int>(real), _fakeTs);
        return static_cast<u_int32_t>(_fakeTs);
    }
    return _context->getFieldValue(&dc, fieldName);
}

u_int32_t QBuffer::getFieldValue(std::string nodeName, std::string fieldPath, u_int8_t* data) {
    ydb_node_t* node = db_get_node(_ydb_db, nodeName.c_str());
    if (!node) {
        throw QsnapException("got NULL node " + nodeName + "[" + db_get_last_err() + "]");
    }
    ydb_field_t* field = db_node_get_field_by_path(node, fieldPath.c_str(), 1);
    if (!field) {
        // Copied before the node is destroyed, so the text belongs to the failed lookup.
        std::string err = db_get_last_err();
        db_node_destroy(node);
        throw QsnapException("got null field " + fieldPath + " of node " + nodeName + "[" + err + "]");
    }
    // The override is written into the caller's data, so later reads and dumps of it see the new
    // opcode too.
    if ((fieldPath == "ctrl.opcode" || fieldPath == "opcode") && _fakeOpcode >= 0) {
        printf("\n\n\n-W- opcode changed from 0x%x, to 0x%x for testing ..\n\n\n",
               static_cast<u_int32_t>(db_field_value(field, data)), static_cast<u_int32_t>(_fakeOpcode));
        db_field_set_value(field, data, static_cast<u_int64_t>(_fakeOpcode));
    }
    u_int32_t value = static_cast<u_int32_t>(db_field_value(field, data));
    db_node_destroy(node);
    return value;
}

// The context's port number wins over the argument, which serves only when that lookup throws.
// Port 1 picks the first register, any other number the second; the top bit is the answer.
bool QBuffer::isEtherNet(u_int32_t portNumber) {
    QSNAP_TRACE_ENTRY();
    try {
        portNumber = getFieldFromContext("line0.port_number");
    } catch (QsnapException&) {
        // keep the caller's port number
    }
    u_int32_t word = 0;
    if (mread4(_hwAccess->getDeviceMF(), portNumber == 1 ? 0x1c1d0 : 0x1c1f0, &word) != 4) {
        throw QsnapException("Memory Read Error, HME_CR_ERROR");
    }
    return (word >> 31) != 0;
}

}  // namespace QSnap
