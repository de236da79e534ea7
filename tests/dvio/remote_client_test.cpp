// The remote client against a devsim process. Started by the end-to-end
// runner, which passes the server's address in DEVSIM_HOST and DEVSIM_PORT;
// each suite expects the devsim mode its case starts (see tests/e2e).
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "dvio.h"
#include "support/devsim_runner.h"
#include "support/mfile_ptr.h"
#include "tools_dev_types.h"

namespace {

using Handle = test_support::MfilePtr;

// Opens a device on the devsim server and hands back what was printed to stderr, if asked. The
// handle is null on failure, and errno then tells why.
Handle open_dev(const std::string& device, std::string* err_text = nullptr) {
    ::testing::internal::CaptureStderr();
    errno = 0;
    mfile* mf = mopen(test_support::devsim_device(device).c_str());
    // Ending the capture and copying the text may change errno, so it is saved here and put back
    // just before the return. Callers compare it right after the call.
    int err = errno;
    std::string text = ::testing::internal::GetCapturedStderr();
    if (err_text) *err_text = text;
    errno = err;
    return Handle(mf);
}

class Remote : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::devsim_started()) << "run through the devsim runner";
        // Makes version warnings opt-in for each test, whatever an earlier test in the same
        // process has set.
        unsetenv("DVIO_REMOTE_WARN");
    }
};

TEST_F(Remote, EveryRequest) {
    Handle mf = open_dev("fenn");
    ASSERT_NE(mf, nullptr) << strerror(errno);
    EXPECT_EQ(mf->proto_type, PT_TCP);
    // 1.2 is the client's own version, so no fallback for older servers is in play in this test.
    EXPECT_EQ(mf->server_ver_major, 1);
    EXPECT_EQ(mf->server_ver_minor, 2);
    EXPECT_EQ(get_chunk_size(mf.get()), 512);
    struct sigaction sa;
    // A null action only queries the handler and changes nothing. A library that ignored SIGPIPE
    // for the whole process would alter how its host program behaves.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SIG_DFL) << "the library installs no process-wide handler";

    u_int32_t v = 0;
    ASSERT_EQ(mread4(mf.get(), 0xf0014, &v), 4);
    // The word holds the device id in its low 16 bits and the revision in the byte above: 0x1f5
    // and 0xa0, the values the Identify table lists for fenn.
    EXPECT_EQ(v, 0x00a001f5u);
    ASSERT_EQ(mwrite4(mf.get(), 0x1000, 0xfeedf00d), 4);
    ASSERT_EQ(mread4(mf.get(), 0x1000, &v), 4);
    EXPECT_EQ(v, 0xfeedf00du);

    std::vector<u_int32_t> out(200), in(200);
    // Each word is different and carries its index in the low bits, with a changing top digit:
    // word 17 is 0x10000011. Swapped, shifted or byte-reversed words all break the comparison. The
    // 800 bytes exceed the chunk size of 512, so more than one chunk is needed.
    for (int i = 0; i < 200; ++i) out[i] = 0x10000000u * (i % 16) + i;
    ASSERT_EQ(mwrite4_block(mf.get(), 0x2000, out.data(), 800), 800);
    ASSERT_EQ(mread4_block(mf.get(), 0x2000, in.data(), 800), 800);
    EXPECT_EQ(in, out);
    u_int8_t be[8] = {0};
    ASSERT_EQ(mread_buffer(mf.get(), 0xf0014, be, 4), 4);
    // mread_buffer gives the bytes in device order, most significant first, whatever the byte
    // order of the host. It is the same word as 0x00a001f5 above.
    EXPECT_EQ(memcmp(be, "\x00\xa0\x01\xf5", 4), 0);

    u_int8_t w[5] = {1, 0x22, 0x33, 0xfe, 0xff};
    ASSERT_EQ(mwrite_i2cblock(mf.get(), 0x51, 2, 0x10, w, 5), 5);
    // The block calls leave their target and offset form in the handle. An address width of 2
    // bytes sets QDT_TOLEK, and the read below with width 1 sets QDT_DIMM.
    EXPECT_EQ(mf->dtype, QDT_TOLEK);
    EXPECT_EQ(mf->i2c_slave, 0x51);
    u_int8_t r[8] = {0};
    ASSERT_EQ(mread_i2cblock(mf.get(), 0x51, 1, 0x10, r, 5), 5);
    EXPECT_EQ(memcmp(r, w, 5), 0);
    EXPECT_EQ(mf->dtype, QDT_DIMM);
    // mread64 takes no target or width, so it depends on what the last block call left: target
    // 0x51 and QDT_DIMM. Offset 0x11 is one past the start of the block, hence its second byte,
    // 0x22.
    ASSERT_EQ(mread64(mf.get(), 0x11, r, 2), 2);
    EXPECT_EQ(r[0], 0x22);
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x33, 1, 0, r, 1), -1) << "no target at 0x33";
    EXPECT_EQ(errno, EIO);

    u_int8_t slv[128];
    // 7 is neither of the two valid results, so an entry that the scan does not write is noticed.
    memset(slv, 7, sizeof slv);
    ASSERT_EQ(mi2c_detect(mf.get(), slv), 0);
    for (int a = 0; a < 128; ++a) EXPECT_EQ(slv[a], (a == 0x50 || a == 0x51) ? 1 : 0) << a;

    errno = 0;
    // 0x1002 is not a multiple of 4.
    EXPECT_EQ(mread4(mf.get(), 0x1002, &v), -1);
    EXPECT_EQ(errno, EINVAL);
    // release() takes the handle away from its owner, so that the result of the close can be
    // checked and the handle is not closed a second time.
    EXPECT_EQ(mclose(mf.release()), 0);
}

TEST_F(Remote, RefusedOpenIsEnoent) {
    Handle mf = open_dev("no-such-device");
    EXPECT_EQ(mf, nullptr);
    // A server that answers and refuses the name has to look different from one that is silent
    // (ETIMEDOUT) or of another version (EPROTO).
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Remote, SeveralClientsAtOnce) {
    // a and b share one simulated device and c has another. The same offset is written through a
    // and c, so b must see the value from a and not the one from c.
    Handle a = open_dev("brask"), b = open_dev("brask"), c = open_dev("gorv");
    ASSERT_TRUE(a && b && c);
    ASSERT_EQ(mwrite4(a.get(), 0x500, 11), 4);
    ASSERT_EQ(mwrite4(c.get(), 0x500, 33), 4);
    u_int32_t v = 0;
    ASSERT_EQ(mread4(b.get(), 0x500, &v), 4);
    EXPECT_EQ(v, 11u) << "one device name, one simulated device";
    ASSERT_EQ(mread4(c.get(), 0x500, &v), 4);
    EXPECT_EQ(v, 33u);
}

struct IdCase {
    const char* personality;
    // 0 when the device is known, 1 when it is not. The kind is compared just for 0.
    int rc;
    dm_dev_id_t kind;
    u_int32_t hw_id;
    u_int32_t rev;
};

class Identify : public Remote, public ::testing::WithParamInterface<IdCase> {};

TEST_P(Identify, Personality) {
    const IdCase& c = GetParam();
    Handle mf = open_dev(c.personality);
    ASSERT_NE(mf, nullptr);
    // Starts at the end marker, so a call that reports success without storing a kind is caught.
    dm_dev_id_t kind = DeviceEndMarker;
    u_int32_t id = 0, rev = 0;
    EXPECT_EQ(dm_get_device_id(mf.get(), &kind, &id, &rev), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(kind, c.kind) << dm_dev_type2str(kind);
    }
    // Checked for unknown devices too: the id and revision read from the hardware are returned
    // even if no kind matches them.
    EXPECT_EQ(id, c.hw_id);
    EXPECT_EQ(rev, c.rev);
}

// The id alone does not always decide: 0x190 is vexor at revision 0xa0 and vexor-b0 at 0xb0, while
// revision 0xc0 is unknown. In the other direction, one kind can have several ids, as pallo has
// with 0x6274 and 0x5e8c.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Identify,
    ::testing::Values(IdCase{"orvel", 0, DeviceOrvel, 0xa87c, 0xa0}, IdCase{"quist", 0, DeviceQuist, 0x5a44, 0xa1},
                      IdCase{"dremm", 0, DeviceDremm, 0x6278, 0xb0}, IdCase{"dremm-mf", 0, DeviceDremm, 0x6278, 0xb0},
                      IdCase{"orvel2", 0, DeviceOrvel2, 0xb924, 0xa1},
                      IdCase{"orvel2-direct", 0, DeviceOrvel2, 0xb924, 0xa1},
                      IdCase{"pallo", 0, DevicePallo, 0x6274, 0xa0}, IdCase{"pallo-alt", 0, DevicePallo, 0x5e8c, 0xa0},
                      IdCase{"vexor", 0, DeviceVexor, 0x190, 0xa0}, IdCase{"vexor-b0", 0, DeviceVexorB0, 0x190, 0xb0},
                      IdCase{"kurren", 0, DeviceKurren, 0x1b3, 0xa0}, IdCase{"trelle", 0, DeviceTrelle, 0x17d4, 0xa0},
                      IdCase{"gorv", 0, DeviceGorv, 0x245, 0xa0}, IdCase{"fenn", 0, DeviceFenn, 0x1f5, 0xa0},
                      IdCase{"brask", 0, DeviceBrask, 0x1ff, 0x00}, IdCase{"lomar", 0, DeviceLomar, 0x1f7, 0xa0},
                      IdCase{"marlo", 0, DeviceMarlo, 0xdead, 0xa0}, IdCase{"talvi", 0, DeviceMarlo, 0xdead, 0xa0},
                      IdCase{"vexor-c0", 1, DeviceEndMarker, 0x190, 0xc0},
                      IdCase{"unknown", 1, DeviceEndMarker, 0x1234, 0x00}),
    [](const auto& info) {
        std::string n = info.param.personality;
        // gtest names may not contain '-', which several personalities do.
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// ---- version rules (each suite runs against a server answering that version) ----

class Version : public Remote {
protected:
    // Writes and reads back five words through the block calls. Callers use it to show that blocks
    // keep working with servers that do not offer the newer block requests.
    void expect_word_blocks_work(mfile* mf) {
        std::vector<u_int32_t> out = {1, 2, 3, 4, 5}, in(5);
        ASSERT_EQ(mwrite4_block(mf, 0x3000, out.data(), 20), 20);
        ASSERT_EQ(mread4_block(mf, 0x3000, in.data(), 20), 20);
        EXPECT_EQ(in, out);
    }
};

TEST_F(Version, V11WarnsWhenAskedAndServesWordByWord) {
    std::string err;
    // The variable is still unset here, so the older server is accepted without a message. The
    // second open, after setenv, finds the same server and warns.
    Handle quiet = open_dev("fenn", &err);
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(err, "");
    setenv("DVIO_REMOTE_WARN", "", 1);
    Handle mf = open_dev("fenn", &err);
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(err,
              "-W- The QDT remote version 1.1 is older than local client version 1.2. Some features may not "
              "work.\n");
    EXPECT_EQ(mf->server_ver_major, 1);
    EXPECT_EQ(mf->server_ver_minor, 1);
    expect_word_blocks_work(mf.get());
}

TEST_F(Version, V20FailsTheOpen) {
    std::string err;
    Handle mf = open_dev("fenn", &err);
    // Another major version ends the open, whereas an older minor version only limits it. The
    // message appears although DVIO_REMOTE_WARN is unset, as it explains a failure.
    EXPECT_EQ(mf, nullptr);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(err,
              "-E- The QDT remote version mismatch: Remote Server: 2.0, Local Client: 1.2. Please install a "
              "newer TKZ.\n");
}

TEST_F(Version, ErrorReplyIsVersion10) {
    setenv("DVIO_REMOTE_WARN", "1", 1);
    std::string err;
    Handle mf = open_dev("fenn", &err);
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(err,
              "-W- The QDT remote version 1.0 is older than local client version 1.2. Some features may not "
              "work.\n");
    // The warning speaks of 1.0, but the handle keeps 0.0: an error reply is treated as the oldest
    // version without being stored as one.
    EXPECT_EQ(mf->server_ver_major, 0);
    EXPECT_EQ(mf->server_ver_minor, 0);
    expect_word_blocks_work(mf.get());
}

TEST_F(Version, OtherOrNoReplyStoresNoVersion) {
    setenv("DVIO_REMOTE_WARN", "1", 1);
    std::string err;
    Handle mf = open_dev("fenn", &err);
    ASSERT_NE(mf, nullptr);
    // Without a usable version there is nothing to compare, so no warning appears even though it
    // was asked for. The open succeeds and blocks still work.
    EXPECT_EQ(err, "");
    EXPECT_EQ(mf->server_ver_major, 0);
    EXPECT_EQ(mf->server_ver_minor, 0);
    expect_word_blocks_work(mf.get());
}

// ---- malformed replies (one server mode per test) ----

class Malformed : public Remote {
protected:
    void SetUp() override {
        Remote::SetUp();
        mf = open_dev("fenn");
        ASSERT_NE(mf, nullptr);
    }
    Handle mf;
};

TEST_F(Malformed, DoubleBlank) {
    u_int32_t buf[4] = {0};
    errno = 0;
    // A failed mread4_block returns 0 and a failed mread4 returns -1, so errno is what tells the
    // cause here.
    EXPECT_EQ(mread4_block(mf.get(), 0xf0010, buf, 16), 0);
    EXPECT_EQ(errno, EIO);
}

TEST_F(Malformed, TrailingBlank) {
    u_int32_t buf[4] = {0};
    errno = 0;
    // A blank after the last word is no more acceptable than a doubled one between words: the
    // reply is refused, not trimmed.
    EXPECT_EQ(mread4_block(mf.get(), 0xf0010, buf, 16), 0);
    EXPECT_EQ(errno, EIO);
}

TEST_F(Malformed, WrongHexLength) {
    u_int8_t buf[4];
    errno = 0;
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x50, 1, 0, buf, 4), -1);
    // EBADMSG marks an I2C reply that arrived but does not fit the request, while the word replies
    // above fail with EIO.
    EXPECT_EQ(errno, EBADMSG);
}

TEST_F(Malformed, MoreI2cBytesThanAsked) {
    // Twice the size asked for, so that surplus bytes would land inside the array, where the loop
    // below finds them. The first four must stay untouched too: the length is checked before
    // anything is copied.
    u_int8_t buf[8];
    memset(buf, 0xee, sizeof buf);
    errno = 0;
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x50, 1, 0, buf, 4), -1);
    EXPECT_EQ(errno, EBADMSG);
    for (u_int8_t b : buf) EXPECT_EQ(b, 0xee) << "nothing copied";
}

TEST_F(Malformed, ScanEntriesOutOfRange) {
    // Guard bytes around the array: the listed -128 to 0x1000 would land in
    // them if the range check were missing, in any build.
    struct {
        // Entry -128 would hit before[128], and entry 0x1000 would hit after[4096 - 128] =
        // after[3968], so both stay inside the struct.
        u_int8_t before[256];
        u_int8_t slv[128];
        u_int8_t after[8192];
    } g;
    memset(&g, 0xa5, sizeof g);
    // Entries out of range are skipped and do not fail the scan; the valid ones, 0x50 and 0x51,
    // still count.
    ASSERT_EQ(mi2c_detect(mf.get(), g.slv), 0);
    for (int a = 0; a < 128; ++a) EXPECT_EQ(g.slv[a], (a == 0x50 || a == 0x51) ? 1 : 0) << a;
    for (size_t i = 0; i < sizeof g.before; ++i) ASSERT_EQ(g.before[i], 0xa5) << "before[" << i << "]";
    for (size_t i = 0; i < sizeof g.after; ++i) ASSERT_EQ(g.after[i], 0xa5) << "after[" << i << "]";
}

TEST_F(Malformed, ReplyLongerThanTheBuffer) {
    u_int32_t v = 0;
    errno = 0;
    EXPECT_EQ(mread4(mf.get(), 0xf0014, &v), -1);
    EXPECT_EQ(errno, EIO);
    // The client has to read the overlong reply to its end. Bytes left in the socket would be
    // taken for the answer to this second read, and each later reply would be off by one.
    ASSERT_EQ(mread4(mf.get(), 0xf0014, &v), 4) << "the rest of the long reply was dropped";
    EXPECT_EQ(v, 0x00a001f5u);
}

TEST_F(Malformed, ReplyWithoutNul) {
    u_int32_t v = 0;
    errno = 0;
    EXPECT_EQ(mread4(mf.get(), 0xf0014, &v), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(Malformed, DroppedConnection) {
    u_int32_t v = 0;
    errno = 0;
    EXPECT_EQ(mread4(mf.get(), 0xf0014, &v), -1);
    EXPECT_EQ(errno, EIO);
    // Further requests fail, by EPIPE once the peer's close is seen; the
    // process is not ended by a signal.
    int last = 0;
    // The first write after the peer has closed may still be accepted by the kernel, so the errno
    // of a single call is not certain. The loop requires each call to fail but looks only at the
    // last errno.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(mwrite4(mf.get(), 0x10, 1), -1);
        last = errno;
    }
    EXPECT_TRUE(last == EPIPE || last == ECONNRESET) << strerror(last);
    // 1 and not 0, because the close request cannot be delivered any more.
    EXPECT_EQ(mclose(mf.release()), 1);
}

// ---- a server that stops answering (one server mode per test) ----

class Timeout : public Remote {
protected:
    void SetUp() override {
        Remote::SetUp();
        // Short, so the suite stays fast, and set before any open, because the opening exchange is
        // subject to the limit too.
        setenv("DVIO_REMOTE_TIMEOUT", "200", 1);
    }
    void TearDown() override { unsetenv("DVIO_REMOTE_TIMEOUT"); }
    // The exact text expected on stderr. It names the server and the limit, so it has to change
    // along with the 200 set in SetUp.
    static std::string said() {
        return "-E- The remote server " + test_support::devsim_address() +
               " did not answer within 200 ms (DVIO_REMOTE_TIMEOUT sets the limit in milliseconds).\n";
    }
    // Opens the device and finds a word read left without its whole reply.
    Handle open_and_time_out_a_read() {
        Handle mf = open_dev("fenn");
        // The ASSERT macros need a function that returns nothing, so this helper records the
        // failure and returns the null handle for the caller to check.
        EXPECT_NE(mf, nullptr) << strerror(errno);
        if (!mf) return mf;
        u_int32_t v = 0;
        ::testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(mread4(mf.get(), 0xf0014, &v), -1);
        EXPECT_EQ(errno, ETIMEDOUT) << strerror(errno);
        // Equality also proves that the message is printed once for the request that timed out.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), said());
        return mf;
    }
};

TEST_F(Timeout, SilentServerFailsTheOpen) {
    std::string err;
    Handle mf = open_dev("fenn", &err);
    EXPECT_EQ(mf, nullptr);
    EXPECT_EQ(errno, ETIMEDOUT) << strerror(errno);
    // A timeout during the open gives the same message as one in a later request, but leaves no
    // handle behind.
    EXPECT_EQ(err, said());
}

// The request that found no answer fails with ETIMEDOUT; the connection is
// ended with it (a late reply must not pass for the next request's), so
// the calls after it fail at once, without a second wait, and the handle
// still closes.
TEST_F(Timeout, SilentAfterOpenFailsTheRequestAndEndsTheConnection) {
    Handle mf = open_and_time_out_a_read();
    ASSERT_NE(mf, nullptr);
    ::testing::internal::CaptureStderr();
    u_int32_t blk[4];
    // 0 is the block call's failure result, and the write after it fails with -1.
    EXPECT_EQ(mread4_block(mf.get(), 0x100, blk, 16), 0);
    EXPECT_NE(errno, ETIMEDOUT) << "no second wait";
    EXPECT_EQ(mwrite4(mf.get(), 0x100, 1), -1);
    EXPECT_NE(errno, ETIMEDOUT) << "no second wait";
    EXPECT_EQ(mclose(mf.release()), 1) << "the close request cannot go out";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// An unfinished reply counts as no answer: the helper expects the same error and message as for a
// silent server.
TEST_F(Timeout, ReplyThatNeverEnds) { open_and_time_out_a_read(); }

// ---- one session, byte by byte (the runner compares what the server received) ----

TEST(Transcript, Session) {
    Handle mf = open_dev("fenn");
    ASSERT_NE(mf, nullptr);
    u_int32_t v;
    ASSERT_EQ(mread4(mf.get(), 0x10, &v), 4);
    ASSERT_EQ(mwrite4(mf.get(), 0x20, 0xdeadbeef), 4);
    u_int32_t blk[2] = {1, 2};
    ASSERT_EQ(mread4_block(mf.get(), 0x100, blk, 8), 8);
    // The block read has overwritten blk, so both words are set again before they are written.
    // 0xabcdef has fewer than eight hex digits, which brings the number format into the
    // transcript.
    blk[0] = 1;
    blk[1] = 0xabcdef;
    ASSERT_EQ(mwrite4_block(mf.get(), 0x200, blk, 8), 8);
    u_int8_t b[2] = {0xab, 0x01};
    ASSERT_EQ(mwrite_i2cblock(mf.get(), 0x51, 2, 0x1234, b, 2), 2);
    ASSERT_EQ(mread_i2cblock(mf.get(), 0x50, 1, 0x10, b, 2), 2);
    u_int8_t slv[128];
    ASSERT_EQ(mi2c_detect(mf.get(), slv), 0);
    EXPECT_EQ(mclose(mf.release()), 0);
}

// ---- UDP (the runner puts the server in a network namespace of its own) ----

TEST(Udp, EveryRequest) {
    // The device name selects the transport: names starting with uboot go over UDP, as
    // names_test.cpp also checks.
    Handle mf = open_dev("uboot");
    ASSERT_NE(mf, nullptr) << strerror(errno);
    EXPECT_EQ(mf->proto_type, PT_UDP);
    u_int32_t v = 0;
    ASSERT_EQ(mread4(mf.get(), 0xf0014, &v), 4);
    EXPECT_EQ(v, 0x00a001f5u);
    ASSERT_EQ(mwrite4(mf.get(), 0x40, 99), 4);
    std::vector<u_int32_t> out(160), in(160);
    // The words are all different, so a lost, repeated or swapped part of the block is noticed,
    // which matters more over datagrams than over a stream.
    for (int i = 0; i < 160; ++i) out[i] = i * 7;
    ASSERT_EQ(mwrite4_block(mf.get(), 0x4000, out.data(), 640), 640);
    ASSERT_EQ(mread4_block(mf.get(), 0x4000, in.data(), 640), 640);
    EXPECT_EQ(in, out);
    u_int8_t w[3] = {7, 8, 9}, r[3] = {0};
    ASSERT_EQ(mwrite_i2cblock(mf.get(), 0x50, 1, 0, w, 3), 3);
    ASSERT_EQ(mread_i2cblock(mf.get(), 0x50, 1, 0, r, 3), 3);
    EXPECT_EQ(memcmp(r, w, 3), 0);
    u_int8_t slv[128];
    ASSERT_EQ(mi2c_detect(mf.get(), slv), 0);
    EXPECT_EQ(slv[0x50], 1);
    EXPECT_EQ(mclose(mf.release()), 0) << "closing a UDP handle reads no reply";
}

}  // namespace
