// The write-confirm slot of Vexor-family adapters: after a write anywhere
// else, the confirmation word of the device's slot (regs/write_confirm_regs.h)
// reads nonzero for `wa_nonzero_reads()` reads (for ever when -1), then 0.
#include <memory>

#include "devsim_model.h"
#include "write_confirm_regs.h"

namespace {
using namespace devsim::write_confirm;
}  // namespace

DEVSIM_MODEL(write_confirm) {
    if (!dev.personality().vexor_family) {
        return;
    }
    auto pending = std::make_shared<int>(0);
    dev.on_write(0, 0xffffffffu, [pending](devsim::Device& d, u_int32_t addr, u_int32_t) {
        if (addr != slot_word(d.wa_slot())) {
            *pending = d.wa_nonzero_reads();
        }
        return false;
    });
    dev.on_read(kSlotBase, slot_word(kSlots - 1), [pending](devsim::Device& d, u_int32_t addr, u_int32_t& value) {
        if (addr != slot_word(d.wa_slot())) {
            return false;
        }
        if (*pending < 0) {
            value = 1;
        } else if (*pending > 0) {
            --*pending;
            value = 1;
        } else {
            value = 0;
        }
        return true;
    });
}
