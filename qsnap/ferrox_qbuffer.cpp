/*
 * Works out where the rings of Ferrox event, completion, receive, shared receive and send queues
 * lie, reads blocks from them and chooses the layout each element is printed with. Event and
 * completion rings are located from their context plus a descriptor word read from the device,
 * work rings from context fields alone. In either case readElementBlock points dc at the context,
 * has getVirtualAddress fill in the location once, and then asks the hardware access for the
 * block. Completion and send elements must be read before they are printed, because printing
 * relies on the transport service and port number that reading stores in the buffer object.
 */
#include "ferrox_qbuffer.h"

#include <stdio.h>

#include <memory>

#include "ferrox_context.h"
#include "ferrox_hw_access.h"

namespace QSnap {

namespace {

// Device addresses of the two descriptor words. The address does not depend on the queue number,
// so the rings of one kind share their key byte, entry size and offset shift.
const u_int32_t kEqRingWordAddr = 0x78CC0;
const u_int32_t kCqRingWordAddr = 0x78AA0;
// On Fenn devices an event or completion entry lies 32 bytes into its block.
const u_int32_t kFennEntryOffset = 32;
const u_int32_t kMaxElementSize = 512;

// mread4 returns the number of bytes read; anything other than 4 throws, so the initial 0 is never
// decoded as a descriptor word.
u_int32_t readCrWord(HwAccess* hw, u_int32_t addr) {
    u_int32_t word = 0;
    if (mread4(hw->getDeviceMF(), addr, &word) != 4) {
        throw QsnapException("Memory Read Error, HME_CR_ERROR", HME_CR_ERROR, QsnapException::ACCESS_FAILURE);
    }
    return word;
}

// Ring descriptor word of event and completion queues.
u_int32_t keyByte(u_int32_t word) { return (word >> 4) & 0xff; }
// Three bits, 0 to 7, which getBlockSize turns into 32 to 4096 bytes.
u_int32_t entrySizeCode(u_int32_t word) { return (word >> 12) & 0x7; }
// Four bits, so a context offset is shifted left by 0 to 15 places before it counts as a block
// number.
u_int32_t offsetShift(u_int32_t word) { return (word >> 15) & 0xf; }

// Location of an event or completion ring, handed to the memory gateway.
void locateQueueRing(HwAccess* hw, DeviceContext* dc, u_int32_t word, u_int32_t blocks, u_int32_t blockSize,
                     u_int32_t offset, bool shrink, u_int32_t pi, u_int32_t ci) {
    // The ring's first block, counted in blocks rather than bytes. With offset 3, shift 2 and
    // 64-byte blocks it is block 12, which puts bufferBase at byte 768.
    const u_int32_t first = offset << offsetShift(word);
    dc->ferrox.bufferBase = static_cast<u_int32_t>(first * blockSize);
    // Reading starts at the producer's block, not at the ring's base. Continuing the example with
    // 256 blocks and pi 260, the slot is 4 and the address is (12 + 4) * 64 = 1024. The modulo
    // needs blocks to be nonzero, which getMaxBlocksInBuffer ensures by shifting a 1.
    dc->ferrox.startAddress = static_cast<u_int32_t>((first + pi % blocks) * blockSize);
    dc->ferrox.bufferSize = blocks;
    dc->ferrox.wqeBB = static_cast<int>(blockSize);
    // The context's indexes may run past the ring size, so both are stored reduced to a slot
    // inside the ring.
    dc->consumerIndex = ci % blocks;
    dc->producerIndex = pi % blocks;
    dc->ferrox.ctlkey = true;
    dc->ferrox.pd = 0;
    dc->ferrox.shrink = shrink;
    // The queue number fills the upper 24 bits and the descriptor's key byte the lowest 8: queue
    // 0x12 with key byte 0xAB gives 0x12AB. Work rings leave that low byte zero.
    dc->ferrox.memKey = (dc->contextIndex << 8) | keyByte(word);
    // Has to stay after the assignments above, since the call receives the location through dc.
    hw->setHmaOpt(dc);
}

// Location of a work ring (send, receive or shared receive queue).
void locateWorkRing(QBuffer* qb, HwAccess* hw, DeviceContext* dc, u_int32_t blockSize, u_int32_t ci, u_int32_t pi) {
    const u_int32_t pageOffset = qb->getFieldFromContext("line1.wqe_page_offset");
    const u_int32_t pairCode = qb->getFieldFromContext("line1.wqe_pair_buffer_size");
    const u_int32_t sizeCode = qb->getFieldFromContext("line1.wqe_buffer_size");
    // The other ring of the pair lies first in the buffer.
    const u_int64_t pairBytes = pairCode == 0 ? 0 : (static_cast<u_int64_t>(16) << ((pairCode - 1) & 0x3f));
    // The size code is a power of two in blocks: 64-byte blocks with code 8 give 16384 bytes. A
    // code of 32 or more is turned into 0 so that the check below refuses it.
    const u_int64_t ringBytes = sizeCode >= 32 ? 0 : static_cast<u_int64_t>(blockSize) << sizeCode;
    // This check must precede the narrowing to R and the arithmetic after it: R would lose high
    // bits above 32 bits, and a zero R or blockSize would divide by zero.
    if (blockSize == 0 || ringBytes == 0 || ringBytes > 0xffffffffULL) {
        throw QsnapException("The " + qb->getBufferName() + " ring does not fit in 32 bits");
    }
    const u_int32_t R = static_cast<u_int32_t>(ringBytes);
    dc->ferrox.bufferBase = static_cast<u_int64_t>(pageOffset) + pairBytes;
    // Reading starts at the consumer's block, wrapped to the ring. For 64-byte blocks, R 16384 and
    // ci 300, the product 19200 leaves 2816 bytes past the base. The product may overflow 32 bits
    // without harm while R is a power of two, because the lost part is then a multiple of R.
    dc->ferrox.startAddress =
        dc->ferrox.bufferBase + static_cast<u_int32_t>(static_cast<u_int32_t>(ci * blockSize) % R);
    dc->ferrox.bufferSize = R / blockSize;
    dc->ferrox.wqeBB = static_cast<int>(blockSize);
    // Derives the wrapped slot from the address so that the two cannot disagree: 2816 / 64 = 44,
    // the same as 300 % 256.
    dc->consumerIndex = static_cast<u_int32_t>((dc->ferrox.startAddress - dc->ferrox.bufferBase) / blockSize);
    // Stored as the context gives it, unlike the consumer index, which is reduced to a slot.
    dc->producerIndex = pi;
    dc->ferrox.ctlkey = true;
    dc->ferrox.shrink = false;
    dc->ferrox.memKey = dc->contextIndex << 8;
    dc->ferrox.pd = static_cast<int>(qb->getFieldFromContext("line1.pd"));
    hw->setHmaOpt(dc);
}

// Number of basic blocks in a work ring. Code 0 means the queue pair has no such ring and throws;
// word only names the ring in that message.
u_int32_t workRingBlocks(QBuffer* qb, const char* word) {
    const u_int32_t code = qb->getFieldFromContext("line1.wqe_buffer_size");
    if (code == 0) {
        throw QsnapException(std::string("There is no ") + word + " buffer associated with this QP");
    }
    // Code 8 gives 256 blocks. The mask keeps the shift below 32, as a wider shift of a 32-bit
    // value is undefined.
    return 1u << (code & 0x1f);
}

// Block sizes are powers of two from 16 bytes up: a field value of 2 gives 64. locateWorkRing's
// wrapping arithmetic relies on this.
u_int32_t strideBlockSize(QBuffer* qb, const char* field) { return 16u << (qb->getFieldFromContext(field) & 0xf); }

}  // namespace

// ---------------------------------------------------------------- event and completion rings

QueueRingBufferFerrox::QueueRingBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker,
                                             const char* bufferName, u_int32_t ringWordAddr)
    : QBuffer(hwAccess, deviceId), _ringWordAddr(ringWordAddr) {
    QSNAP_TRACE_ENTRY();
    bindContext(contextMaker(hwAccess, deviceId));
    _bufferName = bufferName;
}

u_int32_t QueueRingBufferFerrox::getMaxElementSize() {
    QSNAP_TRACE_ENTRY();
    return kMaxElementSize;
}

// The entry size comes from the device's descriptor word, not the queue's context, and is read
// afresh on each call. A code of 1 gives 64 bytes.
u_int32_t QueueRingBufferFerrox::getBlockSize() {
    QSNAP_TRACE_ENTRY();
    return 32u << entrySizeCode(readCrWord(_hwAccess, _ringWordAddr));
}

u_int32_t QueueRingBufferFerrox::getMaxBlocksInBuffer() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    // The context holds the base-2 logarithm of the ring size. The mask limits the shift to 31, so
    // the result is at least 1 and can serve as a divisor in locateQueueRing.
    return 1u << (getFieldFromContext("line1.size") & 0x1f);
}

u_int32_t QueueRingBufferFerrox::getConsumerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    // With the shrink field at 1 the context's index is not used; 0 makes the location start at
    // the ring's first block.
    return getFieldFromContext("line1.shrink") == 1 ? 0 : getFieldFromContext("line0.ci");
}

u_int32_t QueueRingBufferFerrox::getProducerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("line1.shrink") == 1 ? 0 : getFieldFromContext("line0.pi");
}

// Fills dc's location on the first call only. The flag lives in this object but the result lives
// in dc, so later reads must pass the same dc or one that already carries the location.
void QueueRingBufferFerrox::getVirtualAddress(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    if (_isVirtualAddressCalculated) {
        return;
    }
    const u_int32_t blocks = getMaxBlocksInBuffer();
    const u_int32_t shrink = getFieldFromContext("line1.shrink");
    const u_int32_t offset = getFieldFromContext("line0.offset");
    const u_int32_t word = readCrWord(_hwAccess, _ringWordAddr);
    locateQueueRing(_hwAccess, dc, word, blocks, getBlockSize(), offset, shrink != 0, getProducerIndex(),
                    getConsumerIndex());
    _isVirtualAddressCalculated = true;
}

// Reads one block, which is always one element here, hence the return value of 1. The subclass
// supplies readElementBlock, which also locates the ring.
u_int32_t QueueRingBufferFerrox::readElement(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    readElementBlock(dc);
    dc->elementSize = getBlockSize();
    // The entry is decoded from where it lies in the block; raw blocks
    // print from their first byte.
    if (dc->devType == DeviceFenn) {
        // Set only after the read: the completion queue's readElementBlock adds these 32 bytes to
        // elementOffset itself, and setting it earlier would count them twice.
        dc->elementOffset = kFennEntryOffset;
    }
    return 1;
}

// ---------------------------------------------------------------- event queue

EQBufferFerrox::EQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : QueueRingBufferFerrox(hwAccess, deviceId, &makeContext<EqContextFerrox>, "EQ", kEqRingWordAddr) {
    QSNAP_TRACE_ENTRY();
}

void EQBufferFerrox::readElementBlock(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // dc only borrows the pointer; _contextData keeps ownership, so this object must outlive dc's
    // use of the context. It is set before the ring is located and read, since both steps work on
    // dc.
    dc->contextData = _contextData.get();
    getVirtualAddress(dc);
    _hwAccess->readEqe(dc);
}

void EQBufferFerrox::printElementText(u_int8_t* data, u_int32_t) { dumpDataAsNode("eqe", data); }

// ---------------------------------------------------------------- completion queue

CQBufferFerrox::CQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : QueueRingBufferFerrox(hwAccess, deviceId, &makeContext<CqContextFerrox>, "CQ", kCqRingWordAddr) {
    QSNAP_TRACE_ENTRY();
}

// Besides reading the block, this looks up the queue pair named in the entry, because the entry's
// print layout depends on that pair's transport service and port.
void CQBufferFerrox::readElementBlock(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    dc->contextData = _contextData.get();
    getVirtualAddress(dc);
    _hwAccess->readCqe(dc);
    // readElement has not yet moved elementOffset to the entry at this point, so the Fenn offset
    // is added by hand.
    const u_int32_t entry = dc->devType == DeviceFenn ? kFennEntryOffset : 0;
    updatePortandTs(dc->element + dc->elementOffset + entry);
}

// Finds the transport service and port through the queue pair of the first completion entry read.
// The result is kept for the whole completion queue, so later entries are printed by it even if
// they name another queue pair.
void CQBufferFerrox::updatePortandTs(u_int8_t* cqe) {
    QSNAP_TRACE_ENTRY();
    if (_isPortandTsCached) {
        return;
    }
    const u_int32_t sendSide = getFieldValue("cqe", "ctrl2.s_r", cqe);
    DeviceContext dc;
    // The queue pair is read under the gateway's lock, as every request.
    dc.ferrox.ignoreLock = false;
    // The s_r bit tells which side completed, and so whether the send or the receive context of
    // the queue pair is read.
    std::unique_ptr<Context> qp = sendSide ? makeContext<QpSendContextFerrox>(_hwAccess, _deviceId)
                                           : makeContext<QpReceiveContextFerrox>(_hwAccess, _deviceId);
    // Holds the raw context for the local dc. It must stay alive until the two fields below have
    // been decoded, and is freed on return.
    std::unique_ptr<u_int8_t[]> data = std::make_unique<u_int8_t[]>(qp->getSize());
    dc.contextData = data.get();
    dc.contextSize = qp->getSize();
    dc.contextIndex = getFieldValue("cqe", "ctrl1.qpn", cqe);
    try {
        qp->read(&dc);
        _ts = static_cast<TransportServiceType::T>(qp->getFieldValue(&dc, "line1.ts"));
        _portNumber = qp->getFieldValue(&dc, "line0.port_number");
    } catch (QsnapException&) {
        printf("-W- QPN value is invalid dumping CQE wqe.\n");
        // An unreadable queue pair does not stop the dump: RC makes printElementText use the plain
        // cqe layout.
        _ts = TransportServiceType::RC;
    }
    // Set after a failure too, so the lookup is not repeated and the warning is printed once per
    // buffer.
    _isPortandTsCached = true;
}

// Chooses the layout from the state updatePortandTs left behind, not from the entry itself.
// Transport services without a case, RC among them, use plain cqe.
void CQBufferFerrox::printElementText(u_int8_t* data, u_int32_t) {
    QSNAP_TRACE_ENTRY();
    const char* node = "cqe";
    switch (_ts) {
        case TransportServiceType::FCP:
            node = "cqe_fexch";
            break;
        case TransportServiceType::VTX:
            node = isEtherNet(_portNumber) ? "cqe_raweth" : "cqe";
            break;
        case TransportServiceType::UD:
            node = isEtherNet(_portNumber) ? "cqe_udoeth" : "cqe_udoib";
            break;
        default:
            break;
    }
    dumpDataAsNode(node, data);
}

// ---------------------------------------------------------------- work rings

WorkRingBufferFerrox::WorkRingBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId, MakeContext contextMaker,
                                           const char* bufferName, const char* strideField, const char* ringWord,
                                           bool readsTransport, ReadRing readRing)
    : QBuffer(hwAccess, deviceId),
      _ringWord(ringWord),
      _strideField(strideField),
      _readsTransport(readsTransport),
      _readRing(readRing) {
    QSNAP_TRACE_ENTRY();
    bindContext(contextMaker(hwAccess, deviceId));
    _bufferName = bufferName;
}

u_int32_t WorkRingBufferFerrox::getMaxElementSize() {
    QSNAP_TRACE_ENTRY();
    return kMaxElementSize;
}

// The context field that holds the stride code differs by queue: the send queue passes line1.wqbb,
// the two receive kinds line1.wqe_stride.
u_int32_t WorkRingBufferFerrox::getBlockSize() {
    QSNAP_TRACE_ENTRY();
    return strideBlockSize(this, _strideField);
}

u_int32_t WorkRingBufferFerrox::getMaxBlocksInBuffer() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return workRingBlocks(this, _ringWord);
}

u_int32_t WorkRingBufferFerrox::getConsumerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("line2.wqe_consumer_index");
}

u_int32_t WorkRingBufferFerrox::getProducerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return getFieldFromContext("line2.wqe_producer_index_srq_e2e_produce_index");
}

// Besides locating the ring once, this stores the port number and, where _readsTransport is set,
// the transport service. getNodeName later chooses send layouts from these, so the ring must be
// located before anything is printed.
void WorkRingBufferFerrox::getVirtualAddress(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    if (_isVirtualAddressCalculated) {
        return;
    }
    if (_readsTransport) {
        _ts = static_cast<TransportServiceType::T>(getFieldFromContext("line1.ts"));
    }
    _portNumber = getFieldFromContext("line0.port_number");
    locateWorkRing(this, _hwAccess, dc, getBlockSize(), getConsumerIndex(), getProducerIndex());
    _isVirtualAddressCalculated = true;
}

// Common read path of the work rings. _readRing is the HwAccess method the subclass named in its
// constructor, so only that last step differs between the queues.
void WorkRingBufferFerrox::readElementBlock(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    dc->contextData = _contextData.get();
    getVirtualAddress(dc);
    readRing(_readRing, dc);
}

// ---------------------------------------------------------------- shared receive queue

SrqWQBufferFerrox::SrqWQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : WorkRingBufferFerrox(hwAccess, deviceId, &makeContext<SrqContextFerrox>, "srq", "line1.wqe_stride", "SRQ", true,
                           &HwAccess::readSrqWqe) {
    QSNAP_TRACE_ENTRY();
}

void SrqWQBufferFerrox::printElementText(u_int8_t* data, u_int32_t) {
    QSNAP_TRACE_ENTRY();
    dumpDataAsNode("srwqe", data);
}

// ---------------------------------------------------------------- receive queue

// Its transport service is read with the ring size, not when the ring is
// located.
ReceiveWQBufferFerrox::ReceiveWQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : WorkRingBufferFerrox(hwAccess, deviceId, &makeContext<QpReceiveContextFerrox>, "Recv", "line1.wqe_stride", "RCV",
                           false, &HwAccess::readRecvWqe) {
    QSNAP_TRACE_ENTRY();
}

// Replaces the base version in order to learn the transport service first: an RSS queue pair has
// no receive elements, and the exception is thrown before its size code is looked at.
u_int32_t ReceiveWQBufferFerrox::getMaxBlocksInBuffer() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    _ts = static_cast<TransportServiceType::T>(getFieldFromContext("line1.ts"));
    if (_ts == TransportServiceType::RSS) {
        throw QsnapException("RSS has no wqe attached to it.");
    }
    return workRingBlocks(this, _ringWord);
}

void ReceiveWQBufferFerrox::printElementText(u_int8_t* data, u_int32_t) {
    QSNAP_TRACE_ENTRY();
    dumpDataAsNode("ps", data);
}

// ---------------------------------------------------------------- send queue

SendWQBufferFerrox::SendWQBufferFerrox(HwAccess* hwAccess, dm_dev_id_t deviceId)
    : WorkRingBufferFerrox(hwAccess, deviceId, &makeContext<QpSendContextFerrox>, "Send", "line1.wqbb", "SEND", true,
                           &HwAccess::readSendWqe) {
    QSNAP_TRACE_ENTRY();
}

// The context's producer field is not used for send rings, so locateWorkRing stores 0 in dc.
u_int32_t SendWQBufferFerrox::getProducerIndex() {
    QSNAP_TRACE_ENTRY();
    checkContextSet();
    return 0;
}

// An element may span several basic blocks, so the count of blocks read is returned instead of the
// 1 that event and completion rings return.
u_int32_t SendWQBufferFerrox::readElement(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    readElementBlock(dc);
    // elementSize holds the bytes of every block read.
    return static_cast<u_int32_t>(dc->ferrox.numWqbbs);
}

// Decodes the flag with the inline layout before it is known whether the element is inline, so
// inlineNode must name a layout that has in_line.is_inline.
std::string SendWQBufferFerrox::inlineOr(const char* inlineNode, const char* otherNode, u_int8_t* data) {
    return (getFieldValue(inlineNode, "in_line.is_inline", data) & 0xff) ? inlineNode : otherNode;
}

// Opcodes named alike for RC, XRC and UC. A false return leaves nodeName untouched and lets
// getNodeName go on to the rules of the single services.
bool SendWQBufferFerrox::handleRcXrcUC(SendWqeOpcodeType::T opcode, std::string& nodeName, u_int8_t* data) {
    switch (opcode) {
        case SendWqeOpcodeType::NOP:
            nodeName = "swqe";
            return true;
        case SendWqeOpcodeType::WRITE_IMM:
            nodeName = inlineOr("swqe_remote_inline", "swqe_remote_ps", data);
            return true;
        case SendWqeOpcodeType::SEND:
        case SendWqeOpcodeType::SEND_IMM:
            nodeName = inlineOr("swqe_inline", "swqe_ps", data);
            return true;
        case SendWqeOpcodeType::BIND_MEM_WIN:
            nodeName = "swqe_bi";
            return true;
        case SendWqeOpcodeType::FRWR:
            nodeName = "swqe_fr";
            return true;
        case SendWqeOpcodeType::LOCAL_INV:
            nodeName = "swqe_li";
            return true;
        default:
            return false;
    }
}

// Reads and atomics, which getNodeName tries here only for RC and XRC. For UC a READ goes on to
// getUCNodeName and becomes swqe_rd.
bool SendWQBufferFerrox::handleRcXRC(SendWqeOpcodeType::T opcode, std::string& nodeName) {
    switch (opcode) {
        case SendWqeOpcodeType::READ:
            nodeName = "swqe_remote_ps";
            return true;
        case SendWqeOpcodeType::ATOMIC_CMP_SWAP:
        case SendWqeOpcodeType::ATOMIC_FETCH_ADD:
        case SendWqeOpcodeType::ATOMIC_MASK_FETCH_ADD:
            nodeName = "swqe_remote_atomic_ps";
            return true;
        case SendWqeOpcodeType::ATOMIC_MASK_CMP_SWAP:
            nodeName = "swqe_remote_ex_atomic_ps";
            return true;
        default:
            return false;
    }
}

std::string SendWQBufferFerrox::getUCNodeName(SendWqeOpcodeType::T opcode) {
    QSNAP_TRACE_ENTRY();
    switch (opcode) {
        case SendWqeOpcodeType::WRITE:
        case SendWqeOpcodeType::WRITE_IMM:
        case SendWqeOpcodeType::READ:
        case SendWqeOpcodeType::RD_INV:
            return "swqe_rd";
        case SendWqeOpcodeType::BIND_MEM_WIN:
            return "swqe_bi";
        case SendWqeOpcodeType::FRWR:
            return "swqe_fr";
        case SendWqeOpcodeType::LOCAL_INV:
            return "swqe_li";
        default:
            return "swqe";
    }
}

// A false return makes the caller fall back to swqe. LSO elements on an Ethernet port end that
// way, so printElementText shows no header dump for them.
bool SendWQBufferFerrox::handleUd(SendWqeOpcodeType::T opcode, std::string& nodeName, u_int8_t* data) {
    if (static_cast<u_int32_t>(opcode) > 15) {
        return false;
    }
    switch (opcode) {
        case SendWqeOpcodeType::NOP:
        case SendWqeOpcodeType::SEND:
        case SendWqeOpcodeType::SEND_IMM:
            nodeName = isEtherNet(_portNumber) ? inlineOr("swqe_ud_eth_inline", "swqe_ud_eth_ps", data)
                                               : inlineOr("swqe_ud_inline", "swqe_ud_ps", data);
            return true;
        case SendWqeOpcodeType::SEND_LSO:
        case SendWqeOpcodeType::WAIT:
            if (!isEtherNet(_portNumber)) {
                nodeName = "swqe_lso";
                return true;
            }
            return false;
        default:
            return false;
    }
}

// Assigns a name on every path, which is why getNodeName can ignore the result. The vtx layouts
// apply only to SEND on a port that is not Ethernet.
bool SendWQBufferFerrox::handleVtx(SendWqeOpcodeType::T opcode, std::string& nodeName, u_int8_t* data) {
    if (opcode == SendWqeOpcodeType::READ_RES) {
        nodeName = "swqe_inline";
    } else if (opcode == SendWqeOpcodeType::SEND && !isEtherNet(_portNumber)) {
        nodeName = inlineOr("swqe_vtx_inline", "swqe_vtx_ps", data);
    } else {
        nodeName = inlineOr("swqe_inline", "swqe_ps", data);
    }
    return true;
}

// Maps transport service, opcode and port type to a layout name. The opcode is decoded with the
// generic swqe layout, as the specific one is not yet known.
std::string SendWQBufferFerrox::getNodeName(u_int8_t* data) {
    QSNAP_TRACE_ENTRY();
    const SendWqeOpcodeType::T opcode = static_cast<SendWqeOpcodeType::T>(getFieldValue("swqe", "ctrl.opcode", data));
    std::string node;
    switch (_ts) {
        case TransportServiceType::RC:
        case TransportServiceType::UC:
        case TransportServiceType::XRC:
            if (handleRcXrcUC(opcode, node, data)) {
                return node;
            }
            if (_ts != TransportServiceType::UC && handleRcXRC(opcode, node)) {
                return node;
            }
            // WRITE is named here for RC and UC only. For XRC it passes every test and ends as
            // plain swqe just below.
            if (_ts != TransportServiceType::XRC && opcode == SendWqeOpcodeType::WRITE) {
                return inlineOr("swqe_remote_inline", "swqe_remote_ps", data);
            }
            if (_ts == TransportServiceType::XRC) {
                return "swqe";
            }
            if (_ts == TransportServiceType::UC) {
                return getUCNodeName(opcode);
            }
            if (opcode == SendWqeOpcodeType::SEND_INV) {
                return inlineOr("swqe_inline", "swqe_ps", data);
            }
            return "swqe";
        case TransportServiceType::UD:
            return handleUd(opcode, node, data) ? node : "swqe";
        case TransportServiceType::FCP:
            if (opcode == SendWqeOpcodeType::FRWR) {
                return "swqe_fr";
            }
            return isEtherNet(_portNumber) ? "swqe_fc_eth" : "swqe_fc";
        case TransportServiceType::VTX:
            handleVtx(opcode, node, data);
            return node;
        default:
            return "swqe";
    }
}

void SendWQBufferFerrox::printElementText(u_int8_t* data, u_int32_t) {
    QSNAP_TRACE_ENTRY();
    const std::string node = getNodeName(data);
    dumpDataAsNode(node, data);
    // Only handleUd yields this name, so the header dump is limited to UD elements on ports that
    // are not Ethernet.
    if (node != "swqe_lso") {
        return;
    }
    u_int32_t size = getFieldValue("swqe_lso", "lso_hdr_size", data);
    if (size == 0) {
        return;
    }
    // The header is carried inline from byte 20; the dump stops at the end
    // of the element buffer.
    const u_int32_t start = 20;
    // 1024 - 20 = 1004 bytes at most. The limit is counted from data, so it holds only when data
    // points to the start of the element buffer.
    const u_int32_t room = FerroxHwAccess::kElementBufferBytes - start;
    if (size > room) {
        size = room;
    }
    printf("-------------- lso header ---------\n");
    // Index of the last header byte, inclusive. A 54-byte header covers bytes 20 to 73.
    const u_int32_t last = start + size - 1;
    for (u_int32_t i = start; i <= last; ++i) {
        if (i % 4 == 0) {
            // Each row is labelled with its 4-byte word number in hex. Since start is a multiple
            // of 4, the first byte opens row 5; in the 54-byte example the last row is 12, holding
            // bytes 72 and 73.
            printf("%4x.", i / 4);
        }
        printf("   %08x", data[i]);
        // The second condition ends a partly filled last row, so the closing line starts on a line
        // of its own.
        if ((i + 1) % 4 == 0 || i == last) {
            printf("\n");
        }
    }
    printf("--------------------------\n");
}

}  // namespace QSnap
