// Which wire bytes of the mailbox, configuration-image and tool layouts carry
// fields at all: some layouts use only part of their wire size, and many
// have reserved byte ranges that pack must leave to the caller. Taken from
// the generated field table, so a misplaced field shows up here.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "layout_test_util.h"

namespace {

struct Range {
    size_t first, last;  // inclusive byte range
};

struct ReservedCase {
    // Serves as both the lookup key for the layout and the name of the generated test, so each row
    // needs a different one, made only of letters, digits and underscores as gtest requires.
    const char* layout;
    // exact: these are all the bytes that hold a field bit; otherwise these
    // bytes hold none
    bool exact;
    // Order and overlap do not matter, because the test only turns the ranges into per-byte flags.
    // With exact false, an empty list would check nothing.
    std::vector<Range> bytes;
};

// For example, the exact row for tools_evtap_dump_header requires a field bit in each of bytes 0
// to 3, 16 to 47 and 51, and none in bytes 4 to 15 or 48 to 50. A row with exact false makes no
// claim about the bytes it leaves out.
const ReservedCase kReserved[] = {
    {"brask_hw_rxs_rxt_desc", true, {{4, 39}}},
    {"brask_hw_rxt_checks_packet_descriptor", true, {{2, 39}}},
    {"brask_icmd_get_boot_stage", true, {{3, 3}}},
    {"brask_icmd_get_zpu_heart_beat", true, {{3, 3}}},
    {"brask_jump_addresses", true, {{1, 3}}},
    {"tools_evtap_dump_header", true, {{0, 3}, {16, 47}, {51, 51}}},
    {"tools_localinvalidatesegment", true, {{8, 11}}},
    {"tools_srwqe", true, {{2, 3}}},
    {"tools_ib_pkt_hdr_grh", true, {{0, 39}}},
    {"tools_ib_pkt_hdr_ipv6", true, {{0, 39}}},
    {"tools_ib_pkt_hdr_mad", true, {{0, 23}}},
    {"tools_ib_pkt_hdr_atomic_eth_va_rkey", true, {{0, 11}}},
    {"brask_hw_rxt_checks_steering_results", false, {{12, 15}}},
    {"brask_icmd_special_qps", false, {{32, 256}}},
    {"brask_icmd", false, {{768, 1019}}},
    {"brask_icmd_dc_params", false, {{16, 31}}},
    {"brask_icmd_read_q_entry", false, {{512, 513}}},
    {"brask_pci_cfg_hdr", false, {{40, 43}, {52, 54}, {56, 59}}},
    {"brask_pciex_cap_block", false, {{20, 35}, {52, 59}}},
    {"brask_advanced_error_reporting", false, {{44, 55}}},
    {"brask_pci_cfg", false, {{380, 383}}},
    {"brask_pci_cfg_space", false, {{84, 87}, {168, 191}}},
    {"brask_pciex_ext_cfg_space", false, {{184, 187}}},
    {"brask_sriov_cap", false, {{26, 27}}},
    {"brask_multi_function", false, {{4, 5}}},
    {"brask_pcie_equalization_and_eye", false, {{48, 48}}},
    {"brask_serdes_conf_ini", false, {{1064, 1087}}},
    {"brask_serdes_conf_rx_set_ini", false, {{4, 4}}},
    {"brask_pcie_serdes_cfg", false, {{16, 17}}},
    {"brask_pcie_cfg", false, {{180, 191}}},
    {"brask_management", false, {{204, 255}}},
    {"brask_node_info", false, {{40, 63}}},
    {"brask_boot_record", false, {{7, 7}}},
    {"brask_hw_boot_config", false, {{24, 31}}},
    {"brask_fw_boot_config", false, {{800, 895}}},
    {"brask_fw_main_config", false, {{0, 5}, {8, 15}, {192, 255}, {572, 575}}},
    {"brask_host_management", false, {{48, 59}}},
    {"brask_hw_main_config", false, {{0, 3}, {1528, 1535}, {1540, 1551}, {1664, 2047}}},
    {"brask_port_serdes", false, {{1336, 1353}}},
    {"brask_PORT_PHY_ini", false, {{28, 31}}},
    {"brask_ib_ini_ini", false, {{12, 13}, {92, 94}}},
    {"brask_rx_adapt_ini", false, {{20, 23}}},
    {"brask_gpio_functions", false, {{56, 83}}},
    {"brask_power", false, {{12, 15}}},
    {"brask_i2c", false, {{64, 79}}},
    {"tools_ib_pkt_hdr_deth", false, {{4, 4}}},
    {"tools_commoncqelastsegment", false, {{8, 8}}},
};

class ReservedBytes : public ::testing::TestWithParam<ReservedCase> {};

TEST_P(ReservedBytes, FieldBytes) {
    const ReservedCase& c = GetParam();
    const layout_info& info = layout_test::layout(c.layout);
    const std::vector<bool> cov = layout_test::covered_bits(info);
    std::vector<bool> listed(info.wire_size, false);
    for (const Range& r : c.bytes) {
        // The assertion ends this case before the loop below can write past the end of listed,
        // since vector indexing is unchecked. The comparison is strict because last is itself part
        // of the range.
        ASSERT_LT(r.last, info.wire_size) << c.layout;
        // The inclusive bound lets {3, 3} mark the single byte 3.
        for (size_t b = r.first; b <= r.last; ++b) listed[b] = true;
    }
    for (size_t byte = 0; byte < info.wire_size; ++byte) {
        bool any = false;
        // cov has one entry per bit, so byte 3 is entries 24 to 31. A single covered bit makes the
        // whole byte count as used, so a partly used byte cannot be listed as reserved.
        for (size_t bit = byte * 8; bit < byte * 8 + 8; ++bit) any = any || cov[bit];
        if (c.exact) {
            // Fails both ways: for a listed byte without a field and for an unlisted byte with
            // one. As an EXPECT it lets the loop go on, so one run reports every mismatch.
            EXPECT_EQ(any, listed[byte]) << c.layout << " byte " << byte;
        } else if (listed[byte]) {
            EXPECT_FALSE(any) << c.layout << " byte " << byte << " should hold no field";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReservedBytes, ::testing::ValuesIn(kReserved),
                         [](const ::testing::TestParamInfo<ReservedCase>& i) { return std::string(i.param.layout); });

}  // namespace
