// Gorv fan tachometers and PWM outputs (see palisk.h). Installed after the
// I2C-master gateway model (file-name order), whose hooks cover 0xf01a0 on
// every kind: on Gorv that word holds PWM duty fields, answered here.
#include "devsim_model.h"
#include "models/palisk.h"

namespace {
constexpr int kGorv = 10;
constexpr u_int32_t kPwm0 = 0xf01a0, kPwm4Exp = 0xf01a4, kTacho0 = 0xf01b0;
}  // namespace

namespace devsim {
namespace palisk {

void set_tacho_count(Device& dev, int tacho, u_int32_t count) {
    if (tacho < 0 || tacho >= 10) return;
    const u_int32_t addr = kTacho0 + 4 * static_cast<u_int32_t>(tacho / 4);
    const int shift = 24 - 8 * (tacho % 4);
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    dev.poke(addr, (dev.peek(addr) & ~(0xffu << shift)) | (count & 0xff) << shift);
}

}  // namespace palisk
}  // namespace devsim

DEVSIM_MODEL(palisk_fans) {
    if (dev.personality().kind != kGorv) return;
    dev.poke(kPwm0, 0x80808080u);
    dev.poke(kPwm4Exp, 0x80000000u | 7u << 12);
    for (int i = 0; i < 10; ++i) devsim::palisk::set_tacho_count(dev, i, 99);
    dev.on_write(kPwm0, [](devsim::Device& d, u_int32_t a, u_int32_t v) {
        d.poke(a, v);
        return true;
    });
}
