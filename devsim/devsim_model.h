// Register models: each file under models/ defines one with
//
//     #include "devsim_model.h"
//     DEVSIM_MODEL(my_gateway) {
//         if (!is_ferrox(dev.personality())) return;
//         dev.on_write(0x41e00, [](devsim::Device& d, u_int32_t a, u_int32_t v) { ...; return true; });
//     }
//
// The build finds every file in models/ and installs its model on each new
// Device (the model decides from the personality whether it applies).
#ifndef DEVSIM_DEVSIM_MODEL_H
#define DEVSIM_DEVSIM_MODEL_H

#include "bitfield.h"
#include "devsim.h"

namespace devsim {

struct ModelInfo {
    const char* name;
    void (*install)(Device& dev);
};

// Every model of the build, in file-name order.
const std::vector<ModelInfo>& models();

// Kinds by family, for models that apply to some kinds only.
bool is_ferrox(const Personality& p);  // Vexor, Vexor B0, Fenn, Lomar
bool is_norrel(const Personality& p);  // Brask
bool is_switch(const Personality& p);

// Replaces bits start.. (len of them) of the stored word at `addr` with the
// low bits of `v`: storage only, no hooks, faults or log.
inline void poke_field(Device& dev, u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t v) {
    dev.poke(addr, bf_put(dev.peek(addr), start, len, v));
}

}  // namespace devsim

#define DEVSIM_MODEL(name) void devsim_model_##name(::devsim::Device& dev)

#endif
