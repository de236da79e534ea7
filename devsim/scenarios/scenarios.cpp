#include "scenarios.h"

#include "ferrox_demo.h"
#include "ferrox_interrupts.h"

#include "norrel_queues.h"

namespace devsim {

namespace {
constexpr u_int32_t kSim = 0xfe0000;
constexpr u_int32_t kFixtureKind = kSim + 0x80;
constexpr u_int32_t kKeys = kSim + 0x84;
constexpr u_int32_t kCommit = kSim + 0xa4;
constexpr u_int32_t kWindow = kSim + 0x1000;

u_int32_t be_word(const u_int8_t* p) {
    return static_cast<u_int32_t>(p[0]) << 24 | static_cast<u_int32_t>(p[1]) << 16 | static_cast<u_int32_t>(p[2]) << 8 |
           p[3];
}
}  // namespace

void mailbox_put_context(Device& dev, u_int32_t ctx_type, u_int16_t gvmi, u_int64_t number, const u_int8_t* image64) {
    dev.write(kFixtureKind, 1);
    dev.write(kKeys, ctx_type);
    dev.write(kKeys + 4, gvmi);
    dev.write(kKeys + 8, static_cast<u_int32_t>(number >> 32));
    dev.write(kKeys + 12, static_cast<u_int32_t>(number));
    for (u_int32_t i = 0; i < 16; ++i) dev.write(kWindow + 4 * i, be_word(image64 + 4 * i));
    dev.write(kCommit, 1);
}

void mailbox_put_contexts(Device& dev, u_int32_t ctx_type, u_int16_t gvmi, u_int64_t first, u_int32_t count,
                          const u_int8_t* image64) {
    dev.write(kFixtureKind, 1);
    dev.write(kKeys, ctx_type);
    dev.write(kKeys + 4, gvmi);
    for (u_int32_t i = 0; i < 16; ++i) dev.write(kWindow + 4 * i, be_word(image64 + 4 * i));
    for (u_int32_t n = 0; n < count; ++n) {
        const u_int64_t number = first + n;
        dev.write(kKeys + 8, static_cast<u_int32_t>(number >> 32));
        dev.write(kKeys + 12, static_cast<u_int32_t>(number));
        dev.write(kCommit, 1);
    }
}

void mailbox_put_icm_line(Device& dev, u_int64_t address, const u_int32_t* words16) {
    dev.write(kFixtureKind, 2);
    dev.write(kKeys, static_cast<u_int32_t>(address >> 32));
    dev.write(kKeys + 4, static_cast<u_int32_t>(address));
    for (u_int32_t i = 0; i < 16; ++i) dev.write(kWindow + 4 * i, words16[i]);
    dev.write(kCommit, 1);
}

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
             dev.write(kSim + 0x04, 0xffffffffu);
         }},
        {"norrel-demo-refusing", "norrel-demo whose firmware answers every command with status 3", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.write(kSim + 0x0c, 3);
         }},
        {"norrel-demo-not-ready", "norrel-demo whose command interface reports not ready", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.write(kSim + 0x00, 1);
         }},
        {"norrel-demo-version-2", "norrel-demo whose command interface reports version 2", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.poke(0, (dev.peek(0) & 0xffffffu) | 0x02000000u);
         }},
        {"norrel-demo-stalled", "norrel-demo whose commands never complete (busy stays set)", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.write(kSim + 0x08, 0xffffffffu);
         }},
        {"ferrox-lomar",
         "Ferrox adapter (lomar): QPs 5 (RC, send and receive rings), 9 and 10 (UD on an InfiniBand and an "
         "Ethernet port), CQs 3, 4 and 6, EQ 7, SRQ 2, multicast groups 2 (Ethernet, no members) and 3; QPs 0x1a "
         "and 0x77 refused with status 0x23",
         "lomar", fill_ferrox_demo},
        {"ferrox-fenn", "ferrox-lomar on a Fenn adapter", "fenn", fill_ferrox_demo},
        {"ferrox-lomar-wide", "ferrox-lomar with 2^20 send contexts, for scans long enough to interrupt", "lomar",
         fill_ferrox_wide_send_space},
        {"ferrox-lomar-ob-locked", "ferrox-lomar whose outbound memory gateway another agent holds for ever", "lomar",
         fill_ferrox_outbound_locked},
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
