// The command interface against the simulated mailbox: the open checks, the
// exact CR accesses of every command, the request and reply fields of each,
// the semaphore and polling bounds with recorded pauses, every status, and
// the guarded parameter limits. The same cases run in process and against a
// devsim program over the remote protocol.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

#include "dvio_stop.h"
#include "nrl_cif.h"
#include "sim_mailbox.h"

using namespace simmb;

namespace {

static_assert(std::is_same<decltype(bcif_err_str(0)), const char*>::value, "status texts are read-only");

// Runs before any open has failed in this process.
TEST(StatusTextsFirst, GeneralErrorBeforeAnyFailedOpen) {
    // A failed open puts its own message in place of this text, as OpenTest checks, so the test
    // holds only while no open has failed. Google Test runs suites in the order they were
    // registered unless told to shuffle, so it has to stay the first test defined here.
    EXPECT_STREQ(bcif_err_str(BCIF_STATUS_GENERAL_ERROR), "General error");
    EXPECT_STREQ(bcif_get_last_err(), "General error");
}

// Stands in for the library's sleeping. The two hooks only note the length in milliseconds that
// was asked for, so cases with hundreds of pauses finish at once and can check the whole schedule.
// `poll` belongs to the wait for a started command, `backoff` to the wait between attempts at the
// semaphore. Both hooks get the Pauses object through `arg`, so it must outlive their
// registration.
struct Pauses {
    std::vector<u_int32_t> poll, backoff;
    static void on_poll(u_int32_t ms, void* arg) { static_cast<Pauses*>(arg)->poll.push_back(ms); }
    static void on_backoff(u_int32_t ms, void* arg) { static_cast<Pauses*>(arg)->backoff.push_back(ms); }
};

// Gives a test a simulator and the library on one shared `mfile`, so what the library does through
// `dev` shows up in the trace read through `sim`. SetUp leaves `dev` closed. A test sets knobs and
// fixtures, calls trace_start() and only then runs the call it checks, so that its own preparation
// stays out of the compared list.
class Mailbox : public ::testing::Test {
protected:
    void SetUp() override {
        mf = cmdif_test_open();
        ASSERT_NE(mf, nullptr);
        sim = std::make_unique<Sim>(mf);
        sim->reset();
        // The word at address 0 tells bcif_open the interface version in its top byte and the
        // mailbox address in the low 24 bits, so it must be in place before open(). mwrite4
        // returns the number of bytes written, hence the 4.
        ASSERT_EQ(mwrite4(mf, kInterfaceWord, kDefaultInterfaceWord), 4);
        // The hooks are set for the library as a whole, not for one handle, and they point into
        // this fixture object. TearDown takes them out again, since a later pause would otherwise
        // write into a fixture that is gone.
        bcif_set_poll_sleep(Pauses::on_poll, &pauses);
        bcif_set_backoff_sleep(Pauses::on_backoff, &pauses);
    }
    // Google Test calls this even when SetUp stopped at a failed assertion, which is why both
    // handles are tested for null. The device is closed before the `mfile` because bcif_close may
    // still write through it: it frees a semaphore that the handle took.
    void TearDown() override {
        if (dev) bcif_close(dev);
        bcif_set_poll_sleep(nullptr, nullptr);
        bcif_set_backoff_sleep(nullptr, nullptr);
        if (mf) mclose(mf);
    }
    // Kept out of SetUp because some tests must act first: OpenTest changes the interface word and
    // traces its own open, and the semaphore test opens and closes several times. On failure the
    // message shown is the library's last error.
    void open() {
        dev = bcif_open(mf);
        ASSERT_NE(dev, nullptr) << bcif_get_last_err();
    }

    mfile* mf = nullptr;
    std::unique_ptr<Sim> sim;
    bcif_dev_t* dev = nullptr;
    Pauses pauses;
};

// ---- opening ----

struct OpenCase {
    const char* name;
    // For example, 0x01000100 is version 1 with the mailbox at 0x100, and 0xff3e0000 is version
    // 255, which would print as -1 if the top byte were taken as signed.
    u_int32_t word;
    const char* error;  // null: opens
};

class OpenTest : public Mailbox, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, ChecksVersionAndTakesTheAddress) {
    const OpenCase& c = GetParam();
    ASSERT_EQ(mwrite4(mf, 0, c.word), 4);
    sim->set(NotReady, 1);  // opening does not look at readiness
    sim->trace_start();
    dev = bcif_open(mf);
    std::vector<Acc> t = sim->trace();
    if (c.error) {
        EXPECT_EQ(dev, nullptr);
        EXPECT_STREQ(bcif_get_last_err(), c.error);
        // The message of a failed open also becomes the text of the general error code, so a
        // caller that holds only the code still gets the reason.
        EXPECT_STREQ(bcif_err_str(BCIF_STATUS_GENERAL_ERROR), c.error);
        // A version that is turned down costs one read of the word and nothing more. An accepted
        // one costs two reads of the same word, as the check further down expects.
        EXPECT_EQ(t, (std::vector<Acc>{{false, 0, c.word}})) << to_string(t);
        return;
    }
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(t, (std::vector<Acc>{{false, 0, c.word}, {false, 0, c.word}})) << to_string(t);
    // The next command goes to the mailbox the word names.
    sim->set(NotReady, 0);
    // For the word 0x01000100 this gives 0x100. The command that follows shows that the handle
    // really uses this address and not a fixed one.
    const u_int32_t base = c.word & 0xffffffu;
    sim->trace_start();
    brask_icmd_get_boot_stage bs{};
    ASSERT_EQ(bcif_get_boot_stage(dev, &bs), 0);
    // Expect is built for the default mailbox, so both addresses have to be replaced before
    // command() lists the accesses. The reply 0x0f is the boot stage the simulator gives here,
    // where the test has set none.
    Expect e;
    e.ctrl = ctrl_word(base);
    e.mailbox = base;
    e.command(GET_BOOT_STAGE, {}, {0x0f});
    t = sim->trace();
    EXPECT_EQ(t, e.v) << to_string(t);
}

INSTANTIATE_TEST_SUITE_P(
    Words, OpenTest,
    ::testing::Values(OpenCase{"Version2", 0x02000000u, "Unsupported icmd version (2). Supported versions: 1\n"},
                      OpenCase{"Version0", 0x003e0000u, "Unsupported icmd version (0). Supported versions: 1\n"},
                      OpenCase{"Version255", 0xff3e0000u, "Unsupported icmd version (255). Supported versions: 1\n"},
                      OpenCase{"Address0x100", 0x01000100u, nullptr},
                      OpenCase{"DefaultAddress", kDefaultInterfaceWord, nullptr}),
    [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

// ---- status texts ----

TEST(StatusTexts, EveryCode) {
    // The rows of 5, 255, -248 and -257 probe codes just beyond the known ones at both ends, plus
    // one far off; they must give the fallback text and never null. The general error has no row,
    // since its text changes with a failed open.
    const std::vector<std::pair<int, const char*>> table = {
        {0, "OK"},
        {1, "Invalid opcode"},
        {2, "Invalid cmd"},
        {3, "Operational error"},
        {4, "command interface bad param"},
        {-256, "cr-space access failure"},
        {-255, "unsupported opcode was used"},
        {-254, "timed out while trying to take semaphore"},
        {-253, "timed out while waiting for command to execute"},
        {-252, "command-interface is busy executing another command"},
        {-251, "bad parameter"},
        {-249, "command interface not ready"},
        {5, "Unknown error"},
        {255, "Unknown error"},
        {-248, "Unknown error"},
        {-257, "Unknown error"},
    };
    for (const auto& row : table) EXPECT_STREQ(bcif_err_str(row.first), row.second) << "code " << row.first;
}

// These numbers go to the device as they stand, so a renumbered enumerator would change the
// requests. ReadContextEightBytes expects 17 in its type word for BCIF_CTYPE_SXDC, and
// ReadQueueEntry expects 2 in the top byte of 0x02000345 for BCIF_QTYPE_CQ.
TEST(Kinds, Values) {
    EXPECT_EQ(BCIF_CTYPE_SRQ, 11);
    EXPECT_EQ(BCIF_CTYPE_SXDC, 17);
    EXPECT_EQ(BCIF_CTYPE_EQ, 21);
    EXPECT_EQ(BCIF_CTYPE_GLOBAL_FW_GVMI_CTX, 51);
    EXPECT_EQ(BCIF_QTYPE_CQ, 2);
    EXPECT_EQ(BCIF_QTYPE_EQ, 4);
    EXPECT_EQ(BCIF_QTYPE_SRQ, 6);
}

// ---- every command: request fields, reply fields, exact accesses ----

template <typename Rec>
std::vector<u_int32_t> packed(const Rec& rec, void (*pack)(const Rec*, u_int8_t*), int size) {
    // `size` is the packed length of the record in bytes and must not exceed these 768. The buffer
    // starts as zeros so that bytes the pack function leaves alone compare as zero and not as
    // stack contents.
    u_int8_t buf[768] = {0};
    pack(&rec, buf);
    return Sim::wire_words(buf, static_cast<size_t>(size));
}

// Makes test words in which all four bytes move from one word to the next, so a shifted, repeated
// or byte-swapped word shows. seq(3, 0x11223344) gives 0x11223344, 0x12233445, 0x13243546. Long
// runs overflow, which is harmless because unsigned arithmetic wraps.
std::vector<u_int32_t> seq(size_t n, u_int32_t first) {
    std::vector<u_int32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = first + static_cast<u_int32_t>(i) * 0x01010101u;
    return v;
}

struct CommandCase {
    const char* name;
    // Sets the fixture, calls go() to start the trace, runs the command,
    // checks its fields and returns the accesses expected.
    std::function<Expect(Sim&, bcif_dev_t*, const std::function<void()>& go)> run;
};

class CommandTest : public Mailbox, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, FieldsAndAccesses) {
    open();
    // The case starts the trace itself through go(), after it has set its fixture, so neither the
    // open nor the fixture's own accesses are in the list. The Expect it returns is compared with
    // the trace here, once for the whole case, which is why a case with two commands appends them
    // in the order it ran them.
    Expect e = GetParam().run(*sim, dev, [this] { sim->trace_start(); });
    if (HasFatalFailure()) return;
    std::vector<Acc> t = sim->trace();
    EXPECT_EQ(t, e.v) << "got:\n" << to_string(t) << "expected:\n" << to_string(e.v);
    EXPECT_EQ(sim->get(Violations), 0u);
    // SemState is 1 while the semaphore is taken and 0 while it is free. This looks at the
    // resulting state, beside the trace, which shows only the writes.
    EXPECT_EQ(sim->get(SemState), 0u) << "semaphore left taken";
}

const std::vector<CommandCase>& command_cases() {
    // Built on the first call and kept until the program ends, so the table does not depend on the
    // order in which static objects are set up. In command(opcode, request, reply) both lists are
    // 32-bit words; an empty request means that nothing is written to the mailbox data before the
    // command starts.
    static const std::vector<CommandCase> cases = {
        {"ReadContextWhole",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             u_int8_t image[64];
             for (int i = 0; i < 64; ++i) image[i] = static_cast<u_int8_t>(0xa0 + i);
             sim.context(BCIF_CTYPE_CQ, 3, 0x1234, image);
             go();
             u_int8_t out[64] = {0};
             EXPECT_EQ(bcif_read_context(dev, BCIF_CTYPE_CQ, 3, 0x1234, 64, out), 0);
             EXPECT_EQ(memcmp(out, image, 64), 0);
             // rw_ 1 with gvmi in the word at byte 64, the type at 68, the number at 72.
             std::vector<u_int32_t> req(20, 0);
             // Bit 31 marks a read and the low bits hold gvmi 3, which gives 0x80000003. The 16
             // words before it are the data area, sent as zeros on a read, so the request is 16 +
             // 4 = 20 words.
             req[16] = 0x80000003u;
             req[17] = 12;
             req[19] = 0x1234;
             // The first byte becomes the highest byte of a word, so the image's a0 a1 a2 a3 is
             // expected as 0xa0a1a2a3. The reply is the 64 image bytes followed by the four
             // request words repeated.
             std::vector<u_int32_t> rep = Sim::wire_words(image, 64);
             rep.insert(rep.end(), {0x80000003u, 12, 0, 0x1234});
             Expect e;
             return e.command(ACCESS_ICM_CTX_OPCODE, req, rep);
         }},
        {"ReadContextEightBytes",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             u_int8_t image[64];
             for (int i = 0; i < 64; ++i) image[i] = static_cast<u_int8_t>(i + 1);
             sim.context(BCIF_CTYPE_SXDC, 0, 0x100000001ull, image);
             go();
             u_int8_t out[64];
             // The fill shows how far the copy reaches. The device replies with the whole 64-byte
             // context, yet the caller asked for 8 bytes, so bytes 8 to 63 must keep 0xee; a
             // caller with an 8-byte buffer depends on that.
             memset(out, 0xee, sizeof out);
             EXPECT_EQ(bcif_read_context(dev, BCIF_CTYPE_SXDC, 0, 0x100000001ull, 8, out), 0);
             EXPECT_EQ(memcmp(out, image, 8), 0);
             for (int i = 8; i < 64; ++i) EXPECT_EQ(out[i], 0xee) << "byte " << i;
             std::vector<u_int32_t> req(20, 0);
             req[16] = 0x80000000u;
             // The number 0x100000001 is split into a high word of 1 and a low word of 1. Had it
             // been cut to 32 bits on the way, this word would be 0 and another context would be
             // read.
             req[17] = 17;
             req[18] = 1;
             req[19] = 1;
             std::vector<u_int32_t> rep = Sim::wire_words(image, 64);
             rep.insert(rep.end(), {0x80000000u, 17, 1, 1});
             Expect e;
             return e.command(ACCESS_ICM_CTX_OPCODE, req, rep);
         }},
        {"WriteContextThenRead",
         [](Sim&, bcif_dev_t* dev, const std::function<void()>& go) {
             go();
             u_int8_t ctx[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             // No fixture is set in this case: the read that follows gets what this write stored.
             // Only 8 bytes are given, and the other 56 of the context go out as zeros, which is
             // why the read expects zeros from byte 8 on.
             EXPECT_EQ(bcif_write_context(dev, BCIF_CTYPE_MKEY, 9, 77, 8, ctx), 0);
             u_int8_t back[64];
             memset(back, 0, sizeof back);
             EXPECT_EQ(bcif_read_context(dev, BCIF_CTYPE_MKEY, 9, 77, 64, back), 0);
             EXPECT_EQ(memcmp(back, ctx, 8), 0);
             for (int i = 8; i < 64; ++i) EXPECT_EQ(back[i], 0) << "byte " << i;
             std::vector<u_int32_t> wreq(20, 0);
             wreq[0] = 0x01020304u;
             wreq[1] = 0x05060708u;
             wreq[16] = 9;  // rw_ 0: write
             wreq[17] = 10;
             wreq[19] = 77;
             std::vector<u_int32_t> rreq(20, 0);
             rreq[16] = 0x80000009u;
             rreq[17] = 10;
             rreq[19] = 77;
             std::vector<u_int32_t> rrep = rreq;
             rrep[0] = 0x01020304u;
             rrep[1] = 0x05060708u;
             Expect e;
             // The write is answered with its own request, so one list serves as both. The read
             // sends a zero data area, and its reply brings back the two words that were written.
             e.command(ACCESS_ICM_CTX_OPCODE, wreq, wreq);
             return e.command(ACCESS_ICM_CTX_OPCODE, rreq, rrep);
         }},
        {"ReadQueueEntry",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             std::vector<u_int32_t> entry = seq(128, 0x11223344u);
             sim.queue_entry(BCIF_QTYPE_CQ, 7, 0x345, 8, 1, entry);
             go();
             brask_icmd_read_q_entry rec;
             memset(&rec, 0, sizeof rec);
             rec.gvmi = 7;
             rec.q_type = BCIF_QTYPE_CQ;
             rec.q_num = 0x345;
             rec.index = 9;  // unreduced: entry 1 of a ring of 8
             EXPECT_EQ(bcif_read_q_entry(dev, &rec), 0);
             for (int i = 0; i < 128; ++i) EXPECT_EQ(rec.data[i], entry[i]) << "word " << i;
             // The reply fills the caller's record, and the index must come back as the 9 that was
             // asked for. The device finds the entry as 9 mod 8 = 1, but that reduced value does
             // not reach the caller.
             EXPECT_EQ(rec.index, 9u);
             EXPECT_EQ(rec.q_num, 0x345u);
             std::vector<u_int32_t> req(131, 0);
             req[128] = 0x00000007u;
             // The queue type 2 sits in the top byte and the queue number 0x345 below it. With 128
             // data words in front, the three request words are 128 to 130, 131 words in all.
             req[129] = 0x02000345u;
             req[130] = 0x00000009u;
             std::vector<u_int32_t> rep = entry;
             rep.insert(rep.end(), {7, 0x02000345u, 9});
             Expect e;
             return e.command(READ_Q_ENTRY_OPCODE, req, rep);
         }},
        {"AccessIcmLineWrite",
         [](Sim&, bcif_dev_t* dev, const std::function<void()>& go) {
             go();
             brask_icmd_access_icm_line rec;
             memset(&rec, 0, sizeof rec);
             for (int i = 0; i < 16; ++i) rec.data[i] = 0xc0de0000u + i;
             rec.rw_ = 0;
             rec.addr = 0x1122334455667780ull;
             EXPECT_EQ(bcif_access_icm_line(dev, &rec), 0);
             std::vector<u_int32_t> req = packed(rec, brask_icmd_access_icm_line_pack, 80);
             // These two checks pin the place of the address, high word first, to fixed positions.
             // Without them a mistake in the pack function would appear in the expected list as
             // well and go unnoticed.
             EXPECT_EQ(req[18], 0x11223344u);
             EXPECT_EQ(req[19], 0x55667780u);
             // Read back through bcif_read_icm: host-order words.
             u_int32_t back[16] = {0};
             // The buffer is read as words here because bcif_read_icm converts to host order.
             // bcif_read_context and bcif_read_host_mem hand over bytes in wire order instead, so
             // their cases compare bytes or go through wire_words().
             EXPECT_EQ(bcif_read_icm(dev, 0x1122334455667780ull, 64, reinterpret_cast<u_int8_t*>(back)), 0);
             for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], 0xc0de0000u + i);
             brask_icmd_access_icm_line rd;
             memset(&rd, 0, sizeof rd);
             rd.rw_ = 1;
             rd.addr = rec.addr;
             // Packed before `rd.data` is filled, since a read request carries zeros in its data
             // area. The same record, filled with the line, then serves as the expected reply.
             std::vector<u_int32_t> rreq = packed(rd, brask_icmd_access_icm_line_pack, 80);
             for (int i = 0; i < 16; ++i) rd.data[i] = 0xc0de0000u + i;
             Expect e;
             e.command(ACCESS_ICM_LINE_OPCODE, req, req);
             return e.command(ACCESS_ICM_LINE_OPCODE, rreq, packed(rd, brask_icmd_access_icm_line_pack, 80));
         }},
        {"ReadIcmTwoLines",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             sim.icm_line(0x4000, seq(16, 0x10000000u));
             sim.icm_line(0x4040, seq(16, 0x20000000u));
             go();
             u_int32_t out[32] = {0};
             // The length is in bytes and is served one 64-byte line per command, so 128 bytes
             // take two commands, at 0x4000 and 0x4040. Different start values in the two fixtures
             // show a line that was read twice or stored in the wrong half.
             EXPECT_EQ(bcif_read_icm(dev, 0x4000, 128, reinterpret_cast<u_int8_t*>(out)), 0);
             for (int i = 0; i < 16; ++i) {
                 EXPECT_EQ(out[i], seq(16, 0x10000000u)[i]);
                 EXPECT_EQ(out[16 + i], seq(16, 0x20000000u)[i]);
             }
             Expect e;
             for (u_int32_t line = 0; line < 2; ++line) {
                 std::vector<u_int32_t> req(20, 0);
                 req[16] = 0x80000000u;
                 req[19] = 0x4000 + 64 * line;
                 std::vector<u_int32_t> rep = seq(16, line ? 0x20000000u : 0x10000000u);
                 rep.insert(rep.end(), {0x80000000u, 0, 0, 0x4000 + 64 * line});
                 e.command(ACCESS_ICM_LINE_OPCODE, req, rep);
             }
             return e;
         }},
        {"ReadHostMemOneWord",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             sim.host_mem(5, 0x2000, {0x11223344u, 0x55667788u});
             go();
             u_int8_t out[8];
             memset(out, 0xee, sizeof out);
             // The length here counts 32-bit words, not bytes: 1 fills four bytes of `out`. The
             // fixture holds a second word, and the 0xee bytes prove that it is not delivered.
             EXPECT_EQ(bcif_read_host_mem(dev, 5, 0x2000, 1, out), 0);
             const u_int8_t want[8] = {0x11, 0x22, 0x33, 0x44, 0xee, 0xee, 0xee, 0xee};
             EXPECT_EQ(memcmp(out, want, 8), 0);
             std::vector<u_int32_t> req(68, 0);
             req[64] = 0x80000005u;
             req[65] = 1;
             req[67] = 0x2000;
             std::vector<u_int32_t> rep = req;
             rep[0] = 0x11223344u;
             Expect e;
             return e.command(ACCESS_HOST_MEM, req, rep);
         }},
        {"ReadHostMem64Words",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             std::vector<u_int32_t> words = seq(64, 0x0a000000u);
             sim.host_mem(1, 0x7fff00000000ull, words);
             go();
             u_int8_t out[256];
             // 64 words fill the data area completely, which is the longest read allowed; 65 is
             // refused in the limit cases. The address 0x7fff00000000 has its high word 0x7fff in
             // request word 66 and a low word of 0 in word 67.
             EXPECT_EQ(bcif_read_host_mem(dev, 1, 0x7fff00000000ull, 64, out), 0);
             EXPECT_EQ(Sim::wire_words(out, 256), words);
             std::vector<u_int32_t> req(68, 0);
             req[64] = 0x80000001u;
             req[65] = 64;
             req[66] = 0x7fff;
             std::vector<u_int32_t> rep = words;
             rep.insert(rep.end(), {0x80000001u, 64, 0x7fff, 0});
             Expect e;
             return e.command(ACCESS_HOST_MEM, req, rep);
         }},
        {"ZpuHeartbeatsSendNoRequest",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             sim.set(Heartbeat, 0x41);
             go();
             brask_icmd_get_zpu_heart_beat hb{};
             EXPECT_EQ(bcif_get_zpu_heartbeats(dev, &hb), 0);
             EXPECT_EQ(hb.zpu_heart_beat, 0x41);
             // The simulator's counter moves on by one with a read, so 0x42 proves that the second
             // call asked the device again and did not repeat an earlier answer.
             EXPECT_EQ(bcif_get_zpu_heartbeats(dev, &hb), 0);
             EXPECT_EQ(hb.zpu_heart_beat, 0x42);
             Expect e;
             e.command(GET_ZPU_HEARTBEATS, {}, {0x41});
             return e.command(GET_ZPU_HEARTBEATS, {}, {0x42});
         }},
        {"BootStageWritesOnlyTheControlWord",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             sim.set(BootStage, 0x2a);
             go();
             brask_icmd_get_boot_stage bs{};
             EXPECT_EQ(bcif_get_boot_stage(dev, &bs), 0);
             EXPECT_EQ(bs.boot_stage, 0x2a);
             Expect e;
             return e.command(GET_BOOT_STAGE, {}, {0x2a});
         }},
        {"LinkLedsOfTwoPorts",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             // The knob's value carries the port from bit 8 up, the logical link in bit 1 and the
             // physical link in bit 0. Setting it again for another port leaves the first one
             // standing, as both are read below.
             sim.set(LinkLeds, 1 << 8 | 2);  // port 1: logical only
             sim.set(LinkLeds, 2 << 8 | 1);  // port 2: physical only
             go();
             brask_icmd_get_link_leds l{};
             EXPECT_EQ(bcif_get_link_leds(dev, 0x101, &l), 0);  // low 8 bits: port 1
             EXPECT_EQ(l.port_number, 1);
             EXPECT_EQ(l.physical_link, 0);
             EXPECT_EQ(l.logical_link, 1);
             EXPECT_EQ(bcif_get_link_leds(dev, 2, &l), 0);
             EXPECT_EQ(l.physical_link, 1);
             EXPECT_EQ(l.logical_link, 0);
             Expect e;
             // In the reply the logical link is bit 8 and the physical link bit 0 of the second
             // word, unlike in the knob: port 1 has only the logical link and answers 0x100, port
             // 2 only the physical one and answers 1.
             e.command(GET_LINK_LEDS, {1, 0}, {1, 0x100});
             // The record holds port 1's reply when it goes out again.
             return e.command(GET_LINK_LEDS, {2, 0x100}, {2, 1});
         }},
        {"FirmwareInfo",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             brask_icmd_get_fw_info want;
             memset(&want, 0, sizeof want);
             want.fw_version.MAJOR = 16;
             want.fw_version.MINOR = 35;
             want.fw_version.SUBMINOR = 2000;
             // The date and time fields are written in hex so that their digits read as the
             // decimal values. They must come back exactly so, without a conversion to binary.
             want.fw_version.Year = 0x2026;
             want.fw_version.Month = 0x11;
             want.fw_version.Day = 0x30;
             want.fw_version.Hour = 0x23;
             want.fw_version.Minutes = 0x59;
             want.fw_version.Seconds = 0x58;
             want.hash_signature = 0xbeef;
             std::vector<u_int32_t> words = packed(want, brask_icmd_get_fw_info_pack, 32);
             sim.fixture(FxFwInfo, {}, words);
             go();
             brask_icmd_get_fw_info got;
             memset(&got, 0, sizeof got);
             EXPECT_EQ(bcif_get_fw_info(dev, &got), 0);
             EXPECT_EQ(got.fw_version.MAJOR, 16);
             EXPECT_EQ(got.fw_version.MINOR, 35);
             EXPECT_EQ(got.fw_version.SUBMINOR, 2000);
             EXPECT_EQ(got.fw_version.Year, 0x2026);
             EXPECT_EQ(got.fw_version.Month, 0x11);
             EXPECT_EQ(got.fw_version.Day, 0x30);
             EXPECT_EQ(got.fw_version.Hour, 0x23);
             EXPECT_EQ(got.fw_version.Minutes, 0x59);
             EXPECT_EQ(got.fw_version.Seconds, 0x58);
             EXPECT_EQ(got.hash_signature, 0xbeef);
             // Fixed words that check the layout itself: pack and unpack with the same mistake
             // would still agree with each other. 16 is 0x10 in the upper half of word 0; 35 is
             // 0x23 and 2000 is 0x7d0, which together make 0x002307d0.
             EXPECT_EQ(words[0], 0x00100000u);  // MAJOR
             EXPECT_EQ(words[1], 0x002307d0u);  // MINOR, SUBMINOR
             Expect e;
             return e.command(GET_FW_INFO, {}, words);
         }},
        {"RxSlicePacketInTwoPieces",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             std::vector<u_int32_t> packet = seq(250, 0x01000000u);  // 1000 bytes
             sim.fixture(FxRxPacket, {3, 1000}, packet);
             go();
             std::vector<u_int32_t> out(1024, 0xeeeeeeeeu);
             u_int32_t size = 0;
             // Only the low five bits of the slice count, so 0x103 asks for slice 3, the one the
             // fixture holds. The packet is fetched in pieces of 512 bytes: 1000 bytes need two,
             // which cover words 0 to 255 of the buffer. Words 250 to 255 are the zero tail of the
             // second piece, and the 768 words after it must keep their fill.
             EXPECT_EQ(bcif_read_rx_slice_packet(dev, 0x103, &size, reinterpret_cast<u_int8_t*>(out.data())), 0);
             EXPECT_EQ(size, 1000u);
             for (int i = 0; i < 250; ++i) EXPECT_EQ(out[i], packet[i]) << "word " << i;
             for (int i = 250; i < 256; ++i) EXPECT_EQ(out[i], 0u) << "word " << i;
             size_t untouched = 0;
             for (int i = 256; i < 1024; ++i) untouched += out[i] == 0xeeeeeeeeu;
             EXPECT_EQ(untouched, 768u) << "words past the packet's last piece were written";
             Expect e;
             for (u_int32_t off = 0; off < 1024; off += 512) {
                 std::vector<u_int32_t> req(131, 0);
                 req[129] = 3;  // slice in the low five bits of byte 519
                 // The piece's byte offset is in the upper half and its length in the lower:
                 // 0x00000200 for the first and 0x02000200 for the second.
                 req[130] = off << 16 | 512;
                 std::vector<u_int32_t> rep(128, 0);
                 // The second piece starts at word 128, so 250 - 128 = 122 words come from the
                 // packet and the last 6 stay zero. The bound on 250 also keeps the index inside
                 // `packet`.
                 for (u_int32_t i = 0; i < 128 && off / 4 + i < 250; ++i) rep[i] = packet[off / 4 + i];
                 rep.insert(rep.end(), {1000, 3, off << 16 | 512});
                 e.command(READ_RX_SLICE_PACKET, req, rep);
             }
             return e;
         }},
        {"RxSliceDescriptor",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             brask_hw_rxs_rxt_desc d;
             memset(&d, 0, sizeof d);
             d.qpn = 0xabcdef;
             d.psn = 0x123456;
             d.rkey = 0xfeedf00du;
             d.va_63_32 = 0x7f;
             d.va_31_0 = 0x1000;
             u_int8_t img[256] = {0};
             brask_hw_rxs_rxt_desc_pack(&d, img);
             sim.fixture(FxRxDesc, {4, 2}, Sim::wire_words(img, 256));
             go();
             brask_icmd_read_rx_slice_desc rec;
             memset(&rec, 0, sizeof rec);
             rec.slice = 4;
             rec.desc_type = 2;
             EXPECT_EQ(bcif_read_rx_slice_desc(dev, &rec), 0);
             brask_hw_rxs_rxt_desc got;
             // The library hands the descriptor over as packed bytes, so the caller unpacks it in
             // a step of its own, as is done here. The slice and the descriptor type around it are
             // unpacked already.
             brask_hw_rxs_rxt_desc_unpack(&got, reinterpret_cast<const u_int8_t*>(&rec.desc));
             EXPECT_EQ(got.qpn, 0xabcdefu);
             EXPECT_EQ(got.psn, 0x123456u);
             EXPECT_EQ(got.rkey, 0xfeedf00du);
             EXPECT_EQ(got.va_31_0, 0x1000u);
             EXPECT_EQ(rec.slice, 4);
             EXPECT_EQ(rec.desc_type, 2);
             std::vector<u_int32_t> req(66, 0);
             req[64] = 4;
             req[65] = 2;
             std::vector<u_int32_t> rep = Sim::wire_words(img, 256);
             rep.insert(rep.end(), {4, 2});
             Expect e;
             return e.command(READ_RX_SLICE_DESC, req, rep);
         }},
        {"SxWorkQueueBuffer",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             sim.fixture(FxWqBuffer, {5, 17}, seq(16, 0x30000000u));
             go();
             brask_icmd_read_sx_wq_buffer rec;
             memset(&rec, 0, sizeof rec);
             rec.ec = 5;
             rec.wqe_idx = 17;
             EXPECT_EQ(bcif_read_wq_buffer(dev, &rec), 0);
             for (int i = 0; i < 16; ++i) EXPECT_EQ(rec.data[i], seq(16, 0x30000000u)[i]);
             std::vector<u_int32_t> req(18, 0);
             req[16] = 5;
             req[17] = 17;
             std::vector<u_int32_t> rep = seq(16, 0x30000000u);
             rep.insert(rep.end(), {5, 17});
             Expect e;
             return e.command(READ_WQ_BUFFER, req, rep);
         }},
        {"IcmDummyAddress",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             sim.fixture(FxDummyAddr, {0x1234, 5, 3, 0x11223344u, 0x55667788u}, {});
             go();
             brask_icmd_read_icm_dummy_addr rec;
             memset(&rec, 0, sizeof rec);
             rec.gvmi = 0x1234;
             rec.dummy_idx = 5;
             rec.hop_num = 3;
             EXPECT_EQ(bcif_read_icm_dummy_address(dev, &rec), 0);
             EXPECT_EQ(rec.dummy_addr, 0x1122334455667788ull);
             // The two address words are outputs and go out as zeros. Word 3 lies unused between
             // the inputs and the address, so the high half is word 4 and the low half word 5,
             // giving 0x1122334455667788.
             const std::vector<u_int32_t> req = {0x1234, 5, 3, 0, 0, 0, 0, 0};
             const std::vector<u_int32_t> rep = {0x1234, 5, 3, 0, 0x11223344u, 0x55667788u, 0, 0};
             Expect e;
             return e.command(READ_ICM_DUMMY_ADDRESS, req, rep);
         }},
        {"IcmResourceProperties",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             sim.fixture(FxResProp, {6}, {1, 2, 3, 4, 5, 6, 7, 8});
             go();
             brask_icmd_get_icm_res_prop rec;
             memset(&rec, 0, sizeof rec);
             rec.input_icm_type = 6;
             EXPECT_EQ(bcif_read_icm_res_prop(dev, &rec), 0);
             // The fixture's values run from 1 to 8 in reply order, so two fields that were
             // swapped or shifted by a word would show. In the reply they follow the type, which
             // comes back as word 0.
             EXPECT_EQ(rec.table_base_hi, 1u);
             EXPECT_EQ(rec.table_base_lo, 2u);
             EXPECT_EQ(rec.offset, 3u);
             EXPECT_EQ(rec.log2_stride, 4u);
             EXPECT_EQ(rec.log2_size, 5u);
             EXPECT_EQ(rec.log2_table_size, 6u);
             EXPECT_EQ(rec.dummy_idx, 7u);
             EXPECT_EQ(rec.sw_type, 8u);
             Expect e;
             return e.command(GET_ICM_RES_PROP, {6, 0, 0, 0, 0, 0, 0, 0, 0}, {6, 1, 2, 3, 4, 5, 6, 7, 8});
         }},
        {"SetCoretail",
         [](Sim& sim, bcif_dev_t* dev, const std::function<void()>& go) {
             go();
             brask_icmd_set_coretail rec{};
             rec.unit_mask = 0x8000000fu;
             rec.log_level = 3;
             EXPECT_EQ(bcif_set_coretail(dev, &rec), 0);
             EXPECT_EQ(rec.unit_mask, 0x8000000fu);
             EXPECT_EQ(rec.log_level, 3);
             Expect e;
             e.command(SET_CORETAIL, {0x8000000fu, 3}, {0x8000000fu, 3});
             // The reply only repeats the request, so the fields checked above would look right
             // even if the device had stored nothing. These two reads show what it really took
             // over.
             EXPECT_EQ(sim.get(CoretailMask), 0x8000000fu);
             EXPECT_EQ(sim.get(CoretailLevel), 3u);
             return e;
         }},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

// ---- errors and bounds ----

TEST_F(Mailbox, UnknownOpcodeReturnsStatusOneAndReadsNoReply) {
    open();
    for (int opcode : {0x1234, static_cast<int>(FLASH_REG_ACCESS)}) {
        sim->reset();
        sim->trace_start();
        // bcif_send_command takes plain bytes and converts nothing. On a little-endian host
        // 0x01020304 lies in memory as 04 03 02 01, and with the first byte highest it goes out as
        // 0x04030201.
        u_int32_t data[2] = {0x01020304u, 0};
        EXPECT_EQ(bcif_send_command(dev, opcode, data, 8, 0), BCIF_STATUS_INVALID_OPCODE) << opcode;
        const u_int32_t op = static_cast<u_int32_t>(opcode) << 16;
        Expect e;
        // The order a command must keep: readiness, semaphore, a look whether the mailbox is idle,
        // the opcode in the upper half of the control word, and then the data. Only after that may
        // the start bit be set, since the device acts on what is in the mailbox at that moment.
        e.r(kReady, 0).r(kSem, 0).r(kCtrl, 0).w(kCtrl, op).w(kMailbox, 0x04030201u).w(kMailbox + 4, 0);
        // The control word is read and written back with bit 0 added, which starts the command.
        // The next value, op | 0x100, has bit 0 clear again and status 1 from bit 8 up. It is read
        // once to see the end and once for the status; the semaphore is then freed with no read of
        // a reply.
        e.r(kCtrl, op).w(kCtrl, op | 1).r(kCtrl, op | 0x100).r(kCtrl, op | 0x100).w(kSem, 0);
        std::vector<Acc> t = sim->trace();
        EXPECT_EQ(t, e.v) << to_string(t);
    }
}

struct ErrorCase {
    const char* name;
    // Set after the open and before the trace starts, so they act on the one command under test
    // and do not show in its trace.
    std::vector<std::pair<Knob, u_int32_t>> knobs;
    int rc;
    // Checks of the trace and the recorded pauses.
    std::function<void(const std::vector<Acc>&, const Pauses&)> check;
    // Cases that end with their check take this default and ask for the queue that exists.
    // UnknownQueueIsBadParam alone gives another number, 2.
    u_int32_t q_num = 1;  // the fixture holds queue 1
};

class ErrorTest : public Mailbox, public ::testing::WithParamInterface<ErrorCase> {};

size_t count(const std::vector<Acc>& t, bool write, u_int32_t addr) {
    size_t n = 0;
    for (const Acc& a : t) n += a.write == write && a.addr == addr;
    return n;
}

size_t mailbox_writes(const std::vector<Acc>& t) {
    size_t n = 0;
    for (const Acc& a : t) n += a.write && a.addr >= kMailbox && a.addr < kMailbox + 0x400;
    return n;
}

TEST_P(ErrorTest, ReturnsTheCodeAndReleases) {
    const ErrorCase& c = GetParam();
    open();
    for (const auto& k : c.knobs) sim->set(k.first, k.second);
    brask_icmd_read_q_entry rec;
    // A recognisable fill for the 128 data words, so that a reply unpacked after a failure would
    // change them. The request fields are set over it, and the copy in `before` is taken after
    // that, right before the call.
    memset(&rec, 0xab, sizeof rec);
    sim->queue_entry(BCIF_QTYPE_SQ, 0, 1, 4, 0, seq(128, 1));
    sim->trace_start();
    rec.gvmi = 0;
    rec.q_type = BCIF_QTYPE_SQ;
    rec.q_num = c.q_num;
    rec.index = 0;
    const brask_icmd_read_q_entry before = rec;
    int rc = bcif_read_q_entry(dev, &rec);
    EXPECT_EQ(rc, c.rc) << bcif_err_str(rc);
    std::vector<Acc> t = sim->trace();
    c.check(t, pauses);
    if (c.rc != 0) {
        EXPECT_EQ(memcmp(rec.data, before.data, sizeof rec.data), 0) << "record unpacked after a failure";
        EXPECT_EQ(rec.q_num, before.q_num);
        EXPECT_EQ(rec.index, before.index);
    }
    // Whoever took the semaphore gave it back.
    if (count(t, false, kSem) && t.back().addr == kSem && t.back().write) {
        EXPECT_EQ(t.back().value, 0u);
    }
    EXPECT_EQ(sim->get(Violations), 0u);
}

const std::vector<ErrorCase>& error_cases() {
    static const std::vector<ErrorCase> cases = {
        {"NotReadyLeavesTheSemaphoreAlone",
         {{NotReady, 1}},
         BCIF_STATUS_ICMD_NOT_READY,
         [](const std::vector<Acc>& t, const Pauses&) {
             // The set top bit of the ready word means not ready. It is the only access: the
             // semaphore is not even read, so there is nothing to give back.
             EXPECT_EQ(t, (std::vector<Acc>{{false, kReady, 0x80000000u}})) << to_string(t);
         }},
        {"SemaphoreHeld256Reads",
         {{SemHoldReads, 256}},
         BCIF_STATUS_SEMAPHORE_TO,
         [](const std::vector<Acc>& t, const Pauses& p) {
             // One read of the ready word and 256 refused reads of the semaphore make 257. A pause
             // follows each refusal, the last one included, which gives the 256 back-offs below.
             EXPECT_EQ(t.size(), 257u) << to_string(t);
             EXPECT_EQ(count(t, false, kSem), 256u);
             EXPECT_EQ(count(t, true, kSem), 0u) << "a semaphore it never took was written";
             EXPECT_EQ(p.backoff.size(), 256u);
             for (u_int32_t ms : p.backoff) EXPECT_LT(ms, 20u);
             EXPECT_TRUE(p.poll.empty());
         }},
        {"SemaphoreFreeAtTheThirdAttempt",
         {{SemHoldReads, 2}},
         0,
         [](const std::vector<Acc>& t, const Pauses& p) {
             EXPECT_EQ(count(t, false, kSem), 3u);
             EXPECT_EQ(p.backoff.size(), 2u);
             EXPECT_EQ(t.back(), (Acc{true, kSem, 0}));
         }},
        {"BusyNeverClears",
         {{BusyPolls, kForever}},
         BCIF_STATUS_EXECUTE_TO,
         [](const std::vector<Acc>& t, const Pauses& p) {
             // Polls are the control reads after the start write.
             size_t start = 0;
             // Finds the write that set the start bit. `start` can stay 0 to mean none, because
             // the first access of a command is the read of the ready word and never this write.
             for (size_t i = 0; i < t.size(); ++i)
                 if (t[i].write && t[i].addr == kCtrl && (t[i].value & 1)) start = i;
             ASSERT_GT(start, 0u);
             size_t polls = 0;
             for (size_t i = start + 1; i < t.size(); ++i) polls += !t[i].write && t[i].addr == kCtrl;
             EXPECT_EQ(polls, 1024u);
             EXPECT_EQ(t.back(), (Acc{true, kSem, 0}));
             // The accesses up to and including the start write number start + 1; after them come
             // 1024 polls and the release. There is no status read, since the command never
             // finished.
             EXPECT_EQ(t.size(), start + 1 + 1024 + 1);
             // The first five polls follow one another without a pause, so 1024 polls leave 1019.
             // The pauses double from 1 ms to 8 ms and stay there: 1 + 2 + 4 + 1016 * 8 = 8135 ms,
             // the time limit of a command when the reads themselves cost nothing.
             ASSERT_EQ(p.poll.size(), 1019u);
             EXPECT_EQ(p.poll[0], 1u);
             EXPECT_EQ(p.poll[1], 2u);
             EXPECT_EQ(p.poll[2], 4u);
             for (size_t i = 3; i < p.poll.size(); ++i) ASSERT_EQ(p.poll[i], 8u) << "pause " << i;
             EXPECT_EQ(std::accumulate(p.poll.begin(), p.poll.end(), 0u), 8135u);
         }},
        {"BusyForTenPolls",
         {{BusyPolls, 10}},
         0,
         [](const std::vector<Acc>& t, const Pauses& p) {
             // One read to see that the mailbox is idle, one before the start bit is set, eleven
             // polls (ten busy, one done) and one for the status, 14 in all.
             EXPECT_EQ(count(t, false, kCtrl), 1u + 1u + 11u + 1u);
             // Five reads without a pause, then 1, 2, 4, 8, 8, 8 ms.
             EXPECT_EQ(p.poll, (std::vector<u_int32_t>{1, 2, 4, 8, 8, 8}));
         }},
        {"AnotherCommandRunning",
         {{BusyHeld, 1}},
         BCIF_STATUS_IFC_BUSY,
         [](const std::vector<Acc>& t, const Pauses&) {
             // Nothing of the running command is touched.
             EXPECT_EQ(shape(t), shape({{false, kReady, 0}, {false, kSem, 0}, {false, kCtrl, 0}, {true, kSem, 0}}))
                 << to_string(t);
             // The semaphore was taken before the running command was seen, so it goes back, but
             // this handle's request must not reach the mailbox, where it would overwrite the data
             // of the other command.
             EXPECT_EQ(mailbox_writes(t), 0u);
         }},
        {"FirmwareStatusThree",
         {{ForcedStatus, 3}},
         BCIF_STATUS_OPERATIONAL_ERROR,
         [](const std::vector<Acc>& t, const Pauses&) {
             // The status read is the last mailbox access: no reply is read.
             ASSERT_GE(t.size(), 2u);
             // The value is 0x80030300: the opcode in the upper half, status 3 in bits 8 to 15,
             // and the start bit clear because the command has ended.
             EXPECT_EQ(t[t.size() - 2], (Acc{false, kCtrl, 0x80030301u & ~1u}));
             EXPECT_EQ(t.back(), (Acc{true, kSem, 0}));
             for (const Acc& a : t) EXPECT_FALSE(!a.write && a.addr >= kMailbox && a.addr < kCtrl) << to_string(a);
         }},
        {"FirmwareStatusTwo",
         {{ForcedStatus, 2}},
         BCIF_STATUS_INVALID_CMD,
         [](const std::vector<Acc>& t, const Pauses&) {
             EXPECT_EQ(t.back(), (Acc{true, kSem, 0}));
         }},
        {"UnknownQueueIsBadParam",
         {},
         BCIF_STATUS_BAD_PARAM,
         [](const std::vector<Acc>& t, const Pauses&) {
             // This refusal comes from the device, so the semaphore was taken and must go back.
             // Arguments that the library itself refuses end with BCIF_STATUS_BAD_PARAMETERS
             // before any access, as LimitTest checks.
             EXPECT_EQ(t.back(), (Acc{true, kSem, 0}));
         },
         2},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorTest, ::testing::ValuesIn(error_cases()),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// ---- limits that protect the caller's buffers and the mailbox ----

struct LimitCase {
    const char* name;
    std::function<int(bcif_dev_t*, u_int8_t* buf)> call;
};

class LimitTest : public Mailbox, public ::testing::WithParamInterface<LimitCase> {};

// An argument that is out of range has to be refused before the ready word is read. The empty
// trace shows that the device was not involved, and the unbroken 0x5a fill shows that nothing was
// copied into the caller's buffer either.
TEST_P(LimitTest, BadParameterWithoutAnyAccess) {
    open();
    std::vector<u_int8_t> buf(4096 + 64, 0x5a);
    sim->trace_start();
    EXPECT_EQ(GetParam().call(dev, buf.data()), BCIF_STATUS_BAD_PARAMETERS);
    EXPECT_TRUE(sim->trace().empty());
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x5a) << "byte " << i;
}

const std::vector<LimitCase>& limit_cases() {
    // Several values lie just past a limit: 65 bytes where a context has 64, 65 words of host
    // memory where 64 fit. 0x100000001 would look like a valid length of 1 if it were cut to 32
    // bits before the check. 0x1020 is 32 bytes into a line, and 96 bytes are one line and a half.
    static const std::vector<LimitCase> cases = {
        {"CommandLongerThanTheArea",
         [](bcif_dev_t* d, u_int8_t* b) { return bcif_send_command(d, 0x8005, b, 772, 0); }},
        {"ReplyLongerThanTheArea",
         [](bcif_dev_t* d, u_int8_t* b) { return bcif_send_command_int(d, 0x8005, b, 4, 1024, 0); }},
        {"NegativeSize", [](bcif_dev_t* d, u_int8_t* b) { return bcif_send_command_int(d, 0x8005, b, -4, 4, 0); }},
        {"SizeNotWords", [](bcif_dev_t* d, u_int8_t* b) { return bcif_send_command_int(d, 0x8005, b, 4, 6, 0); }},
        {"WriteSizeNotWords", [](bcif_dev_t* d, u_int8_t* b) { return bcif_send_command(d, 0x8005, b, 10, 1); }},
        {"ContextOf65Bytes",
         [](bcif_dev_t* d, u_int8_t* b) { return bcif_read_context(d, BCIF_CTYPE_CQ, 0, 1, 65, b); }},
        {"WriteContextOf128Bytes",
         [](bcif_dev_t* d, u_int8_t* b) { return bcif_write_context(d, BCIF_CTYPE_CQ, 0, 1, 128, b); }},
        {"HostMemOf65Words", [](bcif_dev_t* d, u_int8_t* b) { return bcif_read_host_mem(d, 0, 0, 65, b); }},
        {"HostMemHugeLength",
         [](bcif_dev_t* d, u_int8_t* b) { return bcif_read_host_mem(d, 0, 0, 0x100000001ull, b); }},
        {"IcmAddressNotALine", [](bcif_dev_t* d, u_int8_t* b) { return bcif_read_icm(d, 0x1020, 64, b); }},
        {"IcmLengthNotALine", [](bcif_dev_t* d, u_int8_t* b) { return bcif_read_icm(d, 0x1000, 96, b); }},
        {"NoHandle", [](bcif_dev_t*, u_int8_t* b) { return bcif_read_context(nullptr, BCIF_CTYPE_CQ, 0, 1, 8, b); }},
        {"NoReplyBuffer", [](bcif_dev_t* d, u_int8_t*) { return bcif_send_command(d, 0x8005, nullptr, 4, 1); }},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitTest, ::testing::ValuesIn(limit_cases()),
                         [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

TEST_F(Mailbox, ZeroLengthIcmReadSendsNothing) {
    open();
    sim->trace_start();
    // Zero is a valid length, and with it the null buffer is accepted: the call succeeds and takes
    // no semaphore.
    EXPECT_EQ(bcif_read_icm(dev, 0x1000, 0, nullptr), 0);
    EXPECT_TRUE(sim->trace().empty());
}

// A packet of the largest size the device can report fills exactly 4096
// bytes, in eight pieces, and nothing past them.
TEST_F(Mailbox, RxPacketOfTheLargestSizeStopsAt4096Bytes) {
    open();
    sim->fixture(FxRxPacket, {1, 4095}, seq(1024, 0x01020304u));
    // An allocation of just this size lets a memory checker catch a write even one byte past the
    // end, which a larger buffer would hide.
    std::unique_ptr<u_int8_t[]> data(new u_int8_t[BCIF_MAX_RX_PACKET_SIZE]);  // exactly the documented size
    u_int32_t size = 0;
    sim->trace_start();
    EXPECT_EQ(bcif_read_rx_slice_packet(dev, 1, &size, data.get()), 0);
    EXPECT_EQ(size, 4095u);
    // 4096 / 512 = 8 pieces. Opening the device sends no command, so the count belongs to the
    // packet alone.
    EXPECT_EQ(sim->get(Commands), 8u);
    std::vector<u_int32_t> words(1024);
    memcpy(words.data(), data.get(), 4096);
    std::vector<u_int32_t> want = seq(1024, 0x01020304u);
    // The packet ends at 4095 bytes, one short of the last word's end. The last byte of a word on
    // the wire is its lowest, so that byte is expected as zero and the other three as sent.
    want[1023] &= 0xffffff00u;  // byte 4095 lies past the packet
    EXPECT_EQ(words, want);
}

// ---- the semaphore belongs to whoever took it ----

TEST_F(Mailbox, CloseAndReleaseFreeOnlyASemaphoreThisHandleTook) {
    // Another holds it: the release and the close write nothing, and the
    // holder's semaphore stays taken.
    auto closeWritesNothing = [this] {
        sim->trace_start();
        EXPECT_EQ(bcif_release_semaphore(dev), 0);
        bcif_close(dev);
        // Cleared so that TearDown does not close the same handle again.
        dev = nullptr;
        EXPECT_TRUE(sim->trace().empty()) << to_string(sim->trace());
        EXPECT_EQ(sim->get(SemState), 1u);
    };
    open();
    // Set directly in the simulator, so no handle of the library believes it is the owner.
    sim->set(SemState, 1);  // another process holds it
    closeWritesNothing();

    // Another client holds it and every attempt of this handle was refused:
    // the refusals make nothing this handle's, and only the holder frees it.
    sim->set(SemState, 0);
    // A second handle on the same `mfile`. Ownership is kept per handle: if it were kept per
    // `mfile`, closing `dev` would free what `holder` took.
    bcif_dev_t* holder = bcif_open(mf);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(bcif_take_semaphore(holder), 0);
    open();
    brask_icmd_get_boot_stage bs{};
    EXPECT_EQ(bcif_get_boot_stage(dev, &bs), BCIF_STATUS_SEMAPHORE_TO);
    closeWritesNothing();
    EXPECT_EQ(bcif_release_semaphore(holder), 0);
    EXPECT_EQ(sim->get(SemState), 0u);
    bcif_close(holder);

    // Taken by this handle: close gives it back.
    open();
    ASSERT_EQ(bcif_take_semaphore(dev), 0);
    EXPECT_EQ(sim->get(SemState), 1u);
    sim->trace_start();
    bcif_close(dev);
    dev = nullptr;
    // A single write of 0: close frees the semaphore that this handle took with
    // bcif_take_semaphore, without any command having run in between.
    EXPECT_EQ(sim->trace(), (std::vector<Acc>{{true, kSem, 0}}));
    EXPECT_EQ(sim->get(SemState), 0u);

    // The forced release still frees whatever holds it.
    sim->set(SemState, 1);
    open();
    // Unlike bcif_release_semaphore, this call does not ask who the owner is. It succeeds here on
    // a handle that took nothing.
    EXPECT_EQ(bcif_clear_semaphore(dev), 0);
    EXPECT_EQ(sim->get(SemState), 0u);
}

// ---- a stop the program asked for ends the wait for another agent ----

struct StopCase {
    const char* name;
    std::vector<std::pair<Knob, u_int32_t>> knobs;
    int rc;
    // Without a stop, a semaphore that stays taken is read 256 times. With one, a single refused
    // read ends the wait.
    size_t semReads;
    int polls;          // control reads after the start write; -1: never started
    size_t pollPauses;  // pauses between those reads
};
// Lets Google Test show the case by its name when it prints the parameter, in place of a dump of
// its bytes.
std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }

class StopTest : public Mailbox, public ::testing::WithParamInterface<StopCase> {
protected:
    void TearDown() override {
        // The stop check is set for the library as a whole, so one left behind would cut short the
        // semaphore waits of later tests.
        dvio_set_stop_check(nullptr, nullptr);
        Mailbox::TearDown();
    }
};

// With a stop asked for from the start: the wait for a semaphore another
// agent holds ends after its first refusal, with nothing taken. A command
// once started is waited for as without a stop, to its end or its time
// limit, and only then does the semaphore go back: given back earlier, it
// would hand the next user a mailbox still busy with this command.
TEST_P(StopTest, OnlyTheWaitForAnotherAgentEnds) {
    const StopCase& c = GetParam();
    open();
    for (const auto& k : c.knobs) sim->set(k.first, k.second);
    // Answers yes from the first question on, so the library meets the stop at the earliest place
    // where it asks.
    dvio_set_stop_check([](void*) { return 1; }, nullptr);
    sim->trace_start();
    brask_icmd_get_boot_stage bs{};
    const int rc = bcif_get_boot_stage(dev, &bs);
    dvio_set_stop_check(nullptr, nullptr);
    EXPECT_EQ(rc, c.rc) << bcif_err_str(rc);
    const std::vector<Acc> t = sim->trace();
    EXPECT_EQ(count(t, false, kSem), c.semReads) << to_string(t);
    // A refused attempt is normally followed by a pause. With a stop asked for, even that first
    // pause is left out.
    EXPECT_TRUE(pauses.backoff.empty());
    EXPECT_EQ(pauses.poll.size(), c.pollPauses);
    size_t start = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].write && t[i].addr == kCtrl && (t[i].value & 1)) start = i;
    }
    if (c.polls < 0) {
        EXPECT_EQ(start, 0u) << to_string(t);
        EXPECT_EQ(count(t, true, kSem), 0u) << "a semaphore it never took was written";
        return;
    }
    ASSERT_GT(start, 0u) << to_string(t);
    size_t polls = 0;
    for (size_t i = start + 1; i < t.size(); ++i) polls += !t[i].write && t[i].addr == kCtrl;
    // The count includes the final status read. With 40 busy polls it is 40 + 1 + 1 = 42, and the
    // 41 polls without that read leave 41 - 5 = 36 pauses. The stalled command has 1024 and no
    // status read, just as without a stop.
    EXPECT_EQ(polls, static_cast<size_t>(c.polls)) << to_string(t);
    EXPECT_EQ(t.back(), (Acc{true, kSem, 0})) << "the semaphore goes back";
    EXPECT_EQ(sim->get(SemState), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Stops, StopTest,
    ::testing::Values(
        StopCase{"SemaphoreHeldByAnother",     {{SemHoldReads, kForever}}, BCIF_STATUS_SEMAPHORE_TO, 1, -1,   0},
        StopCase{"StalledCommandToItsLimit",   {{BusyPolls, kForever}},    BCIF_STATUS_EXECUTE_TO,   1, 1024, 1019},
        StopCase{"SlowCommandToItsEnd",        {{BusyPolls, 40}},          0,                        1, 42,   36},
        StopCase{"CommandDoneInItsFirstPolls", {{BusyPolls, 3}},           0,                        1, 5,    0},
        StopCase{"NothingToWaitFor",           {},                         0,                        1, 2,    0}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });
// clang-format on

// ---- the back-off keeps its own random numbers ----

TEST_F(Mailbox, BackoffLeavesTheSharedRandomSequenceAlone) {
    open();
    // The two numbers that follow this seed are noted, and the seed is set again. If the back-off
    // called rand() or srand(), the two calls after the command would give other numbers than `a`
    // and `b`.
    srand(1234);
    const int a = rand(), b = rand();
    srand(1234);
    // Forty refusals stay below the limit of 256, so the command still succeeds, and they give
    // enough pauses to judge their spread.
    sim->set(SemHoldReads, 40);
    brask_icmd_get_boot_stage bs{};
    ASSERT_EQ(bcif_get_boot_stage(dev, &bs), 0);
    ASSERT_EQ(pauses.backoff.size(), 40u);
    EXPECT_EQ(rand(), a);
    EXPECT_EQ(rand(), b);
    // Pauses are spread over 0 to 19 ms, not all alike.
    u_int32_t lo = 20, hi = 0;
    for (u_int32_t ms : pauses.backoff) {
        EXPECT_LT(ms, 20u);
        lo = std::min(lo, ms);
        hi = std::max(hi, ms);
    }
    // One differing pause among the forty is enough. Clients that all waited equally long would
    // keep meeting at the semaphore.
    EXPECT_LT(lo, hi);
}

}  // namespace
