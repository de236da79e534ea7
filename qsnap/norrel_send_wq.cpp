// The send queue of a Norrel queue pair. An entry is as long as its control
// segment's "ds" says (in 16-byte units) and spans that many 64-byte blocks;
// in text form its segments are walked in a fixed order, the transport
// service and the opcode telling which are present and how long each is.
#include <stdio.h>

#include "norrel_qbuffer.h"

namespace QSnap {

namespace {

const u_int32_t kBasicBlock = 64;
const u_int32_t kMaxEntry = 1024;

// Atomics are listed too because their operands follow an RDMA segment; hasSegment() then says yes
// to both kinds and the walk steps over RDMA first.
bool isRdmaOpcode(SendWqeOpcodeType::T opcode) {
    switch (opcode) {
        case SendWqeOpcodeType::WRITE:
        case SendWqeOpcodeType::WRITE_IMM:
        case SendWqeOpcodeType::READ:
        case SendWqeOpcodeType::ATOMIC_CMP_SWAP:
        case SendWqeOpcodeType::ATOMIC_FETCH_ADD:
        case SendWqeOpcodeType::ATOMIC_MASK_CMP_SWAP:
        case SendWqeOpcodeType::ATOMIC_MASK_FETCH_ADD:
            return true;
        default:
            return false;
    }
}

// Each opcode here must also be in isRdmaOpcode(), or the walk would take RDMA bytes for atomic
// operands.
bool isAtomicOpcode(SendWqeOpcodeType::T opcode) {
    return opcode == SendWqeOpcodeType::ATOMIC_CMP_SWAP || opcode == SendWqeOpcodeType::ATOMIC_FETCH_ADD ||
           opcode == SendWqeOpcodeType::ATOMIC_MASK_CMP_SWAP || opcode == SendWqeOpcodeType::ATOMIC_MASK_FETCH_ADD;
}

}  // namespace

// The size of _sxdData is asked of _sxdContext, so that member has to be declared, and thus
// initialised, first.
SendWQBufferNorrel::SendWQBufferNorrel(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : NorrelRingQBuffer(hwAccess, deviceId, &makeContext<QpFullContextNorrel>, "SQ", &HwAccess::readSendWqe, kMaxEntry,
                        "swqe_buffer_size", "SEND"),
      _sxdContext(std::make_unique<SxdContextNorrel>(hwAccess, deviceId)),
      _sxdData(std::make_unique<u_int8_t[]>(_sxdContext->getSize())) {
    QSNAP_TRACE_ENTRY();
}

// Reads both contexts through one record, so they share gvmi and index, and sets _isContextSet
// only once both have passed their validity check.
void SendWQBufferNorrel::setContext(u_int16_t gvmi, u_int32_t contextIndex) {
    char invalid[64];
    snprintf(invalid, sizeof(invalid), "Qp (0x%x) is invalid", contextIndex);
    DeviceContext dc;
    dc.norrel.gvmi = gvmi;
    dc.contextIndex = contextIndex;
    dc.contextData = _contextData.get();
    dc.contextSize = _context->getSize();
    dc.devType = _deviceId;
    _context->read(&dc);
    if (!_context->isValid(&dc)) {
        throw QsnapException(invalid);
    }
    // The producer index lives in the queue pair's send-scheduling context.
    dc.contextData = _sxdData.get();
    dc.contextSize = _sxdContext->getSize();
    _sxdContext->read(&dc);
    if (!_sxdContext->isValid(&dc)) {
        throw QsnapException(invalid);
    }
    _isContextSet = true;
}

// Reads the first block to learn the length from its control segment, then the rest behind it.
// dc->element needs room for 1024 bytes, and elementOffset should start at 0, as ds is taken from
// the buffer's start.
u_int32_t SendWQBufferNorrel::readElement(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    const u_int32_t first = dc->qeIndex;
    readElementBlock(dc);
    const u_int32_t ds = getFieldValue("wqe_control", "ds", dc->element);
    // Zero would give a block count of 0, and a caller stepping by it would stay on the same
    // index.
    if (ds == 0) {
        throw QsnapException("failed to parse wqe. ds == 0 is illegal (index " +
                             numToString(static_cast<int32_t>(first)) + ")");
    }
    const u_int32_t length = ds * _DS_SIZE;
    // Rounds up to whole blocks: ds 4 is 64 bytes and 1 block, ds 5 is 80 bytes and 2 blocks.
    u_int32_t blocks = length / kBasicBlock + (length % kBasicBlock ? 1 : 0);
    if (blocks * kBasicBlock > kMaxEntry) {
        // "ds" is 6 bits wide, so an entry never outgrows the element buffer.
        blocks = kMaxEntry / kBasicBlock;
    }
    for (u_int32_t i = 1; i < blocks; ++i) {
        dc->elementOffset = i * kBasicBlock;
        dc->qeIndex = first + i;
        readElementBlock(dc);
    }
    dc->elementOffset = 0;
    // The exact length is stored, 80 and not 128 for ds 5, because printElementText() rejects any
    // size other than ds * 16.
    dc->elementSize = length;
    dc->qeIndex = first;
    return blocks;
}

u_int32_t SendWQBufferNorrel::getBlockSize() {
    QSNAP_TRACE_ENTRY();
    return kBasicBlock;
}

u_int32_t SendWQBufferNorrel::getConsumerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("swqe_consumer_index");
}

// Answers from the copy setContext() left in _sxdData, so the value is as old as that call.
u_int32_t SendWQBufferNorrel::getProducerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    DeviceContext dc;
    dc.contextData = _sxdData.get();
    dc.contextSize = _sxdContext->getSize();
    dc.devType = _deviceId;
    return _sxdContext->getFieldValue(&dc, "swqe_producer_index");
}

// Tests run from general to special: control is always present, a kind beyond ATOMIC is an error
// whatever the opcode, and NOP and DUMP then rule out the remaining kinds.
bool SendWQBufferNorrel::hasSegment(TransportServiceType::T ts, SendWqeOpcodeType::T opcode,
                                    WqeSegmentType::T segmentType, bool isDualWrite) {
    QSNAP_TRACE_ENTRY();
    if (segmentType == WqeSegmentType::CTRL) {
        return true;
    }
    if (segmentType > WqeSegmentType::ATOMIC) {
        throw QsnapException("Failed to unpack wqe. Unknown Wqe segment type");
    }
    if (opcode == SendWqeOpcodeType::NOP || opcode == SendWqeOpcodeType::DUMP) {
        return false;
    }
    switch (segmentType) {
        case WqeSegmentType::ADDRESS_VECTOR:
            return ts == TransportServiceType::UD || ts == TransportServiceType::DC;
        case WqeSegmentType::XRC:
            return ts == TransportServiceType::XRC;
        case WqeSegmentType::VTX:
            return ts == TransportServiceType::L2;
        // Needs the flag and an opcode that calls for RDMA; the nested call asks for RDMA, so it
        // goes no deeper.
        case WqeSegmentType::RDMA_DUAL_WRITE:
            return isDualWrite ? hasSegment(ts, opcode, WqeSegmentType::RDMA, true) : false;
        case WqeSegmentType::RDMA:
            return isRdmaOpcode(opcode);
        default:  // ATOMIC
            return isAtomicOpcode(opcode);
    }
}

// Gives the size a segment has if present, so hasSegment() comes first. Each result is a multiple
// of 16, which keeps the walk on ds units.
u_int32_t SendWQBufferNorrel::getSegmentSize(WqeSegmentType::T segmentType, SendWqeOpcodeType::T opcode,
                                             u_int8_t opcodeMod) {
    QSNAP_TRACE_ENTRY();
    switch (segmentType) {
        case WqeSegmentType::CTRL:
        case WqeSegmentType::XRC:
        case WqeSegmentType::VTX:
        case WqeSegmentType::RDMA_DUAL_WRITE:
        case WqeSegmentType::RDMA:
            return 16;
        case WqeSegmentType::ADDRESS_VECTOR:
            return 48;
        case WqeSegmentType::ATOMIC: {
            // The low three bits size a masked atomic's operand as 4 << m bytes, except mode 7, a
            // fixed 16-byte segment. Plain atomics ignore the mode.
            const u_int32_t m = opcodeMod & 7;
            if (m == 7 || (opcode != SendWqeOpcodeType::ATOMIC_MASK_CMP_SWAP &&
                           opcode != SendWqeOpcodeType::ATOMIC_MASK_FETCH_ADD)) {
                return 16;
            }
            // With m = 1 the operand is 8 bytes: masked compare-and-swap takes 4 * 8 = 32, masked
            // fetch-and-add 2 * 8 = 16.
            const u_int32_t operand = 4u << m;
            if (opcode == SendWqeOpcodeType::ATOMIC_MASK_CMP_SWAP) {
                return 4 * operand;  // swap, compare, swap mask, compare mask
            }
            // Add data and field boundary; a 4-byte operand still fills a
            // 16-byte segment.
            return m == 0 ? 16 : 2 * operand;
        }
        default:
            throw QsnapException("Unknown Wqe segment type");
    }
}

// Picks the layout to decode with. It must keep step with getSegmentSize(), since the walk
// advances by that size, not the node's.
std::string SendWQBufferNorrel::getSegmentNodeName(WqeSegmentType::T segmentType, SendWqeOpcodeType::T opcode,
                                                   u_int8_t opcodeMod) {
    QSNAP_TRACE_ENTRY();
    switch (segmentType) {
        case WqeSegmentType::CTRL:
            return "wqe_control";
        case WqeSegmentType::ADDRESS_VECTOR:
            return "wqe_address_vector";
        case WqeSegmentType::XRC:
            return "wqe_xrc";
        case WqeSegmentType::VTX:
            return "wqe_vtx";
        case WqeSegmentType::RDMA_DUAL_WRITE:
        case WqeSegmentType::RDMA:
            return "wqe_rdma_read";
        case WqeSegmentType::ATOMIC: {
            const u_int32_t size = getSegmentSize(segmentType, opcode, opcodeMod);
            const u_int32_t m = opcodeMod & 7;
            if (opcode == SendWqeOpcodeType::ATOMIC_CMP_SWAP) {
                return "wqe_atomic_cmp_swap";
            }
            if (opcode == SendWqeOpcodeType::ATOMIC_FETCH_ADD) {
                return "wqe_atomic_fetch_add";
            }
            if (m == 7) {
                return "wqe_gather_scatter_entry";
            }
            // The segment holds four operands, so a quarter of its size names the node: m = 1
            // gives 32 / 4 = 8.
            if (opcode == SendWqeOpcodeType::ATOMIC_MASK_CMP_SWAP) {
                return "wqe_extended_atomic_cmp_swap_" + numToString(static_cast<int32_t>(size / 4)) + "byte";
            }
            // Named by operand size. With mode 0 the operand is 4 bytes: only
            // the 4-byte view reads the field boundary from bytes 4 to 7, where
            // such an operand puts it.
            return "wqe_extended_atomic_fetch_add_" + numToString(static_cast<int32_t>(4u << m)) + "byte";
        }
        default:
            throw QsnapException("Unknown Wqe segment type");
    }
}

std::string SendWQBufferNorrel::getSegmentName(WqeSegmentType::T segmentType) {
    QSNAP_TRACE_ENTRY();
    switch (segmentType) {
        case WqeSegmentType::CTRL:
            return "Control Segment";
        case WqeSegmentType::ADDRESS_VECTOR:
            return "Address Vector";
        case WqeSegmentType::XRC:
            return "XRC Segment";
        case WqeSegmentType::VTX:
            return "VTX Segment";
        case WqeSegmentType::RDMA_DUAL_WRITE:
            return "Dual Write Segment";
        case WqeSegmentType::RDMA:
            return "Rdma Segment";
        case WqeSegmentType::ATOMIC:
            return "Atomic Segment";
        default:
            throw QsnapException("Unknown Wqe segment type");
    }
}

// Returns 0 for an absent segment, so a caller can add the result unconditionally. The size test
// precedes the dump to keep the decoder inside the entry.
u_int32_t SendWQBufferNorrel::checkAndDumpSegment(TransportServiceType::T ts, SendWqeOpcodeType::T opcode,
                                                  bool isDualWrite, u_int8_t* data, WqeSegmentType::T segmentType,
                                                  u_int8_t opcodeMod, u_int32_t availableBytes) {
    QSNAP_TRACE_ENTRY();
    if (!hasSegment(ts, opcode, segmentType, isDualWrite)) {
        return 0;
    }
    const u_int32_t segSize = getSegmentSize(segmentType, opcode, opcodeMod);
    if (segSize > availableBytes) {
        throw QsnapException("no enough bytes to unpack segment (segment size " +
                             numToString(static_cast<int32_t>(segSize)) + " available bytes " +
                             numToString(static_cast<int32_t>(availableBytes)) + ")");
    }
    printf("--------------- %s --------------\n", getSegmentName(segmentType).c_str());
    dumpDataAsNode(getSegmentNodeName(segmentType, opcode, opcodeMod), data);
    return segSize;
}

// Handles a 16-byte pointer or inline bytes behind a 4-byte header and returns the bytes to step
// over. The header is read before any size test, so the caller must have it there;
// printElementText() leaves at least 16 bytes.
u_int32_t SendWQBufferNorrel::dumpDataSegment(u_int8_t* data, u_int32_t maxAllowedSize) {
    if (getFieldValue("wqe_inline_header", "wqe_inline", data) == 0) {
        if (maxAllowedSize <= 15) {
            throw QsnapException("No enough data to unpack data segment (ptr)");
        }
        printf("---------- Data Segment (ptr) ---------------\n");
        dumpDataAsNode("wqe_gather_scatter_entry", data);
        return 16;
    }
    const u_int32_t byteCount = getFieldValue("wqe_inline_header", "byte_count", data);
    // The first test keeps the unsigned maxAllowedSize - 4 from wrapping.
    if (maxAllowedSize < 4 || byteCount > maxAllowedSize - 4) {
        printf("max %d  byte cnt %d\n", static_cast<int>(maxAllowedSize), static_cast<int>(byteCount));
        throw QsnapException("No enough data to unpack data segment (inline)");
    }
    dumpDataAsNode("wqe_inline_header", data);
    printf("------------- Data Segment (inline, %d bytes) -------------\n", static_cast<int>(byteCount));
    for (u_int32_t i = 0; i < byteCount; ++i) {
        printf("%02x", data[4 + i]);
        if (i % 16 == 15) {
            printf("\n");
        } else if (i % 4 == 3) {
            printf(" ");
        }
    }
    // A full last row has already ended its line: 20 bytes need this newline, 32 don't.
    if (byteCount % 16 != 0) {
        printf("\n");
    }
    // Header plus data rounded up to 4: 5 bytes give 4 + 8 = 12. What printElementText() leaves is
    // a multiple of 4, so rounding can't pass the entry's end.
    return 4 + (byteCount + 3) / 4 * 4;
}

// Walks a whole entry: control, optional segments, then data segments. Needs setContext() first,
// and size as readElement() stored it.
void SendWQBufferNorrel::printElementText(u_int8_t* data, u_int32_t size) {
    QSNAP_TRACE_ENTRY();
    const u_int8_t opcodeMod = static_cast<u_int8_t>(getFieldValue("wqe_control", "opcode_mode", data));
    // Read before control is printed: with _fakeOpcode set, the lookup writes the override into
    // data, and the dump then shows it.
    const SendWqeOpcodeType::T opcode = static_cast<SendWqeOpcodeType::T>(getFieldValue("wqe_control", "opcode", data));
    // RC and NOP are fillers here; hasSegment() accepts control for every service and opcode.
    u_int32_t offset = checkAndDumpSegment(TransportServiceType::RC, SendWqeOpcodeType::NOP, false, data,
                                           WqeSegmentType::CTRL, opcodeMod, size);
    const u_int32_t ds = getFieldValue("wqe_control", "ds", data);
    if (size != ds * _DS_SIZE) {
        throw QsnapException("printElement size and ds aren't consistent");
    }
    const u_int32_t length = ds * _DS_SIZE;
    checkContextSet();
    const TransportServiceType::T ts = static_cast<TransportServiceType::T>(getFieldFromContext("ts"));
    // Each segment starts where the present ones before it end. ATOMIC_CMP_SWAP on RC: control 16,
    // RDMA 16, atomic 16, data from 48. SEND on UD: control 16, address vector 48, data from 64.
    static const WqeSegmentType::T kWalk[] = {
        WqeSegmentType::ADDRESS_VECTOR,  WqeSegmentType::XRC,  WqeSegmentType::VTX,
        WqeSegmentType::RDMA_DUAL_WRITE, WqeSegmentType::RDMA, WqeSegmentType::ATOMIC};
    for (WqeSegmentType::T kind : kWalk) {
        // length - offset can't wrap, as each call checks its segment against the bytes left.
        offset += checkAndDumpSegment(ts, opcode, false, data + offset, kind, opcodeMod, length - offset);
    }
    if (opcode == SendWqeOpcodeType::NOP) {
        printf("-------------- reserved ---------\n");
        u_int32_t n = 0;
        for (u_int32_t i = offset; i < length; ++i, ++n) {
            printf("%02x", data[i]);
            if (n % 4 == 3) {
                printf("\n");
            }
        }
        if (n % 4 != 0) {
            printf("\n");
        }
        return;
    }
    // A tail under 16 bytes is not parsed; inline data, advancing by multiples of 4, can leave
    // one. The first test keeps the unsigned difference from wrapping.
    while (offset < size && size - offset > 15) {
        offset += dumpDataSegment(data + offset, size - offset);
    }
}

}  // namespace QSnap
