// The switch modules: the Palisk (Gorv) port map with the CR bit-field
// access, and the Skelda IV (Kurren) module with its gateways, port map
// and diodes.
#include <errno.h>

#include <array>

#include "cr_access.h"
#include "dm_fixture.h"
#include "kurren_regs.h"
#include "models/kurren_switch.h"
#include "models/palisk.h"
#include "models/thermal_diodes.h"
#include "palisk_regs.h"
#include "qk4_mgt.h"

using dmtest::DmTest;
namespace pk = devsim::palisk;
namespace kr = devsim::kurren;

namespace {

// ---- Palisk port map ----

class PortMap : public DmTest {
protected:
    // The word at kPortsDbWord holds the start address of the table, so it is followed on each
    // call. Entries are 32 bytes apart and indexed by the local port itself: port 7 lies 224 bytes
    // after the start.
    u_int32_t entry(int local_port) const {
        return dev->peek(pk::kPortsDbWord) + 32 * static_cast<u_int32_t>(local_port);
    }
    // Asks the manager, not the device, so it shows what the manager holds at that moment. Both
    // outputs start at -1, which matches no expected value if the query leaves them unwritten. A
    // failed ASSERT leaves this helper but not the calling test, hence the port number in each
    // message.
    void expect_port(int local_port, int type, int num) {
        int t = -1, n = -1;
        ASSERT_EQ(dm_get_port_mapping(dm, local_port, &t, &n), DM_RES_OK) << local_port << ": " << err();
        EXPECT_EQ(t, type) << local_port;
        EXPECT_EQ(n, num) << local_port;
    }
};

TEST_F(PortMap, ReadAtOpenAndOnRefresh) {
    open_dm("gorv");
    expect_port(1, DM_PORT_IB, 1);
    expect_port(32, DM_PORT_IB, 32);
    expect_port(33, DM_PORT_ETH, 1);
    expect_port(64, DM_PORT_ETH, 32);
    EXPECT_EQ(dm->port_mapping_db.wz_port_mapping_db[33].swid, 1);
    // InfiniBand number in word 4 bits 6..0, Ethernet number in word 6 bits 15..0.
    dev->poke(entry(7), 2);
    // 0x85 has bit 7 set, just outside the 7-bit number: 0x85 & 0x7f = 5. Taking the whole byte
    // would report port 133.
    dev->poke(entry(7) + 16, 0x85);
    // The type sits in the low bits and the swid starts at bit 9, so this word must come back as
    // Ethernet with swid 3.
    dev->poke(entry(8), 1 | 3u << 9);
    // Bit 16 lies just above the 16-bit Ethernet number; the low half is 0x20, so port 8 becomes
    // Ethernet 32.
    dev->poke(entry(8) + 24, 0x00010020);
    dev->poke(entry(9), 4);  // another type keeps the number it had
    // The device already says 5 here, but the query still gives 7: answers come from the copy made
    // at open, and a change in the device shows after dm_refresh_port_mapping.
    expect_port(7, DM_PORT_IB, 7);
    ASSERT_EQ(dm_refresh_port_mapping(dm), DM_RES_OK);
    expect_port(7, DM_PORT_IB, 5);
    expect_port(8, DM_PORT_ETH, 32);
    EXPECT_EQ(dm->port_mapping_db.wz_port_mapping_db[8].swid, 3);
    expect_port(9, DM_PORT_FC, 9);
}

// The device is opened without a manager first, because the module table must be changed before
// dm_open reads it. The arguments of set_module are the module, the local port it names, and the
// physical and logical LED offsets.
TEST_F(PortMap, ModuleEntriesLocateTheLeds) {
    open_device("gorv");
    pk::set_module(*dev, 5, 100, 7, 8);  // names no local port: ignored
    pk::set_module(*dev, 63, 64, 90, 91);
    dm = dm_open(mf);
    ASSERT_NE(dm, nullptr);
    const wz_port_mapping_entry* e = dm->port_mapping_db.wz_port_mapping_db;
    // Module 5 now names port 100, outside the 64 ports of the map, so local port 6 is left
    // without a module and its offset is 0. The neighbouring port 7 must keep its own offset.
    EXPECT_EQ(e[6].phy_led_offs, 0) << "module 5 named local port 6 before";
    EXPECT_EQ(e[7].phy_led_offs, 12);
    EXPECT_EQ(e[64].phy_led_offs, 90);
    EXPECT_EQ(e[64].log_led_offs, 91);
    EXPECT_EQ(e[0].phy_led_offs, 0) << "named by no module";
}

TEST_F(PortMap, QueriesOutsideTheMap) {
    open_dm("gorv");
    int t = 0, n = 0;
    // Valid local ports run from 1 to 64, so 0 and 65 are the nearest values on either side, and
    // -3 checks that a negative number is not used as an index.
    for (int port : {0, 65, -3}) {
        EXPECT_EQ(dm_get_port_mapping(dm, port, &t, &n), DM_RES_ERR);
        EXPECT_EQ(err(), "local port number out of range " + std::to_string(port));
    }
    dm_close(dm);
    open_dm("kurren");
    // Empties the error text left by the range failures above, so the next text can come from this
    // query alone. On a device without a map the query is refused, while a refresh succeeds
    // because there is nothing to read again.
    set_err("");
    EXPECT_EQ(dm_get_port_mapping(dm, 1, &t, &n), DM_RES_OP_NOT_SUPP);
    EXPECT_EQ(err(), "Port mapping isn't supported in this device");
    EXPECT_EQ(dm_refresh_port_mapping(dm), DM_RES_OK) << "nothing to refresh";
}

// Failures are texts of the library, never lines on a program's output.
TEST_F(PortMap, ReadFailuresGoToTheErrorTextOnly) {
    open_dm("gorv");
    // The fault sits 128 bytes into the module table rather than at its start, so a failure in the
    // middle of the table must also end the refresh with an error.
    dev->fail_address(pk::kModuleDb + 128, EIO);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dm_refresh_port_mapping(dm), DM_RES_QDT_ERR);
    EXPECT_EQ(err(), "Failed to read module DB");
    // The module fault is lifted before the next one is set, so the second error text can come
    // from nothing but the read of the table's start address.
    dev->clear_faults();
    dev->fail_address(pk::kPortsDbWord, EIO);
    EXPECT_EQ(dm_refresh_port_mapping(dm), DM_RES_QDT_ERR);
    EXPECT_EQ(err(), "Failed to read ports db start address");
    u_int64_t phy = 0, log = 0;
    dev->fail_address(pk::kLedBlock, EIO);
    EXPECT_EQ(wz_get_port_leds(mf, dm->port_mapping_db.wz_port_mapping_db, &phy, &log), 1);
    EXPECT_EQ(err(), "Failed to read the port led status");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Covers the two lengths a plain mask handles badly: 32, where 1 << 32 is undefined in C++, and 0,
// which must read as 0 and write nothing. In between, bits 11..4 of 0xdeadbeef are 0xee and bits
// 31..28 are 0xd.
TEST_F(DmTest, CrBitFields) {
    open_device("gorv");
    dev->poke(0x1000, 0xdeadbeef);
    u_int32_t v = 0;
    const struct {
        u_int32_t start, len, value;
    } reads[] = {{0, 32, 0xdeadbeef}, {0, 0, 0}, {4, 8, 0xee}, {28, 4, 0xd}, {31, 1, 1}};
    for (const auto& r : reads) {
        ASSERT_EQ(cr_read_field(mf, 0x1000, r.start, r.len, &v), 0);
        EXPECT_EQ(v, r.value) << r.start << ":" << r.len;
    }
    // Bits 15..8 are replaced and the rest of the word stays. 0x1ff is cut to the field's 8 bits,
    // so 0xbe becomes 0xff and the ninth bit is dropped.
    ASSERT_EQ(cr_write_field(mf, 0x1000, 8, 8, 0x1ff), 0);
    EXPECT_EQ(dev->peek(0x1000), 0xdeadffefu) << "the low 8 bits of the value";
    ASSERT_EQ(cr_write_field(mf, 0x1000, 0, 0, 5), 0);
    EXPECT_EQ(dev->peek(0x1000), 0xdeadffefu);
    ASSERT_EQ(cr_write_field(mf, 0x1000, 0, 32, 5), 0);
    EXPECT_EQ(dev->peek(0x1000), 5u);
    dev->fail_address(0x1000, EIO, 1);
    EXPECT_EQ(cr_read_field(mf, 0x1000, 0, 4, &v), 1);
    dev->fail_address(0x1000, EIO, 1);
    // Writing 4 bits has to read the word first to keep the other 28, so an access error must be
    // reported from either half of the operation.
    EXPECT_EQ(cr_write_field(mf, 0x1000, 0, 4, 1), 1);
}

// ---- Skelda IV ----

class Kurren : public DmTest {
protected:
    // Opens the device but no manager: the tests of this fixture call the qk4 functions directly
    // on mf.
    void SetUp() override {
        DmTest::SetUp();
        open_device("kurren");
    }
    static bool command_word(u_int32_t a) {
        // One range with one stride serves both kinds of gateway. The cases below place multicast
        // gateway 3 at 0xb0cd0 and unicast gateway 0 at 0xb0d20, so the tables start at 0xb0ca0
        // and 0xb0d20, eight strides of 16 bytes apart, and the remainder test holds in both.
        const bool fdb =
            a >= kr::kMcFdb && a < kr::kUcFdb + 6 * kr::kFdbStride && (a - kr::kMcFdb) % kr::kFdbStride == 0;
        const bool sl2vl =
            a >= kr::kSl2vl && a < kr::kSl2vl + 7 * kr::kSl2vlStride && (a - kr::kSl2vl) % kr::kSl2vlStride == 0;
        return fdb || sl2vl;
    }
    // The command word of each command the module ran, in order.
    std::vector<std::pair<u_int32_t, u_int32_t>> commands() const {
        std::vector<std::pair<u_int32_t, u_int32_t>> out;
        for (const devsim::Access& a : dev->log()) {
            // A command is a write with bits 31 and 30 both set to a gateway's first word. The
            // write of 0 that releases the gateway goes to the same address and is left out by the
            // value test; data words are left out by the address test.
            if (a.op == devsim::Op::Write && command_word(a.addr) && (a.value & 0xc0000000u) == 0xc0000000u) {
                out.push_back({a.addr, a.value});
            }
        }
        return out;
    }
    // Wider than commands(): it counts writes to data words and releases too, from the first SL2VL
    // gateway to the end of the last unicast one (0xb0d70 + 16). A zero therefore means that the
    // gateways were not touched at all.
    u_int64_t gateway_writes() const {
        u_int64_t n = 0;
        for (const devsim::Access& a : dev->log())
            n += a.op == devsim::Op::Write && a.addr >= 0xb0b00 && a.addr < 0xb0d80;
        return n;
    }
};

TEST(Qk4, ErrorTexts) {
    const char* const texts[] = {
        "OK",         "BAD_PARAM", "NOT_IMPLEMENTED", "CR_ERROR",    "GW_LOCKED",
        "GW_TIMEOUT", "BAD_SNN",   "BAD_PORT",        "BAD_FW_CONF", "MULTI_SNN_NOT_SUPPORTED"};
    // The error codes run without gaps from 0 to 9, so the position in the table is the code.
    // Codes beyond either end must give the unknown text instead of reading past the library's
    // table.
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(qk4_err2str(i), texts[i]) << i;
    for (int i : {10, 12, -1}) EXPECT_STREQ(qk4_err2str(i), "UNKNOWN_ERR_CODE") << i;
    EXPECT_EQ(qk4_get_port_leds(nullptr, nullptr, nullptr), QK4E_BAD_PARAM);
    EXPECT_EQ(qk4_get_snn_num(nullptr, nullptr), QK4E_BAD_PARAM);
}

TEST_F(Kurren, SnnCountAndPortMap) {
    u_int32_t n = 0, snn = 9, ib = 9;
    ASSERT_EQ(qk4_get_snn_num(mf, &n), QK4E_OK);
    EXPECT_EQ(n, 1u);
    // A device has 1 to 6 SNNs. 0 and 7 are the nearest values outside and are blamed on the
    // configuration, not on the caller.
    for (u_int32_t bad : {0u, 7u}) {
        kr::set_snn_count(*dev, bad);
        EXPECT_EQ(qk4_get_snn_num(mf, &n), QK4E_BAD_FW_CONF) << bad;
    }
    // The SNN count is still the refused 7 here, so this success shows that the port map query
    // does not depend on it. Both outputs started at 9 and must be overwritten.
    ASSERT_EQ(qk4_portmap_hw2ib(mf, 5, &snn, &ib), QK4E_OK);
    EXPECT_EQ(snn, 0u);
    EXPECT_EQ(ib, 5u);
    kr::set_port(*dev, 17, 4, 33);
    ASSERT_EQ(qk4_portmap_hw2ib(mf, 17, &snn, &ib), QK4E_OK);
    EXPECT_EQ(snn, 4u);
    EXPECT_EQ(ib, 33u);
    kr::set_port(*dev, 18, 6, 3);
    EXPECT_EQ(qk4_portmap_hw2ib(mf, 18, &snn, &ib), QK4E_BAD_FW_CONF);
    EXPECT_EQ(snn, 6u) << "written anyway";
    EXPECT_EQ(qk4_portmap_hw2ib(mf, 0, &snn, &ib), QK4E_BAD_FW_CONF) << "ib port 0";
    EXPECT_EQ(qk4_portmap_hw2ib(mf, 37, &snn, &ib), QK4E_BAD_PARAM) << "no such hardware port";
    EXPECT_EQ(qk4_get_ports_per_snn(mf, &n), QK4E_NOT_IMPLEMENTED);
    EXPECT_EQ(qk4_portmap_ib2hw(mf, 0, 1, &n), QK4E_NOT_IMPLEMENTED);
}

// One read through a FDB gateway. The SNN count and the SNN choose the pair of gateways, the LID
// chooses one of the pair and the row in it. gw_addr is the table's start plus 16 x gw_num.
struct FdbCase {
    const char* name;
    u_int32_t snn_count, snn;
    int mc;
    u_int32_t lid;
    u_int32_t gw_addr;  // the gateway of the (first) pass
    u_int32_t gw_num;
    u_int32_t index;
};

class FdbGateway : public Kurren, public ::testing::WithParamInterface<FdbCase> {};

TEST_P(FdbGateway, ReadTakesTheGatewayAndIndexOfTheLid) {
    const FdbCase& c = GetParam();
    kr::set_snn_count(*dev, c.snn_count);
    // The value is planted only at the expected gateway and row, so a read that steers elsewhere
    // does not return it.
    kr::set_fdb_entry(*dev, c.mc, c.gw_num, c.index, 0x0123456789abcdefull);
    dev->clear_log();
    u_int64_t v = 0;
    ASSERT_EQ(qk4_op_fdb_block(mf, c.mc, 1, c.snn, c.lid, &v), QK4E_OK);
    EXPECT_EQ(v, 0x0123456789abcdefull);
    // The row starts at bit 18 for multicast (11 bits) and bit 16 for unicast (13 bits), so both
    // end at bit 28, just below the read flag in bit 29. Unicast row 2 gives 0x20020000, sent as
    // 0xe0020000 with the two command bits.
    const u_int32_t cmd = c.index << (c.mc ? 18 : 16) | 1u << 29;
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0].first, c.gw_addr);
    EXPECT_EQ(commands()[0].second, 0xc0000000u | cmd);
    EXPECT_EQ(dev->peek(c.gw_addr), 0u) << "released";
}

// In a real pair, groups of four LIDs alternate between the two gateways, so a unicast row
// advances every 8 LIDs: 12 / 8 = 1 in gateway 4, at 0xb0d20 + 4 x 16 = 0xb0d60. With six SNNs
// both halves are the same gateway, which then holds every group, hence 40 / 4 = 10.
INSTANTIATE_TEST_SUITE_P(Pairs, FdbGateway,
                         ::testing::Values(
                             // Pair 1/4; bit 2 of 12 picks the odd one; index 12 / 8.
                             FdbCase{"uc_two_snns_lid_12", 2, 1, 0, 12, 0xb0d60, 4, 1},
                             FdbCase{"uc_one_snn_lid_16", 1, 0, 0, 16, 0xb0d20, 0, 2},
                             // Pair 2/2: one gateway, index L / 4.
                             FdbCase{"uc_six_snns_lid_40", 6, 2, 0, 40, 0xb0d40, 2, 10},
                             // Pair 5/5: index L in 11 bits.
                             FdbCase{"mc_six_snns_lid_0x123", 6, 3, 1, 0x123, 0xb0cf0, 5, 0x123},
                             // Pair 0/3; 29 has bit 2 set: gateway 3, index (29 / 8) x 4 + (29 & 3).
                             FdbCase{"mc_two_snns_lid_29", 2, 0, 1, 29, 0xb0cd0, 3, 13}),
                         [](const auto& info) { return dmtest::case_name(info); });

TEST_F(Kurren, WriteOnOneSnnUpdatesTheAlternativePairs) {
    dev->clear_log();
    u_int64_t v = 0x1122334455667788ull;
    // After mf come the multicast flag, the read flag, the SNN and the LID. This is a unicast
    // write, so one call must run three commands, one per pair.
    ASSERT_EQ(qk4_op_fdb_block(mf, 0, 0, 0, 12, &v), QK4E_OK);
    const auto cmds = commands();
    ASSERT_EQ(cmds.size(), 3u);
    // Bit 2 of LID 12 picks the odd gateway of pairs 0/1, 2/3 and 4/5.
    EXPECT_EQ(cmds[0].first, 0xb0d30u);
    EXPECT_EQ(cmds[1].first, 0xb0d50u);
    EXPECT_EQ(cmds[2].first, 0xb0d70u);
    // Row 12 / 8 = 1 at bit 16, with bit 29 clear because this is a write.
    for (const auto& c : cmds) EXPECT_EQ(c.second, 0xc0000000u | 1u << 16);
    for (u_int32_t g : {1u, 3u, 5u}) EXPECT_EQ(kr::fdb_entry(*dev, false, g, 1), v) << g;
    EXPECT_EQ(dev->peek(0xb0d38), 0x11223344u) << "high word at +8";
    EXPECT_EQ(dev->peek(0xb0d3c), 0x55667788u) << "low word at +12";
}

TEST_F(Kurren, RefusedBeforeAnyWrite) {
    u_int64_t v = 1;
    kr::set_snn_count(*dev, 2);
    dev->clear_log();
    // On several SNNs the alternative pairs belong to other SNNs: the write
    // is refused as a whole, not after its first pass.
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 0, 1, 12, &v), QK4E_MULTI_SNN_NOT_SUPPORTED);
    // SNN 3 could exist but is not among the two configured, which is BAD_SNN; SNN 6 exists in no
    // configuration and is a bad parameter.
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 1, 3, 8, &v), QK4E_BAD_SNN);
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 1, 6, 8, &v), QK4E_BAD_PARAM);
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 1, 0, 6, &v), QK4E_BAD_PARAM) << "unicast LID not a multiple of 4";
    kr::set_snn_count(*dev, 6);
    // With six SNNs the row is the multicast LID itself, so 0x800 is the first that does not fit
    // in 11 bits; for unicast, 0x8000 / 4 = 0x2000 is the first beyond 13 bits.
    EXPECT_EQ(qk4_op_fdb_block(mf, 1, 1, 3, 0x800, &v), QK4E_BAD_PARAM) << "11-bit multicast index";
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 1, 2, 0x8000, &v), QK4E_BAD_PARAM) << "13-bit unicast index";
    kr::set_snn_count(*dev, 1);
    // LID 0x10000 would put index 0x2000 into bit 29 and turn the write into a read.
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 0, 0, 0x10000, &v), QK4E_BAD_PARAM);
    EXPECT_EQ(qk4_op_fdb_block(mf, 1, 0, 0, 0x1000, &v), QK4E_BAD_PARAM);
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 1, 0, 8, nullptr), QK4E_BAD_PARAM);
    EXPECT_EQ(gateway_writes(), 0u);
    EXPECT_EQ(kr::commands_run(*dev), 0u);
}

TEST_F(Kurren, GatewayHeldByAnotherAgent) {
    dev->hold_semaphore(0xb0d20, -1);
    dev->clear_log();
    u_int64_t v = 0;
    EXPECT_EQ(qk4_get_mcfdb_entry(mf, 0, 0, &v), QK4E_OK) << "a multicast gateway is free";
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 1, 0, 0, &v), QK4E_GW_LOCKED);
    // A gateway is taken by reading its command word, so 1000 reads are 1000 attempts before the
    // library gives up. Writing 0 there would free the gateway under its holder.
    EXPECT_EQ(dev->reads_of(0xb0d20), 1000u);
    EXPECT_EQ(dev->writes_of(0xb0d20), 0u) << "another agent's gateway is not released";
}

// A gateway taken by an operation that fails is released.
TEST_F(Kurren, FailingOperationsReleaseTheGateway) {
    u_int64_t v = 5;
    // Bit 30 of the command word stays set, so the command appears to run forever: the gateway is
    // taken and the command starts, but the polling runs out.
    dev->keep_busy(0xb0d20, 0x40000000u, -1);
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 1, 0, 0, &v), QK4E_GW_TIMEOUT);
    EXPECT_EQ(dev->reads_of(0xb0d20), 1 + 1000u) << "one read to take it, 1000 polls";
    EXPECT_EQ(dev->peek(0xb0d20), 0u);
    dev->clear_faults();
    dev->fail_address(0xb0d2c, EIO);  // the low data word
    EXPECT_EQ(qk4_op_fdb_block(mf, 0, 1, 0, 0, &v), QK4E_CR_ERROR);
    EXPECT_EQ(dev->peek(0xb0d20), 0u);
    dev->clear_faults();
    dev->keep_busy(0xb0b40, 0x40000000u, -1);
    u_int8_t vls[QK4_NUM_HW_PORTS] = {};
    EXPECT_EQ(qk4_sl2vl(mf, 1, 5, 13, vls, 1, 0), QK4E_GW_TIMEOUT);
    EXPECT_EQ(dev->peek(0xb0b40), 0u) << "even when the sequence meant to keep it";
    u_int8_t per_sl[QK4_NUM_SL] = {};
    EXPECT_EQ(qk4_set_sl2vl_per_port(mf, 13, 5, per_sl), QK4E_GW_TIMEOUT);
    EXPECT_EQ(dev->peek(0xb0b40), 0u);
}

TEST_F(Kurren, UnicastBlocks) {
    u_int8_t ports[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight LIDs make two groups of four, and a group fills one entry. The last port starts at bit
    // 27 and reaches bit 32, so an entry needs 64 bits.
    ASSERT_EQ(qk4_set_ucfdb_block(mf, 0, 16, 8, ports), QK4E_OK);
    // Four 6-bit ports at bits 0, 9, 18 and 27; LID 16 in gateway 0, LID 20 in gateway 1.
    EXPECT_EQ(kr::fdb_entry(*dev, false, 0, 2), 1u | 2u << 9 | 3u << 18 | 4ull << 27);
    EXPECT_EQ(kr::fdb_entry(*dev, false, 1, 2), 5u | 6u << 9 | 7u << 18 | 8ull << 27);
    u_int8_t back[8] = {};
    ASSERT_EQ(qk4_get_ucfdb_block(mf, 0, 16, 8, back), QK4E_OK);
    EXPECT_EQ(std::vector<u_int8_t>(back, back + 8), std::vector<u_int8_t>(ports, ports + 8));
    EXPECT_EQ(qk4_set_ucfdb_block(mf, 0, 16, 0, nullptr), QK4E_OK) << "nothing to do";
    dev->clear_log();
    EXPECT_EQ(qk4_set_ucfdb_block(mf, 0, 16, 6, ports), QK4E_BAD_PARAM) << "not whole groups";
    // Entry 5 belongs to the second group, so the first group is valid by itself. Writing group by
    // group would store it before finding the bad port.
    ports[5] = 64;
    EXPECT_EQ(qk4_set_ucfdb_block(mf, 0, 16, 8, ports), QK4E_BAD_PARAM) << "a port beyond its 6 bits";
    u_int8_t block16[16] = {};
    // 0xfff8 + 16 = 0x10008: the first eight LIDs still fit, so the end of the block has to be
    // checked as well as its start.
    EXPECT_EQ(qk4_set_ucfdb_block(mf, 0, 0xfff8, 16, block16), QK4E_BAD_PARAM) << "the block runs past the table";
    EXPECT_EQ(gateway_writes(), 0u) << "all groups are checked before the first write";
}

struct Sl2vlCase {
    const char* name;
    u_int32_t hw_port, sl;
    // The cluster is hw_port / 6 and its gateway lies 32 bytes per cluster after 0xb0b00. The
    // field is (hw_port % 6) x 16 + sl: port 35 gives cluster 5, field 5 x 16 = 80.
    u_int32_t gw, cluster, field;
};

class Sl2vlGateway : public Kurren, public ::testing::WithParamInterface<Sl2vlCase> {};

TEST_P(Sl2vlGateway, RowOfOnePortAndSl) {
    const Sl2vlCase& c = GetParam();
    u_int8_t vls[QK4_NUM_HW_PORTS];
    // Neighbouring destinations get different VLs, so a nibble in the wrong place shows. The 37
    // VLs fill four words of eight nibbles, and five nibbles are left for the first word.
    for (int i = 0; i < QK4_NUM_HW_PORTS; ++i) vls[i] = static_cast<u_int8_t>(i % 16);
    dev->clear_log();
    ASSERT_EQ(qk4_set_sl2vl(mf, c.sl, c.hw_port, vls), QK4E_OK);
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0].first, c.gw);
    EXPECT_EQ(commands()[0].second, 0xc0000000u | c.field << 22);
    // VL i in data word 4 - i / 8: VLs 0..7 in the last word, 32..36 in the first.
    EXPECT_EQ(kr::sl2vl_row(*dev, c.cluster, c.field),
              (std::array<u_int32_t, 5>{0x00043210, 0xfedcba98, 0x76543210, 0xfedcba98, 0x76543210}));
    u_int8_t back[QK4_NUM_HW_PORTS] = {};
    ASSERT_EQ(qk4_get_sl2vl(mf, c.sl, c.hw_port, back), QK4E_OK);
    EXPECT_EQ(std::vector<u_int8_t>(back, back + 37), std::vector<u_int8_t>(vls, vls + 37));
    EXPECT_EQ(dev->peek(c.gw), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ports, Sl2vlGateway,
                         ::testing::Values(
                             // Cluster 2; field (13 - 12) x 16 + 5.
                             Sl2vlCase{"port_13_sl_5", 13, 5, 0xb0b40, 2, 21},
                             Sl2vlCase{"port_0_sl_15", 0, 15, 0xb0b00, 0, 15},
                             Sl2vlCase{"port_35_sl_0", 35, 0, 0xb0ba0, 5, 80},
                             // Cluster 6 (port 36): field SL x 8.
                             Sl2vlCase{"port_36_sl_3", 36, 3, 0xb0bc0, 6, 24}),
                         [](const auto& info) { return dmtest::case_name(info); });

TEST_F(Kurren, Sl2vlArgumentsAreCheckedBeforeTheGateway) {
    u_int8_t vls[QK4_NUM_HW_PORTS] = {};
    dev->clear_log();
    EXPECT_EQ(qk4_sl2vl(mf, 0, 16, 0, vls, 1, 1), QK4E_BAD_PARAM) << "SL 16";
    EXPECT_EQ(qk4_sl2vl(mf, 0, 0, 37, vls, 1, 1), QK4E_BAD_PARAM) << "port 37 steers past the last gateway";
    // The bad value is the last element, and again in per_sl[15] below, so the whole array has to
    // be checked before the gateway is taken.
    vls[36] = 16;
    EXPECT_EQ(qk4_set_sl2vl(mf, 0, 0, vls), QK4E_BAD_PARAM) << "a VL beyond 4 bits";
    u_int8_t per_sl[QK4_NUM_SL] = {};
    EXPECT_EQ(qk4_set_sl2vl_per_port(mf, 37, 0, per_sl), QK4E_BAD_PARAM);
    EXPECT_EQ(qk4_set_sl2vl_per_port(mf, 0, 37, per_sl), QK4E_BAD_PARAM);
    per_sl[15] = 16;
    EXPECT_EQ(qk4_set_sl2vl_per_port(mf, 0, 0, per_sl), QK4E_BAD_PARAM);
    EXPECT_EQ(qk4_set_sl2vl_all_ports(mf, per_sl), QK4E_BAD_PARAM);
    EXPECT_EQ(qk4_get_sl2vl_per_port(mf, 0, 40, per_sl), QK4E_BAD_PARAM);
    EXPECT_EQ(gateway_writes(), 0u);
}

TEST_F(Kurren, Sl2vlPerPortHoldsOneGatewayForAllSls) {
    u_int8_t per_sl[QK4_NUM_SL];
    for (int i = 0; i < QK4_NUM_SL; ++i) per_sl[i] = static_cast<u_int8_t>(15 - i);
    dev->clear_log();
    ASSERT_EQ(qk4_set_sl2vl_per_port(mf, 13, 5, per_sl), QK4E_OK);
    // A row holds the VLs of 37 destinations and only one changes, so each of the 16 SLs takes a
    // read and a write of its row: 32 commands.
    EXPECT_EQ(kr::commands_run(*dev), 32u);
    u_int64_t releases = 0;
    for (const devsim::Access& a : dev->log())
        releases += a.op == devsim::Op::Write && a.addr == 0xb0b40 && a.value == 0;
    EXPECT_EQ(releases, 1u) << "taken by the first transaction, released by the last";
    EXPECT_EQ(dev->peek(0xb0b40), 0u);
    for (u_int32_t sl = 0; sl < QK4_NUM_SL; ++sl) {
        // VL of destination 5: data word 4, bits 23..20.
        EXPECT_EQ((kr::sl2vl_row(*dev, 2, 16 + sl)[4] >> 20) & 0xf, 15 - sl) << sl;
    }
    u_int8_t back[QK4_NUM_SL] = {};
    ASSERT_EQ(qk4_get_sl2vl_per_port(mf, 13, 5, back), QK4E_OK);
    EXPECT_EQ(std::vector<u_int8_t>(back, back + 16), std::vector<u_int8_t>(per_sl, per_sl + 16));
}

TEST_F(Kurren, Sl2vlAllPorts) {
    u_int8_t per_sl[QK4_NUM_SL];
    for (int i = 0; i < QK4_NUM_SL; ++i) per_sl[i] = static_cast<u_int8_t>(i);
    ASSERT_EQ(qk4_set_sl2vl_all_ports(mf, per_sl), QK4E_OK);
    // Whole rows are replaced here, so nothing is read first: 37 ports x 16 SLs = 592 commands.
    EXPECT_EQ(kr::commands_run(*dev), 37u * 16);
    EXPECT_EQ(kr::sl2vl_row(*dev, 6, 7 * 8),
              (std::array<u_int32_t, 5>{0x77777, 0x77777777, 0x77777777, 0x77777777, 0x77777777}))
        << "port 36, SL 7";
}

TEST_F(Kurren, PortLeds) {
    for (u_int32_t w = 0; w < 3; ++w) dev->poke(kr::kPortLeds + 4 * w, 0);
    // Bits 0 and 3 are set. They come back as bit 0 of phy and bit 1 of log, which is two bits per
    // port: the first port has its physical bit, the second its logical one. Starting both results
    // at 7 shows leftover bits.
    dev->poke(kr::kPortLeds, 0x9);
    u_int64_t phy = 7, log = 7;
    ASSERT_EQ(qk4_get_port_leds(mf, &phy, &log), QK4E_OK);
    EXPECT_EQ(phy, 1u);
    EXPECT_EQ(log, 2u);
}

struct DiodeCase {
    const char* name;
    bool fused;
    u_int32_t f1, f2;  // codes at 25 and 70 degrees
    float temperature;
};

class Qk4Diodes : public Kurren, public ::testing::WithParamInterface<DiodeCase> {};

TEST_P(Qk4Diodes, TemperatureFromTheFuses) {
    const DiodeCase& c = GetParam();
    if (c.fused) devsim::diodes::set_fuses(*dev, devsim::diodes::CLUSTER1, c.f1, c.f2);
    devsim::diodes::set_raw(*dev, devsim::diodes::CLUSTER1, 600);
    // The threshold word: a code in the low bits and bit 10, which must come back as shutdown_en.
    dev->poke(0xb7b0 + 12, 500 | 1u << 10);
    term_diode_data d[QK4_NUM_DIODES];
    ASSERT_EQ(qk4_term_diode_get(mf, d), QK4E_OK);
    EXPECT_STREQ(d[0].name, "cluster_1");
    EXPECT_EQ(d[0].active, 1);
    EXPECT_EQ(d[0].raw_temperature, 600);
    EXPECT_FLOAT_EQ(d[0].temperature, c.temperature);
    EXPECT_EQ(d[0].shutdown_en, 1u);
}

// The fused line is b - raw x a / 1024, with a = 45 x 1024 / (700 - 500) and b = (70 x 700 - 25 x
// 500) / 200. Both are cut to integers before use, so 600 gives 182 - 134.77 = 47.2 degrees; the
// expected value has to cut them the same way.
INSTANTIATE_TEST_SUITE_P(Fuses, Qk4Diodes,
                         ::testing::Values(
                             // 385 - 600 x 527 / 1024
                             DiodeCase{"unfused", false, 0, 0, 385 - 316200.0f / 1024},
                             // a = 46080 / 200 = 230, b = (49000 - 12500) / 200 = 182 (integer divisions)
                             DiodeCase{"fused", true, 700, 500, 182 - 138000.0f / 1024},
                             // Equal or wrong-signed fuses would divide by zero or by a wrap: no calibration.
                             DiodeCase{"equal_fuses", true, 600, 600, 385 - 316200.0f / 1024},
                             DiodeCase{"wrong_sign", true, 500, 700, 385 - 316200.0f / 1024}),
                         [](const auto& info) { return dmtest::case_name(info); });

TEST_F(Kurren, DiodesInTheirOrder) {
    dev->poke(0x237b0, 0);  // cluster 4 powered down
    term_diode_data d[QK4_NUM_DIODES];
    ASSERT_EQ(qk4_term_diode_get(mf, d), QK4E_OK);
    const char* const names[] = {"cluster_1", "cluster_4", "yu", "tgu"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(d[i].name, names[i]);
    EXPECT_EQ(d[1].active, 0);
    EXPECT_EQ(d[1].raw_temperature, 0);
    EXPECT_EQ(d[1].temperature, 0);
    EXPECT_EQ(d[2].active, 1);
    EXPECT_EQ(d[3].active, 0) << "the tgu is not read";
    EXPECT_EQ(d[3].thresh_en, 1);
    // Cluster 1 is fused properly, then one fuse word fails. The call must report that instead of
    // falling back to the uncalibrated formula, which would give a believable but different
    // temperature.
    devsim::diodes::set_fuses(*dev, devsim::diodes::CLUSTER1, 700, 500);
    dev->fail_address(0xf04c8, EIO);
    EXPECT_EQ(qk4_term_diode_get(mf, d), QK4E_CR_ERROR) << "a failed fuse read is a failure";
}

TEST_F(Kurren, PllActivation) {
    // The words start with ones around the fields that change, so a stray write shows. The low ten
    // bits at +28 become 1, one bit is cleared at +60 and one at 0xb7b0, and the remaining bits
    // must survive.
    dev->poke(0xb780 + 28, 0xfffffc00u);
    dev->poke(0xb780 + 60, 0xffffffffu);
    dev->poke(0xb7b0, 0xffffffffu);
    ASSERT_EQ(qk4_term_diode_activate_plls(mf), QK4E_OK);
    EXPECT_EQ(dev->peek(0xb780) & 0x463u, 0x463u);
    EXPECT_EQ(dev->peek(0xb780 + 28), 0xfffffc01u);
    EXPECT_EQ(dev->peek(0xb780 + 60), ~(1u << 10));
    EXPECT_EQ(dev->peek(0xb7b0), ~(1u << 6));
    EXPECT_EQ(dev->peek(0x23780) & 0x463u, 0x463u);
    EXPECT_EQ(sleeps(), (std::vector<u_int64_t>{100, 100}));
}

}  // namespace
