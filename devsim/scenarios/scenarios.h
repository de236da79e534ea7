// Built-in scenarios: a device of one personality with its stores filled,
// so that the demo and the end-to-end cases read the same contexts. The
// `devsim` program serves one with `--scenario NAME`.
#ifndef DEVSIM_SCENARIOS_SCENARIOS_H
#define DEVSIM_SCENARIOS_SCENARIOS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "devsim.h"

namespace devsim {

struct Scenario {
    std::string name;
    std::string description;
    std::string personality;  // the kind of device it fills
    void (*fill)(Device& dev);
};

const std::vector<Scenario>& scenarios();
// Null when no scenario has that name.
const Scenario* find_scenario(const std::string& name);

// Fixtures of the command-interface mailbox, set through its simulator
// control block (so they work on any front end of the device).
// A 64-byte context image in wire order.
void mailbox_put_context(Device& dev, u_int32_t ctx_type, u_int16_t gvmi, u_int64_t number, const u_int8_t* image64);
// One ICM line of 16 words as the device holds them.
void mailbox_put_icm_line(Device& dev, u_int64_t address, const u_int32_t* words16);
// Contexts of a kind numbered first .. first + count - 1, every one a copy
// of `image64` (for scans of large context spaces).
void mailbox_put_contexts(Device& dev, u_int32_t ctx_type, u_int16_t gvmi, u_int64_t first, u_int32_t count,
                          const u_int8_t* image64);

// The built-in Norrel scenario (see norrel_demo.cpp for what it holds).
void fill_norrel_demo(Device& dev);

}  // namespace devsim

#endif
