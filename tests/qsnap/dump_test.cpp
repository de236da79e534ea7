// The dump driver over a hardware access that serves contexts from memory:
// the form check, the scan range, which failures stop a scan and which are
// skipped, the family test before semaphores are touched, and the memory
// dump's refusals.
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dump.h"
#include "fake_hw_access.h"
#include "norrel_hw_access.h"
#include "norrel_images.h"
#include "support/capture.h"

using namespace QSnap;
using test_support::capture_stdout;

namespace {

// Drives Dump over a FakeHwAccess and compares the printed text, the error text and the requests
// that reached the access with expected values. A test first loads images or failures into `hw`
// and adjusts `config`, then calls DumpFixture::run, which builds a Dump over both and turns
// exceptions into strings. The parameterized suites take inputs and expected results from a table
// and share one test body. `hw` keeps its records between runs within one test, while gtest builds
// a new fixture for the next test.
void validMkey(FakeHwAccess& hw, u_int32_t n) { hw.put(Kind::Mkey, n, devsim::mkey_image(0, 0, true).data()); }

class DumpFixture : public ::testing::Test {
protected:
    FakeHwAccess hw;
    Config config;
    // The starting point is a listing of mkey numbers on DeviceBrask. The output format, start
    // index and item count keep the defaults of Config until a test sets them.
    void SetUp() override {
        config.devicePath = "fake";
        config.devType = DeviceBrask;
        config.contextType = ContextType::MKC;
        config.dumpType = DumpType::PRINT_VALID_QPNS;
    }
    // A raw memory dump of `size` bytes at `address`.
    void memoryDump(u_int64_t address, u_int64_t size) {
        config.dumpType = DumpType::DUMP_ICM;
        config.format = FormatType::RAW;
        // Set apart from the address because 0 is an address too: FormCheck sets the flag with
        // address 0.
        config.addressSet = true;
        config.address = address;
        config.size = size;
    }
    // Runs the dump; returns what it printed, and the error text in `error`
    // (its kind in `kind`); "stopped" for a stop.
    std::string run(std::string* error = nullptr, QsnapException::Kind* kind = nullptr) {
        // Built anew on each call, so a test can change `config` between two runs. It stands
        // outside the try block: an exception from the constructor would go to gtest, not into
        // `error`.
        Dump dump(&hw, &config);
        std::string err;
        // The exceptions are caught inside the captured function, so capture_stdout returns
        // normally and the text printed before a failure is kept. The tests of partial output
        // depend on this.
        std::string out = capture_stdout([&] {
            try {
                dump.run();
            } catch (QsnapException& e) {
                err = e.what();
                // `kind` is written only when a QsnapException arrives. After a good run or a stop
                // the caller's value stands, so the caller has to initialize it.
                if (kind) {
                    *kind = e.kind();
                }
            } catch (StopRequested&) {
                err = "stopped";
            }
        });
        // A caller that passes no `error` states that the run must succeed: an error text then
        // fails the test here, but the output is still returned.
        if (error) {
            *error = err;
        } else {
            EXPECT_EQ("", err);
        }
        return out;
    }
};

struct FormCase {
    const char* label;
    DumpType::T dump;
    ContextType::T source;
    FormatType::T format;
    bool refused;
};

// WithParamInterface is used instead of TestWithParam because DumpFixture already derives from
// ::testing::Test, and TestWithParam would bring in a second Test base.
class FormCheck : public DumpFixture, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FormCheck, TextAndDwordOnlyForQueuesNumbersAndGroups) {
    const FormCase& c = GetParam();
    config.dumpType = c.dump;
    config.contextType = c.source;
    config.format = c.format;
    // A complete address and size keep the memory case from being refused for a missing range
    // instead of for its format.
    config.addressSet = true;
    config.address = 0;
    config.size = 64;
    std::string err;
    run(&err);
    if (c.refused) {
        EXPECT_EQ("QPs can not be printed in text format", err);
        // No context was read, so the format is checked before the device is asked for anything.
        EXPECT_TRUE(hw.reads.empty());
    } else {
        // An accepted format may still end in another error, so only this one text is ruled out.
        // The multicast case, for instance, runs on DeviceBrask, whose family has no MCG context.
        EXPECT_NE("QPs can not be printed in text format", err);
    }
}

// The refusal depends on the dump type and the source together: text passes for the number listing
// and for an MCG context, but not for a CQ context. The memory case gets the same message although
// no QP is involved.
INSTANTIATE_TEST_SUITE_P(
    Dump, FormCheck,
    ::testing::Values(FormCase{"context_text", DumpType::DUMP_CONTEXT, ContextType::CQ, FormatType::TEXT, true},
                      FormCase{"context_dw", DumpType::DUMP_CONTEXT, ContextType::CQ, FormatType::DWORD, true},
                      FormCase{"context_raw", DumpType::DUMP_CONTEXT, ContextType::CQ, FormatType::RAW, false},
                      FormCase{"scan_text", DumpType::DUMP_ALL_CONTEXTS, ContextType::MKC, FormatType::TEXT, true},
                      FormCase{"icm_text", DumpType::DUMP_ICM, ContextType::MKC, FormatType::TEXT, true},
                      FormCase{"numbers_text", DumpType::PRINT_VALID_QPNS, ContextType::MKC, FormatType::TEXT, false},
                      FormCase{"mcg_text", DumpType::DUMP_CONTEXT, ContextType::MCG, FormatType::TEXT, false}),
    [](const ::testing::TestParamInfo<FormCase>& i) { return std::string(i.param.label); });

TEST_F(DumpFixture, ScanOfFourNumbers) {
    validMkey(hw, 0x11);
    validMkey(hw, 0x13);
    // Four numbers from 0x10 end at 0x10 + 4 - 1 = 0x13. 0x10 and 0x12 have no image, so the fake
    // answers them with zeros: they are read but not listed, which gives four reads and two valid
    // contexts.
    config.startIndex = 0x10;
    config.numberOfItems = 4;
    EXPECT_EQ(
        "Numbers of valid contexts (in the range 0x10 - 0x13):\n"
        "gvmi 0000  index 0x000011\n"
        "gvmi 0000  index 0x000013\n"
        " -----------------------------------------\n"
        "Number of valid contexts: 2\n"
        " -----------------------------------------\n",
        run());
    EXPECT_EQ(4u, hw.reads.size());
}

// first + count - 1 is worked out in 64 bits: near the top of the number
// space it must not wrap below the first index.
TEST_F(DumpFixture, RangeNearTheTopDoesNotWrap) {
    hw.maxIndex = 0xffffffffu;
    config.startIndex = 0xfffffff8;
    // 0xfffffff8 + 0x10 - 1 is 0x100000007, which cut to 32 bits would be 7. The end is limited to
    // maxIndex instead, leaving 0xffffffff - 0xfffffff8 + 1 = 8 numbers to read.
    config.numberOfItems = 0x10;
    // The only valid context sits on the last number, so the test also shows that the end is
    // inclusive and that the loop finishes at the 32-bit maximum.
    validMkey(hw, 0xffffffffu);
    std::string out = run();
    EXPECT_EQ(0u, out.find("Numbers of valid contexts (in the range 0xfffffff8 - 0xffffffff):\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Number of valid contexts: 1\n"));
    EXPECT_EQ(8u, hw.reads.size());
}

TEST_F(DumpFixture, CountBeyondTheSpaceStopsAtTheLastNumber) {
    hw.maxIndex = 0x20;
    config.startIndex = 0x1e;
    // 0x1e + 100 - 1 is 0x81, beyond maxIndex, so only 0x1e, 0x1f and 0x20 are read. Cutting the
    // range short is not an error, and neither is finding no valid context, since run() is called
    // without an error pointer.
    config.numberOfItems = 100;
    std::string out = run();
    EXPECT_EQ(0u, out.find("Numbers of valid contexts (in the range 0x1e - 0x20):\n")) << out;
    EXPECT_EQ(3u, hw.reads.size());
}

// `error` is thrown for one context of the scan; `stops` tells whether it must end the scan or
// cost only that context.
struct ScanFailure {
    const char* label;
    QsnapException error;
    bool stops;
};

class ScanFailures : public DumpFixture, public ::testing::WithParamInterface<ScanFailure> {};

// An access that cannot be used ends the scan with its error; a context the
// device turned down or that cannot be decoded is skipped.
TEST_P(ScanFailures, StopOrSkip) {
    const ScanFailure& c = GetParam();
    validMkey(hw, 0x12);
    validMkey(hw, 0x13);
    // The failing number is the second of four, and both valid contexts lie behind it: a scan that
    // goes on finds two, one that stops finds none.
    hw.failures.emplace(0x11, c.error);
    config.startIndex = 0x10;
    config.numberOfItems = 4;
    std::string err;
    std::string out = run(&err);
    if (c.stops) {
        EXPECT_EQ(c.error.what(), err);
        // The reads are 0x10 and the failing 0x11, since the fake records a read before it throws
        // the scripted failure.
        EXPECT_EQ(2u, hw.reads.size());
        EXPECT_EQ(std::string::npos, out.find("Number of valid contexts"));
    } else {
        EXPECT_EQ("", err);
        EXPECT_EQ(4u, hw.reads.size());
        EXPECT_NE(std::string::npos, out.find("Number of valid contexts: 2\n")) << out;
    }
}

// The three BCIF_STATUS errors concern the access itself and stop the scan. The plain numbers 3
// and 255 are answers about one context and are skipped, as is an exception made from a text
// alone, without status or kind.
INSTANTIATE_TEST_SUITE_P(
    Dump, ScanFailures,
    ::testing::Values(
        ScanFailure{"semaphore_timeout",
                    NorrelCmdIfHwAccess::statusError("bcif_read_context", BCIF_STATUS_SEMAPHORE_TO), true},
        ScanFailure{"not_ready", NorrelCmdIfHwAccess::statusError("bcif_read_context", BCIF_STATUS_ICMD_NOT_READY),
                    true},
        ScanFailure{"cr_failure", NorrelCmdIfHwAccess::statusError("bcif_read_context", BCIF_STATUS_CR_FAIL), true},
        ScanFailure{"firmware_status", NorrelCmdIfHwAccess::statusError("bcif_read_context", 3), false},
        ScanFailure{"firmware_status_255", NorrelCmdIfHwAccess::statusError("bcif_read_context", 255), false},
        ScanFailure{"database_miss", QsnapException("Context::getFieldValue got NULL field (x, node: y) []"), false}),
    [](const ::testing::TestParamInfo<ScanFailure>& i) { return std::string(i.param.label); });

// ---- scans the device refuses ----

// Refusals by context number: [first, first + count) with `status`, or
// alternating `status` and `status` + 1.
struct Refusals {
    u_int32_t first;
    u_int32_t count;
    int status;
    // When set, even offsets from `first` get `status` and odd ones `status` + 1: four refusals
    // with status 3 become 3, 4, 3, 4.
    bool alternate;
};

struct RefusedScan {
    const char* label;
    u_int64_t maxIndex;
    // -1 leaves the start open, and the scan then begins at 0.
    int64_t start;
    // 0 sets no count, so only maxIndex bounds the scan: with maxIndex 1023 it covers 1024
    // numbers.
    u_int32_t num;
    std::vector<Refusals> refusals;
    std::vector<u_int32_t> valid;
    size_t reads;       // contexts asked for
    const char* error;  // "" when the scan ends well
};

class RefusedScans : public DumpFixture, public ::testing::WithParamInterface<RefusedScan> {};

// A refused context is skipped; a scan in which the device refused every
// context fails, and a long run of refusals with one status stops the scan
// there instead of asking for every other number of the space.
TEST_P(RefusedScans, SkipOrFail) {
    const RefusedScan& c = GetParam();
    hw.maxIndex = c.maxIndex;
    config.startIndex = c.start;
    config.numberOfItems = c.num;
    for (const Refusals& r : c.refusals) {
        for (u_int32_t i = 0; i < r.count; ++i) {
            // The condition groups as (r.alternate && i % 2), so without `alternate` each number
            // gets the plain status.
            const int status = r.alternate && i % 2 ? r.status + 1 : r.status;
            // emplace keeps an entry that is already there, so with overlapping ranges the first
            // one listed wins. The fake looks at failures before images, so a number that is also
            // in `valid` would still be refused.
            hw.failures.emplace(r.first + i, NorrelCmdIfHwAccess::statusError("bcif_read_context", status));
        }
    }
    for (u_int32_t n : c.valid) {
        validMkey(hw, n);
    }
    std::string err;
    // Starts as GENERAL so that SCAN_REFUSED below can only have come from the exception.
    QsnapException::Kind kind = QsnapException::GENERAL;
    std::string out = run(&err, &kind);
    EXPECT_EQ(c.error, err);
    if (*c.error) {
        EXPECT_EQ(QsnapException::SCAN_REFUSED, kind);
    }
    EXPECT_EQ(c.reads, hw.reads.size());
    // What was found is listed whatever the end.
    EXPECT_NE(std::string::npos, out.find("Number of valid contexts: " + std::to_string(c.valid.size()) + "\n")) << out;
}

// A long run is 1024 refusals in a row with the same status. After the answers for 0x10 and 0x11
// it covers 0x12 to 0x411, hence 2 + 1024 reads. An answered context ends a run: 1023 refusals, a
// valid context and two more refusals stop nothing. Changing statuses never build up a run, so
// 3000 numbers are read, and the message quotes the last status, 4 at the odd offset 0xbb7. If the
// 1024th refusal falls on the last index, nothing was left out and the message lacks "the scan
// stopped there".
INSTANTIATE_TEST_SUITE_P(
    Dump, RefusedScans,
    ::testing::Values(
        RefusedScan{"every_context_refused",
                    0xffffff,
                    0x10,
                    4,
                    {{0x10, 4, 3, false}},
                    {},
                    4,
                    "The device refused every context from 0x10 to 0x13 (bcif_read_context failed : "
                    "Operational error (error 0x3))"},
        RefusedScan{"every_context_refused_statuses_differ",
                    0xffffff,
                    0x10,
                    4,
                    {{0x10, 4, 3, true}},
                    {},
                    4,
                    "The device refused every context from 0x10 to 0x13 (bcif_read_context failed : "
                    "command interface bad param (error 0x4))"},
        RefusedScan{"one_refused_among_answers", 0xffffff, 0x10, 4, {{0x11, 1, 3, false}}, {0x12}, 4, ""},
        RefusedScan{"whole_space_refused_stops_after_a_long_run",
                    0x3fff,
                    -1,
                    0,
                    {{0, 0x4000, 3, false}},
                    {},
                    1024,
                    "The device refused every context from 0 to 0x3ff (bcif_read_context failed : Operational "
                    "error (error 0x3)); the scan stopped there"},
        RefusedScan{"long_run_after_a_valid_context",
                    0x3fff,
                    0x10,
                    0,
                    {{0x12, 0x2000, 3, false}},
                    {0x11},
                    2 + 1024,
                    "The device refused every context from 0x12 to 0x411 (bcif_read_context failed : Operational "
                    "error (error 0x3)); the scan stopped there"},
        RefusedScan{
            "run_one_short_of_long", 0xffffff, 0, 1026, {{0, 1023, 3, false}, {1024, 2, 3, false}}, {1023}, 1026, ""},
        RefusedScan{
            "statuses_that_keep_changing_do_not_stop",
            0xffffff,
            0,
            3000,
            {{0, 3000, 3, true}},
            {},
            3000,
            "The device refused every context from 0 to 0xbb7 (bcif_read_context failed : command interface bad "
            "param (error 0x4))"},
        RefusedScan{"run_ending_on_the_last_index",
                    1023,
                    0,
                    0,
                    {{0, 1024, 3, false}},
                    {},
                    1024,
                    "The device refused every context from 0 to 0x3ff (bcif_read_context failed : Operational error "
                    "(error 0x3))"}),
    [](const ::testing::TestParamInfo<RefusedScan>& i) { return std::string(i.param.label); });

// A semaphore time-out says what frees a semaphore a lost run left taken.
TEST(NorrelStatusError, TextAndKind) {
    // The negative status is printed as 32 bits, so -254 shows as 0xffffff02, while status()
    // returns it with its sign. The advice about the semaphore is part of what(); the firmware
    // status 2 below comes without it.
    QsnapException t = NorrelCmdIfHwAccess::statusError("bcif_read_context", -254);
    EXPECT_EQ(
        "bcif_read_context failed : timed out while trying to take semaphore (error 0xffffff02)\n"
        "-I- Another tool may be using the command interface. If none is running, a run that lost the device in the "
        "middle of a command left its semaphore taken: run the same qsnap command again with --clear_semaphore "
        "added (qsnap -d DEVICE <dump options> --clear_semaphore) to free it.",
        t.what());
    EXPECT_EQ(-254, t.status());
    EXPECT_EQ(QsnapException::ACCESS_FAILURE, t.kind());
    QsnapException f = NorrelCmdIfHwAccess::statusError("bcif_read_q_entry", 2);
    EXPECT_EQ("bcif_read_q_entry failed : Invalid cmd (error 0x2)", f.what());
    EXPECT_EQ(QsnapException::CONTEXT_REJECTED, f.kind());
}

TEST(HmaErrorText, UnknownCodesHaveAText) {
    // One code below zero and two above the known ones: each must give a text and not a null
    // pointer, so callers can print the result unchecked.
    for (int code : {-1, 15, 1000}) {
        ASSERT_NE(nullptr, hma_err2str(code));
        EXPECT_STREQ("Unknown error", hma_err2str(code)) << code;
    }
    // Guards against a function that passes the loop above by answering "Unknown error" to
    // everything.
    EXPECT_STRNE("Unknown error", hma_err2str(0));
}

TEST_F(DumpFixture, InvalidContextIsAnError) {
    config.dumpType = DumpType::DUMP_CONTEXT;
    config.contextType = ContextType::QP_SEND;
    config.format = FormatType::RAW;
    // No image is stored for 0x12, so the fake returns zeros and the context counts as invalid. A
    // scan passes over such a number silently; a dump of that one context reports it and prints
    // nothing.
    config.contextIndex = 0x12;
    std::string err;
    EXPECT_EQ("", run(&err));
    EXPECT_EQ("Qp (0x12) is invalid", err);
}

// --clear_semaphore on a kind the tool does not serve writes nothing.
TEST_F(DumpFixture, ClearSemaphoreChecksTheFamilyFirst) {
    config.clearSemaphore = true;
    config.devType = DeviceKurren;
    std::string err;
    run(&err);
    EXPECT_EQ("Unsupported Device", err);
    EXPECT_EQ(0, hw.clears);
    config.devType = DeviceBrask;
    // Same `hw` with a supported device: the single clear counted afterwards belongs to this run,
    // since the count was still 0 after the refused one.
    run();
    EXPECT_EQ(1, hw.clears);
}

struct FactoryCase {
    const char* label;
    dm_dev_id_t dev;
    ContextType::T source;
    DumpType::T dump;
    const char* error;
};

class Factories : public DumpFixture, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(Factories, RefusedCombinations) {
    const FactoryCase& c = GetParam();
    config.devType = c.dev;
    config.contextType = c.source;
    config.dumpType = c.dump;
    // RAW gets these cases past the format check, which would otherwise refuse the context dumps
    // before their own error could appear.
    config.format = FormatType::RAW;
    std::string err;
    run(&err);
    EXPECT_EQ(c.error, err);
}

// What is refused depends on the family: DeviceBrask gives the Norrel messages, while DeviceFenn,
// DeviceLomar and DeviceVexor give the Ferrox ones. DeviceKurren belongs to neither and fails even
// with the source and dump type that the fixture uses by default.
INSTANTIATE_TEST_SUITE_P(
    Dump, Factories,
    ::testing::Values(FactoryCase{"switch", DeviceKurren, ContextType::MKC, DumpType::PRINT_VALID_QPNS,
                                  "Unsupported Device"},
                      FactoryCase{"norrel_mcg", DeviceBrask, ContextType::MCG, DumpType::DUMP_CONTEXT,
                                  "MCG context is not supported for Norrel family"},
                      FactoryCase{"norrel_unknown", DeviceBrask, ContextType::UNKNOWN_CONTEXT_TYPE,
                                  DumpType::DUMP_CONTEXT, "Unknown context type"},
                      FactoryCase{"norrel_common_buffer", DeviceBrask, ContextType::QP_COMMON, DumpType::DUMP_WQ,
                                  "There is no buffer associated with common QP"},
                      FactoryCase{"norrel_full_buffer", DeviceBrask, ContextType::QP_FULL, DumpType::DUMP_WQ,
                                  "FullQp has no buffer associated with it"},
                      FactoryCase{"norrel_mkey_buffer", DeviceBrask, ContextType::MKC, DumpType::DUMP_WQ,
                                  "MKEY buffer not implemented"},
                      FactoryCase{"norrel_sxd_buffer", DeviceBrask, ContextType::SXDC, DumpType::DUMP_WQ,
                                  "SXDC has no buffer associated with it"},
                      FactoryCase{"ferrox_full", DeviceFenn, ContextType::QP_FULL, DumpType::DUMP_CONTEXT,
                                  "QP_Full context is not supported for Ferrox family"},
                      FactoryCase{"ferrox_mkey", DeviceLomar, ContextType::MKC, DumpType::DUMP_CONTEXT,
                                  "MKC context is not supported for Ferrox family"},
                      FactoryCase{"ferrox_sxd", DeviceVexor, ContextType::SXDC, DumpType::DUMP_CONTEXT,
                                  "SXD context is not supported for Ferrox family"}),
    [](const ::testing::TestParamInfo<FactoryCase>& i) { return std::string(i.param.label); });

TEST_F(DumpFixture, MemoryDumpFormat) {
    memoryDump(0x1000, 128);
    std::string want;
    // 128 bytes make two paragraphs of four 16-byte lines. The low byte of 0x1000 is 0, so the
    // byte at offset i holds i itself.
    for (int p = 0; p < 2; ++p) {
        for (int line = 0; line < 4; ++line) {
            char b[80];
            if (line == 0) {
                snprintf(b, sizeof b, "[0x%016x]    ", 0x1000 + 64 * p);
                want += b;
            } else {
                // Lines without an address are indented by its width: 20 characters for the
                // bracketed number plus four blanks.
                want += std::string(24, ' ');
            }
            for (int g = 0; g < 4; ++g) {
                int i = 64 * p + 16 * line + 4 * g;
                snprintf(b, sizeof b, "%02x%02x%02x%02x ", i, i + 1, i + 2, i + 3);
                want += b;
            }
            want += "\n";
        }
        want += "\n";
    }
    EXPECT_EQ(want, run());
}

// A size that is not a multiple of 64 is refused by the access before any
// buffer is allocated for it.
TEST_F(DumpFixture, MemoryDumpOfAnOddSizeAllocatesNothing) {
    // The size leaves a remainder of 1 when divided by 64. It is close to 2^64, so an attempt to
    // allocate it first would fail with a different error.
    memoryDump(0x1000, 0xffffffffffffff01ull);
    std::string err;
    EXPECT_EQ("", run(&err));
    EXPECT_EQ("refused", err);
    // The request reached the access with a null buffer and its full size, neither rounded nor cut
    // into blocks.
    EXPECT_EQ(nullptr, hw.icmData);
    EXPECT_EQ(0xffffffffffffff01ull, hw.icmSize);
}

// The dump text of `size` bytes of memory holding the low byte of each
// address, as one read of the whole range prints it.
std::string memoryText(u_int64_t address, u_int64_t size) {
    std::string want;
    char b[40];
    for (u_int64_t i = 0; i < size; ++i) {
        // Multiples of 64 are tested first because they are multiples of 16 as well and would
        // otherwise get blanks instead of the address.
        if (i % 64 == 0) {
            snprintf(b, sizeof b, "[0x%016llx]    ", static_cast<unsigned long long>(address + i));
            want += b;
        } else if (i % 16 == 0) {
            want += std::string(24, ' ');
        }
        snprintf(b, sizeof b, "%02x", static_cast<unsigned>((address + i) & 0xff));
        want += b;
        // The three endings add up: byte 63 closes a group, a line and a paragraph, giving a blank
        // and two newlines. The text ends cleanly only for sizes that are multiples of 64; size 0
        // gives an empty string.
        want += i % 4 == 3 ? " " : "";
        want += i % 16 == 15 ? "\n" : "";
        want += i % 64 == 63 ? "\n" : "";
    }
    return want;
}

struct IcmBlocksCase {
    const char* label;
    u_int64_t address;
    u_int64_t size;
    std::vector<std::pair<u_int64_t, u_int64_t>> reads;
};

// gtest finds this overload through the namespace of the type and prints the label; without it a
// case would be shown as raw bytes.
void PrintTo(const IcmBlocksCase& c, std::ostream* os) { *os << c.label; }

class IcmBlocks : public DumpFixture, public ::testing::WithParamInterface<IcmBlocksCase> {};

// Memory is read in blocks of at most 4 KiB and printed as it comes, the
// text the same as from one read of the whole range.
TEST_P(IcmBlocks, SameTextFromBoundedReads) {
    const IcmBlocksCase& c = GetParam();
    memoryDump(c.address, c.size);
    EXPECT_EQ(memoryText(c.address, c.size), run());
    // Compares addresses, sizes and order. 3 * 4096 + 64 bytes from 0x40000 take three full blocks
    // and one of 64 bytes at 0x43000; a dump of size 0 makes no request at all.
    EXPECT_EQ(c.reads, hw.icmReads);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Dump, IcmBlocks,
    ::testing::Values(
        IcmBlocksCase{"one_line",        0x40,    64,            {{0x40, 64}}},
        IcmBlocksCase{"one_block",       0x1000,  4096,          {{0x1000, 4096}}},
        IcmBlocksCase{"blocks_and_part", 0x40000, 3 * 4096 + 64, {{0x40000, 4096}, {0x41000, 4096}, {0x42000, 4096},
                                                                  {0x43000, 64}}},
        IcmBlocksCase{"nothing",         0x1000,  0,             {}}),
    [](const ::testing::TestParamInfo<IcmBlocksCase>& i) { return std::string(i.param.label); });
// clang-format on

// A dump of 1 TiB needs no more memory than a small one: what was read
// before a failing block is printed, then the error ends the run.
TEST_F(DumpFixture, HugeMemoryDumpPrintsWhatItReadBeforeAFailure) {
    memoryDump(0x1000, 1ull << 40);
    // Three blocks are served and the fourth request throws, so 3 * 4096 = 12288 bytes are
    // expected in the output.
    hw.icmFailAfter = 3;
    std::string err;
    EXPECT_EQ(memoryText(0x1000, 3 * 4096), run(&err));
    EXPECT_EQ("icm read failed", err);
    // The fake records a memory request only once it passes its checks, so the failing fourth is
    // not counted. ASSERT keeps back() from being called on an empty list.
    ASSERT_EQ(3u, hw.icmReads.size());
    EXPECT_EQ(4096u, hw.icmReads.back().second);
}

// A stop is not one failed context among others: the scan ends there,
// without its footer, and the stop reaches the program entry.
TEST_F(DumpFixture, StopEndsTheScanWithoutSkipping) {
    validMkey(hw, 0x11);
    config.startIndex = 0x10;
    config.numberOfItems = 8;
    // The fake throws the stop before recording the read, so only 0x10, 0x11 and 0x12 are counted.
    // The line for 0x11 is already out by then, because contexts are printed as they are found.
    hw.stopAt = 0x13;
    std::string err;
    EXPECT_EQ(
        "Numbers of valid contexts (in the range 0x10 - 0x17):\n"
        "gvmi 0000  index 0x000011\n",
        run(&err));
    EXPECT_EQ("stopped", err);
    EXPECT_EQ(3u, hw.reads.size());
}

TEST_F(DumpFixture, WholeMemoryDumpIsRefused) {
    config.dumpType = DumpType::DUMP_ICM;
    // Neither address nor size is set, unlike in memoryDump(), and that makes it a dump of the
    // whole memory. RAW keeps the format check from refusing it first.
    config.format = FormatType::RAW;
    std::string err;
    run(&err);
    EXPECT_EQ("dumping whole ICM is not supported yet", err);
}

}  // namespace
