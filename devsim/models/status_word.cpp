// GMON and status-LED words (see status_word.h).
#include "models/status_word.h"

#include "devsim_model.h"
#include "memory_models.h"

namespace devsim {
namespace status_word {

namespace {

using namespace kinds;

struct State {
    u_int32_t running = 0;
};

}  // namespace

void set_running(Device& dev, u_int32_t mask) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    model_state<State>(dev).running = mask;
}

}  // namespace status_word
}  // namespace devsim

DEVSIM_MODEL(status_word) {
    using namespace devsim::status_word;
    const int kind = dev.personality().kind;
    State& st = devsim::model_state<State>(dev, true);
    const u_int32_t addr = address(kind);
    if (!addr) return;
    st.running = heart_bits(kind);
    u_int32_t init = 0;
    if (kind != Gorv) init = kBootStage | kPortLeds;
    if (kind == Quist || kind == Dremm || kind == DremmMF || kind == Pallo) init |= kBistAndHca;
    dev.poke(addr, init);
    // The beat toggles as the read arrives and the stored word answers, so
    // older hooks on the same word (the firmware-trace model counts looks at
    // GMON) still see every read.
    dev.on_read(addr, [](devsim::Device& d, u_int32_t a, u_int32_t&) {
        d.poke(a, d.peek(a) ^ devsim::model_state<State>(d).running);
        return false;
    });
}
