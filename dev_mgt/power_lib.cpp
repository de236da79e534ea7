// Power readings of the Gorv board: the switch's I2C-master gateway driven
// word by word, the PMBus PAGE, PHASE, READ_VOUT and READ_IOUT commands of
// its two controllers, and the LINEAR16 and LINEAR11 data formats.
#include "power_lib.h"

#include <math.h>

#include "cr_access.h"
#include "dm_internal.h"

namespace {

// Gateway words.
constexpr u_int32_t kCtrl = 0xf0850;    // slave address, length from bit 22, start bits, status 18..16
constexpr u_int32_t kData = 0xf0854;    // bytes from the most significant one down
constexpr u_int32_t kSetup1 = 0xf0858;  // bits 15..0 := 0x9000
constexpr u_int32_t kSetup2 = 0xf085c;  // bit 22 := 1
constexpr u_int32_t kLenShift = 22;
constexpr u_int32_t kStartWrite = 1u << 30;
constexpr u_int32_t kStartRead = 1u << 29;
constexpr u_int32_t kStop = 0x60000000;
constexpr u_int32_t kStatusIdle = 0, kStatusDone = 7;
constexpr int kMaxPolls = 10;
constexpr int kPollTimeout = 11;

// PMBus commands.
constexpr u_int32_t kPage = 0x00;
constexpr u_int32_t kPhaseAll = 0xff04;  // PHASE (0x04) := 0xff, every phase
constexpr u_int32_t kReadVout = 0x8b;
constexpr u_int32_t kReadIout = 0x8c;
// LINEAR16 exponent (the output-voltage mode is not read).
constexpr int kVoutExponent = -12;

struct Controller {
    u_int8_t slave;
    int rails;
};
constexpr Controller kControllers[] = {{UCD_SLAVE_0, 2}, {UCD_SLAVE_1, 1}};
constexpr int kNumControllers = sizeof kControllers / sizeof kControllers[0];

u_int32_t swap_bytes(u_int32_t v) { return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24); }

bool wr(mfile* mf, u_int32_t addr, u_int32_t v) { return mwrite4(mf, addr, v) == 4; }

// The two bytes of a reply, the first one low.
u_int16_t reply_word(u_int32_t data) {
    return static_cast<u_int16_t>(((data >> 24) & 0xff) | ((data >> 16) & 0xff) << 8);
}

bool power_kind(dev_mngr dm) {
    if (dm->dev_type == DeviceGorv) return true;
    dm_set_err("Power measurement isn't supported in this device");
    return false;
}

bool valid_ucd(int ucd) {
    if (ucd >= 0 && ucd < kNumControllers) return true;
    dm_set_err("ucd index must be 0 or 1, given: %d", ucd);
    return false;
}

}  // namespace

int i2c_init(mfile* mf) { return cr_write_field(mf, kSetup1, 0, 16, 0x9000) || cr_write_field(mf, kSetup2, 22, 1, 1); }

int poll_gw(mfile* mf, int* cnt) {
    for (int i = 1; i <= kMaxPolls; ++i) {
        u_int32_t w = 0;
        if (cnt) *cnt = i;
        if (mread4(mf, kCtrl, &w) != 4) return -1;
        const u_int32_t st = bf_get(w, 16, 3);
        if (st == kStatusIdle || st == kStatusDone) return 0;
    }
    return kPollTimeout;
}

int stop_trans(mfile* mf) { return wr(mf, kCtrl, kStop) ? 0 : -1; }

int i2c_write(mfile* mf, u_int8_t slave, u_int32_t data_out, int vb, int read_fl) {
    // The low byte (the command code) goes out first.
    if (!wr(mf, kData, swap_bytes(data_out))) return -1;
    u_int32_t ctrl = slave;
    if (!read_fl) ctrl += static_cast<u_int32_t>(vb + 1) << kLenShift;
    if (!wr(mf, kCtrl, ctrl) || !wr(mf, kCtrl, ctrl | kStartWrite)) return -1;
    int rc = poll_gw(mf, nullptr);
    if (rc != 0) {
        // Free the bus for whoever comes next.
        stop_trans(mf);
        return rc;
    }
    // A write that a read follows leaves the bus open.
    return read_fl ? 0 : stop_trans(mf);
}

int i2c_read(mfile* mf, u_int8_t slave, u_int32_t command, int vb, u_int32_t* val) {
    int rc = i2c_write(mf, slave, command, vb, 1);
    if (rc == 0) rc = poll_gw(mf, nullptr);
    const u_int32_t ctrl = slave | static_cast<u_int32_t>(vb) << kLenShift;
    if (rc == 0 && (!wr(mf, kCtrl, ctrl) || !wr(mf, kCtrl, ctrl | kStartRead))) rc = -1;
    // The data word holds the reply only once the read is done.
    if (rc == 0) rc = poll_gw(mf, nullptr);
    if (rc == 0 && mread4(mf, kData, val) != 4) rc = -1;
    const int stopped = stop_trans(mf);
    return rc != 0 ? rc : stopped;
}

int ucd_read(mfile* mf, u_int8_t slave, int rail, ucd_result_t* res) {
    if (dm_null_args(__func__, mf, res)) return -1;
    if (rail < 1) return -1;
    u_int32_t vout = 0, iout = 0;
    if (i2c_init(mf) || i2c_write(mf, slave, static_cast<u_int32_t>(rail - 1) << 8 | kPage, 0, 0) ||
        i2c_write(mf, slave, kPhaseAll, 0, 0) || i2c_read(mf, slave, kReadVout, 1, &vout) ||
        i2c_read(mf, slave, kReadIout, 1, &iout)) {
        return -1;
    }
    res->vout = print_linear16(reply_word(vout), 0);
    res->iout = print_linear11(reply_word(iout), 0);
    res->pout = res->iout * res->vout;
    return 0;
}

float print_linear16(u_int16_t data, int) { return static_cast<float>(ldexp(data, kVoutExponent)); }

int calc_2sc(int* data, int len) {
    const int sign = 1 << (len - 1);
    const int v = static_cast<int>(static_cast<u_int32_t>(*data) & bf_mask(static_cast<u_int32_t>(len)));
    *data = (v & sign) ? v - (1 << len) : v;
    return *data;
}

void calc_l11(u_int16_t data, int* mantissa, double* exponent) {
    int y = data & 0x7ff;
    int n = (data >> 11) & 0x1f;
    *mantissa = calc_2sc(&y, 11);
    *exponent = ldexp(1.0, calc_2sc(&n, 5));
}

float print_linear11(u_int16_t data, int) {
    int y = 0;
    double factor = 0;
    calc_l11(data, &y, &factor);
    return static_cast<float>(y * factor);
}

// ---- device-manager power queries ----

dm_result_t dm_power_ucd_num(dev_mngr dm, int* n) {
    if (dm_null_args(__func__, dm, n)) return DM_RES_ERR;
    if (!power_kind(dm)) return DM_RES_OP_NOT_SUPP;
    *n = kNumControllers;
    return DM_RES_OK;
}

dm_result_t dm_power_rail_num_per_ucd(dev_mngr dm, int ucd, int* n) {
    if (dm_null_args(__func__, dm, n)) return DM_RES_ERR;
    if (!power_kind(dm)) return DM_RES_OP_NOT_SUPP;
    if (!valid_ucd(ucd)) return DM_RES_ERR;
    *n = kControllers[ucd].rails;
    return DM_RES_OK;
}

dm_result_t dm_power_read(dev_mngr dm, int ucd, int rail, double* power, double* voltage, double* amperage) {
    if (dm_null_args(__func__, dm, power, voltage, amperage)) return DM_RES_ERR;
    if (!power_kind(dm)) return DM_RES_OP_NOT_SUPP;
    if (!valid_ucd(ucd)) return DM_RES_ERR;
    if (rail < 0 || rail >= kControllers[ucd].rails) {
        dm_set_err("rail index of ucd %d must be below %d, given: %d", ucd, kControllers[ucd].rails, rail);
        return DM_RES_ERR;
    }
    if (!dm->mf) {
        *power = dm_sim_rand(dm) % 100;
        *voltage = dm_sim_rand(dm) % 100;
        *amperage = dm_sim_rand(dm) % 100;
        return DM_RES_OK;
    }
    ucd_result_t res;
    if (ucd_read(dm->mf, kControllers[ucd].slave, rail + 1, &res) != 0) {
        dm_set_err("Failed to read power data");
        return DM_RES_ERR;
    }
    *power = res.pout;
    *voltage = res.vout;
    *amperage = res.iout;
    return DM_RES_OK;
}
