// Word and block access over the remote protocol against a server thread
// whose device and transcript the test can inspect.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "dvio_remote.h"
#include "sim_fixture.h"
#include "support/files.h"
#include "support/loopback_server.h"

namespace {

// Runs a protocol server inside the test process and opens a handle to it. start() fills the
// members in dependency order: transcript, server, device, handle. A test then works through mf,
// sets or checks memory directly through dev, and reads from the transcript which requests went
// over the wire.
class RemoteFixture : public ::testing::Test {
protected:
    // Called by each test rather than from SetUp, because the version the server reports has to be
    // chosen before the handle is opened. It returns void since ASSERT macros need that.
    void start(const std::string& version, const std::string& malformed = "") {
        ASSERT_FALSE(transcript.path().empty());
        devsim::ServerOptions o;
        o.version_reply = version;
        o.malformed = malformed;
        o.transcript = transcript.path();
        server = std::make_unique<test_support::LoopbackServer>(o);
        dev = std::make_shared<devsim::Device>(*devsim::find_personality("fenn"));
        server->add_device("fenn", dev);
        ASSERT_EQ(server->start(), 0) << server->error();
        ::testing::internal::CaptureStderr();
        // The name comes from the server, so it is asked for only once start() has succeeded. What
        // the open prints to stderr is captured and thrown away.
        mf.reset(mopen(server->device_name("fenn").c_str()));
        ::testing::internal::GetCapturedStderr();
        ASSERT_NE(mf, nullptr) << strerror(errno);
    }
    // The handle goes first, so it is closed while the server at its other end still exists.
    void TearDown() override {
        mf.reset();
        server.reset();
    }
    // Reads the whole transcript anew each time, so counts taken from it cover everything since
    // start(), not just the last call.
    std::string sent() { return test_support::read_file(transcript.path()); }
    static int count(const std::string& hay, const std::string& needle) {
        int n = 0;
        // The search resumes one character after each hit, so overlapping matches would count too.
        for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
        return n;
    }

    test_support::TempFile transcript{"dvio_transcript"};
    std::unique_ptr<test_support::LoopbackServer> server;
    std::shared_ptr<devsim::Device> dev;
    MfilePtr mf;
};

TEST_F(RemoteFixture, BlocksUseBlockRequestsFromVersion12) {
    start("1.2");
    EXPECT_EQ(mf->server_ver_major, 1);
    EXPECT_EQ(mf->server_ver_minor, 2);
    // 300 words are 1200 bytes, and each holds a different value, so a piece that landed at the
    // wrong place in the buffer would show.
    for (int i = 0; i < 300; ++i) dev->poke(0x4000 + 4 * i, 0xab000000u + i);
    std::vector<u_int32_t> buf(300);
    ASSERT_EQ(mread4_block(mf.get(), 0x4000, buf.data(), 1200), 1200);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(buf[i], 0xab000000u + i) << i;
    std::string s = sent();
    // 1200 bytes go out as 512 + 512 + 176, at 0x4000, 0x4200 and 0x4400; the last length is 0xb0.
    EXPECT_EQ(count(s, "B 0x"), 3);
    // The explicit length of 24 keeps the NUL after the 23 visible characters, so the match also
    // proves that the request ends there.
    EXPECT_NE(s.find(std::string("B 0x00004000 0x00000200\0", 24)), std::string::npos);
    EXPECT_NE(s.find(std::string("B 0x00004400 0x000000b0\0", 24)), std::string::npos);
    EXPECT_EQ(count(s, "R 0x"), 0);

    for (int i = 0; i < 300; ++i) buf[i] = 0x77000000u + i;
    ASSERT_EQ(mwrite4_block(mf.get(), 0x8000, buf.data(), 1200), 1200);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(dev->peek(0x8000 + 4 * i), 0x77000000u + i) << i;
    EXPECT_EQ(count(sent(), "U 0x"), 3);
}

// Version 1.1 is below the first one with block requests, so 64 bytes must turn into 16
// single-word requests in each direction.
TEST_F(RemoteFixture, OlderServersGetWordByWordBlocks) {
    start("1.1");
    dev->poke(0x10, 5);
    std::vector<u_int32_t> buf(16);
    ASSERT_EQ(mread4_block(mf.get(), 0x10, buf.data(), 64), 64);
    EXPECT_EQ(buf[0], 5u);
    ASSERT_EQ(mwrite4_block(mf.get(), 0x100, buf.data(), 64), 64);
    std::string s = sent();
    EXPECT_EQ(count(s, "B 0x"), 0);
    EXPECT_EQ(count(s, "U 0x"), 0);
    EXPECT_EQ(count(s, "R 0x"), 16);
    EXPECT_EQ(count(s, "W 0x"), 16);
}

TEST_F(RemoteFixture, PartialBlocksAndUnalignedOffsets) {
    start("1.2");
    std::vector<u_int32_t> buf(384);
    dev->fail_address(0x4000 + 600, EIO);  // in the second 512-byte piece
    errno = 0;
    // 1536 bytes make three pieces of 512. The first succeeds and the second covers the failing
    // address, so the result is the 512 bytes done before it, with errno telling why it stopped.
    EXPECT_EQ(mread4_block(mf.get(), 0x4000, buf.data(), 1536), 512);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(mwrite4_block(mf.get(), 0x4000, buf.data(), 1536), 512);
    // Snapshot of the transcript: comparing it later shows that the refused calls, and the
    // zero-length one, were settled locally without a request.
    const std::string before = sent();
    u_int32_t v;
    EXPECT_EQ(mread4(mf.get(), 0x4002, &v), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mwrite4(mf.get(), 0x4001, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sent(), before) << "an unaligned offset sends nothing";
    EXPECT_EQ(mread4_block(mf.get(), 0x4000, buf.data(), 0), 0);
    EXPECT_EQ(sent(), before);
}

TEST_F(RemoteFixture, TooLongReplyIsDroppedUpToItsEnd) {
    start("1.2", "long-reply");
    dev->poke(0x20, 0x1234);
    // The same address is read twice. Only the second read may deliver 0x1234, which it can do
    // only if no leftover of the first reply is taken for its answer.
    u_int32_t v = 0;
    errno = 0;
    EXPECT_EQ(mread4(mf.get(), 0x20, &v), -1);
    EXPECT_EQ(errno, EIO);
    // The rest of the long reply was read and dropped: the next request gets its own reply.
    ASSERT_EQ(mread4(mf.get(), 0x20, &v), 4);
    EXPECT_EQ(v, 0x1234u);
}

// ---- the reply reader over a stream, on its own ----

struct ReadsCase {
    const char* label;
    std::string stream;  // what the peer sent, NULs included
    bool peer_closes;    // the peer ends the stream after it
    // Buffer size including the terminating NUL: with 6, a reply of at most 5 characters fits.
    int maxlen;
    // Each reads call in turn: its result, errno when -1, the text read.
    struct Call {
        // On success, the length of the reply without its NUL, so "O 1" gives 3.
        int rc;
        int err;
        // Checked after failures too: the buffer then holds the terminated start of the reply, cut
        // to maxlen - 1 characters.
        const char* text;
    };
    std::vector<Call> calls;
};
// Lets gtest print a case by its label instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const ReadsCase& c) { return os << c.label; }

class RemoteReads : public ::testing::TestWithParam<ReadsCase> {};

TEST_P(RemoteReads, TakesExactlyOneReplyPerCall) {
    const ReadsCase& c = GetParam();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The whole stream is queued before the first read, so one thread is enough, and several
    // replies can be waiting at once. That is what shows whether a call takes more than its own.
    ASSERT_EQ(send(sv[1], c.stream.data(), c.stream.size(), 0), static_cast<ssize_t>(c.stream.size()));
    // Ending the write side lets the reader take the queued bytes and then see end of stream.
    // Without it the reader meets silence, which must end in ETIMEDOUT instead of EIO.
    if (c.peer_closes) shutdown(sv[1], SHUT_WR);
    for (size_t i = 0; i < c.calls.size(); ++i) {
        // The filler contains no NUL, so a terminator found later was written by the call.
        std::vector<char> buf(c.maxlen, '#');
        errno = 0;
        int rc = rem_reads(sv[0], buf.data(), c.maxlen, PT_TCP, 50);
        EXPECT_EQ(rc, c.calls[i].rc) << "call " << i;
        if (rc < 0) {
            EXPECT_EQ(errno, c.calls[i].err) << "call " << i << ": " << strerror(errno);
        }
        // Must come before the string comparison, which would run past the buffer if no terminator
        // were there.
        ASSERT_NE(memchr(buf.data(), '\0', buf.size()), nullptr) << "call " << i << ": not terminated";
        EXPECT_STREQ(buf.data(), c.calls[i].text) << "call " << i;
    }
    close(sv[0]);
    close(sv[1]);
}

using S = std::string;
// Streams are built with an explicit length because they contain NULs, and because some must lack
// the final one. In the overlong case a limit of 6 keeps "O 123" of "O 1234567", drops "4567" and
// its NUL, and leaves "O 2" for the next call.
INSTANTIATE_TEST_SUITE_P(
    Stream, RemoteReads,
    ::testing::Values(
        ReadsCase{"back_to_back", S("O 1\0O 0x2\0", 10), false, 20, {{3, 0, "O 1"}, {5, 0, "O 0x2"}}},
        ReadsCase{"exact_fit", S("O 123\0O\0", 8), false, 6, {{5, 0, "O 123"}, {1, 0, "O"}}},
        ReadsCase{"overlong_is_dropped_up_to_its_end",
                  S("O 1234567\0O 2\0", 14),
                  false,
                  6,
                  {{-1, EIO, "O 123"}, {3, 0, "O 2"}}},
        ReadsCase{"stream_ends_inside_a_reply", S("O 12", 4), true, 20, {{-1, EIO, "O 12"}}},
        ReadsCase{"stream_ends_inside_an_overlong_reply", S("O 1234567", 9), true, 6, {{-1, EIO, "O 123"}}},
        ReadsCase{"reply_that_never_ends", S("O 12", 4), false, 20, {{-1, ETIMEDOUT, "O 12"}}},
        ReadsCase{"overlong_reply_that_never_ends", S("O 1234567", 9), false, 6, {{-1, ETIMEDOUT, "O 123"}}},
        ReadsCase{"no_reply", S(), false, 20, {{-1, ETIMEDOUT, ""}}}),
    [](const ::testing::TestParamInfo<ReadsCase>& i) { return std::string(i.param.label); });

// ---- the time limit's variable ----

TEST(RemoteTimeout, VariableGivesMillisecondsOrIsRefused) {
    struct Case {
        const char* value;  // null: unset
        int ms;
        bool warns;
    };
    // Only a plain positive number that fits is accepted. "2s" has trailing text, " 5" a leading
    // blank that strtol alone would skip, and 99999999999 is beyond a 32-bit int; each falls back
    // to the default with a warning.
    const Case cases[] = {{nullptr, REM_DEFAULT_TIMEOUT_MS, false},
                          {"250", 250, false},
                          {"1", 1, false},
                          {"0", REM_DEFAULT_TIMEOUT_MS, true},
                          {"-5", REM_DEFAULT_TIMEOUT_MS, true},
                          {"2s", REM_DEFAULT_TIMEOUT_MS, true},
                          {"", REM_DEFAULT_TIMEOUT_MS, true},
                          {" 5", REM_DEFAULT_TIMEOUT_MS, true},
                          {"99999999999", REM_DEFAULT_TIMEOUT_MS, true}};
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so the unset case gets a label of
        // its own.
        const std::string label = c.value ? c.value : "(unset)";
        if (c.value)
            setenv("DVIO_REMOTE_TIMEOUT", c.value, 1);
        else
            unsetenv("DVIO_REMOTE_TIMEOUT");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(rem_timeout_from_env(), c.ms) << label;
        // The full text is compared, so accepted values and an unset variable must print nothing
        // at all.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.warns ? "-W- Bad format for DVIO_REMOTE_TIMEOUT env variable (" + label +
                                     "). Expecting a positive number of milliseconds. Ignoring.\n"
                               : "")
            << label;
    }
    // Keeps the last bad value from reaching later tests in the same process.
    unsetenv("DVIO_REMOTE_TIMEOUT");
}

// The scan marks only addresses 0 to 127, whatever numbers the reply
// lists: guard bytes on both sides of the array catch a write outside it
// in any build, not only under a sanitizer.
TEST(RemoteParse, ScanEntriesStayInsideTheArray) {
    struct Case {
        const char* reply;
        std::vector<int> marked;
    };
    // Each row mixes entries in and out of range. 0x17f cut to a byte would mark 127, and
    // 4294967296 cut to 32 bits would mark 0, so the range check has to see the full number.
    const Case cases[] = {{"O 0x50 -1 -128", {0x50}},
                          {"O 128 200 255 0x17f 0", {0}},
                          {"O 127 -0x10 0x7f", {127}},
                          {"O 4294967296 -4294967295 1", {1}}};
    for (const Case& c : cases) {
        // Byte arrays need no padding, so the guards touch slv directly: an entry of -1 would hit
        // before[511], 128 would hit after[0], and 0x17f would hit after[255].
        struct {
            u_int8_t before[512];
            u_int8_t slv[128];
            u_int8_t after[512];
        } g;
        memset(&g, 0xa5, sizeof g);
        memset(g.slv, 0, sizeof g.slv);
        // Numbers out of range are skipped, not treated as an error: the result is still 0.
        EXPECT_EQ(rem_parse_scan(c.reply, g.slv), 0) << c.reply;
        for (size_t i = 0; i < sizeof g.before; ++i) ASSERT_EQ(g.before[i], 0xa5) << c.reply << ": before[" << i << "]";
        for (size_t i = 0; i < sizeof g.after; ++i) ASSERT_EQ(g.after[i], 0xa5) << c.reply << ": after[" << i << "]";
        std::vector<int> marked;
        // Collects addresses in ascending order, so the expected lists have to be ascending too.
        for (int a = 0; a < 128; ++a)
            if (g.slv[a]) marked.push_back(a);
        EXPECT_EQ(marked, c.marked) << c.reply;
    }
}

// Reply parsing on its own.
TEST(RemoteParse, Replies) {
    u_int32_t v = 0;
    EXPECT_EQ(rem_parse_read4("O 0x1f", &v), 0);
    EXPECT_EQ(v, 0x1fu);
    // Numbers follow C prefixes: a leading 0 means octal, so 017 is 15, while 12 without a prefix
    // is decimal.
    EXPECT_EQ(rem_parse_read4("O 017", &v), 0);
    EXPECT_EQ(v, 15u);
    EXPECT_EQ(rem_parse_read4("O 12", &v), 0);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(rem_parse_read4("O 0X1F", &v), 0);
    EXPECT_EQ(v, 0x1fu);
    EXPECT_EQ(rem_parse_read4("O 0x00000000000000ffffffff", &v), 0) << "leading zeros are no overflow";
    EXPECT_EQ(v, 0xffffffffu);
    // The form is strict: exactly one space before the number, nothing after it, no sign, and a
    // value within 32 bits, which 0x100000000 just exceeds.
    for (const char* bad : {"E 0x1", "O", "O ", "O  1", "O -1", "O 0x", "O 1 ", "O 0x100000000"}) {
        errno = 0;
        EXPECT_EQ(rem_parse_read4(bad, &v), -1) << bad;
        EXPECT_EQ(errno, EIO) << bad;
    }
    u_int32_t b[3];
    // 12 bytes ask for exactly three numbers; the loop below shows that a missing number or an
    // extra space fails the whole reply.
    EXPECT_EQ(rem_parse_block("O 1 0x2 03", b, 12), 0);
    EXPECT_EQ(b[2], 3u);
    for (const char* bad : {"O 1  0x2 03", "O 1 0x2 03 ", "O 1 0x2", "O 1,2,3", "E"}) {
        EXPECT_EQ(rem_parse_block(bad, b, 12), -1) << bad;
    }
    EXPECT_EQ(rem_parse_block("O", b, 2), 0) << "under 4 bytes reads no numbers";
    u_int8_t i2c[4] = {0};
    // The reply gives a byte count and then two hex digits per byte, in either case. The count is
    // also the return value.
    EXPECT_EQ(rem_parse_i2c_read("O 2 abCD", i2c, 4), 2);
    EXPECT_EQ(i2c[1], 0xcd);
    EXPECT_EQ(rem_parse_i2c_read("O 0 ", i2c, 4), 0);
    // The count must match the digits and fit the buffer: 5 bytes are refused for a buffer of 4.
    // 4294967298 is 2^32 + 2, which cut to 32 bits would wrongly agree with the two bytes that
    // follow.
    for (const char* bad : {"O 2 abc", "O 2 abcde", "O 2", "O 2x abcd", "O 2 zzzz", "O x abcd", "O 5 0102030405",
                            "O -6666666667 ", "O 4294967298 0102"}) {
        errno = 0;
        EXPECT_EQ(rem_parse_i2c_read(bad, i2c, 4), -1) << bad;
        EXPECT_EQ(errno, EBADMSG) << bad;
    }
    // A reply starting with E is an error reported by the peer and gives EIO, kept apart from the
    // EBADMSG of a malformed reply.
    EXPECT_EQ(rem_parse_i2c_read("E", i2c, 4), -1);
    EXPECT_EQ(errno, EIO);
    u_int8_t slv[128] = {0};
    EXPECT_EQ(rem_parse_scan("O 0x50 81 -3 200 127 0", slv), 0);
    int marked = 0;
    for (u_int8_t f : slv) marked += f;
    EXPECT_EQ(marked, 4);
    // The same total over just these four entries shows that -3 and 200 marked nothing elsewhere.
    EXPECT_EQ(slv[0x50] + slv[0x51] + slv[127] + slv[0], 4);
    EXPECT_EQ(rem_parse_scan("O 0x50 junk", slv), -1);
    int ma, mi;
    EXPECT_EQ(rem_parse_version("O 1.2", &ma, &mi), 0);
    EXPECT_EQ(ma * 10 + mi, 12);
    // The two parts are parsed separately with C prefixes: 0x1 is 1 and 010 is octal 8, hence 1 *
    // 10 + 8 = 18.
    EXPECT_EQ(rem_parse_version("O 0x1.010", &ma, &mi), 0);
    EXPECT_EQ(ma * 10 + mi, 18);
    EXPECT_EQ(rem_parse_version("E no", &ma, &mi), 1);
    EXPECT_EQ(rem_parse_version("", &ma, &mi), 2);
}

}  // namespace
