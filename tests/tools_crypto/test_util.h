// The names the AES and envelope tests use for the shared test support's
// byte files, hex texts and shell commands.
#ifndef TESTS_TOOLS_CRYPTO_TEST_UTIL_H
#define TESTS_TOOLS_CRYPTO_TEST_UTIL_H

#include <string>

#include "support/bytes.h"
#include "support/files.h"
#include "support/process.h"

namespace crypto_test {

using test_support::Bytes;
using test_support::hex;
using test_support::plain_hex;
using test_support::to_bytes;
using CmdResult = test_support::ProcessResult;

inline CmdResult run(const std::string& cmd) { return test_support::run_shell(cmd); }

inline void write_file(const std::string& path, const Bytes& data) { test_support::write_bytes(path, data); }

inline Bytes read_file(const std::string& path) { return test_support::read_bytes(path); }

// A temporary folder removed with the object.
struct TempDir : test_support::TempDir {
    explicit TempDir(const std::string& tag = "tools_crypto_test") : test_support::TempDir(tag) {}
};

}  // namespace crypto_test

#endif
