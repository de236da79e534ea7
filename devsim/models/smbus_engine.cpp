// The SMBus engine of a local device (registers in regs/smbus_regs.h).
// Control values written to the control word move bytes on the device's
// I2C bus at once: after each one the bit counter reads 7, the event word
// has the done bit and the acknowledged bit as the byte went, the data word
// holds a received byte and the not-acknowledged bit, and the receive status
// reads idle. Busy or stuck phases come from fault injection on these words.
#include <memory>

#include "devsim_model.h"
#include "models/i2c_bus.h"
#include "smbus_regs.h"

namespace {

using namespace devsim::smbus;

struct Engine {
    u_int32_t tx = 0;
    u_int32_t rx = 0;
    bool nack = false;
    u_int32_t event = 0;
};

}  // namespace

DEVSIM_MODEL(smbus_engine) {
    auto e = std::make_shared<Engine>();
    dev.on_write(kData, [e](devsim::Device&, u_int32_t, u_int32_t v) {
        e->tx = v;
        return true;
    });
    dev.on_read(kData, [e](devsim::Device&, u_int32_t, u_int32_t& v) {
        v = (e->rx & kDataByte) | (e->nack ? kDataNack : 0);
        return true;
    });
    dev.on_read(kEvent, [e](devsim::Device&, u_int32_t, u_int32_t& v) {
        v = e->event;
        return true;
    });
    dev.on_read(kRxStatus, [](devsim::Device&, u_int32_t, u_int32_t& v) {
        v = 0;
        return true;
    });
    dev.on_read(kStatus, [](devsim::Device& d, u_int32_t, u_int32_t& v) {
        v = d.peek(kStatus) | kBitCounterDone;
        return true;
    });
    dev.on_read(kControl, [](devsim::Device& d, u_int32_t, u_int32_t& v) {
        v = d.peek(kControl) & ~kBusBusy;  // bus free
        return true;
    });
    dev.on_write(kControl, [e](devsim::Device& d, u_int32_t, u_int32_t v) {
        devsim::i2c::Bus& bus = devsim::i2c::bus(d);
        d.poke(kControl, v);
        auto moved = [&](bool ack) {
            e->nack = !ack;
            e->event = kEventDone | (ack ? kEventAck : 0);
        };
        switch (v) {
            case kSendStart:  // the address byte
                moved(bus.start(static_cast<u_int8_t>((e->tx >> 1) & 0x7f), e->tx & 1));
                return true;
            case kSend:
            case kSendLast:
                moved(bus.write(static_cast<u_int8_t>(e->tx)));
                return true;
            case kReceive:
            case kReceiveLast: {
                u_int8_t b = 0;
                bool ok = bus.read(&b);
                e->rx = b;
                moved(ok);
                return true;
            }
            case kAckReceived:
            case kFinishLast:
            case kClose:
            case 0:
                return true;
            default:
                if (v & kStop) bus.stop();  // stop, alone or added to the last receive
                return true;
        }
    });
}
