/*
 * Carries out one dump request from checking to printing. run() turns down what cannot be printed,
 * clears the locks if asked, and hands over to a context read, a scan, a queue walk or a memory
 * dump. Contexts and queue buffers come from the factories of the adapter family, and a
 * DeviceContext on the stack carries index, buffer and format to them and brings back what they
 * read. The data buffers are allocated here and only lent to that DeviceContext, so they must
 * outlive its use. Text goes to stdout as it is produced, and failures leave as QsnapException.
 */
#include "dump.h"

#include <stdio.h>

#include <memory>
#include <string>

#include "qsnap_exception.h"

using namespace QSnap;

namespace {

// Bytes allotted to the one buffer that a queue walk reuses for each element or block it reads.
const u_int32_t kElementBufferSize = 1024;
// Context memory is read in blocks of this many bytes (64 lines).
const u_int64_t kIcmBlockBytes = 4096;
// A run of this many consecutive contexts refused with one status means the
// device refuses them all: the scan stops instead of asking for the rest.
const u_int64_t kRefusedRun = 1024;

// The format must take exactly one unsigned value; snprintf cuts the text at 63 characters instead
// of overrunning buf.
std::string format(const char* fmt, u_int32_t v) {
    char buf[64];
    snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// A context read under the gateway's lock, into data, as the options ask.
void setUpContextRead(DeviceContext& dc, const Config& config, u_int8_t* data, u_int32_t size) {
    // readContext passes this on to the gateway call, so a context read from here respects the
    // lock.
    dc.ferrox.ignoreLock = false;
    dc.norrel.gvmi = config.gvmi;
    // The buffer stays the caller's. The context number is not set here: the caller must fill in
    // contextIndex before reading.
    dc.contextData = data;
    dc.contextSize = size;
    dc.format = config.format;
    dc.devType = config.devType;
}

std::string format2(const char* fmt, u_int32_t a, u_int32_t b) {
    char buf[96];
    snprintf(buf, sizeof(buf), fmt, a, b);
    return buf;
}

}  // namespace

// Both pointers are kept as given and not owned, so the access object and the configuration must
// outlive the Dump.
Dump::Dump(HwAccess* hwAccess, Config* config) : _hwAccess(hwAccess), _config(config) {}

// Turns an unknown family into an exception, so callers can treat any family other than BRASK as
// Ferrox without a third branch.
DeviceFamily::T Dump::familyOf(dm_dev_id_t devType) {
    const DeviceFamily::T family = deviceFamilyOf(devType);
    if (family == DeviceFamily::UNKOWN) {
        throw QsnapException("Unsupported Device");
    }
    return family;
}

void Dump::run() {
    QSNAP_TRACE_ENTRY();
    // Queue dumps, number listings and multicast groups may be text; other requests, a memory dump
    // included, need the RAW format. The test comes before the semaphores are cleared, so a
    // refused request leaves the hardware untouched.
    const bool printable = _config->dumpType == DumpType::DUMP_WQ || _config->dumpType == DumpType::PRINT_VALID_QPNS ||
                           _config->contextType == ContextType::MCG || _config->format == FormatType::RAW;
    if (!printable) {
        throw QsnapException("QPs can not be printed in text format");
    }
    if (_config->clearSemaphore) {
        // Never write lock registers of a kind the tool does not know.
        familyOf(_config->devType);
        _hwAccess->clearSemaphore();
    }
    switch (_config->dumpType) {
        case DumpType::DUMP_ALL_CONTEXTS:
            dumpAllContexts(true);
            break;
        case DumpType::PRINT_VALID_QPNS:
            dumpAllContexts(false);
            break;
        case DumpType::DUMP_CONTEXT:
            dumpContext(_config->contextIndex);
            break;
        case DumpType::DUMP_WQ_AND_CONTEXT:
            // The context goes first: if it is invalid, dumpContext throws and the queue is not
            // read.
            dumpContext(_config->contextIndex);
            dumpWq();
            break;
        case DumpType::DUMP_WQ:
            dumpWq();
            break;
        case DumpType::DUMP_ICM:
            // Without an address the overload with no arguments is called, which does nothing but
            // throw.
            if (_config->addressSet) {
                dumpIcm(_config->address, _config->size);
            } else {
                dumpIcm();
            }
            break;
        default:
            throw QsnapException("Unknow dump type");
    }
}

// Reads the contexts of the range one after another and reports the valid ones, in full or by
// number only. Contexts the device turns down are passed over, but a range with nothing else in
// it, or a long unbroken run of refusals, ends in a SCAN_REFUSED exception after the totals are
// printed.
void Dump::dumpAllContexts(bool printContent) {
    QSNAP_TRACE_ENTRY();
    std::unique_ptr<Context> context = createContext();
    const u_int32_t size = context->getSize();
    std::unique_ptr<u_int8_t[]> data = std::make_unique<u_int8_t[]>(size ? size : 1);
    DeviceContext dc;
    setUpContextRead(dc, *_config, data.get(), size);

    // The range is worked out in 64 bits, so that a count running past the
    // end of the context space stops at its last number instead of wrapping.
    const u_int32_t max = context->getMaxValidContextNumber();
    // A negative start, such as the -1 that the queue dumps take as "not given", begins the scan
    // at 0.
    const u_int32_t first = _config->startIndex > 0 ? static_cast<u_int32_t>(_config->startIndex) : 0;
    u_int64_t last = max;
    if (_config->numberOfItems != 0) {
        // The range includes both ends: a start of 0x10 with 4 items ends at 0x13. A count of 0
        // leaves the end at the highest number. A start above that number gives an empty range,
        // which reports zero contexts and is not an error.
        u_int64_t end = static_cast<u_int64_t>(first) + _config->numberOfItems - 1;
        if (end < last) {
            last = end;
        }
    }
    printf(printContent ? "Valid contexts (in the range %#x - %#x):\n"
                        : "Numbers of valid contexts (in the range %#x - %#x):\n",
           first, static_cast<u_int32_t>(last));
    int count = 0;
    // Refused contexts are skipped one by one; `run` counts the refusals
    // since the last index the device answered, all with `runStatus`.
    u_int64_t runStart = first;
    u_int64_t run = 0;
    int runStatus = 0;
    std::string lastRefusal;
    bool answered = false;
    // Kept in 64 bits so that ++index can pass a last of 0xffffffff and end the loop; a 32-bit
    // index would wrap to 0.
    u_int64_t index = first;
    for (; index <= last; ++index) {
        dc.contextIndex = static_cast<u_int32_t>(index);
        // Ferrox's readContext adds this offset to the buffer address, so it is put back to 0 for
        // each record to land at the start of data.
        dc.contextOffset = 0;
        bool refused = false;
        try {
            context->read(&dc);
            if (context->isValid(&dc)) {
                ++count;
                if (printContent) {
                    context->print(&dc);
                } else if (_config->devType == DeviceBrask) {
                    printf("gvmi %#04x  index %#08x\n", dc.norrel.gvmi, dc.contextIndex);
                } else {
                    printf("index %#08x\n", dc.contextIndex);
                }
            }
        } catch (QsnapException& e) {
            // A device or interface that cannot be used (the command
            // interface's semaphore time-out among them) stops the scan; a
            // context the device turns down, or one the database cannot
            // decode, is skipped.
            if (e.kind() == QsnapException::ACCESS_FAILURE) {
                throw;
            }
            // A decoding failure is not a refusal: the device did answer, so it ends the current
            // run below just as a good read does.
            refused = e.kind() == QsnapException::CONTEXT_REJECTED;
            if (refused) {
                // A run holds one status only. If contexts 5 to 9 fail with status 1 and context
                // 10 with status 2, the run restarts at 10 with a count of 1.
                if (run == 0 || e.status() != runStatus) {
                    runStart = index;
                    run = 0;
                    runStatus = e.status();
                }
                ++run;
                lastRefusal = e.what();
            }
        }
        if (!refused) {
            answered = true;
            run = 0;
        } else if (run == kRefusedRun && index < last) {
            break;
        }
    }
    // The totals are printed before any exception below, so the contexts found so far are still
    // summed up.
    printf(" -----------------------------------------\n");
    printf("Number of valid contexts: %d\n", count);
    printf(" -----------------------------------------\n");
    // Only the break leaves index within the range. A run that began at 5 stops at 1028, after
    // 1024 refusals, and the message names 0x5 to 0x404; a loop that ran to its end has index at
    // last + 1.
    const bool stopped = index <= last;
    if (stopped || (!answered && first <= last)) {
        // When the loop ran to its end without one answer, the whole range is named, even if the
        // statuses differed; the reason and status given are those of the latest refusal.
        const u_int64_t from = stopped ? runStart : first;
        const u_int64_t to = stopped ? index : last;
        throw QsnapException(format2("The device refused every context from %#x to %#x", static_cast<u_int32_t>(from),
                                     static_cast<u_int32_t>(to)) +
                                 " (" + lastRefusal + ")" + (stopped ? "; the scan stopped there" : ""),
                             runStatus, QsnapException::SCAN_REFUSED);
    }
}

// Unlike the scan, a single read lets each exception from the device through to the caller.
void Dump::dumpContext(u_int32_t index) {
    QSNAP_TRACE_ENTRY();
    std::unique_ptr<Context> context = createContext();
    const u_int32_t size = context->getSize();
    std::unique_ptr<u_int8_t[]> data = std::make_unique<u_int8_t[]>(size ? size : 1);
    DeviceContext dc;
    setUpContextRead(dc, *_config, data.get(), size);
    dc.contextIndex = index;
    context->read(&dc);
    // readContextMcg sets this source during the read, so the test has to come after it. A
    // multicast group is printed even when it counts as invalid, while other kinds end in the
    // exception below.
    if (context->isValid(&dc) || dc.ferrox.src == B0_Mcg) {
        context->print(&dc);
        return;
    }
    throw QsnapException(format("Qp (0x%x) is invalid", index));
}

// setContext has to run before either walk, because both ask the buffer for ring size, indexes and
// context fields. RAW prints block by block, other formats element by element.
void Dump::dumpWq() {
    QSNAP_TRACE_ENTRY();
    std::unique_ptr<QBuffer> qBuffer = createQBuffer();
    qBuffer->_fakeTs = _config->fakeTs;
    qBuffer->_fakeOpcode = _config->fakeOpcode;
    qBuffer->setContext(_config->gvmi, _config->contextIndex);
    if (_config->format == FormatType::RAW) {
        dumpWqElementBlocks(qBuffer.get());
    } else {
        dumpWqElements(qBuffer.get());
    }
}

// Walks the ring by whole elements. readElement reports how many blocks an element took, and that
// count sets both the next index and the end of the walk.
void Dump::dumpWqElements(QBuffer* qBuffer) {
    const u_int32_t blocks = qBuffer->getMaxBlocksInBuffer();
    if (blocks == 0) {
        // Refused: every index below is taken modulo the ring size.
        throw QsnapException("The " + qBuffer->getBufferName() + " ring has no blocks");
    }
    std::unique_ptr<u_int8_t[]> element = std::make_unique<u_int8_t[]>(kElementBufferSize);
    DeviceContext dc;
    dc.ferrox.ignoreLock = false;
    dc.consumerIndex = qBuffer->getConsumerIndex();
    dc.producerIndex = 0;
    dc.element = element.get();
    dc.norrel.gvmi = _config->gvmi;
    dc.contextIndex = _config->contextIndex;
    dc.format = _config->format;
    dc.devType = _config->devType;
    // A start of -1 means none was given; the queue buffer then supplies its own index for offset
    // 0.
    u_int32_t start =
        _config->startIndex == -1 ? qBuffer->getQIndexAtOffset(0, false) : static_cast<u_int32_t>(_config->startIndex);
    dc.qeIndex = start % blocks;
    u_int64_t total = 0;
    for (u_int32_t n = 0;; ++n) {
        // A limit of 0 means no limit, so only the block total below ends the walk.
        if (n == _config->numberOfItems && n != 0) {
            break;
        }
        if (_config->format == FormatType::TEXT) {
            printf("[Element Index %#x]\n", dc.qeIndex);
        }
        u_int32_t used = qBuffer->readElement(&dc);
        total += used;
        qBuffer->printElement(&dc);
        // The next element begins right after the blocks of this one: a 3-block element at index 5
        // leads to index 8.
        dc.qeIndex += used;
        dc.elementOffset = 0;
        printf("\n");
        // Stops once the elements cover the ring. With 64 blocks and 4-block elements that is
        // after 16 elements; if 62 blocks are covered and the next element takes 4, it is still
        // printed and the walk ends at 66.
        if (total > blocks - 1) {
            break;
        }
    }
}

// Steps through the ring in single blocks without regard to element boundaries, marking where the
// consumer and producer indexes fall.
void Dump::dumpWqElementBlocks(QBuffer* qBuffer) {
    const u_int32_t blocks = qBuffer->getMaxBlocksInBuffer();
    if (blocks == 0) {
        // Refused: every index below is taken modulo the ring size.
        throw QsnapException("The " + qBuffer->getBufferName() + " ring has no blocks");
    }
    u_int32_t count = blocks;
    // The count is held to one turn of the ring: for 64 blocks, a request for 10 gives 10, while 0
    // or 100 gives 64.
    if (_config->numberOfItems != 0 && _config->numberOfItems < count) {
        count = _config->numberOfItems;
    }
    std::unique_ptr<u_int8_t[]> element = std::make_unique<u_int8_t[]>(kElementBufferSize);
    DeviceContext dc;
    dc.ferrox.ignoreLock = false;
    dc.element = element.get();
    dc.contextIndex = _config->contextIndex;
    dc.norrel.gvmi = _config->gvmi;
    dc.devType = _config->devType;
    dc.consumerIndex = qBuffer->getConsumerIndex();
    dc.producerIndex = qBuffer->getProducerIndex();
    u_int32_t start =
        _config->startIndex == -1 ? qBuffer->getQIndexAtOffset(0, false) : static_cast<u_int32_t>(_config->startIndex);
    // The heading is printed for this device kind only; other kinds go straight to the blocks. For
    // context types other than queue pairs and SRQ, info stays empty.
    if (_config->devType == DeviceBrask) {
        std::string info;
        if (_config->contextType == ContextType::QP_SEND || _config->contextType == ContextType::QP_RECV) {
            u_int32_t ts = qBuffer->getFieldFromContext("ts");
            // The send side takes its completion queue number from the context directly. The
            // receive side decodes it with the hw_r_qpc_common node, 128 bytes into the context
            // data.
            u_int32_t cq =
                _config->contextType == ContextType::QP_SEND
                    ? qBuffer->getFieldFromContext("cq_dct_number")
                    : qBuffer->getFieldValue("hw_r_qpc_common", "cq_dct_number", qBuffer->getContextData() + 128);
            info = "connected to CQ " + hexToString(static_cast<int32_t>(cq)) + ". " +
                   " ts: " + numToString(static_cast<int32_t>(ts));
        } else if (_config->contextType == ContextType::SRQ) {
            u_int32_t cq = qBuffer->getFieldFromContext("cq_number");
            info = "connected to CQ " + hexToString(static_cast<int32_t>(cq)) + ". ";
        }
        const std::string rule(110, '=');
        printf("%s\n", rule.c_str());
        printf(" Dump of %s with gvmi=%#x, qn=%#x. %d entries, %d bytes each. %s  pi %#x   ci %#x\n",
               qBuffer->getBufferName().c_str(), _config->gvmi, _config->contextIndex, static_cast<int>(count),
               static_cast<int>(qBuffer->getBlockSize()), info.c_str(), dc.producerIndex, dc.consumerIndex);
        printf("%s\n", rule.c_str());
    }
    for (u_int32_t i = 0; i < count; ++i) {
        // Wraps at the end of the ring: with 64 blocks and a start of 62 the order is 62, 63, 0,
        // 1.
        dc.qeIndex = (start + i) % blocks;
        qBuffer->readElementBlock(&dc);
        // The consumer and producer values may exceed the ring size, so they are reduced before
        // comparing: a producer index of 70 in a 64-block ring marks block 6. One block can carry
        // both marks.
        dc.isConsumerIndex = dc.consumerIndex % blocks == dc.qeIndex;
        dc.isProducerIndex = dc.producerIndex % blocks == dc.qeIndex;
        qBuffer->printElementBlock(&dc);
        dc.elementOffset = 0;
    }
}

void Dump::dumpIcm() {
    QSNAP_TRACE_ENTRY();
    throw QsnapException("dumping whole ICM is not supported yet");
}

// Prints the range as hex, in paragraphs of 64 bytes with four lines of 16. A size of 0 passes the
// alignment test and prints nothing.
void Dump::dumpIcm(u_int64_t address, u_int64_t size) {
    DeviceContext dc;
    dc.norrel.address = address;
    dc.contextSize = size;
    if (size % 64 != 0 || address % 64 != 0) {
        // Refused by the access before anything is allocated or read.
        _hwAccess->readIcm(&dc);
        throw QsnapException("Memory address and size must be multiples of 64");
    }
    // Read and printed a block at a time: memory stays bounded whatever the
    // size, what was read is out before a later block fails, and a stop
    // waits for one block at most. Blocks are whole paragraphs of 64 bytes,
    // so the text is the same as from one read of the whole range.
    const u_int64_t block = size < kIcmBlockBytes ? size : kIcmBlockBytes;
    std::unique_ptr<u_int8_t[]> data = std::make_unique<u_int8_t[]>(block ? block : 1);
    dc.contextData = data.get();
    for (u_int64_t done = 0, n = 0; done < size; done += n) {
        // The last block takes what is left: 10240 bytes are read as 4096, 4096 and 2048.
        n = size - done < block ? size - done : block;
        dc.norrel.address = address + done;
        dc.contextSize = n;
        _hwAccess->readIcm(&dc);
        for (u_int64_t j = 0; j < n; ++j) {
            // The layout follows the offset in the whole range, not in the block, so paragraphs
            // run on across block borders.
            const u_int64_t i = done + j;
            if (i % 64 == 0) {
                printf("[0x%016llx]    ", static_cast<unsigned long long>(address + i));
            } else if (i % 16 == 0) {
                // 24 spaces match the width of the address label, which is 3 characters, 16
                // digits, a bracket and 4 spaces, so the hex columns line up.
                printf("%24s", "");
            }
            printf("%02x", data[j]);
            if (i % 4 == 3) {
                printf(" ");
            }
            if (i % 16 == 15) {
                printf("\n");
            }
            if (i % 64 == 63) {
                printf("\n");
            }
        }
    }
}

std::unique_ptr<Context> Dump::createContext() {
    QSNAP_TRACE_ENTRY();
    // familyOf has already thrown for unsupported kinds, so what is left after this test is
    // Ferrox.
    if (familyOf(_config->devType) == DeviceFamily::BRASK) {
        return createContextNorrel();
    }
    return createContextFerrox();
}

std::unique_ptr<QBuffer> Dump::createQBuffer() {
    QSNAP_TRACE_ENTRY();
    // Same choice as in createContext, so a context and its queue buffer come from the same
    // family.
    if (familyOf(_config->devType) == DeviceFamily::BRASK) {
        return createQBufferNorrel();
    }
    return createQBufferFerrox();
}
