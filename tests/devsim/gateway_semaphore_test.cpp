// The semaphores of the gateway control words as the device has them: bit 31
// of the word itself, one for every agent on the bus. Two clients A and B
// share one simulated device, in process (two handles on the simulated
// driver) and over loopback (two connections to the remote server), and run
// one script per case against the control word of every gateway.
//
// A script is a list of steps, each echoed as it ran so that a failing case
// shows where the device went another way:
//   A?free  A?taken  a read by A and what bit 31 showed
//   A=0              A writes the word 0
//   A=cmd            A starts a command: the word with bits 31 and 30 set
//   A=sem            A writes the word with bit 31 set and nothing else
//   held2            another agent holds it for the next two reads
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "devsim.h"
#include "dvio.h"
#include "gateway_regs.h"
#include "support/loopback_server.h"
#include "support/sim_devices.h"

namespace {

using namespace devsim;

struct Gateway {
    const char* label;
    const char* personality;
    u_int32_t ctl;
};

// clang-format off
const Gateway kGateways[] = {
    {"qpc_ldb",        "lomar",  qpcgw::kBases[0] + qpcgw::kCtl},
    {"qpc_rx",         "lomar",  qpcgw::kBases[1] + qpcgw::kCtl},
    {"qpc_sxd",        "fenn",   qpcgw::kBases[2] + qpcgw::kCtl},
    {"outbound_tcu",   "lomar",  obgw::kFerroxBlocks[0] + obgw::kCtl},
    {"outbound_ldb",   "fenn",   obgw::kFerroxBlocks[1] + obgw::kCtl},
    {"outbound_tpt",   "fenn",   obgw::kFerroxBlocks[2] + obgw::kCtl},
    {"outbound_sxd",   "lomar",  obgw::kFerroxBlocks[3] + obgw::kCtl},
    {"outbound_kurren","kurren", obgw::kKurrenTrelleBlock + obgw::kCtl},
    {"outbound_gorv",  "gorv",   obgw::kGorvBlock + obgw::kCtl},
    {"tpt",            "brask",  brgw::kTptCtl},
    {"pxt",            "brask",  brgw::kPxtCtl},
};

struct Case {
    const char* label;
    const char* script;
};

const Case kCases[] = {
    {"first_reader_takes_it",            "A?free B?taken A?taken B?taken"},
    {"holder_frees_it_with_0",           "A?free A=0 B?free A?taken"},
    {"anyone_frees_it_with_0",           "A?free B=0 B?free A?taken"},
    {"a_command_keeps_it",               "A?free A=cmd B?taken A=0 B?free A?taken"},
    {"a_write_of_bit_31_sets_it",        "B=sem A?taken B=0 A?free B?taken"},
    {"reads_shown_taken_take_nothing",   "held2 A?taken B?taken A?free B?taken"},
};
// clang-format on

enum class FrontEnd { InProcess, Remote };

std::ostream& operator<<(std::ostream& os, const Gateway& g) { return os << g.label; }
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.label; }
std::ostream& operator<<(std::ostream& os, FrontEnd f) {
    return os << (f == FrontEnd::InProcess ? "in process" : "remote");
}

using Param = std::tuple<FrontEnd, Gateway, Case>;

class GatewaySemaphore : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        const Gateway& g = std::get<1>(GetParam());
        if (std::get<0>(GetParam()) == FrontEnd::InProcess) {
            sim = std::make_unique<test_support::SimDevices>();
            dev = sim->add_file(g.personality);
            ASSERT_NE(dev, nullptr);
            const std::string entry = std::string(g.personality) + "_pci_cr0";
            for (test_support::MfilePtr& c : clients) c = test_support::SimDevices::open(entry);
        } else {
            auto shared = std::make_shared<Device>(*find_personality(g.personality));
            dev = shared.get();
            server.add_device(g.personality, shared);
            ASSERT_EQ(server.start(), 0) << server.error();
            for (test_support::MfilePtr& c : clients) c.reset(mopen(server.device_name(g.personality).c_str()));
        }
        for (const test_support::MfilePtr& c : clients) ASSERT_NE(c, nullptr);
    }
    void TearDown() override {
        for (test_support::MfilePtr& c : clients) c.reset();
        server.stop();
    }

    // Runs the script; returns the steps as they ran.
    std::string run(const std::string& script, u_int32_t ctl) {
        std::istringstream in(script);
        std::string step, out;
        while (in >> step) {
            if (!out.empty()) out += " ";
            if (step == "held2") {
                dev->hold_semaphore(ctl, 2);
                out += step;
                continue;
            }
            mfile* mf = clients[step[0] == 'A' ? 0 : 1].get();
            if (step[1] == '?') {
                u_int32_t v = 0;
                if (mread4(mf, ctl, &v) != 4) return out + step.substr(0, 1) + "?failed";
                out += step.substr(0, 1) + ((v & gw::kSem) ? "?taken" : "?free");
                continue;
            }
            const std::string what = step.substr(2);
            const u_int32_t v = what == "cmd" ? (gw::kSem | gw::kBusy) : what == "sem" ? gw::kSem : 0;
            if (mwrite4(mf, ctl, v) != 4) return out + step + "(failed)";
            out += step;
        }
        return out;
    }

    std::unique_ptr<test_support::SimDevices> sim;
    test_support::LoopbackServer server;
    Device* dev = nullptr;
    test_support::MfilePtr clients[2];
};

TEST_P(GatewaySemaphore, OneBitForEveryAgent) {
    const Gateway& g = std::get<1>(GetParam());
    const Case& c = std::get<2>(GetParam());
    EXPECT_EQ(run(c.script, g.ctl), c.script);
}

INSTANTIATE_TEST_SUITE_P(Gateways, GatewaySemaphore,
                         ::testing::Combine(::testing::Values(FrontEnd::InProcess, FrontEnd::Remote),
                                            ::testing::ValuesIn(kGateways), ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(std::get<0>(i.param) == FrontEnd::InProcess ? "in_process_"
                                                                                            : "remote_") +
                                    std::get<1>(i.param).label + "_" + std::get<2>(i.param).label;
                         });

}  // namespace
