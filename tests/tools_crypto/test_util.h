// Shared helpers of the AES, envelope and xz tests: files, hex and commands,
// in bytes, over the shared test support.
#ifndef TESTS_TOOLS_CRYPTO_TEST_UTIL_H
#define TESTS_TOOLS_CRYPTO_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace crypto_test {

using Bytes = std::vector<u_int8_t>;

// A command line run by the shell, as popen runs it.
using CmdResult = test_support::ProcessResult;

inline CmdResult run(const std::string& cmd) { return test_support::run_process("/bin/sh", {"-c", cmd}); }

inline void write_file(const std::string& path, const Bytes& data) {
    test_support::write_file(path, std::string(data.begin(), data.end()));
}

inline Bytes read_file(const std::string& path) {
    const std::string text = test_support::read_file(path);
    return Bytes(text.begin(), text.end());
}

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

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

// A temporary folder removed with the object.
struct TempDir : test_support::TempDir {
    explicit TempDir(const std::string& tag = "tools_crypto_test") : test_support::TempDir(tag) {}
};

}  // namespace crypto_test

#endif
