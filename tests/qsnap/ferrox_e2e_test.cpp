// qsnap against a devsim program serving the built-in Ferrox scenario (see
// devsim/scenarios/ferrox_demo.h): exit code, standard output, and the
// requests of the outbound memory gateway as the simulator's event log
// records them. Expected texts (the longer ones in expected/) are written
// from the tool's output formats.
//
// Run through add_devsim_test: DEVSIM_HOST and DEVSIM_PORT name the server,
// `--events FILE` the event log it writes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gateway_regs.h"
#include "support/devsim_runner.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using test_support::read_file;

std::string g_events;

// One request of the outbound gateway: what the control word started.
struct ObRequest {
    u_int64_t va;
    u_int32_t key;
    u_int32_t bytes;
    u_int32_t config;
    u_int32_t qpn;
    bool operator==(const ObRequest& o) const {
        return va == o.va && key == o.key && bytes == o.bytes && config == o.config && qpn == o.qpn;
    }
};

std::ostream& operator<<(std::ostream& os, const ObRequest& r) {
    char b[128];
    snprintf(b, sizeof b, "{va 0x%llx key 0x%x bytes %u config 0x%x qpn 0x%x}", static_cast<unsigned long long>(r.va),
             r.key, r.bytes, r.config, r.qpn);
    return os << b;
}

namespace obgw = devsim::obgw;
namespace qpcgw = devsim::qpcgw;

// The gateway block the memory gateway drives on these devices, and the QPC
// gateway's registers.
const u_int32_t kOb = obgw::kFerroxBlocks[0];
const u_int32_t kQpcIndex = qpcgw::kMainBase + qpcgw::kIndex;
const u_int32_t kQpcCommand = qpcgw::kMainBase + qpcgw::kCommand;
const u_int32_t kQpcCtl = qpcgw::kMainBase + qpcgw::kCtl;

// A number as the event log writes it.
std::string hex(u_int32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// The event-log line that starts the QPC read of completion queue 3.
std::string cq3Read() { return "write " + hex(kQpcIndex) + " " + hex(qpcgw::kCmp << qpcgw::kSourceShift | 3) + "\n"; }

// Outbound-gateway requests in event-log lines "write ADDR VALUE".
std::vector<ObRequest> obRequests(const std::string& log) {
    std::vector<ObRequest> out;
    std::map<u_int32_t, u_int32_t> reg;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        unsigned addr = 0, value = 0;
        if (sscanf(line.c_str(), "write %x %x", &addr, &value) != 2) {
            continue;
        }
        reg[addr] = value;
        if (addr == kOb + obgw::kCtl && (value & devsim::gw::kBusy)) {
            ObRequest r;
            r.va = (static_cast<u_int64_t>(reg[kOb + obgw::kVaHi]) << 32) | reg[kOb + obgw::kVaLo];
            r.key = reg[kOb + obgw::kKey];
            r.bytes = (reg[kOb + obgw::kCount] >> 16) & 0x3ff;
            r.config = reg[kOb + obgw::kConfig];
            r.qpn = reg[kOb + obgw::kQpn];
            out.push_back(r);
        }
    }
    return out;
}

struct QsnapRun {
    test_support::ProcessResult result;
    std::string log;  // the event-log lines this run added
};

class FerroxE2e : public ::testing::Test {
protected:
    QsnapRun qsnap(const std::string& device, const std::vector<std::string>& args) {
        const std::string before = read_file(g_events);
        std::vector<std::string> a = {"-d", test_support::devsim_device(device)};
        a.insert(a.end(), args.begin(), args.end());
        QsnapRun r;
        test_support::ProcessOptions o;
        o.unset_env = {"TTRACE_CFG", "TTRACE_HELP", "HMA_OB_GW", "HMA_QPC_GW"};
        r.result = test_support::run_process(QSNAP_PROGRAM, a, o);
        // The server writes its last line once it has answered the close.
        for (int i = 0; i < 50; ++i) {
            std::string now = read_file(g_events);
            if (now.size() > before.size() && now.compare(now.size() - 6, 6, "close\n") == 0) {
                r.log = now.substr(before.size());
                break;
            }
            usleep(20000);
        }
        return r;
    }
};

const ObRequest kEqRequest = {0x300, 0x75a, 64, 0x88000050, 7};

std::string eqeText(u_int32_t type, u_int32_t data0) {
    char b[64];
    std::string s = "event_sub_type                           : 0x0 \n";
    snprintf(b, sizeof b, "0x%x", type);
    s += std::string("event_type                               : ") + b + " \n";
    snprintf(b, sizeof b, "0x%x", data0);
    s += std::string("event_data_0                             : ") + b + " \n";
    for (int i = 1; i <= 5; ++i) {
        s += "event_data_" + std::to_string(i) + "                             : 0x0 \n";
    }
    s += "owner                                    : 0x" + std::string(type == 0x22 ? "1" : "0") + " \n";
    return s;
}

// Control segment of a send element: opcode name and value, ds.
std::string ctrlText(const char* opcode, const char* ds) {
    std::string s = std::string("ctrl.opcode                              : ") + opcode + "\n";
    for (const char* f : {"rr", "nop", "ip_offset", "fceof", "swp", "udp", "nec", "owner"}) {
        std::string name = std::string("ctrl.") + f;
        s += name + std::string(41 - name.size(), ' ') + ": 0x0 \n";
    }
    s += std::string("ctrl.ds                                  : ") + ds + " \n";
    for (const char* f :
         {"f", "cv", "vlan", "fl", "s_icrc", "e", "c", "ip", "tcp", "fcrc", "so", "src_remote_buffer", "immorinv"}) {
        std::string name = std::string("ctrl.") + f;
        s += name + std::string(41 - name.size(), ' ') + ": 0x0 \n";
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------- contexts

TEST_F(FerroxE2e, RawContextShowsTheRecordInGatewayOrder) {
    // CQ 3: ci 1, pi 2, offset 0x10 (words 0-2), state ARMED and size 4
    // (word 8), cqn 3 (word 9). The raw form shows word 31 first.
    QsnapRun r = qsnap("lomar", {"--source", "Cmp", "--qp", "3", "--dump", "QP", "--format", "raw"});
    EXPECT_EQ(r.result.exit_code, 0);
    const std::string zeros = "   00000000   00000000   00000000   00000000\n";
    EXPECT_EQ(r.result.out,
              "CQC CQ number 00000003\n"
              "   0." +
                  zeros + "   1." + zeros + "   2." + zeros + "   3." + zeros + "   4." + zeros +
                  "   5.   00000000   00000000   00000003   10200000\n"
                  "   6." +
                  zeros +
                  "   7.   00000000   00000010   00000002   00000001\n"
                  "--------------------------\n");
    // One QPC read of source 2 (completion queue), index 3, under the lock.
    EXPECT_NE(r.log.find("read " + hex(kQpcCtl) + "\nwrite " + hex(kQpcCommand)), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(cq3Read()), std::string::npos) << r.log;
}

// The 24 member lines of a group without members, and the closing rule.
std::string emptyMembers() {
    std::string s;
    for (int i = 0; i < 24; ++i) {
        std::string q = "member[" + std::to_string(i) + "].qpn";
        std::string b = "member[" + std::to_string(i) + "].blck_lb";
        s += q + std::string(41 - q.size(), ' ') + ": 0x0 \n";
        s += b + std::string(41 - b.size(), ' ') + ": 0x0 \n";
    }
    return s + "--------------------------\n";
}

TEST_F(FerroxE2e, LomarMulticastGroupIsPrintedEvenWithoutMembers) {
    QsnapRun r = qsnap("lomar", {"--source", "MCG", "--qp", "2", "--dump", "QP"});
    EXPECT_EQ(r.result.exit_code, 0) << r.result.out;
    std::string want =
        "MCG MCG Index 00000002\n"
        "ctl.next_mcg                             : 0x0 \n"
        "ctl.member_cnt                           : 0x0 \n"
        "ctl.protocol                             : 0x1 ETH\n"
        "ctl.port                                 : 0x1 \n"
        "ctl.vep_num                              : 0x3 \n"
        "mgi.vlan_id                              : 0x64 \n"
        "mgi.vlan_present                         : 0x1 \n"
        "mgi.mac_47_32                            : 0x2 \n"
        "mgi.mac_31_0                             : 0xc9000001 \n";
    want += emptyMembers();
    EXPECT_EQ(r.result.out, want);
}

TEST_F(FerroxE2e, ScanCountsContextsThatNameTheirOwnNumber) {
    // 16 send contexts: the scan runs to 0x10 inclusive; a record that was
    // never written reads as zeros, so number 0 names itself too.
    QsnapRun r = qsnap("lomar", {"--source", "Snd", "--dump", "ALL_VALID_QPNS"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.out,
              "Numbers of valid contexts (in the range 0 - 0x10):\n"
              "index 00000000\n"
              "index 0x000005\n"
              "index 0x000009\n"
              "index 0x00000a\n"
              "index 0x00000c\n"
              " -----------------------------------------\n"
              "Number of valid contexts: 5\n"
              " -----------------------------------------\n");
}

TEST_F(FerroxE2e, RefusedQueuePairReportsItsStatus) {
    QsnapRun r = qsnap("lomar", {"--source", "Snd", "--qp", "0x1a", "--dump", "QP", "--format", "raw"});
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_EQ(r.result.out, "-E- Failed to read qp, status of qp (0x00001a) = 0x23\n");
}

TEST_F(FerroxE2e, ClearSemaphoreReleasesBothGatewayLocksFirst) {
    QsnapRun r =
        qsnap("lomar", {"--clear_semaphore", "--source", "Cmp", "--qp", "3", "--dump", "QP", "--format", "raw"});
    EXPECT_EQ(r.result.exit_code, 0);
    const size_t qpc = r.log.find("write " + hex(kQpcCtl) + " 0x0\n");
    const size_t ob = r.log.find("write " + hex(kOb + obgw::kCtl) + " 0x0\n");
    const size_t read = r.log.find(cq3Read());
    ASSERT_NE(qpc, std::string::npos) << r.log;
    ASSERT_NE(ob, std::string::npos) << r.log;
    EXPECT_LT(qpc, ob);
    EXPECT_LT(ob, read);
}

// ---------------------------------------------------------------- rings

TEST_F(FerroxE2e, EventQueueWorkedExample) {
    // EQ 7: ring at 768 (offset 3 << shift 2, 64-byte entries), key
    // 7 << 8 | 0x5a; the dump starts at ring position 0.
    QsnapRun r = qsnap("lomar", {"--source", "Eqe", "--qp", "7", "--dump", "WQ", "--num", "1"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.out, "[Element Index 0]\n" + eqeText(0x11, 0x1000) + "\n");
    std::vector<ObRequest> want = {kEqRequest};
    EXPECT_EQ(obRequests(r.log), want) << r.log;
}

TEST_F(FerroxE2e, SendQueueFirstReadIsAtTheRingStart) {
    // QP 5: page offset 0x1000 + pair ring of 16 << (3 - 1) bytes = 0x1040.
    // The element at block 0 is two 16-byte units: one block, read again.
    QsnapRun r = qsnap("lomar", {"--source", "Snd", "--qp", "5", "--dump", "WQ", "--num", "1"});
    EXPECT_EQ(r.result.exit_code, 0);
    std::string want = "[Element Index 0]\n" + ctrlText("0xa send", "0x2") +
                       "ps.byte_count                            : 0x40 \n"
                       "ps.is_pointer                            : 0x0 \n"
                       "ps.lkey                                  : 0x500 \n"
                       "ps.local_address_63_32                   : 0x1 \n"
                       "ps.local_address_31_0                    : 0x23456780 \n"
                       "\n";
    EXPECT_EQ(r.result.out, want);
    std::vector<ObRequest> reqs = {{0x1040, 0x500, 64, 0x88000050, 5}, {0x1040, 0x500, 64, 0x88000050, 5}};
    EXPECT_EQ(obRequests(r.log), reqs) << r.log;
}

TEST_F(FerroxE2e, SendElementOfEightBlocksWrapsToTheRingStart) {
    // Block 15 is the last of 16: its first block at 0x1400, the other
    // seven (448 bytes) from the ring's start. The element counts as one.
    QsnapRun r = qsnap("lomar", {"--source", "Snd", "--qp", "5", "--dump", "WQ", "--fi", "15", "--num", "1"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.out, "[Element Index 0xf]\n" + ctrlText("0xa send", "0x20") +
                                "in_line.byte_count                       : 0x1e0 \n"
                                "in_line.is_inline                        : 0x1 \n"
                                "in_line.data_padding                     : 0x0 \n"
                                "\n");
    std::vector<ObRequest> reqs = {
        {0x1400, 0x500, 64, 0x88000050, 5}, {0x1400, 0x500, 64, 0x88000050, 5}, {0x1040, 0x500, 448, 0x88000050, 5}};
    EXPECT_EQ(obRequests(r.log), reqs) << r.log;
}

TEST_F(FerroxE2e, WholeSendRingEndsWhenItsBlocksAreRead) {
    // Fifteen one-block elements and the one of eight blocks from 15: the
    // walk stops once the blocks read cover the ring.
    QsnapRun r = qsnap("lomar", {"--source", "Snd", "--qp", "5", "--dump", "WQ"});
    EXPECT_EQ(r.result.exit_code, 0);
    size_t n = 0;
    for (size_t p = 0; (p = r.result.out.find("[Element Index", p)) != std::string::npos; ++p) {
        ++n;
    }
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(r.result.out.find("[Element Index 0x10]"), std::string::npos);
    EXPECT_EQ(obRequests(r.log).size(), 15u * 2 + 3);
}

TEST_F(FerroxE2e, CompletionOfUdQueuePairOnInfinibandPort) {
    // The first completion (of UD QP 9 on port 1) decides for the second too.
    QsnapRun r = qsnap("lomar", {"--source", "Cmp", "--qp", "3", "--dump", "WQ", "--num", "2"});
    EXPECT_EQ(r.result.exit_code, 0);
    const std::string& out = r.result.out;
    EXPECT_EQ(out.find("[Element Index 0]\nctrl1.qpn                                : 0x9 \n"), 0u) << out;
    EXPECT_NE(out.find("[Element Index 0x1]\nctrl1.qpn                                : 0xa \n"), std::string::npos);
    size_t slid = 0;
    for (size_t p = 0; (p = out.find("\nslid                                     : 0x0 \n", p)) != std::string::npos;
         ++p) {
        ++slid;
    }
    EXPECT_EQ(slid, 2u) << out;
    EXPECT_EQ(out.find("smac_47_32"), std::string::npos);
    std::vector<ObRequest> want = {{0x400, 0x33c, 64, 0x88000050, 3}, {0x440, 0x33c, 64, 0x88000050, 3}};
    EXPECT_EQ(obRequests(r.log), want);
}

TEST_F(FerroxE2e, CompletionOfUdQueuePairOnEthernetPort) {
    QsnapRun r = qsnap("lomar", {"--source", "Cmp", "--qp", "4", "--dump", "WQ", "--num", "1"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.out, test_support::expected_text(TEST_EXPECTED_DIR "/cqe_ud_ethernet_port.txt"));
}

TEST_F(FerroxE2e, UnreadableQueuePairOfACompletionWarnsOnce) {
    QsnapRun r = qsnap("lomar", {"--source", "Cmp", "--qp", "6", "--dump", "WQ"});
    EXPECT_EQ(r.result.exit_code, 0);
    const std::string& out = r.result.out;
    const std::string warning = "-W- QPN value is invalid dumping CQE wqe.\n";
    ASSERT_NE(out.find("[Element Index 0]\n" + warning + "ctrl1.qpn"), std::string::npos) << out;
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos);
    // Both entries in the plain completion layout.
    EXPECT_NE(out.find("[Element Index 0x1]\nctrl1.qpn                                : 0x77 \n"), std::string::npos);
    size_t plain = 0;
    for (size_t p = 0; (p = out.find("immediate_invalidatekey", p)) != std::string::npos; ++p) {
        ++plain;
    }
    EXPECT_EQ(plain, 2u);
}

TEST_F(FerroxE2e, LargeSendHeaderOnInfinibandPort) {
    QsnapRun r = qsnap("lomar", {"--source", "Snd", "--qp", "9", "--dump", "WQ", "--num", "1"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.out, "[Element Index 0]\n" + ctrlText("0xe sendlso", "0x4") +
                                "lso_hdr_size                             : 0x6 \n"
                                "mss                                      : 0x5dc \n"
                                "-------------- lso header ---------\n"
                                "   5.   00000045   00000000   00000000   0000003c\n"
                                "   6.   0000001c   00000046\n"
                                "--------------------------\n"
                                "\n");
}

TEST_F(FerroxE2e, LargeSendOnEthernetPortIsAPlainElement) {
    QsnapRun r = qsnap("lomar", {"--source", "Snd", "--qp", "10", "--dump", "WQ", "--num", "1"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.out, "[Element Index 0]\n" + ctrlText("0xe sendlso", "0x4") + "\n");
}

TEST_F(FerroxE2e, OversizeBlockIsRefusedBeforeAnyRead) {
    // Receive QP 8 has a stride code of 7: 2048-byte blocks.
    QsnapRun r = qsnap("lomar", {"--source", "Rcv", "--qp", "8", "--dump", "WQ"});
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_EQ(r.result.out, "[Element Index 0]\n-E- WQE size is bigger than maximum allowed size\n");
    EXPECT_TRUE(obRequests(r.log).empty()) << r.log;
}

TEST_F(FerroxE2e, ReceiveQueueOfRssQueuePair) {
    QsnapRun r = qsnap("lomar", {"--source", "Rcv", "--qp", "11", "--dump", "WQ"});
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_EQ(r.result.out, "-E- RSS has no wqe attached to it.\n");
}

// ---------------------------------------------------------------- Fenn

TEST_F(FerroxE2e, FennEventEntryIsDecodedFromByte32) {
    QsnapRun r = qsnap("fenn", {"--source", "Eqe", "--qp", "7", "--dump", "WQ", "--num", "1"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.out, "[Element Index 0]\n" + eqeText(0x22, 0x2000) + "\n");
    std::vector<ObRequest> want = {kEqRequest};
    EXPECT_EQ(obRequests(r.log), want) << r.log;
}

TEST_F(FerroxE2e, FennRawEventBlockPrintsFromByte0) {
    QsnapRun r = qsnap("fenn", {"--source", "Eqe", "--qp", "7", "--dump", "WQ", "--format", "raw", "--num", "1"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.out,
              "[idx = 000000]   00110000 00001000 00000000 00000000\n"
              "                 00000000 00000000 00000000 00000000\n"
              "                 00220000 00002000 00000000 00000000\n"
              "                 00000000 00000000 00000000 00000080\n");
}

// Only the Lomar database has a view of an Ethernet group: on Fenn group 2
// (VLAN 0x64, MAC 00:02:c9:00:00:01) is shown with the B0 layout, its
// address as the four words of the group identifier.
TEST_F(FerroxE2e, FennEthernetGroupIsShownWithTheLayoutItsDatabaseHolds) {
    QsnapRun r = qsnap("fenn", {"--source", "MCG", "--qp", "2", "--dump", "QP"});
    EXPECT_EQ(r.result.exit_code, 0) << r.result.out;
    std::string want =
        "MCG MCG Index 00000002\n"
        "ctl.next_mcg                             : 0x0 \n"
        "ctl.member_cnt                           : 0x0 \n"
        "ctl.protocol                             : 0x1 ETH\n"
        "mgi.gid[0]                               : 0x80000064 \n"
        "mgi.gid[1]                               : 0x0 \n"
        "mgi.gid[2]                               : 0x2 \n"
        "mgi.gid[3]                               : 0xc9000001 \n";
    want += emptyMembers();
    EXPECT_EQ(r.result.out, want);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--events") == 0) {
            g_events = argv[i + 1];
        }
    }
    if (g_events.empty() || !test_support::devsim_started()) {
        fprintf(stderr, "run through add_devsim_test with --events FILE\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
