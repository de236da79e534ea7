// The Skelda IV switch: SNN count, ports database, port LEDs and the FDB
// and SL2VL gateways (see kurren_switch.h).
#include "models/kurren_switch.h"

#include <map>
#include <tuple>

#include "devsim_model.h"
#include "identity_regs.h"
#include "memory_models.h"

namespace {

using namespace devsim::kurren;

// Holds the contents of the switch's tables outside the register space and moves entries between
// them and the gateways' data words when a command word is written. The model hook fills the
// default registers and installs one write handler per gateway; each handler looks up its entry by
// gateway number and the index field of the command. Tests reach the same tables through the
// accessor functions, which take the device mutex and bypass the data words.
struct Tables {
    std::map<std::tuple<bool, u_int32_t, u_int32_t>, u_int64_t> fdb;
    std::map<std::pair<u_int32_t, u_int32_t>, std::array<u_int32_t, 5>> sl2vl;
    u_int32_t commands = 0;
};

Tables& tables(devsim::Device& dev) { return devsim::model_state<Tables>(dev); }

// A command word: 0 releases, bit 30 runs the command, anything else is stored.
template <class Run>
void command_word(devsim::Device& dev, u_int32_t gw, Run run) {
    dev.on_write(gw, [run](devsim::Device& d, u_int32_t a, u_int32_t v) {
        if (v & kBusy) {
            // The command runs before the word is stored, and busy is cleared in between, so a
            // later read of the word finds it finished with its other bits unchanged. Writes
            // without busy are not counted.
            ++tables(d).commands;
            run(d, a, v);
            v &= ~kBusy;
        }
        d.poke(a, v);
        return true;
    });
}

}  // namespace

namespace devsim {
namespace kurren {

void set_snn_count(Device& dev, u_int32_t n) { poke_field(dev, kSnnWord, kSnnStart, kSnnLen, n); }

void set_port(Device& dev, u_int32_t hw_port, u_int32_t snn, u_int32_t ib_port) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    // Base and entry size are read back from the device, so both words must be set before the
    // first call.
    const u_int32_t e = dev.peek(kDbBaseWord) + hw_port * dev.peek(kDbSizeWord);
    poke_field(dev, e, kIbPortStart, kIbPortLen, ib_port);
    poke_field(dev, e, kPortSnnStart, kPortSnnLen, snn);
}

void set_port_led(Device& dev, u_int32_t port, bool phys, bool logical) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    // Each port owns two neighbouring bits, physical at 2 * port and logical above it. Port 17 has
    // bits 34 and 35, which are bits 2 and 3 of the second word; as the first is even, a pair
    // never crosses words.
    for (u_int32_t bit : {2 * port, 2 * port + 1}) {
        const bool on = bit == 2 * port ? phys : logical;
        poke_field(dev, kPortLeds + 4 * (bit / 32), bit % 32, 1, on ? 1 : 0);
    }
}

u_int64_t fdb_entry(Device& dev, bool mc, u_int32_t gw, u_int32_t index) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    auto& t = tables(dev).fdb;
    // find() is used so that asking for an absent entry does not create it.
    auto it = t.find(std::make_tuple(mc, gw, index));
    return it == t.end() ? 0 : it->second;
}

void set_fdb_entry(Device& dev, bool mc, u_int32_t gw, u_int32_t index, u_int64_t value) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    tables(dev).fdb[std::make_tuple(mc, gw, index)] = value;
}

std::array<u_int32_t, 5> sl2vl_row(Device& dev, u_int32_t cluster, u_int32_t field) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    auto& t = tables(dev).sl2vl;
    auto it = t.find(std::make_pair(cluster, field));
    return it == t.end() ? std::array<u_int32_t, 5>{} : it->second;
}

u_int32_t commands_run(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    return tables(dev).commands;
}

}  // namespace kurren
}  // namespace devsim

DEVSIM_MODEL(kurren_switch) {
    using namespace devsim::kurren;
    devsim::model_state<Tables>(dev, true);
    // On other kinds no register is set and no handler installed.
    if (dev.personality().kind != devsim::kinds::Kurren) return;
    dev.poke(kSnnWord, 1);
    dev.poke(kDbBaseWord, kDbBase);
    dev.poke(kDbSizeWord, kDbEntry);
    for (u_int32_t p = 0; p <= 36; ++p) set_port(dev, p, 0, p);
    for (u_int32_t p = 1; p <= 4; ++p) set_port_led(dev, p, true, true);
    for (const bool mc : {true, false}) {
        for (u_int32_t g = 0; g < kFdbGateways; ++g) {
            command_word(dev, (mc ? kMcFdb : kUcFdb) + g * kFdbStride,
                         [mc, g](devsim::Device& d, u_int32_t a, u_int32_t v) {
                             const u_int32_t index =
                                 mc ? bf_get(v, kMcIndexStart, kMcIndexLen) : bf_get(v, kUcIndexStart, kUcIndexLen);
                             // The gateway number is part of the key, so the same index in two
                             // gateways names two entries. An entry first touched here starts at
                             // 0.
                             u_int64_t& e = tables(d).fdb[std::make_tuple(mc, g, index)];
                             if (v & kRead) {
                                 d.poke(a + kFdbHigh, static_cast<u_int32_t>(e >> 32));
                                 d.poke(a + kFdbLow, static_cast<u_int32_t>(e));
                             } else {
                                 // The data words are taken at this moment, so they must be
                                 // written before the command word. The cast comes before the
                                 // shift because a 32-bit value cannot be shifted by 32.
                                 e = static_cast<u_int64_t>(d.peek(a + kFdbHigh)) << 32 | d.peek(a + kFdbLow);
                             }
                         });
        }
    }
    for (u_int32_t c = 0; c < kSl2vlGateways; ++c) {
        command_word(dev, kSl2vl + c * kSl2vlStride, [c](devsim::Device& d, u_int32_t a, u_int32_t v) {
            std::array<u_int32_t, 5>& row =
                tables(d).sl2vl[std::make_pair(c, bf_get(v, kSl2vlFieldStart, kSl2vlFieldLen))];
            // One command moves the whole row, word j at byte offset 4 * j of the data area.
            for (u_int32_t j = 0; j < kSl2vlWords; ++j) {
                if (v & kRead) {
                    d.poke(a + kSl2vlData + 4 * j, row[j]);
                } else {
                    row[j] = d.peek(a + kSl2vlData + 4 * j);
                }
            }
        });
    }
}
