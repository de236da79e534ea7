// Byte-level behaviour and prints of the tool layouts: the tracer's dump-file
// header, the queue-entry segments and entries, the InfiniBand transport
// headers and the unions over them.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "layout_test_util.h"
#include "pack_test_util.h"
#include "support/capture.h"
#include "tools_layouts.h"

namespace {

using namespace pack_test;
using test_support::capture_stream;

// Counts newline characters, so text after the last newline adds nothing. The comparison yields 0
// or 1, which is added to n.
size_t count_lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Pack and print tests share this header, so a value changed here must also be changed in their
// expected bytes and texts. A value such as 0x0a0b0c0d has four different bytes, which makes a
// wrong byte order visible.
tools_evtap_dump_header sample_header() {
    tools_evtap_dump_header h;
    memset(&h, 0, sizeof h);
    // Three letters and the terminating zero make four bytes, so the signature fills its wire
    // bytes 0-3 and still prints as a C string.
    memcpy(h.signature, "Vtx", 4);
    h.ver_major = 1;
    h.ver_minor = 0x0a0b0c0d;
    h.dev_freq = 0x00053020;
    h.vtx_device_type = 6;
    h.event_num = 0x1000;
    h.chunk_size = 0x200;
    h.ts_event_id = 0x13;
    h.is_cr_cf_included = 1;
    // The two modes share byte 51 on the wire: mem_mode 3 in the high nibble and trc_mode 1 in the
    // low one give 0x31.
    h.trc_mode = 1;
    h.mem_mode = 3;
    return h;
}

class ToolPack : public ::testing::TestWithParam<PackCase> {};

TEST_P(ToolPack, WireBytes) { run_pack_case(GetParam()); }

// Each row gives a case name, the layout's size function, a byte value, a function that packs into
// the buffer, and the expected bytes as pairs of start offset and contents. Fields are packed from
// the top bit down. In lrh_example vl 15 and lver 0 make 0xf0, and sl 3 with lnh 2 makes 0x32. In
// cqe_last_segment_alone owner 0x80, is 0x20 and opcode 0x1f add up to 0xbf, with the s_r bit 0x40
// clear.
const PackCase kToolPack[] = {
    // only bytes 0-3, 16-47 and 51 belong to header fields
    {"dump_header_fields_only",
     tools_evtap_dump_header_size,
     0xaa,
     [](u_int8_t* b) {
         // The function is written out instead of using PACK, since the fields come from
         // sample_header() and not from assignments to s.
         const tools_evtap_dump_header h = sample_header();
         // The words follow one another from byte 16: ver_major at 16, ver_minor at 20, and so on
         // to is_cr_cf_included at 44, a flag that takes a whole word. Byte 51 with the two modes
         // stands apart from them.
         tools_evtap_dump_header_pack(&h, b);
     },
     {{0, {'V', 't', 'x', 0x00}},
      {16, {0x00, 0x00, 0x00, 0x01, 0x0a, 0x0b, 0x0c, 0x0d, 0x00, 0x05, 0x30, 0x20, 0x00, 0x00, 0x00, 0x06,
            0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x01}},
      {51, {0x31}}}},
    // values wider than their nibble keep their low four bits
    {"dump_header_modes_cut",
     tools_evtap_dump_header_size,
     0x00,
     PACK(tools_evtap_dump_header, s.trc_mode = 0x12, s.mem_mode = 0xfc),
     {{51, {0xc2}}}},
    {"uint64_pair",
     tools_uint64_size,
     0x00,
     PACK(tools_uint64, s.hi = 0x01020304, s.lo = 0x05060708),
     {{0, {1, 2, 3, 4, 5, 6, 7, 8}}}},
    {"in_line_example",
     tools_in_line_size,
     0x00,
     PACK(tools_in_line, s.byte_count = 0x40, s.is_inline = 1),
     {{0, {0x80, 0x00, 0x00, 0x40}}}},
    {"ctrlsegment_owner_opcode",
     tools_ctrlsegment_size,
     0x00,
     PACK(tools_ctrlsegment, s.owner = 1, s.opcode = 10),
     {{0, {0x80, 0x00, 0x00, 0x0a}}}},
    {"ctrlsegment_dword1_2",
     tools_ctrlsegment_size,
     0x00,
     PACK(tools_ctrlsegment, s.vlan = 0xabcd, s.cv = 1, s.f = 1, s.ds = 0x3f, s.src_remote_buffer = 0x123456, s.so = 1,
          s.fl = 1, s.immorinv = 0xdeadbeef),
     {{4, {0xab, 0xcd, 0x40, 0x7f, 0x12, 0x34, 0x56, 0x81, 0xde, 0xad, 0xbe, 0xef}}}},
    // the datagram segment starts at byte 16, its rgid at byte 32 of the entry
    {"swqe_ud_ps_members",
     tools_swqe_ud_ps_size,
     0x00,
     PACK(tools_swqe_ud_ps, s.datagram.pd = 0xabcdef, s.datagram.rgid.rgid_127_96 = 0x11223344,
          s.datagram.rgid.rgid_31_0 = 0x99aabbcc, s.datagram.q_key_31_0 = 0x0badf00d, s.ps.lkey = 0x55667788),
     {{17, {0xab, 0xcd, 0xef}},
      {32, {0x11, 0x22, 0x33, 0x44}},
      {44, {0x99, 0xaa, 0xbb, 0xcc}},
      {52, {0x0b, 0xad, 0xf0, 0x0d}},
      {68, {0x55, 0x66, 0x77, 0x88}}}},
    {"local_invalidate_key_only",
     tools_localinvalidatesegment_size,
     0xaa,
     PACK(tools_localinvalidatesegment, s.mem_key = 0x01020304),
     {{8, {1, 2, 3, 4}}}},
    {"srwqe_index_only", tools_srwqe_size, 0xaa, PACK(tools_srwqe, s.next_wqe_index = 0xbeef), {{2, {0xbe, 0xef}}}},
    {"swqe_lso_own_fields",
     tools_swqe_lso_size,
     0x00,
     PACK(tools_swqe_lso, s.lso_hdr_size = 0x3ff, s.mss = 0x1234, s.ctrl.owner = 1),
     {{0, {0x80}}, {16, {0x12, 0x34, 0x03, 0xff}}}},
    {"fcpinit_positions",
     tools_fcpinitsegment_size,
     0x00,
     PACK(tools_fcpinitsegment, s.pe = 1, s.fc_mtu = 0x3ff, s.cs_ctl_prio = 0x77, s.remoteid = 0x010203, s.org = 1,
          s.remotexchng = 0xaaaa, s.local_exchange_indx = 0x5555),
     {{1, {0x80}}, {4, {0x77, 0x00, 0x03, 0xff, 0x01, 0x02, 0x03, 0x02, 0xaa, 0xaa, 0x55, 0x55}}}},
    {"cqe_owner_opcode_0",
     tools_cqe_size,
     0x00,
     PACK(tools_cqe, s.ctrl2.owner = 1, s.ctrl2.opcode = 0),
     {{31, {0x80}}}},
    {"cqe_owner_opcode_ack",
     tools_cqe_size,
     0x00,
     PACK(tools_cqe, s.ctrl2.owner = 1, s.ctrl2.opcode = 26),
     {{31, {0x9a}}}},
    {"cqe_udoib_status_segment",
     tools_cqe_udoib_size,
     0x00,
     PACK(tools_cqe_udoib, s.ctrl1.qpn = 0x123456, s.ipoib_status.res = 7, s.ipoib_status.enc = 3, s.slid = 0xfffe,
          s.sl = 0xf, s.ctrl2.byte_cnt = 0x40),
     {{1, {0x12, 0x34, 0x56}}, {12, {0xf0, 0x00, 0xff, 0xfe, 0xe0, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x40}}}},
    // byte 8 of the last CQE segment belongs to no field
    {"cqe_last_segment_alone",
     tools_commoncqelastsegment_size,
     0xaa,
     PACK(tools_commoncqelastsegment, s.byte_cnt = 0x01020304, s.wqe_counter = 0x0506, s.checksum = 0x0708,
          s.time_stamp = 0x090a, s.opcode = 0x1f, s.is = 1, s.s_r = 0, s.owner = 1),
     {{0, {1, 2, 3, 4, 5, 6, 7, 8}}, {9, {0x09, 0x0a, 0xbf}}}},
    {"eqe_positions",
     tools_eqe_size,
     0x00,
     PACK(tools_eqe, s.event_type = 0x0a, s.event_sub_type = 0x0b, s.event_data_0 = 0x10111213,
          s.event_data_5 = 0x50515253, s.owner = 1),
     {{1, {0x0a, 0x00, 0x0b, 0x10, 0x11, 0x12, 0x13}}, {24, {0x50, 0x51, 0x52, 0x53}}, {31, {0x80}}}},
    {"ipoib_status_ends",
     tools_ipoibstatussegment_size,
     0x00,
     PACK(tools_ipoibstatussegment, s.res = 7, s.enc = 3),
     {{0, {0xe0, 0x00, 0x00, 0x03}}}},
    {"lrh_example",
     tools_ib_pkt_hdr_lrh_size,
     0x00,
     PACK(tools_ib_pkt_hdr_lrh, s.vl = 15, s.lver = 0, s.sl = 3, s.lnh = 2, s.dlid = 0x1234, s.packet_length = 0x7ff,
          s.slid = 0xabcd),
     {{0, {0xf0, 0x32, 0x12, 0x34, 0x07, 0xff, 0xab, 0xcd}}}},
    {"bth_example",
     tools_ib_pkt_hdr_bth_size,
     0x00,
     PACK(tools_ib_pkt_hdr_bth, s.opcode = 0x04, s.se = 1, s.pkey = 0xffff, s.dest_qp = 0x12, s.psn = 5),
     {{0, {0x04, 0x80, 0xff, 0xff, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x05}}}},
    {"bth_flag_bits",
     tools_ib_pkt_hdr_bth_size,
     0x00,
     PACK(tools_ib_pkt_hdr_bth, s.migreq = 1, s.pad_count = 3, s.tver = 0xf, s.fecn = 1, s.becn = 1, s.a = 1),
     {{1, {0x7f}}, {4, {0xc0}}, {8, {0x80}}}},
    // the GRH, IPv6, MAD and the AtomicETH address part leave their tails alone
    {"grh_first_40_bytes",
     tools_ib_pkt_hdr_grh_size,
     0x5a,
     PACK(tools_ib_pkt_hdr_grh, s.version = 6, s.tclass = 0xab, s.flow_label = 0xfffff, s.payload_length = 0x100,
          s.next_header = 0x1b, s.hop_limit = 64, s.sgid_127_96 = 0xfe800000, s.dgid_31_0 = 0x01020304),
     {{0, {0x6a, 0xbf, 0xff, 0xff, 0x01, 0x00, 0x1b, 0x40, 0xfe, 0x80, 0x00, 0x00}},
      {12, std::vector<u_int8_t>(24, 0x00)},
      {36, {0x01, 0x02, 0x03, 0x04}}}},
    {"ipv6_first_40_bytes",
     tools_ib_pkt_hdr_ipv6_size,
     0x5a,
     PACK(tools_ib_pkt_hdr_ipv6, s.version = 6, s.dip_31_0 = 0x0a000001),
     {{0, {0x60, 0, 0, 0, 0, 0, 0, 0}}, {8, std::vector<u_int8_t>(28, 0x00)}, {36, {0x0a, 0x00, 0x00, 0x01}}}},
    {"mad_first_24_bytes",
     tools_ib_pkt_hdr_mad_size,
     0x5a,
     PACK(tools_ib_pkt_hdr_mad, s.base_ver = 1, s.mgmt_class = 0x81, s.class_ver = 1, s.reserved0 = 1, s.method = 0x7f,
          s.status = 0x8000, s.class_specific = 0x0001, s.transaction_id_63_32 = 0x11111111,
          s.transaction_id_31_0 = 0x22222222, s.attribute_id = 0x0015, s.reserved1 = 0, s.attribute_modifier = 0x33),
     {{0, {0x01, 0x81, 0x01, 0xff, 0x80, 0x00, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11,
           0x22, 0x22, 0x22, 0x22, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33}}}},
    {"atomic_eth_first_12_bytes",
     tools_ib_pkt_hdr_atomic_eth_va_rkey_size,
     0x5a,
     PACK(tools_ib_pkt_hdr_atomic_eth_va_rkey, s.va_63_32 = 0x00000001, s.va_31_0 = 0x00002000, s.rkey = 0xabcd0123),
     {{0, {0, 0, 0, 1, 0, 0, 0x20, 0, 0xab, 0xcd, 0x01, 0x23}}}},
    {"ptp_length_field_first",
     tools_ib_pkt_hdr_ptp_size,
     0x00,
     PACK(tools_ib_pkt_hdr_ptp, s.not_interesting_in_brask = 0xabcd, s.transport_specific = 1, s.message_type = 2,
          s.reserved1 = 3, s.version = 2),
     {{0, {0x12, 0x32, 0xab, 0xcd}}}},
    {"dcceth_split_reserved",
     tools_ib_pkt_hdr_dcceth_size,
     0x00,
     PACK(tools_ib_pkt_hdr_dcceth, s.reserved0 = 0xf, s.rsl = 0x1, s.reserved1_55_32 = 0xabcdef,
          s.reserved1_31_0 = 0x01020304, s.dct_access_key_63_32 = 0xa1a2a3a4, s.dct_access_key_31_0 = 0xb1b2b3b4),
     {{0, {0xf1, 0xab, 0xcd, 0xef, 1, 2, 3, 4, 0xa1, 0xa2, 0xa3, 0xa4, 0xb1, 0xb2, 0xb3, 0xb4}}}},
    {"masked_cmp_swap_8b_fields",
     tools_ib_pkt_hdr_masked_cmp_swap_8b_size,
     0x00,
     PACK(tools_ib_pkt_hdr_masked_cmp_swap_8b, s.swap_data[1] = 0x01020304, s.compare_data[0] = 0x11121314,
          s.compare_mask[1] = 0xf1f2f3f4),
     {{4, {1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14}}, {28, {0xf1, 0xf2, 0xf3, 0xf4}}}},
    {"masked_fetch_add_256b_boundary",
     tools_ib_pkt_hdr_masked_fetch_add_256b_size,
     0x00,
     PACK(tools_ib_pkt_hdr_masked_fetch_add_256b, s.add_data[63] = 0x0a0b0c0d, s.field_boundary[0] = 0x01020304),
     {{252, {0x0a, 0x0b, 0x0c, 0x0d, 0x01, 0x02, 0x03, 0x04}}}},
    {"atomic_ack_4b_plain",
     tools_ib_pkt_hdr_atomic_ack_4b_size,
     0x00,
     PACK(tools_ib_pkt_hdr_atomic_ack_4b, s.original_remote_data = 0xcafebabe),
     {{0, {0xca, 0xfe, 0xba, 0xbe}}}},
};

// Each row becomes a test of its own, so one wrong layout does not hide the results of the others.
// Googletest needs the names made by pack_case_name to be unique, without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Layouts, ToolPack, ::testing::ValuesIn(kToolPack), pack_case_name);

// The sizes of the atomic headers follow from operand count times operand width. A masked
// compare-and-swap carries swap data, compare data and a mask for each, so 4 * 256 = 1024 bytes; a
// masked fetch-and-add carries the add data and the field boundary, so 2 * 128 = 256; an
// acknowledge carries one operand. The tools root is as large as the evtap union, which is one of
// its members.
TEST(ToolSizes, WireSizesOfTheFamilies) {
    struct {
        const char* name;
        // A pointer to the layout's own size function, called in the loop below; want is in bytes.
        int (*size)(void);
        int want;
    } const cases[] = {
        {"dump header", tools_evtap_dump_header_size, 64},
        {"evtap union", tools_evtap_size, 1048576},
        {"uint64", tools_uint64_size, 8},
        {"vexor_wqe", tools_vexor_wqe_size, 96},
        {"packet headers", tools_infiniband_packet_headers_size, 4096},
        {"tools root", tools_tools_size, 1048576},
        {"masked cmp swap 4b", tools_ib_pkt_hdr_masked_cmp_swap_4b_size, 16},
        {"masked cmp swap 256b", tools_ib_pkt_hdr_masked_cmp_swap_256b_size, 1024},
        {"masked fetch add 4b", tools_ib_pkt_hdr_masked_fetch_add_4b_size, 8},
        {"masked fetch add 128b", tools_ib_pkt_hdr_masked_fetch_add_128b_size, 256},
        {"atomic ack 8b", tools_ib_pkt_hdr_atomic_ack_8b_size, 8},
        {"atomic ack 256b", tools_ib_pkt_hdr_atomic_ack_256b_size, 256},
        {"swqe_lso", tools_swqe_lso_size, 20},
        {"swqe_eat", tools_swqe_eat_size, 96},
    };
    // A mismatch does not end the loop, so one run reports each wrong size together with its name.
    for (const auto& c : cases) EXPECT_EQ(c.size(), c.want) << c.name;
}

TEST(DumpHeader, UnpackTerminatesSignatureAndReadsFields) {
    u_int8_t wire[64];
    // With ones in the bytes that belong to no field, a field read from the wrong place picks up
    // bits that spoil its value.
    memset(wire, 0xff, sizeof wire);
    // Four letters are copied without a terminator, so the end of the string has to come from the
    // unpack function.
    memcpy(wire, "VTXX", 4);
    wire[51] = 0x31;
    // Clears the eight words at bytes 16-47 and leaves byte 51 as set above. Byte 19 is the low
    // byte of the first big-endian word, so setting it to 1 makes ver_major 1.
    memset(wire + 16, 0, 32);
    wire[19] = 1;
    tools_evtap_dump_header h;
    // The nonzero fill rules out leftovers: without a terminator written by the unpack the string
    // would run on past VTXX, and a skipped is_cr_cf_included would read as 0x7f7f7f7f instead of
    // 0.
    memset(&h, 0x7f, sizeof h);
    tools_evtap_dump_header_unpack(&h, wire);
    EXPECT_STREQ(h.signature, "VTXX");
    EXPECT_EQ(h.ver_major, 1u);
    EXPECT_EQ(h.is_cr_cf_included, 0u);
    EXPECT_EQ(h.trc_mode, 1);
    EXPECT_EQ(h.mem_mode, 3);
}

// Prints written out from the print rules.
TEST(DumpHeader, GoldenDump) {
    const tools_evtap_dump_header h = sample_header();
    const std::string text = capture_stream([&](FILE* f) { tools_evtap_dump_header_dump(&h, f); });
    // The whole text is compared, so field order and spacing count too. Names are padded to 20
    // columns before the colon, whole words print as eight hex digits, the signature is quoted,
    // and the modes print as a name followed by the value in brackets.
    EXPECT_EQ(text,
              "======== evtap_dump_header ========\n"
              "signature            : \"Vtx\"\n"
              "ver_major            : 0x00000001\n"
              "ver_minor            : 0x0a0b0c0d\n"
              "dev_freq             : 0x00053020\n"
              "vtx_device_type      : 0x00000006\n"
              "event_num            : 0x00001000\n"
              "chunk_size           : 0x00000200\n"
              "ts_event_id          : 0x00000013\n"
              "is_cr_cf_included    : 0x00000001\n"
              "trc_mode             : TRC_TRACE_MODE_MEM (0x1)\n"
              "mem_mode             : TRC_MEM_ACCESS_FMEM_DEV (0x3)\n");
}

TEST(DumpHeader, IndentedPrintLeavesSignatureInColumnZero) {
    tools_evtap_dump_header h = sample_header();
    // 7 has no name among the trace modes, so its line falls back to unknown with the value in
    // hex. mem_mode 2 does have a name, which covers both outcomes in one print.
    h.trc_mode = 7;
    h.mem_mode = 2;
    const std::string text = capture_stream([&](FILE* f) { tools_evtap_dump_header_print(&h, f, 2); });
    std::istringstream is(text);
    std::string line;
    int tabbed = 0, lines = 0;
    while (std::getline(is, line)) {
        ++lines;
        // rfind with position 0 tests the start of the line. Checking line[2] demands exactly two
        // tabs, and it is valid even for a line of length two, because a std::string gives a null
        // character at index size().
        if (line.rfind("\t\t", 0) == 0 && line[2] != '\t') ++tabbed;
        // This branch does not run if the signature line is absent; the line count below would
        // then be 11 and fail.
        if (line.find("signature") != std::string::npos) {
            EXPECT_EQ(line, "signature            : \"Vtx\"");
        }
    }
    // One heading and eleven fields make 12 lines. The signature alone stays in column zero, which
    // leaves 11 lines with tabs.
    EXPECT_EQ(lines, 12);
    EXPECT_EQ(tabbed, 11);
    EXPECT_NE(text.find("\t\ttrc_mode             : unknown (0x7)\n"), std::string::npos);
    EXPECT_NE(text.find("\t\tmem_mode             : TRC_MEM_ACCESS_DMEM_DEV (0x2)\n"), std::string::npos);
}

TEST(DumpHeader, MemModeNamesAreTheLayoutsOwn) {
    // Value 4 has a name that itself ends in UNKNOWN, while 5 has no name and gets the lower-case
    // fallback. The expected lines keep the two apart.
    struct {
        u_int8_t mem_mode;
        const char* line;
    } const cases[] = {
        {0, "mem_mode             : TRC_MEM_ACCESS_OBGW_DEV (0x0)\n"},
        {4, "mem_mode             : TRC_MEM_ACCESS_UNKNOWN (0x4)\n"},  // the tracer's VMEM mode
        {5, "mem_mode             : unknown (0x5)\n"},                 // the tracer's UNKNOWN
    };
    for (const auto& c : cases) {
        // A fresh copy of the sample in each round means that the mode is the one thing that
        // differs between the prints.
        tools_evtap_dump_header h = sample_header();
        h.mem_mode = c.mem_mode;
        const std::string text = capture_stream([&](FILE* f) { tools_evtap_dump_header_dump(&h, f); });
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
    }
}

TEST(DumpHeader, UnionPrintDecodesTheHeaderOneLevelDeeper) {
    // The union takes 1048576 bytes, too much to place on the stack without care, so it lives on
    // the heap.
    auto u = std::make_unique<tools_evtap>();
    memset(u->raw, 0, sizeof u->raw);
    const tools_evtap_dump_header h = sample_header();
    // The header is packed straight into raw at byte 0. The union holds wire bytes, and its print
    // decodes them, so no unpack call is needed here.
    tools_evtap_dump_header_pack(&h, u->raw);
    const std::string text = capture_stream([&](FILE* f) { tools_evtap_dump(u.get(), f); });
    // The member label stands at level 0, and the heading and fields of the header at level 1. The
    // signature ignores the deeper level and still begins in column zero.
    EXPECT_EQ(text,
              "======== evtap ========\n"
              "dump_header:\n"
              "\t======== evtap_dump_header ========\n"
              "signature            : \"Vtx\"\n"
              "\tver_major            : 0x00000001\n"
              "\tver_minor            : 0x0a0b0c0d\n"
              "\tdev_freq             : 0x00053020\n"
              "\tvtx_device_type      : 0x00000006\n"
              "\tevent_num            : 0x00001000\n"
              "\tchunk_size           : 0x00000200\n"
              "\tts_event_id          : 0x00000013\n"
              "\tis_cr_cf_included    : 0x00000001\n"
              "\ttrc_mode             : TRC_TRACE_MODE_MEM (0x1)\n"
              "\tmem_mode             : TRC_MEM_ACCESS_FMEM_DEV (0x3)\n");
}

TEST(TransportHeaderPrint, GoldenBthAtLevelOne) {
    tools_ib_pkt_hdr_bth b;
    // Fields that are not set below, such as tver and reserved0, take part in the full text
    // comparison and must therefore be zero.
    memset(&b, 0, sizeof b);
    b.opcode = 0x04;
    b.se = 1;
    b.pkey = 0xffff;
    b.dest_qp = 0x12;
    b.psn = 5;
    b.a = 1;
    const std::string text = capture_stream([&](FILE* f) { tools_ib_pkt_hdr_bth_print(&b, f, 1); });
    // Within each 32-bit word the fields print from the low bits to the high ones, which is not
    // their order on the wire. The first word is 04 80 ff ff, so pkey from its low half comes
    // first and opcode from its top byte last. In the third word psn comes before a for the same
    // reason. Fields narrower than a word print without leading zeros.
    EXPECT_EQ(text,
              "\t======== ib_pkt_hdr_bth ========\n"
              "\tpkey                 : 0xffff\n"
              "\ttver                 : 0x0\n"
              "\tpad_count            : 0x0\n"
              "\tmigreq               : 0x0\n"
              "\tse                   : 0x1\n"
              "\topcode               : 0x4\n"
              "\tdest_qp              : 0x12\n"
              "\treserved0            : 0x0\n"
              "\tbecn                 : 0x0\n"
              "\tfecn                 : 0x0\n"
              "\tpsn                  : 0x5\n"
              "\treserved1            : 0x0\n"
              "\ta                    : 0x1\n");
}

TEST(ToolPrints, SegmentsAndLabels) {
    tools_in_line il;
    memset(&il, 0, sizeof il);
    il.byte_count = 0x40;
    il.is_inline = 1;
    // is_inline is the top bit of the first word, as 0x80 in the packed example shows, so
    // byte_count from the low bits prints before it. data_padding is a whole word and gets eight
    // digits, while byte_count prints as plain 0x40.
    EXPECT_EQ(capture_stream([&](FILE* f) { tools_in_line_dump(&il, f); }),
              "======== in_line ========\n"
              "byte_count           : 0x40\n"
              "is_inline            : 0x1\n"
              "data_padding         : 0x00000000\n");

    tools_fcpinitsegment fc;
    memset(&fc, 0, sizeof fc);
    fc.fc_mtu = 0x200;
    const std::string t = capture_stream([&](FILE* f) { tools_fcpinitsegment_dump(&fc, f); });
    // The printed label has a hyphen where the struct member has an underscore. The leading
    // newline ties the match to the start of a line, and the next check makes sure that the
    // member's spelling appears nowhere in the text.
    EXPECT_NE(t.find("\nfc-mtu               : 0x200\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("fc_mtu"), std::string::npos);

    tools_ib_pkt_hdr_ptp p;
    memset(&p, 0, sizeof p);
    const std::string tp = capture_stream([&](FILE* f) { tools_ib_pkt_hdr_ptp_dump(&p, f); });
    // The text after the first newline is the first field line, so this checks that the label
    // comes directly below the heading. At 24 characters it is longer than the 20-column padding
    // and pushes the colon to the right. If the label were missing, find would give npos, which
    // cannot equal the position after an existing newline.
    EXPECT_EQ(tp.find("not_interesting_in_brask : 0x0\n"), tp.find('\n') + 1);
}

// The values sit on the edges of the named ranges: 21 is the last name before the gap at 22 and
// 23, 24 the first one after it, and 31, the largest value five bits can hold, has no name.
TEST(ToolPrints, OpcodeNames) {
    struct {
        u_int8_t opcode;
        const char* line;
    } const cases[] = {
        {0, "opcode               : nop (0x0)\n"},
        {10, "opcode               : send (0xa)\n"},
        {21, "opcode               : multiatomftchadd (0x15)\n"},
        {22, "opcode               : unknown (0x16)\n"},
        {23, "opcode               : unknown (0x17)\n"},
        {24, "opcode               : bindmemwin (0x18)\n"},
        {29, "opcode               : fastinitsend (0x1d)\n"},
        {31, "opcode               : unknown (0x1f)\n"},
    };
    // Four layouts carry the same opcode numbers, each with a print function of its own. Running
    // one table through them all shows a name that was changed in one and forgotten in another.
    for (const auto& c : cases) {
        tools_ctrlsegment s;
        memset(&s, 0, sizeof s);
        s.opcode = c.opcode;
        EXPECT_NE(capture_stream([&](FILE* f) { tools_ctrlsegment_dump(&s, f); }).find(c.line), std::string::npos)
            << c.line;
        tools_vtxctrlsegment v;
        memset(&v, 0, sizeof v);
        v.opcode = c.opcode;
        EXPECT_NE(capture_stream([&](FILE* f) { tools_vtxctrlsegment_dump(&v, f); }).find(c.line), std::string::npos);
        tools_fcctrlsegment fc;
        memset(&fc, 0, sizeof fc);
        fc.opcode = c.opcode;
        EXPECT_NE(capture_stream([&](FILE* f) { tools_fcctrlsegment_dump(&fc, f); }).find(c.line), std::string::npos);
        // The completion segment names its opcode with the same words as the send segments above,
        // so the expected line can be reused unchanged.
        tools_commoncqelastsegment l;
        memset(&l, 0, sizeof l);
        l.opcode = c.opcode;
        EXPECT_NE(capture_stream([&](FILE* f) { tools_commoncqelastsegment_dump(&l, f); }).find(c.line),
                  std::string::npos);
    }
}

TEST(ToolPrints, MaskedAtomicFamilies) {
    // The 4-byte variant has one word per operand, so its names carry no index. The wider variants
    // print their operands as arrays.
    tools_ib_pkt_hdr_masked_cmp_swap_4b a4;
    memset(&a4, 0, sizeof a4);
    EXPECT_EQ(capture_stream([&](FILE* f) { tools_ib_pkt_hdr_masked_cmp_swap_4b_dump(&a4, f); }),
              "======== ib_pkt_hdr_masked_cmp_swap_4b ========\n"
              "swap_data            : 0x00000000\n"
              "compare_data         : 0x00000000\n"
              "swap_mask            : 0x00000000\n"
              "compare_mask         : 0x00000000\n");
    tools_ib_pkt_hdr_masked_cmp_swap_8b a8;
    memset(&a8, 0, sizeof a8);
    // Only the last word of the last array is set, so the check below fails if the elements are
    // printed in the wrong order or the array is cut short.
    a8.compare_mask[1] = 0xffffffff;
    const std::string t8 = capture_stream([&](FILE* f) { tools_ib_pkt_hdr_masked_cmp_swap_8b_dump(&a8, f); });
    // One heading and four arrays of two words give 1 + 4 * 2 = 9 lines.
    EXPECT_EQ(count_lines(t8), 9u);
    // The index is padded to three places inside the brackets, hence the two blanks before a
    // single digit.
    EXPECT_NE(t8.find("\nswap_data[  0]       : 0x00000000\nswap_data[  1]       : 0x00000000\n"), std::string::npos);
    EXPECT_NE(t8.find("\ncompare_mask[  1]    : 0xffffffff\n"), std::string::npos);

    auto ack = std::make_unique<tools_ib_pkt_hdr_atomic_ack_256b>();
    memset(ack.get(), 0, sizeof *ack);
    // 256 bytes are 64 words, so 63 is the last index. In the print the index is decimal and the
    // value hexadecimal: 0x63 is 99, not the index repeated.
    ack->original_remote_data[63] = 0x63;
    const std::string ta = capture_stream([&](FILE* f) { tools_ib_pkt_hdr_atomic_ack_256b_dump(ack.get(), f); });
    // One heading plus 64 words.
    EXPECT_EQ(count_lines(ta), 65u);
    // The name with its index takes 25 characters, more than the padding, so just one blank stands
    // before the colon.
    EXPECT_NE(ta.find("\noriginal_remote_data[  0] : 0x00000000\n"), std::string::npos);
    EXPECT_NE(ta.find("\noriginal_remote_data[ 63] : 0x00000063\n"), std::string::npos);
}

TEST(ToolPrints, CompositeEntryIndentsItsSegments) {
    tools_swqe_inline w;
    memset(&w, 0, sizeof w);
    w.ctrl.opcode = 8;
    w.in_line.byte_count = 3;
    const std::string t = capture_stream([&](FILE* f) { tools_swqe_inline_print(&w, f, 1); });
    // rfind with position 0 returns 0 just when the text starts with the given string. Starting
    // from level 1, the entry's heading and the label ctrl have one tab, and the segment's own
    // heading and fields have two.
    EXPECT_EQ(t.rfind("\t======== swqe_inline ========\n\tctrl:\n\t\t======== ctrlsegment ========\n"
                      "\t\topcode               : write (0x8)\n",
                      0),
              0u)
        << t;
    // The second segment follows somewhere after the first, so it is searched for, with a newline
    // in front to fix its exact indentation.
    EXPECT_NE(t.find("\n\tin_line:\n\t\t======== in_line ========\n\t\tbyte_count           : 0x3\n"),
              std::string::npos);
}

// The queue-entry union carries its 96 wire bytes and prints its 29 members;
// the two atomic datagram entries are not among them.
TEST(ToolUnions, VexorWqeImageAndMembers) {
    // The size of the C++ type itself must be 96, not just the wire size, because the union is
    // copied as a block of bytes and the test buffers have that length. A failure ends the test
    // before anything is copied.
    ASSERT_EQ(sizeof(tools_vexor_wqe), 96u);
    u_int8_t img[96], out[96];
    // 29 is odd, so i * 29 takes a different value modulo 256 for each of the 96 positions, and so
    // does the result of the XOR. Two swapped or shifted bytes therefore cannot compare equal. The
    // first bytes are 0xc3 and 0xde.
    for (int i = 0; i < 96; ++i) img[i] = static_cast<u_int8_t>(0xc3 ^ (i * 29));
    memset(out, 0, sizeof out);
    tools_vexor_wqe u;
    tools_vexor_wqe_unpack(&u, img);
    // The image goes in and out without any field being decoded on the way, so bytes that belong
    // to no field of any member must come back too.
    tools_vexor_wqe_pack(&u, out);
    EXPECT_EQ(0, memcmp(img, out, sizeof img));

    const std::string text = capture_stream([&](FILE* f) { tools_vexor_wqe_dump(&u, f); });
    // The order is part of the check, since the vectors are compared element by element. A member
    // added to the union or moved within it has to be entered here at the same place.
    const std::vector<std::string> want = {"swqe_rd",
                                           "swqe_ud_eth_ps",
                                           "srwqe",
                                           "eqe",
                                           "cqe_fexch",
                                           "cqe_raweth",
                                           "cqe_udoib",
                                           "cqe_udoeth",
                                           "cqe",
                                           "ps",
                                           "swqe_lso",
                                           "swqe_fc_eth",
                                           "swqe_fc",
                                           "swqe_vtx_ps",
                                           "swqe_li",
                                           "swqe_fr",
                                           "swqe_bi",
                                           "swqe_ud_eth_inline",
                                           "swqe_ud_inline",
                                           "swqe",
                                           "in_line",
                                           "swqe_inline",
                                           "swqe_ps",
                                           "swqe_remote_inline",
                                           "swqe_remote_ps",
                                           "swqe_remote_atomic_ps",
                                           "swqe_remote_ex_atomic_ps",
                                           "swqe_vtx_inline",
                                           "swqe_ud_ps"};
    EXPECT_EQ(top_member_lines(text), want);
    // These searches cover the whole text, nested headings included. They do not clash with
    // swqe_remote_atomic_ps, because there the letters at follow remote_ and not swqe_.
    EXPECT_EQ(text.find("swqe_at"), std::string::npos);
    EXPECT_EQ(text.find("swqe_eat"), std::string::npos);
    // each member decodes the same image: the EQE view shows bytes 4-7 as a word
    char line[64];
    // Two digits per byte keep leading zeros: img[4] to img[7] are b7, 52, 6d and 08, so the
    // expected value is 0xb7526d08. The newline and single tab match a field at level 1, and the
    // text of 36 characters fits the 64-byte buffer.
    snprintf(line, sizeof line, "\n\tevent_data_0         : 0x%02x%02x%02x%02x\n", img[4], img[5], img[6], img[7]);
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(ToolUnions, PacketHeadersAndRootUnion) {
    ASSERT_EQ(sizeof(tools_infiniband_packet_headers), 4096u);
    auto h = std::make_unique<tools_infiniband_packet_headers>();
    memset(h->raw, 0, sizeof h->raw);
    const std::string th = capture_stream([&](FILE* f) { tools_infiniband_packet_headers_dump(h.get(), f); });
    const std::vector<std::string> members = top_member_lines(th);
    // Ends the test on a wrong count, because front(), back() and the index 9 below need a vector
    // that is long enough.
    ASSERT_EQ(members.size(), 38u);
    EXPECT_EQ(members.front(), "lrh");
    // Checking the first, the tenth and the last label fixes the order at three points without
    // writing out all the names.
    EXPECT_EQ(members[9], "atomic_eth_va_rkey");
    EXPECT_EQ(members.back(), "ib_pkt_hdr_immdt");

    // Like the evtap union it contains, the root takes 1048576 bytes and is kept on the heap.
    auto root = std::make_unique<tools_tools>();
    memset(root->raw, 0, sizeof root->raw);
    const tools_evtap_dump_header hd = sample_header();
    // The header lands at byte 0, where the members of the root union begin as well, so it is
    // visible through the Evtap member.
    tools_evtap_dump_header_pack(&hd, root->raw);
    const std::string tr = capture_stream([&](FILE* f) { tools_tools_dump(root.get(), f); });
    EXPECT_EQ(top_member_lines(tr), (std::vector<std::string>{"Evtap", "IBHeaders", "vexor_wqe"}));
    // Two unions are nested here, so the header's heading reaches level 2: Evtap at level 0, the
    // evtap heading and the label dump_header at level 1, then the header itself. The signature
    // again has no tabs.
    EXPECT_EQ(tr.rfind("======== tools ========\nEvtap:\n\t======== evtap ========\n\tdump_header:\n"
                       "\t\t======== evtap_dump_header ========\nsignature            : \"Vtx\"\n",
                       0),
              0u);
    // every view reads the same storage: the LRH sees the signature bytes
    EXPECT_NE(tr.find("IBHeaders:\n\t======== infiniband_packet_headers ========\n\tlrh:\n"
                      "\t\t======== ib_pkt_hdr_lrh ========\n\t\tdlid                 : 0x7800\n"),
              std::string::npos);
}

// A compare-and-swap request as it travels: BTH, then the AtomicETH whose
// data part starts 12 bytes into it. The 16-byte address layout must not be
// used as the stride when the headers are glued together, and packing it
// after the data must not disturb the data.
TEST(ToolHeaders, AtomicEthGluedAtTwelveBytes) {
    // 12 bytes of BTH, 12 of address and key, and 16 of swap and compare data make 40.
    u_int8_t pkt[40];
    memset(pkt, 0, sizeof pkt);
    tools_ib_pkt_hdr_bth bth;
    memset(&bth, 0, sizeof bth);
    bth.opcode = 0x13;  // RC compare-and-swap
    bth.pkey = 0xffff;
    bth.dest_qp = 0x000abc;
    bth.a = 1;
    bth.psn = 0x10;
    // The four words set here fill bytes 24-39 of the packet. Each has its own repeated digit, so
    // a swapped pair is easy to see in the expected bytes.
    tools_ib_pkt_hdr_spec_cmp_swap data;
    data.swap_data[0] = 0x11111111;
    data.swap_data[1] = 0x22222222;
    data.compare_data[0] = 0x33333333;
    data.compare_data[1] = 0x44444444;
    tools_ib_pkt_hdr_atomic_eth_va_rkey va;
    memset(&va, 0, sizeof va);
    va.va_63_32 = 0x00007f00;
    va.va_31_0 = 0x12345678;
    va.rkey = 0x0000beef;

    tools_ib_pkt_hdr_bth_pack(&bth, pkt);
    // The first 12 skips the BTH and the second the address, its high and low words and the rkey.
    // Using tools_ib_pkt_hdr_atomic_eth_va_rkey_size as the step instead would put the data at
    // byte 28 and leave a gap of four bytes.
    tools_ib_pkt_hdr_spec_cmp_swap_pack(&data, pkt + 12 + 12);
    // If this pack wrote 16 bytes instead of 12, it would overwrite bytes 24-27, the first word of
    // the swap data. Packing the data last would cover up such a write.
    tools_ib_pkt_hdr_atomic_eth_va_rkey_pack(&va, pkt + 12);  // after the data on purpose

    // Byte 8 is 0x80 from the a bit, followed by psn 0x10 in bytes 9-11. The address starts at
    // byte 12, the rkey at 20, the swap data at 24 and the compare data at 32.
    const u_int8_t want[40] = {0x13, 0x00, 0xff, 0xff, 0x00, 0x00, 0x0a, 0xbc, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00,
                               0x7f, 0x00, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0xbe, 0xef, 0x11, 0x11, 0x11, 0x11,
                               0x22, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44, 0x44};
    EXPECT_EQ(0, memcmp(pkt, want, sizeof want));

    tools_ib_pkt_hdr_atomic_eth_va_rkey va2;
    // Unpacking uses the same offset as packing. va2 was not cleared beforehand, so the values
    // checked below come from the packet.
    tools_ib_pkt_hdr_atomic_eth_va_rkey_unpack(&va2, pkt + 12);
    EXPECT_EQ(va2.va_31_0, 0x12345678u);
    EXPECT_EQ(va2.rkey, 0x0000beefu);
    tools_ib_pkt_hdr_spec_cmp_swap d2;
    tools_ib_pkt_hdr_spec_cmp_swap_unpack(&d2, pkt + 24);
    // The second words are checked because they depend on the element step as well as on the
    // start: bytes 28-31 for the swap data and 36-39 for the compare data.
    EXPECT_EQ(d2.swap_data[1], 0x22222222u);
    EXPECT_EQ(d2.compare_data[1], 0x44444444u);
}

}  // namespace
