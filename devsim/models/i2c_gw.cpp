// The I2C-master gateway (registers in regs/i2c_gw_regs.h). A command
// completes at once with the acknowledged or the not-acknowledged code in
// the command word's status bits; a disabled gateway answers code 0. Busy
// phases come from fault injection (keep_busy on the command word).
#include <memory>

#include "devsim_model.h"
#include "i2c_gw_regs.h"
#include "models/i2c_bus.h"

namespace {

using namespace devsim::i2cgw;

struct GwState {
    bool in_txn = false;
};

}  // namespace

DEVSIM_MODEL(i2c_gw) {
    for (u_int32_t gw : kBases) {
        auto st = std::make_shared<GwState>();
        dev.on_write(gw + kCommand, [gw, st](devsim::Device& d, u_int32_t, u_int32_t v) {
            devsim::i2c::Bus& bus = devsim::i2c::bus(d);
            const u_int32_t op = v & kOpMask;
            const u_int8_t addr = v & kAddrMask;
            const int n = static_cast<int>(bf_get(v, kCountStart, kCountLen)) + 1;
            u_int32_t code = kCodeAck;
            if (gw != kOldBase && !(d.peek(gw + kConfig) & kEnable)) {
                code = kCodeNone;
            } else if (op == kOpWrite) {
                bool ack = st->in_txn || bus.start(addr, false);
                st->in_txn = true;
                const u_int32_t word = d.peek(gw + kData);
                for (int i = 0; ack && i < n; ++i) ack = bus.write(static_cast<u_int8_t>(word >> (24 - 8 * i)));
                code = ack ? kCodeAck : kCodeNack;
            } else if (op == kOpRead) {
                bool ack = bus.start(addr, true);
                st->in_txn = true;
                u_int32_t word = 0;
                for (int i = 0; ack && i < n; ++i) {
                    u_int8_t b = 0;
                    ack = bus.read(&b);
                    word |= static_cast<u_int32_t>(b) << (24 - 8 * i);
                }
                if (ack) d.poke(gw + kData, word);
                code = ack ? kCodeAck : kCodeNack;
            } else if (op == kOpStop) {
                bus.stop();
                st->in_txn = false;
            } else {
                code = kCodeNone;
            }
            d.poke(gw + kCommand, code << kCodeShift);
            return true;
        });
    }
}
