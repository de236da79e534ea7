// In-band access against the stand-in management-datagram library, which
// the test run puts first on LD_LIBRARY_PATH.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dvio.h"
#include "dvio_ib.h"
#include "ibmad_stub.h"
#include "support/files.h"
#include "support/mfile_ptr.h"

namespace {

// A test sets these process-wide, so any variable a new test uses has to be added here, or its
// value would leak into the tests that run after it in the same process. The IBSTUB_ names steer
// the stub library; the DVIO_ names are settings of the code under test.
const char* kEnv[] = {"DVIO_IB_TIMEOUT",  "DVIO_IB_RETRIES",    "DVIO_IB_VKEY", "DVIO_IB_SL",
                      "DVIO_IBMAD_DEBUG", "DVIO_SWRESET_TIMER", "IBSTUB_FAIL",  "IBSTUB_TRACE"};

void clear_env() {
    for (const char* v : kEnv) unsetenv(v);
}

using Handle = test_support::MfilePtr;

// Loads the stub itself to reach its control functions. For a library that is already loaded,
// dlopen returns the same copy with one more reference, so st shows the calls that the opened
// handles make.
class IbTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_env();
        // This reference also keeps the library, and with it the memory behind st, in place after
        // a handle is closed. IbNames depends on that when it reads st->closes after mf.reset().
        lib = dlopen("libibmad.so.5", RTLD_NOW);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto get = reinterpret_cast<ibstub_state* (*)()>(dlsym(lib, "ibstub_state_get"));
        ASSERT_NE(get, nullptr) << "the stand-in library is not first on LD_LIBRARY_PATH";
        reset = reinterpret_cast<void (*)()>(dlsym(lib, "ibstub_reset"));
        peek = reinterpret_cast<uint32_t (*)(uint32_t)>(dlsym(lib, "ibstub_cr_peek"));
        poke = reinterpret_cast<void (*)(uint32_t, uint32_t)>(dlsym(lib, "ibstub_cr_poke"));
        // Clears what earlier tests recorded and switched on, so that counts such as opens == 1
        // refer to this test alone.
        reset();
        st = get();
    }
    void TearDown() override {
        clear_env();
        // TearDown also runs when SetUp stopped at a failed assertion, so lib can be null here.
        // Handles are locals of the test bodies and are closed before this point. The reference
        // must be dropped, because IbUnwind requires the library to be unloaded when it starts.
        if (lib) dlclose(lib);
    }

    Handle open(const char* name) { return Handle(mopen(name)); }

    // Copies the recorded calls of one kind in the order they were made, so back() is the latest
    // one.
    std::vector<ibstub_call> calls(int fn) const {
        std::vector<ibstub_call> out;
        for (int i = 0; i < st->ncalls; ++i)
            if (st->calls[i].fn == fn) out.push_back(st->calls[i]);
        return out;
    }
    // CR requests (vendor calls of class 9 or SMPs of attribute 0xff50).
    std::vector<ibstub_call> cr_calls() const {
        // The result is a snapshot: a test that sends more requests has to call this again to see
        // them. The filter leaves out other traffic, such as the node query made during an open,
        // so the size can be compared with an exact number of CR requests.
        std::vector<ibstub_call> out;
        for (int i = 0; i < st->ncalls; ++i) {
            const ibstub_call& c = st->calls[i];
            if ((c.fn == IBSTUB_VENDOR_CALL && c.mgmt_class == 9) ||
                ((c.fn == IBSTUB_SMP_QUERY || c.fn == IBSTUB_SMP_SET) && c.attrid == 0xff50))
                out.push_back(c);
        }
        return out;
    }

    void* lib = nullptr;
    ibstub_state* st = nullptr;
    void (*reset)() = nullptr;
    uint32_t (*peek)(uint32_t) = nullptr;
    void (*poke)(uint32_t, uint32_t) = nullptr;
};

// ---- names and destinations ----

struct NameCase {
    const char* name;
    int dest;  // MAD_DEST
    const char* resolved;
    // Largest block in bytes that goes out as one request: 216 (54 dwords) for vendor calls, 56
    // (14 dwords) for SMPs.
    int chunk;
    const char* adapter;  // null: library default
    // 0 when the name gives no port.
    int port;
};

// Lets gtest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.name; }

class IbNames : public IbTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(IbNames, OpensTheDestinationFromTheLocalPort) {
    const NameCase& c = GetParam();
    auto mf = open(c.name);
    ASSERT_NE(mf, nullptr) << c.name;
    EXPECT_EQ(mf->tp, QDT_IB);
    EXPECT_EQ(st->resolved_dest, c.dest);
    EXPECT_STREQ(st->resolved, c.resolved);
    EXPECT_EQ(get_chunk_size(mf.get()), c.chunk);
    // With no adapter in the name the library must receive a null pointer, which makes it pick its
    // default, and not an empty string.
    EXPECT_EQ(st->open_dev_null, c.adapter == nullptr);
    if (c.adapter) {
        EXPECT_STREQ(st->open_dev, c.adapter);
    }
    EXPECT_EQ(st->open_port, c.port);
    // The classes have to be registered when the port is opened. 1 and 0x81 are the LID-routed and
    // directed-route subnet management classes; the CR vendor calls below use 9 and the software
    // reset uses 0x0a.
    ASSERT_EQ(st->open_nclasses, 4);
    EXPECT_EQ(st->open_classes[0], 1);
    EXPECT_EQ(st->open_classes[1], 0x81);
    EXPECT_EQ(st->open_classes[2], 0x0a);
    EXPECT_EQ(st->open_classes[3], 0x09);
    // These are the defaults, seen because SetUp has unset DVIO_IB_RETRIES and DVIO_IB_TIMEOUT.
    EXPECT_EQ(st->retries, 3);
    EXPECT_EQ(st->timeout, 1000);
    // Closes the handle early so that the port close can be counted while st is still valid.
    mf.reset();
    EXPECT_EQ(st->closes, 1);
}

// Dots in a directed route become commas, so "0.1.2" is resolved as "0,1,2". The port is the third
// comma field and may be hexadecimal. The lid- rows expect 216 since they leave the node ids as
// ibstub_reset set them; IbProbe covers the ids that move such names to 56.
INSTANTIATE_TEST_SUITE_P(Prefixes, IbNames,
                         ::testing::Values(NameCase{"lid-5", IB_DEST_LID, "5", 216, nullptr, 0},
                                           NameCase{"lid_noinit-5", IB_DEST_LID, "5", 216, nullptr, 0},
                                           NameCase{"iblid-7", IB_DEST_LID, "7", 56, nullptr, 0},
                                           NameCase{"ibdr-0.1.2", IB_DEST_DRPATH, "0,1,2", 56, nullptr, 0},
                                           NameCase{"lid-9,hca_a,2", IB_DEST_LID, "9", 216, "hca_a", 2},
                                           NameCase{"lid-9,hca_b", IB_DEST_LID, "9", 216, "hca_b", 0},
                                           NameCase{"ibdr-0.3,hca_a,0x1", IB_DEST_DRPATH, "0,3", 56, "hca_a", 1}));

TEST_F(IbTest, BadPortAndBadPrefixAreRefusedWithTheirMessages) {
    testing::internal::CaptureStdout();
    errno = 0;
    // The port has to be a number to its last character: "2x" is refused and not read as 2.
    EXPECT_EQ(open("lid-5,hca_a,2x"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    mfile mf{};
    // Calls mib_open directly, since a failed mopen returns null and would leave no mfile in which
    // to check that ctx stayed null.
    EXPECT_EQ(mib_open("nolid-5", &mf, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mf.ctx, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-E- ibvsmad : Bad port number format (2x)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("-E- ibvsmad : Bad device argument for inband access\n"), std::string::npos) << out;
    // Both names are rejected while parsing, before any port is opened, so there is nothing to
    // close.
    EXPECT_EQ(st->opens, 0);
}

// Resolving comes after the port is open, so this failure path has to undo the open: one open, one
// close, and no handle for the caller.
TEST_F(IbTest, UnresolvedDestinationClosesThePort) {
    st->resolve_fails = 1;
    testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(open("lid-5"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-E- ibvsmad : can't resolve destination port 5\n"), std::string::npos) << out;
    EXPECT_EQ(st->opens, 1);
    EXPECT_EQ(st->closes, 1);
}

TEST_F(IbTest, PortThatCannotOpenKeepsTheLibrarysErrno) {
    // The field holds the errno value the stub fails with, not just a switch. ENODEV must reach
    // the caller and not be replaced by the EINVAL that other open failures give.
    st->open_fails = ENODEV;
    errno = 0;
    EXPECT_EQ(open("lid-5"), nullptr);
    EXPECT_EQ(errno, ENODEV);
}

// ---- the SMP support probe ----

struct ProbeCase {
    u_int32_t vendor, device;
    bool fails;
    // Tells the expected request kind as well: 56 means SMPs, 216 means vendor calls.
    int chunk;
};

// Prints the ids in hexadecimal, as in 2c9_c738, with a suffix that tells the no-answer case from
// the otherwise equal row.
std::ostream& operator<<(std::ostream& os, const ProbeCase& c) {
    return os << std::hex << c.vendor << "_" << c.device << (c.fails ? "_no_answer" : "");
}

class IbProbe : public IbTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(IbProbe, LidNamesUseSmpsOnlyForTheKnownIds) {
    const ProbeCase& c = GetParam();
    // The ids must be in place before the open, because the request kind is settled there: the
    // chunk size is already final when mopen returns.
    st->node_vendor_id = c.vendor;
    st->node_device_id = c.device;
    st->nodeinfo_fails = c.fails;
    auto mf = open("lid-3");
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(get_chunk_size(mf.get()), c.chunk);
    u_int32_t v = 0;
    // One word read gives exactly one CR request, and its kind has to agree with the chunk size
    // reported above.
    ASSERT_EQ(mread4(mf.get(), 0x100, &v), 4);
    auto cr = cr_calls();
    ASSERT_EQ(cr.size(), 1u);
    EXPECT_EQ(cr[0].fn, c.chunk == 56 ? IBSTUB_SMP_QUERY : IBSTUB_VENDOR_CALL);
}

// The two vendor ids are each paired with both device ids and give SMPs. Changing either id by one
// (0xc739, 0x2ca) falls back to vendor calls, and so does a node query without an answer, even
// though the ids set for it are known ones.
INSTANTIATE_TEST_SUITE_P(Ids, IbProbe,
                         ::testing::Values(ProbeCase{0x2c9, 0xc738, false, 56}, ProbeCase{0x2c9, 0x1011, false, 56},
                                           ProbeCase{0xf45214, 0xc738, false, 56},
                                           ProbeCase{0xf45214, 0x1011, false, 56}, ProbeCase{0x2c9, 0xc739, false, 216},
                                           ProbeCase{0x2ca, 0x1011, false, 216}, ProbeCase{0x2c9, 0xc738, true, 216}));

// ---- CR requests ----

TEST_F(IbTest, VendorReadCarriesKeyModifierAndDropsAddressBitsAbove23) {
    // The variable is the key the client sends; st->vkey below is the key the stub demands. Both
    // have to match for the read to succeed.
    setenv("DVIO_IB_VKEY", "0x1122334455667788", 1);
    st->vkey = 0x1122334455667788ull;
    poke(0xbcdef0, 0xcafe0001);
    auto mf = open("lid-5");
    ASSERT_NE(mf, nullptr);
    u_int32_t v = 0;
    ASSERT_EQ(mread4(mf.get(), 0x0abcdef0, &v), 4);
    EXPECT_EQ(v, 0xcafe0001u);
    auto cr = cr_calls();
    ASSERT_EQ(cr.size(), 1u);
    EXPECT_EQ(cr[0].method, 1u);
    EXPECT_EQ(cr[0].attrid, 0x50u);
    EXPECT_EQ(cr[0].oui, 0x1405u);
    EXPECT_EQ(cr[0].timeout, 0u);
    // Address 0x0abcdef0 loses its top byte and becomes 0xbcdef0. Its bits 16 to 23 (0xbc) go to
    // the top byte of the modifier, the count of 1 dword to bits 16 to 23, and the low half 0xdef0
    // stays in place: 0xbc01def0.
    EXPECT_EQ(cr[0].mod, 0xbc01def0u);
    const u_int8_t key[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The key fills the first eight data bytes, most significant byte first. The words follow at
    // offset 8, also big-endian, as the write below shows with 0x01020304 sent as 1, 2, 3, 4.
    EXPECT_EQ(memcmp(cr[0].data, key, 8), 0);

    ASSERT_EQ(mwrite4(mf.get(), 0x20, 0x01020304), 4);
    cr = cr_calls();
    ASSERT_EQ(cr.size(), 2u);
    EXPECT_EQ(cr[1].method, 2u);
    const u_int8_t word[4] = {1, 2, 3, 4};
    EXPECT_EQ(memcmp(cr[1].data + 8, word, 4), 0);
    EXPECT_EQ(peek(0x20), 0x01020304u);
}

TEST_F(IbTest, WrongKeyFailsWithTheReadMessage) {
    // With DVIO_IB_VKEY unset the client does not send the key 7. The open still succeeds, so a
    // key mismatch comes to light only at the first CR request.
    st->vkey = 7;
    auto mf = open("lid-5");
    ASSERT_NE(mf, nullptr);
    testing::internal::CaptureStdout();
    u_int32_t v = 0;
    errno = 0;
    EXPECT_EQ(mread4(mf.get(), 0x10, &v), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mwrite4(mf.get(), 0x10, 1), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-E- ibvsmad : cr access read to Lid 5 failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("-E- ibvsmad : cr access write to Lid 5 failed\n"), std::string::npos) << out;
}

TEST_F(IbTest, SmpRequestsEncodeTheCountInSixBits) {
    poke(0x1000, 0xa5a5a5a5);
    auto mf = open("iblid-4");
    ASSERT_NE(mf, nullptr);
    u_int32_t words[14] = {0};
    ASSERT_EQ(mib_readblock(mf.get(), 0x1000, words, 56), 56);
    EXPECT_EQ(words[0], 0xa5a5a5a5u);
    auto cr = cr_calls();
    ASSERT_EQ(cr.size(), 1u);
    EXPECT_EQ(cr[0].fn, IBSTUB_SMP_QUERY);
    EXPECT_EQ(cr[0].attrid, 0xff50u);
    // 56 bytes are 14 dwords, so the count 0x0e stands from bit 16 up and the address 0x1000 fills
    // the low half. Unlike the vendor modifier, the count field is six bits wide here.
    EXPECT_EQ(cr[0].mod, 0x000e1000u);
    u_int32_t w = 0x11223344;
    ASSERT_EQ(mib_writeblock(mf.get(), 0x2000, &w, 4), 4);
    EXPECT_EQ(cr_calls().back().fn, IBSTUB_SMP_SET);
    EXPECT_EQ(peek(0x2000), 0x11223344u);
}

struct ChunkCase {
    const char* name;
    int total;
    // Dwords the request kind carries at most in one chunk: 54 for vendor calls, 14 for SMPs.
    int chunk_dwords;
};

std::ostream& operator<<(std::ostream& os, const ChunkCase& c) { return os << c.name << "_" << c.total; }

class IbChunks : public IbTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(IbChunks, BlocksGoInChunksOfTheRequestKind) {
    const ChunkCase& c = GetParam();
    // Fills the device with a different value per word, so that a chunk read from the wrong offset
    // or stored in the wrong place shows up in the comparison.
    for (int i = 0; i < c.total / 4; ++i) poke(0x4000 + 4 * i, 0x100 + i);
    auto mf = open(c.name);
    ASSERT_NE(mf, nullptr);
    std::vector<u_int32_t> buf(c.total / 4);
    ASSERT_EQ(mread4_block(mf.get(), 0x4000, buf.data(), c.total), c.total);
    for (int i = 0; i < c.total / 4; ++i) ASSERT_EQ(buf[i], static_cast<u_int32_t>(0x100 + i)) << i;
    auto cr = cr_calls();
    // Rounds up. 440 bytes are 110 dwords, and (110 + 53) / 54 gives 3 requests of 54, 54 and 2
    // dwords.
    const int n = (c.total / 4 + c.chunk_dwords - 1) / c.chunk_dwords;
    ASSERT_EQ(static_cast<int>(cr.size()), n);
    for (int i = 0; i < n; ++i) {
        const int left = c.total / 4 - i * c.chunk_dwords;
        // All addresses used here are below 0x10000, so their upper bits are zero and bits 16 to
        // 23 hold just the count, for both kinds of modifier.
        EXPECT_EQ((cr[i].mod >> 16) & 0xff, static_cast<u_int32_t>(left < c.chunk_dwords ? left : c.chunk_dwords));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IbChunks,
                         ::testing::Values(ChunkCase{"lid-5", 216, 54}, ChunkCase{"lid-5", 440, 54},
                                           ChunkCase{"iblid-5", 56, 14}, ChunkCase{"iblid-5", 120, 14}));

// mib_readblock sends a single request and refuses what does not fit, while mread4_block splits.
// The vendor limit is 56 dwords, two more than the 54-dword chunk, so 224 bytes pass and 228 fail.
// For SMPs limit and chunk are both 14 dwords, so 15 fail.
TEST_F(IbTest, AlignmentAndDwordLimits) {
    auto mf = open("lid-5");
    ASSERT_NE(mf, nullptr);
    auto smp = open("iblid-6");
    ASSERT_NE(smp, nullptr);
    u_int32_t buf[64] = {0};
    testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(mib_readblock(mf.get(), 0, buf, 6), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mib_readblock(mf.get(), 0, buf, 57 * 4), -1);
    EXPECT_EQ(mib_readblock(smp.get(), 0, buf, 15 * 4), -1);
    EXPECT_EQ(mib_readblock(mf.get(), 0, buf, 56 * 4), 56 * 4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-E- ibvsmad : Size must be 4 aligned, got 6\n"), std::string::npos) << out;
    EXPECT_NE(out.find("-E- ibvsmad : size (57) is too big, maximum num of dwords is 56\n"), std::string::npos) << out;
    EXPECT_NE(out.find("-E- ibvsmad : size is too big, maximum number of dwords is 14\n"), std::string::npos) << out;
}

TEST_F(IbTest, BlockWriteLeavesTheCallersDataAlone) {
    st->set_answer_zero = 1;  // the device's answer to a Set is not an echo
    auto mf = open("lid-5");
    ASSERT_NE(mf, nullptr);
    u_int32_t data[4] = {0x10, 0x20, 0x30, 0x40};
    ASSERT_EQ(mwrite4_block(mf.get(), 0x300, data, 16), 16);
    EXPECT_EQ(data[0], 0x10u);
    EXPECT_EQ(data[3], 0x40u);
    // The fourth word lies at 0x300 + 12 = 0x30c. Finding it there shows the caller's values were
    // sent, though the answer held other data.
    EXPECT_EQ(peek(0x30c), 0x40u);
}

// ---- environment ----

TEST_F(IbTest, TimeoutRetriesAndDebugLevel) {
    setenv("DVIO_IB_TIMEOUT", "250", 1);
    setenv("DVIO_IB_RETRIES", "7", 1);
    setenv("DVIO_IBMAD_DEBUG", "3", 1);
    // ibdebug is a global of the library, not part of st. The test zeroes it before the open, so
    // that a 3 can come only from the variable, and again at the end, so that the level does not
    // carry over.
    int* dbg = static_cast<int*>(dlsym(lib, "ibdebug"));
    ASSERT_NE(dbg, nullptr);
    *dbg = 0;
    auto mf = open("lid-5");
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(st->timeout, 250);
    EXPECT_EQ(st->retries, 7);
    EXPECT_EQ(*dbg, 3);
    *dbg = 0;
}

struct SlCase {
    const char* name;
    const char* sl;
    int expect;
    // Whether the open has to complain on stderr that the value cannot be parsed.
    bool message;
};

std::ostream& operator<<(std::ostream& os, const SlCase& c) { return os << c.name << "_" << c.sl; }

class IbSl : public IbTest, public ::testing::WithParamInterface<SlCase> {};

TEST_P(IbSl, ServiceLevelOnlyForVendorRequests) {
    const SlCase& c = GetParam();
    setenv("DVIO_IB_SL", c.sl, 1);
    // The capture spans the open alone, so the message has to come from there and not from the
    // first request.
    testing::internal::CaptureStderr();
    auto mf = open(c.name);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(mf, nullptr);
    u_int32_t v;
    ASSERT_EQ(mread4(mf.get(), 0, &v), 4);
    EXPECT_EQ(cr_calls().back().sl, c.expect);
    EXPECT_EQ(err.find("-E- Failed to parse env var DVIO_IB_SL (") != std::string::npos, c.message) << err;
}

// A value with trailing text such as "5x" counts as unusable: the level stays 0 and the message
// appears. With an iblid- name a valid 5 still leaves the SMP at level 0, without a message.
INSTANTIATE_TEST_SUITE_P(Levels, IbSl,
                         ::testing::Values(SlCase{"lid-5", "5", 5, false}, SlCase{"lid-5", "0x3", 3, false},
                                           SlCase{"lid-5", "5x", 0, true}, SlCase{"iblid-5", "5", 0, false}));

// ---- software reset ----

struct ResetCase {
    const char* timer;  // null: unset
    // Seconds until the reset, as sent in the request.
    unsigned delay;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const ResetCase& c) { return os << (c.timer ? c.timer : "unset"); }

class IbReset : public IbTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(IbReset, ResetDelayFromTheTimer) {
    const ResetCase& c = GetParam();
    if (c.timer) setenv("DVIO_SWRESET_TIMER", c.timer, 1);
    auto mf = open("lid-5");
    ASSERT_NE(mf, nullptr);
    // Capturing starts after the open, so the exact comparison below covers just what msw_reset
    // prints.
    testing::internal::CaptureStderr();
    EXPECT_EQ(msw_reset(mf.get()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st->resets, 1);
    EXPECT_EQ(st->reset_delay, c.delay);
    // The reset is the last vendor call made. It is a Set (method 2) in class 0x0a, apart from CR
    // access in class 9, and the delay travels as the attribute modifier.
    auto v = calls(IBSTUB_VENDOR_CALL);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back().mgmt_class, 0x0au);
    EXPECT_EQ(v.back().method, 2u);
    EXPECT_EQ(v.back().attrid, 0x12u);
    EXPECT_EQ(v.back().oui, 0x1405u);
    EXPECT_EQ(v.back().mod, c.delay);
    EXPECT_EQ(err, c.message);
}

// Unset gives 15 seconds without a word, while a usable value is confirmed on stderr. "0x10" is
// read as 16, and "9s" is ignored as a whole: the delay is 15 again, not 9.
INSTANTIATE_TEST_SUITE_P(
    Timers, IbReset,
    ::testing::Values(ResetCase{nullptr, 15, ""}, ResetCase{"30", 30, "-I- Set reset timer to 30 seconds\n"},
                      ResetCase{"0x10", 16, "-I- Set reset timer to 16 seconds\n"},
                      ResetCase{"9s", 15, "-W- Bad DVIO_SWRESET_TIMER env var format. Ignoring\n"}));

TEST_F(IbTest, ManagedSwitchRefusesTheResetAndSendsNothing) {
    // The stub now reports an enhanced port 0, which marks a switch that can be managed through
    // that port.
    st->enhanced_port0 = 1;
    auto mf = open("lid-5");
    ASSERT_NE(mf, nullptr);
    errno = 0;
    EXPECT_EQ(msw_reset(mf.get()), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(st->resets, 0);
    // Other vendor calls are allowed; what must not appear is one in the reset class 0x0a.
    // Together with resets == 0 this shows that the refusal comes before sending.
    for (const ibstub_call& c : calls(IBSTUB_VENDOR_CALL)) EXPECT_NE(c.mgmt_class, 0x0au);
}

TEST_F(IbTest, FailedResetRequestFails) {
    st->reset_fails = 1;
    auto mf = open("lid-5");
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(msw_reset(mf.get()), -1);
}

// ---- register-access SMPs ----

TEST_F(IbTest, RegisterAccessSendsTheDataAsAnSmpSet) {
    // Switches on the canned answer, so the 0x5a bytes set next can be told apart from the data
    // sent, which counts up from 0.
    st->reg_answer_set = 1;
    memset(st->reg_answer, 0x5a, sizeof st->reg_answer);
    auto mf = open("lid-5");
    ASSERT_NE(mf, nullptr);
    u_int8_t data[64];
    for (int i = 0; i < 64; ++i) data[i] = static_cast<u_int8_t>(i);
    EXPECT_EQ(maccess_reg_mad(mf.get(), data), 0);
    auto s = calls(IBSTUB_SMP_SET);
    // Exactly one Set, so the open itself must not send any.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].attrid, 0xff52u);
    EXPECT_EQ(s[0].mod, 0u);
    EXPECT_EQ(s[0].timeout, 0u);
    // The last of the 64 bytes arrived, so the whole buffer was sent.
    EXPECT_EQ(s[0].data[63], 63);
    EXPECT_EQ(data[0], 0x5a);  // the answer comes back in place
    st->reg_fails = 1;
    EXPECT_EQ(maccess_reg_mad(mf.get(), data), -1);
}

// ---- unwinding a failed open ----

struct UnwindCase {
    const char* step;
    int err;
    // True when the failing step comes after the port was opened, so that the cleanup has to close
    // it.
    bool closes_port;
};

std::ostream& operator<<(std::ostream& os, const UnwindCase& c) { return os << c.step; }

// Not derived from IbTest on purpose: that fixture holds its own reference to the library, which
// would hide a missing dlclose. Without st, the failures are requested through the environment and
// the calls are read from a trace file.
class IbUnwind : public ::testing::TestWithParam<UnwindCase> {
protected:
    void TearDown() override { clear_env(); }
};

TEST_P(IbUnwind, FailedOpenUnloadsTheLibrary) {
    const UnwindCase& c = GetParam();
    clear_env();
    // RTLD_NOLOAD loads nothing and returns null unless the library is already in memory. A
    // reference left behind by an earlier test is reported here and not blamed on this case.
    ASSERT_EQ(dlopen("libibmad.so.5", RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded before the case";
    test_support::TempFile path("ibstub_trace");
    ASSERT_FALSE(path.path().empty());
    setenv("IBSTUB_TRACE", path.c_str(), 1);
    setenv("IBSTUB_FAIL", c.step, 1);
    testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(mopen("lid-5"), nullptr);
    EXPECT_EQ(errno, c.err);
    // Ends the capture and drops the text; the message of the resolve failure is checked in
    // IbTest.
    testing::internal::GetCapturedStdout();
    void* still = dlopen("libibmad.so.5", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the library stayed loaded";
    // A non-null result took a reference of its own, which has to be given back.
    if (still) dlclose(still);
    // The file outlives the library, whose in-memory records are gone once it is unloaded.
    const std::string trace = test_support::read_file(path.path());
    EXPECT_NE(trace.find("mad_rpc_open_port"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("mad_rpc_close_port") != std::string::npos, c.closes_port) << trace;
}

// When the open itself fails there is no port to close, and a close in the trace would be wrong.
// When resolving fails, the close has to be there.
INSTANTIATE_TEST_SUITE_P(Steps, IbUnwind,
                         ::testing::Values(UnwindCase{"open", ENODEV, false}, UnwindCase{"resolve", EINVAL, true}));

}  // namespace
