// Gorv fan tachometers and PWM outputs (see palisk.h). Installed after the
// I2C-master gateway model (file-name order), whose hooks cover 0xf01a0 on
// every kind: on Gorv that word holds PWM duty fields, answered here.
#include "devsim_model.h"
#include "identity_regs.h"
#include "models/palisk.h"

namespace devsim {
namespace palisk {

void set_tacho_count(Device& dev, int tacho, u_int32_t count) {
    if (tacho < 0 || tacho >= kTachos) return;
    const u_int32_t addr = kTachoWord + 4 * static_cast<u_int32_t>(tacho / 4);
    const u_int32_t shift = 24 - 8 * static_cast<u_int32_t>(tacho % 4);
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    poke_field(dev, addr, shift, 8, count);
}

}  // namespace palisk
}  // namespace devsim

DEVSIM_MODEL(palisk_fans) {
    using namespace devsim::palisk;
    if (dev.personality().kind != devsim::kinds::Gorv) return;
    dev.poke(kPwmWord, 0x80808080u);
    dev.poke(kPwmExpWord, 0x80000000u | 7u << 12);
    for (int i = 0; i < kTachos; ++i) set_tacho_count(dev, i, 99);
    dev.on_write(kPwmWord, [](devsim::Device& d, u_int32_t a, u_int32_t v) {
        d.poke(a, v);
        return true;
    });
}
