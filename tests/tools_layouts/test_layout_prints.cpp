// Prints of the generated codecs against texts written by hand from the print
// rules: header lines, label padding, value formats, enumerators, arrays,
// sub-layouts, sub-layout arrays and unions decoded view by view.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "brask_layouts.h"
#include "layout_test_util.h"
#include "support/capture.h"

using test_support::capture_stream;

namespace {

// Fills host structures or unpacks small wire images, captures their printed text as a string and
// compares it with literals typed out by hand. Short layouts are compared in full, while large
// ones are searched for a prefix or for single lines. Some tests call the generated functions by
// name; the table-driven cases and the last two tests look a layout up by name and print a
// HostObject through the entry's own print function. The level argument sets how many tabs lead
// each line, and a sub-layout prints one level deeper than the label that introduces it.
TEST(LayoutPrint, PlainStructureWithSubLayoutAndEnumerator) {
    brask_fw_srqc s;
    memset(&s, 0, sizeof s);
    s.fw_ref_count.ref_counter = 5;
    s.fw_ref_count.ref_valid = 1;
    s.catas_event_generated = 0;
    s.trap_reason = 2;
    s.trap_data = 31;
    EXPECT_EQ(capture_stream([&](FILE* f) { brask_fw_srqc_print(&s, f, 0); }),
              "======== fw_srqc ========\n"
              "fw_ref_count:\n"
              "\t======== fw_ref_count ========\n"
              "\tref_counter          : 0x5\n"
              "\tref_valid            : 0x1\n"
              "catas_event_generated : 0x0\n"
              "trap_reason          : SET_LIMIT (0x2)\n"
              "trap_data            : 0x1f\n");
    // Dump has to give the same text as print at level 0, so the literal above covers both entry
    // points.
    EXPECT_EQ(capture_stream([&](FILE* f) { brask_fw_srqc_dump(&s, f); }),
              capture_stream([&](FILE* f) { brask_fw_srqc_print(&s, f, 0); }));
}

TEST(LayoutPrint, ArrayOfWordsIndentedOneLevel) {
    brask_hw_rdb_atomic_data d;
    // Each word differs from the others, so a swapped or repeated element shows up: element 3
    // becomes 0x100 * 3 + 1 = 0x301. The cast keeps the arithmetic unsigned.
    for (int i = 0; i < 8; ++i) d.atomic_data[i] = 0x100u * (u_int32_t)i + 1;
    std::string expected = "\t======== hw_rdb_atomic_data ========\n";
    const char* values[] = {"0x00000001", "0x00000101", "0x00000201", "0x00000301",
                            "0x00000401", "0x00000501", "0x00000601", "0x00000701"};
    for (int i = 0; i < 8; ++i) {
        // The index is right-aligned in three columns. Two literal spaces are enough here because
        // i stays below 10; a longer array would need real padding.
        expected += "\tatomic_data[  " + std::to_string(i) + "]     : " + values[i] + "\n";
    }
    EXPECT_EQ(capture_stream([&](FILE* f) { brask_hw_rdb_atomic_data_print(&d, f, 1); }), expected);
}

TEST(LayoutPrint, UnionDecodesEachViewFromTheWireImage) {
    // The second word is 0x0506070B. Its low bits 011 give rd_en and wr_en as 1, and shifting the
    // word right by three gives pas_31_3 = 0xa0c0e1. The other view prints the same word whole, so
    // both views must come from the same bytes.
    const u_int8_t wire[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0B};
    brask_icm_mtt u;
    brask_icm_mtt_unpack(&u, wire);
    EXPECT_EQ(capture_stream([&](FILE* f) { brask_icm_mtt_print(&u, f, 0); }),
              "======== icm_mtt ========\n"
              "hw:\n"
              "\t======== hw_mtt ========\n"
              "\tpas_63_32            : 0x01020304\n"
              "\trd_en                : 0x1\n"
              "\twr_en                : 0x1\n"
              "\tpas_31_3             : 0xa0c0e1\n"
              "as_dw:\n"
              "\t======== hw_mtt2 ========\n"
              "\thi                   : 0x01020304\n"
              "\tlo                   : 0x0506070b\n");
}

TEST(LayoutPrint, ArraysOfSubLayouts) {
    // No memset is needed, since the four assignments below set every value that the expected text
    // shows.
    brask_wqe_extended_atomic_fetch_add_8byte v;
    v.add_data[0].add_data = 1;
    v.add_data[1].add_data = 2;
    v.field_boundary[0].field_boundary = 3;
    v.field_boundary[1].field_boundary = 0xFFFFFFFF;
    EXPECT_EQ(capture_stream([&](FILE* f) { brask_wqe_extended_atomic_fetch_add_8byte_print(&v, f, 0); }),
              "======== wqe_extended_atomic_fetch_add_8byte ========\n"
              "add_data[  0]:\n"
              "\t======== add_data ========\n"
              "\tadd_data             : 0x00000001\n"
              "add_data[  1]:\n"
              "\t======== add_data ========\n"
              "\tadd_data             : 0x00000002\n"
              "field_boundary[  0]:\n"
              "\t======== field_boundary ========\n"
              "\tfield_boundary       : 0x00000003\n"
              "field_boundary[  1]:\n"
              "\t======== field_boundary ========\n"
              "\tfield_boundary       : 0xffffffff\n");
}

TEST(LayoutPrint, NestedContextImageIndentsEachLevel) {
    u_int8_t wire[64];
    // An all-zero image makes the printed values predictable, leaving labels, headers and tab
    // depth as what is really compared.
    memset(wire, 0, sizeof wire);
    brask_brask_hw_fw_ctx ctx;
    brask_brask_hw_fw_ctx_unpack(&ctx, wire);
    std::string out = capture_stream([&](FILE* f) { brask_brask_hw_fw_ctx_print(&ctx, f, 0); });
    // Calling rfind with position 0 can match only at the start of the string, so a result of 0
    // means the output begins with this text.
    EXPECT_EQ(out.rfind("======== brask_hw_fw_ctx ========\n"
                        "hw_ctx:\n"
                        "\t======== hw_hca_contexts ========\n"
                        "\tmsix:\n"
                        "\t\t======== hw_msix ========\n"
                        "\t\tmsix_context:\n"
                        "\t\t\t======== hw_msix_context ========\n"
                        "\t\t\taddr_31_2_           : 0x0\n",
                        0),
              0u);
    // The leading newline ties fw_ctx to the start of a line at level 0; without it, a deeper
    // label with the same ending could match.
    EXPECT_NE(out.find("\nfw_ctx:\n\t======== fw_resource_context ========\n\tfw_eqc:\n"), std::string::npos);
    EXPECT_NE(out.find("\nas_dwords:\n\t======== ctx_as_dwords ========\n\tdwords[  0]          : 0x00000000\n"),
              std::string::npos);
    EXPECT_NE(out.find("\n\t\tdct:\n\t\t\t======== hw_dct ========\n"), std::string::npos);  // r_qpc's last view
}

// One row of the table-driven print check: a layout and leaf path to look up, the value to store
// there and the line expected for it. The name becomes part of the test name, so it must be unique
// and use only letters, digits and underscores.
struct LineCase {
    const char* name;
    const char* layout;
    const char* path;
    u_int64_t value;
    const char* line;  // must appear in the print at level 0
};

class PrintLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(PrintLine, AppearsInThePrint) {
    const LineCase& c = GetParam();
    const layout_info& li = layout_test::layout(c.layout);
    layout_test::HostObject host(li);
    // The value goes straight into the host object and nothing is packed, so a failure here points
    // at printing or at the field table, not at wire conversion.
    layout_test::set_leaf(host, layout_test::leaf(li, c.path), c.value);
    std::string out = capture_stream([&](FILE* f) { li.print(host.get(), f, 0); });
    // Newlines on both sides demand a whole-line match, so "0x1" cannot pass against "0x1f". The
    // layout header comes first, so even the first member has a newline before it.
    EXPECT_NE(out.find(std::string("\n") + c.line + "\n"), std::string::npos) << out;
}

// The trap_reason rows show that enumerator names belong to the layout: 1 prints as SET_LIMIT in
// brask_fw_qpc_q, NOP in brask_fw_srqc and a bare number in brask_fw_eqc. The label rows sit on
// and past the padding width of 20 characters: check_source_uc_wire fills it exactly, and the
// 46-character label is neither padded nor cut. The last rows fix digit counts, with 16 for 64-bit
// values and 8 for 32-bit ones.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PrintLine,
    ::testing::Values(
        LineCase{"qpc_q_trap_normal", "brask_fw_qpc_q", "trap_reason", 0, "trap_reason          : NORMAL (0x0)"},
        LineCase{"qpc_q_trap_set_limit", "brask_fw_qpc_q", "trap_reason", 1, "trap_reason          : SET_LIMIT (0x1)"},
        LineCase{"qpc_q_trap_unknown", "brask_fw_qpc_q", "trap_reason", 2, "trap_reason          : unknown (0x2)"},
        LineCase{"qpc_q_trap_unknown_top", "brask_fw_qpc_q", "trap_reason", 15, "trap_reason          : unknown (0xf)"},
        LineCase{"srqc_trap_zero_unknown", "brask_fw_srqc", "trap_reason", 0, "trap_reason          : unknown (0x0)"},
        LineCase{"srqc_trap_nop", "brask_fw_srqc", "trap_reason", 1, "trap_reason          : NOP (0x1)"},
        LineCase{"eqc_trap_plain", "brask_fw_eqc", "trap_reason", 1, "trap_reason          : 0x1"},
        LineCase{"label_of_twenty", "brask_hw_r_qpc_unconnected_common", "check_source_uc_wire", 1,
                 "check_source_uc_wire : 0x1"},
        LineCase{"long_label_unpadded", "brask_hw_cqc", "poll_cq_cqe_with_error_generated_on_this_queue", 1,
                 "poll_cq_cqe_with_error_generated_on_this_queue : 0x1"},
        LineCase{"sixty_four_bits", "brask_hw_port_info", "gid_prefix", 0x0123456789ABCDEFull,
                 "gid_prefix           : 0x0123456789abcdef"},
        LineCase{"sixty_four_bits_small", "brask_hw_s_qpc_dci", "dc_access_key", 5,
                 "dc_access_key        : 0x0000000000000005"},
        LineCase{"thirty_two_bits", "brask_hw_c_qpc_common", "mtt_pointer_1", 0xAB,
                 "mtt_pointer_1        : 0x000000ab"},
        LineCase{"halfword_array", "brask_hw_port_info", "dc_rsl2sq_map[15]", 0xBEEF, "dc_rsl2sq_map[ 15]   : 0xbeef"},
        LineCase{"grh_words", "brask_sw_cqe_128b", "grh_inline_data.grh_inline_data[3]", 7,
                 "\tgrh_inline_data[  3] : 0x00000007"},
        LineCase{"flat_data", "brask_sw_eqe_flat_data", "data[6]", 1, "data[  6]            : 0x00000001"}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

TEST(LayoutPrint, NegativeLevelWritesNoTabs) {
    brask_fw_ref_count r;
    r.ref_counter = 1;
    r.ref_valid = 0;
    // A level of -1 must act like level 0, not turn into a huge tab count.
    EXPECT_EQ(capture_stream([&](FILE* f) { brask_fw_ref_count_print(&r, f, -1); }),
              capture_stream([&](FILE* f) { brask_fw_ref_count_print(&r, f, 0); }));
}

}  // namespace

namespace {

TEST(LayoutPrint, CompareAndSwapUnionNamesItsLargestViewByte126) {
    const layout_info& li = layout_test::layout("brask_wqe_extended_atomic_cmp_swap");
    layout_test::HostObject host(li);
    std::string out = capture_stream([&](FILE* f) { li.print(host.get(), f, 0); });
    EXPECT_NE(out.find("\nbyte64:\n\t======== wqe_extended_atomic_cmp_swap_64byte ========\n"), std::string::npos);
    EXPECT_NE(out.find("\nbyte126:\n\t======== wqe_extended_atomic_cmp_swap_128byte ========\n"
                       "\tswap_data[  0]:\n\t\t======== swap_data ========\n\t\tswap_data            : 0x00000000\n"),
              std::string::npos);
    // The label follows the member name byte126 even though the header below it says 128byte, so a
    // label built from the type name would fail here.
    EXPECT_EQ(out.find("byte128:"), std::string::npos);
}

TEST(LayoutPrint, SignatureVariantEndsWithItsPdfEntry) {
    const layout_info& li = layout_test::layout("brask_hw_bsf_entry_same_block_repeating");
    layout_test::HostObject host(li);
    std::string out = capture_stream([&](FILE* f) { li.print(host.get(), f, 0); });
    // Searching backwards finds the last place where this label and its sub-layout header appear
    // together.
    size_t at = out.rfind("\nm_in_line_pdf:\n\t======== hw_pdf_entry ========\n\tblock_pdf:\n");
    // This has to stop the test on failure, because the next search starts at this position.
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(out.find("\n\ttransaction_pdf:\n", at), std::string::npos);
}

}  // namespace
