#include "scenarios.h"

#include "ferrox_demo.h"

#include "norrel_queues.h"
#include "tracer_scenarios.h"

namespace devsim {

using namespace mbox;

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"norrel-demo",
         "Norrel adapter (brask) with memory keys 0x11 and 0x13, CQ 0x12, EQ 0x3, SRQ 0x2, SXD 0x1, an RC queue "
         "pair 0x8, a UD queue pair 0x9 on an SRQ, and ICM lines at 0x1000 and 0x1040",
         "brask", fill_norrel_demo},
        {"norrel-queues",
         "Norrel adapter (brask) with rings: CQ 0x7, CQ 0x8 (128-byte entries), EQ 0x4, SRQ 0x6, the receive "
         "queue of QP 0xa and the send queues of QP 0x5 (RC) and QP 0x6 (UD)",
         "brask", fill_norrel_queues},
        {"norrel-demo-locked",
         "norrel-demo whose command-interface semaphore another agent holds for ever", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.write(knob(SemHoldReads), kForever);
         }},
        {"norrel-demo-refusing", "norrel-demo whose firmware answers every command with status 3", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.write(knob(ForcedStatus), 3);
         }},
        {"norrel-demo-not-ready", "norrel-demo whose command interface reports not ready", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.write(knob(NotReady), 1);
         }},
        {"norrel-demo-version-2", "norrel-demo whose command interface reports version 2", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.poke(kInterfaceWord, (dev.peek(kInterfaceWord) & kAddressMask) | 2u << kVersionShift);
         }},
        {"norrel-demo-stalled", "norrel-demo whose commands never complete (busy stays set)", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.write(knob(BusyPolls), kForever);
         }},
        {"ferrox-lomar",
         "Ferrox adapter (lomar): QPs 5 (RC, send and receive rings), 9 and 10 (UD on an InfiniBand and an "
         "Ethernet port), CQs 3, 4 and 6, EQ 7, SRQ 2, multicast groups 2 (Ethernet, no members) and 3; QPs 0x1a "
         "and 0x77 refused with status 0x23",
         "lomar", fill_ferrox_demo},
        {"ferrox-fenn", "ferrox-lomar on a Fenn adapter", "fenn", fill_ferrox_demo},
        {"palisk-tracer-locked", "Palisk switch (gorv) whose tracer FIFO gateway another agent holds for ever",
         "gorv", fill_tracer_gateway_locked},
        {"palisk-tracer-busy", "Palisk switch (gorv) whose tracer FIFO gateway never finishes a request", "gorv",
         fill_tracer_gateway_busy},
        {"quenta-split-slices",
         "Quenta bridge (trelle) whose slices run different modes (Ethernet and Fibre Channel over InfiniBand)",
         "trelle", fill_quenta_split_slices},
    };
    return all;
}

const Scenario* find_scenario(const std::string& name) {
    for (const Scenario& s : scenarios()) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

}  // namespace devsim
