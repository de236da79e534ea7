// Test-side view of the simulated mailbox: its knobs, fixtures and access
// trace through the simulator control block, over any device handle (the
// simulated driver in process, or a devsim program over the remote
// protocol). Fixtures are stated as layout records and packed with the
// generated codecs; the registers, knobs and fixture kinds are the
// simulator's own (mailbox_regs.h), not the command interface's.
#ifndef TESTS_CMDIF_SIM_MAILBOX_H
#define TESTS_CMDIF_SIM_MAILBOX_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "brask_layouts.h"
#include "dvio.h"
#include "mailbox_regs.h"

namespace simmb {

using namespace devsim::mbox;

// The registers of a mailbox at its default address.
constexpr u_int32_t kMailbox = kDefaultMailbox;
constexpr u_int32_t kCtrl = ctrl_word(kMailbox);
constexpr u_int32_t kReady = kReadyWord;
constexpr u_int32_t kSem = kSemaphore;
constexpr u_int32_t kSim = kControlBlock;

struct Acc {
    bool write;
    u_int32_t addr;
    u_int32_t value;
    bool operator==(const Acc& o) const { return write == o.write && addr == o.addr && value == o.value; }
};

inline std::string to_string(const Acc& a) {
    char b[64];
    snprintf(b, sizeof b, "%c 0x%06x 0x%08x", a.write ? 'W' : 'R', a.addr, a.value);
    return b;
}

inline std::string to_string(const std::vector<Acc>& v) {
    std::string s;
    for (const Acc& a : v) s += to_string(a) + "\n";
    return s;
}

inline u_int32_t be_word(const u_int8_t* p) {
    return static_cast<u_int32_t>(p[0]) << 24 | static_cast<u_int32_t>(p[1]) << 16 | static_cast<u_int32_t>(p[2]) << 8 |
           p[3];
}

class Sim {
public:
    explicit Sim(mfile* mf) : mf_(mf) {}

    void set(u_int32_t knob, u_int32_t v) { ASSERT_EQ(mwrite4(mf_, kSim + knob, v), 4) << "knob " << knob; }
    u_int32_t get(u_int32_t knob) {
        u_int32_t v = 0;
        EXPECT_EQ(mread4(mf_, kSim + knob, &v), 4) << "knob " << knob;
        return v;
    }
    void reset() { set(Reset, 1); }
    void trace_start() { set(TraceCtrl, 1); }
    std::vector<Acc> trace() {
        std::vector<Acc> out;
        u_int32_t n = get(TraceCount);
        // One block read per field keeps this quick over the remote protocol.
        for (u_int32_t i = 0; i < n; ++i) {
            set(TraceSelect, i);
            u_int32_t oa = get(TraceOpAddr);
            out.push_back(Acc{(oa & kTraceWriteBit) != 0, oa & ~kTraceWriteBit, get(TraceValue)});
        }
        return out;
    }
    void window(const std::vector<u_int32_t>& words) {
        ASSERT_LE(words.size(), 1024u);
        if (words.empty()) return;
        std::vector<u_int32_t> copy = words;
        ASSERT_EQ(mwrite4_block(mf_, kSim + Window, copy.data(), static_cast<int>(4 * copy.size())),
                  static_cast<int>(4 * copy.size()));
    }
    void fixture(Fixture kind, const std::vector<u_int32_t>& keys, const std::vector<u_int32_t>& words) {
        set(FixtureKind, kind);
        for (size_t i = 0; i < keys.size(); ++i) set(FixtureKey0 + 4 * static_cast<u_int32_t>(i), keys[i]);
        window(words);
        set(FixtureCommit, 1);
    }
    static std::vector<u_int32_t> wire_words(const u_int8_t* bytes, size_t n) {
        std::vector<u_int32_t> w;
        for (size_t i = 0; i + 4 <= n; i += 4) w.push_back(be_word(bytes + i));
        return w;
    }
    void context(u_int16_t type, u_int16_t gvmi, u_int64_t num, const u_int8_t* image64) {
        fixture(FxContext, {type, gvmi, static_cast<u_int32_t>(num >> 32), static_cast<u_int32_t>(num)},
                wire_words(image64, 64));
    }
    void queue_entry(u_int8_t q_type, u_int16_t gvmi, u_int32_t q_num, u_int32_t ring_size, u_int32_t index,
                     const std::vector<u_int32_t>& data128) {
        fixture(FxQueueEntry, {q_type, gvmi, q_num, ring_size, index}, data128);
    }
    void host_mem(u_int16_t gvmi, u_int64_t addr, const std::vector<u_int32_t>& words) {
        fixture(FxHostMem,
                {gvmi, static_cast<u_int32_t>(addr >> 32), static_cast<u_int32_t>(addr),
                 static_cast<u_int32_t>(words.size())},
                words);
    }
    void icm_line(u_int64_t addr, const std::vector<u_int32_t>& words16) {
        fixture(FxIcmLine, {static_cast<u_int32_t>(addr >> 32), static_cast<u_int32_t>(addr)}, words16);
    }

private:
    mfile* mf_;
};

// The accesses one command makes, in order, as the mailbox sees them.
struct Expect {
    u_int32_t ctrl = kCtrl;
    u_int32_t mailbox = kMailbox;
    u_int32_t last_ctrl = 0;  // what the control word holds before the next command
    std::vector<Acc> v;

    Expect& r(u_int32_t a, u_int32_t val) {
        v.push_back(Acc{false, a, val});
        return *this;
    }
    Expect& w(u_int32_t a, u_int32_t val) {
        v.push_back(Acc{true, a, val});
        return *this;
    }
    // A whole command that succeeds at the first poll with status 0.
    // `request` are the words written (none with skip_write), `reply` the
    // words read back.
    Expect& command(u_int16_t opcode, const std::vector<u_int32_t>& request, const std::vector<u_int32_t>& reply) {
        const u_int32_t op = static_cast<u_int32_t>(opcode) << 16;
        r(kReady, 0).r(kSem, 0).r(ctrl, last_ctrl).w(ctrl, op | (last_ctrl & 0xfffeu));
        for (size_t i = 0; i < request.size(); ++i) w(mailbox + 4 * static_cast<u_int32_t>(i), request[i]);
        r(ctrl, op | (last_ctrl & 0xfffeu)).w(ctrl, op | (last_ctrl & 0xfffeu) | 1).r(ctrl, op).r(ctrl, op);
        for (size_t i = 0; i < reply.size(); ++i) r(mailbox + 4 * static_cast<u_int32_t>(i), reply[i]);
        last_ctrl = op;
        return w(kSem, 0);
    }
};

// Only the addresses and directions of a trace, for checks that do not
// care about values.
inline std::vector<std::pair<bool, u_int32_t>> shape(const std::vector<Acc>& v) {
    std::vector<std::pair<bool, u_int32_t>> s;
    for (const Acc& a : v) s.emplace_back(a.write, a.addr);
    return s;
}

}  // namespace simmb

// Each test program supplies its target: a fresh handle on a simulated
// Norrel device, whose simulator state the caller resets.
mfile* cmdif_test_open();
// True when the target is a devsim program over the remote protocol.
bool cmdif_test_remote();

#endif
