// The I2C-master gateway: a command word at gw+0 (target address in bits
// 6-0, byte count minus one in bits 23-22, operation in bits 30-29), a data
// word at gw+4 (first byte in bits 31-24), and the configuration word at
// gw+12 whose bit 22 enables it (except on the older generation's 0x3180). A command completes at once with code 7
// (acknowledged) or 6 (not acknowledged) in bits 18-16 of gw+0; a disabled
// gateway answers code 0. Busy phases come from fault injection
// (keep_busy on gw+0).
#include <memory>

#include "devsim_model.h"
#include "models/i2c_bus.h"

namespace {

constexpr u_int32_t kBases[] = {0xf0800, 0xf0820, 0xf0850, 0xf0180, 0xf01a0, 0x3180};
constexpr u_int32_t kEnable = 1u << 22;

struct GwState {
    bool in_txn = false;
};

}  // namespace

DEVSIM_MODEL(i2c_gw) {
    for (u_int32_t gw : kBases) {
        auto st = std::make_shared<GwState>();
        dev.on_write(gw, [gw, st](devsim::Device& d, u_int32_t, u_int32_t v) {
            devsim::i2c::Bus& bus = devsim::i2c::bus(d);
            const u_int32_t op = v & 0x60000000u;
            const u_int8_t addr = v & 0x7f;
            const int n = static_cast<int>((v >> 22) & 3) + 1;
            int code = 7;
            // The older generation's gateway (0x3180) has no enable bit.
            if (gw != 0x3180 && !(d.peek(gw + 12) & kEnable)) {
                code = 0;
            } else if (op == 0x40000000u) {
                bool ack = st->in_txn || bus.start(addr, false);
                st->in_txn = true;
                const u_int32_t word = d.peek(gw + 4);
                for (int i = 0; ack && i < n; ++i) ack = bus.write(static_cast<u_int8_t>(word >> (24 - 8 * i)));
                code = ack ? 7 : 6;
            } else if (op == 0x20000000u) {
                bool ack = bus.start(addr, true);
                st->in_txn = true;
                u_int32_t word = 0;
                for (int i = 0; ack && i < n; ++i) {
                    u_int8_t b = 0;
                    ack = bus.read(&b);
                    word |= static_cast<u_int32_t>(b) << (24 - 8 * i);
                }
                if (ack) d.poke(gw + 4, word);
                code = ack ? 7 : 6;
            } else if (op == 0x60000000u) {
                bus.stop();
                st->in_txn = false;
            } else {
                code = 0;
            }
            d.poke(gw, static_cast<u_int32_t>(code) << 16);
            return true;
        });
    }
}
