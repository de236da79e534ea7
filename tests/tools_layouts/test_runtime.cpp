// The codec runtime on its own: bit and integer access at byte and word
// edges, array addresses in both orders, database-offset access, indentation,
// the raw print and the node-format lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_test_util.h"
#include "support/capture.h"
#include "ydb_to_c_utils.h"

using test_support::capture_stream;

namespace {

using Bytes = std::vector<u_int8_t>;

// Bit 0 is the top bit of byte 0 and the numbers grow towards the low bit, so bit 7 of a one-byte
// buffer is 0x01 and bit 32 is 0x80 of byte 4.
struct PushBitsCase {
    const char* name;
    Bytes before;
    u_int32_t bit, size, value;
    Bytes after;
};

class PushPopBits : public ::testing::TestWithParam<PushBitsCase> {};

// The push is judged on the whole buffer, so a changed neighbour fails as surely as a wrong field.
// The pop then reads the buffer just written and must give the value cut to the field's width.
TEST_P(PushPopBits, WritesOnlyTheFieldAndReadsItBack) {
    const PushBitsCase& c = GetParam();
    Bytes buf = c.before;
    ydb2c_push_bits_to_buff(buf.data(), c.bit, c.size, c.value);
    EXPECT_EQ(buf, c.after);
    // Shifting a 32-bit value by 32 is undefined in C++, so the full word has its own branch. Size
    // 0 gives (1 << 0) - 1 = 0, which makes the expected read-back 0.
    u_int32_t mask = c.size >= 32 ? 0xFFFFFFFFu : ((1u << c.size) - 1);
    EXPECT_EQ(ydb2c_pop_bits_from_buff(buf.data(), c.bit, c.size), c.value & mask);
}

// In the first row 0xAB at bit 4 splits into its nibbles: A lands in the low half of byte 0 and B
// in the high half of byte 1, giving 0x0A 0xB0. Rows with one or two bytes stand for layouts
// smaller than a word, where access to a full word would leave the buffer.
INSTANTIATE_TEST_SUITE_P(
    Runtime, PushPopBits,
    ::testing::Values(
        PushBitsCase{"straddles_byte", {0, 0, 0, 0}, 4, 8, 0xAB, {0x0A, 0xB0, 0, 0}},
        PushBitsCase{"clears_inside_ones", {0xFF, 0xFF, 0xFF, 0xFF}, 4, 8, 0, {0xF0, 0x0F, 0xFF, 0xFF}},
        PushBitsCase{"value_above_width_ignored", {0, 0, 0, 0}, 0, 3, 0xFF, {0xE0, 0, 0, 0}},
        PushBitsCase{"three_whole_bytes", Bytes(8, 0), 8, 24, 0x123456, {0, 0x12, 0x34, 0x56, 0, 0, 0, 0}},
        PushBitsCase{"three_bits_mid_byte", {0, 0}, 4, 3, 7, {0x0E, 0}},
        PushBitsCase{"last_bit_of_word", {0, 0, 0, 0, 0}, 31, 1, 1, {0, 0, 0, 1, 0}},
        PushBitsCase{"first_bit_of_second_word", {0, 0, 0, 0, 0}, 32, 1, 1, {0, 0, 0, 0, 0x80}},
        PushBitsCase{"full_word", {0, 0, 0, 0}, 0, 32, 0x89ABCDEF, {0x89, 0xAB, 0xCD, 0xEF}},
        PushBitsCase{"thirty_one_bits_keep_msb", {0x80, 0, 0, 0}, 1, 31, 0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
        PushBitsCase{"size_zero_writes_nothing", {0x12, 0x34}, 3, 0, 0xFFFF, {0x12, 0x34}},
        PushBitsCase{"one_byte_layout_low_bit", {0}, 7, 1, 1, {0x01}},
        PushBitsCase{"two_byte_layout_field", {0, 0}, 8, 5, 0x1F, {0, 0xF8}}),
    [](const ::testing::TestParamInfo<PushBitsCase>& p) { return std::string(p.param.name); });

// The word access of the generated codecs gives the bits of the byte
// functions for every field that lies inside one word, at every position
// of the first and a later word, and touches nothing else.
TEST(Runtime, WordAccessAgreesWithTheByteWalkInsideAWord) {
    // A fixed seed gives the same bytes and values on each run, so a reported bit and width can be
    // reproduced.
    u_int32_t seed = 0x12345678;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (u_int32_t word = 0; word < 2; ++word) {
        for (u_int32_t width = 1; width <= 32; ++width) {
            // The bound keeps the field from crossing into the next word, the condition under
            // which the two ways of access are compared. It leaves 528 pairs of width and position
            // for each of the two words.
            for (u_int32_t at = 0; at + width <= 32; ++at) {
                const u_int32_t bit = 32 * word + at;
                Bytes buf(8);
                for (auto& b : buf) b = (u_int8_t)next();
                ASSERT_EQ(ydb2c_get_word_field(buf.data(), bit, width),
                          ydb2c_pop_bits_from_buff(buf.data(), bit, width))
                    << "bit " << bit << " width " << width;
                // The value is not cut to the width first, so both writers must drop the same
                // excess bits.
                const u_int32_t value = next();
                Bytes mine = buf, theirs = buf;
                ydb2c_put_word_field(mine.data(), bit, width, value);
                ydb2c_push_bits_to_buff(theirs.data(), bit, width, value);
                ASSERT_EQ(mine, theirs) << "bit " << bit << " width " << width;
            }
        }
    }
    // The 0xEE bytes on both sides show a write that strays. The u16 and u64 helpers take a byte
    // offset, here the odd offset 1, while ydb2c_pop_integer_from_buff takes bits, so byte 1 is
    // passed to it as 8.
    Bytes b16 = {0xEE, 0, 0, 0xEE}, b64(10, 0xEE);
    ydb2c_u16_to_buff(b16.data(), 1, 0xABCD);
    EXPECT_EQ(b16, (Bytes{0xEE, 0xAB, 0xCD, 0xEE}));
    EXPECT_EQ(ydb2c_u16_from_buff(b16.data(), 1), 0xABCDu);
    ydb2c_u64_to_buff(b64.data(), 1, 0x0102030405060708ull);
    EXPECT_EQ(b64, (Bytes{0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));
    EXPECT_EQ(ydb2c_u64_from_buff(b64.data(), 1), ydb2c_pop_integer_from_buff(b64.data(), 8, 8));
}

TEST(Runtime, PopOfSizeZeroIsZero) {
    Bytes buf = {0xFF, 0xFF};
    EXPECT_EQ(ydb2c_pop_bits_from_buff(buf.data(), 3, 0), 0u);
}

TEST(Runtime, IntegersAreBigEndianAtTheirByteAndTouchNothingElse) {
    Bytes buf(12, 0xEE);
    // The offset is in bits and the size in bytes: 32 and 4 mean bytes 4 to 7.
    ydb2c_push_integer_to_buff(buf.data(), 32, 4, 0x11223344);
    EXPECT_EQ(buf, (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE}));
    // The low three bits of the offset are ignored.
    ydb2c_push_integer_to_buff(buf.data(), 7, 2, 0xABCD);
    // Offset 7 rounds down to byte 0, so the value fills bytes 0 and 1.
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(buf[1], 0xCD);

    // With the top bit set, a sign-extended result would be 0xFFFFFFFF88776655 and fail the 64-bit
    // comparison.
    Bytes neg = {0x88, 0x77, 0x66, 0x55};
    EXPECT_EQ(ydb2c_pop_integer_from_buff(neg.data(), 0, 4), 0x88776655ull);

    Bytes b8(8, 0);
    ydb2c_push_integer_to_buff(b8.data(), 0, 8, 0x0102030405060708ull);
    EXPECT_EQ(b8, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ydb2c_pop_integer_from_buff(b8.data(), 0, 8), 0x0102030405060708ull);
}

// Sizes and offsets are in bits. start counts from the low end of its 32-bit word, while the
// expected indexes count from the top, as the bit functions do: a start of 24 with 8-bit elements
// means index 32 - 8 - 24 = 0.
struct ArrayAddressCase {
    const char* name;
    u_int32_t start, elem, parent;
    int big_endian;
    std::vector<u_int32_t> expected;  // for i = 0, 1, ...
};

class ArrayAddress : public ::testing::TestWithParam<ArrayAddressCase> {};

TEST_P(ArrayAddress, GivesEachElementsBitIndex) {
    const ArrayAddressCase& c = GetParam();
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(ydb2c_calc_array_field_address(c.start, c.elem, (int)i, c.parent, c.big_endian), c.expected[i])
            << "element " << i;
    }
}

// Big-endian bytes climb 0, 8, 16; little-endian ones begin at the low end of each word and give
// 24, 16, 8, 0, then 56 in the next word. A parent narrower than 32 bits replaces the word width:
// in 16 bits, start 10 becomes 16 - 1 - 10 = 5. Elements wider than a word step by their size
// without a flip, 2816 + 128 = 2944.
INSTANTIATE_TEST_SUITE_P(Runtime, ArrayAddress,
                         ::testing::Values(ArrayAddressCase{"words", 0, 32, 512, 1, {0, 32, 64, 96}},
                                           ArrayAddressCase{"bytes_big_endian", 24, 8, 2560, 1, {0, 8, 16, 24, 32, 40}},
                                           ArrayAddressCase{
                                               "halfwords_big_endian", 272, 16, 512, 1, {256, 272, 288, 304}},
                                           ArrayAddressCase{"wide_elements", 2816, 128, 4096, 1, {2816, 2944, 3072}},
                                           ArrayAddressCase{"bytes_little_endian", 0, 8, 64, 0, {24, 16, 8, 0, 56, 48}},
                                           ArrayAddressCase{"sixteen_bit_layout_bit0", 0, 1, 16, 1, {15}},
                                           ArrayAddressCase{"sixteen_bit_layout_bit10", 10, 1, 16, 1, {5}},
                                           ArrayAddressCase{"eight_bit_layout", 0, 8, 8, 1, {0}}),
                         [](const ::testing::TestParamInfo<ArrayAddressCase>& p) { return std::string(p.param.name); });

TEST(RuntimeDeathTest, WideElementNotMultipleOf32StopsTheProgram) {
    // 40 is wider than a word and leaves 8 when divided by 32. The pattern is a regular expression
    // matched against the error output of the dying process, so it depends on the wording of the
    // checked expression.
    EXPECT_DEATH(ydb2c_calc_array_field_address(0, 40, 1, 512, 1), "!\\(arr_elemnt_size % 32\\)");
}

TEST(Runtime, DatabaseOffsetAccess) {
    // Database offsets count from the low bit of each big-endian word, so offsets 0-7 lie in byte
    // 3 and 24-31 in byte 0. A 64-bit field at offset 64 simply runs from byte 8 to byte 15.
    Bytes buf = {0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ydb2c_pop_from_buf(buf.data(), 0, 8), 0xD0u);   // byte 3
    EXPECT_EQ(ydb2c_pop_from_buf(buf.data(), 24, 8), 0xA0u);  // byte 0
    EXPECT_EQ(ydb2c_pop_from_buf(buf.data(), 64, 64), 0x0102030405060708ull);
    EXPECT_EQ(ydb2c_pop_from_buf(buf.data(), 4, 4), 0xDu);  // high nibble of byte 3

    Bytes out(16, 0);
    // If the ninth bit of 0x1FF were not cut, it would show as 1 in byte 2, which is why that byte
    // is read as well.
    ydb2c_push_to_buf(out.data(), 0, 8, 0x1FF);  // low 8 bits only, into byte 3
    EXPECT_EQ(out[3], 0xFF);
    EXPECT_EQ(out[2], 0);
    ydb2c_push_to_buf(out.data(), 64, 64, 0x1122334455667788ull);
    EXPECT_EQ(out[8], 0x11);
    EXPECT_EQ(out[15], 0x88);
}

TEST(Runtime, IndentationWritesTabsAndNothingForANegativeLevel) {
    EXPECT_EQ(capture_stream([](FILE* f) { ydb2c_add_indentation(f, 3); }), "\t\t\t");
    EXPECT_EQ(capture_stream([](FILE* f) { ydb2c_add_indentation(f, 0); }), "");
    EXPECT_EQ(capture_stream([](FILE* f) { ydb2c_add_indentation(f, -1); }), "");
    // Taken as unsigned, this level would mean 2294967296 tabs.
    EXPECT_EQ(capture_stream([](FILE* f) { ydb2c_add_indentation(f, -2000000000); }), "");
}

TEST(Runtime, RawPrint) {
    u_int8_t five[] = {1, 2, 3, 4, 5};
    // A row holds four bytes and begins with the offset of its first one, so the fifth byte makes
    // a short second row. The leading newline is printed even for a zero or negative size.
    EXPECT_EQ(capture_stream([&](FILE* f) { ydb2c_print_raw(f, five, 5); }),
              "\n0x00000000:  0x01 0x02 0x03 0x04\n0x00000004:  0x05\n");
    EXPECT_EQ(capture_stream([&](FILE* f) { ydb2c_print_raw(f, five, 0); }), "\n");
    EXPECT_EQ(capture_stream([&](FILE* f) { ydb2c_print_raw(f, five, -3); }), "\n");
}

// The tables are members that point at one another, so the pointers returned by a lookup can be
// compared with the addresses of nodes and fields. The counts are written by hand and must match
// the array lengths.
class NodeTable : public ::testing::Test {
protected:
    // Value 1 has two names and the attribute below has two values under one key, so a lookup that
    // did not stop at the first match would give UNO or RO.
    ydb2c_enum_format enums[3] = {{1, "ONE"}, {2, "TWO"}, {1, "UNO"}};
    ydb2c_attr_format fattrs[2] = {{"access", "RW"}, {"access", "RO"}};
    ydb2c_attr_format nattrs[1] = {{"kind", "ctx"}};
    ydb2c_field_format fields[2] = {{"a", "", 0, 8, 3, enums, 2, fattrs}, {"b", "", 8, 8, 0, nullptr, 0, nullptr}};
    // n2 pairs a count of -1 with a null table: a lookup that took the count as unsigned would
    // follow the null pointer.
    ydb2c_node_format nodes[2] = {{"n1", "", 4, 0, 1, nattrs, 2, fields}, {"n2", "", 4, 1, -1, nullptr, 0, nullptr}};
    ydb2c_node_db db = {2, nodes};
};

TEST_F(NodeTable, LookupsFindTheFirstExactMatch) {
    EXPECT_EQ(ydb2c_db_find_node(&db, "n2"), &nodes[1]);
    EXPECT_EQ(ydb2c_db_find_node(&db, "N1"), nullptr);
    EXPECT_EQ(ydb2c_db_find_field(&nodes[0], "b"), &fields[1]);
    EXPECT_EQ(ydb2c_db_find_field(&nodes[1], "a"), nullptr);
    EXPECT_STREQ(ydb2c_db_get_node_attr(&nodes[0], "kind"), "ctx");
    EXPECT_EQ(ydb2c_db_get_node_attr(&nodes[1], "kind"), nullptr);  // negative count: empty
    EXPECT_STREQ(ydb2c_db_get_field_attr(&fields[0], "access"), "RW");
    EXPECT_EQ(ydb2c_db_get_field_attr(&fields[1], "access"), nullptr);
    EXPECT_STREQ(ydb2c_db_get_field_enum_name(&fields[0], 1), "ONE");
    EXPECT_STREQ(ydb2c_db_get_field_enum_name(&fields[0], 7), "Unknown Enum Value");
    // Names are matched one by one, so the second name of value 1 still leads back to 1, although
    // the value itself is shown as ONE.
    EXPECT_EQ(ydb2c_db_get_field_enum_val(&fields[0], "UNO"), 1);
    EXPECT_EQ(ydb2c_db_get_field_enum_val(&fields[0], "THREE"), -1);
    ydb2c_node_db empty = {0, nullptr};
    EXPECT_EQ(ydb2c_db_find_node(&empty, "n1"), nullptr);
}

}  // namespace
