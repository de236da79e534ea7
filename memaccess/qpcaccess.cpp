#include "qpcaccess.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace {

constexpr u_int32_t kSem = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;

const char* const kErrNames[] = {"HQE_OK",         "HQE_ERROR",     "HQE_BAD_PARAMS",      "HQE_CR_ERROR",
                                 "HQE_INVAL",      "HQE_NOT_IMPLEMENTED", "HQE_TIMEOUT", "HQE_BAD_ALIGN",
                                 "HQE_GW_LOCKED",  "HQE_LAST_STATUS", "HQE_LAST",      "HQE_BAD_QP"};

bool is_write(const QpcReq* r) {
    const int op = static_cast<int>(r->Opcode);
    return op >= 128 && op <= 144 && !r->ReadOp;
}

u_int32_t command_word(const QpcReq* r) {
    return static_cast<u_int32_t>(r->Condition) | ((static_cast<u_int32_t>(r->LE) & 0xf) << 16) |
           ((r->Interrupt & 1u) << 21) | ((r->ReadOp & 1u) << 25) | ((r->DiscardBit & 1u) << 26) |
           ((r->QpIndexReq & 1u) << 27) | ((r->MoreCommand & 1u) << 28) | ((r->DontHWRplace & 1u) << 30);
}

// Gives the gateway's lock back; the handle no longer holds it.
bool give_back(QpcAccess* qpc, u_int32_t ctl) {
    if (mwrite4(qpc->mf, ctl, 0) != 4) return false;
    qpc->own_lock = 0;
    return true;
}

}  // namespace

int qpc_opend(QpcAccess** qpc, mfile* mf) {
    if (!qpc) return HQE_ERROR;
    QpcAccess* q = static_cast<QpcAccess*>(calloc(1, sizeof(QpcAccess)));
    if (!q) return HQE_ERROR;
    q->mf = mf;
    q->opt[HQO_UNIT_ID] = QPC_DEFAULT_UNIT_ID;
    q->opt[HQO_FREE_ON_CLOSE] = 1;
    q->opt[HQO_CRS_BASE_ADDR] = QPCGW_LDB;
    q->opt[HQO_LOCK_RETRY] = QPC_DEFAULT_LOCK_RETRY;
    const char* name = "HMA_QPC_GW";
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
    if (errCode < 0 || errCode > HQE_BAD_QP) return "Unknown error";
    return kErrNames[errCode];
}

int qpc_clear_semaphore(QpcAccess* qpc) {
    if (!qpc) return HQE_BAD_PARAMS;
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
    // A free lock read here is this request's from its next write on.
    if (!(v & kSem)) qpc->own_lock = 1;

    auto w = [mf](u_int32_t addr, u_int32_t value) { return mwrite4(mf, addr, value) == 4; };
    if (Req->Opcode != QpcRd) {
        if (!w(B + 0x2c, Req->ByteEnable[0]) || !w(B + 0x28, Req->ByteEnable[1]) ||
            !w(B + 0x24, Req->ByteEnable[2]) || !w(B + 0x20, Req->ByteEnable[3])) {
            return HQE_CR_ERROR;
        }
    }
    const u_int32_t index = (Req->QpNum & 0xF0FFFFFFu) | ((static_cast<u_int32_t>(Req->Source) << 24) & 0x0F000000u);
    if (!w(B + 0x4, command_word(Req)) || !w(B + 0xc, Req->CompareOP) || !w(B + 0x8, Req->Mask) ||
        !w(B + 0x10, qpc->opt[HQO_UNIT_ID] << 16) || !w(B + 0x0, index)) {
        return HQE_CR_ERROR;
    }
    if (write) {
        for (u_int32_t off : {0x20u, 0x24u, 0x28u, 0x2cu}) {
            if (!w(B + off, 0xFFFFFFFFu)) return HQE_CR_ERROR;
        }
        for (int i = 0; i < QPC_RECORD_WORDS; ++i) {
            if ((Req->LE >> (i / 8)) & 1) {
                if (!w(B + 0x1fc - 4 * i, data[i])) return HQE_CR_ERROR;
            }
        }
    }
    const u_int32_t start = 0xC0000000u | ((static_cast<u_int32_t>(Req->Opcode) << 20) & 0x0FF00000u) |
                            (write ? 0 : 0x20000000u);
    if (!w(ctl, start)) return HQE_CR_ERROR;

    bool done = false;
    // A completion seen on the last allowed read counts as a completion.
    for (int i = 0; i < QPC_BUSY_POLLS; ++i) {
        if (mread4(mf, ctl, &v) != 4) return HQE_CR_ERROR;
        qpc->last_status = v;
        if (!(v & kBusy)) {
            done = true;
            break;
        }
    }
    if (!done) return HQE_TIMEOUT;

    if (status) *status = static_cast<int>(v & 0xff);
    if (v & 0xff) {
        return give_back(qpc, ctl) ? HQE_BAD_QP : HQE_CR_ERROR;
    }
    if (!write) {
        const u_int32_t fast = qpc->opt[HQO_FAST_READ];
        for (int i = 0; i < QPC_RECORD_WORDS; ++i) {
            if (fast == 0 || (fast == 1 && Req->FastRead[i] == 1)) {
                if (mread4(mf, B + 0x1fc - 4 * i, &data[i]) != 4) return HQE_CR_ERROR;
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
        if (mread4(qpc->mf, QPC_MCG_SHIFT_ADDR, &shift) != 4) return HQE_CR_ERROR;
        qpnum <<= (shift & 0x1f);
    }
    QpcReq req;
    memset(&req, 0, sizeof(req));
    req.Opcode = QpcRd;
    req.QpNum = qpnum;
    req.Source = Source;
    req.QpIndexReq = static_cast<u_int8_t>(index_request & 0xff);
    memcpy(req.FastRead, FastRead, sizeof(req.FastRead));
    qpc->opt[HQO_FAST_READ] = 1;
    // The lock is skipped for this request only.
    const u_int32_t saved_ignore = qpc->opt[HQO_IGNORE_LOCK];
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
    req.LE = 0xf;
    int status = 0;
    return qpc_write(qpc, &req, data, &status);
}

u_int64_t QPC_DEC(u_int32_t* data, int end, int start) {
    if (!data || start < 0 || end < start || end - start >= 64) return 0;
    u_int64_t v = 0;
    for (int b = end; b >= start; --b) {
        v = (v << 1) | ((data[b / 32] >> (b % 32)) & 1u);
    }
    return v;
}
