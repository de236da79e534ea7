// Byte-level behaviour of the command-interface mailbox layouts, the receive
// descriptors, the register-access TLVs, the command union, the whole
// mailbox, the root union and the A2D block: what lands on the wire for given
// members, what unpack takes from given bytes, the raw-image unions and a few
// prints written out by hand.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brask_layouts.h"
#include "layout_test_util.h"
#include "pack_test_util.h"
#include "support/capture.h"

namespace {

using namespace pack_test;
using test_support::capture_stream;

// Checks mailbox-related layouts byte by byte in both directions, then their printed text. Pack
// cases are table rows holding a fill byte, a function that sets members and packs them, and the
// bytes expected at given offsets; one parameterized test runs them through a shared helper. The
// unpack tests feed hand-made or patterned bytes and read members back. Raw-image unions are sent
// through unpack and pack and must return the same bytes, and the print tests capture output as
// strings. Multi-byte values are big-endian on the wire, and bits that no member covers keep what
// the target buffer held.
std::vector<u_int8_t> seq(u_int8_t first, size_t n) {
    std::vector<u_int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u_int8_t>(first + i);
    return v;
}

// Runs the rows of kMailboxPack; the fixture has no state of its own, so rows cannot affect each
// other through it.
class MailboxPack : public ::testing::TestWithParam<PackCase> {};

TEST_P(MailboxPack, WireBytes) { run_pack_case(GetParam()); }

// Row order is name, size function, fill byte, pack function, then offset and bytes pairs. Values
// are mostly chosen to fill a field or show its edges. In oper_tlv_positions, type 0x11 takes five
// bits and len 0x123 eleven, so 0x11 << 11 | 0x123 gives 0x8923. In cmdif_hdr_last_word, status
// 0x2a sits above the ownership bit: 0x2a << 1 | 1 = 0x55. In a2d_low_word, clock_div 7 sits above
// power_up: 7 << 1 | 1 = 0x0f. A fill of 0xff or 0xee exposes pack code that clears bits it does
// not own.
const PackCase kMailboxPack[] = {
    {"dummy_addr_example", brask_icmd_read_icm_dummy_addr_size, 0x00,
     PACK(brask_icmd_read_icm_dummy_addr, s.gvmi = 0x1234, s.dummy_idx = 5, s.hop_num = 3,
          s.dummy_addr = 0x1122334455667788ULL),
     {{2, {0x12, 0x34}}, {7, {0x05}}, {11, {0x03}}, {16, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}}},
    {"q_entry_example", brask_icmd_read_q_entry_size, 0x00,
     PACK(brask_icmd_read_q_entry, s.gvmi = 7, s.q_type = 2, s.q_num = 0x345, s.index = 9,
          s.data[0] = 0xa1b2c3d4, s.data[127] = 0x01020304),
     {{0, {0xa1, 0xb2, 0xc3, 0xd4}},
      {508, {0x01, 0x02, 0x03, 0x04}},
      {512, {0x00, 0x00, 0x00, 0x07, 0x02, 0x00, 0x03, 0x45, 0x00, 0x00, 0x00, 0x09}}}},
    // bit 24 of q_num does not reach the wire; q_type's byte stays as it was
    {"q_num_cut_to_24_bits", brask_icmd_read_q_entry_size, 0x00,
     PACK(brask_icmd_read_q_entry, s.q_num = 0x01345678), {{517, {0x34, 0x56, 0x78}}}},
    {"ctrl_word", brask_icmd_ctrl_size, 0x00, PACK(brask_icmd_ctrl, s.busy = 1, s.status = 3, s.opcode = 0x8003),
     {{0, {0x80, 0x03, 0x03, 0x01}}}},
    {"link_leds_over_ones", brask_icmd_get_link_leds_size, 0xff,
     PACK(brask_icmd_get_link_leds, s.port_number = 2, s.physical_link = 0, s.logical_link = 1),
     {{0, {0xff, 0xff, 0xff, 0x02, 0xff, 0xff, 0xff, 0xfe}}}},
    {"rx_slice_packet_positions", brask_icmd_read_rx_slice_packet_size, 0x00,
     PACK(brask_icmd_read_rx_slice_packet, s.packet_size = 0xfff, s.slice = 0x1f, s.offset_dw = 0xabc,
          s.size = 0x123),
     {{514, {0x0f, 0xff}}, {519, {0x1f}}, {520, {0x0a, 0xbc, 0x01, 0x23}}}},
    {"sx_wq_buffer_positions", brask_icmd_read_sx_wq_buffer_size, 0x00,
     PACK(brask_icmd_read_sx_wq_buffer, s.ec = 0x1f, s.wqe_idx = 0x15, s.data[15] = 0xcafe0001),
     {{60, {0xca, 0xfe, 0x00, 0x01}}, {67, {0x1f}}, {71, {0x15}}}},
    // the context image travels unconverted in front of the request fields
    {"access_icm_ctx_positions", brask_icmd_access_icm_ctx_size, 0x00,
     [](u_int8_t* b) {
         brask_icmd_access_icm_ctx s;
         memset(&s, 0, sizeof s);
         // Each byte equals its own index, so byte-swapping or shifting of the raw context would
         // break the expected run 0 to 63.
         for (int i = 0; i < 64; ++i) s.ctx.raw[i] = static_cast<u_int8_t>(i);
         // A one-bit member in the top bit of byte 64, hence 0x80 there. Byte 65 stays at the zero
         // fill and gvmi follows in bytes 66 and 67.
         s.rw_ = 1;
         s.gvmi = 0xbeef;
         s.ctx_type = 0x1234;
         // Eight different bytes, so the expected run 1 to 8 at offset 72 proves the order across
         // the full 64 bits.
         s.ctx_num = 0x0102030405060708ULL;
         brask_icmd_access_icm_ctx_pack(&s, b);
     },
     {{0, seq(0, 64)}, {64, {0x80, 0x00, 0xbe, 0xef}}, {70, {0x12, 0x34}}, {72, seq(1, 8)}}},
    {"access_host_mem_positions", brask_icmd_access_host_mem_size, 0x00,
     PACK(brask_icmd_access_host_mem, s.rw_ = 1, s.gvmi = 0x0102, s.num_dwords = 64, s.addr = 0x8877665544332211ULL,
          s.data[63] = 0xfeedf00d),
     {{252, {0xfe, 0xed, 0xf0, 0x0d}},
      {256, {0x80, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x40, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}}}},
    {"steering_results_xqpn", brask_hw_rxt_checks_steering_results_size, 0x00,
     PACK(brask_hw_rxt_checks_steering_results, s.xqpn_40_32 = 0x1ff, s.xqpn_31_0 = 0xdeadbeef,
          s.vport_packet_counters_trigger = 0xf),
     {{3, {0x0f}}, {6, {0x01, 0xff}}, {8, {0xde, 0xad, 0xbe, 0xef}}}},
    // gvmi spans bytes 4 to 6, between qpc_ts_2_0 and srq_number_23_11
    {"context_fetch_gvmi_span", brask_hw_rxt_context_fetch_qp_desc_size, 0x00,
     PACK(brask_hw_rxt_context_fetch_qp_desc, s.gvmi = 0xffff), {{4, {0x1f, 0xff, 0xe0}}}},
    {"context_fetch_neighbours", brask_hw_rxt_context_fetch_qp_desc_size, 0x00,
     PACK(brask_hw_rxt_context_fetch_qp_desc, s.qpc_ts_2_0 = 7, s.srq_number_23_11 = 0x1fff, s.qpc_ts_3_3 = 1),
     {{3, {0x01}}, {4, {0xe0, 0x00, 0x1f, 0xff}}}},
    {"oper_tlv_positions", brask_reg_access_oper_tlv_size, 0x00,
     PACK(brask_reg_access_oper_tlv, s.type = 0x11, s.len = 0x123, s.dr = 1, s.Status = 0x05, s.register_id = 0x9001,
          s.r = 1, s.Method = 0x03, s.class_ = 0xab, s.TID.High = 0x11223344, s.TID.Low = 0x55667788),
     {{0, {0x89, 0x23, 0x85, 0x00, 0x90, 0x01, 0x83, 0xab, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}}},
    {"reg_tlv_header", brask_reg_access_tlv_size, 0x00, PACK(brask_reg_access_tlv, s.type = 0x1f, s.len = 0x7ff),
     {{0, {0xff, 0xff}}}},
    {"mfba_positions", brask_register_mfba_size, 0x00,
     PACK(brask_register_mfba, s.fs = 3, s.p = 1, s.size = 0x1ff, s.address = 0xabcdef, s.data.dword[0] = 0x01020304,
          s.data.dword[7] = 0xa0b0c0d0),
     {{2, {0x01, 0x30}}, {6, {0x01, 0xff}}, {9, {0xab, 0xcd, 0xef}}, {12, {0x01, 0x02, 0x03, 0x04}},
      {40, {0xa0, 0xb0, 0xc0, 0xd0}}}},
    {"mfbe_same_positions", brask_register_mfbe_size, 0x00,
     PACK(brask_register_mfbe, s.fs = 3, s.p = 1, s.address = 0xabcdef), {{2, {0x01, 0x30}}, {9, {0xab, 0xcd, 0xef}}}},
    {"ext_cmd_more_data", brask_reg_access_ext_cmd_size, 0x00,
     PACK(brask_reg_access_ext_cmd, s.more_data[0] = 1, s.more_data[23] = 0xffffffff,
          s.reg_access.oper_tlv.class_ = 0x42),
     {{7, {0x42}}, {64, {0x00, 0x00, 0x00, 0x01}}, {156, {0xff, 0xff, 0xff, 0xff}}}},
    {"special_qps_tail", brask_icmd_special_qps_size, 0x00,
     PACK(brask_icmd_special_qps, s.port = 1, s.gvmi = 0x1234, s.qps.qp0 = 0xaabbccdd, s.qps.reg_umr = 0x99),
     {{0, {0xaa, 0xbb, 0xcc, 0xdd}}, {28, {0x00, 0x00, 0x00, 0x99}}, {257, {0x01, 0x12, 0x34}}}},
    {"eqn4type_tail", brask_eqn4type_size, 0x00, PACK(brask_eqn4type, s.gvmi = 0x5678, s.eqn[63] = 7),
     {{252, {0x00, 0x00, 0x00, 0x07}}, {258, {0x56, 0x78}}}},
    {"icm_tlb_64bit_entries", brask_icmd_read_icm_tlb_size, 0x00,
     PACK(brask_icmd_read_icm_tlb, s.data[1] = 0x0102030405060708ULL, s.tlb_addr = 0xf0e0d0c0b0a09080ULL),
     {{8, seq(1, 8)}, {64, {0xf0, 0xe0, 0xd0, 0xc0, 0xb0, 0xa0, 0x90, 0x80}}}},
    {"dc_params_positions", brask_icmd_dc_params_size, 0x00,
     PACK(brask_icmd_dc_params, s.rw_ = 1, s.full_handshake_enable = 1, s.log_hash_size = 0x1f,
          s.current_lifo_size = 0x10203040),
     {{0, {0x80}}, {7, {0x01}}, {11, {0x1f}}, {12, {0x10, 0x20, 0x30, 0x40}}}},
    {"cmdif_hdr_last_word", brask_cmdif_hdr_size, 0x00,
     PACK(brask_cmdif_hdr, s.type = 0xab, s.ownership = 1, s.status = 0x2a, s.reserved1 = 0x62, s.signature = 0x61,
          s.token = 0x60, s.ibox_pointer = 0x1112131415161718ULL, s.obox_pointer = 0x2122232425262728ULL,
          s.input_inline.opcode = 0x0101, s.output_inline.syndrome = 0xcafebabe),
     {{0, {0xab}}, {8, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}}, {16, {0x01, 0x01}},
      {36, {0xca, 0xfe, 0xba, 0xbe}}, {48, {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}},
      {60, {0x60, 0x61, 0x62, 0x55}}}},
    {"access_cmdq_tail", brask_icmd_access_cmdq_size, 0x00,
     PACK(brask_icmd_access_cmdq, s.cmd_ix = 0x1f, s.gvmi = 0xabcd), {{65, {0x1f, 0xab, 0xcd}}}},
    {"a2d_low_word", brask_a2d_size, 0x00,
     PACK(brask_a2d, s.power_up = 1, s.clock_div = 7, s.measure_polarity = 1, s.pad_out_sel = 3),
     {{2, {0x20, 0x0f}}, {7, {0x03}}}},
    {"a2d_eleven_bit_values", brask_a2d_size, 0x00,
     PACK(brask_a2d, s.measure_value = 0x7ff, s.stabilization_time = 0x1f, s.measure_min = 0x123, s.measure_max = 0x456,
          s.protect_value = 0x789, s.calib_value = 0x7ff),
     {{10, {0x07, 0xff}}, {15, {0x1f}}, {18, {0x01, 0x23}}, {22, {0x04, 0x56}}, {26, {0x07, 0x89}}, {30, {0x07, 0xff}}}},
    {"uint64_words", brask_uint64_size, 0x00, PACK(brask_uint64, s.hi = 1, s.lo = 2),
     {{0, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}}}},
    // the command union moves its 768 host bytes, the control word lands in
    // the last four bytes, and bytes 768 to 1019 keep their contents
    {"whole_mailbox", brask_icmd_size, 0xee,
     [](u_int8_t* b) {
         brask_icmd s;
         // Members not assigned below must be zero, because pack writes them too: status is left
         // at 0 and turns byte 1022 from the 0xee fill into 0x00.
         memset(&s, 0, sizeof s);
         // 0x11 shares no set bit with the 0xee fill, so a byte that pack failed to copy would be
         // easy to tell from one that it did.
         memset(s.cmd.raw, 0x11, sizeof s.cmd.raw);
         // Busy is the lowest bit of the last byte. Setting it over the fill gives 0xee | 1 =
         // 0xef, with the other seven bits left alone.
         s.ctrl.busy = 1;
         s.ctrl.opcode = 0x8001;
         brask_icmd_pack(&s, b);
     },
     // (the seven bits beside busy are reserved and keep the fill)
     {{0, std::vector<u_int8_t>(768, 0x11)}, {1020, {0x80, 0x01, 0x00, 0xef}}}},
};

// The name generator takes each test's name from its row, so a failure names the layout case and
// not just an index.
INSTANTIATE_TEST_SUITE_P(Layouts, MailboxPack, ::testing::ValuesIn(kMailboxPack), pack_case_name);

TEST(MailboxUnpack, RepliesReadOnlyTheirByte) {
    // GET_BOOT_STAGE and GET_ZPU_HEARTBEATS replies sit in byte 3; the rest
    // of the word is ignored
    const u_int8_t reply[4] = {0xff, 0xff, 0xff, 0x07};
    // The struct is deliberately left unset here, since unpack is expected to fill the member by
    // itself.
    brask_icmd_get_boot_stage bs;
    brask_icmd_get_boot_stage_unpack(&bs, reply);
    EXPECT_EQ(bs.boot_stage, 7);
    brask_icmd_get_zpu_heart_beat hb;
    brask_icmd_get_zpu_heart_beat_unpack(&hb, reply);
    EXPECT_EQ(hb.zpu_heart_beat, 7);
}

TEST(MailboxUnpack, ReservedBitsDoNotReachMembers) {
    // Both images carry the same member values, port_number 2, physical_link 0 and logical_link 1,
    // surrounded by mostly set or mostly clear reserved bits. logical_link is the low bit of byte
    // 6 and physical_link the low bit of byte 7, so 0xff and 0xfe decode to the same pair as 0x01
    // and 0x00.
    const u_int8_t ones[8] = {0xff, 0xff, 0xff, 0x02, 0xff, 0xfe, 0xff, 0xfe};
    const u_int8_t zeros[8] = {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00};
    for (const u_int8_t* w : {ones, zeros}) {
        brask_icmd_get_link_leds l;
        // The 0xa5 garbage makes a member that unpack skipped, or only partly wrote, differ from
        // the values expected below.
        memset(&l, 0xa5, sizeof l);
        brask_icmd_get_link_leds_unpack(&l, w);
        EXPECT_EQ(l.port_number, 2);
        EXPECT_EQ(l.physical_link, 0);
        EXPECT_EQ(l.logical_link, 1);
    }
}

TEST(MailboxUnpack, RxSliceDescriptorReply) {
    // The reply is the 256-byte descriptor image followed by eight bytes of fields; slice is taken
    // from byte 259 and desc_type from byte 263.
    std::vector<u_int8_t> reply(264);
    // Because 7 is odd, the 256 image bytes are all different, so a copy from the wrong offset
    // cannot match. The field bytes are overwritten after this loop.
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<u_int8_t>(i * 7 + 3);
    reply[259] = 0xf5;  // slice is the low five bits
    reply[263] = 0x42;
    auto d = std::make_unique<brask_icmd_read_rx_slice_desc>();
    brask_icmd_read_rx_slice_desc_unpack(d.get(), reply.data());
    EXPECT_EQ(0, memcmp(d->desc.raw, reply.data(), 256));
    // 0xf5 is 1111 0101 in binary; dropping the top three bits leaves 1 0101, which is 0x15.
    EXPECT_EQ(d->slice, 0x15);
    EXPECT_EQ(d->desc_type, 0x42);
    // a member read from the descriptor image sees the same bytes
    brask_hw_rxt_checks_steering_results st;
    // The raw descriptor is still in wire order, so it can be handed to the unpack function of a
    // more specific layout without converting it first.
    brask_hw_rxt_checks_steering_results_unpack(&st, d->desc.raw);
    // The value is rebuilt by hand, most significant byte first. Bytes 8 to 11 of the pattern are
    // 0x3b, 0x42, 0x49 and 0x50, giving 0x3b424950. The casts come before the shifts so that a
    // high byte could not overflow a signed int.
    EXPECT_EQ(st.xqpn_31_0,
              (u_int32_t(reply[8]) << 24) | (u_int32_t(reply[9]) << 16) | (u_int32_t(reply[10]) << 8) | reply[11]);
}

// The register union carries the whole 44-byte wire image, so the last data
// word of an mfba register (bytes 40 to 43) survives a trip through it.
TEST(RawUnions, RegisterUnionKeepsLastMfbaWord) {
    // If the host union were smaller than the wire image, the last word could not be held and the
    // later checks would mean little, so the test stops here.
    ASSERT_GE(sizeof(brask_reg_access_reg_tlv_data), 44u);
    brask_register_mfba m;
    memset(&m, 0, sizeof m);
    m.address = 0x123456;
    m.data.dword[7] = 0xcafef00d;
    // Zeroed first because pack leaves reserved bits untouched; otherwise they would hold stack
    // garbage.
    u_int8_t wire[44] = {0};
    brask_register_mfba_pack(&m, wire);
    brask_reg_access_reg_tlv_data u;
    brask_reg_access_reg_tlv_data_unpack(&u, wire);
    u_int8_t again[44];
    // The fill differs from the zero bytes in the image, so bytes that the union's pack did not
    // write would fail the comparison.
    memset(again, 0x5a, sizeof again);
    brask_reg_access_reg_tlv_data_pack(&u, again);
    // Compares all 44 bytes, including the reserved ones: the union moves a raw image and does not
    // rebuild it from members.
    EXPECT_EQ(0, memcmp(wire, again, sizeof wire));
    const std::string text = capture_stream([&](FILE* f) { brask_reg_access_reg_tlv_data_print(&u, f, 0); });
    // Two tabs, since dword belongs to the data sub-layout inside a register view, which itself
    // prints at one tab.
    EXPECT_NE(text.find("\t\tdword[  7]           : 0xcafef00d\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\taddress              : 0x123456\n"), std::string::npos) << text;
    // The views are compared as an ordered list, so a missing, added or moved union member fails
    // here.
    EXPECT_EQ(top_member_lines(text), (std::vector<std::string>{"mfpa", "mfbe", "mfba", "misc_counters"}));

    // and through the register TLV that embeds the union at byte 4
    u_int8_t tlv[48];
    memset(tlv, 0, sizeof tlv);
    // The first four bytes are the TLV header and stay zero; the 44 register bytes fill the rest
    // of the 48.
    memcpy(tlv + 4, wire, sizeof wire);
    brask_reg_access_reg_tlv t;
    brask_reg_access_reg_tlv_unpack(&t, tlv);
    u_int8_t tlv2[48];
    // The type and len members cover only 16 of the header's 32 bits. The other bits keep what
    // tlv2 held, so it must start as zero to equal tlv.
    memset(tlv2, 0, sizeof tlv2);
    brask_reg_access_reg_tlv_pack(&t, tlv2);
    EXPECT_EQ(0, memcmp(tlv, tlv2, sizeof tlv));
}

// The configuration root and the root union copy their whole wire size,
// whatever the host ABI: a 65536-byte image goes through unchanged.
template <class U>
void expect_full_image_round_trip(void (*unpack)(U*, const u_int8_t*), void (*pack)(const U*, u_int8_t*),
                                  int (*size)(void)) {
    const size_t n = static_cast<size_t>(size());
    // Stops early when the host union is not exactly as large as the wire image, which would mean
    // padding or a truncated raw array.
    ASSERT_EQ(sizeof(U), n);
    std::vector<u_int8_t> img(n), out(n, 0x00);
    // Multiplying alone would repeat every 256 bytes. Mixing in i >> 8 makes the blocks differ:
    // byte 0 is 0x00 and byte 256 is 0x01, so a block copied to the wrong place is noticed.
    for (size_t i = 0; i < n; ++i) img[i] = static_cast<u_int8_t>((i * 131) ^ (i >> 8));
    // Kept on the heap because some of these unions are 65536 bytes long.
    auto u = std::make_unique<U>();
    unpack(u.get(), img.data());
    pack(u.get(), out.data());
    // The output began as zeros, so a short copy leaves a tail that differs. The difference text
    // is cut to 400 characters to keep a failure on a large image readable.
    EXPECT_TRUE(img == out) << hex_diff(out, img).substr(0, 400);
}

TEST(RawUnions, IniAndNodesCopyTheirWireSize) {
    // The sizes are fixed as plain numbers here, because the round trip takes its length from the
    // same size function and would accept a wrong one.
    EXPECT_EQ(brask_ini_size(), 65536);
    EXPECT_EQ(brask_Nodes_size(), 65536);
    expect_full_image_round_trip<brask_ini>(brask_ini_unpack, brask_ini_pack, brask_ini_size);
    expect_full_image_round_trip<brask_Nodes>(brask_Nodes_unpack, brask_Nodes_pack, brask_Nodes_size);
    // These two have no literal size check in this test; the helper still requires the host size
    // to equal the reported wire size.
    expect_full_image_round_trip<brask_dtoc_pointers>(brask_dtoc_pointers_unpack, brask_dtoc_pointers_pack,
                                                      brask_dtoc_pointers_size);
    expect_full_image_round_trip<brask_icmd_cmd>(brask_icmd_cmd_unpack, brask_icmd_cmd_pack, brask_icmd_cmd_size);
}

TEST(UnionPrints, CommandUnionListsAllMembers) {
    auto u = std::make_unique<brask_icmd_cmd>();
    // Every view decodes the same zero bytes, so the print depends only on the member list and the
    // layouts behind it.
    memset(u->raw, 0, sizeof u->raw);
    const std::string text = capture_stream([&](FILE* f) { brask_icmd_cmd_dump(u.get(), f); });
    // The expected order matters as well as the names, since the two vectors are compared element
    // by element. A member added to the union needs an entry at the matching place here.
    const std::vector<std::string> want = {"read_icm_dummy_addr",
                                           "debug_fw_tracer",
                                           "cable_plug_out_in",
                                           "get_icm_res_prop",
                                           "alloc_dealloc_resource",
                                           "eye_opening_read",
                                           "phy_nego_ctrl",
                                           "get_icm_ctx_addr",
                                           "access_flash",
                                           "check_sqpc_status",
                                           "lock_unlock_resource",
                                           "db_recovery",
                                           "read_icmc_tag",
                                           "dc_params",
                                           "set_coretail",
                                           "init_ocsd",
                                           "phy_ver_overwrite",
                                           "as_dwords",
                                           "access_icm_ctx",
                                           "access_icm_line",
                                           "access_host_mem",
                                           "read_q_entry",
                                           "get_zpu_heart_beat",
                                           "get_boot_stage",
                                           "get_link_leds",
                                           "get_fw_info",
                                           "read_rx_slice_packet",
                                           "read_rx_slice_desc",
                                           "fw_reset",
                                           "debug_print_icm",
                                           "read_sx_wq_buffer",
                                           "icmd_access_cmdq",
                                           "eqn4type",
                                           "special_qps",
                                           "read_icm_tlb"};
    // Only the unindented member labels are compared, so changes inside a sub-layout do not
    // disturb this check.
    EXPECT_EQ(top_member_lines(text), want);
    EXPECT_EQ(text.rfind("======== icmd_cmd ========\n", 0), 0u);
    // members that reuse another layout print that layout's header
    for (const char* s : {"db_recovery:\n\t======== icmd_check_sqpc_status ========\n",
                          "read_icmc_tag:\n\t======== icmd_access_icm_line ========\n",
                          "access_flash:\n\t======== reg_access_ext_cmd ========\n",
                          "debug_print_icm:\n\t======== print_icm ========\n"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
}

TEST(UnionPrints, RootUnionPrintsNineMembersAndTheMailbox) {
    auto u = std::make_unique<brask_Nodes>();
    memset(u->raw, 0, sizeof u->raw);
    const std::string text = capture_stream([&](FILE* f) { brask_Nodes_dump(u.get(), f); });
    EXPECT_EQ(top_member_lines(text), (std::vector<std::string>{"itoc", "hw_hca_contexts", "guids", "sw_cqe", "icmd",
                                                                "a2d", "ini", "sw_wqe", "sw_eqe"}));
    // Follows three levels without a gap: the icmd label at level 0, its header and cmd label at
    // one tab, and the command union's header at two.
    EXPECT_NE(text.find("icmd:\n\t======== icmd ========\n\tcmd:\n\t\t======== icmd_cmd ========\n"),
              std::string::npos);
    // read_icm_tlb is the last entry of the command union, so finding it two tabs deep shows that
    // the nested union printed through to its end.
    EXPECT_NE(text.find("\t\tread_icm_tlb:\n\t\t\t======== icmd_read_icm_tlb ========\n"), std::string::npos);
    // ctrl prints at one tab as a sibling of cmd, which shows that the level returns to its
    // earlier depth after the nested union.
    EXPECT_NE(text.find("\tctrl:\n\t\t======== icmd_ctrl ========\n"), std::string::npos);
}

// Prints written out from the print rules.
TEST(MailboxPrint, LinkLedsAtLevelOne) {
    brask_icmd_get_link_leds l;
    memset(&l, 0, sizeof l);
    l.port_number = 2;
    l.physical_link = 1;
    l.logical_link = 0;
    // Level 1 puts one tab before the header as well as before the members; the whole text is
    // compared, so an extra or missing line fails too.
    const std::string text = capture_stream([&](FILE* f) { brask_icmd_get_link_leds_print(&l, f, 1); });
    EXPECT_EQ(text,
              "\t======== icmd_get_link_leds ========\n"
              "\tport_number          : 0x2\n"
              "\tphysical_link        : 0x1\n"
              "\tlogical_link         : 0x0\n");
}

TEST(MailboxPrint, FwInfoWithNestedVersion) {
    brask_icmd_get_fw_info fi;
    memset(&fi, 0, sizeof fi);
    // The numbers are printed in hexadecimal exactly as stored: MINOR 11 appears as 0xb and Year
    // 0x2026 keeps its digits.
    fi.fw_version.MAJOR = 2;
    fi.fw_version.SUBMINOR = 0x1f4;
    fi.fw_version.MINOR = 11;
    fi.fw_version.Hour = 0x13;
    fi.fw_version.Minutes = 0x45;
    fi.fw_version.Seconds = 0x7;
    fi.fw_version.Day = 0x21;
    fi.fw_version.Month = 0x12;
    fi.fw_version.Year = 0x2026;
    fi.hash_signature = 0xbeef;
    const std::string text = capture_stream([&](FILE* f) { brask_icmd_get_fw_info_dump(&fi, f); });
    EXPECT_EQ(text,
              "======== icmd_get_fw_info ========\n"
              "fw_version:\n"
              "\t======== FW_VERSION ========\n"
              "\tMAJOR                : 0x2\n"
              "\tSUBMINOR             : 0x1f4\n"
              "\tMINOR                : 0xb\n"
              "\tHour                 : 0x13\n"
              "\tMinutes              : 0x45\n"
              "\tSeconds              : 0x7\n"
              "\tDay                  : 0x21\n"
              "\tMonth                : 0x12\n"
              "\tYear                 : 0x2026\n"
              "hash_signature       : 0xbeef\n");
    // and the version record on the wire
    u_int8_t wire[32] = {0};
    // Wire order differs from print order. MINOR 0x000b takes bytes 4 and 5 and comes before
    // SUBMINOR 0x01f4 in bytes 6 and 7, although SUBMINOR prints first. Seconds, Minutes and Hour
    // follow in bytes 8 to 10, and Year, Month and Day in bytes 12 to 15.
    brask_icmd_get_fw_info_pack(&fi, wire);
    const u_int8_t want[20] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x0b, 0x01, 0xf4, 0x07, 0x45,
                               0x13, 0x00, 0x20, 0x26, 0x12, 0x21, 0x00, 0x00, 0xbe, 0xef};
    // Only the first 20 of the 32 bytes are compared, ending with hash_signature. Reserved bytes
    // among them are zero because the buffer started that way.
    EXPECT_EQ(0, memcmp(wire, want, sizeof want));
}

TEST(MailboxPrint, WideValuesAndLongLabels) {
    brask_icmd_read_q_entry q;
    memset(&q, 0, sizeof q);
    q.index = 9;
    q.data[100] = 0xabcdef01;
    const std::string t1 = capture_stream([&](FILE* f) { brask_icmd_read_q_entry_dump(&q, f); });
    // Index 100 fills the three index columns, so no space follows the bracket; smaller indexes
    // are padded, as in data[  2] below.
    EXPECT_NE(t1.find("\ndata[100]            : 0xabcdef01\n"), std::string::npos);
    // A 32-bit member keeps its leading zeros, so 9 prints with eight digits.
    EXPECT_NE(t1.find("\nindex                : 0x00000009\n"), std::string::npos);

    brask_icmd_read_icm_tlb t;
    memset(&t, 0, sizeof t);
    t.data[2] = 0x1122334455667788ULL;
    const std::string t2 = capture_stream([&](FILE* f) { brask_icmd_read_icm_tlb_dump(&t, f); });
    EXPECT_NE(t2.find("\ndata[  2]            : 0x1122334455667788\n"), std::string::npos);
    // A 64-bit member prints sixteen digits even when it is zero.
    EXPECT_NE(t2.find("\ntlb_addr             : 0x0000000000000000\n"), std::string::npos);

    brask_hw_rxt_checks_steering_results s;
    memset(&s, 0, sizeof s);
    s.vport_packet_counters_trigger = 3;
    const std::string t3 = capture_stream([&](FILE* f) { brask_hw_rxt_checks_steering_results_dump(&s, f); });
    // This label has 29 characters, more than the 20 reserved, so the separator follows it
    // directly and the value column moves right.
    EXPECT_NE(t3.find("\nvport_packet_counters_trigger : 0x3\n"), std::string::npos);

    brask_reg_access_ext_cmd x;
    memset(&x, 0, sizeof x);
    x.more_data[23] = 0xffffffff;
    const std::string t5 = capture_stream([&](FILE* f) { brask_reg_access_ext_cmd_dump(&x, f); });
    // Checks from the very start of the output that the nested command prints before the more_data
    // array.
    EXPECT_EQ(t5.rfind("======== reg_access_ext_cmd ========\nreg_access:\n\t======== reg_access_cmd ========\n", 0),
              0u);
    EXPECT_NE(t5.find("\nmore_data[  0]       : 0x00000000\n"), std::string::npos);
    // The last element of the array must be printed too, with its index padded to three columns.
    EXPECT_NE(t5.find("\nmore_data[ 23]       : 0xffffffff\n"), std::string::npos);

    brask_uint64 u;
    // Both members are assigned, so this struct needs no memset before it is printed.
    u.hi = 1;
    u.lo = 2;
    EXPECT_EQ(capture_stream([&](FILE* f) { brask_uint64_dump(&u, f); }),
              "======== uint64 ========\nhi                   : 0x00000001\nlo                   : 0x00000002\n");

    brask_a2d a;
    memset(&a, 0, sizeof a);
    a.measure_serdes_probe = 5;
    const std::string t4 = capture_stream([&](FILE* f) { brask_a2d_dump(&a, f); });
    // The label is exactly 20 characters long, the edge case where the padding adds nothing and
    // only the separator remains.
    EXPECT_NE(t4.find("\nmeasure_serdes_probe : 0x5\n"), std::string::npos);
}

// The device-management library reads an A2D block, changes fields and
// writes it back: every bit no field covers must go back as it was read.
TEST(A2d, ReadModifyWriteKeepsReservedBits) {
    u_int8_t dev[32];
    // All-ones input turns each reserved bit into a visible marker: any bit that pack cleared by
    // mistake would no longer read back as one.
    memset(dev, 0xff, sizeof dev);
    brask_a2d a;
    brask_a2d_unpack(&a, dev);
    // An eleven-bit member takes 0x7ff and a four-bit one 0xf, so the surrounding ones do not leak
    // into the values.
    EXPECT_EQ(a.measure_value, 0x7ff);
    EXPECT_EQ(a.probe_sel, 0xf);
    a.power_up = 0;
    a.probe_sel = 0;
    // Packing goes into the buffer that was read, not a fresh one; that is what carries the
    // reserved bits through the change.
    brask_a2d_pack(&a, dev);
    // Bits are counted from the top of byte 0, so bit 24 is the highest bit of byte 3 and bit 31
    // the lowest. Clearing the upper half and the lowest bit of 0xff leaves 0x0e.
    EXPECT_EQ(dev[3], 0x0e);  // probe_sel (bits 24-27) and power_up (bit 31) cleared
    // Members outside byte 3 were not changed, so they must be written back as ones just like the
    // reserved bits.
    for (int i = 0; i < 32; ++i) {
        if (i != 3) {
            EXPECT_EQ(dev[i], 0xff) << "byte " << i;
        }
    }
}

}  // namespace
