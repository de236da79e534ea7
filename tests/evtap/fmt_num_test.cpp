// The line writers against printf over values at every digit count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "trc_fmt_num.h"

namespace {

std::string dec(uint64_t v, int width) {
    char buf[64];
    return std::string(buf, trc_put_dec(buf, v, width));
}

std::string hex(uint64_t v, int width, bool upper) {
    char buf[64];
    return std::string(buf, trc_put_hex(buf, v, width, upper));
}

TEST(LineWriters, AgreeWithPrintf) {
    uint64_t x = 0x243F6A8885A308D3ull;
    for (int i = 0; i < 20000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t v = x >> (i % 64);
        char want[64];
        for (int width : {1, 2, 8, 9, 12}) {
            snprintf(want, sizeof(want), "%0*llu", width, static_cast<unsigned long long>(v));
            ASSERT_EQ(dec(v, width), want) << v << " " << width;
        }
        // The hexadecimal forms of the lines: widths below, at and above
        // eight digits, both cases, 32- and 64-bit values.
        struct HexForm {
            int width;
            bool upper;
            bool wide;
        };
        // clang-format off
        static const HexForm kHexForms[] = {
            {16, true,  true},   // full timestamps, raw words
            {1,  false, true},
            {9,  false, true},
            {1,  false, false},  // field values, event ids
            {6,  true,  false},  // CR addresses
            {8,  false, false},  // CR data
        };
        // clang-format on
        for (const HexForm& f : kHexForms) {
            const unsigned long long value = f.wide ? v : static_cast<uint32_t>(v);
            snprintf(want, sizeof(want), f.upper ? "%0*llX" : "%0*llx", f.width, value);
            ASSERT_EQ(hex(value, f.width, f.upper), want) << value << " " << f.width;
        }
        snprintf(want, sizeof(want), "%09u", static_cast<unsigned>(v % 1000000000u));
        char buf[16];
        ASSERT_EQ(std::string(buf, trc_put_u32_digits(buf, static_cast<uint32_t>(v % 1000000000u), 9)), want);
    }
    EXPECT_EQ(dec(0, 12), "000000000000");
    EXPECT_EQ(dec(~0ull, 1), "18446744073709551615");
    EXPECT_EQ(hex(0, 1, false), "0");
}

}  // namespace
