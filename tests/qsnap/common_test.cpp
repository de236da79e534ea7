/*
 * Checks the small shared parts of qsnap: the defaults of a fresh device context, enumeration
 * values, number formatting, the exception type, the configuration check and the trace
 * registration. The first groups work on plain objects and need no device. The trace tests depend
 * on process-wide state, namely two environment variables and the running tracer, so each sets or
 * clears the variables before it creates a context, and the fixture resets both afterwards. The
 * last test runs the whole path from an ini file through a traced Config to the log text.
 */
#include "config.h"
#include "qsnap_common.h"
#include "qsnap_exception.h"
#include "support/files.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

using namespace QSnap;

namespace {

TEST(DeviceContext, FreshRecordHasItsDefaults) {
    // Declared without an initializer, so the values below have to come from the type itself.
    DeviceContext dc;
    EXPECT_EQ(11, dc.norrel.bcifContextType);
    EXPECT_EQ(0, dc.norrel.gvmi);
    EXPECT_EQ(0u, dc.norrel.address);
    EXPECT_EQ(0u, dc.norrel.pa);
    EXPECT_EQ(0u, dc.norrel.length);
    EXPECT_EQ(nullptr, dc.norrel.wqeData);

    EXPECT_EQ(0, dc.ferrox.src);
    EXPECT_EQ(0u, dc.ferrox.bufferBase);
    EXPECT_EQ(0u, dc.ferrox.startAddress);
    EXPECT_EQ(0u, dc.ferrox.bufferSize);
    EXPECT_FALSE(dc.ferrox.ctlkey);
    EXPECT_EQ(0u, dc.ferrox.memKey);
    EXPECT_FALSE(dc.ferrox.shrink);
    EXPECT_EQ(0, dc.ferrox.wqeBB);
    EXPECT_EQ(0, dc.ferrox.pd);
    EXPECT_EQ(0, dc.ferrox.numWqbbs);
    // Two defaults here are not zero-like: the lock is ignored unless a caller says otherwise, and
    // status starts at -1, so it differs from 0 before a request has set it.
    EXPECT_TRUE(dc.ferrox.ignoreLock);
    EXPECT_EQ(-1, dc.ferrox.status);

    EXPECT_EQ(0u, dc.consumerIndex);
    EXPECT_EQ(0u, dc.producerIndex);
    EXPECT_FALSE(dc.isConsumerIndex);
    EXPECT_FALSE(dc.isProducerIndex);
    EXPECT_EQ(0u, dc.contextIndex);
    EXPECT_EQ(nullptr, dc.contextData);
    EXPECT_EQ(0u, dc.contextOffset);
    EXPECT_EQ(0u, dc.contextSize);
    EXPECT_EQ(nullptr, dc.element);
    EXPECT_EQ(0u, dc.elementSize);
    EXPECT_EQ(0u, dc.elementOffset);
    EXPECT_EQ(0, dc.devType);
    EXPECT_EQ(0u, dc.qeIndex);
    EXPECT_EQ(FormatType::TEXT, dc.format);
}

TEST(Enumerations, ValuesWithTheirGapsAre32BitWide) {
    // Values that other code stores and compares; gaps are part of them.
    EXPECT_EQ(10, ContextType::UNKNOWN_CONTEXT_TYPE);
    EXPECT_EQ(6, DumpType::UNKNOWN_DUMP_TYPE);
    EXPECT_EQ(15, TransportServiceType::L2);
    EXPECT_EQ(3, TransportServiceType::UD);
    EXPECT_EQ(31, SendWqeOpcodeType::CONFIG_CMD);
    EXPECT_EQ(39, SendWqeOpcodeType::RCHECK_PSV);
    EXPECT_EQ(8, SendWqeOpcodeType::WRITE);
    // The width matters wherever such a value is stored in a 32-bit field.
    EXPECT_EQ(4u, sizeof(ContextType::T));
    EXPECT_EQ(4u, sizeof(SendWqeOpcodeType::T));
}

struct NumberTextCase {
    int32_t value;
    const char* hex;
    const char* dec;
};

class NumberText : public ::testing::TestWithParam<NumberTextCase> {};

// Hex shows the 32-bit two's complement pattern without a sign or leading zeros: -254 is
// 0x100000000 - 0xfe = 0xffffff02, and 255 is just 0xff.
TEST_P(NumberText, HexAndDecimal) {
    EXPECT_EQ(GetParam().hex, hexToString(GetParam().value));
    EXPECT_EQ(GetParam().dec, numToString(GetParam().value));
}

// INT32_MIN is the edge to keep: its magnitude does not fit in int32_t, so code that negates the
// value first would overflow.
INSTANTIATE_TEST_SUITE_P(Values, NumberText,
                         ::testing::Values(NumberTextCase{-254, "0xffffff02", "-254"},
                                           NumberTextCase{255, "0xff", "255"}, NumberTextCase{0, "0x0", "0"},
                                           NumberTextCase{-5, "0xfffffffb", "-5"},
                                           NumberTextCase{INT32_MIN, "0x80000000", "-2147483648"},
                                           NumberTextCase{INT32_MAX, "0x7fffffff", "2147483647"}));

TEST(QsnapExceptionTest, CarriesTheWholeTextFromEitherConstructor) {
    try {
        throw QsnapException(std::string("Qp (0x5) is invalid"));
    } catch (const QsnapException& e) {
        EXPECT_STREQ("Qp (0x5) is invalid", e.what_s());
        EXPECT_EQ("Qp (0x5) is invalid", e.what());
    }
    const char* text = "No device is given";
    QsnapException e(text);
    EXPECT_STREQ(text, e.what_s());
    // EXPECT_NE on two char pointers compares addresses, not text, which is what shows the copy
    // here.
    EXPECT_NE(text, e.what_s());  // a copy, not the caller's pointer
}

TEST(ConfigTest, CheckConfigNeedsADevice) {
    Config c;
    try {
        c.checkConfig();
        // FAIL records the failure and returns from the test, so a missing exception cannot go
        // unnoticed.
        FAIL() << "no exception";
    } catch (const QsnapException& e) {
        EXPECT_STREQ("No device is given", e.what_s());
    }
    // Any path will do: the check wants one to be given, and nothing here needs such a device to
    // exist.
    c.devicePath = "/dev/x";
    EXPECT_NO_THROW(c.checkConfig());
}

// ---- trace module

class TraceModule : public ::testing::Test {
protected:
    // Tracer and variables outlive a test, so without this a help or log setting would carry over
    // into the next one.
    void TearDown() override {
        ttrace_stop();
        unsetenv("TTRACE_HELP");
        unsetenv("TTRACE_CFG");
    }
};

TEST_F(TraceModule, HelpPrintsTheQsnapSectionAndAsksToEnd) {
    setenv("TTRACE_HELP", "1", 1);
    unsetenv("TTRACE_CFG");
    context_ptr ctx = ttrace_create_context();
    ::testing::internal::CaptureStdout();
    int rc = tt_reg_qsnap_app(ctx);
    std::string out = ::testing::internal::GetCapturedStdout();
    // 1 tells the program to end after printing the help; 0, as in the next test, tells it to go
    // on. The module is registered in both cases.
    EXPECT_EQ(1, rc);
    EXPECT_NE(0, tt_qsnap_id);
    EXPECT_NE(std::string::npos, out.find("[VERBOSITY.QSNAP]\nQSNAP_DEBUG = NO\n\n")) << out;
}

TEST_F(TraceModule, WithoutHelpGoesOnAndRegistersOnce) {
    unsetenv("TTRACE_HELP");
    unsetenv("TTRACE_CFG");
    context_ptr ctx = ttrace_create_context();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, tt_reg_qsnap_app(ctx));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    ttrace_module_id first = tt_qsnap_id;
    // A repeated registration returns the id already assigned and does not create a second module.
    EXPECT_EQ(first, tt_reg_qsnap(ctx));
}

TEST_F(TraceModule, EntryLineGoesToTheDebugClassOfQsnap) {
    test_support::TempDir dir("qsnap_trace");
    ASSERT_FALSE(dir.path().empty());
    std::string ini = dir.file("t.ini");
    std::string log = dir.file("t.log");
    // The log path goes into the ini file, so the file has to be written before the context is
    // created with TTRACE_CFG set.
    ASSERT_TRUE(test_support::write_file(ini, "LOG_FILE = " + log + "\n\n[VERBOSITY.QSNAP]\nQSNAP_DEBUG = YES\n"));
    setenv("TTRACE_CFG", ini.c_str(), 1);
    unsetenv("TTRACE_HELP");
    context_ptr ctx = ttrace_create_context();
    ASSERT_EQ(0, tt_reg_qsnap_app(ctx));
    {
        Config c;
        c.devicePath = "x";
        c.checkConfig();
    }
    // Stopping the tracer and flushing all output streams comes before the read, so that no entry
    // is still sitting in a buffer.
    ttrace_stop();
    fflush(nullptr);

    std::string text = test_support::read_file(log);
    // Each entry: "<time>.<usec>\tQSNAP.QSNAP_DEBUG: called function  (file config.cpp, line N)\n"
    const std::string head = "\tQSNAP.QSNAP_DEBUG: called function  (file config.cpp, line ";
    int lines = 0;
    // Searching on from at + 1 finds each further entry without meeting the same one again.
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        size_t p = at + head.size();
        size_t digits = 0;
        // The line number is skipped rather than compared, so edits to config.cpp do not break the
        // test. The cast is needed because isdigit is undefined for negative char values.
        while (p + digits < text.size() && isdigit(static_cast<unsigned char>(text[p + digits]))) {
            digits++;
        }
        EXPECT_GT(digits, 0u) << text;
        EXPECT_EQ(")\n", text.substr(p + digits, 2)) << text;
        lines++;
    }
    // Config is also destroyed before the tracer stops, so the count shows that its destructor
    // writes no such entry.
    EXPECT_EQ(2, lines) << text;  // the constructor and checkConfig
}

}  // namespace
