// Vocabulary shared by every part of qsnap: the enumerations that name
// context kinds, dump kinds, output forms, transport services and work-queue
// segments; the per-request record DeviceContext; number-to-text helpers; and
// the program's trace module with its entry trace line.
#ifndef QSNAP_QSNAP_COMMON_H
#define QSNAP_QSNAP_COMMON_H

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "nrl_cif.h"
#include "qpcaccess.h"
#include "tools_dev_types.h"
#include "ttrace.h"

// Raw and dword prints of Norrel contexts and ICM dumps show words in host
// order, as the tool always has; that output is defined for little-endian hosts.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "qsnap prints words in little-endian host order");

// Every enumeration lives in a namespace of its own name as T, so code names
// the type ContextType::T and the value ContextType::QP_SEND.
namespace DumpType {
enum T {
    DUMP_WQ = 0,
    DUMP_CONTEXT = 1,
    DUMP_WQ_AND_CONTEXT = 2,
    DUMP_ALL_CONTEXTS = 3,
    PRINT_VALID_QPNS = 4,
    DUMP_ICM = 5,
    UNKNOWN_DUMP_TYPE = 6
};
}

namespace QSnap {

namespace ContextType {
enum T {
    QP_SEND = 0,
    QP_RECV = 1,
    QP_COMMON = 2,
    QP_FULL = 3,
    CQ = 4,
    SRQ = 5,
    EQ = 6,
    MKC = 7,
    SXDC = 8,
    MCG = 9,
    UNKNOWN_CONTEXT_TYPE = 10
};
}

namespace FormatType {
enum T { TEXT = 0, RAW = 1, DWORD = 2, UNKNOWN_FORMAT_TYPE = 3 };
}

// Transport service of a queue pair as its context codes it.
namespace TransportServiceType {
enum T { RC = 0, UC = 1, UD = 3, FCP = 4, XRC = 5, VTX = 7, SRC = 9, RSS = 10, DC = 11, DCT = 12, L2 = 15 };
}

namespace DeviceFamily {
enum T { BRASK = 0, VEXOR = 1, UNKOWN = 2 };
}

// Receive work-queue kind of a Norrel queue-pair context.
namespace RwqType {
enum T { NORMAL_WQ = 1, SRQ = 2, CYCLIC_BUFFER = 3 };
}

// Opcode of a send work-queue element as its control segment codes it
// (7 and 30 are unused).
namespace SendWqeOpcodeType {
enum T {
    NOP = 0,
    SEND_INV = 1,
    READ_RES = 2,
    ATOMIC_RES_ADD = 3,
    CMD_IF = 4,
    ATOMIC_RES_MCS = 5,
    ATOMIC_RES_MFA = 6,
    WRITE = 8,
    WRITE_IMM = 9,
    SEND = 10,
    SEND_IMM = 11,
    INIT_XCHG = 12,
    INIT_SEND = 13,
    SEND_LSO = 14,
    WAIT = 15,
    READ = 16,
    ATOMIC_CMP_SWAP = 17,
    ATOMIC_FETCH_ADD = 18,
    RD_INV = 19,
    ATOMIC_MASK_CMP_SWAP = 20,
    ATOMIC_MASK_FETCH_ADD = 21,
    RECEIVE_EN = 22,
    SEND_EN = 23,
    BIND_MEM_WIN = 24,
    FRWR = 25,
    ACK = 26,
    LOCAL_INV = 27,
    FAST_INIT_XCHG = 28,
    FAST_INIT_SEND = 29,
    CONFIG_CMD = 31,
    SET_PSV = 32,
    GET_PSV = 33,
    CHECK_PSV = 34,
    DUMP = 35,
    FILL = 36,
    UMR = 37,
    RGET_PSV = 38,
    RCHECK_PSV = 39
};
}

// Segments of a send work-queue element.
namespace WqeSegmentType {
enum T { CTRL = 0, ADDRESS_VECTOR = 1, XRC = 2, VTX = 3, RDMA_DUAL_WRITE = 4, RDMA = 5, ATOMIC = 6, DATA = 7 };
}

// Context-access kind of the command interface that a request starts with.
const bcif_context_type_t DEFAULT_BCIF_CONTEXT_TYPE = BCIF_CTYPE_SRQ;

// One request: the caller fills the inputs, passes the record by pointer and
// the operation fills the outputs in the same record. It owns none of the
// buffers it points to.
struct DeviceContext {
    // Used only by the Norrel back end.
    struct Norrel {
        bcif_context_type_t bcifContextType;  // context-access kind of the command interface
        u_int16_t gvmi;                       // guest virtual-machine id of the request
        u_int64_t address;                    // ICM address to read
        u_int64_t pa;                         // host physical address of a host-memory read
        u_int64_t length;                     // byte count of a host-memory read
        u_int8_t* wqeData;                    // destination of a host-memory read
    };
    // Used only by the Ferrox back end.
    struct Ferrox {
        QpcSrc src;            // which context the QPC gateway reads
        u_int64_t bufferBase;  // virtual base address of the work-queue buffer
        u_int64_t startAddress;
        u_int64_t bufferSize;  // basic blocks in the buffer
        bool ctlkey;           // memory-gateway control-key option
        u_int32_t memKey;
        bool shrink;
        int wqeBB;        // bytes per basic block
        int pd;           // protection domain of the buffer
        int numWqbbs;     // basic blocks of the element being read
        bool ignoreLock;  // read the QPC gateway without its lock
        int status;       // queue-pair status of a failed gateway read
    };

    DeviceContext();

    Norrel norrel;
    Ferrox ferrox;

    u_int32_t consumerIndex;
    u_int32_t producerIndex;
    bool isConsumerIndex;
    bool isProducerIndex;
    u_int32_t contextIndex;
    u_int8_t* contextData;
    u_int32_t contextOffset;
    u_int64_t contextSize;
    u_int8_t* element;
    u_int32_t elementSize;
    u_int32_t elementOffset;
    dm_dev_id_t devType;
    u_int32_t qeIndex;
    FormatType::T format;
};

// The family of a device; UNKOWN for a device qsnap has no layouts for.
DeviceFamily::T deviceFamilyOf(dm_dev_id_t devType);

}  // namespace QSnap

// "0x" and the value in lower-case hexadecimal; negative values as their
// 32-bit two's complement.
std::string hexToString(int32_t value);
// The value in decimal.
std::string numToString(int32_t value);

extern ttrace_module_id tt_qsnap_id;

// Registers the trace module "QSNAP" with its class "QSNAP_DEBUG" and stores
// the id in tt_qsnap_id.
ttrace_module_id tt_reg_qsnap(context_ptr context);
// tt_reg_qsnap, then the trace facility's help: 1 when it printed the ini
// template (TTRACE_HELP is set) and the program must end with 1, else 0.
int tt_reg_qsnap_app(context_ptr context);

#define QSNAP_DEBUG_CLASS 1

namespace QSnap {
constexpr const char* sourceBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') {
            base = p + 1;
        }
    }
    return base;
}
}  // namespace QSnap

// First statement of the tool's constructors and operations.
#define QSNAP_TRACE_ENTRY()                                                                   \
    ttrace_log(tt_qsnap_id, QSNAP_DEBUG_CLASS, "called function %s (file %s, line %d)\n", "", \
               QSnap::sourceBaseName(__FILE__), __LINE__)

#endif  // QSNAP_QSNAP_COMMON_H
