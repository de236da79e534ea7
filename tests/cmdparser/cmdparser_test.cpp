/*
 * Drives a command-line parser through small in-memory argument vectors and checks three things:
 * which long names and values reach the handler, what the parser returns and reports on failure,
 * and how usage text is laid out. A recording requester stands in for a real tool; it must be
 * added to the parser before parsing, and its list of calls is the evidence most parsing tests
 * compare. Short diagnostics from the option scanner go to standard error, so the shared helper
 * captures that stream around each parse. The usage tests at the end mostly call the requester
 * directly and compare exact strings, blanks included.
 */
#include "cmdparser.h"
#include "support/argv.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// An option as the handler saw it: long name first, then the value, which is empty for a flag.
typedef std::pair<std::string, std::string> Call;

// A requester that records every option it is handed and can fail on one.
class RecordingRequester : public CommandLineRequester {
public:
    explicit RecordingRequester(const std::string& name) : CommandLineRequester(name) {}
    // Records the call before choosing the result, so the option that fails is itself the last
    // entry in the list.
    int HandleOption(const std::string& name, const std::string& value) override {
        calls.push_back(Call(name, value));
        return name == fail_on ? fail_result : PARSE_OK;
    }
    std::vector<Call> calls;
    // Left empty, it matches no registered option, because the parser refuses an empty long name;
    // every call then returns PARSE_OK.
    std::string fail_on;
    int fail_result = PARSE_ERROR;
};

// An argument vector the test owns: "prog", then the words given.
struct Args : test_support::Argv {
    explicit Args(const std::vector<std::string>& a) : Argv("prog", a) {}
};

// The parser is given a pointer to the requester, so the requester is declared first and is
// destroyed last.
class ParserTest : public ::testing::Test {
protected:
    // The names are chosen to collide: "source" and "size" share the prefix "s" and have no
    // letter, which makes "-s" ambiguous, while "-so" is unique. A blank letter means the option
    // has only a long name, and an empty value name makes it a flag. The last argument is true for
    // device and source, yet parsing "-v" alone succeeds, so the parser does not insist on them.
    ParserTest() : req("Tool"), parser("ToolParser") {
        req.AddOptions("device", 'd', "DeviceName", "Device name", false, true);
        req.AddOptions("source", ' ', "ContextType", "Source", false, true);
        req.AddOptions("size", ' ', "Size", "Size", false, false);
        req.AddOptions("verbose", 'v', "", "Verbose", false, false);
        req.AddOptions("clear", ' ', "", "Clear", false, false);
        req.AddOptions("tag", 't', "Value", "Hidden one", true, false);
    }
    // A failed ASSERT here keeps the test body from running against a parser that knows no
    // options.
    void SetUp() override { ASSERT_EQ(0, parser.AddRequester(&req)); }

    // Runs one parse on a vector that lives only for this call and returns the parser's result.
    // Nothing may return between starting and ending the capture, since googletest allows one
    // standard error capture at a time. Without `err` the captured text is dropped.
    int parse(std::vector<std::string> a, bool ignore_unknown = false, std::string* err = nullptr) {
        Args args(std::move(a));
        ::testing::internal::CaptureStderr();
        int rc = parser.ParseOptions(args.argc(), args.argv(), ignore_unknown, nullptr);
        std::string e = ::testing::internal::GetCapturedStderr();
        if (err) {
            *err = e;
        }
        return rc;
    }

    RecordingRequester req;
    CommandLineParser parser;
};

// ---- every way of writing an option reaches the handler with its long name

struct NameFormCase {
    // Becomes part of the test name, so it must be unique within its table and use only letters,
    // digits and underscores.
    const char* label;
    std::vector<std::string> args;
    Call expected;
};

// ParserTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class NameFormTest : public ParserTest, public ::testing::WithParamInterface<NameFormCase> {};

// Exactly one call is required, so a value mistaken for another option would fail here too.
TEST_P(NameFormTest, ReachesHandlerWithLongName) {
    const NameFormCase& c = GetParam();
    std::string err;
    ASSERT_EQ(PARSE_OK, parse(c.args, false, &err)) << parser.GetErrDesc();
    EXPECT_EQ("", err);
    ASSERT_EQ(1u, req.calls.size());
    EXPECT_EQ(c.expected, req.calls[0]);
}

// With one dash, a long-name prefix is tried before a letter with an attached value: "-dev x" is
// device with "x", not letter d with "ev". "-ddev" starts no long name, so it falls back to letter
// d with "dev". "-c" works though clear has no letter, as the only name starting with c. A
// required value is taken as it stands, even when it is "-v".
INSTANTIATE_TEST_SUITE_P(Forms, NameFormTest,
                         ::testing::Values(NameFormCase{"letter", {"-d", "dev"}, {"device", "dev"}},
                                           NameFormCase{"letter_attached", {"-ddev"}, {"device", "dev"}},
                                           NameFormCase{"one_dash_long", {"-device", "dev"}, {"device", "dev"}},
                                           NameFormCase{"two_dash_long", {"--device", "dev"}, {"device", "dev"}},
                                           NameFormCase{"two_dash_equals", {"--device=dev"}, {"device", "dev"}},
                                           NameFormCase{"one_dash_prefix", {"-dev", "x"}, {"device", "x"}},
                                           NameFormCase{"two_dash_prefix_equals", {"--de=x"}, {"device", "x"}},
                                           NameFormCase{"no_letter_prefix", {"-so", "a"}, {"source", "a"}},
                                           NameFormCase{"no_letter_exact", {"--source", "a"}, {"source", "a"}},
                                           NameFormCase{"equals_nothing", {"--size="}, {"size", ""}},
                                           NameFormCase{"flag_letter", {"-v"}, {"verbose", ""}},
                                           NameFormCase{"flag_long", {"--verbose"}, {"verbose", ""}},
                                           NameFormCase{"flag_prefix", {"-verb"}, {"verbose", ""}},
                                           NameFormCase{"flag_no_letter", {"-c"}, {"clear", ""}},
                                           NameFormCase{"hidden_is_parsed", {"-t", "7"}, {"tag", "7"}},
                                           NameFormCase{
                                               "value_looks_like_option", {"--device", "-v"}, {"device", "-v"}}),
                         [](const ::testing::TestParamInfo<NameFormCase>& i) { return std::string(i.param.label); });

// ---- what the scanner refuses

struct RefusedCase {
    const char* label;
    std::vector<std::string> args;
    const char* diagnostic;  // what the scanner writes on standard error
    size_t handled_before;   // options handled before the bad one
};

class RefusedTest : public ParserTest, public ::testing::WithParamInterface<RefusedCase> {};

// The parser's own error is the same for every case; only the scanner's text on standard error
// tells the cases apart.
TEST_P(RefusedTest, BadInputParameter) {
    const RefusedCase& c = GetParam();
    std::string err;
    EXPECT_EQ(PARSE_ERROR, parse(c.args, false, &err));
    EXPECT_STREQ("Bad input parameter", parser.GetErrDesc());
    EXPECT_EQ(c.diagnostic, err);
    EXPECT_EQ(c.handled_before, req.calls.size());
}

// The "prog" in each text is the first element of the vector. In stops_at_first, "-d a" is
// handled, "--bogus" ends the parse and "-v" is never reached, which leaves one call.
INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedTest,
    ::testing::Values(
        RefusedCase{"unknown_long", {"--bogus"}, "prog: unrecognized option '--bogus'\n", 0},
        RefusedCase{"unknown_one_dash", {"-v", "-x"}, "prog: unrecognized option '-x'\n", 1},
        RefusedCase{"missing_letter_arg", {"-d"}, "prog: option requires an argument -- 'd'\n", 0},
        RefusedCase{"missing_long_arg", {"--source"}, "prog: option '--source' requires an argument\n", 0},
        RefusedCase{"ambiguous", {"-s", "1"}, "prog: option '-s' is ambiguous; possibilities: '-source' '-size'\n", 0},
        RefusedCase{"argument_to_flag", {"--verbose=1"}, "prog: option '--verbose' doesn't allow an argument\n", 0},
        RefusedCase{"stops_at_first", {"-d", "a", "--bogus", "-v"}, "prog: unrecognized option '--bogus'\n", 1}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.label); });

// The known options around the unknown ones must still arrive, in order and with their values.
TEST_F(ParserTest, IgnoringUnknownOptionsIsSilentAndGoesOn) {
    std::string err;
    EXPECT_EQ(PARSE_OK, parse({"--bogus", "-d", "a", "-x", "-v"}, true, &err));
    EXPECT_EQ("", err);
    EXPECT_EQ((std::vector<Call>{{"device", "a"}, {"verbose", ""}}), req.calls);
}

TEST_F(ParserTest, BlankLetterIsNotAnOptionCode) {
    // Options without a letter put a blank into the scanner's letters, so
    // "- " scans as an option whose code was never handed out.
    EXPECT_EQ(PARSE_ERROR, parse({"- ", "x"}));
    // 040 is octal for 32, the character code of the blank.
    EXPECT_STREQ("getopt_long_only() returned character code 040", parser.GetErrDesc());
    EXPECT_TRUE(req.calls.empty());
}

// ---- non-option arguments

TEST_F(ParserTest, StrayWordAfterOptions) {
    EXPECT_EQ(PARSE_ERROR, parse({"-d", "dev", "extra"}));
    // Each collected word is followed by a blank, so the text ends in one even for a single word.
    EXPECT_STREQ("Found some non-option ARGV-elements extra ", parser.GetErrDesc());
    EXPECT_EQ("extra ", parser.GetUnknownOptions());
    EXPECT_EQ((std::vector<Call>{{"device", "dev"}}), req.calls);
}

// "first" does not stop the scan, so "-d dev" is still handled. "--" does end the options, so the
// "-v" behind it is reported as a plain word and never reaches the handler.
TEST_F(ParserTest, StrayWordsArePermutedBehindOptions) {
    EXPECT_EQ(PARSE_ERROR, parse({"first", "-d", "dev", "--", "-v", "last"}));
    EXPECT_EQ((std::vector<Call>{{"device", "dev"}}), req.calls);
    EXPECT_STREQ("Found some non-option ARGV-elements first -v last ", parser.GetErrDesc());
}

TEST_F(ParserTest, StrayWordsAcceptedWhenIgnoringAndCollectedAcrossParses) {
    EXPECT_EQ(PARSE_OK, parse({"one", "-v"}, true));
    EXPECT_EQ(PARSE_OK, parse({"two", "-v"}, true));
    // The second parse appends to the words of the first instead of replacing them.
    EXPECT_EQ("one two ", parser.GetUnknownOptions());
    EXPECT_EQ(2u, req.calls.size());  // the scanner was reset for the second parse
}

TEST_F(ParserTest, CallersArgumentVectorIsUntouched) {
    Args args({"x", "-d", "dev", "y", "-v"});
    // Pointers are compared as well as texts: a scanner permuting this vector in place would move
    // "x" and "y" behind the options without changing any string.
    std::vector<char*> before = args.pointers();
    ::testing::internal::CaptureStderr();
    // The defaults reject stray words, so the vector must survive a failing parse.
    EXPECT_EQ(PARSE_ERROR, parser.ParseOptions(args.argc(), args.argv()));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(before, args.pointers());
    EXPECT_EQ((std::vector<std::string>{"prog", "x", "-d", "dev", "y", "-v"}), args.texts());
}

TEST_F(ParserTest, SameParserParsesAgain) {
    EXPECT_EQ(PARSE_OK, parse({"-d", "a"}));
    EXPECT_EQ(PARSE_OK, parse({"-d", "b", "-v"}));
    // The requester's list is not cleared between parses, so the first call is still at its front.
    EXPECT_EQ((std::vector<Call>{{"device", "a"}, {"device", "b"}, {"verbose", ""}}), req.calls);
}

// ---- the handler's result

struct HandlerResultCase {
    const char* label;
    int result;
};

class HandlerResultTest : public ParserTest, public ::testing::WithParamInterface<HandlerResultCase> {};

// Any result other than PARSE_OK stops the parse and is returned unchanged. Even
// PARSE_OK_WITH_EXIT leaves the "Failed to handle" text behind. Neither "-v" nor "stray" is looked
// at, otherwise the calls or the error would differ.
TEST_P(HandlerResultTest, EndsParseWithThatResult) {
    req.fail_on = "source";
    req.fail_result = GetParam().result;
    EXPECT_EQ(GetParam().result, parse({"-d", "a", "--source", "s", "-v", "stray"}));
    EXPECT_STREQ("Failed to handle option source", parser.GetErrDesc());
    EXPECT_EQ((std::vector<Call>{{"device", "a"}, {"source", "s"}}), req.calls);
}

INSTANTIATE_TEST_SUITE_P(Results, HandlerResultTest,
                         ::testing::Values(HandlerResultCase{"error", PARSE_ERROR},
                                           HandlerResultCase{"ok_with_exit", PARSE_OK_WITH_EXIT},
                                           HandlerResultCase{"show_usage", PARSE_ERROR_SHOW_USAGE}),
                         [](const ::testing::TestParamInfo<HandlerResultCase>& i) {
                             return std::string(i.param.label);
                         });

TEST_F(ParserTest, LastErrorIsCutAt1023Characters) {
    RecordingRequester longreq("Long");
    std::string name(2000, 'n');
    longreq.AddOptions(name, ' ', "", "", false, false);
    longreq.fail_on = name;
    CommandLineParser p("P");
    ASSERT_EQ(0, p.AddRequester(&longreq));
    Args args({"--" + name});
    EXPECT_EQ(PARSE_ERROR, p.ParseOptions(args.argc(), args.argv()));
    // The prefix is 24 characters long, so 999 of the 2000 letters remain.
    std::string expected = ("Failed to handle option " + name).substr(0, 1023);
    EXPECT_EQ(expected, p.GetErrDesc());
}

// ---- several requesters

TEST(Requesters, IgnoredRequesterOptionsAreRecognisedButNotHandled) {
    RecordingRequester a("A"), b("B");
    a.AddOptions("alpha", 'a', "", "", false, false);
    b.AddOptions("beta", 'b', "V", "", false, false);
    CommandLineParser p("P");
    ASSERT_EQ(0, p.AddRequester(&a));
    ASSERT_EQ(0, p.AddRequester(&b));
    // Options of an ignored requester still have to be known to the scanner: "-b" must consume
    // "1", which would otherwise be a stray word and fail the parse.
    list_p_command_line_req ignored{&b};
    Args args({"-b", "1", "-a", "--beta=2"});
    EXPECT_EQ(PARSE_OK, p.ParseOptions(args.argc(), args.argv(), false, &ignored));
    EXPECT_EQ((std::vector<Call>{{"alpha", ""}}), a.calls);
    EXPECT_TRUE(b.calls.empty());
}

struct ConflictCase {
    const char* label;
    std::string long_name;
    char letter;
    const char* error;
};

// Each case builds its own parser and requesters, so ParserTest is not needed as a base.
class ConflictTest : public ::testing::TestWithParam<ConflictCase> {};

// Adding a requester is all or nothing: a conflict in its second option must also keep out the
// valid first one.
TEST_P(ConflictTest, SecondRequesterRefusedAndNothingRegistered) {
    const ConflictCase& c = GetParam();
    RecordingRequester first("First"), second("Second");
    first.AddOptions("device", 'd', "Name", "", false, false);
    second.AddOptions("fresh", 'f', "", "", false, false);  // valid, checked first
    second.AddOptions(c.long_name, c.letter, "", "", false, false);
    CommandLineParser p("P");
    ASSERT_EQ(0, p.AddRequester(&first));
    EXPECT_EQ(1, p.AddRequester(&second));
    EXPECT_STREQ(c.error, p.GetErrDesc());

    // None of the second requester's options became known.
    Args args({"--fresh"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(PARSE_ERROR, p.ParseOptions(args.argc(), args.argv()));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(second.calls.empty());
}

// Each case clashes in one respect only: "letter" has a new long name, and "long_name" has no
// letter.
INSTANTIATE_TEST_SUITE_P(
    Conflicts, ConflictTest,
    ::testing::Values(ConflictCase{"letter", "other", 'd',
                                   "Option 'd' from requester \"Second\" already exists in requester \"First\""},
                      ConflictCase{"long_name", "device", ' ',
                                   "Option \"device\" from requester \"Second\" already exists in requester \"First\""},
                      ConflictCase{"empty_long_name", "", ' ', "Requester \"Second\" has long option empty"}),
    [](const ::testing::TestParamInfo<ConflictCase>& i) { return std::string(i.param.label); });

// A repeated letter is a conflict between requesters but not within one.
TEST(Requesters, OneRequesterMayRepeatALetterAndTheLaterOptionWins) {
    RecordingRequester r("R");
    r.AddOptions("one", 'x', "", "", false, false);
    r.AddOptions("two", 'x', "", "", false, false);
    CommandLineParser p("P");
    ASSERT_EQ(0, p.AddRequester(&r));
    Args args({"-x"});
    EXPECT_EQ(PARSE_OK, p.ParseOptions(args.argc(), args.argv()));
    EXPECT_EQ((std::vector<Call>{{"two", ""}}), r.calls);
}

// ---- usage text

TEST(UsageText, BuildOptStr) {
    // The requester has no options of its own here; the string is built from the option passed in
    // alone.
    RecordingRequester r("R");
    option_ifc with_letter{"device", 'd', "DeviceName", "", false, true};
    option_ifc no_letter{"source", ' ', "ContextType", "", false, true};
    option_ifc flag{"help", 'h', "", "", false, false};
    option_ifc bare{"clear", ' ', "", "", false, false};
    EXPECT_EQ("-d|--device DeviceName", r.BuildOptStr(with_letter));
    EXPECT_EQ("--source ContextType", r.BuildOptStr(no_letter));
    EXPECT_EQ("-h|--help", r.BuildOptStr(flag));
    EXPECT_EQ("--clear", r.BuildOptStr(bare));
}

// Lays out a single flag "o", so that only the description varies; `false` asks for the view
// without hidden options.
std::string optionsSection(const std::string& description) {
    RecordingRequester r("R");
    r.AddOptions("o", ' ', "", description, false, false);
    return r.GetUsageOptions(false);
}

std::string descriptionSection(const std::string& description) {
    RecordingRequester r("R");
    r.AddDescription(description);
    return r.GetUsageDescription();
}

// Eight blanks of indent, the option padded to 30 characters, then a colon and a blank:
// descriptions start at column 40.
const std::string kColumn = "        --o                           : ";
// Continuation lines are indented by the same 40 characters, to line up under the description.
const std::string kCont(40, ' ');

TEST(UsageText, OptionDescriptionBreaksAtBlankFortyFromLineStart) {
    // A blank 39 characters into the line stays, while one at 40 gets a line break after it and is
    // itself kept. The 38-letter case shows the restart: its blank is at offset 40 of the whole
    // text and would break if the count ran on past the newline.
    std::string a39(39, 'a'), a40(40, 'a'), a38(38, 'a');
    EXPECT_EQ("    R\n" + kColumn + a39 + " b\n", optionsSection(a39 + " b"));
    EXPECT_EQ("    R\n" + kColumn + a40 + " \n" + kCont + "b\n", optionsSection(a40 + " b"));
    // A newline in the text starts a new line: the distance counts from it.
    EXPECT_EQ("    R\n" + kColumn + "x\n" + kCont + a38 + " b\n", optionsSection("x\n" + a38 + " b"));
    EXPECT_EQ("    R\n" + kColumn + "x\n" + kCont + a40 + " \n" + kCont + "b\n", optionsSection("x\n" + a40 + " b"));
}

// The limit is exclusive here, unlike the option text: a blank at offset 80 stays and one at 81
// breaks. An empty description yields nothing at all, not even the requester's name.
TEST(UsageText, DescriptionBreaksOnlyBeyondEighty) {
    std::string a80(80, 'a'), a81(81, 'a');
    EXPECT_EQ("    R\n        " + a80 + " b\n", descriptionSection(a80 + " b"));
    EXPECT_EQ("    R\n        " + a81 + " \n        b\n", descriptionSection(a81 + " b"));
    EXPECT_EQ("    R\n        one\n        two\n", descriptionSection("one\ntwo"));
    EXPECT_EQ("", descriptionSection(""));
}

// The left side is 42 characters, more than the 30 it is padded to, so the colon follows directly
// and the description moves right.
TEST(UsageText, LongLeftColumnIsNotCut) {
    RecordingRequester r("R");
    r.AddOptions("a_very_long_option_name", 'l', "WithValueName", "x", false, false);
    EXPECT_EQ("    R\n        -l|--a_very_long_option_name WithValueName: x\n", r.GetUsageOptions(false));
}

TEST(UsageText, WholeUsageWithHiddenViewAndEmptySections) {
    RecordingRequester first("First"), second("Second");
    first.AddDescription("First tool");
    first.AddOptions("alpha", 'a', "A", "alpha option", false, true);
    first.AddOptions("beta_option_long", ' ', "", "beta", false, false);
    first.AddOptions("gamma", ' ', "G", "gamma", false, false);
    first.AddOptions("hide", ' ', "", "hidden one", true, false);
    second.AddOptions("zeta", 'z', "", "zeta option", false, false);  // no description
    CommandLineParser p("Prog");
    ASSERT_EQ(0, p.AddRequester(&first));
    ASSERT_EQ(0, p.AddRequester(&second));

    // Both requesters in the order added; the hidden option only in the hidden view.
    EXPECT_EQ(test_support::expected_text(TEST_EXPECTED_DIR "/usage_two_requesters.txt"), p.GetUsage(false));

    // Second has no hidden option and drops out of both sections, and First's description is left
    // out of this view as well.
    EXPECT_EQ(
        "NAME\n"
        "    Prog\n"
        "SYNOPSIS\n"
        "    First\n"
        "        [--hide] \n"
        "OPTIONS\n"
        "    First\n"
        "        --hide                        : hidden one\n",
        p.GetUsage(true));
}

}  // namespace
