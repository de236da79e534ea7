/*
 * Checks how qsnap turns a command line into options, a Config, messages and a return code. One
 * group of cases runs the same arguments through CmdLineParser and through the external getopt
 * program, and compares options, values, stray words and diagnostics. A second group goes through
 * the real option handler and compares the resulting Config with the defaults plus the changes the
 * case names. Both groups parse through runParse, which captures the two output streams. The tests
 * at the end cover the legal-value texts, the usage pages, an unknown option name and the version
 * line.
 */
#include "build_info.h"
#include "cmdline_parser.h"
#include "config.h"
#include "expected_usage.h"
#include "support/argv.h"
#include "support/process.h"

#include <ctype.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace QSnap;

namespace {

// An option's long name and its value. The value is empty for a flag.
typedef std::pair<std::string, std::string> Call;

struct ParseOutcome {
    int rc;
    std::string out;
    std::string err;
};

// The two captures surround just the parse. Both must be fetched before returning, because gtest
// allows one open capture per stream and the next call would otherwise abort.
ParseOutcome runParse(CmdLineParser& p, const std::vector<std::string>& args) {
    test_support::Argv a("qsnap", args);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int rc = p.parse(a.argv(), a.argc());
    ParseOutcome o;
    o.rc = rc;
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
}

// Brackets around each word make blanks and empty arguments visible in a failure: {"--qp", " 7"}
// becomes qsnap [--qp] [ 7].
std::string describe(const std::vector<std::string>& args) {
    std::string s = "qsnap";
    for (const std::string& a : args) {
        s += " [" + a + "]";
    }
    return s;
}

// ---------------------------------------------------------------------------
// Which arguments parse, and how: util-linux getopt -a runs the same long-only
// rules. Its option tables are written here from the option list, not taken
// from the code under test.

const char kOracleShort[] = "d: : : : : : : : : :vh t: :";
// In getopt's notation a colon after a name means that the option takes an argument. The names and
// colons must agree with kTakesArg below.
const char kOracleLong[] =
    "device:,source:,gvmi:,qp:,dump:,fi:,num:,format:,address:,size:,version,help,clear_semaphore,ts:,opcode:";
// getopt reports a short option by its letter, while qsnap's handler receives the long name. This
// table brings both to the long name before they are compared.
const std::map<std::string, std::string> kLetters = {{"-d", "device"}, {"-v", "version"}, {"-h", "help"}, {"-t", "ts"}};
// askGetopt uses this to decide whether the next word is a value. A wrong entry would make it read
// a value as an option name or the other way round, and a missing entry makes at() throw.
const std::map<std::string, bool> kTakesArg = {{"device", true},
                                               {"source", true},
                                               {"gvmi", true},
                                               {"qp", true},
                                               {"dump", true},
                                               {"fi", true},
                                               {"num", true},
                                               {"format", true},
                                               {"address", true},
                                               {"size", true},
                                               {"version", false},
                                               {"help", false},
                                               {"clear_semaphore", false},
                                               {"ts", true},
                                               {"opcode", true}};

// Splits getopt's quoted output (words separated by blanks, values in single
// quotes, a quote inside written as '\'').
std::vector<std::string> splitQuoted(const std::string& s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        // Several blanks in a row count as one separator, and so does the newline that ends
        // getopt's output.
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) {
            i++;
        }
        // Without this check the trailing blanks would add an empty word that getopt never
        // printed.
        if (i >= s.size()) {
            break;
        }
        std::string w;
        // Quoted and escaped pieces are joined into one word until a blank outside quotes. The
        // value it's arrives as 'it'\''s': a quoted it, an escaped quote and a quoted s.
        while (i < s.size() && s[i] != ' ' && s[i] != '\n') {
            if (s[i] == '\'') {
                // Relies on each opening quote having its closing one, which getopt's quoting
                // guarantees.
                size_t close = s.find('\'', i + 1);
                w += s.substr(i + 1, close - i - 1);
                i = close + 1;
            } else if (s[i] == '\\' && i + 1 < s.size()) {
                w += s[i + 1];
                i += 2;
            } else {
                w += s[i++];
            }
        }
        // A quoted empty value gives an empty word here and must be kept, as askGetopt pairs names
        // and values by position.
        words.push_back(w);
    }
    return words;
}

// The options can be filled in even when ok is false, because getopt also prints the options it
// could parse.
struct OracleView {
    bool ok = false;
    std::vector<Call> options;
    std::vector<std::string> operands;
    std::string first_diagnostic;
};

OracleView askGetopt(const std::vector<std::string>& args) {
    // With -a, getopt accepts long names after a single dash, and -n puts the name qsnap into its
    // diagnostics. The final -- keeps getopt from taking the tested arguments as its own.
    std::vector<std::string> g = {"-a", "-n", "qsnap", "-o", kOracleShort, "-l", kOracleLong, "--"};
    g.insert(g.end(), args.begin(), args.end());
    test_support::ProcessOptions o;
    // Either variable in the caller's environment would change the result: POSIXLY_CORRECT ends
    // option parsing at the first operand, and GETOPT_COMPATIBLE selects getopt's older calling
    // form.
    o.unset_env = {"POSIXLY_CORRECT", "GETOPT_COMPATIBLE"};
    test_support::ProcessResult r = test_support::run_process(GETOPT_PROGRAM, g, o);
    OracleView v;
    v.ok = r.exit_code == 0;
    // Exit code 1 means that getopt refused the arguments, which is a valid answer. Another code
    // means that getopt itself did not work, so there is nothing to compare with.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "getopt failed to run: " << r.err;
    size_t nl = r.err.find('\n');
    // getopt carries on after a bad option and may print several lines, while qsnap stops at the
    // first one. The newline is kept because qsnap's output has it too.
    v.first_diagnostic = nl == std::string::npos ? r.err : r.err.substr(0, nl + 1);
    std::vector<std::string> words = splitQuoted(r.out);
    size_t i = 0;
    // getopt prints the options first, then a lone --, then the operands.
    for (; i < words.size() && words[i] != "--"; i++) {
        std::string name = words[i];
        auto letter = kLetters.find(name);
        // A letter such as -d is looked up and becomes device. Other names lose their two leading
        // dashes, so --qp becomes qp.
        name = letter != kLetters.end() ? letter->second : name.substr(2);
        std::string value;
        if (kTakesArg.at(name)) {
            value = words[++i];
        }
        v.options.push_back(Call(name, value));
    }
    // The first i++ steps over the -- that ended the option loop.
    for (i++; i < words.size(); i++) {
        v.operands.push_back(words[i]);
    }
    return v;
}

// qsnap's requester with every option recorded and accepted, so the dispatch
// itself is compared with the oracle.
class RecordingCmdLineParser : public CmdLineParser {
public:
    explicit RecordingCmdLineParser(Config* c) : CmdLineParser(c) {}
    // Accepting everything keeps the parse going where the real handler would end it. For -vh both
    // version and help are recorded, just as getopt lists both.
    int HandleOption(const std::string& name, const std::string& value) override {
        calls.push_back(Call(name, value));
        return PARSE_OK;
    }
    std::vector<Call> calls;
};

// Ends several refusals: stray words, negative numbers and a memory range that is too long.
const std::string kUsageHint = "-I- See \"qsnap --help\" for the usage.\n";

// What qsnap prints for words that are neither options nor their values.
std::string strayWords(const std::vector<std::string>& words) {
    std::string list;
    for (const std::string& w : words) {
        list += (list.empty() ? "" : " ") + w;
    }
    // The wording follows the number of words: {"extra"} gives "unexpected argument: extra", while
    // {"first", "last"} gives "unexpected arguments: first last".
    return (words.size() > 1 ? "-E- unexpected arguments: " : "-E- unexpected argument: ") + list + "\n" + kUsageHint;
}

// The parameter is one argument list without the program name, which runParse adds.
class GetoptOracle : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(GetoptOracle, SameOptionsValuesAndDiagnostics) {
    const std::vector<std::string>& args = GetParam();
    SCOPED_TRACE(describe(args));
    OracleView oracle = askGetopt(args);

    Config config;
    RecordingCmdLineParser parser(&config);
    ParseOutcome got = runParse(parser, args);
    // Stray words are reported once all options have parsed. With a bad option standard output
    // must stay empty, even if there are operands as well.
    EXPECT_EQ(oracle.ok && !oracle.operands.empty() ? strayWords(oracle.operands) : "", got.out);

    if (!oracle.ok) {
        EXPECT_EQ(PARSE_ERROR, got.rc);
        EXPECT_STREQ("Bad input parameter", parser.cmdParser().GetErrDesc());
        EXPECT_EQ(oracle.first_diagnostic, got.err);
        // Handling stops at the first bad option.
        ASSERT_LE(parser.calls.size(), oracle.options.size());
        // The size check above keeps this range inside the oracle's list. For --bogus -v getopt
        // still reports version, but qsnap has handled nothing, so the prefix compared is empty.
        EXPECT_EQ(std::vector<Call>(oracle.options.begin(), oracle.options.begin() + parser.calls.size()),
                  parser.calls);
        return;
    }
    EXPECT_EQ("", got.err);
    // The order counts as well as the content, so repeated options must reach the handler as often
    // as they were given.
    EXPECT_EQ(oracle.options, parser.calls);
    if (oracle.operands.empty()) {
        EXPECT_EQ(PARSE_OK, got.rc);
    } else {
        std::string stray;
        for (const std::string& w : oracle.operands) {
            // The parser's error description has a blank after each word, including the last,
            // unlike the message on standard output.
            stray += w + " ";
        }
        EXPECT_EQ(PARSE_ERROR, got.rc);
        EXPECT_EQ("Found some non-option ARGV-elements " + stray, parser.cmdParser().GetErrDesc());
    }
}

// No expected results are written here, since getopt supplies them. A new option must first go
// into the oracle tables, because it can also make a prefix ambiguous: --s=1 fits both source and
// size, while -so and -si each fit one.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, GetoptOracle,
    ::testing::Values(
        // full runs and every way of naming the device
        std::vector<std::string>{"-d", "mt4099_pci_cr0", "--source", "Snd", "--qp", "5", "--dump", "WQ"},
        std::vector<std::string>{"-device=mt0"}, std::vector<std::string>{"--device", "mt0"},
        std::vector<std::string>{"-dmt0"}, std::vector<std::string>{"-de", "x"},
        std::vector<std::string>{"-d=x"},  // ambiguous: device, dump
        std::vector<std::string>{"-du", "QP"}, std::vector<std::string>{"-dump", "-v"},
        // prefixes and ambiguity
        std::vector<std::string>{"-s", "1"}, std::vector<std::string>{"--s=1"}, std::vector<std::string>{"-so", "Rcv"},
        std::vector<std::string>{"-si", "64"}, std::vector<std::string>{"-f", "0"},
        std::vector<std::string>{"-fi", "3"}, std::vector<std::string>{"-fo", "raw"},
        std::vector<std::string>{"-g", "5", "-gv=6", "--gvmi", "7"}, std::vector<std::string>{"-q", "5"},
        std::vector<std::string>{"-n", "2"}, std::vector<std::string>{"-a", "0x10"},
        std::vector<std::string>{"-ad", "0x10"}, std::vector<std::string>{"-c"}, std::vector<std::string>{"-cl"},
        std::vector<std::string>{"-clear_semaphore=1"},
        // hidden options
        std::vector<std::string>{"-t", "3"}, std::vector<std::string>{"-t3"}, std::vector<std::string>{"-ts", "3"},
        std::vector<std::string>{"-ts3"}, std::vector<std::string>{"--ts=3"}, std::vector<std::string>{"-o", "2"},
        std::vector<std::string>{"-op=2"}, std::vector<std::string>{"--opcode="},
        // flags
        std::vector<std::string>{"-v"}, std::vector<std::string>{"-ver"}, std::vector<std::string>{"--version"},
        std::vector<std::string>{"-h"}, std::vector<std::string>{"--he"}, std::vector<std::string>{"-help"},
        std::vector<std::string>{"-vh"},
        // unknown options and missing arguments
        std::vector<std::string>{"-x"}, std::vector<std::string>{"--bogus", "-v"}, std::vector<std::string>{"-vx"},
        std::vector<std::string>{"-d"}, std::vector<std::string>{"--source"}, std::vector<std::string>{"-v", "-qp"},
        std::vector<std::string>{"--qp", "1", "--nope"},
        // operands and repetition
        std::vector<std::string>{"-d", "x", "extra"}, std::vector<std::string>{"extra", "-d", "x", "more"},
        std::vector<std::string>{"-d", "x", "--", "-v"}, std::vector<std::string>{"-"},
        std::vector<std::string>{"--qp", "1", "--qp", "2"}, std::vector<std::string>{"--fi="},
        std::vector<std::string>{"--source", "it's"}));

// ---------------------------------------------------------------------------
// Every option with good and bad values, through the real handler.

struct ValueCase {
    // Also used as the test's name, so it may hold letters, digits and underscores, and must be
    // unique within its group.
    const char* label;
    std::vector<std::string> args;
    int rc;
    std::string out;                      // what qsnap prints on standard output
    // A null function means that the Config must still hold its defaults after the parse.
    std::function<void(Config&)> expect;  // the defaults turned into the expected Config
};

// Fields are compared one by one, so a failure names the field and one run shows all the
// differences. A field added to Config goes unchecked until it has a line here.
void expectSameConfig(const Config& want, const Config& got) {
    EXPECT_EQ(want.devicePath, got.devicePath);
    EXPECT_EQ(want.contextType, got.contextType);
    EXPECT_EQ(want.gvmi, got.gvmi);
    EXPECT_EQ(want.contextIndex, got.contextIndex);
    EXPECT_EQ(want.dumpType, got.dumpType);
    EXPECT_EQ(want.startIndex, got.startIndex);
    EXPECT_EQ(want.numberOfItems, got.numberOfItems);
    EXPECT_EQ(want.format, got.format);
    EXPECT_EQ(want.clearSemaphore, got.clearSemaphore);
    EXPECT_EQ(want.address, got.address);
    EXPECT_EQ(want.size, got.size);
    EXPECT_EQ(want.devType, got.devType);
    EXPECT_EQ(want.fakeTs, got.fakeTs);
    EXPECT_EQ(want.fakeOpcode, got.fakeOpcode);
    EXPECT_EQ(want.addressSet, got.addressSet);
}

// A refused value of --source, --dump or --format is still stored as the
// option's unknown value; the parse ends there.
class OptionValues : public ::testing::TestWithParam<ValueCase> {};

// Starting from a default Config, a case names just the fields it changes, and a side effect on
// another compared field still fails. Standard error is not compared here; GetoptOracle covers the
// parser's diagnostics.
TEST_P(OptionValues, ConfigAndMessage) {
    const ValueCase& c = GetParam();
    SCOPED_TRACE(describe(c.args));
    Config got;
    CmdLineParser parser(&got);
    ParseOutcome o = runParse(parser, c.args);
    EXPECT_EQ(c.rc, o.rc);
    EXPECT_EQ(c.out, o.out);
    Config want;
    if (c.expect) {
        c.expect(want);
    }
    expectSameConfig(want, got);
}

// The line breaks and uneven blanks belong to the exact text, which is also compared with what
// stringToContextType reports.
const std::string kSourceLegal = "Snd, Rcv, Cmp, Srq, Eqe, \nferrox :MCG, \nnorrel:MKC, SXDC, FullQp";
const std::string kDumpLegal = "WQ, QP, WQ_QP, ALL_QPC, ALL_VALID_QPNS, ICM";
const std::string kFormatLegal = "text, raw, dw";

// The --source message quotes the refused value, so it has to be built per case. The --dump and
// --format messages do not, and can be constants.
std::string badSource(const std::string& v) {
    return "-E- illegal value \"" + v + "\" for flag --source, legal options " + kSourceLegal + " \n";
}
// Built at program start from kDumpLegal, which therefore has to be defined above it.
const std::string kBadDump = "-E- illegal value for flag --dump, legal options are : " + kDumpLegal + " \n";
const std::string kBadFormat = "-E- illegal value for flag --format, legal options are : " + kFormatLegal + " \n";

// An accepted command line must also print nothing on standard output.
ValueCase ok(const char* label, std::vector<std::string> args, std::function<void(Config&)> f) {
    return ValueCase{label, std::move(args), PARSE_OK, "", std::move(f)};
}

// Leaving out f demands an unchanged default Config, so a refusal that stores something needs it.
ValueCase bad(const char* label, std::vector<std::string> args, std::string out,
              std::function<void(Config&)> f = nullptr) {
    return ValueCase{label, std::move(args), PARSE_ERROR, std::move(out), std::move(f)};
}

// The path is stored as given, including the colon and comma of a remote name. If the option is
// repeated, the later value replaces the earlier one.
INSTANTIATE_TEST_SUITE_P(
    Device, OptionValues,
    ::testing::Values(ok("letter", {"-d", "/dev/mst/x"}, [](Config& c) { c.devicePath = "/dev/mst/x"; }),
                      ok("remote_name", {"--device=127.0.0.1:5000,mt0"},
                         [](Config& c) { c.devicePath = "127.0.0.1:5000,mt0"; }),
                      ok("last_wins", {"-d", "a", "-d", "b"}, [](Config& c) { c.devicePath = "b"; })),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.label); });

// Names match in any mix of cases but must be complete: sn and Sndx are both refused. Refusals
// expect a default Config here, so in stops_the_parse the -d dev after the bad value must leave no
// trace.
INSTANTIATE_TEST_SUITE_P(
    Source, OptionValues,
    ::testing::Values(ok("snd", {"--source", "snd"}, [](Config& c) { c.contextType = ContextType::QP_SEND; }),
                      ok("SND", {"--source", "SND"}, [](Config& c) { c.contextType = ContextType::QP_SEND; }),
                      ok("Snd", {"--source", "Snd"}, [](Config& c) { c.contextType = ContextType::QP_SEND; }),
                      ok("rcv", {"--source", "rcv"}, [](Config& c) { c.contextType = ContextType::QP_RECV; }),
                      ok("Cmp", {"--source", "Cmp"}, [](Config& c) { c.contextType = ContextType::CQ; }),
                      ok("Srq", {"--source", "sRQ"}, [](Config& c) { c.contextType = ContextType::SRQ; }),
                      ok("Eqe", {"--source", "Eqe"}, [](Config& c) { c.contextType = ContextType::EQ; }),
                      ok("MCG", {"--source", "mcg"}, [](Config& c) { c.contextType = ContextType::MCG; }),
                      ok("MKC", {"--source", "MKC"}, [](Config& c) { c.contextType = ContextType::MKC; }),
                      ok("SXDC", {"--source", "sxdc"}, [](Config& c) { c.contextType = ContextType::SXDC; }),
                      ok("FullQp", {"--source", "FULLQP"}, [](Config& c) { c.contextType = ContextType::QP_FULL; }),
                      bad("prefix", {"--source", "sn"}, badSource("sn")),
                      bad("longer", {"--source", "Sndx"}, badSource("Sndx")),
                      bad("common_has_no_name", {"--source", "Common"}, badSource("Common")),
                      bad("empty", {"--source="}, badSource("")),
                      bad("stops_the_parse", {"--source", "x", "-d", "dev"}, badSource("x"))),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.label); });

// The option words differ from the enum names: QP selects DUMP_CONTEXT and ALL_QPC selects
// DUMP_ALL_CONTEXTS. A refusal must replace the dump type with the unknown value.
INSTANTIATE_TEST_SUITE_P(
    Dump, OptionValues,
    ::testing::Values(
        ok("WQ", {"--dump", "wq"}, [](Config& c) { c.dumpType = DumpType::DUMP_WQ; }),
        ok("QP", {"--dump", "QP"}, [](Config& c) { c.dumpType = DumpType::DUMP_CONTEXT; }),
        ok("WQ_QP", {"--dump", "wq_qp"}, [](Config& c) { c.dumpType = DumpType::DUMP_WQ_AND_CONTEXT; }),
        ok("ALL_QPC", {"--dump", "All_Qpc"}, [](Config& c) { c.dumpType = DumpType::DUMP_ALL_CONTEXTS; }),
        ok("ALL_VALID_QPNS", {"--dump", "ALL_VALID_QPNS"}, [](Config& c) { c.dumpType = DumpType::PRINT_VALID_QPNS; }),
        ok("ICM", {"--dump", "icm"}, [](Config& c) { c.dumpType = DumpType::DUMP_ICM; }),
        bad("unknown", {"--dump", "WQQP"}, kBadDump, [](Config& c) { c.dumpType = DumpType::UNKNOWN_DUMP_TYPE; }),
        bad("empty", {"--dump="}, kBadDump, [](Config& c) { c.dumpType = DumpType::UNKNOWN_DUMP_TYPE; })),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.label); });

// The legal word for FormatType::DWORD is dw. The enum's own name is refused like any other
// unknown word.
INSTANTIATE_TEST_SUITE_P(
    Format, OptionValues,
    ::testing::Values(ok("text", {"--format", "TEXT"}, [](Config& c) { c.format = FormatType::TEXT; }),
                      ok("raw", {"--format", "raw"}, [](Config& c) { c.format = FormatType::RAW; }),
                      ok("DW", {"--format", "DW"}, [](Config& c) { c.format = FormatType::DWORD; }),
                      bad("dword", {"--format", "dword"}, kBadFormat,
                          [](Config& c) { c.format = FormatType::UNKNOWN_FORMAT_TYPE; })),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.label); });

// Numbers may be decimal, hex or octal, so 017 is 15 and 08 is refused. For --qp the accepted
// range is -2^31 to 2^32 - 1, kept as 32 bits: -1 becomes 0xffffffff and 4294967296 is refused.
// --gvmi keeps the low 16 bits, so 0x10005 becomes 5, and --fi is signed, so 0xffffffff becomes
// -1.
INSTANTIATE_TEST_SUITE_P(
    Numbers, OptionValues,
    ::testing::Values(
        ok("qp_hex", {"--qp", "0x1f"}, [](Config& c) { c.contextIndex = 31; }),
        ok("qp_HEX", {"--qp", "0X1F"}, [](Config& c) { c.contextIndex = 31; }),
        ok("qp_octal", {"--qp", "017"}, [](Config& c) { c.contextIndex = 15; }),
        ok("qp_plus", {"--qp", "+9"}, [](Config& c) { c.contextIndex = 9; }),
        ok("qp_leading_blank", {"--qp", " 7"}, [](Config& c) { c.contextIndex = 7; }),
        ok("qp_empty_is_zero", {"--qp", "5", "--qp="}, [](Config& c) { c.contextIndex = 0; }),
        ok("qp_minus_one", {"--qp", "-1"}, [](Config& c) { c.contextIndex = 0xffffffffu; }),
        ok("qp_top_of_range", {"--qp", "4294967295"}, [](Config& c) { c.contextIndex = 0xffffffffu; }),
        ok("qp_bottom_of_range", {"--qp", "-2147483648"}, [](Config& c) { c.contextIndex = 0x80000000u; }),
        bad("qp_trailing_letters", {"--qp", "12abc"}, "-E- --qp argument should be a number\n"),
        bad("qp_trailing_blank", {"--qp", "7 "}, "-E- --qp argument should be a number\n"),
        bad("qp_bare_prefix", {"--qp", "0x"}, "-E- --qp argument should be a number\n"),
        bad("qp_bad_octal", {"--qp", "08"}, "-E- --qp argument should be a number\n"),
        bad("qp_above_range", {"--qp", "4294967296"}, "-E- --qp argument should be a number\n"),
        bad("qp_below_range", {"--qp", "-2147483649"}, "-E- --qp argument should be a number\n"),
        bad("qp_far_beyond", {"--qp", "0x10000000000000000"}, "-E- --qp argument should be a number\n"),
        ok("gvmi_low_16_bits", {"--gvmi", "0x10005"}, [](Config& c) { c.gvmi = 5; }),
        ok("gvmi_minus_one", {"--gvmi", "-1"}, [](Config& c) { c.gvmi = 0xffff; }),
        bad("gvmi_text", {"--gvmi", "vm1"}, "-E- --gvmi argument should be a number,\n"),
        ok("fi", {"--fi", "12"}, [](Config& c) { c.startIndex = 12; }),
        ok("fi_minus_one_is_not_given", {"--fi", "-1"}, [](Config& c) { c.startIndex = -1; }),
        ok("fi_wraps_into_32_bits", {"--fi", "0xffffffff"}, [](Config& c) { c.startIndex = -1; }),
        ok("fi_sign_bit", {"--fi", "0x80000000"}, [](Config& c) { c.startIndex = INT32_MIN; }),
        bad("fi_text", {"--fi", "first"}, "-E- --fi argument should be a number\n"),
        bad("fi_above_range", {"--fi", "0x100000000"}, "-E- --fi argument should be a number\n"),
        ok("num", {"--num", "0x10"}, [](Config& c) { c.numberOfItems = 16; }),
        bad("num_text", {"--num", "ten"}, "-E- --num argument should be a number\n"),
        ok("address_64_bits", {"--address", "0x123456789abcdef0"},
           [](Config& c) {
               c.address = 0x123456789abcdef0ull;
               // The flag tells a given address from an omitted one. In address_zero_is_set it is
               // the one field that changes, because the address is 0 by default too.
               c.addressSet = true;
           }),
        ok("address_zero_is_set", {"--address", "0"}, [](Config& c) { c.addressSet = true; }),
        ok("address_top", {"--address", "18446744073709551615"},
           [](Config& c) {
               // This is 2^64 - 1, the largest address. The next case asks for one more and must
               // be refused instead of wrapping to 0.
               c.address = UINT64_MAX;
               c.addressSet = true;
           }),
        bad("address_beyond_64_bits", {"--address", "18446744073709551616"},
            "-E- --address argument should be a number\n"),
        bad("address_bad_hex", {"--address", "0x1g"}, "-E- --address argument should be a number\n"),
        ok("size", {"--size", "128"}, [](Config& c) { c.size = 128; }),
        ok("size_octal", {"--size", "0100"}, [](Config& c) { c.size = 64; }),
        bad("size_with_unit", {"--size", "12k"}, "-E- --size argument should be a number\n"),
        // A negative text would wrap to a huge count or the top of memory.
        bad("size_negative", {"--size", "-64"}, "-E- --size argument should not be negative\n" + kUsageHint),
        bad("size_negative_after_blanks", {"--size", "  -1"},
            "-E- --size argument should not be negative\n" + kUsageHint),
        bad("address_negative", {"--address", "-0x40"}, "-E- --address argument should not be negative\n" + kUsageHint),
        ok("size_plus_sign", {"--size", "+128"}, [](Config& c) { c.size = 128; }),
        ok("ts", {"-t", "3"}, [](Config& c) { c.fakeTs = 3; }),
        ok("ts_long", {"--ts=0xb"}, [](Config& c) { c.fakeTs = 11; }),
        bad("ts_attached_to_letter", {"-ts3"}, "-E- --ts argument should be a number\n"),
        ok("opcode", {"--opcode", "0x1a"}, [](Config& c) { c.fakeOpcode = 26; }),
        bad("opcode_text", {"--opcode", "z"}, "-E- --opcode argument should be a number\n")),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.label); });

// Options take effect from left to right until one ends the parse. With -v first, the bad source
// after it is never looked at; the other way round the bad source wins. Help likewise ends the
// parse before --qp zz is read, while the -d x before it is kept. Stray words fail the parse, yet
// the options around them are still stored.
INSTANTIATE_TEST_SUITE_P(
    Order, OptionValues,
    ::testing::Values(ok("clear_semaphore", {"--clear_semaphore"}, [](Config& c) { c.clearSemaphore = true; }),
                      ok("full_run", {"-d", "dev", "--source", "Cmp", "--qp", "3", "--dump", "QP", "--format", "raw"},
                         [](Config& c) {
                             c.devicePath = "dev";
                             c.contextType = ContextType::CQ;
                             c.contextIndex = 3;
                             c.dumpType = DumpType::DUMP_CONTEXT;
                             c.format = FormatType::RAW;
                         }),
                      ValueCase{"version_ends_before_bad_source",
                                {"-v", "--source", "bad"},
                                PARSE_OK_WITH_EXIT,
                                getVersion() + "\n",
                                nullptr},
                      bad("bad_source_before_version", {"--source", "bad", "-v"}, badSource("bad")),
                      ValueCase{"help_after_options",
                                {"-d", "x", "-h", "--qp", "zz"},
                                PARSE_OK_WITH_EXIT,
                                expectedUsage() + "\n",
                                [](Config& c) { c.devicePath = "x"; }},
                      bad("unknown_option_prints_nothing_on_stdout", {"--bogus"}, ""),
                      bad("stray_word_is_named", {"-d", "x", "extra"}, strayWords({"extra"}),
                          [](Config& c) { c.devicePath = "x"; }),
                      bad("stray_words_are_named", {"first", "-d", "x", "last"}, strayWords({"first", "last"}),
                          [](Config& c) { c.devicePath = "x"; }),
                      bad("missing_argument", {"--qp"}, "")),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.label); });

// A memory dump reads address + i for every i below size: a range that runs
// past 2^64 would wrap to address 0. The check sees the whole command line,
// whatever the order of the options; other dumps do not use the range.
std::function<void(Config&)> range(u_int64_t address, u_int64_t size, bool icm = true) {
    // The values are captured by copy because the function runs later, when the parameters of
    // range are gone.
    return [address, size, icm](Config& c) {
        c.address = address;
        c.addressSet = true;
        c.size = size;
        // When icm is false the dump type keeps its default, for the case where the range must not
        // be checked.
        if (icm) {
            c.dumpType = DumpType::DUMP_ICM;
        }
    };
}

const std::string kPastTheEnd =
    "-E- --address and --size give a memory range past the end of the 64-bit address space\n" + kUsageHint;

// 0xffffffffffffffc0 is 64 below 2^64, so size 64 ends exactly at the top and passes, while size
// 65 would also read address 0. Without --size the default of 64 applies, which is too much for
// the 16 bytes left above 0xfffffffffffffff0. The refused cases still expect address, size and
// dump type to be stored, since the check comes after the options were handled.
INSTANTIATE_TEST_SUITE_P(
    MemoryRange, OptionValues,
    ::testing::Values(ok("ends_at_the_top", {"--dump", "ICM", "--address", "0xffffffffffffffc0", "--size", "64"},
                         range(0xffffffffffffffc0ull, 64)),
                      bad("one_byte_past_the_top", {"--dump", "ICM", "--address", "0xffffffffffffffc0", "--size", "65"},
                          kPastTheEnd, range(0xffffffffffffffc0ull, 65)),
                      bad("default_size_past_the_top", {"--address", "0xfffffffffffffff0", "--dump", "icm"},
                          kPastTheEnd, range(0xfffffffffffffff0ull, 64)),
                      bad("dump_last", {"--size", "128", "--address", "0xffffffffffffffc1", "--dump", "ICM"},
                          kPastTheEnd, range(0xffffffffffffffc1ull, 128)),
                      ok("whole_space_from_zero", {"--dump", "ICM", "--address", "0", "--size", "0xffffffffffffffff"},
                         range(0, 0xffffffffffffffffull)),
                      ok("not_a_memory_dump", {"--address", "0xffffffffffffffc0", "--size", "128"},
                         range(0xffffffffffffffc0ull, 128, false))),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------------------

TEST(LegalValues, TextsFromTheStringToEnumFunctions) {
    // One string serves all three calls, so each function has to replace the text and not append
    // to it.
    std::string legal;
    EXPECT_EQ(ContextType::UNKNOWN_CONTEXT_TYPE, CmdLineParser::stringToContextType("", legal));
    EXPECT_EQ(kSourceLegal, legal);
    EXPECT_EQ(DumpType::UNKNOWN_DUMP_TYPE, CmdLineParser::stringToDumpType("", legal));
    EXPECT_EQ(kDumpLegal, legal);
    EXPECT_EQ(FormatType::UNKNOWN_FORMAT_TYPE, CmdLineParser::stringToFormatType("", legal));
    EXPECT_EQ(kFormatLegal, legal);
}

// The text is the same one that --help prints, but here the result is an error, while --help gives
// PARSE_OK_WITH_EXIT.
TEST(Usage, NoArgumentsPrintsUsageAndFails) {
    Config config;
    CmdLineParser parser(&config);
    ParseOutcome o = runParse(parser, {});
    EXPECT_EQ(PARSE_ERROR, o.rc);
    EXPECT_EQ(expectedUsage() + "\n", o.out);
}

TEST(Usage, HiddenViewHoldsOnlyTheTestOptions) {
    Config config;
    CmdLineParser parser(&config);
    runParse(parser, {"-v"});  // registers the requester with its parser
    // The argument true asks for the hidden options. The outcome of the parse above is ignored, as
    // it is needed just for the registration.
    EXPECT_EQ(expectedHiddenUsage(), parser.usage(true));
}

// True when `text` matches `pattern`, where '9' stands for a digit, 'A' for
// an upper-case letter, 'a' for a lower-case one and '*' for one or more
// characters other than blank and comma; everything else stands for itself.
bool matchesShape(const std::string& text, const std::string& pattern) {
    size_t t = 0;
    // The pattern is walked once without backtracking. A * takes characters up to the next blank,
    // comma or end, so in a pattern it can be followed only by one of these.
    for (char p : pattern) {
        if (t > text.size()) {
            return false;
        }
        // Past the end of the text c is 0, which fails the checks below, so a text shorter than
        // its pattern does not match. The cast is needed because isdigit and its relatives are
        // undefined for negative char values.
        unsigned char c = t < text.size() ? static_cast<unsigned char>(text[t]) : 0;
        switch (p) {
            case '9':
                if (!isdigit(c)) return false;
                t++;
                break;
            case 'A':
                if (!isupper(c)) return false;
                t++;
                break;
            case 'a':
                if (!islower(c)) return false;
                t++;
                break;
            case '*':
                // This makes * stand for at least one character, so an empty name or version in
                // the line is noticed.
                if (c == 0 || c == ' ' || c == ',') return false;
                while (t < text.size() && text[t] != ' ' && text[t] != ',') t++;
                break;
            default:
                if (c != static_cast<unsigned char>(p)) return false;
                t++;
        }
    }
    // Text left over after the pattern is a mismatch: 123 against 99 stops at position 2 of 3.
    return t == text.size();
}

TEST(HandleOptionTest, NameWithoutOptionIsRefused) {
    Config config;
    CmdLineParser parser(&config);
    ::testing::internal::CaptureStdout();
    // Called directly because the parser refuses an unknown option before the handler sees it. The
    // handler still has to answer such a name with a message and an error.
    int rc = parser.HandleOption("bogus", "1");
    EXPECT_EQ("-E- unknown flag bogus\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(PARSE_ERROR, rc);
}

TEST(Version, LineFromBuildSettings) {
    std::string v = getVersion();
    // Adjacent string literals are joined at compile time, so the build settings have to be
    // defined as quoted strings.
    EXPECT_EQ("qsnap, " TOOLSET_NAME " " TOOLSET_VERSION ", built on " TOOLSET_BUILD_DATE ", " TOOLSET_BUILD_TIME
              ". Git SHA Hash: " TOOLSET_GIT_SHA,
              v);
    // The comparison above would also pass with a malformed setting, since both sides would
    // contain it. The shape check catches that, for example an empty version or a month that is
    // not a capital and two small letters.
    EXPECT_TRUE(matchesShape(v, "qsnap, * *, built on Aaa 99 9999, 99:99:99. Git SHA Hash: *")) << v;
    EXPECT_LT(v.size(), 200u);
}

}  // namespace
