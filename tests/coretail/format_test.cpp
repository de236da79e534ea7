// The renderer of firmware formats against glibc's snprintf, given the
// values with the types a 32-bit host passes, over a generated table of
// every integer conversion, flag set, width, precision and length
// modifier, widths and precisions beyond the renderer's bound of 480
// included (glibc is then asked for 480); and the conversions it renders
// its own way.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "fw_format.h"
#include "support/capture.h"

namespace {

std::string render(const std::string& fmt, std::vector<u_int32_t> v, size_t max = 4096) {
    v.resize(FW_FORMAT_VALUES, 0xdeadbeef);
    char buf[4096];
    fw_sink s;
    fw_sink_buffer(&s, buf, sizeof buf);
    const size_t n = fw_format(&s, fmt.c_str(), max, v.data());
    EXPECT_EQ(n, s.total);
    return std::string(buf, s.len);
}

// What glibc prints for one conversion when the values arrive as a 32-bit
// host's caller passes them: one word for int, long, size_t and pointers,
// two (low half first) for 64-bit integers.
template <typename T>
std::string libc(const std::string& fmt, T value) {
    char buf[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = snprintf(buf, sizeof buf, fmt.c_str(), value);
#pragma GCC diagnostic pop
    return n < 0 ? std::string("<error>") : std::string(buf, static_cast<size_t>(n));
}

struct ConvCase {
    char conv;
    const char* length;
};

std::string name_of(const ConvCase& c) {
    std::string len = c.length;
    return std::string(1, c.conv == 'X' ? 'U' : c.conv) + (len.empty() ? "_int" : "_" + len) +
           (c.conv == 'X' ? "_upper" : "");
}

void PrintTo(const ConvCase& c, std::ostream* os) { *os << name_of(c); }

bool is_64(const std::string& len) { return len == "ll" || len == "q" || len == "j" || len == "L"; }

const u_int32_t kValues32[] = {0,     1,      7,          0x7f,       0x80,       0xff,
                               0x1ff, 0x8000, 0x12345678, 0x7fffffff, 0x80000000, 0xffffffff};
const u_int64_t kValues64[] = {0,
                               1,
                               0xffffffffffffffffull,
                               0x8000000000000000ull,
                               0x0123456789abcdefull,
                               0x7fffffffffffffffull,
                               0x00000000ffffffffull};
// A width or precision as the format writes it, and as glibc is asked for
// it: above 480 the renderer saturates, whatever the digits (a 32-bit
// count of them would wrap 4294967296 to 0 and 4294967302 to 6).
struct Bound {
    const char* written;
    const char* libc;
};
// clang-format off
const Bound kWidths[] = {
    {"",           ""},
    {"1",          "1"},
    {"6",          "6"},
    {"12",         "12"},
    {"480",        "480"},
    {"481",        "480"},
    {"999999999",  "480"},
    {"4294967296", "480"},
    {"4294967302", "480"},
};
const Bound kPrecisions[] = {
    {"",            ""},
    {".",           "."},
    {".0",          ".0"},
    {".1",          ".1"},
    {".5",          ".5"},
    {".12",         ".12"},
    {".480",        ".480"},
    {".4294967297", ".480"},
};
// clang-format on
const char kFlags[] = "-+ #0";

// The host-side argument for a 32-bit word under conversion and length.
std::string expected32(const std::string& fmt, char conv, const std::string& len, u_int32_t v) {
    const bool is_signed = conv == 'd' || conv == 'i';
    if (conv == 'p') return libc(fmt, reinterpret_cast<void*>(static_cast<uintptr_t>(v)));
    if (conv == 'c') return libc(fmt, static_cast<int>(v));
    if (len == "l") {
        return is_signed ? libc(fmt, static_cast<long>(static_cast<int32_t>(v)))
                         : libc(fmt, static_cast<unsigned long>(v));
    }
    if (len == "z") {
        return is_signed ? libc(fmt, static_cast<ssize_t>(static_cast<int32_t>(v))) : libc(fmt, static_cast<size_t>(v));
    }
    if (len == "t") {
        return libc(fmt, is_signed ? static_cast<ptrdiff_t>(static_cast<int32_t>(v)) : static_cast<ptrdiff_t>(v));
    }
    return is_signed ? libc(fmt, static_cast<int>(v)) : libc(fmt, static_cast<unsigned>(v));
}

class AgainstLibc : public ::testing::TestWithParam<ConvCase> {};

TEST_P(AgainstLibc, EveryFlagWidthPrecisionAndValue) {
    const ConvCase& c = GetParam();
    const std::string len = c.length;
    const bool wide = is_64(len);
    int mismatches = 0;
    std::string report;
    for (unsigned mask = 0; mask < 32; ++mask) {
        std::string flags;
        for (unsigned b = 0; b < 5; ++b) {
            if (mask & (1u << b)) flags += kFlags[b];
        }
        for (const Bound& w : kWidths) {
            for (const Bound& p : kPrecisions) {
                const std::string fmt = "[%" + flags + w.written + p.written + len + c.conv + "]";
                const std::string libc_fmt = "[%" + flags + w.libc + p.libc + len + c.conv + "]";
                auto check = [&](const std::string& got, const std::string& want) {
                    if (got == want || ++mismatches > 10) return;
                    report += "  " + fmt + ": got \"" + got + "\", libc \"" + want + "\"\n";
                };
                if (wide) {
                    for (u_int64_t v : kValues64) {
                        const std::vector<u_int32_t> words = {static_cast<u_int32_t>(v),
                                                              static_cast<u_int32_t>(v >> 32)};
                        const std::string want = c.conv == 'd' || c.conv == 'i'
                                                     ? libc(libc_fmt, static_cast<long long>(v))
                                                     : libc(libc_fmt, static_cast<unsigned long long>(v));
                        check(render(fmt, words), want);
                    }
                } else {
                    for (u_int32_t v : kValues32) check(render(fmt, {v}), expected32(libc_fmt, c.conv, len, v));
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "first mismatches:\n" << report;
}

std::vector<ConvCase> conv_cases() {
    std::vector<ConvCase> v;
    for (char conv : std::string("diuoxX")) {
        for (const char* len : {"", "hh", "h", "l", "z", "t", "ll", "q", "j", "L"}) v.push_back({conv, len});
    }
    for (const char* len : {"", "hh", "h"}) v.push_back({'c', len});
    v.push_back({'p', ""});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Conversions, AgainstLibc, ::testing::ValuesIn(conv_cases()),
                         [](const ::testing::TestParamInfo<ConvCase>& i) { return name_of(i.param); });

// '*' takes the width or precision from the next value, as an int, and
// saturates at the bound: glibc is asked for the bounded values.
TEST(Render, StarWidthAndPrecisionTakeValuesAsInts) {
    struct Case {
        const char* fmt;
        int a, b;  // the values the message holds
        u_int32_t value;
        int libc_a, libc_b;  // what glibc is given
    };
    constexpr int kMin = static_cast<int>(0x80000000u);
    // clang-format off
    const Case cases[] = {
        {"[%*d]",    6,          0,          42,         6,    0},
        {"[%*d]",    -6,         0,          42,         -6,   0},
        {"[%-*x]",   5,          0,          0xab,       5,    0},
        {"[%.*d]",   4,          0,          7,          4,    0},
        {"[%.*d]",   -1,         0,          0,          -1,   0},
        {"[%*.*u]",  8,          3,          5,          8,    3},
        {"[%0*d]",   5,          0,          0xfffffff9, 5,    0},
        {"[%*d]",    480,        0,          42,         480,  0},
        {"[%*d]",    481,        0,          42,         480,  0},
        {"[%*d]",    kMin,       0,          42,         -480, 0},
        {"[%*d]",    -999999999, 0,          42,         -480, 0},
        {"[%.*x]",   0x7fffffff, 0,          0xab,       480,  0},
        {"[%*.*u]",  0x7fffffff, 0x7fffffff, 5,          480,  480},
    };
    // clang-format on
    for (const Case& c : cases) {
        const bool two = std::string(c.fmt).find("*.*") != std::string::npos;
        char want[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (two) {
            snprintf(want, sizeof want, c.fmt, c.libc_a, c.libc_b, c.value);
        } else {
            snprintf(want, sizeof want, c.fmt, c.libc_a, static_cast<int>(c.value));
        }
#pragma GCC diagnostic pop
        std::vector<u_int32_t> v = {static_cast<u_int32_t>(c.a)};
        if (two) v.push_back(static_cast<u_int32_t>(c.b));
        v.push_back(c.value);
        EXPECT_EQ(render(c.fmt, v), want) << c.fmt;
    }
}

// The conversions that would read or write memory through a value, the
// floating ones, and what has no value left or no meaning.
TEST(Render, OwnForms) {
    struct Case {
        const char* fmt;
        std::vector<u_int32_t> values;
        const char* want;
    };
    const Case cases[] = {
        {"%s", {0x1234}, "<str@0x00001234>"},
        {"[%20s]", {0xc0de0000}, "[    <str@0xc0de0000>]"},
        {"[%-18S]", {1}, "[<str@0x00000001>  ]"},
        {"a%nb%d", {0x1000, 5}, "ab5"},
        {"%f", {0, 0x3ff80000}, "1.500000"},
        {"%.3e|%g", {0, 0x40590000, 0, 0xc0000000}, "1.000e+02|-2"},
        {"[%8.2f]", {0, 0x40091eb8}, "[    3.14]"},
        {"%Lf|%d", {1, 2, 3, 4}, "%Lf|4"},
        {"%d%d%d%d%d%d%d%d", {1, 2, 3, 4, 5, 6, 7}, "1234567%d"},
        {"%d%d%d%d%d%d%lld", {1, 2, 3, 4, 5, 6, 7}, "123456%lld"},
        {"%d%d%d%d%d%d%*d", {1, 2, 3, 4, 5, 6, 7}, "123456%*d"},
        {"%y %m %b %ld", {9}, "%y %m %b 9"},
        {"%5%|%-3%|%%", {}, "%|%|%"},
        {"abc%", {}, "abc%"},
        {"abc%-5", {}, "abc%-5"},
        {"%hhhd", {}, "%hhhd"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.fmt, c.values), c.want) << c.fmt;
}

TEST(Render, TextEndsAtItsNulOrAtTheBound) {
    EXPECT_EQ(render("abcdef", {}, 3), "abc");
    EXPECT_EQ(render("ab%d", {7}, 3), "ab%");
    EXPECT_EQ(render(std::string("ab\0cd", 5), {}, 5), "ab");
    EXPECT_EQ(render("%d", {7}, 0), "");
}

// A buffer sink keeps what fits and counts the rest, without producing it.
TEST(Render, WidthBeyondABufferIsCountedNotProduced) {
    char buf[16];
    fw_sink s;
    fw_sink_buffer(&s, buf, sizeof buf);
    const u_int32_t v[FW_FORMAT_VALUES] = {7};
    EXPECT_EQ(fw_format(&s, "%400d", 64, v), 400u);
    EXPECT_EQ(s.len, sizeof buf);
    EXPECT_EQ(std::string(buf, 4), "    ");
}

// The bound holds for every conversion, the ones rendered their own way
// too: what one directive can produce is a few hundred bytes, whatever the
// device's text says.
TEST(Render, WidthsAndPrecisionsSaturateAtTheBound) {
    struct Case {
        const char* fmt;
        std::vector<u_int32_t> values;
        std::string want;
    };
    const std::string blanks(480 - 16, ' ');
    char fixed[1024];
    snprintf(fixed, sizeof fixed, "%480.480f", 1.5);
    // clang-format off
    const Case cases[] = {
        {"%2000000000d",         {7},              std::string(479, ' ') + "7"},
        {"%999999999s",          {0x1234},         blanks + "<str@0x00001234>"},
        {"%-4294967296S|",       {1},              "<str@0x00000001>" + blanks + "|"},
        {"%4294967302c|",        {'A'},            std::string(479, ' ') + "A|"},
        {"%*p",                  {0x80000000u, 0}, "(nil)" + std::string(475, ' ')},
        {"%999999999.99999999f", {0, 0x3ff80000},  fixed},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(render(c.fmt, c.values), c.want) << c.fmt;
}

// A file sink passes everything on through its buffer, in order.
TEST(Render, FileSinkWritesTextLongerThanItsBuffer) {
    test_support::MemStream f;
    ASSERT_NE(f.file(), nullptr);
    char buf[16];
    fw_sink s;
    fw_sink_file(&s, f.file(), buf, sizeof buf);
    const u_int32_t v[FW_FORMAT_VALUES] = {0x2a, 3};
    fw_format(&s, "head %40d tail %x and a long run of plain text after it\n", 4096, v);
    EXPECT_EQ(fw_sink_flush(&s), 0);
    char want[256];
    snprintf(want, sizeof want, "head %40d tail %x and a long run of plain text after it\n", 0x2a, 3);
    EXPECT_EQ(f.text(), want);
}

}  // namespace
