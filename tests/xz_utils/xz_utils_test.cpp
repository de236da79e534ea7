// The xz wrapper against the xz command: streams made by xz decompress, our
// streams pass xz's own checks, and damaged input gives the documented codes.
#include "xz_utils.h"

#include "support/bytes.h"
#include "support/files.h"
#include "support/process.h"
#include "support/xz_stream.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::Bytes;
using test_support::to_bytes;
using CmdResult = test_support::ProcessResult;

// Text that compresses well but spans many 8 KB output steps, with some
// random bytes so that even the compressed form is several steps long.
Bytes sample(size_t n, unsigned seed = 1) {
    // A fixed seed makes the same n and seed give the same bytes within a run, so a test can
    // rebuild its input. The rng() calls inside one line's expression have no fixed order, so
    // don't rely on exact bytes across compilers.
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += "<field name=\"f" + std::to_string(rng() % 500) + "\" offset=\"0x" + std::to_string(rng() % 4096) +
             "\" size=\"" + std::to_string(rng() % 32) + "\"/>\n";
        // About one line in eight gets a stray byte of any value, zero included, so the result is
        // binary data and not a C string.
        if (rng() % 8 == 0) s += static_cast<char>(rng());
    }
    // The loop overshoots by part of a line, so the text is cut to exactly n. With n = 0 the loop
    // never runs and the result is empty.
    s.resize(n);
    return to_bytes(s);
}

// Fixture with a scratch directory for each test. The two compression helpers are public because
// the lambdas in the index table call them through an XzTest reference, from outside the class.
class XzTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test writes files under an empty
    // path.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    // A directory that can't be removed fails the test instead of quietly leaving files behind.
    void TearDown() override { ASSERT_TRUE(dir_.remove()); }
    std::string path(const std::string& name) const { return dir_.file(name); }

public:
    // Compresses with the xz command and the given options.
    Bytes xz_cmd(const Bytes& plain, const std::string& options) {
        // The same file name is reused by each call. That works because the compressed bytes come
        // back through standard output before the next call overwrites the file.
        test_support::write_bytes(path("plain"), plain);
        // The options stay unquoted so that the shell splits a string like "--check=crc64 -6" into
        // two arguments, while the path is quoted. With -c the result goes to standard output.
        CmdResult r = test_support::run_shell("xz -c " + options + " '" + path("plain") + "'");
        // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns
        // void.
        EXPECT_EQ(r.exit_code, 0) << options;
        return to_bytes(r.out);
    }
    // Our compression.
    Bytes ours(const Bytes& plain, u_int32_t preset) {
        // Half as much again plus 4096 bytes leaves room for headers even when the input is tiny:
        // 0 bytes of input get 4096, 100000 bytes get 154096.
        Bytes out(plain.size() + plain.size() / 2 + 4096);
        int32_t n = xz_compress(preset, plain.data(), static_cast<u_int32_t>(plain.size()), out.data(),
                                static_cast<u_int32_t>(out.size()));
        EXPECT_GT(n, 0) << "preset " << preset;
        // An error code is negative and would turn into a huge size_t, so it is mapped to an empty
        // result. Callers can test for that with empty().
        out.resize(n > 0 ? n : 0);
        return out;
    }

    // gtest builds a new fixture object for each test, so no test sees another's directory object.
    test_support::TempDir dir_{"xz_utils_test"};
};

// Decompresses fully, checking that the size query agrees with the output.
void expect_decompresses_to(const Bytes& packed, const Bytes& plain) {
    // A null output pointer with room 0 asks only for the decompressed size.
    int32_t size = xz_decompress(packed.data(), static_cast<u_int32_t>(packed.size()), nullptr, 0);
    // The fatal assertion leaves this helper only. The calling test carries on after it.
    ASSERT_EQ(size, static_cast<int32_t>(plain.size()));
    // The buffer has exactly the size reported, so the decoder must succeed without any spare
    // room.
    Bytes out(plain.size());
    ASSERT_EQ(xz_decompress(packed.data(), static_cast<u_int32_t>(packed.size()), out.data(),
                            static_cast<u_int32_t>(out.size())),
              size);
    // Comparing inside EXPECT_TRUE reports a bare mismatch without printing the contents of both
    // buffers.
    EXPECT_TRUE(out == plain);
}

// ---------------------------------------------------------------------------
// Streams made by the xz command

struct CmdCase {
    // Used as the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    const char* options;
    size_t size;
};
// gtest finds this through argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it a failure would show the raw bytes of the case.
void PrintTo(const CmdCase& c, std::ostream* os) { *os << c.name; }

class XzFromCommand : public XzTest, public ::testing::WithParamInterface<CmdCase> {};

TEST_P(XzFromCommand, Decompresses) {
    const CmdCase& c = GetParam();
    Bytes plain = sample(c.size);
    Bytes packed = xz_cmd(plain, c.options);
    expect_decompresses_to(packed, plain);
    // One byte too little room is refused, not overrun.
    Bytes room(plain.size());
    // In the one_byte case the room is 0 but the pointer is not null, so this is a real
    // decompression with no room, not a size query.
    EXPECT_EQ(xz_decompress(packed.data(), static_cast<u_int32_t>(packed.size()), room.data(),
                            static_cast<u_int32_t>(room.size() - 1)),
              XZ_ERR_MEM_EXCEEDED);
}

// The cases vary the preset, then the integrity check, then the size. 8192 and 8193 bytes sit on
// either side of one full 8 KB output step, where a loop that refills its buffer is likeliest to
// lose or repeat data.
INSTANTIATE_TEST_SUITE_P(
    Presets, XzFromCommand,
    ::testing::Values(CmdCase{"crc64_preset0", "--check=crc64 -0", 200000},
                      CmdCase{"crc64_preset6", "--check=crc64 -6", 200000},
                      CmdCase{"crc64_preset9e", "--check=crc64 -9e", 200000}, CmdCase{"crc32", "--check=crc32", 50000},
                      CmdCase{"sha256", "--check=sha256", 50000}, CmdCase{"no_check", "--check=none", 50000},
                      CmdCase{"one_byte", "--check=crc64", 1}, CmdCase{"exactly_one_step", "--check=crc64", 8192},
                      CmdCase{"one_step_and_a_byte", "--check=crc64", 8193}),
    [](const ::testing::TestParamInfo<CmdCase>& i) { return std::string(i.param.name); });

TEST_F(XzTest, ConcatenatedStreamsDecompressToBothContents) {
    // Different seeds give the two parts different contents, so a swapped or repeated part would
    // show up in the comparison.
    Bytes a = sample(30000, 1), b = sample(20000, 2);
    Bytes packed = xz_cmd(a, "--check=crc64 -1");
    Bytes second = xz_cmd(b, "--check=crc64 -6");
    // Streams placed back to back are a valid .xz file. The size query has to count both of them,
    // 30000 + 20000 = 50000, rather than stop at the end of the first.
    packed.insert(packed.end(), second.begin(), second.end());
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    expect_decompresses_to(packed, both);
}

TEST_F(XzTest, StreamOfNothingGivesEncodeFault) {
    Bytes packed = xz_cmd(Bytes(), "--check=crc64");
    // Even with no content, xz writes a header, an index and a footer, so the input below is a
    // well-formed stream and not an empty buffer.
    ASSERT_FALSE(packed.empty());
    // A decompressed size of 0 is reported as an error, both by the size query and with real room.
    // Callers therefore never get 0 as a success here, unlike with xz_index_size, which returns 0
    // for such a stream.
    EXPECT_EQ(xz_decompress(packed.data(), static_cast<u_int32_t>(packed.size()), nullptr, 0), XZ_ERR_ENCODE_FAULT);
    u_int8_t out[16];
    EXPECT_EQ(xz_decompress(packed.data(), static_cast<u_int32_t>(packed.size()), out, sizeof(out)),
              XZ_ERR_ENCODE_FAULT);
}

// ---------------------------------------------------------------------------
// Streams made by xz_compress, checked by the xz command

struct OursCase {
    const char* name;
    // A level from 0 to 9, optionally combined with LZMA_PRESET_EXTREME.
    u_int32_t preset;
    size_t size;
};
void PrintTo(const OursCase& c, std::ostream* os) { *os << c.name; }

class XzOurs : public XzTest, public ::testing::WithParamInterface<OursCase> {};

TEST_P(XzOurs, PassesTheXzCommand) {
    const OursCase& c = GetParam();
    Bytes plain = sample(c.size, 7);
    // For the empty case the helper still expects a positive length, since a stream without
    // content has its framing. The data pointer of an empty vector may be null, so the compressor
    // has to accept null together with length 0.
    Bytes packed = ours(plain, c.preset);
    test_support::write_bytes(path("ours.xz"), packed);

    // The -t option makes xz verify the whole stream without writing any output. The next command
    // compares the actual content.
    EXPECT_EQ(test_support::run_shell("xz -t '" + path("ours.xz") + "'").exit_code, 0);
    CmdResult dc = test_support::run_shell("xz -dc '" + path("ours.xz") + "'");
    EXPECT_EQ(dc.exit_code, 0);
    EXPECT_TRUE(to_bytes(dc.out) == plain);

    // The robot listing names the integrity check in its totals line.
    CmdResult list = test_support::run_shell("xz --robot --list '" + path("ours.xz") + "'");
    EXPECT_EQ(list.exit_code, 0);
    std::istringstream lines(list.out);
    std::string line;
    // Records that the totals line was seen. Without it, a listing lacking that line would pass
    // with none of the checks in the loop having run.
    bool totals = false;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.rfind("totals\t", 0) == 0) {
            totals = true;
            EXPECT_NE(line.find("\tCRC64\t"), std::string::npos) << line;
            // The tabs on both sides force a match on a whole field, so 100000 can't be found
            // inside a longer number.
            EXPECT_NE(line.find("\t" + std::to_string(plain.size()) + "\t"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(totals) << list.out;

    // Empty content is left out because xz_decompress answers it with XZ_ERR_ENCODE_FAULT instead
    // of a size of 0.
    if (!plain.empty()) expect_decompresses_to(packed, plain);
}

INSTANTIATE_TEST_SUITE_P(Presets, XzOurs,
                         ::testing::Values(OursCase{"preset0", 0, 100000}, OursCase{"preset1", 1, 100000},
                                           OursCase{"preset6", 6, 100000}, OursCase{"preset9", 9, 100000},
                                           OursCase{"preset6_extreme", 6 | LZMA_PRESET_EXTREME, 100000},
                                           OursCase{"one_byte", 6, 1}, OursCase{"empty", 6, 0}),
                         [](const ::testing::TestParamInfo<OursCase>& i) { return std::string(i.param.name); });

TEST_F(XzTest, CompressErrors) {
    Bytes plain = sample(10000);
    Bytes out(64 * 1024);
    // Presets end at 9. The room is ample, so only the preset can cause the refusal.
    EXPECT_EQ(xz_compress(10, plain.data(), static_cast<u_int32_t>(plain.size()), out.data(),
                          static_cast<u_int32_t>(out.size())),
              XZ_ERR_PRESET_NO_SUPP);
    // A compressed stream larger than the room given is refused.
    Bytes packed = ours(plain, 6);
    ASSERT_FALSE(packed.empty());
    // One byte less than the known compressed size must fail, and the next call shows that exactly
    // that size is enough. Both rely on the same input and preset producing the same length each
    // time.
    EXPECT_EQ(xz_compress(6, plain.data(), static_cast<u_int32_t>(plain.size()), out.data(),
                          static_cast<u_int32_t>(packed.size() - 1)),
              XZ_ERR_MEM_EXCEEDED);
    EXPECT_EQ(xz_compress(6, plain.data(), static_cast<u_int32_t>(plain.size()), out.data(),
                          static_cast<u_int32_t>(packed.size())),
              static_cast<int32_t>(packed.size()));
    // The size query also works for compression.
    EXPECT_EQ(xz_compress(6, plain.data(), static_cast<u_int32_t>(plain.size()), nullptr, 0),
              static_cast<int32_t>(packed.size()));
}

// ---------------------------------------------------------------------------
// Streams made by xz_compress_fitted: the dictionary the decoder reserves is
// the least power of two that holds the data (4 KiB at least), never above
// the preset's own, and the stream is one any xz decoder opens.

struct FittedCase {
    const char* name;
    u_int32_t preset;
    size_t size;
    u_int32_t dict;  // the dictionary size the stream must record (0: no block at all)
};
void PrintTo(const FittedCase& c, std::ostream* os) { *os << c.name; }

class XzFitted : public XzTest, public ::testing::WithParamInterface<FittedCase> {};

TEST_P(XzFitted, RecordsTheFittedDictionaryAndDecompresses) {
    const FittedCase& c = GetParam();
    Bytes plain = sample(c.size, 5);
    // The same generous room as in ours(), so a failure here can't come from lack of space.
    Bytes packed(plain.size() + plain.size() / 2 + 4096);
    const int32_t n = xz_compress_fitted(c.preset, plain.data(), static_cast<u_int32_t>(plain.size()), packed.data(),
                                         static_cast<u_int32_t>(packed.size()));
    ASSERT_GT(n, 0);
    packed.resize(static_cast<size_t>(n));
    // Reads the dictionary size back out of the finished stream, so the check covers what a
    // decoder will see and not just what the encoder was asked for.
    EXPECT_EQ(test_support::xz_dict_size(packed.data(), packed.size()), c.dict);

    test_support::write_bytes(path("fitted.xz"), packed);
    CmdResult dc = test_support::run_shell("xz -dc '" + path("fitted.xz") + "'");
    EXPECT_EQ(dc.exit_code, 0);
    EXPECT_TRUE(to_bytes(dc.out) == plain);
    if (!plain.empty()) expect_decompresses_to(packed, plain);
}

// 4096 bytes fit the minimum exactly, and one more byte moves up to 8192. 263481 lies between
// 262144 and 524288, so it takes 512 KiB, and 20000 takes 32768. The over_the_preset case has
// 262145 bytes, which would need 512 KiB, but preset 0 caps it at 256 KiB. Empty input has no
// block, hence 0.
INSTANTIATE_TEST_SUITE_P(Sizes, XzFitted,
                         ::testing::Values(FittedCase{"empty", 9, 0, 0}, FittedCase{"one_byte", 9, 1, 4096},
                                           FittedCase{"smallest_dictionary", 9, 4096, 4096},
                                           FittedCase{"a_byte_more", 9, 4097, 8192},
                                           FittedCase{"a_database", 9, 263481, 512 * 1024},
                                           FittedCase{"a_power_of_two", 6, 1 << 20, 1 << 20},
                                           FittedCase{"over_the_preset", 0, (256 << 10) + 1, 256 << 10},
                                           FittedCase{"extreme", 6 | LZMA_PRESET_EXTREME, 20000, 32768}),
                         [](const ::testing::TestParamInfo<FittedCase>& i) { return std::string(i.param.name); });

TEST_F(XzTest, FittedCompressErrors) {
    Bytes plain = sample(10000);
    Bytes out(64 * 1024);
    EXPECT_EQ(xz_compress_fitted(10, plain.data(), static_cast<u_int32_t>(plain.size()), out.data(),
                                 static_cast<u_int32_t>(out.size())),
              XZ_ERR_PRESET_NO_SUPP);
    // 16 bytes are far too few for 10000 bytes of input, so the output room is what runs out.
    EXPECT_EQ(xz_compress_fitted(6, plain.data(), static_cast<u_int32_t>(plain.size()), out.data(), 16),
              XZ_ERR_MEM_EXCEEDED);
    // A null input is refused when its length is not zero.
    EXPECT_EQ(xz_compress_fitted(6, nullptr, 16, out.data(), static_cast<u_int32_t>(out.size())), XZ_ERR_UNKNOWN);
}

// ---------------------------------------------------------------------------
// Damaged input

struct DamageCase {
    const char* name;
    // Returns the damaged copy of a valid stream.
    Bytes (*damage)(Bytes);
    // The code expected from both the size query and the full decompression.
    int32_t expected;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Changes a copy, so the caller's stream stays intact. The index must lie inside the buffer. The
// default mask flips a single bit.
Bytes flip(Bytes b, size_t at, u_int8_t mask = 0x10) {
    b[at] ^= mask;
    return b;
}

class XzDamaged : public XzTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(XzDamaged, GivesTheErrorCode) {
    const DamageCase& c = GetParam();
    Bytes plain = sample(60000, 3);
    Bytes packed = xz_cmd(plain, "--check=crc64 -6");
    Bytes bad = c.damage(packed);
    // The size query has to decode the data to learn its size, so it must report the damage with
    // the same code as a real decompression.
    EXPECT_EQ(xz_decompress(bad.data(), static_cast<u_int32_t>(bad.size()), nullptr, 0), c.expected);
    // XZ_ERR_MEM_EXCEEDED stands for corrupt data as well as for too little room. Twice the plain
    // size, 120000 bytes, makes sure that only the damage can cause it here.
    Bytes out(plain.size() * 2);
    EXPECT_EQ(
        xz_decompress(bad.data(), static_cast<u_int32_t>(bad.size()), out.data(), static_cast<u_int32_t>(out.size())),
        c.expected);
}

// Byte 0 belongs to the magic, so flipping it makes the data no .xz at all. Byte 7 lies in the
// stream flags behind the intact magic, and the third byte from the end is in the footer's flags,
// so those two count as corrupt data.
INSTANTIATE_TEST_SUITE_P(
    Damage, XzDamaged,
    ::testing::Values(
        // Not .xz at all: a format error.
        DamageCase{"not_xz", [](Bytes) { return to_bytes("plain text, not a stream at all\n"); }, XZ_ERR_UNKNOWN},
        DamageCase{"magic_flipped", [](Bytes b) { return flip(b, 0); }, XZ_ERR_UNKNOWN},
        DamageCase{"empty_input", [](Bytes) { return Bytes(); }, XZ_ERR_UNKNOWN},
        // Cut short: the decoder runs out of input (a buffer error).
        DamageCase{"truncated_header",
                   [](Bytes b) {
                       // Six bytes hold just the magic, so the format is recognised but the header
                       // is incomplete.
                       b.resize(6);
                       return b;
                   },
                   XZ_ERR_UNKNOWN},
        DamageCase{"truncated_half",
                   [](Bytes b) {
                       b.resize(b.size() / 2);
                       return b;
                   },
                   XZ_ERR_UNKNOWN},
        DamageCase{"truncated_last_byte",
                   [](Bytes b) {
                       // All the content is still there and only the end of the footer is missing.
                       // The decoder must insist on a finished stream and not settle for having
                       // produced the data.
                       b.pop_back();
                       return b;
                   },
                   XZ_ERR_UNKNOWN},
        // Bit flips inside: corrupt data.
        DamageCase{"header_flags_flipped", [](Bytes b) { return flip(b, 7, 0x01); }, XZ_ERR_MEM_EXCEEDED},
        DamageCase{"payload_flipped", [](Bytes b) { return flip(b, b.size() / 2); }, XZ_ERR_MEM_EXCEEDED},
        DamageCase{"payload_flipped_early", [](Bytes b) { return flip(b, 40, 0x01); }, XZ_ERR_MEM_EXCEEDED},
        DamageCase{"footer_flipped", [](Bytes b) { return flip(b, b.size() - 3); }, XZ_ERR_MEM_EXCEEDED},
        DamageCase{"trailing_garbage",
                   [](Bytes b) {
                       // A single 'x' is not zero padding and is too short to be another stream
                       // header, so the data counts as cut short, not as corrupt.
                       b.push_back('x');
                       return b;
                   },
                   XZ_ERR_UNKNOWN}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

TEST_F(XzTest, OutputRoomAtEveryBoundary) {
    Bytes plain = sample(20000, 5);
    Bytes packed = xz_cmd(plain, "--check=crc64");
    // The buffer is longer than the content and filled with a marker value, so a write past the
    // permitted room leaves a trace.
    Bytes out(plain.size() + 100, 0xEE);
    // The rooms must stay in ascending order. Each call may write below its own room, so a larger
    // room tried first could overwrite the marker that a smaller one checks. The values surround
    // the 8 KB step and end one byte short of the content.
    for (u_int32_t room : {0u, 1u, 8191u, 8192u, 8193u, 19999u}) {
        EXPECT_EQ(xz_decompress(packed.data(), static_cast<u_int32_t>(packed.size()), out.data(), room),
                  XZ_ERR_MEM_EXCEEDED)
            << room;
        EXPECT_EQ(out[room], 0xEE) << "wrote past the room given: " << room;
    }
    // Exactly enough room succeeds, and the byte just behind it must still hold the marker.
    EXPECT_EQ(xz_decompress(packed.data(), static_cast<u_int32_t>(packed.size()), out.data(), 20000), 20000);
    EXPECT_EQ(out[20000], 0xEE);
}

// ---------------------------------------------------------------------------
// The size the indexes record, read without decoding

struct IndexCase {
    const char* name;
    // The .xz data, made from the two samples.
    Bytes (*make)(XzTest&, const Bytes& a, const Bytes& b);
    // The size expected: the decompressed size (true), or XZ_ERR_UNKNOWN.
    bool readable;
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

// Returns a copy of x with tail appended, used to join streams, padding and garbage.
Bytes with(Bytes x, const Bytes& tail) {
    x.insert(x.end(), tail.begin(), tail.end());
    return x;
}

class XzIndexSize : public XzTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(XzIndexSize, IsTheDecompressedSizeOfIntactData) {
    const IndexCase& c = GetParam();
    // The fixture itself is passed in, so a case can build its data with either compressor. Cases
    // that need just one sample ignore the other.
    Bytes data = c.make(*this, sample(30000, 1), sample(20000, 2));
    const int32_t size = xz_index_size(data.data(), static_cast<u_int32_t>(data.size()));
    if (c.readable) {
        // The decoder's own size query is the reference, so the cases need no hand-written sizes.
        EXPECT_EQ(size, xz_decompress(data.data(), static_cast<u_int32_t>(data.size()), nullptr, 0));
    } else {
        EXPECT_EQ(size, XZ_ERR_UNKNOWN);
    }
}

// Blocks of 4096 bytes split the 30000 byte sample into 8, so the sizes of several index records
// must be added up. Zero padding is accepted only after a stream and only in multiples of four: 8
// and 4 bytes pass, 3 bytes or padding in front do not.
INSTANTIATE_TEST_SUITE_P(
    Streams, XzIndexSize,
    ::testing::Values(
        IndexCase{"ours", [](XzTest& t, const Bytes& a, const Bytes&) { return t.ours(a, 6); }, true},
        IndexCase{
            "xz_command_blocks_of_4k",
            [](XzTest& t, const Bytes& a, const Bytes&) { return t.xz_cmd(a, "--check=crc32 --block-size=4096"); },
            true},
        IndexCase{"two_streams",
                  [](XzTest& t, const Bytes& a, const Bytes& b) { return with(t.ours(a, 1), t.ours(b, 6)); }, true},
        IndexCase{"padding_between_and_after",
                  [](XzTest& t, const Bytes& a, const Bytes& b) {
                      return with(with(with(t.ours(a, 1), Bytes(8, 0)), t.ours(b, 6)), Bytes(4, 0));
                  },
                  true},
        IndexCase{"not_xz", [](XzTest&, const Bytes& a, const Bytes&) { return a; }, false},
        IndexCase{"empty", [](XzTest&, const Bytes&, const Bytes&) { return Bytes(); }, false},
        IndexCase{"padding_only", [](XzTest&, const Bytes&, const Bytes&) { return Bytes(64, 0); }, false},
        IndexCase{"padding_before",
                  [](XzTest& t, const Bytes& a, const Bytes&) { return with(Bytes(4, 0), t.ours(a, 6)); }, false},
        IndexCase{"padding_not_of_four",
                  [](XzTest& t, const Bytes& a, const Bytes&) { return with(t.ours(a, 6), Bytes(3, 0)); }, false},
        IndexCase{"truncated_last_byte",
                  [](XzTest& t, const Bytes& a, const Bytes&) {
                      Bytes x = t.ours(a, 6);
                      x.pop_back();
                      return x;
                  },
                  false},
        IndexCase{
            "index_flipped",
            [](XzTest& t, const Bytes& a, const Bytes&) { return flip(t.ours(a, 6), t.ours(a, 6).size() - 14, 0x01); },
            false},
        IndexCase{"footer_flipped",
                  [](XzTest& t, const Bytes& a, const Bytes&) { return flip(t.ours(a, 6), t.ours(a, 6).size() - 3); },
                  false},
        IndexCase{
            "first_of_two_headers_flipped",
            [](XzTest& t, const Bytes& a, const Bytes& b) { return flip(with(t.ours(a, 1), t.ours(b, 6)), 7, 0x01); },
            false},
        IndexCase{"trailing_garbage",
                  [](XzTest& t, const Bytes& a, const Bytes&) { return with(t.ours(a, 6), to_bytes("x")); }, false}),
    [](const ::testing::TestParamInfo<IndexCase>& i) { return std::string(i.param.name); });

TEST_F(XzTest, IndexSizeOfAStreamOfNothingIsZero) {
    Bytes packed = xz_cmd(Bytes(), "--check=crc64");
    // Here 0 is a valid answer and not an error. xz_decompress refuses the same stream, which is
    // why this case can't be a readable entry in the table above.
    EXPECT_EQ(xz_index_size(packed.data(), static_cast<u_int32_t>(packed.size())), 0);
}

// Damaged blocks under an intact index: the index still gives the size; the
// decompression into a buffer of that size is what finds the damage.
TEST_F(XzTest, IndexSizeDoesNotCheckTheBlocks) {
    Bytes plain = sample(60000, 3);
    // Byte 200 is well past the headers and well before the index, so only compressed block data
    // is damaged.
    Bytes bad = flip(ours(plain, 6), 200);
    ASSERT_EQ(xz_index_size(bad.data(), static_cast<u_int32_t>(bad.size())), static_cast<int32_t>(plain.size()));
    // The buffer has the size the index promised, so the error below comes from the damage and not
    // from missing room.
    Bytes out(plain.size());
    EXPECT_EQ(
        xz_decompress(bad.data(), static_cast<u_int32_t>(bad.size()), out.data(), static_cast<u_int32_t>(out.size())),
        XZ_ERR_MEM_EXCEEDED);
    EXPECT_EQ(xz_index_size(nullptr, 100), XZ_ERR_UNKNOWN);
}

TEST_F(XzTest, NullInputWithALengthIsRefused) {
    u_int8_t out[16];
    // The length is not zero, so the null pointer must be rejected before a byte is read.
    EXPECT_EQ(xz_decompress(nullptr, 100, out, sizeof(out)), XZ_ERR_UNKNOWN);
    EXPECT_EQ(xz_compress(6, nullptr, 100, out, sizeof(out)), XZ_ERR_UNKNOWN);
}

}  // namespace
