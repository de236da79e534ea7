// Table-driven pack checks shared by the byte-level layout tests: a record is
// packed into a buffer pre-filled with `fill`; the buffer must then hold
// `expect` and keep `fill` everywhere else.
#ifndef PACK_TEST_UTIL_H
#define PACK_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace pack_test {

struct Bytes {
    size_t at;
    std::vector<u_int8_t> v;
};

struct PackCase {
    const char* name;
    int (*size)(void);
    u_int8_t fill;
    std::function<void(u_int8_t*)> pack;
    std::vector<Bytes> expect;
};

// One line per byte that differs.
inline std::string hex_diff(const std::vector<u_int8_t>& got, const std::vector<u_int8_t>& want) {
    std::ostringstream os;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] != want[i]) {
            char b[64];
            snprintf(b, sizeof b, "byte %zu: got 0x%02x want 0x%02x\n", i, got[i], want[i]);
            os << b;
        }
    }
    return os.str();
}

inline void run_pack_case(const PackCase& c) {
    const size_t n = static_cast<size_t>(c.size());
    std::vector<u_int8_t> buf(n, c.fill), want(n, c.fill);
    for (const Bytes& b : c.expect) {
        ASSERT_LE(b.at + b.v.size(), n) << "expectation past the wire size";
        std::copy(b.v.begin(), b.v.end(), want.begin() + static_cast<long>(b.at));
    }
    c.pack(buf.data());
    EXPECT_TRUE(buf == want) << hex_diff(buf, want);
}

inline std::string pack_case_name(const ::testing::TestParamInfo<PackCase>& i) { return std::string(i.param.name); }

// Lines of a print that start in column 0 and end with ':' (the member
// lines of a union or structure printed at level 0).
inline std::vector<std::string> top_member_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream is(text);
    std::string line;
    while (std::getline(is, line))
        if (!line.empty() && line[0] != '\t' && line.back() == ':') out.push_back(line.substr(0, line.size() - 1));
    return out;
}

}  // namespace pack_test

// A pack function for a case table: a zeroed record T, the members the case
// sets, then T's pack into the case's buffer.
#define PACK(T, ...)             \
    [](u_int8_t* b) {            \
        T s;                     \
        memset(&s, 0, sizeof s); \
        __VA_ARGS__;             \
        T##_pack(&s, b);         \
    }

#endif
