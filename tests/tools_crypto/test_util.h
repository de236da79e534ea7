// Shared helpers of the AES, envelope and xz tests: files, hex and commands.
#ifndef TESTS_TOOLS_CRYPTO_TEST_UTIL_H
#define TESTS_TOOLS_CRYPTO_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<u_int8_t>;

struct CmdResult {
    int rc;
    std::string out;
};

inline CmdResult run(const std::string& cmd) {
    CmdResult r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    r.rc = pclose(p);
    return r;
}

inline void write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/tools_crypto_test.XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~TempDir() {
        if (path != "/tmp") {
            int rc = system(("rm -rf '" + path + "'").c_str());
            (void)rc;
        }
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

} // namespace crypto_test

#endif
