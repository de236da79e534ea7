// The SMBus engine of a local device (CR 0xf01ac to 0xf0264). Control
// values written to 0xf01f0 move bytes on the device's I2C bus at once:
// after each one the bit counter (bits 23-21 of 0xf01ec) reads 7, the
// event word 0xf0260 has bit 24 (done) and bit 22 (acknowledged) as the
// byte went, the data word 0xf01f4 holds a received byte and bit 8 when
// not acknowledged, and the receive status 0xf0264 reads idle. Busy or
// stuck phases come from fault injection on these words.
#include <memory>

#include "devsim_model.h"
#include "models/i2c_bus.h"

namespace {

constexpr u_int32_t kStatus = 0xf01ec;
constexpr u_int32_t kControl = 0xf01f0;
constexpr u_int32_t kData = 0xf01f4;
constexpr u_int32_t kEvent = 0xf0260;
constexpr u_int32_t kRxStatus = 0xf0264;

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
        v = (e->rx & 0xff) | (e->nack ? 0x100u : 0);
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
        v = d.peek(kStatus) | (7u << 21);
        return true;
    });
    dev.on_read(kControl, [](devsim::Device& d, u_int32_t, u_int32_t& v) {
        v = d.peek(kControl) & ~1u;  // bus free
        return true;
    });
    dev.on_write(kControl, [e](devsim::Device& d, u_int32_t, u_int32_t v) {
        devsim::i2c::Bus& bus = devsim::i2c::bus(d);
        d.poke(kControl, v);
        auto moved = [&](bool ack) {
            e->nack = !ack;
            e->event = (1u << 24) | (ack ? 1u << 22 : 0);
        };
        switch (v) {
            case 0x60500000u:  // send with start: the address byte
                moved(bus.start(static_cast<u_int8_t>((e->tx >> 1) & 0x7f), e->tx & 1));
                return true;
            case 0x60400000u:
            case 0x60480000u:
                moved(bus.write(static_cast<u_int8_t>(e->tx)));
                return true;
            case 0x50400000u:
            case 0x50480000u: {
                u_int8_t b = 0;
                bool ok = bus.read(&b);
                e->rx = b;
                moved(ok);
                return true;
            }
            case 0x44400000u:
            case 0x42400000u:
            case 0x40800000u:
            case 0:
                return true;
            default:
                if (v & 0x80000u) bus.stop();  // stop, alone or added to the last receive
                return true;
        }
    });
}
