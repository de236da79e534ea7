// Built-in scenarios: a device of one personality with its stores filled,
// so that the demo and the end-to-end cases read the same contexts. The
// `devsim` program serves one with `--scenario NAME`.
#ifndef DEVSIM_SCENARIOS_SCENARIOS_H
#define DEVSIM_SCENARIOS_SCENARIOS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "devsim.h"
#include "mailbox_fixtures.h"
#include "norrel_images.h"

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

// The built-in Norrel scenario (see norrel_demo.cpp for what it holds).
void fill_norrel_demo(Device& dev);

}  // namespace devsim

#endif
