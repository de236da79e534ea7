// Byte strings in tests: whole files as bytes, and hex texts.
#ifndef TESTS_SUPPORT_BYTES_H
#define TESTS_SUPPORT_BYTES_H

#include <ctype.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace test_support {

using Bytes = std::vector<u_int8_t>;

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Makes `data` the whole content of a file; false when it cannot.
inline bool write_bytes(const std::string& path, const Bytes& data) {
    return write_file(path, std::string(data.begin(), data.end()));
}

// The whole content of a file; empty when it cannot be read.
inline Bytes read_bytes(const std::string& path) { return to_bytes(read_file(path)); }

// Lower-case hex, two digits a byte, no separators.
inline std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (u_int8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// "AB:CD:..." or "abcd..." to lower-case hex without separators.
inline std::string plain_hex(const std::string& in) {
    std::string s;
    for (char c : in)
        if (isxdigit(static_cast<unsigned char>(c))) s += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace test_support

#endif
