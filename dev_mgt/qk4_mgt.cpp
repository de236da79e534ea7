// The Skelda IV (Kurren) switch module: port LEDs, port map, the FDB and
// SL2VL gateways, and the four thermal diodes.
//
// Gateways (FDB and SL2VL alike): word 0 is the command word (bit 31 in
// use, bit 30 busy, bit 29 read, the command fields below them), the data
// words follow. An operation that took a gateway releases it on every way
// out, and checks all its inputs before its first write.
#include "qk4_mgt.h"

#include <stddef.h>

#include <initializer_list>

#include "cr_access.h"
#include "dm_time.h"
#include "gw_poll.h"

namespace {

constexpr u_int32_t kSnnWord = 0x6a874;  // bits 2..0
constexpr u_int32_t kInUse = 1u << 31;
constexpr u_int32_t kBusy = 1u << 30;
constexpr u_int32_t kReadOp = 1u << 29;
constexpr int kGwPolls = 1000;

// FDB gateways: command at +0, data high at +8, low at +12.
constexpr u_int32_t kFdbHi = 8, kFdbLo = 12;
// Valid gateway indexes are 0 to 5; a 6 in the table below marks an SNN that does not exist for
// that SNN count.
constexpr u_int32_t kNoGw = 6;
// The index ends at bit 28, right below the read bit: an index of 0x800 shifted by 18 would set
// bit 29 and turn a write into a read.
constexpr u_int32_t kMcIndexShift = 18, kMcIndexMax = 0x7ff;   // 11 bits
constexpr u_int32_t kUcIndexShift = 16, kUcIndexMax = 0x1fff;  // 13 bits
// In a pair the index is (L / 8) * 4 + (L & 3), so the largest L / 8 gives 0x1ff * 4 + 3 = 0x7ff,
// exactly the 11-bit limit.
constexpr u_int32_t kMcPairLidMax = 0x1ff;                     // L / 8 in 9 bits
constexpr u_int32_t kUcPortBits = 6, kUcPortMax = 63;
// Four 6-bit ports sit 9 bits apart. The fourth covers bits 27 to 32 and so crosses into the high
// data word, which is why entries are handled as 64-bit values.
constexpr u_int32_t kUcPortShift[4] = {0, 9, 18, 27};

// SL2VL gateways: the command field (7 bits) at 28..22, five data words from +12.
constexpr u_int32_t kSl2vlFieldShift = 22;
constexpr u_int32_t kSl2vlData = 12;
// Five words give 40 four-bit slots, of which the 37 hardware ports use the first 37.
constexpr int kSl2vlWords = 5;
// Ports 0 to 35 fill clusters 0 to 5; port 36 is alone in cluster 6, and sl2vl_target gives it a
// different field layout.
constexpr u_int32_t kPortsPerCluster = 6;
constexpr u_int32_t kVlMax = 15;

// Port-map entries: ib port 21..16, snn 24..22.
constexpr u_int32_t kIbPortStart = 16, kIbPortLen = 6, kSnnStart = 22, kSnnLen = 3;

// Diodes.
constexpr u_int32_t kFusedWord = 0x60974;  // bit 0: fuses programmed
constexpr u_int32_t kFuse1Word = 0xf04c8;  // f1 at 29..20
constexpr u_int32_t kFuse2Word = 0xf04c4;  // f2 at 24..15
// Used when no usable fuse calibration exists: a raw code of 700 gives 385 - 700 * 527 / 1024,
// about 24.7 degrees.
constexpr u_int32_t kUnfusedSlope = 527, kUnfusedOffset = 385;
constexpr u_int64_t kPllSettleUs = 100;

// Gateway indexes for LIDs with bit 2 clear (even) and set (odd). Equal members mean that one
// gateway serves both halves, which also changes how fdb_target forms the index.
struct GwPair {
    u_int32_t even, odd;
};

// Row = SNN count - 1, column = SNN.
// clang-format off
constexpr GwPair g_fdb_gw_per_snn_num[QK4_MAX_SNN][QK4_MAX_SNN] = {
    //  SNN 0   SNN 1   SNN 2   SNN 3   SNN 4   SNN 5
    {{0, 1}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}},  // 1 SNN
    {{0, 3}, {1, 4}, {6, 6}, {6, 6}, {6, 6}, {6, 6}},  // 2 SNNs
    {{0, 3}, {1, 4}, {2, 5}, {6, 6}, {6, 6}, {6, 6}},  // 3 SNNs
    {{0, 3}, {1, 4}, {2, 2}, {5, 5}, {6, 6}, {6, 6}},  // 4 SNNs
    {{0, 3}, {1, 1}, {2, 2}, {5, 5}, {4, 4}, {6, 6}},  // 5 SNNs
    {{0, 0}, {1, 1}, {2, 2}, {5, 5}, {4, 4}, {3, 3}},  // 6 SNNs
};
// clang-format on
// The pairs a write on a single-SNN device also updates.
constexpr GwPair g_alternative_snn0_gw[2] = {{2, 3}, {4, 5}};
// The SNN's own pair plus the two alternative ones, so this must stay one more than the length of
// g_alternative_snn0_gw.
constexpr int kWritePasses = 3;

// The diodes: register base and name.
// clang-format off
constexpr u_int32_t g_pll_base_addr[QK4_NUM_DIODES] = {
    QK4CRA_PLL_CLUSTER1,
    QK4CRA_PLL_CLUSTER4,
    QK4CRA_MISC_TERMAL_DIODE,
    QK4CRA_TGU_TERMAL_DIODE,
};
// Same order as g_pll_base_addr; qk4_term_diode_get uses one index for the address, the name and
// the output record.
const char* const termal_dioder_name[QK4_NUM_DIODES] = {
    "cluster_1",
    "cluster_4",
    "yu",
    "tgu",
};
// clang-format on

bool rd(mfile* mf, u_int32_t addr, u_int32_t* v) { return mread4(mf, addr, v) == 4; }
bool wr(mfile* mf, u_int32_t addr, u_int32_t v) { return mwrite4(mf, addr, v) == 4; }

// The result of a gateway poll, with the code its timeout stands for.
qk4_err_t poll_result(GwPoll p, qk4_err_t timeout) {
    // An access error keeps its own code, while a timeout means GW_LOCKED when taking a gateway
    // and GW_TIMEOUT when running a command.
    switch (p) {
        case GwPoll::Done:
            return QK4E_OK;
        case GwPoll::CrError:
            return QK4E_CR_ERROR;
        case GwPoll::Timeout:
            break;
    }
    return timeout;
}

// Waits for the in-use bit to read clear. No write is made here; gw_exec sets the bit again with
// each command.
qk4_err_t gw_lock(mfile* mf, u_int32_t gw) {
    u_int32_t w = 0;
    return poll_result(gw_poll_clear(mf, gw, kInUse, kGwPolls, &w), QK4E_GW_LOCKED);
}

// Data words must be in place before this call, since setting busy starts the command. The in-use
// bit goes into the same write so that the gateway stays taken while the command runs and
// afterwards.
qk4_err_t gw_exec(mfile* mf, u_int32_t gw, u_int32_t cmd) {
    if (!wr(mf, gw, cmd | kInUse | kBusy)) return QK4E_CR_ERROR;
    u_int32_t w = 0;
    return poll_result(gw_poll_clear(mf, gw, kBusy, kGwPolls, &w), QK4E_GW_TIMEOUT);
}

qk4_err_t gw_unlock(mfile* mf, u_int32_t gw) { return wr(mf, gw, 0) ? QK4E_OK : QK4E_CR_ERROR; }

// A taken gateway, released when the operation ends however it ends.
class HeldGw {
public:
    // Construction touches no hardware; the gateway is owned only after take() succeeds or adopt()
    // is called.
    HeldGw(mfile* mf, u_int32_t gw) : mf_(mf), gw_(gw) {}
    // Covers the error returns. The unlock result is dropped here, so success paths call release()
    // to report it.
    ~HeldGw() {
        if (held_) gw_unlock(mf_, gw_);
    }
    // A copy would unlock the same gateway a second time, possibly after somebody else had taken
    // it.
    HeldGw(const HeldGw&) = delete;
    HeldGw& operator=(const HeldGw&) = delete;
    qk4_err_t take() {
        const qk4_err_t rc = gw_lock(mf_, gw_);
        // After a failed take the destructor must not write, or it would clear a gateway that
        // another user holds.
        held_ = rc == QK4E_OK;
        return rc;
    }
    // Held already by the caller's sequence.
    void adopt() { held_ = true; }
    // Keeps the gateway taken for the rest of the caller's sequence.
    void keep() { held_ = false; }
    qk4_err_t release() {
        // Cleared before the unlock, so the destructor does not repeat it even when the write
        // fails.
        held_ = false;
        return gw_unlock(mf_, gw_);
    }

private:
    mfile* mf_;
    u_int32_t gw_;
    bool held_ = false;
};

struct FdbTarget {
    u_int32_t gw;   // gateway address
    u_int32_t cmd;  // command fields
};

// Gateway and command of one pass; BAD_PARAM when the LID does not fit the
// index field (its high bits would steer other command bits).
qk4_err_t fdb_target(int mc, u_int32_t lid, GwPair pair, FdbTarget* t) {
    u_int32_t gw = 0, index = 0;
    // With one gateway for both halves the LID is used whole: multicast LID 13 has index 13,
    // unicast LID 12 has index 12 / 4 = 3.
    if (pair.even == pair.odd) {
        gw = pair.even;
        index = mc ? lid : lid / 4;
        if (index > (mc ? kMcIndexMax : kUcIndexMax)) return QK4E_BAD_PARAM;
    } else {
        // Bit 2 of the LID picks the gateway and is then dropped from the index. With the pair {0,
        // 3}, unicast LID 12 goes to gateway 3 with index 12 / 8 = 1, and multicast LID 13 to
        // gateway 3 with index 1 * 4 + 1 = 5.
        gw = (lid & 4) ? pair.odd : pair.even;
        if (mc) {
            if (lid / 8 > kMcPairLidMax) return QK4E_BAD_PARAM;
            index = (lid / 8) * 4 + (lid & 3);
        } else {
            index = lid / 8;
            if (index > kUcIndexMax) return QK4E_BAD_PARAM;
        }
    }
    if (gw >= kNoGw) return QK4E_BAD_SNN;
    t->gw = (mc ? QK4CRA_MC_FDB_GW : QK4CRA_UC_FDB_GW) + gw * QK4CRS_FDB_GW;
    t->cmd = index << (mc ? kMcIndexShift : kUcIndexShift);
    return QK4E_OK;
}

// Every pass of one FDB operation, checked before anything is written.
qk4_err_t fdb_plan(int mc, int rw, u_int32_t snn, u_int32_t lid, u_int32_t snn_count, FdbTarget* out, int* passes) {
    // A unicast entry holds the ports of four consecutive LIDs, so its LID must be a multiple of
    // 4. Multicast entries are per LID and take any value.
    if ((!mc && lid % 4) || snn >= QK4_MAX_SNN) return QK4E_BAD_PARAM;
    // This also turns away a count of 0, which would make the row index snn_count - 1 wrap around
    // below.
    if (snn >= snn_count) return QK4E_BAD_SNN;
    *passes = rw ? 1 : kWritePasses;
    // The alternative pairs belong to other SNNs once there are several.
    if (!rw && snn_count != 1) return QK4E_MULTI_SNN_NOT_SUPPORTED;
    for (int p = 0; p < *passes; ++p) {
        // Pass 0 uses the SNN's own pair, passes 1 and 2 the alternatives. A write to unicast LID
        // 4 on a single-SNN device therefore goes through gateways 1, 3 and 5.
        const GwPair pair = p == 0 ? g_fdb_gw_per_snn_num[snn_count - 1][snn] : g_alternative_snn0_gw[p - 1];
        const qk4_err_t rc = fdb_target(mc, lid, pair, &out[p]);
        if (rc != QK4E_OK) return rc;
    }
    return QK4E_OK;
}

qk4_err_t fdb_run(mfile* mf, int rw, const FdbTarget& t, u_int64_t* data) {
    // One pass: take the gateway, load the data for a write, run the command, fetch the data for a
    // read, release. Every early return after the take leaves the release to the destructor.
    HeldGw held(mf, t.gw);
    qk4_err_t rc = held.take();
    if (rc != QK4E_OK) return rc;
    if (!rw && (!wr(mf, t.gw + kFdbLo, static_cast<u_int32_t>(*data)) ||
                !wr(mf, t.gw + kFdbHi, static_cast<u_int32_t>(*data >> 32)))) {
        return QK4E_CR_ERROR;
    }
    rc = gw_exec(mf, t.gw, t.cmd | (rw ? kReadOp : 0));
    if (rc != QK4E_OK) return rc;
    if (rw) {
        u_int32_t lo = 0, hi = 0;
        // The reply is fetched while the gateway is still held, before another user can overwrite
        // the data words.
        if (!rd(mf, t.gw + kFdbLo, &lo) || !rd(mf, t.gw + kFdbHi, &hi)) return QK4E_CR_ERROR;
        *data = static_cast<u_int64_t>(hi) << 32 | lo;
    }
    return held.release();
}

qk4_err_t fdb_op(mfile* mf, int mc, int rw, u_int32_t snn, u_int32_t lid, u_int32_t snn_count, u_int64_t* data) {
    FdbTarget t[kWritePasses];
    int passes = 0;
    qk4_err_t rc = fdb_plan(mc, rw, snn, lid, snn_count, t, &passes);
    // Each pass takes and releases its own gateway. The first failure ends the loop, and passes
    // already written are not undone.
    for (int p = 0; rc == QK4E_OK && p < passes; ++p) rc = fdb_run(mf, rw, t[p], data);
    return rc;
}

// Checks a unicast block and gives the SNN count.
qk4_err_t uc_block_plan(mfile* mf, int rw, u_int32_t snn, u_int32_t base_lid, u_int32_t block_size,
                        const u_int8_t* hw_ports, u_int32_t* snn_count) {
    // An empty block needs no port array and succeeds further down without any device access,
    // leaving the SNN count unset; the callers' loops then do not run.
    if (!mf || (block_size && !hw_ports) || block_size % 4) return QK4E_BAD_PARAM;
    if (!rw) {
        for (u_int32_t i = 0; i < block_size; ++i) {
            if (hw_ports[i] > kUcPortMax) return QK4E_BAD_PARAM;
        }
    }
    if (block_size == 0) return QK4E_OK;
    // Keeps base_lid + k from wrapping round to low LIDs in the loops here and in the callers.
    if (base_lid > 0xffffffffu - block_size) return QK4E_BAD_PARAM;
    qk4_err_t rc = qk4_get_snn_num(mf, snn_count);
    // Plans every group of four into scratch targets only, so a LID that does not fit at the end
    // of the block is found before the first group is written.
    for (u_int32_t k = 0; rc == QK4E_OK && k < block_size; k += 4) {
        FdbTarget t[kWritePasses];
        int passes = 0;
        rc = fdb_plan(0, rw, snn, base_lid + k, *snn_count, t, &passes);
    }
    return rc;
}

// SL2VL gateway and command field of (SL, source hardware port).
qk4_err_t sl2vl_target(u_int32_t sl, u_int32_t hw_port, u_int32_t* gw, u_int32_t* field) {
    if (sl >= QK4_NUM_SL || hw_port >= QK4_NUM_HW_PORTS) return QK4E_BAD_PARAM;
    // For port 14 and SL 3 the cluster is 2, the gateway 0xb0b00 + 2 * 32 = 0xb0b40 and the field
    // (14 - 12) * 16 + 3 = 35. Port 36 with SL 3 uses cluster 6 and field 24. The largest fields,
    // 95 and 120, both fit in 7 bits.
    const u_int32_t cluster = hw_port / kPortsPerCluster;
    *gw = QK4CRA_SL2VL_GW + cluster * QK4CRS_SL2VL_GW;
    *field = cluster == 6 ? sl * 8 : (hw_port - cluster * kPortsPerCluster) * 16 + sl;
    return QK4E_OK;
}

// Run before any write, because pack_vls masks to four bits and would silently turn a VL of 16
// into 0.
bool vls_fit(const u_int8_t* vls, int n) {
    for (int i = 0; i < n; ++i) {
        if (vls[i] > kVlMax) return false;
    }
    return true;
}

// VL i is bits 4i mod 32 + 3 .. 4i mod 32 of data word 4 - i / 8.
void pack_vls(const u_int8_t* vls, u_int32_t* words) {
    // The words are built by OR, so they start at zero, which also leaves the three spare slots
    // zero. VL 10 lands in word 3 at bits 11..8, VL 36 in word 0 at bits 19..16.
    for (int j = 0; j < kSl2vlWords; ++j) words[j] = 0;
    for (int i = 0; i < QK4_NUM_HW_PORTS; ++i) words[4 - i / 8] |= static_cast<u_int32_t>(vls[i] & 0xf) << (4 * i % 32);
}

void unpack_vls(const u_int32_t* words, u_int8_t* vls) {
    for (int i = 0; i < QK4_NUM_HW_PORTS; ++i) vls[i] = static_cast<u_int8_t>((words[4 - i / 8] >> (4 * i % 32)) & 0xf);
}

// Coefficients of temperature = b - code * a / 1024, in whole numbers.
struct DiodeParams {
    u_int32_t a, b;
};

// The defaults are stored first, so an unfused device or unusable fuses still return OK with a
// working pair; only a failed read is an error.
qk4_err_t get_param_for_temp_calc(mfile* mf, DiodeParams* p) {
    u_int32_t fused = 0, w1 = 0, w2 = 0;
    p->a = kUnfusedSlope;
    p->b = kUnfusedOffset;
    if (!rd(mf, kFusedWord, &fused)) return QK4E_CR_ERROR;
    if (!(fused & 1)) return QK4E_OK;
    if (!rd(mf, kFuse1Word, &w1) || !rd(mf, kFuse2Word, &w2)) return QK4E_CR_ERROR;
    const u_int32_t f1 = bf_get(w1, 20, 10);  // code at 25 degrees
    const u_int32_t f2 = bf_get(w2, 15, 10);  // code at 70 degrees
    // Codes fall as the temperature rises; other fuses give no calibration.
    if (f1 <= f2) return QK4E_OK;
    // Fits the line through (f1, 25) and (f2, 70), with 46080 = 45 * 1024. For f1 = 700 and f2 =
    // 610, a = 46080 / 90 = 512 and b = 33750 / 90 = 375, which gives back 375 - 350 = 25 and 375
    // - 305 = 70 degrees. The check above keeps the unsigned difference from being zero or
    // wrapping; both divisions truncate.
    p->a = 46080 / (f1 - f2);
    p->b = (70 * f1 - 25 * f2) / (f1 - f2);
    return QK4E_OK;
}

qk4_err_t fill_term_diode_data(mfile* mf, u_int32_t addr, const DiodeParams& p, term_diode_data* d) {
    u_int32_t w0 = 0, w8 = 0, w12 = 0;
    if (!rd(mf, addr, &w0)) return QK4E_CR_ERROR;
    // The caller set the name beforehand, and the reset of the record would lose it.
    const char* name = d->name;
    *d = term_diode_data();
    d->name = name;
    // With bit 5 clear the record stays zeroed with active at 0 and the call still succeeds, so
    // callers must look at active before using the temperature.
    if (!((w0 >> 5) & 1)) return QK4E_OK;
    if (!rd(mf, addr + 8, &w8) || !rd(mf, addr + 12, &w12)) return QK4E_CR_ERROR;
    const u_int32_t raw = w8 & 0x3ff;
    const u_int32_t code = w12 & 0x3ff;
    d->raw_temperature = static_cast<int>(raw);
    d->temperature = static_cast<float>(p.b) - static_cast<float>(raw * p.a) / 1024.0f;
    // The threshold is stored as a diode code too, so it takes the same conversion, and a lower
    // code means a higher temperature limit.
    d->threshold = static_cast<float>(p.b) - static_cast<float>(code * p.a) / 1024.0f;
    d->shutdown_en = (w12 >> 10) & 1;
    d->thresh_en = (w0 >> 6) & 1;
    d->active = 1;
    return QK4E_OK;
}

}  // namespace

// Texts are indexed by the qk4_err_t value, so a new code needs its text at the same position and
// QK4E_LAST moved up.
const char* qk4_err2str(int code) {
    // clang-format off
    static const char* const texts[] = {
        "OK",
        "BAD_PARAM",
        "NOT_IMPLEMENTED",
        "CR_ERROR",
        "GW_LOCKED",
        "GW_TIMEOUT",
        "BAD_SNN",
        "BAD_PORT",
        "BAD_FW_CONF",
        "MULTI_SNN_NOT_SUPPORTED",
    };
    // clang-format on
    return code >= 0 && code < QK4E_LAST ? texts[code] : "UNKNOWN_ERR_CODE";
}

qk4_err_t qk4_get_snn_num(mfile* mf, u_int32_t* snn_num) {
    if (!mf || !snn_num) return QK4E_BAD_PARAM;
    u_int32_t w = 0;
    if (!rd(mf, kSnnWord, &w)) return QK4E_CR_ERROR;
    *snn_num = w & 7;
    // Counts of 0 and 7 are refused, which keeps snn_count - 1 a valid row of the gateway table.
    // The output has been written even when this fails.
    return *snn_num >= 1 && *snn_num <= QK4_MAX_SNN ? QK4E_OK : QK4E_BAD_FW_CONF;
}

// Only the device pointer is checked and the output is never written, so a caller must test the
// result first.
qk4_err_t qk4_get_ports_per_snn(mfile* mf, u_int32_t*) { return mf ? QK4E_NOT_IMPLEMENTED : QK4E_BAD_PARAM; }

qk4_err_t qk4_portmap_ib2hw(mfile* mf, u_int32_t, u_int32_t, u_int32_t*) {
    return mf ? QK4E_NOT_IMPLEMENTED : QK4E_BAD_PARAM;
}

qk4_err_t qk4_portmap_hw2ib(mfile* mf, u_int32_t hw_port, u_int32_t* snn, u_int32_t* ib_port) {
    if (!mf || !snn || !ib_port || hw_port >= QK4_NUM_HW_PORTS) return QK4E_BAD_PARAM;
    // The map's base address and entry size come from the device itself. An entry of 0x00850000
    // would decode to ib port 5 and SNN 2.
    u_int32_t base = 0, size = 0, w = 0;
    if (!rd(mf, QK4CRA_PORTS_DB_BASE_ADDR, &base) || !rd(mf, QK4CRA_PORTS_DB_SIZE_ADDR, &size) ||
        !rd(mf, base + hw_port * size, &w)) {
        return QK4E_CR_ERROR;
    }
    *ib_port = bf_get(w, kIbPortStart, kIbPortLen);
    *snn = bf_get(w, kSnnStart, kSnnLen);
    // Both outputs are already stored here, so after BAD_FW_CONF they hold the out-of-range
    // values.
    return *ib_port >= 1 && *ib_port <= QK4_NUM_PORTS && *snn < QK4_MAX_SNN ? QK4E_OK : QK4E_BAD_FW_CONF;
}

qk4_err_t qk4_get_port_leds(mfile* mf, u_int64_t* phys_up, u_int64_t* log_up) {
    if (!mf || !phys_up || !log_up) return QK4E_BAD_PARAM;
    *phys_up = *log_up = 0;
    u_int32_t w[3];
    for (int i = 0; i < 3; ++i) {
        if (!rd(mf, QK4CRA_PORT_LEDS + 4 * i, &w[i])) return QK4E_CR_ERROR;
    }
    // The 72 LED bits run on across the three words, two per port. For p = 20 the physical LED is
    // number 40, word 1 bit 8, and the logical one is bit 9; both results go to bit 20 of their
    // masks.
    auto led = [&w](u_int32_t n) { return static_cast<u_int64_t>((w[n / 32] >> (n % 32)) & 1); };
    for (u_int32_t p = 0; p < QK4_NUM_PORTS; ++p) {
        *phys_up |= led(2 * p) << p;
        *log_up |= led(2 * p + 1) << p;
    }
    return QK4E_OK;
}

qk4_err_t qk4_op_fdb_block(mfile* mf, int mc_uc, int rw, u_int32_t snn, u_int32_t base_lid, u_int64_t* gw_data) {
    if (!mf || !gw_data) return QK4E_BAD_PARAM;
    // Repeats a check of fdb_plan so that a bad request is refused before the SNN count is read
    // from the device.
    if ((!mc_uc && base_lid % 4) || snn >= QK4_MAX_SNN) return QK4E_BAD_PARAM;
    u_int32_t count = 0;
    const qk4_err_t rc = qk4_get_snn_num(mf, &count);
    return rc != QK4E_OK ? rc : fdb_op(mf, mc_uc, rw, snn, base_lid, count, gw_data);
}

qk4_err_t qk4_set_mcfdb_entry(mfile* mf, u_int32_t snn, u_int32_t base_lid, u_int64_t* mc_entry) {
    return qk4_op_fdb_block(mf, 1, 0, snn, base_lid, mc_entry);
}

qk4_err_t qk4_get_mcfdb_entry(mfile* mf, u_int32_t snn, u_int32_t base_lid, u_int64_t* mc_entry) {
    return qk4_op_fdb_block(mf, 1, 1, snn, base_lid, mc_entry);
}

qk4_err_t qk4_set_ucfdb_block(mfile* mf, u_int32_t snn, u_int32_t base_lid, u_int32_t block_size, u_int8_t* hw_ports) {
    u_int32_t count = 0;
    qk4_err_t rc = uc_block_plan(mf, 0, snn, base_lid, block_size, hw_ports, &count);
    for (u_int32_t k = 0; rc == QK4E_OK && k < block_size; k += 4) {
        u_int64_t v = 0;
        // Ports 1, 2, 3, 4 pack to 0x200c0401. uc_block_plan has limited each port to 63, so none
        // spills into its neighbour.
        for (int f = 0; f < 4; ++f) v |= static_cast<u_int64_t>(hw_ports[k + f]) << kUcPortShift[f];
        rc = fdb_op(mf, 0, 0, snn, base_lid + k, count, &v);
    }
    return rc;
}

qk4_err_t qk4_get_ucfdb_block(mfile* mf, u_int32_t snn, u_int32_t base_lid, u_int32_t block_size, u_int8_t* hw_ports) {
    u_int32_t count = 0;
    qk4_err_t rc = uc_block_plan(mf, 1, snn, base_lid, block_size, hw_ports, &count);
    for (u_int32_t k = 0; rc == QK4E_OK && k < block_size; k += 4) {
        u_int64_t v = 0;
        rc = fdb_op(mf, 0, 1, snn, base_lid + k, count, &v);
        // Nothing is stored for a group whose read failed; the groups before it stay filled in.
        for (int f = 0; rc == QK4E_OK && f < 4; ++f) {
            hw_ports[k + f] = static_cast<u_int8_t>((v >> kUcPortShift[f]) & bf_mask(kUcPortBits));
        }
    }
    return rc;
}

qk4_err_t qk4_sl2vl(mfile* mf, int rw, u_int32_t sl, u_int32_t hw_port, u_int8_t* vls, int is_first, int is_last) {
    u_int32_t gw = 0, field = 0;
    if (!mf || !vls) return QK4E_BAD_PARAM;
    qk4_err_t rc = sl2vl_target(sl, hw_port, &gw, &field);
    if (rc != QK4E_OK) return rc;
    if (!rw && !vls_fit(vls, QK4_NUM_HW_PORTS)) return QK4E_BAD_PARAM;
    // Created after the argument checks, so a rejected call does no gateway access. The gateway
    // follows from hw_port, so all calls of one first-to-last sequence must use source ports of
    // the same cluster.
    HeldGw held(mf, gw);
    if (is_first) {
        rc = held.take();
        if (rc != QK4E_OK) return rc;
    } else {
        // Relies on an earlier call of the sequence having taken this gateway. From here on, any
        // failure releases it and ends the sequence.
        held.adopt();
    }
    u_int32_t words[kSl2vlWords];
    if (!rw) {
        pack_vls(vls, words);
        for (int j = 0; j < kSl2vlWords; ++j) {
            if (!wr(mf, gw + kSl2vlData + 4 * j, words[j])) return QK4E_CR_ERROR;
        }
    }
    rc = gw_exec(mf, gw, field << kSl2vlFieldShift | (rw ? kReadOp : 0));
    if (rc != QK4E_OK) return rc;
    if (rw) {
        for (int j = 0; j < kSl2vlWords; ++j) {
            if (!rd(mf, gw + kSl2vlData + 4 * j, &words[j])) return QK4E_CR_ERROR;
        }
        unpack_vls(words, vls);
    }
    if (is_last) return held.release();
    // Success in the middle of a sequence: the destructor must leave the gateway taken for the
    // next call.
    held.keep();
    return QK4E_OK;
}

qk4_err_t qk4_set_sl2vl(mfile* mf, u_int32_t sl, u_int32_t s_port, u_int8_t* ports_vl) {
    return qk4_sl2vl(mf, 0, sl, s_port, ports_vl, 1, 1);
}

qk4_err_t qk4_get_sl2vl(mfile* mf, u_int32_t sl, u_int32_t s_port, u_int8_t* ports_vl) {
    return qk4_sl2vl(mf, 1, sl, s_port, ports_vl, 1, 1);
}

qk4_err_t qk4_set_sl2vl_per_port(mfile* mf, u_int32_t s_port, u_int32_t d_port, u_int8_t* vls) {
    // All 16 VLs are checked up front, so a bad one cannot stop the update with some SLs already
    // changed.
    if (!mf || !vls || s_port >= QK4_NUM_HW_PORTS || d_port >= QK4_NUM_HW_PORTS || !vls_fit(vls, QK4_NUM_SL)) {
        return QK4E_BAD_PARAM;
    }
    // One gateway for the 32 transactions: taken by the first, released by
    // the last (or by the one that fails).
    for (u_int32_t sl = 0; sl < QK4_NUM_SL; ++sl) {
        // The hardware writes a whole row of 37 destinations, so the row is read, one VL replaced
        // and the row written back. Holding the gateway between the two steps keeps other gateway
        // users from changing the row meanwhile.
        u_int8_t row[QK4_NUM_HW_PORTS];
        qk4_err_t rc = qk4_sl2vl(mf, 1, sl, s_port, row, sl == 0, 0);
        if (rc != QK4E_OK) return rc;
        row[d_port] = vls[sl];
        rc = qk4_sl2vl(mf, 0, sl, s_port, row, 0, sl == QK4_NUM_SL - 1);
        if (rc != QK4E_OK) return rc;
    }
    return QK4E_OK;
}

qk4_err_t qk4_get_sl2vl_per_port(mfile* mf, u_int32_t s_port, u_int32_t d_port, u_int8_t* vls) {
    if (!mf || !vls || s_port >= QK4_NUM_HW_PORTS || d_port >= QK4_NUM_HW_PORTS) return QK4E_BAD_PARAM;
    // Sixteen reads under a single hold, from the take at SL 0 to the release at SL 15. On an
    // error the entries of the earlier SLs are already filled in.
    for (u_int32_t sl = 0; sl < QK4_NUM_SL; ++sl) {
        u_int8_t row[QK4_NUM_HW_PORTS];
        const qk4_err_t rc = qk4_sl2vl(mf, 1, sl, s_port, row, sl == 0, sl == QK4_NUM_SL - 1);
        if (rc != QK4E_OK) return rc;
        vls[sl] = row[d_port];
    }
    return QK4E_OK;
}

qk4_err_t qk4_set_sl2vl_all_ports(mfile* mf, u_int8_t* vls) {
    if (!mf || !vls || !vls_fit(vls, QK4_NUM_SL)) return QK4E_BAD_PARAM;
    for (u_int32_t s = 0; s < QK4_NUM_HW_PORTS; ++s) {
        for (u_int32_t sl = 0; sl < QK4_NUM_SL; ++sl) {
            u_int8_t row[QK4_NUM_HW_PORTS];
            // Every destination gets the same VL, so the old row need not be read. Each of the 37
            // * 16 = 592 writes takes and releases its gateway, and an error leaves the earlier
            // rows changed.
            for (u_int8_t& v : row) v = vls[sl];
            const qk4_err_t rc = qk4_set_sl2vl(mf, sl, s, row);
            if (rc != QK4E_OK) return rc;
        }
    }
    return QK4E_OK;
}

qk4_err_t qk4_term_diode_get(mfile* mf, term_diode_data arr[QK4_NUM_DIODES]) {
    if (!mf || !arr) return QK4E_BAD_PARAM;
    DiodeParams p;
    qk4_err_t rc = get_param_for_temp_calc(mf, &p);
    if (rc != QK4E_OK) return rc;
    // All records are reset and named before the first diode is read, so after an error the unread
    // ones have a name and active at 0. If the calibration read fails, the array is not touched.
    for (int i = 0; i < QK4_NUM_DIODES; ++i) {
        arr[i] = term_diode_data();
        arr[i].name = termal_dioder_name[i];
    }
    // The clusters' diodes sit inside their PLL blocks; the tgu diode is not read.
    const u_int32_t addr[] = {g_pll_base_addr[0] + QK4CRO_TD_IN_PLL, g_pll_base_addr[1] + QK4CRO_TD_IN_PLL,
                              g_pll_base_addr[2]};
    for (int i = 0; i < 3; ++i) {
        rc = fill_term_diode_data(mf, addr[i], p, &arr[i]);
        if (rc != QK4E_OK) return rc;
    }
    // Set as a constant, not read from the device; this record's active stays 0.
    arr[3].thresh_en = 1;
    return QK4E_OK;
}

qk4_err_t qk4_term_diode_activate_plls(mfile* mf) {
    if (!mf) return QK4E_BAD_PARAM;
    for (u_int32_t pll : {static_cast<u_int32_t>(QK4CRA_PLL_CLUSTER1), static_cast<u_int32_t>(QK4CRA_PLL_CLUSTER4)}) {
        u_int32_t w = 0;
        // The OR sets the bits of 0x463 and keeps the others as read. Any failed access ends the
        // whole call, so the second PLL may be left as it was while the first is already changed.
        if (!rd(mf, pll, &w) || !wr(mf, pll, w | 0x463) || cr_write_field(mf, pll + 28, 0, 10, 1) ||
            cr_write_field(mf, pll + 60, 10, 1, 0)) {
            return QK4E_CR_ERROR;
        }
        dm_sleep_us(kPllSettleUs);
        // Clears, after the wait, the bit that fill_term_diode_data reports as thresh_en.
        if (cr_write_field(mf, pll + QK4CRO_TD_IN_PLL, 6, 1, 0)) return QK4E_CR_ERROR;
    }
    return QK4E_OK;
}
