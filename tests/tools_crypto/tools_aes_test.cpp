// The AES wrapper against the openssl command and python3's hashlib.
#include "tools_aes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_util.h"

namespace {

using namespace crypto_test;

// These hex texts have to equal the key, salt and IV that the wrapper uses itself: the tests hand
// them to openssl and python3 and compare the results with the wrapper's output.
const std::string kKey = TEST_AES_KEY_HEX;
const std::string kSalt = TEST_AES_SALT_HEX;
const std::string kIv = TEST_AES_IV_HEX;

using Owned = std::unique_ptr<u_int8_t, decltype(&free)>;

// The wrapper hands back a buffer for the caller to free and writes its length to len; Owned frees
// it once the bytes are copied out. A null result is reported with EXPECT because ASSERT cannot be
// used in a function that returns a value, so the caller goes on with an empty Bytes.
Bytes encrypt(tools_aes_ctxt_t* ctx, const Bytes& plain) {
    int len = -1;
    Owned out(tools_aes_encrypt(ctx, plain.data(), static_cast<int>(plain.size()), &len), &free);
    EXPECT_NE(out, nullptr);
    if (!out) return Bytes();
    return Bytes(out.get(), out.get() + len);
}

// Repeatable text without short cycles: 131 is odd, so the bytes run through 256 different values
// before starting again. They begin 7, 138, 13, the last being 269 - 256.
Bytes sample(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<u_int8_t>(i * 131 + 7);
    return b;
}

// openssl enc with the given key over a file; returns its output.
Bytes openssl_enc(const TempDir& tmp, const std::string& key_hex, const Bytes& in, const std::string& extra) {
    write_file(tmp.file("in"), in);
    // extra goes in unquoted so that it can carry several options, as in "-d -nopad", or none.
    // Without -out the result arrives on standard output, in r.out.
    CmdResult r =
        run("openssl enc -aes-256-cbc " + extra + " -K " + key_hex + " -iv " + kIv + " -in '" + tmp.file("in") + "'");
    EXPECT_EQ(r.exit_code, 0) << extra;
    return to_bytes(r.out);
}

class AesLength : public ::testing::TestWithParam<int> {
protected:
    TempDir tmp_;
};

TEST_P(AesLength, MatchesOpensslBothWays) {
    const int n = GetParam();
    Bytes plain = sample(static_cast<size_t>(n));
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, nullptr);

    Bytes ours = encrypt(&ctx, plain);
    // A text that already fills its blocks gains a whole block: 15 bytes give 16, 16 give 32 and 0
    // give 16. At the 128 KiB bound, 131055 gives 131056 and 131056 gives 131072, so these two
    // lengths fall on either side of it once enciphered.
    EXPECT_EQ(ours.size(), static_cast<size_t>((n / 16) * 16 + 16));
    // CBC with a fixed key and IV is deterministic, so the two outputs can be compared byte for
    // byte. A context set up with nullptr must therefore use kKey.
    EXPECT_EQ(hex(ours), hex(openssl_enc(tmp_, kKey, plain, "")));

    // openssl opens ours.
    EXPECT_EQ(hex(openssl_enc(tmp_, kKey, ours, "-d")), hex(plain));

    // We open ours, and the length before encryption comes back.
    int plain_len = -1;
    Owned back(tools_aes_decrypt(&ctx, ours.data(), static_cast<int>(ours.size()), &plain_len), &free);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(plain_len, n);
    EXPECT_EQ(hex(Bytes(back.get(), back.get() + plain_len)), hex(plain));

    // The pad bytes, seen without removing the padding: 1 to 16 bytes of
    // their own count.
    Bytes raw = openssl_enc(tmp_, kKey, ours, "-d -nopad");
    ASSERT_EQ(raw.size(), ours.size());
    // Ranges from 1 to 16 and is never 0: n = 17 gives 15, n = 16 gives 16. The loop starts at n,
    // so for 17 it checks bytes 17 to 31.
    const u_int8_t pad = static_cast<u_int8_t>(16 - n % 16);
    for (size_t i = static_cast<size_t>(n); i < raw.size(); ++i) EXPECT_EQ(raw[i], pad) << i;
}

// Texts from 128 KiB enciphered are deciphered another way (EVP): lengths
// on both sides of that bound, and one well beyond.
INSTANTIATE_TEST_SUITE_P(Lengths, AesLength,
                         ::testing::Values(0, 1, 15, 16, 17, 31, 32, 33, 1000, 65536, 131055, 131056, 131071, 131072,
                                           1000001));

struct PasswordCase {
    const char* name;
    std::string password;
};
// GoogleTest finds this by argument type and prints the short name in failure messages instead of
// the object's raw bytes.
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class AesPassword : public ::testing::TestWithParam<PasswordCase> {
protected:
    TempDir tmp_;
};

// The wrapper's derived key is not read from the context. Two other tools derive it, and the test
// then shows that openssl with that key gives the wrapper's cipher text.
TEST_P(AesPassword, KeyIsPbkdf2HmacSha1WithOneIteration) {
    const std::string& pw = GetParam().password;
    // Passing the password as hex keeps quotes, spaces, dollar signs and non-ASCII bytes away from
    // the shell.
    const std::string pw_hex = hex(to_bytes(pw));

    CmdResult kdf = run("openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:" + pw_hex +
                        " -kdfopt hexsalt:" + kSalt + " -kdfopt iter:1 PBKDF2");
    ASSERT_EQ(kdf.exit_code, 0);
    // The single quotes keep pw_hex an argument of its own even when it has no characters;
    // otherwise the salt would move into argv[1].
    CmdResult py =
        run("python3 -c \"import hashlib,sys; print(hashlib.pbkdf2_hmac('sha1', "
            "bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), 1, 32).hex())\" '" +
            pw_hex + "' " + kSalt);
    ASSERT_EQ(py.exit_code, 0);
    const std::string key = plain_hex(kdf.out);
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key, plain_hex(py.out));

    tools_aes_ctxt_t ctx;
    // Only a pointer is passed, so a password case must not contain a zero byte: the other tools
    // would see the bytes after it and the wrapper would not.
    tools_aes_init(&ctx, pw.c_str());
    Bytes plain = sample(100);
    Bytes ours = encrypt(&ctx, plain);
    EXPECT_EQ(hex(ours), hex(openssl_enc(tmp_, key, plain, "")));

    // The password key is not the default key.
    tools_aes_ctxt_t def;
    tools_aes_init(&def, nullptr);
    EXPECT_NE(hex(ours), hex(encrypt(&def, plain)));
}

// The 100-character password exceeds the 64-byte block of HMAC-SHA1, which makes HMAC hash it
// first. The names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Passwords, AesPassword,
                         ::testing::Values(PasswordCase{"empty", ""}, PasswordCase{"word", "secret"},
                                           PasswordCase{"spaces_and_quotes", "a b'c\"d$e"},
                                           PasswordCase{"longer_than_a_block", std::string(100, 'p')},
                                           PasswordCase{"utf8", "p\xc3\xa4ss"}),
                         [](const ::testing::TestParamInfo<PasswordCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Refused input

struct BadPadCase {
    const char* name;
    Bytes last_block;  // the plain last block, enciphered without padding
};
void PrintTo(const BadPadCase& c, std::ostream* os) { *os << c.name; }

// Builds one 16-byte block, so tail must not exceed 16 bytes or the unsigned subtraction wraps.
// The default fill 0x41 is 65, too large for a pad count, and so cannot extend a pad by accident.
Bytes block_ending(std::initializer_list<u_int8_t> tail, u_int8_t fill = 0x41) {
    Bytes b(16 - tail.size(), fill);
    b.insert(b.end(), tail);
    return b;
}

class AesBadPadding : public ::testing::TestWithParam<BadPadCase> {
protected:
    TempDir tmp_;
};

TEST_P(AesBadPadding, IsRefused) {
    Bytes plain = sample(32);
    const Bytes& last = GetParam().last_block;
    plain.insert(plain.end(), last.begin(), last.end());
    // With -nopad openssl adds no block of its own, so the crafted block stays last and is the one
    // the wrapper's padding check sees.
    Bytes cipher = openssl_enc(tmp_, kKey, plain, "-nopad");
    ASSERT_EQ(cipher.size(), plain.size());

    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, nullptr);
    // A marker value: a refused call must leave the length untouched.
    int plain_len = 12345;
    EXPECT_EQ(tools_aes_decrypt(&ctx, cipher.data(), static_cast<int>(cipher.size()), &plain_len), nullptr);
    EXPECT_EQ(plain_len, 12345);
    // openssl refuses the same data.
    EXPECT_NE(
        run("openssl enc -d -aes-256-cbc -K " + kKey + " -iv " + kIv + " -in '" + tmp_.file("in") + "' >/dev/null 2>&1")
            .exit_code,
        0);
}

// The counts 0, 17 and 255 lie outside 1 to 16. The mismatch cases have a valid count but a wrong
// byte inside the pad, such as 02 03 03 for a count of 3.
INSTANTIATE_TEST_SUITE_P(Pads, AesBadPadding,
                         ::testing::Values(BadPadCase{"zero", block_ending({0x00})},
                                           BadPadCase{"seventeen", block_ending({0x11})},
                                           BadPadCase{"all_ff", Bytes(16, 0xff)},
                                           BadPadCase{"count_3_mismatch", block_ending({0x02, 0x03, 0x03})},
                                           BadPadCase{"count_2_mismatch", block_ending({0x01, 0x02})},
                                           BadPadCase{"sixteen_one_off",
                                                      [] {
                                                          Bytes b(16, 0x10);
                                                          // Only the byte farthest from the end is wrong, so a
                                                          // check that stops before covering the full count of
                                                          // 16 would miss it.
                                                          b[0] = 0x0f;
                                                          return b;
                                                      }()}),
                         [](const ::testing::TestParamInfo<BadPadCase>& i) { return std::string(i.param.name); });

TEST(AesInput, WellFormedPadsAreAccepted) {
    TempDir tmp;
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, nullptr);
    struct {
        Bytes last;
        int expected_len;
    } cases[] = {
        {block_ending({0x01}), 16 + 15}, {Bytes(16, 0x10), 16}, {block_ending({0x03, 0x03, 0x03}, 0x03), 16 + 13}};
    // Only the last byte decides how much is removed: the block of sixteen 0x03 bytes loses 3 and
    // leaves 16 + 13 = 29. A full pad of 0x10 leaves just the 16 sample bytes.
    for (const auto& c : cases) {
        Bytes plain = sample(16);
        plain.insert(plain.end(), c.last.begin(), c.last.end());
        Bytes cipher = openssl_enc(tmp, kKey, plain, "-nopad");
        int plain_len = -1;
        Owned out(tools_aes_decrypt(&ctx, cipher.data(), static_cast<int>(cipher.size()), &plain_len), &free);
        ASSERT_NE(out, nullptr) << hex(c.last);
        EXPECT_EQ(plain_len, c.expected_len) << hex(c.last);
        // The comparison covers cipher.size() bytes, beyond plain_len, so the returned buffer must
        // hold the whole deciphered text with its pad bytes in place.
        EXPECT_EQ(hex(Bytes(out.get(), out.get() + cipher.size())), hex(plain));
    }
}

TEST(AesInput, LengthsThatAreNotWholeBlocksAreRefused) {
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, nullptr);
    Bytes plain = sample(40);
    Bytes cipher = encrypt(&ctx, plain);  // 48 bytes
    // 0 and -16 are multiples of 16, so a remainder check alone would let them through; 47 is one
    // byte short of the real cipher text.
    for (int len : {0, -16, -1, 1, 15, 17, 47}) {
        int plain_len = 777;
        EXPECT_EQ(tools_aes_decrypt(&ctx, cipher.data(), len, &plain_len), nullptr) << len;
        EXPECT_EQ(plain_len, 777) << len;
    }
    int plain_len = 0;
    EXPECT_EQ(tools_aes_decrypt(&ctx, nullptr, 16, &plain_len), nullptr);
    int cipher_len = 0;
    EXPECT_EQ(tools_aes_encrypt(&ctx, plain.data(), -1, &cipher_len), nullptr);
    EXPECT_EQ(tools_aes_encrypt(&ctx, nullptr, 5, &cipher_len), nullptr);
}

TEST(AesInput, WrongKeyIsRefusedOrGarbled) {
    // Under the wrong key the padding check refuses nearly every message;
    // whatever passes it is not the plain text.
    tools_aes_ctxt_t right, wrong;
    tools_aes_init(&right, nullptr);
    tools_aes_init(&wrong, "not the key");
    Bytes plain = sample(64);
    Bytes cipher = encrypt(&right, plain);
    int plain_len = 0;
    Owned out(tools_aes_decrypt(&wrong, cipher.data(), static_cast<int>(cipher.size()), &plain_len), &free);
    // Either outcome passes, since a wrong key can by chance produce a last block that looks
    // correctly padded.
    if (out) {
        EXPECT_NE(hex(Bytes(out.get(), out.get() + plain_len)), hex(plain));
    }
}

}  // namespace
