// Byte-level facts of the context and queue-entry layouts: packing named
// values into a buffer gives exact bytes, given bytes unpack to named values,
// and named members sit at known bit positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "brask_layouts.h"
#include "layout_test_util.h"

using namespace layout_test;

namespace {

using Values = std::vector<std::pair<const char*, u_int64_t>>;
using ByteMap = std::map<u_int32_t, u_int8_t>;

// One pack check: the named leaves are set, the record is packed over a filled buffer, and each
// byte is compared. With a fill of 0, a byte that pack clears looks the same as one it leaves
// alone, so showing which bits stay untouched takes a non-zero fill.
struct PackCase {
    const char* name;
    const char* layout;
    Values values;     // every other member is 0
    u_int8_t fill;     // buffer content before pack
    ByteMap expected;  // every other byte keeps the fill
};

class PackBytes : public ::testing::TestWithParam<PackCase> {};

// Works through the field table alone: leaf() finds each member's place in the host object,
// set_leaf() stores the value, and the table's pack function writes the wire bytes. An unknown
// layout or member name throws and fails the case.
TEST_P(PackBytes, GivesExactlyTheseBytes) {
    const PackCase& c = GetParam();
    const layout_info& li = layout(c.layout);
    // Storage starts as zeros, which is what makes the members not listed in the case 0.
    HostObject host(li);
    for (const auto& v : c.values) set_leaf(host, leaf(li, v.first), v.second);
    std::vector<u_int8_t> buf(li.wire_size, c.fill);
    li.pack(host.get(), buf.data());
    for (u_int32_t i = 0; i < li.wire_size; ++i) {
        // The loop visits the whole wire size, so a stray write to a byte the case does not list
        // is caught as well.
        auto it = c.expected.find(i);
        u_int8_t want = it == c.expected.end() ? c.fill : it->second;
        EXPECT_EQ(buf[i], want) << c.layout << " byte " << i;
    }
}

// Values go in with the most significant bit first. In timer_byte, 1, 2 and 5 fill fields of 1, 2
// and 5 bits: 1 10 00101 is 0xC5. In cqc_zero_into_ones, byte 1 stays 0x38 because wire bits 10 to
// 12 belong to no member and keep the fill. In r_qpc_values_above_width, pack drops the extra high
// bits: 0x1B in four bits leaves 0xB, giving 0xB0, and 6 in two bits leaves 2, giving 0x20.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PackBytes,
    ::testing::Values(
        PackCase{"inline_header",
                 "brask_wqe_inline_header",
                 {{"wqe_inline", 1}, {"byte_count", 1023}},
                 0,
                 {{0, 0x80}, {2, 0x03}, {3, 0xFF}}},
        PackCase{"wqe_control",
                 "brask_wqe_control",
                 {{"opcode", 10}, {"wqe_index", 0x1234}, {"ds", 3}, {"qp_number", 5}},
                 0,
                 {{1, 0x12}, {2, 0x34}, {3, 0x0A}, {6, 0x05}, {7, 0x03}}},
        PackCase{"cqe_owner_opcode", "brask_sw_cqe_64b", {{"owner", 1}, {"rwqe_opcode", 2}}, 0, {{63, 0x21}}},
        PackCase{"timer_byte",
                 "brask_hw_timer_32",
                 {{"hw_timer.timer_valid", 1}, {"hw_timer.timer_state", 2}, {"hw_timer.timer_granularity", 5}},
                 0,
                 {{3, 0xC5}}},
        PackCase{"s_qpc_common",
                 "brask_hw_s_qpc_common",
                 {{"qp_valid", 1}, {"fast_path", 1}, {"qp_state", 0x1234}, {"sx_gather_commit", 0x7FFFFF}},
                 0,
                 {{0, 0x80}, {2, 0x08}, {18, 0x12}, {19, 0x34}, {45, 0x7F}, {46, 0xFF}, {47, 0xFF}}},
        PackCase{"c_qpc_mtt_pointer",
                 "brask_hw_c_qpc_common",
                 {{"mtt_pointer_2", 7}, {"mtt_pointer_1", 0x12345678}, {"mtt_pointer_0", 0x1F}},
                 0,
                 {{39, 0x07}, {40, 0x12}, {41, 0x34}, {42, 0x56}, {43, 0x78}, {44, 0xF8}}},
        PackCase{"c_qpc_first_word",
                 "brask_hw_c_qpc_common",
                 {{"common_valid", 1}, {"log_page_size", 0x1F}, {"rwq_type", 3}},
                 0,
                 {{0, 0x9F}, {3, 0x30}}},
        PackCase{"c_qpc_rcyclic_size", "brask_hw_c_qpc_connected_2cycbuff", {{"rcyclic_size", 0x1F}}, 0, {{6, 0x1F}}},
        PackCase{"steering_rx",
                 "brask_hw_steering_entry",
                 {{"rx_cmd", 3}, {"rx_fw_int", 1}, {"rx_packet_qp", 1}},
                 0,
                 {{0, 0xF0}}},
        PackCase{"steering_sx",
                 "brask_hw_steering_entry",
                 {{"sx_cmd", 3}, {"sx_fw_int", 1}, {"sx_wire", 1}, {"sx_func_lb", 1}, {"sx_sniffer", 1}},
                 0,
                 {{4, 0xFC}}},
        PackCase{"tag_ib_l2", "brask_hw_steering_tag_ib_l2", {{"lnh", 3}, {"qp_type", 3}}, 0, {{1, 0x0F}}},
        PackCase{"tag_port",
                 "brask_hw_steering_tag_port",
                 {{"lnh", 3}, {"qp_type", 3}, {"port", 0xFF}},
                 0,
                 {{2, 0xF0}, {3, 0xFF}}},
        PackCase{"qp_entry",
                 "brask_steering_qp_entry",
                 {{"qp_number", 0xFFFFFF}, {"force_responder", 1}},
                 0,
                 {{0, 0x80}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}}},
        PackCase{"block_pdf",
                 "brask_hw_block_pdf",
                 {{"invert_data_bits", 1},
                  {"swap_data_bits", 1},
                  {"seed", 1},
                  {"swap_crc_bytes", 1},
                  {"swap_crc_bits", 1},
                  {"invert_crc", 1},
                  {"regular", 1},
                  {"dif_guard_check_type", 3},
                  {"dif_learn_mode", 3},
                  {"dif_inc_ref_tag", 1},
                  {"dif_learn_app_tag", 1},
                  {"dif_learn_ref_tag", 1}},
                 0,
                 {{1, 0xFE}, {5, 0x7F}}},
        PackCase{"transaction_pdf", "brask_hw_transaction_pdf", {{"sig_zones_covered", 1}}, 0, {{1, 0x80}}},
        PackCase{"schedint_cause", "brask_schedint_cause", {{"clear_all_causes", 1}}, 0, {{0, 0x01}}},
        PackCase{"cqc_pa0_1", "brask_hw_cqc", {{"pa0_1", 1}}, 0, {{11, 0x01}}},
        PackCase{"cqc_zero_into_ones",
                 "brask_hw_cqc",
                 {},
                 0xFF,
                 {{0, 0},  {1, 0x38}, {2, 0},  {3, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},  {8, 0},  {9, 0},  {10, 0},
                  {11, 0}, {12, 0},   {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0}, {20, 0}, {21, 0},
                  {22, 0}, {23, 0},   {24, 0}, {25, 0}, {26, 0}, {27, 0}, {28, 0}, {29, 0}, {30, 0}, {31, 0}, {32, 0},
                  {33, 0}, {34, 0},   {35, 0}, {36, 0}, {37, 0}, {38, 0}, {39, 0}, {40, 0}, {41, 0}, {42, 0}, {43, 0},
                  {44, 0}, {45, 0},   {46, 0}, {47, 0}, {48, 0}, {49, 0}, {50, 0}, {51, 0}, {52, 0}, {53, 0}, {54, 0},
                  {55, 0}, {56, 0},   {57, 0}, {58, 0}, {59, 0}, {60, 0}, {61, 0}, {62, 0}, {63, 0}}},
        PackCase{"r_qpc_write_va",
                 "brask_hw_r_qpc_rc_uc_dci",
                 {{"write_va", 0x0102030405060708ull}},
                 0,
                 {{48, 1}, {49, 2}, {50, 3}, {51, 4}, {52, 5}, {53, 6}, {54, 7}, {55, 8}}},
        PackCase{"r_qpc_values_above_width",
                 "brask_hw_r_qpc_common",
                 {{"ts", 0x1B}, {"rwq_type", 6}},
                 0,
                 {{44, 0xB0}, {3, 0x20}}}),
    [](const ::testing::TestParamInfo<PackCase>& p) { return std::string(p.param.name); });

// The reverse of PackCase: bytes overrides single positions of a buffer filled with fill, and
// expected lists the leaves to look at. Leaves that are not listed are not checked.
struct UnpackCase {
    const char* name;
    const char* layout;
    u_int8_t fill;
    ByteMap bytes;
    Values expected;
};

class UnpackBytes : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackBytes, GivesTheseValues) {
    const UnpackCase& c = GetParam();
    const layout_info& li = layout(c.layout);
    std::vector<u_int8_t> buf(li.wire_size, c.fill);
    for (const auto& b : c.bytes) buf[b.first] = b.second;
    // The host object starts as 0x77 bytes, not zeros, so a member that unpack fails to write
    // cannot pass for a 0 read from the wire, as expected for fw_link_type in r_qpc_first_byte.
    HostObject host(li, 0x77);
    li.unpack(host.get(), buf.data());
    for (const auto& v : c.expected)
        EXPECT_EQ(get_leaf(host, leaf(li, v.first)), v.second) << c.layout << "." << v.first;
}

// Several cases read the same bytes through different views. Bytes 13 and 15 holding 0x12 and 0x34
// are two separate indexes in the dci view but one number, 0x120034, in the cyclic view. Byte 6
// holding 0x1F is a stride of 1 and a size of 0xF here, while the pack case above writes it as one
// 5-bit rcyclic_size. Buffers of ones show widths: sx_gather_commit reads 0x7FFFFF, so it has 23
// bits. In the 128-byte entry the inner one starts at byte 64, which puts its owner bit in byte 64
// + 63 = 127.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UnpackBytes,
    ::testing::Values(
        UnpackCase{"r_qpc_dci_indexes",
                   "brask_hw_r_qpc_rc_uc_dci",
                   0,
                   {{13, 0x12}, {15, 0x34}},
                   {{"rwqe_consumer_index", 0x12}, {"rwqe_producer_index", 0x34}}},
        UnpackCase{"r_qpc_cyclic_producer",
                   "brask_hw_r_qpc_rc_uc_2cycbuff",
                   0,
                   {{13, 0x12}, {15, 0x34}},
                   {{"rcyclic_producer", 0x120034}}},
        UnpackCase{"r_qpc_dci_tail",
                   "brask_hw_r_qpc_rc_uc_dci",
                   0,
                   {{60, 0xFF}, {61, 0xFF}, {62, 0xFF}, {63, 0xFF}},
                   {{"e2e_pa_0", 0x3FFFFFFF}, {"connection_state", 3}}},
        UnpackCase{"r_qpc_dcr_tail",
                   "brask_hw_r_qpc_dcr",
                   0,
                   {{60, 0xFF}, {61, 0xFF}, {62, 0xFF}, {63, 0xFF}},
                   {{"dcr_session_id", 0xFFFFFF}, {"dcr_connected", 1}, {"connection_state", 3}}},
        UnpackCase{"r_qpc_ud_tail",
                   "brask_hw_r_qpc_ud_l2",
                   0,
                   {{60, 0xFF}, {61, 0xFF}, {62, 0xFF}, {63, 0xFF}},
                   {{"e2e_pa_0", 0x3FFFFFFF}, {"check_source_mc_wire", 1}}},
        UnpackCase{"r_qpc_first_byte", "brask_hw_r_qpc_common", 0, {{0, 0x80}}, {{"qp_valid", 1}, {"fw_link_type", 0}}},
        UnpackCase{"s_qpc_all_ones",
                   "brask_hw_s_qpc_common",
                   0xFF,
                   {},
                   {{"qp_state", 0xFFFF},
                    {"swqe_consumer_index", 0xFFFF},
                    {"cq_dct_number", 0xFFFFFF},
                    {"next_to_send_psn", 0xFFFFFF},
                    {"sx_gather_commit", 0x7FFFFF},
                    {"ts", 0xF},
                    {"umr_permission_select", 3},
                    {"flush_syndrom", 0xFF},
                    {"counter_index", 0xFF}}},
        UnpackCase{"c_qpc_stride_under_rcyclic",
                   "brask_hw_c_qpc_connected",
                   0,
                   {{6, 0x1F}},
                   {{"rwqe_stride", 1}, {"rwqe_buffer_size", 0xF}}},
        UnpackCase{"c_qpc_dual_stride",
                   "brask_hw_c_qpc_connected_dual",
                   0,
                   {{6, 0x1F}},
                   {{"rwqe_stride", 1}, {"rwqe_buffer_size", 0xF}}},
        UnpackCase{"cqc_all_ones",
                   "brask_hw_cqc",
                   0xFF,
                   {},
                   {{"lookahead_size_1", 0xFFFF}, {"cq_state", 3}, {"pa0_1", 0xFFFFFFFF}}},
        UnpackCase{"cqe_128b_inner_owner", "brask_sw_cqe_128b", 0, {{127, 0x01}}, {{"cqe_64b.owner", 1}}}),
    [](const ::testing::TestParamInfo<UnpackCase>& p) { return std::string(p.param.name); });

// Where named members lie, as the layouts' descriptions state it in bytes.
struct Position {
    const char* layout;
    const char* path;
    // Bits are counted from the start of the named layout, with bit 0 the most significant bit of
    // byte 0. For a nested path they still count from the outer layout, so
    // steering_qp_entry15.qp_number is at 15 * 32 + 8 = 488.
    u_int32_t bit, width;
};

class MemberPosition : public ::testing::TestWithParam<Position> {};

// Checks the field table only and calls no codec. The other tests in this program rely on the same
// table to find members, so a wrong entry here can also explain their failures.
TEST_P(MemberPosition, IsWhereTheLayoutSaysItIs) {
    const Position& p = GetParam();
    const layout_leaf& lf = leaf(layout(p.layout), p.path);
    EXPECT_EQ(lf.bit, p.bit) << p.layout << "." << p.path;
    EXPECT_EQ(lf.width, p.width) << p.layout << "." << p.path;
}

// To get from a position to bytes, divide by 8: opcode at bit 24 with width 8 is byte 3, where the
// wqe_control pack case expects 0x0A. ds at bit 58 with width 6 is the low six bits of byte 7.
// Array elements advance by their own width: atomic_data[7] is at 256 + 7 * 32 = 480. Views may
// split the same bits differently, as with peer_gid from bit 384, held as 32-bit parts in one
// connected view and as two 64-bit halves in the other.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MemberPosition,
    ::testing::Values(
        Position{"brask_fw_srqc", "catas_event_generated", 63, 1}, Position{"brask_fw_srqc", "trap_reason", 48, 4},
        Position{"brask_fw_ref_count", "ref_counter", 2, 30}, Position{"brask_fw_ref_count", "ref_valid", 0, 2},
        Position{"brask_fw_mkc", "state", 33, 31}, Position{"brask_wqe_control", "opcode", 24, 8},
        Position{"brask_wqe_control", "opcode_mode", 0, 8}, Position{"brask_wqe_control", "wqe_index", 8, 16},
        Position{"brask_wqe_control", "ds", 58, 6}, Position{"brask_wqe_control", "qp_number", 32, 24},
        Position{"brask_wqe_control", "immediate_invalidation_key", 96, 32},
        Position{"brask_wqe_gather_scatter_entry", "wqe_inline", 0, 1},
        Position{"brask_wqe_gather_scatter_entry", "byte_count", 1, 31},
        Position{"brask_wqe_inline_header", "byte_count", 22, 10},
        Position{"brask_wqe_address_vector", "auto_1", 159, 1}, Position{"brask_wqe_address_vector", "auto_2", 191, 1},
        Position{"brask_wqe_address_vector", "grh", 225, 1},
        Position{"brask_wqe_address_vector", "my_gid_index1", 228, 8},
        Position{"brask_wqe_extended_atomic_cmp_swap_8byte", "swap_data[1].swap_data", 32, 32},
        Position{"brask_wqe_extended_atomic_cmp_swap_8byte", "compare_data[0].compare_data", 64, 32},
        Position{"brask_wqe_extended_atomic_cmp_swap_128byte", "compare_mask_data[31].compare_mask_data", 4064, 32},
        Position{"brask_sw_cqe_64b", "owner", 511, 1}, Position{"brask_sw_cqe_64b", "se", 510, 1},
        Position{"brask_sw_cqe_64b", "inline_scatter", 508, 2}, Position{"brask_sw_cqe_64b", "signature", 496, 8},
        Position{"brask_sw_cqe_64b", "wqe_counter", 480, 16}, Position{"brask_sw_cqe_64b", "checksum", 80, 16},
        Position{"brask_sw_cqe_64b", "rsvd_3", 64, 16}, Position{"brask_sw_cqe_error", "syndrome", 440, 8},
        Position{"brask_sw_cqe_error", "vendor_hw_syndrome", 416, 8}, Position{"brask_sw_eqe", "event_type", 8, 8},
        Position{"brask_sw_eqe", "event_sub_type", 24, 8}, Position{"brask_sw_eqe", "event_data", 256, 224},
        Position{"brask_sw_eqe_cq_data", "cq_number", 200, 24}, Position{"brask_sw_eqe_error_data", "cq_number", 8, 24},
        Position{"brask_sw_eqe_error_data", "syndrome", 88, 8}, Position{"brask_sw_eqe_qp_data", "qp_number", 200, 24},
        Position{"brask_port_state_change_event", "port_num", 66, 2},
        Position{"brask_page_request_event", "function_id", 16, 16},
        Position{"brask_page_request_event", "num_pages", 32, 32},
        Position{"brask_hw_port_info", "dc_rsl2sq_map[0]", 256, 16},
        Position{"brask_hw_port_info", "dc_rsl2sq_map[15]", 496, 16},
        Position{"brask_hw_port_info", "gid_prefix", 64, 64}, Position{"brask_hw_port_info", "lid", 48, 16},
        Position{"brask_hw_pkey", "pkey", 16, 16}, Position{"brask_hw_toc", "cmdq_phy_addr", 64, 64},
        Position{"brask_hw_toc", "hca_state", 408, 8}, Position{"brask_hw_pf_vf_cfg_space", "cache_line", 0, 8},
        Position{"brask_hw_pf_vf_cfg_space", "interrupt_line", 104, 8},
        Position{"brask_hw_pf_vf_cfg_space", "device_id", 112, 16},
        Position{"brask_hw_pf_vf_cfg_space", "exp_rom_addr_31_11", 139, 21},
        Position{"brask_hw_pf_vf_cfg_space", "sriov.num_vfs", 16, 8},
        Position{"brask_hw_pf_vf_cfg_space", "vpd.vpd_data", 64, 32},
        Position{"brask_hw_sriov_pf", "ari_capable_hierarchy", 8, 1}, Position{"brask_hw_sriov_pf", "vf_enable", 12, 1},
        Position{"brask_hw_vpd", "F", 0, 1}, Position{"brask_hw_vpd", "vpd_address", 1, 15},
        Position{"brask_hw_vpd", "vpd_in_progress", 31, 1}, Position{"brask_hw_msix_context", "addr_31_2_", 0, 30},
        Position{"brask_hw_msix_context", "spec_mask", 127, 1}, Position{"brask_hw_r_qpc_common", "ts", 352, 4},
        Position{"brask_hw_r_qpc_common", "fw_link_type", 29, 1},
        Position{"brask_hw_s_qpc_dci", "dc_access_key", 384, 64}, Position{"brask_hw_s_qpc_rc_uc_dcr", "lsn", 392, 24},
        Position{"brask_hw_c_qpc_connected", "peer_gid_127_96", 384, 32},
        Position{"brask_hw_c_qpc_connected", "peer_gid_31_0", 480, 32},
        Position{"brask_hw_c_qpc_connected_2cycbuff", "peer_gid_127_64", 384, 64},
        Position{"brask_hw_c_qpc_connected_2cycbuff", "peer_gid_63_0", 448, 64},
        Position{"brask_hw_steering_entry", "hit_base_address_63_32", 128, 32},
        Position{"brask_hw_steering_entry", "miss_address_63_32", 192, 32},
        Position{"brask_hw_steering_entry", "hit_base_address_31_8", 160, 24},
        Position{"brask_hw_steering_entry", "hit_lookup_type", 184, 8},
        Position{"brask_hw_steering_entry", "miss_address_31_6", 224, 26},
        Position{"brask_hw_steering_entry", "log2_hit_table_size", 250, 6},
        Position{"brask_hw_steering_entry", "tag_data", 256, 128},
        Position{"brask_hw_steering_entry", "tag_mask", 384, 128},
        Position{"brask_steering_qp_list", "steering_qp_entry15.qp_number", 488, 24},
        Position{"brask_hw_dct", "dc_access_key", 448, 64}, Position{"brask_hw_srq", "srq_fw", 198, 10},
        Position{"brask_schedint_cause", "clear_all_causes", 7, 1},
        Position{"brask_schedint_cause", "schedint_ud_sl_diff", 2, 1},
        Position{"brask_regular_qp", "fmr_swq_pi_copy", 16, 16}, Position{"brask_regular_qp", "srqn", 40, 24},
        Position{"brask_regular_qp", "dc_key_access_violation_count", 64, 32}, Position{"brask_dcr_qp", "is_gb", 7, 1},
        Position{"brask_dcr_qp", "reconnect_ack_psn", 72, 24}, Position{"brask_hw_pipa", "pa_31_2", 32, 30},
        Position{"brask_hw_pipa", "recovery_en", 63, 1},
        Position{"brask_hw_bsf_entry_w_non_repeating_m_non_repeating", "w_check_gen", 23, 1},
        Position{"brask_hw_bsf_entry_w_non_repeating_m_non_repeating", "m_check_gen", 31, 1},
        Position{"brask_hw_bsf_entry_same_block_repeating", "raw_size", 32, 32},
        Position{"brask_hw_bsf_entry_same_block_repeating", "w_in_line_vld", 256, 1},
        Position{"brask_hw_bsf_entry_same_block_repeating", "m_in_line_vld", 384, 1},
        Position{"brask_hw_bsf_entry_same_block_repeating", "w_in_line_pdf", 320, 64},
        Position{"brask_hw_bsf_entry_same_block_repeating", "m_in_line_pdf", 448, 64},
        Position{"brask_hw_base_psv", "pd", 8, 24}, Position{"brask_hw_base_psv", "reference_tag", 96, 32},
        Position{"brask_hw_extended_psv", "valid", 31, 1}, Position{"brask_hw_extended_psv", "desc_id", 19, 5},
        Position{"brask_hw_rdb", "atomic_data.atomic_data[0]", 256, 32},
        Position{"brask_hw_rdb", "atomic_data.atomic_data[7]", 480, 32}, Position{"brask_hw_mtt", "rd_en", 63, 1},
        Position{"brask_hw_mtt", "pas_31_3", 32, 29}, Position{"brask_hw_mkc", "bsf_first_index_46_32", 305, 15},
        Position{"brask_hw_mkc", "mtt_first_index_46_32", 369, 15}, Position{"brask_hw_mkc", "start_address", 128, 64},
        Position{"brask_hw_mkc", "length", 192, 64}, Position{"brask_hw_trastb", "generation_count", 16, 16},
        Position{"brask_hw_sq_pointers", "push_pointer_requestor", 167, 25},
        Position{"brask_hw_sq_qp_list", "global_gvmi", 0, 1}, Position{"brask_hw_sq_qp_list", "qpi", 8, 24},
        Position{"brask_hw_gvmi_tokens", "port1_vlg_req_vld", 66, 1}));

// The firmware QP context round trip, and exactly which of its bits come back
// as zero: bits 1-2 and 112-121 of each direction record and bits 0-1 of the
// schedint cause byte inside each of them.
TEST(FwQpc, UnpackPackIntoZerosClearsExactlyTheUncoveredBits) {
    // Ones go in and the output starts as zeros, so a bit comes out as one only if a member
    // carries it through both unpack and pack. A zero bit in the result is thus one that no member
    // covers.
    std::vector<u_int8_t> in(64, 0xFF), out(64, 0);
    brask_fw_qpc qpc;
    brask_fw_qpc_unpack(&qpc, in.data());
    brask_fw_qpc_pack(&qpc, out.data());
    std::vector<u_int32_t> zero_bits;
    // 512 is the 64 bytes of the record in bits, numbered the way wire_bit() counts them.
    for (u_int32_t b = 0; b < 512; ++b) {
        if (!wire_bit(out.data(), b)) zero_bits.push_back(b);
    }
    std::vector<u_int32_t> expected;
    // The two direction records start at bits 128 and 256, that is at bytes 16 and 32. Each adds 2
    // + 2 + 10 = 14 uncovered bits, 28 in total.
    for (u_int32_t base : {128u, 256u}) {
        for (u_int32_t b : {1u, 2u}) expected.push_back(base + b);
        for (u_int32_t b : {16u, 17u}) expected.push_back(base + b);  // schedint_cause bits 0 and 1
        // For the first record these are bits 240 to 249, for the second 368 to 377.
        for (u_int32_t b = 112; b <= 121; ++b) expected.push_back(base + b);
    }
    // zero_bits was collected in rising order, and the vector comparison below depends on order,
    // so the expected list must be rising too.
    std::sort(expected.begin(), expected.end());
    // Comparing whole lists fails in both directions: when a covered bit is lost and when a bit
    // listed as uncovered starts coming back.
    EXPECT_EQ(zero_bits, expected);
    // These last checks look at the expected list itself, not at the codec, and pin its absolute
    // positions: 129 is 128 + 1, 144 is 128 + 16 and 273 is 256 + 17.
    EXPECT_EQ(expected.front(), 129u);
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), 144u) != expected.end());
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), 273u) != expected.end());
}

// The size function reports 48 bytes, yet pack writes nothing in bytes 44 to 47. Whoever supplies
// the buffer has to set those bytes, since pack leaves whatever was there.
TEST(FwAltPath, PackLeavesTheLastFourBytes) {
    brask_fw_alt_path alt;
    // With a zeroed record, a member reaching into the last four bytes would clear set bits of
    // 0xAB there, so an unchanged 0xAB shows that pack did not put zeros in them.
    memset(&alt, 0, sizeof alt);
    std::vector<u_int8_t> buf(48, 0xAB);
    brask_fw_alt_path_pack(&alt, buf.data());
    for (int i = 44; i < 48; ++i) EXPECT_EQ(buf[i], 0xAB) << i;
}

TEST(SwWqe, PackLeavesTrailingBytesAndUnionCopiesRaw) {
    const layout_info& li = layout("brask_sw_wqe");
    HostObject host(li);
    // The HostObject is sized from the table's host_size and zeroed, so the members other than the
    // raw union bytes set below are packed as 0.
    brask_sw_wqe* wqe = static_cast<brask_sw_wqe*>(host.get());
    // i * 7 cut to a byte takes 256 different values before it repeats, so bytes that were swapped
    // or shifted by a few places would show up.
    for (int i = 0; i < 512; ++i) wqe->ext_atom_cmp_swap.raw[i] = (u_int8_t)(i * 7);
    std::vector<u_int8_t> buf(1024, 0xCD);
    brask_sw_wqe_pack(wqe, buf.data());
    // ASSERT stops at the first difference, which avoids a long run of messages when a whole
    // region is off.
    for (int i = 964; i < 1024; ++i) ASSERT_EQ(buf[i], 0xCD) << i;
    // The union's 512 raw bytes sit at wire bytes 128 to 639 in the same order as in the host
    // object, without any byte swapping.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(buf[128 + i], (u_int8_t)(i * 7)) << i;
    // control segment's uncovered bits 56, 57 and 64-87 keep the buffer's content
    EXPECT_EQ(buf[7] & 0xC0, 0xC0);
    // Byte 8 covers bits 64 to 71 and byte 10 bits 80 to 87, so the two checks sample both ends of
    // the uncovered range.
    EXPECT_EQ(buf[8], 0xCD);
    EXPECT_EQ(buf[10], 0xCD);
}

// The wire size and the bytes actually written differ: the view is declared as 16 bytes, but pack
// changes only the first 8. A buffer must still be sized by the size function, and its second half
// keeps the earlier content.
TEST(FwaTail, FourByteFetchAddViewWritesEightBytes) {
    brask_wqe_extended_atomic_fetch_add_4byte v;
    memset(&v, 0, sizeof v);
    std::vector<u_int8_t> buf(16, 0xEE);
    brask_wqe_extended_atomic_fetch_add_4byte_pack(&v, buf.data());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], 0) << i;
    for (int i = 8; i < 16; ++i) EXPECT_EQ(buf[i], 0xEE) << i;
    EXPECT_EQ(brask_wqe_extended_atomic_fetch_add_4byte_size(), 16);
}

// Union codecs carry the whole wire image unconverted, at every size.
class UnionImage : public ::testing::TestWithParam<const char*> {};

// Sends a byte pattern through unpack and pack and expects it back whole. A union has several
// views over the same bytes, so converting through just one of them could lose bits that view does
// not cover; the raw copy keeps them.
TEST_P(UnionImage, RoundTripsEveryByte) {
    const layout_info& li = layout(GetParam());
    // Stops here if the table does not mark the layout as a union, because the raw comparison with
    // host memory further down holds only for unions.
    ASSERT_TRUE(li.is_union);
    std::vector<u_int8_t> in(li.wire_size), out(li.wire_size, 0);
    // 13 is odd, so the pattern repeats only after 256 bytes, and out starts as zeros, so a
    // skipped byte differs unless its pattern value happens to be 0.
    for (u_int32_t i = 0; i < li.wire_size; ++i) in[i] = (u_int8_t)(i * 13 + 5);
    HostObject host(li);
    li.unpack(host.get(), in.data());
    li.pack(host.get(), out.data());
    EXPECT_EQ(in, out);
    EXPECT_EQ(0, memcmp(host.bytes(), in.data(), li.wire_size));  // the host union is the wire image
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnionImage,
                         ::testing::Values("brask_brask_hw_fw_ctx", "brask_hw_hca_contexts",
                                           "brask_fw_resource_context", "brask_fw_qpc_special", "brask_sw_cqe",
                                           "brask_sw_eqe_data", "brask_hw_r_qpc", "brask_hw_s_qpc", "brask_hw_c_qpc",
                                           "brask_steering_entry_icmc", "brask_hw_steering_tag", "brask_hw_pdf_entry",
                                           "brask_hw_bsf_entry", "brask_icm_mtt", "brask_wqe_extended_atomic_cmp_swap",
                                           "brask_wqe_extended_atomic_fetch_add"));

// Pins sizes that other code would use for buffers. They agree with the bit positions above:
// event_data is 224 bits wide, which is 28 bytes, and the last leaf of the 128-byte compare and
// swap view ends at 4064 + 32 = 4096 bits, which is 512 bytes. The timer's 1 + 2 + 5 bits make one
// byte.
TEST(Sizes, WireSizesOfTheLayoutFamilies) {
    EXPECT_EQ(brask_brask_hw_fw_ctx_size(), 64);
    EXPECT_EQ(brask_sw_wqe_size(), 1024);
    EXPECT_EQ(brask_sw_ads_size(), 44);
    EXPECT_EQ(brask_fw_alt_path_size(), 48);
    EXPECT_EQ(brask_hw_timer_size(), 1);
    EXPECT_EQ(brask_hw_sriov_pf_size(), 2);
    EXPECT_EQ(brask_sw_cqe_size(), 128);
    EXPECT_EQ(brask_sw_eqe_data_size(), 28);
    EXPECT_EQ(brask_wqe_extended_atomic_cmp_swap_size(), 512);
    EXPECT_EQ(brask_wqe_extended_atomic_fetch_add_size(), 256);
    // The host union has to be at least as large as the wire image, because unpack copies the
    // image into it unconverted.
    EXPECT_GE(sizeof(brask_brask_hw_fw_ctx), 64u);
}

}  // namespace

namespace {

// Member order is database order (word by word, low bits first), not the
// order of bit indexes; pack, unpack and print follow it.
struct OrderCase {
    const char* layout;
    // Counts from 0 in the layout's members table. That table is separate from the leaves table
    // the other tests search.
    u_int32_t index;
    const char* member;
};

class MemberOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MemberOrder, HoldsTheMemberAtThatPlace) {
    const OrderCase& c = GetParam();
    const layout_info& li = layout(c.layout);
    // The bound must hold before the table is indexed on the next line, so this is an ASSERT and
    // not an EXPECT.
    ASSERT_LT(c.index, li.n_members);
    EXPECT_STREQ(li.members[c.index].name, c.member);
}

// In brask_sw_cqe_64b, checksum at bit 80 comes before rsvd_3 at bit 64. Both lie in the word of
// bits 64 to 95, and because bit 0 is the most significant, low bits first means the higher index
// first. The names are compared as text, so they must be spelled exactly as the table has them,
// including "conrtol".
INSTANTIATE_TEST_SUITE_P(
    Layouts, MemberOrder,
    ::testing::Values(
        OrderCase{"brask_sw_cqe_64b", 2, "checksum"}, OrderCase{"brask_sw_cqe_64b", 3, "rsvd_3"},
        OrderCase{"brask_sw_cqe_64b", 5, "slid_smac_47_32"}, OrderCase{"brask_sw_cqe_64b", 6, "vlan_ml_path"},
        OrderCase{"brask_hw_gvmi_tokens", 0, "port1_avg_saturation"},
        OrderCase{"brask_hw_gvmi_tokens", 9, "port1_vlg_req_vld"}, OrderCase{"brask_sw_wqe", 0, "conrtol"},
        OrderCase{"brask_wqe_extended_atomic_cmp_swap", 5, "byte126"},
        OrderCase{"brask_wqe_extended_atomic_fetch_add", 5, "byte128"}, OrderCase{"brask_hw_r_qpc", 13, "dct"},
        OrderCase{"brask_steering_qp_list", 15, "steering_qp_entry15"},
        OrderCase{"brask_hw_bsf_entry_same_block_repeating", 5, "raw_size"},
        OrderCase{"brask_hw_bsf_entry_w_non_repeating_m_non_repeating", 27, "m_in_line_pdf"}));

}  // namespace

namespace {

// Byte 44 of a receive context is ts and sx_heartbeat in every receive view,
// with the top bits of sqn in its low three bits where the view has sqn.
class ReceiveViewByte44 : public ::testing::TestWithParam<const char*> {};

TEST_P(ReceiveViewByte44, ReadsTsHeartbeatAndSqnTop) {
    const layout_info& li = layout(GetParam());
    // Both bytes start with 1011 1, so ts reads 11 and sx_heartbeat 1 in either round. Only the
    // low three bits change, from 0 to 7, which shows that they do not leak into the two fields
    // above them.
    for (u_int8_t byte44 : {u_int8_t(0xB8), u_int8_t(0xBF)}) {
        std::vector<u_int8_t> buf(64, 0);
        buf[44] = byte44;
        HostObject host(li, 0x77);
        li.unpack(host.get(), buf.data());
        EXPECT_EQ(get_leaf(host, leaf(li, "ts")), 11u);
        EXPECT_EQ(get_leaf(host, leaf(li, "sx_heartbeat")), 1u);
        // Some views have no sqn, and leaf() would throw for them, so the table is searched by
        // hand and the check is skipped when the name is absent.
        for (u_int32_t i = 0; i < li.n_leaves; ++i) {
            if (strcmp(li.leaves[i].path, "sqn") == 0) {
                // The three bits are the top of sqn, above eight lower bits that come from
                // elsewhere in the buffer and are 0 here. For 0xBF the expected value is 7 << 8,
                // or 0x700; for 0xB8 it is 0.
                EXPECT_EQ(get_leaf(host, li.leaves[i]), (u_int64_t)(byte44 & 7) << 8) << GetParam();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReceiveViewByte44,
                         ::testing::Values("brask_hw_r_qpc_common", "brask_hw_r_qpc_connected_common",
                                           "brask_hw_r_qpc_rc_uc_dci", "brask_hw_r_qpc_rc_uc_cd",
                                           "brask_hw_r_qpc_rc_uc_2cycbuff", "brask_hw_r_qpc_rc_uc_2srq",
                                           "brask_hw_r_qpc_dcr", "brask_hw_r_qpc_xrc",
                                           "brask_hw_r_qpc_unconnected_common", "brask_hw_r_qpc_ud_l2",
                                           "brask_hw_r_qpc_ud_l2_2cyclicbuff", "brask_hw_r_qpc_ud_l2_2srq",
                                           "brask_hw_r_qpc_ud_l2_cd"));

// How many of the 512 bits each queue-pair view covers.
struct CoverCase {
    const char* layout;
    u_int32_t bits;
};

class CoveredBits : public ::testing::TestWithParam<CoverCase> {};

// covered_bits() marks a bit once however many leaves share it, so this counts distinct wire bits
// and not the sum of the widths. A changed count means that pack now touches more or fewer bits of
// the buffer.
TEST_P(CoveredBits, CountMatches) {
    const layout_info& li = layout(GetParam().layout);
    std::vector<bool> cov = covered_bits(li);
    EXPECT_EQ((u_int32_t)std::count(cov.begin(), cov.end(), true), GetParam().bits);
}

// Bits outside the count keep what the buffer held before pack: brask_hw_s_qpc_common covers 135
// of 512, which leaves 377 alone. Closely related views can differ by a few bits, such as 368 and
// 366 for the two connected views, so a count cannot be carried over from one to the other.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CoveredBits,
    ::testing::Values(CoverCase{"brask_hw_s_qpc_common", 135}, CoverCase{"brask_hw_s_qpc_connected_common", 336},
                      CoverCase{"brask_hw_s_qpc_rc_uc_dcr", 360}, CoverCase{"brask_hw_s_qpc_dci", 400},
                      CoverCase{"brask_hw_s_qpc_ud_l2", 161}, CoverCase{"brask_hw_c_qpc_common", 142},
                      CoverCase{"brask_hw_c_qpc_connected_common", 233}, CoverCase{"brask_hw_c_qpc_connected", 368},
                      CoverCase{"brask_hw_c_qpc_connected_2cycbuff", 366},
                      CoverCase{"brask_hw_c_qpc_connected_dual", 280},
                      CoverCase{"brask_hw_c_qpc_unconnected_common", 174}, CoverCase{"brask_hw_c_qpc_unconnected", 181},
                      CoverCase{"brask_hw_c_qpc_unconnected_2cycbuff", 179}));

// A zeroed record goes into a buffer of ones, so each covered bit turns to 0 and each uncovered
// bit stays 1.
TEST(SwEqe, PackLeavesTheBytesNoMemberCovers) {
    const layout_info& li = layout("brask_sw_eqe");
    HostObject host(li);
    std::vector<u_int8_t> buf(64, 0xFF);
    li.pack(host.get(), buf.data());
    for (u_int32_t i = 0; i < 64; ++i) {
        u_int8_t want = 0xFF;
        // The byte numbers follow from the bit positions: event_type at bit 8 is byte 1,
        // event_sub_type at bit 24 is byte 3, and event_data at bit 256 with 224 bits is bytes 32
        // to 59.
        if (i == 1 || i == 3 || (i >= 32 && i <= 59) || i == 62) want = 0;  // event_type, sub type, data, signature
        // Just the lowest bit of the last byte is covered, so 0xFF becomes 0xFE and the seven bits
        // above it keep the fill.
        if (i == 63) want = 0xFE;                                           // owner only
        EXPECT_EQ(buf[i], want) << "byte " << i;
    }
}

}  // namespace
