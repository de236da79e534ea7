// QPC gateway: reads and writes the 32-word hardware context records of a
// Ferrox-family adapter by source and index, through a register block in
// CR space. Data words are handed over as CR words, unswapped.
#ifndef MEMACCESS_QPCACCESS_H
#define MEMACCESS_QPCACCESS_H

#include <sys/types.h>

#include "dvio.h"

typedef enum QpcOpt {
    HQO_IGNORE_LOCK = 0,
    HQO_LOCK_RETRY = 1,
    HQO_QPC_GW_ID = 2,
    HQO_UNIT_ID = 3,
    HQO_FREE_ON_CLOSE = 4,
    HQO_FAST_READ = 5,
    HQO_CRS_BASE_ADDR = 6,
    HQO_INDEX_REQUEST = 7,
    HQO_LAST = 8
} QpcOpt;

enum { QPC_OPT_SLOTS = 9 };

typedef enum QpcGwAddr { QPCGW_SXD = 0x1e600, QPCGW_LDB = 0x34800, QPCGW_RX = 0x68800 } QpcGwAddr;

typedef enum QpcSrc { QSnd = 0, QRcv = 1, QCmp = 2, QSrq = 3, QEqe = 4, RDB = 5, B0_Mcg = 6 } QpcSrc;

typedef enum QpcOpcode {
    QpcRd = 65,
    QpcWr = 129,
    QpAdd = 130,
    QpSub = 131,
    QpAnd = 132,
    QpcOr = 133,
    QpXor = 134,
    FtcAd = 194,
    FtcSb = 195,
    FtcAnd = 196,
    FtcOr = 197,
    FtcXo = 198
} QpcOpcode;

typedef enum QpcError {
    HQE_OK = 0,
    HQE_ERROR = 1,
    HQE_BAD_PARAMS = 2,
    HQE_CR_ERROR = 3,
    HQE_INVAL = 4,
    HQE_NOT_IMPLEMENTED = 5,
    HQE_TIMEOUT = 6,
    HQE_BAD_ALIGN = 7,
    HQE_GW_LOCKED = 8,
    HQE_LAST_STATUS = 9,
    HQE_LAST = 10,
    HQE_BAD_QP = 11
} QpcError;

enum {
    QPC_RECORD_WORDS = 32,
    QPC_GW_CTRL = 0x100,
    QPC_GW_DATA = 0x180,  // record window; data word i at 0x1FC - 4 x i
    QPC_BUSY_POLLS = 5000,
    QPC_DEFAULT_LOCK_RETRY = 20,
    QPC_DEFAULT_UNIT_ID = 0xff13,
    QPC_MCG_SHIFT_ADDR = 0x44240
};

typedef struct QpcReq {
    u_int32_t ByteEnable[4];
    u_int8_t Condition;
    u_int32_t CompareOP;
    u_int32_t Mask;
    QpcOpcode Opcode;
    u_int32_t QpNum;
    u_int8_t FastRead[32];
    QpcSrc Source;
    u_int8_t LE;
    u_int8_t MoreCommand;
    u_int8_t QpIndexReq;
    u_int8_t Interrupt;
    u_int8_t DontHWRplace;
    u_int8_t ReadOp;
    u_int8_t DiscardBit;
} QpcReq;

typedef struct QpcAccess {
    mfile* mf;
    u_int32_t opt[QPC_OPT_SLOTS];
    u_int32_t last_status;
    // Set while a request of this handle holds the gateway's lock.
    int own_lock;
} QpcAccess;

int qpc_opend(QpcAccess** qpc, mfile* mf);
int qpc_close(QpcAccess* qpc);
int qpc_set_opt(QpcAccess* qpc, QpcOpt opt, u_int32_t val);
int qpc_get_opt(QpcAccess* qpc, QpcOpt opt, u_int32_t* val);
int qpc_get_last_status(QpcAccess* qpc, u_int32_t* status);
const char* qpc_err2str(int errCode);
int qpc_clear_semaphore(QpcAccess* qpc);
// Frees the gateway's lock only when a request of this handle took it and
// did not give it back (a request cut short by a signal or an error);
// HQE_OK when there was nothing to free.
int qpc_release_own_semaphore(QpcAccess* qpc);

int qpc_drive_req(QpcAccess* qpc, QpcReq* Req, u_int32_t* data, int* status);
int qpc_read(QpcAccess* qpc, QpcReq* Req, u_int32_t* data, int* status);
int qpc_write(QpcAccess* qpc, QpcReq* Req, u_int32_t* data, int* status);

int qpc_get_context(QpcAccess* qpc, u_int32_t qpnum, u_int32_t* data, QpcSrc Source);
int qpc_get_contextf(QpcAccess* qpc, u_int32_t qpnum, u_int32_t* data, QpcSrc Source, u_int8_t* FastRead,
                     u_int8_t ignore_lock, int* status);
int qpc_set_context(QpcAccess* qpc, u_int32_t qpnum, u_int32_t* data, QpcSrc Source);

// Bits start..end (inclusive, at most 64, in one word or two consecutive
// words) of a word array, bit b being bit b mod 32 of word b / 32.
u_int64_t QPC_DEC(u_int32_t* data, int end, int start);

#endif
