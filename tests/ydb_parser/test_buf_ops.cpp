// Field values at database bit positions in big-endian buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "buf_ops.h"
#include "ydb_fixture_util.h"

namespace {

typedef std::vector<u_int8_t> Bytes;

struct PushCase {
    const char* name;
    Bytes before;
    // Both count bits. Within each 32-bit dword, bit 0 is the lowest bit of its last byte.
    u_int32_t offset, size;
    u_int64_t value;
    Bytes after;
    u_int64_t readBack;  // value then read at the same position
};

class BufPush : public ::testing::TestWithParam<PushCase> {};

// Comparing the whole buffer shows stray writes as well as the field itself. The value is then
// read back from the same position.
TEST_P(BufPush, WritesOnlyItsBitsAndReadsBack) {
    const PushCase& c = GetParam();
    Bytes buf = c.before;
    push_to_buf(buf.data(), c.offset, c.size, c.value);
    EXPECT_EQ(buf, c.after);
    EXPECT_EQ(pop_from_buf(buf.data(), c.offset, c.size), c.readBack);
}

// Two backgrounds: on zeros a bit set by mistake shows, on ones a bit cleared by mistake.
const Bytes Z8(8, 0);
const Bytes F8(8, 0xFF);

// Bit 40 is bit 8 of dword 1, which is byte 4 + 3 - 1 = 6. A field that outgrows its dword
// continues in the byte before: 16 bits at 56 put 0xEF in byte 4 and 0xBE in byte 3. The same
// field at 24 would need a byte before the buffer, so it is refused: nothing is written and 0 is
// read. A 64-bit field at 69 is treated as if at 64.
INSTANTIATE_TEST_SUITE_P(
    Table, BufPush,
    ::testing::Values(
        PushCase{"nibble_in_second_dword", Z8, 40, 4, 0xA, {0, 0, 0, 0, 0, 0, 0x0A, 0}, 0xA},
        PushCase{
            "dword_at_zero_is_big_endian", Z8, 0, 32, 0x11223344, {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}, 0x11223344},
        PushCase{"byte_at_24_is_byte_0", Z8, 24, 8, 0xAB, {0xAB, 0, 0, 0, 0, 0, 0, 0}, 0xAB},
        PushCase{"bit_0_is_lsb_of_byte_3", Z8, 0, 1, 1, {0, 0, 0, 1, 0, 0, 0, 0}, 1},
        PushCase{"bit_31_is_msb_of_byte_0", Z8, 31, 1, 1, {0x80, 0, 0, 0, 0, 0, 0, 0}, 1},
        PushCase{"value_truncated_to_size", Z8, 8, 8, 0x1FF, {0, 0, 0xFF, 0, 0, 0, 0, 0}, 0xFF},
        PushCase{"clear_keeps_neighbours", F8, 2, 3, 0, {0xFF, 0xFF, 0xFF, 0xE3, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        PushCase{"spanning_bytes_keeps_neighbours", F8, 4, 12, 0, {0xFF, 0xFF, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        PushCase{"crossing_into_preceding_dword", Z8, 56, 16, 0xBEEF, {0, 0, 0, 0xBE, 0xEF, 0, 0, 0}, 0xBEEF},
        PushCase{"qword_big_endian",
                 Bytes(16, 0),
                 64,
                 64,
                 0x0102030405060708ULL,
                 {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
                 0x0102030405060708ULL},
        PushCase{"qword_ignores_low_offset_bits",
                 Bytes(16, 0),
                 69,
                 64,
                 0x8877665544332211ULL,
                 {0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
                 0x8877665544332211ULL},
        PushCase{"size_zero_writes_nothing", F8, 8, 0, 0, F8, 0}, PushCase{"size_33_refused", F8, 0, 33, 0, F8, 0},
        PushCase{"size_96_refused", F8, 0, 96, 0, F8, 0},
        PushCase{"image_before_buffer_refused", F8, 24, 16, 0, F8, 0}),
    [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

TEST(BufOps, PopReadsEveryWidthAtEveryStartBit) {
    // Dword 1 holds 0x89ABCDEF: a field of s bits at bit b of it is
    // (0x89ABCDEF >> b) & mask, whatever the byte walk does.
    const u_int8_t buf[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x89, 0xAB, 0xCD, 0xEF};
    const u_int32_t dw = 0x89ABCDEF;
    for (u_int32_t s = 1; s <= 32; ++s) {
        // The bound keeps each field inside dword 1. The 0xFF bytes in front would add ones to a
        // read that strays into dword 0.
        for (u_int32_t b = 0; b + s <= 32; ++b) {
            // Shifting in 64 bits keeps the mask valid for a width of 32. With s = 8 and b = 4 the
            // result is 0xDE.
            u_int64_t expected = (static_cast<u_int64_t>(dw) >> b) & ((1ULL << s) - 1);
            ASSERT_EQ(pop_from_buf(buf, 32 + b, s), expected) << "size " << s << " bit " << b;
        }
    }
}

std::string printed(const Bytes& b) {
    int rc = 0;
    const std::string out =
        test_support::capture_stream([&](FILE* f) { rc = print_raw(f, b.data(), static_cast<int>(b.size())); });
    // The return value is 1 even for an empty buffer.
    EXPECT_EQ(rc, 1);
    return out;
}

// Each row holds up to four bytes behind the offset of its first one, so six bytes give a short
// second row at 4. The leading newline is printed even without data.
TEST(BufOps, PrintRaw) {
    EXPECT_EQ(printed({}), "\n");
    EXPECT_EQ(printed({1, 2, 3, 4}), "\n0x00000000:  0x01 0x02 0x03 0x04\n");
    EXPECT_EQ(printed({1, 2, 3, 4, 5, 6}), "\n0x00000000:  0x01 0x02 0x03 0x04\n0x00000004:  0x05 0x06\n");
}

}  // namespace
