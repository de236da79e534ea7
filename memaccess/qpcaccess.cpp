/*
 * Reads and writes queue context records through a register gateway in the device's CR space, one
 * request at a time. A request enters through the get and set helpers or qpc_read and qpc_write,
 * and ends in qpc_drive_req, which takes the lock, loads the registers, starts the command, waits
 * for busy to clear, moves the record and gives the lock back. The handle carries the options, the
 * last control word and own_lock, which stays set when a request stops early so that
 * qpc_release_own_semaphore can free the gateway. Open a handle first; its options persist from
 * one request to the next.
 */
#include "qpcaccess.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "gw_poll.h"

namespace {

// Gateway register offsets from the block address (HQO_CRS_BASE_ADDR).
enum : u_int32_t {
    R_INDEX = 0x000,
    R_COMMAND = 0x004,
    R_MASK = 0x008,
    R_COMPARE = 0x00c,
    R_UNIT = 0x010,
    R_BYTE_ENABLE_3 = 0x020,  // byte-enable words, element 3 first
    R_BYTE_ENABLE_2 = 0x024,
    R_BYTE_ENABLE_1 = 0x028,
    R_BYTE_ENABLE_0 = 0x02c,
    R_DATA_WORD_0 = 0x1fc  // record word i at R_DATA_WORD_0 - 4 x i
};

// Control word at QPC_GW_CTRL.
constexpr u_int32_t kSem = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;
constexpr u_int32_t kReadCmd = 0x20000000u;
constexpr u_int32_t kOpcodeShift = 20;
constexpr u_int32_t kOpcodeMask = 0x0ff00000u;
constexpr u_int32_t kStatusMask = 0xffu;

// Index word: the record number with the source in bits 27-24.
constexpr u_int32_t kIndexNumberMask = 0xF0FFFFFFu;
constexpr u_int32_t kIndexSourceShift = 24;
constexpr u_int32_t kIndexSourceMask = 0x0F000000u;

// Command word.
constexpr u_int32_t kCmdLeShift = 16;  // 4 bits
constexpr u_int32_t kCmdInterruptBit = 21;
constexpr u_int32_t kCmdReadOpBit = 25;
constexpr u_int32_t kCmdDiscardBit = 26;
constexpr u_int32_t kCmdIndexReqBit = 27;
constexpr u_int32_t kCmdMoreBit = 28;
constexpr u_int32_t kCmdDontReplaceBit = 30;

constexpr u_int32_t kUnitIdShift = 16;      // unit word: the unit in bits 31-16
constexpr u_int32_t kMcgShiftMask = 0x1fu;  // CR QPC_MCG_SHIFT_ADDR: the index shift
constexpr u_int32_t kAllBytes = 0xFFFFFFFFu;

// Record words run downwards from the top of the window: word 0 is at base + 0x1fc, word 1 at base
// + 0x1f8 and word 31 at base + 0x180.
u_int32_t data_word(u_int32_t base, int i) { return base + R_DATA_WORD_0 - 4 * static_cast<u_int32_t>(i); }

// clang-format off
const char* const kErrNames[] = {
    "HQE_OK",
    "HQE_ERROR",
    "HQE_BAD_PARAMS",
    "HQE_CR_ERROR",
    "HQE_INVAL",
    "HQE_NOT_IMPLEMENTED",
    "HQE_TIMEOUT",
    "HQE_BAD_ALIGN",
    "HQE_GW_LOCKED",
    "HQE_LAST_STATUS",
    "HQE_LAST",
    "HQE_BAD_QP",
};
// clang-format on

bool is_write(const QpcReq* r) {
    // Opcodes 128 to 144 count as writes unless ReadOp is set. Everything else is driven as a
    // read, with kReadCmd in the control word and the record copied back afterwards.
    const int op = static_cast<int>(r->Opcode);
    return op >= 128 && op <= 144 && !r->ReadOp;
}

u_int32_t command_word(const QpcReq* r) {
    // Condition is not masked, so it has to stay below bit 16 or it would run into the LE field.
    // The flags keep just their lowest bit. An LE of 0xf on its own gives 0x000f0000.
    return static_cast<u_int32_t>(r->Condition) | ((static_cast<u_int32_t>(r->LE) & 0xf) << kCmdLeShift) |
           ((r->Interrupt & 1u) << kCmdInterruptBit) | ((r->ReadOp & 1u) << kCmdReadOpBit) |
           ((r->DiscardBit & 1u) << kCmdDiscardBit) | ((r->QpIndexReq & 1u) << kCmdIndexReqBit) |
           ((r->MoreCommand & 1u) << kCmdMoreBit) | ((r->DontHWRplace & 1u) << kCmdDontReplaceBit);
}

// Gives the gateway's lock back; the handle no longer holds it.
bool give_back(QpcAccess* qpc, u_int32_t ctl) {
    // own_lock is cleared after the write has succeeded, so a failed release can still be tried
    // again through qpc_release_own_semaphore.
    if (mwrite4(qpc->mf, ctl, 0) != 4) return false;
    qpc->own_lock = 0;
    return true;
}

}  // namespace

int qpc_opend(QpcAccess** qpc, mfile* mf) {
    if (!qpc) return HQE_ERROR;
    // The zeroed allocation leaves the unlisted options at 0, so the lock is respected and full
    // records are read until a caller changes that. On failure *qpc is left untouched.
    QpcAccess* q = static_cast<QpcAccess*>(calloc(1, sizeof(QpcAccess)));
    if (!q) return HQE_ERROR;
    q->mf = mf;
    q->opt[HQO_UNIT_ID] = QPC_DEFAULT_UNIT_ID;
    q->opt[HQO_FREE_ON_CLOSE] = 1;
    q->opt[HQO_CRS_BASE_ADDR] = QPCGW_LDB;
    q->opt[HQO_LOCK_RETRY] = QPC_DEFAULT_LOCK_RETRY;
    const char* name = "HMA_QPC_GW";
    // The environment picks the gateway block by exact, case-sensitive match. An unknown value
    // prints a warning and keeps the LDB default.
    if (const char* env = getenv(name)) {
        if (strcmp(env, "LDB") == 0) {
            q->opt[HQO_CRS_BASE_ADDR] = QPCGW_LDB;
        } else if (strcmp(env, "RX") == 0) {
            q->opt[HQO_CRS_BASE_ADDR] = QPCGW_RX;
        } else if (strcmp(env, "SXD") == 0) {
            q->opt[HQO_CRS_BASE_ADDR] = QPCGW_SXD;
        } else {
            fprintf(stderr, "-W- Bad value in env var %s (%s) expecting LDB|RX|SXD. Ignoring.\n", name, env);
        }
    }
    *qpc = q;
    return HQE_OK;
}

int qpc_close(QpcAccess* qpc) {
    if (!qpc) return HQE_ERROR;
    // With any other option value the handle stays allocated and remains the caller's to free. The
    // mfile is not closed here in either case.
    if (qpc->opt[HQO_FREE_ON_CLOSE] == 1) free(qpc);
    return HQE_OK;
}

int qpc_set_opt(QpcAccess* qpc, QpcOpt opt, u_int32_t val) {
    if (!qpc || static_cast<int>(opt) < 0 || opt > HQO_LAST) return HQE_BAD_PARAMS;
    qpc->opt[opt] = val;
    return HQE_OK;
}

int qpc_get_opt(QpcAccess* qpc, QpcOpt opt, u_int32_t* val) {
    if (!qpc || !val || static_cast<int>(opt) < 0 || opt > HQO_LAST) return HQE_BAD_PARAMS;
    *val = qpc->opt[opt];
    return HQE_OK;
}

int qpc_get_last_status(QpcAccess* qpc, u_int32_t* status) {
    if (!qpc || !status) return HQE_BAD_PARAMS;
    *status = qpc->last_status;
    return HQE_OK;
}

const char* qpc_err2str(int errCode) {
    // The names are indexed by code, so a new code needs its name at the matching position and
    // this upper bound moved along.
    if (errCode < 0 || errCode > HQE_BAD_QP) return "Unknown error";
    return kErrNames[errCode];
}

int qpc_clear_semaphore(QpcAccess* qpc) {
    if (!qpc) return HQE_BAD_PARAMS;
    // Writes zero to the control word whoever holds the lock; qpc_release_own_semaphore is the
    // variant that first checks own_lock.
    return give_back(qpc, qpc->opt[HQO_CRS_BASE_ADDR] + QPC_GW_CTRL) ? HQE_OK : HQE_CR_ERROR;
}

int qpc_release_own_semaphore(QpcAccess* qpc) {
    if (!qpc) return HQE_BAD_PARAMS;
    if (!qpc->own_lock) return HQE_OK;
    return qpc_clear_semaphore(qpc);
}

int qpc_drive_req(QpcAccess* qpc, QpcReq* Req, u_int32_t* data, int* status) {
    if (!qpc || !Req || !data) return HQE_ERROR;
    const bool write = is_write(Req);
    const u_int32_t B = qpc->opt[HQO_CRS_BASE_ADDR];
    const u_int32_t ctl = B + QPC_GW_CTRL;
    mfile* mf = qpc->mf;

    u_int32_t v = 0;
    if (mread4(mf, ctl, &v) != 4) return HQE_CR_ERROR;
    if (!qpc->opt[HQO_IGNORE_LOCK] && (v & kSem)) {
        // The retries follow each other without a pause. A count of 0 gives HQE_GW_LOCKED straight
        // after the first read found the lock held.
        const u_int32_t retries = qpc->opt[HQO_LOCK_RETRY];
        bool taken = false;
        for (u_int32_t i = 0; i < retries; ++i) {
            if (mread4(mf, ctl, &v) != 4) return HQE_CR_ERROR;
            if (!(v & kSem)) {
                taken = true;
                break;
            }
        }
        if (!taken) return HQE_GW_LOCKED;
    }
    // The read that found the lock free has taken it for this request.
    if (!(v & kSem)) qpc->own_lock = 1;

    auto w = [mf](u_int32_t addr, u_int32_t value) { return mwrite4(mf, addr, value) == 4; };
    // An opcode that is neither QpcRd nor a write goes out with the caller's byte enables; for a
    // write they are replaced by all ones further down.
    if (Req->Opcode != QpcRd) {
        if (!w(B + R_BYTE_ENABLE_0, Req->ByteEnable[0]) || !w(B + R_BYTE_ENABLE_1, Req->ByteEnable[1]) ||
            !w(B + R_BYTE_ENABLE_2, Req->ByteEnable[2]) || !w(B + R_BYTE_ENABLE_3, Req->ByteEnable[3])) {
            return HQE_CR_ERROR;
        }
    }
    // Bits 27-24 of QpNum are dropped to make room for the source: QpNum 0x123 with a source value
    // of 2 gives 0x02000123.
    const u_int32_t index = (Req->QpNum & kIndexNumberMask) |
                            ((static_cast<u_int32_t>(Req->Source) << kIndexSourceShift) & kIndexSourceMask);
    if (!w(B + R_COMMAND, command_word(Req)) || !w(B + R_COMPARE, Req->CompareOP) || !w(B + R_MASK, Req->Mask) ||
        !w(B + R_UNIT, qpc->opt[HQO_UNIT_ID] << kUnitIdShift) || !w(B + R_INDEX, index)) {
        return HQE_CR_ERROR;
    }
    if (write) {
        for (u_int32_t off : {R_BYTE_ENABLE_3, R_BYTE_ENABLE_2, R_BYTE_ENABLE_1, R_BYTE_ENABLE_0}) {
            if (!w(B + off, kAllBytes)) return HQE_CR_ERROR;
        }
        for (int i = 0; i < QPC_RECORD_WORDS; ++i) {
            // Each LE bit covers eight record words: 0x1 loads words 0 to 7 and 0xf loads words 0
            // to 31. Words outside the chosen groups are not written to the window.
            if ((Req->LE >> (i / 8)) & 1) {
                if (!w(data_word(B, i), data[i])) return HQE_CR_ERROR;
            }
        }
    }
    // This word goes out last because setting busy starts the command on the registers loaded
    // above. kSem stays set so the lock is kept while it runs. A write with opcode 128 gives
    // 0xC8000000.
    const u_int32_t start =
        kSem | kBusy | ((static_cast<u_int32_t>(Req->Opcode) << kOpcodeShift) & kOpcodeMask) | (write ? 0 : kReadCmd);
    if (!w(ctl, start)) return HQE_CR_ERROR;

    // The final control word lands in last_status, where qpc_get_last_status can fetch it later. A
    // timeout or access error returns with the lock still held and own_lock unchanged.
    const GwPoll poll = gw_poll_clear(mf, ctl, kBusy, QPC_BUSY_POLLS, &qpc->last_status);
    if (poll == GwPoll::CrError) return HQE_CR_ERROR;
    if (poll == GwPoll::Timeout) return HQE_TIMEOUT;
    v = qpc->last_status;

    // The status is handed out before it is judged, so the caller gets the code along with
    // HQE_BAD_QP. On that path data is not filled.
    if (status) *status = static_cast<int>(v & kStatusMask);
    if (v & kStatusMask) {
        return give_back(qpc, ctl) ? HQE_BAD_QP : HQE_CR_ERROR;
    }
    if (!write) {
        // Mode 0 copies the whole record, and mode 1 copies the words whose FastRead entry is 1,
        // leaving the other elements of data as they were. Any other mode copies nothing. The copy
        // must finish before the lock is given back, since the next holder may overwrite the
        // window.
        const u_int32_t fast = qpc->opt[HQO_FAST_READ];
        for (int i = 0; i < QPC_RECORD_WORDS; ++i) {
            if (fast == 0 || (fast == 1 && Req->FastRead[i] == 1)) {
                if (mread4(mf, data_word(B, i), &data[i]) != 4) return HQE_CR_ERROR;
            }
        }
    }
    return give_back(qpc, ctl) ? HQE_OK : HQE_CR_ERROR;
}

int qpc_read(QpcAccess* qpc, QpcReq* Req, u_int32_t* data, int* status) {
    return qpc_drive_req(qpc, Req, data, status);
}

int qpc_write(QpcAccess* qpc, QpcReq* Req, u_int32_t* data, int* status) {
    return qpc_drive_req(qpc, Req, data, status);
}

int qpc_get_contextf(QpcAccess* qpc, u_int32_t qpnum, u_int32_t* data, QpcSrc Source, u_int8_t* FastRead,
                     u_int8_t ignore_lock, int* status) {
    if (!qpc || !data || !FastRead) return HQE_ERROR;
    const u_int32_t index_request = qpc->opt[HQO_INDEX_REQUEST];
    if (Source == B0_Mcg) {
        u_int32_t shift = 0;
        // For this source the record index is the number shifted left by an amount read from the
        // device: number 5 with a shift of 2 becomes 20. The mask keeps the shift within 0 to 31,
        // which a 32-bit value allows.
        if (mread4(qpc->mf, QPC_MCG_SHIFT_ADDR, &shift) != 4) return HQE_CR_ERROR;
        qpnum <<= (shift & kMcgShiftMask);
    }
    QpcReq req;
    memset(&req, 0, sizeof(req));
    req.Opcode = QpcRd;
    req.QpNum = qpnum;
    req.Source = Source;
    req.QpIndexReq = static_cast<u_int8_t>(index_request & 0xff);
    memcpy(req.FastRead, FastRead, sizeof(req.FastRead));
    // This mode stays in the handle after the call; qpc_get_context sets it back to 0 before its
    // own request.
    qpc->opt[HQO_FAST_READ] = 1;
    // The lock is skipped for this request only.
    const u_int32_t saved_ignore = qpc->opt[HQO_IGNORE_LOCK];
    // A zero ignore_lock does not force locking: an HQO_IGNORE_LOCK already set on the handle
    // still applies.
    if (ignore_lock) qpc->opt[HQO_IGNORE_LOCK] = 1;
    int rc = qpc_read(qpc, &req, data, status);
    qpc->opt[HQO_IGNORE_LOCK] = saved_ignore;
    return rc;
}

int qpc_get_context(QpcAccess* qpc, u_int32_t qpnum, u_int32_t* data, QpcSrc Source) {
    if (!qpc || !data) return HQE_ERROR;
    QpcReq req;
    memset(&req, 0, sizeof(req));
    req.Opcode = QpcRd;
    req.QpNum = qpnum;
    req.Source = Source;
    qpc->opt[HQO_FAST_READ] = 0;
    // The status stays local; a caller that needs it after HQE_BAD_QP can use qpc_get_last_status.
    int status = 0;
    return qpc_read(qpc, &req, data, &status);
}

int qpc_set_context(QpcAccess* qpc, u_int32_t qpnum, u_int32_t* data, QpcSrc Source) {
    if (!qpc || !data) return HQE_ERROR;
    QpcReq req;
    memset(&req, 0, sizeof(req));
    req.Opcode = QpcWr;
    req.QpNum = qpnum;
    req.Source = Source;
    // Selects all four groups of eight words, so data must hold a complete record, not just the
    // changed fields.
    req.LE = 0xf;
    int status = 0;
    return qpc_write(qpc, &req, data, &status);
}

u_int64_t QPC_DEC(u_int32_t* data, int end, int start) {
    // Extracts bits start to end, both included, up to 64 of them. Bad arguments give 0, which
    // looks the same as a field holding 0.
    if (!data || start < 0 || end < start || end - start >= 64) return 0;
    u_int64_t v = 0;
    for (int b = end; b >= start; --b) {
        // Bit b is bit b % 32 of word b / 32, taken from the highest down. For end 35 and start
        // 30, with data[1] = 0x5 and data[0] = 0x80000000, the bits are 0101 then 10, giving 22.
        v = (v << 1) | ((data[b / 32] >> (b % 32)) & 1u);
    }
    return v;
}
