// The command line: every option row with its texts, values, refusals and
// the exit status they lead to, as one case table; the usage and trace
// usage texts whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "build_info.h"
#include "cmd_pars.h"
#include "ct_fixture.h"
#include "support/files.h"

namespace {

// The adjacent literals join at compile time, so the TOOLSET macros have to expand to string
// literals. This string also opens both usage texts below. Since strings at namespace scope in one
// file are initialised from top to bottom, it has to stay above them.
const std::string kVersion =
    "ZPU Trace Viewer (Veltrane Harbal), " TOOLSET_NAME " " TOOLSET_VERSION ", built on " TOOLSET_BUILD_DATE
    ", " TOOLSET_BUILD_TIME ". Git SHA Hash: " TOOLSET_GIT_SHA "\n";
// Shared by the short and the full usage, so a change to a device row here alters the expected
// output of the refusals and of --help together.
const std::string kTable =
    "usage: coretail [OPTIONS...] ZPU_NAME\n"
    "\n"
    "ZPU Names (per HCA): \n"
    "  Ferrox         :  sx0  sx1  rx0  rx1  qpc \n"
    "  Ferrox-3       :  sx0  sx1  rx0  rx1  qpc \n"
    "  Ferrox-3 Pro   :  sx0  sx1  rx0  rx1  qpc \n"
    "\n";
// Expected after the error line of a refused command line, where the status is 255. The full help
// ends in the option lines instead of this hint.
const std::string kShort = kVersion + kTable + "  Type --help|-h to get more information\n";
// The full help: the usage table, then the option lines.
const std::string kFull = kVersion + kTable + test_support::expected_text(TEST_EXPECTED_DIR "/help_options.txt");
// The trace usage prints in colour whatever the output is.
const std::string kTraceUsage = test_support::expected_text(TEST_EXPECTED_DIR "/trace_usage.txt");

std::string unknown(const std::string& arg) { return "(E0) Error(0): Unknown option " + arg + "\n" + kShort; }
// Covers three ways to lack a value: none follows (-d as the last argument), nothing stands after
// the equals sign (--device=), or the next word cannot serve as the value (-d -w).
std::string incomplete(const std::string& arg) {
    return "(E0) Error(0): Option " + arg + " is not complete\n" + kShort;
}
// The argument is quoted as it was typed, so a joined value appears in the message and a separate
// one does not: --start=abc is named whole, while -m 1y is named as -m.
std::string not_a_number(const std::string& arg) {
    return "(E0) Error(0): Option " + arg + ": value is not a number\n" + kShort;
}
// Also expected for numbers beyond 64 bits, so an overflow in the conversion itself has to end in
// this message and not in the one for text that is no number.
std::string too_big(const std::string& arg) {
    return "(E0) Error(0): Option " + arg + ": value does not fit in 32 bits\n" + kShort;
}

using Check = std::function<void(const config_t&)>;

// One row of the table. The status picks the path through the test: zero or more means a run
// compared by its exit status, -1 means that parsing alone has to succeed.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int status;  // exit status; -1: parsing goes on to the device
    // The whole expected output, compared exactly; empty for a command line that is accepted.
    std::string out;
    // Looks at the configuration or the trace table afterwards; null where the status and output
    // say enough.
    Check check;
};

// GoogleTest finds this by argument-dependent lookup and names the row in its messages; without it
// the parameter would be dumped as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// The lambda keeps the pointer and not a copy of the text, so callers have to pass something that
// outlives the table, as the string literals in the rows do.
Check device(const char* want) {
    return [want](const config_t& c) { EXPECT_STREQ(c.cr_dev, want); };
}

// The local static is built at the first call and lives to the end of the program, so the returned
// reference stays valid. Its rows copy the usage texts, which have to be initialised by then.
const std::vector<OptionCase>& option_cases() {
    // A short option takes its value joined, after an equals sign or as the next word; a long one
    // takes it after the equals sign. Hence --device /dev/x is incomplete while -d /dev/x is
    // accepted. A next word that starts with a dash is not taken as a value: -m -1 is refused as
    // incomplete, but -m=-1 gives 0xffffffff.
    static const std::vector<OptionCase> all = {
        {"NoArguments", {}, 255, "(E0) Error(0): ZPU_NAME was not specified\n" + kShort, nullptr},
        {"OnlyOptions", {"-w"}, 255, "(E0) Error(0): ZPU_NAME was not specified\n" + kShort, nullptr},
        {"Help", {"-h"}, 0, kFull, nullptr},
        {"HelpStopsBeforeBadArguments", {"sx0", "--help", "--bogus"}, 0, kFull, nullptr},
        {"OptionsBeforeHelpHaveActed", {"-d", "/dev/x", "-h"}, 0, kFull, device("/dev/x")},
        {"HelpDebugIsNotHelp", {"--help-debug", "sx0"}, 0, kTraceUsage, nullptr},
        {"Version", {"sx0", "-v"}, 0, kVersion, nullptr},
        {"VersionLong", {"--version"}, 0, kVersion, nullptr},
        {"LongDeviceWithSeparateValue", {"--device", "/dev/x", "sx0"}, 255, incomplete("--device"), nullptr},
        {"LongDeviceWithoutValue", {"--device=", "sx0"}, 255, incomplete("--device="), nullptr},
        {"LongDevice", {"--device=/dev/x", "sx0"}, -1, "", device("/dev/x")},
        {"ValueAfterFirstEquals", {"--device=a=b", "sx0"}, -1, "", device("a=b")},
        {"ShortDeviceSeparate", {"-d", "/dev/x", "sx0"}, -1, "", device("/dev/x")},
        {"ShortDeviceJoined", {"-d/dev/x", "sx0"}, -1, "", device("/dev/x")},
        {"ShortDeviceEquals", {"-d=/dev/x", "sx0"}, -1, "", device("/dev/x")},
        {"ShortDeviceLast", {"sx0", "-d"}, 255, incomplete("-d"), nullptr},
        {"ShortDeviceBeforeOption", {"-d", "-w", "sx0"}, 255, incomplete("-d"), nullptr},
        {"DefaultDevice", {"sx0"}, -1, "", device("/dev/qdt/zv4099_pci_cr0")},
        {"LaterNameWins", {"sx0", "rx1"}, -1, "", [](const config_t& c) { EXPECT_STREQ(c.ir_name, "rx1"); }},
        {"WaitIgnoresItsValue", {"--wait=1", "sx0"}, -1, "", [](const config_t& c) { EXPECT_TRUE(c.flags.wait); }},
        {"ShortWaitIgnoresTheRest", {"-wx", "sx0"}, -1, "", [](const config_t& c) { EXPECT_TRUE(c.flags.wait); }},
        {"StartNow",
         {"--start=now", "sx0"},
         -1,
         "",
         [](const config_t& c) {
             EXPECT_TRUE(c.flags.now);
             // The word "now" is kept apart from a number: the start filter stays off and the
             // number stays 0.
             EXPECT_FALSE(c.flags.start_valid);
             EXPECT_EQ(c.start_no, 0u);
         }},
        {"StartHex",
         {"--start=0x10", "sx0"},
         -1,
         "",
         [](const config_t& c) {
             EXPECT_TRUE(c.flags.start_valid);
             // The 0x prefix selects base 16, so 0x10 is 16; in the same way the mask 017 further
             // down is octal and gives 15.
             EXPECT_EQ(c.start_no, 16u);
         }},
        {"StartNotANumber", {"--start=abc", "sx0"}, 255, not_a_number("--start=abc"), nullptr},
        {"StartTrailingText", {"--start=10x", "sx0"}, 255, not_a_number("--start=10x"), nullptr},
        {"StartBeyond64Bits",
         {"--start=99999999999999999999", "sx0"},
         255,
         too_big("--start=99999999999999999999"),
         nullptr},
        {"MaskHex",
         {"--mask=0x10", "sx0"},
         -1,
         "",
         [](const config_t& c) {
             EXPECT_TRUE(c.flags.set_mask);
             EXPECT_EQ(c.trace_mask, 0x10u);
         }},
        {"MaskOctal", {"-m", "017", "sx0"}, -1, "", [](const config_t& c) { EXPECT_EQ(c.trace_mask, 15u); }},
        {"MaskMinusOneWraps",
         {"-m=-1", "sx0"},
         -1,
         "",
         [](const config_t& c) { EXPECT_EQ(c.trace_mask, 0xffffffffu); }},
        {"MaskLargest",
         {"--mask=0xffffffff", "sx0"},
         -1,
         "",
         [](const config_t& c) { EXPECT_EQ(c.trace_mask, 0xffffffffu); }},
        {"MaskOneAbove32Bits", {"--mask=0x100000000", "sx0"}, 255, too_big("--mask=0x100000000"), nullptr},
        {"MaskBeyond64Bits",
         {"--mask=0x1ffffffffffffffff", "sx0"},
         255,
         too_big("--mask=0x1ffffffffffffffff"),
         nullptr},
        {"MaskShortTooBig", {"-m", "4294967296", "sx0"}, 255, too_big("-m"), nullptr},
        {"MaskNegativeTooBig", {"-m=-4294967296", "sx0"}, 255, too_big("-m=-4294967296"), nullptr},
        {"MaskNotANumber", {"--mask=abc", "sx0"}, 255, not_a_number("--mask=abc"), nullptr},
        {"MaskShortNotANumber", {"-m", "1y", "sx0"}, 255, not_a_number("-m"), nullptr},
        {"MaskValueLooksLikeAnOption", {"-m", "-1", "sx0"}, 255, incomplete("-m"), nullptr},
        {"MaskHexWithoutDigits", {"--mask=0x", "sx0"}, 255, not_a_number("--mask=0x"), nullptr},
        {"DebugSetsLevels",
         {"--debug=D9T-", "sx0"},
         -1,
         "",
         [](const config_t&) {
             // The value is read as pairs of a code letter and a level: D9 sets entry 2 to 9, and
             // T- switches entry 3 off.
             EXPECT_EQ(xtrace_table[2].level, 9);
             EXPECT_EQ(xtrace_table[3].level, XTRACE_OFF);
             // A code that the value does not mention keeps its default level.
             EXPECT_EQ(xtrace_table[0].level, XTRACE_ALL);
         }},
        {"DebugUnknownCode",
         {"--debug=X5", "sx0"},
         -1,
         "",
         [](const config_t&) {
             // An unknown code is no refusal: parsing succeeds and the table keeps its defaults,
             // which are XTRACE_ALL for the first two entries and 2 for the rest.
             for (int i = 0; i < XTRACE_CODES; ++i) EXPECT_EQ(xtrace_table[i].level, i < 2 ? XTRACE_ALL : 2);
         }},
        {"DebugCodeWithoutLevel",
         {"--debug=D", "sx0"},
         -1,
         "",
         [](const config_t&) { EXPECT_EQ(xtrace_table[2].level, 2); }},
        {"DebugAllAndBadLevel",
         {"--debug=E-Dx", "sx0"},
         -1,
         "",
         [](const config_t&) {
             // E- takes effect although the pair after it is bad, and errors can be switched off
             // like other codes. The x is no level, so D stays at 2.
             EXPECT_EQ(xtrace_table[0].level, XTRACE_OFF);
             EXPECT_EQ(xtrace_table[2].level, 2);
         }},
        {"Color", {"-c", "sx0"}, -1, "", [](const config_t&) { EXPECT_EQ(xtrace_flags & 1u, 0u); }},
        {"Mmap", {"--mmap", "sx0"}, -1, "", [](const config_t& c) { EXPECT_FALSE(c.flags.nomap); }},
        {"NoddrAfterMmap", {"--mmap", "--noddr", "sx0"}, -1, "", [](const config_t& c) { EXPECT_TRUE(c.flags.nomap); }},
        {"NomapAfterMmap", {"--mmap", "--nomap", "sx0"}, -1, "", [](const config_t& c) { EXPECT_TRUE(c.flags.nomap); }},
        // Rows without a short form hold a blank: "- " is the first of them.
        {"BlankShortFormIsNomap",
         {"--mmap", "- ", "sx0"},
         -1,
         "",
         [](const config_t& c) { EXPECT_TRUE(c.flags.nomap); }},
        {"Flags",
         {"-l", "-D", "--no-propel", "sx0"},
         -1,
         "",
         [](const config_t& c) {
             EXPECT_TRUE(c.flags.nolock);
             EXPECT_TRUE(c.flags.dump_trc_buf);
             EXPECT_TRUE(c.flags.no_propeller);
             // An option that was not given has to stay clear, which shows that setting its
             // neighbours does not spill over.
             EXPECT_FALSE(c.flags.wait);
         }},
        {"UnknownLong", {"--unknown", "sx0"}, 255, unknown("--unknown"), nullptr},
        {"LongNameMustEndAtEquals", {"--helpme"}, 255, unknown("--helpme"), nullptr},
        {"UnknownShort", {"sx0", "-x"}, 255, unknown("-x"), nullptr},
        {"LoneDash", {"-", "sx0"}, 255, unknown("-"), nullptr},
        {"DoubleDash", {"--", "sx0"}, 255, unknown("--"), nullptr},
    };
    return all;
}

// CtFixture already brings the GoogleTest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class Options : public CtFixture, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(Options, Row) {
    const OptionCase& c = GetParam();
    if (c.status >= 0) {
        // Help, version and refused rows go through a whole run, because what they promise is an
        // exit status.
        EXPECT_EQ(run(c.args), c.status);
    } else {
        // Accepted rows are parsed and go no further, as this test sets up no device. The check
        // runs inside this block while argv still exists, in case a configuration field points
        // into its strings.
        test_support::Argv argv("coretail", c.args);
        EXPECT_EQ(parse_argv(argv.argc(), argv.argv()), 0);
        // Calling an empty std::function throws, hence the test before the call.
        if (c.check) c.check(ct.config);
    }
    EXPECT_EQ(out.text(), c.out);
    // Serves the row that gives -d before -h: the run ends with status 0 after the help, yet the
    // device name must already be stored.
    if (c.status >= 0 && c.check) c.check(ct.config);
}

// The row name becomes the last part of the test name, as in Table/Options.Row/Help. It therefore
// has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::ValuesIn(option_cases()),
                         [](const ::testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.name); });

// The numbers of --mask and --start at the edges of 32 bits: unsigned up to
// 0xffffffff, negative down to the signed 32-bit -0x80000000 (as its two's
// complement), nothing beyond either.
struct NumberCase {
    const char* name;
    // The number alone; the test puts --mask= or --start= in front of it.
    const char* text;
    bool fits;
    // Expected result in 32 bits; not looked at when the number does not fit.
    u_int32_t value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class Numbers : public CtFixture, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Numbers, MaskAndStart) {
    const NumberCase& c = GetParam();
    for (const std::string option : {"--mask=", "--start="}) {
        SCOPED_TRACE(option + c.text);
        // Both options run in one test, so the second one needs a fresh fixture: flags or output
        // left by --mask= would otherwise distort the checks for --start=.
        SetUp();
        const std::string arg = option + c.text;
        // Bound before parsing and read after it, so it has to refer to the field itself. That
        // holds while both fields have the same type; with different types it would bind to a
        // temporary holding the old value.
        const u_int32_t& got = option == "--mask=" ? ct.config.trace_mask : ct.config.start_no;
        if (!c.fits) {
            EXPECT_EQ(run({arg, "sx0"}), 255);
            EXPECT_EQ(out.text(), too_big(arg));
            // A refused number must not leave its option marked as given.
            EXPECT_FALSE(ct.config.flags.set_mask || ct.config.flags.start_valid);
            continue;
        }
        test_support::Argv argv("coretail", {arg, "sx0"});
        EXPECT_EQ(parse_argv(argv.argc(), argv.argv()), 0);
        EXPECT_EQ(out.text(), "");
        // Negative numbers come out modulo 2 to the 32: -2147483648 gives 0x80000000. One lower,
        // -2147483649 would wrap to 0x7fffffff, a plausible positive value, which is why it is
        // refused instead.
        EXPECT_EQ(got, c.value);
        EXPECT_TRUE(ct.config.flags.set_mask || ct.config.flags.start_valid);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Edges, Numbers, ::testing::Values(
    NumberCase{"Zero",                "0",            true,  0},
    NumberCase{"MinusZero",           "-0",           true,  0},
    NumberCase{"PlusLargest",         "+4294967295",  true,  0xffffffffu},
    NumberCase{"Largest",             "4294967295",   true,  0xffffffffu},
    NumberCase{"OneAbove",            "4294967296",   false, 0},
    NumberCase{"MinusOne",            "-1",           true,  0xffffffffu},
    NumberCase{"MinusOneHex",         "-0x1",         true,  0xffffffffu},
    NumberCase{"SignedLowest",        "-2147483648",  true,  0x80000000u},
    NumberCase{"SignedLowestHex",     "-0x80000000",  true,  0x80000000u},
    NumberCase{"BelowSigned",         "-2147483649",  false, 0},
    NumberCase{"BelowSignedHex",      "-0x80000001",  false, 0},
    NumberCase{"MinusLargestUnsigned","-4294967295",  false, 0},
    NumberCase{"MinusTwoTo32",        "-4294967296",  false, 0},
    NumberCase{"MinusBeyond64Bits",   "-99999999999999999999", false, 0}),
    [](const ::testing::TestParamInfo<NumberCase>& i) { return std::string(i.param.name); });
// clang-format on

// Diagnostics: colour only on a terminal (or with --color), the level in
// the prefix, thresholds per code.
TEST_F(CtFixture, XtraceLinesWithAndWithoutColour) {
    xtrace_init(true);
    xtrace('E', 0, "ZPU_NAME was not specified\n");
    // Level 3 lies above the default threshold of 2 for D, so nothing is printed.
    xtrace('D', 3, "hidden\n");
    // A level equal to the threshold still shows. This code has no word such as "Error(0): " after
    // its prefix.
    xtrace('T', 2, "shown %d\n", 7);
    // A code without a table entry prints nothing, even at level 0.
    xtrace('Q', 0, "no such code\n");
    xtrace_init(false);
    // Shown in spite of its level 4, since warnings have no threshold of 2 by default; with colour
    // now off, no escape sequences surround it.
    xtrace('W', 4, "Skip ...\n");
    // Comparing the whole output also proves that the D and Q lines left no trace. The colour
    // reset comes after the newline, because the newline belongs to the message text.
    EXPECT_EQ(out.text(),
              "\033[31;1m(E0) Error(0): ZPU_NAME was not specified\n\033[00m"
              "\033[34;1m(T2) shown 7\n\033[00m"
              "(W4) Warning(4): Skip ...\n");
}

}  // namespace
