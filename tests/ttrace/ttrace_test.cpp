// Trace logging: configuration from the ini file, class tables and labels,
// the help template, the line form and the log-size policies.
#include "ttrace.h"

#include <gtest/gtest.h>
#include <iniparser/iniparser.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace {

// Matches text against a pattern in which '#' stands for one decimal digit
// and every other character for itself.
bool matches(const std::string& text, const std::string& pattern) {
    // Checking the lengths first keeps pattern[i] in range and makes the match cover the whole
    // text, so extra output after the expected line fails too.
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast keeps isdigit defined for bytes above 127, which are negative where char is
        // signed. A '#' in the pattern accepts '7' but not a literal '#' in the text.
        if (pattern[i] == '#' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
    }
    return true;
}

// Bit 1 is also the bit of the default DEBUG class, so this table makes the two share a slot; the
// label cases below depend on that.
const ttrace_verbos_map kQsnapClasses[] = {{"QSNAP_DEBUG", 1}};

// Each test gets its own folder, ini file and a clean environment; the
// context is always stopped afterwards.
class TtraceTest : public ::testing::Test {
protected:
    // Only the two paths are worked out here; neither file exists until a test or the library
    // writes it. Both variables are cleared because values inherited from the caller's shell would
    // change what the library does.
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        ini_ = dir_ + "/trace.ini";
        log_ = dir_ + "/trace.log";
        unsetenv("TTRACE_CFG");
        unsetenv("TTRACE_HELP");
    }
    void TearDown() override {
        // Stopping comes before the folder is removed so that the log is closed by then. It does
        // no harm in tests that have already stopped tracing themselves.
        ttrace_stop();
        unsetenv("TTRACE_CFG");
        unsetenv("TTRACE_HELP");
        ASSERT_TRUE(tmp_.remove());
    }
    // Writes the ini file, points TTRACE_CFG at it, creates the context and
    // registers QSNAP with its one class.
    ttrace_module_id start(const std::string& ini, const ttrace_verbos_map* classes = kQsnapClasses, u_int8_t n = 1,
                           const char* name = "QSNAP") {
        // The file and the variable must be in place before the module is registered, because the
        // ini file is loaded during registration. Afterwards tests reach the same context through
        // the global ctxt.
        test_support::write_file(ini_, ini);
        setenv("TTRACE_CFG", ini_.c_str(), 1);
        context_ptr c = ttrace_create_context();
        return ttrace_register_module(c, name, classes, n);
    }
    // Built from log_ at the moment of the call, so a test can move the log by assigning log_
    // first. The line has to come before the first section header, or it becomes a key of that
    // section.
    std::string log_file_line() { return "LOG_FILE = " + log_ + "\n"; }
    // Stops tracing (closing the log) and returns the log's contents.
    std::string finish() {
        // Closing the log first makes buffered entries reach the file before it is read. It also
        // drops the context, so ctxt must not be dereferenced after this call.
        ttrace_stop();
        return test_support::read_file(log_);
    }

    test_support::TempDir tmp_{"ttrace_test"};
    std::string dir_, ini_, log_;
};

// ---------------------------------------------------------------------------
// Help template

// The template with QSNAP and EXTRA registered.
const std::string kExpectedHelp = test_support::expected_text(TEST_EXPECTED_DIR "/help.txt");

// Both bits lie above the eight default slots, so they share nothing with the default classes. The
// highest, 12, gives this module a table of 13 entries.
const ttrace_verbos_map kExtraClasses[] = {{"EXTRA_ONE", 9}, {"EXTRA_TWO", 12}};

TEST_F(TtraceTest, HelpPrintsTemplateWithModulesInRegistrationOrder) {
    setenv("TTRACE_HELP", "", 1);  // any value, even empty
    context_ptr c = ttrace_create_context();
    ttrace_register_module(c, "QSNAP", kQsnapClasses, 1);
    ttrace_register_module(c, "EXTRA", kExtraClasses, 2);
    // Capture starts after both registrations, so the comparison covers just what ttrace_ui
    // prints.
    testing::internal::CaptureStdout();
    int rc = ttrace_ui();
    std::string out = testing::internal::GetCapturedStdout();
    // A result of 1 tells the caller that help was printed; without TTRACE_HELP the result is 0.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, kExpectedHelp);
}

// Round trip: the printed template is cut out, saved as an ini file, read once with iniparser
// directly and then once more by the library.
TEST_F(TtraceTest, HelpTemplateLoadsBackWithEveryClassOff) {
    setenv("TTRACE_HELP", "1", 1);
    context_ptr c = ttrace_create_context();
    ttrace_register_module(c, "QSNAP", kQsnapClasses, 1);
    ttrace_register_module(c, "EXTRA", kExtraClasses, 2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ttrace_ui(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // The context has to go before the second half creates another, since a second live context is
    // fatal. Clearing TTRACE_HELP lets that second run take the normal configuration path.
    ttrace_stop();
    unsetenv("TTRACE_HELP");

    // What a user saves: the text between the two marker lines.
    const std::string begin = "INI FILE STARTS HERE ------------------------------->\n";
    size_t from = out.find(begin);
    size_t to = out.find("<---------------------- INI FILE ENDS HERE");
    // Both positions are checked before use, because npos in the arithmetic below would wrap round
    // and give a meaningless range.
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // The cut starts just after the opening marker's newline and stops at the closing marker. With
    // from at 10, a marker of 50 characters and to at 200, it keeps 140 characters starting at 60.
    test_support::write_file(ini_, out.substr(from + begin.size(), to - from - begin.size()));

    dictionary* d = iniparser_load(ini_.c_str());
    ASSERT_NE(d, nullptr);
    // In iniparser an empty section name before the colon addresses keys that stand ahead of the
    // first section header.
    EXPECT_STREQ(iniparser_getstring(d, ":LOG_FILE", nullptr), "stderr");
    // The fallback of -1 separates a missing key from one that is really set to 0.
    EXPECT_EQ(iniparser_getint(d, ":MAX_SIZE", -1), 0);
    EXPECT_STREQ(iniparser_getstring(d, ":TIMESTAMP_FORMAT", nullptr), "%d/%m/%y %H:%M:%S");
    for (const char* key : {"VERBOSITY:TRACE", "VERBOSITY:DEBUG", "VERBOSITY:INFO", "VERBOSITY:WARN", "VERBOSITY:ERROR",
                            "VERBOSITY:CRITICAL", "VERBOSITY.QSNAP:QSNAP_DEBUG", "VERBOSITY.EXTRA:EXTRA_ONE",
                            "VERBOSITY.EXTRA:EXTRA_TWO"}) {
        EXPECT_EQ(iniparser_getboolean(d, key, -1), 0) << key;  // present and off
    }
    iniparser_freedict(d);

    // And through the library: tracing on, to stderr, nothing enabled.
    setenv("TTRACE_CFG", ini_.c_str(), 1);
    c = ttrace_create_context();
    ttrace_register_module(c, "QSNAP", kQsnapClasses, 1);
    ttrace_module_id extra = ttrace_register_module(c, "EXTRA", kExtraClasses, 2);
    EXPECT_EQ(c->config.trc_enable, 1);
    EXPECT_EQ(c->config.logf, stderr);
    // Ids start at 1 and rise by one, so this covers both modules and leaves out slot 0. A null
    // entry in en_classes means that the class is off.
    for (ttrace_module_id id = 1; id <= extra; ++id) {
        module_info_t* m = c->modules[id];
        for (unsigned b = 0; b < m->sz_en_classes; ++b) EXPECT_EQ(m->en_classes[b], nullptr) << m->name << " " << b;
    }
}

TEST_F(TtraceTest, UiWithoutHelpReturnsZeroAndFreesTheDictionary) {
    ttrace_module_id id = start(log_file_line() + "[VERBOSITY]\nDEBUG = YES\n");
    // The dictionary outlives the first registration because later modules still look up their
    // classes in it; ttrace_ui ends that phase.
    ASSERT_NE(ctxt->config.ini_dict, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ttrace_ui(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ctxt->config.ini_dict, nullptr);
    // A module registered after the dictionary is gone has every class off.
    ttrace_module_id late = ttrace_register_module(ctxt, "LATE", nullptr, 0);
    // Classes are settled at registration, so QSNAP keeps logging after the dictionary is freed,
    // while LATE finds no settings even though DEBUG = YES was in the file.
    ttrace_log(id, TTRACE_DEBUG, "early\n");
    ttrace_log(late, TTRACE_DEBUG, "late\n");
    std::string log = finish();
    EXPECT_NE(log.find("QSNAP.DEBUG: early\n"), std::string::npos);
    EXPECT_EQ(log.find("late"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Configuration

TEST_F(TtraceTest, WithoutConfigVariableNothingIsLogged) {
    context_ptr c = ttrace_create_context();
    ttrace_module_id id = ttrace_register_module(c, "QSNAP", kQsnapClasses, 1);
    // Registration completes the setup even with no configuration: the context counts as
    // initialized, but tracing is off and no stream is chosen.
    EXPECT_EQ(c->initialized, 1);
    EXPECT_EQ(c->config.trc_enable, 0);
    EXPECT_EQ(c->config.logf, nullptr);
    testing::internal::CaptureStderr();
    ttrace_log(id, TTRACE_DEBUG, "nothing %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ttrace_ui(), 0);
}

TEST_F(TtraceTest, DefaultsOfEveryKey) {
    // The ini text holds no global key at all, so each value checked below is the library's own
    // default. A maxsize of 0 means no limit.
    start("[VERBOSITY]\nDEBUG = YES\n");
    const config_t& cfg = ctxt->config;
    EXPECT_EQ(cfg.trc_enable, 1);
    EXPECT_EQ(cfg.logf, stderr);
    EXPECT_EQ(cfg.maxsize, 0u);
    EXPECT_EQ(cfg.maxsz_action, FULL_OVERWRITE);
    EXPECT_EQ(cfg.exist_action, EX_OVERW);
    EXPECT_STREQ(cfg.timestamp_fmtstr, "%d/%m/%y %H:%M:%S");
}

struct KeyCase {
    const char* name;
    // Placed at the very start of the ini file, with the LOG_FILE line added after it.
    std::string ini;
    size_t maxsize;
    maxsz_action_t full;
    exist_action_t exist;
    const char* stamp;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class TtraceKeys : public TtraceTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TtraceKeys, ReadsKeysBeforeTheFirstSection) {
    const KeyCase& k = GetParam();
    // When the case opens a section, as keys_in_a_section_ignored does, LOG_FILE falls into that
    // section too and the log goes to stderr. The stream is therefore not checked here.
    start(k.ini + log_file_line());
    const config_t& cfg = ctxt->config;
    EXPECT_EQ(cfg.trc_enable, 1);
    EXPECT_EQ(cfg.maxsize, k.maxsize);
    EXPECT_EQ(cfg.maxsz_action, k.full);
    EXPECT_EQ(cfg.exist_action, k.exist);
    EXPECT_STREQ(cfg.timestamp_fmtstr, k.stamp);
}

const char kDefStamp[] = "%d/%m/%y %H:%M:%S";
// Unrecognised words fall back to the default rather than failing: WRAP is not WRAPAROUND, so it
// means overwrite. The long timestamp keeps ten digits, 26 lower-case letters and ABC, which makes
// 39 characters and leaves one place for the terminator in a buffer of 40. Case names become part
// of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, TtraceKeys,
    ::testing::Values(
        KeyCase{"max_size", "MAX_SIZE = 4096\n", 4096, FULL_OVERWRITE, EX_OVERW, kDefStamp},
        KeyCase{"negative_size_is_unlimited", "MAX_SIZE = -5\n", 0, FULL_OVERWRITE, EX_OVERW, kDefStamp},
        KeyCase{"wraparound_any_case", "LOG_FULL = wrapAround\n", 0, FULL_WRAP, EX_OVERW, kDefStamp},
        KeyCase{"unknown_full_is_overwrite", "LOG_FULL = WRAP\n", 0, FULL_OVERWRITE, EX_OVERW, kDefStamp},
        KeyCase{"append_any_case", "LOG_EXIST = append\n", 0, FULL_OVERWRITE, EX_APPEND, kDefStamp},
        KeyCase{"unknown_exist_is_overwrite", "LOG_EXIST = KEEP\n", 0, FULL_OVERWRITE, EX_OVERW, kDefStamp},
        KeyCase{"lower_case_key_names", "max_size = 7\nlog_full = WRAPAROUND\n", 7, FULL_WRAP, EX_OVERW, kDefStamp},
        KeyCase{"timestamp_quoted", "TIMESTAMP_FORMAT = \"%H:%M\"\n", 0, FULL_OVERWRITE, EX_OVERW, "%H:%M"},
        KeyCase{"timestamp_cut_to_39", "TIMESTAMP_FORMAT = 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ\n", 0,
                FULL_OVERWRITE, EX_OVERW, "0123456789abcdefghijklmnopqrstuvwxyzABC"},
        // Keys inside a section are not the global keys.
        KeyCase{"keys_in_a_section_ignored", "[OTHER]\nMAX_SIZE = 10\nLOG_FULL = WRAPAROUND\n", 0, FULL_OVERWRITE,
                EX_OVERW, kDefStamp}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST_F(TtraceTest, KeysInsideASectionDoNotSetTheLogFile) {
    // LOG_FILE after a section header belongs to that section: the log stays on stderr.
    start("[VERBOSITY]\nDEBUG = YES\n" + log_file_line());
    EXPECT_EQ(ctxt->config.logf, stderr);
}

struct StreamCase {
    const char* value;
    bool to_stdout;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.value; }

class TtraceStreams : public TtraceTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(TtraceStreams, StandardStreamsIgnoreTheSizeLimit) {
    const StreamCase& s = GetParam();
    // The first entry alone is 33 characters, well over the limit of 10. If the limit applied to a
    // standard stream, the second entry would trigger the full-log handling.
    ttrace_module_id id = start(std::string("LOG_FILE = ") + s.value +
                                "\nMAX_SIZE = 10\nTIMESTAMP_FORMAT = T\n[VERBOSITY]\nINFO = YES\n");
    EXPECT_EQ(ctxt->config.logf, s.to_stdout ? stdout : stderr);
    EXPECT_EQ(ctxt->config.maxsize, 0u);
    // GoogleTest redirects the underlying descriptor, not the FILE object, so the stream already
    // stored in logf stays valid and its output is caught.
    if (s.to_stdout)
        testing::internal::CaptureStdout();
    else
        testing::internal::CaptureStderr();
    ttrace_log(id, TTRACE_INFO, "first %s\n", "entry");
    ttrace_log(id, TTRACE_INFO, "second\n");
    // Text still in the stream's buffer would be missing from the capture, so it is pushed out to
    // the redirected descriptor first.
    fflush(s.to_stdout ? stdout : stderr);
    std::string out = s.to_stdout ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matches(out, "T.######\tQSNAP.INFO: first entry\nT.######\tQSNAP.INFO: second\n")) << out;
}

INSTANTIATE_TEST_SUITE_P(Streams, TtraceStreams,
                         ::testing::Values(StreamCase{"stderr", false}, StreamCase{"STDERR", false},
                                           StreamCase{"stdout", true}, StreamCase{"StdOut", true}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                             // The index gives stderr_0, STDERR_1, stdout_2 and StdOut_3, which
                             // stay distinct even where case is ignored.
                             return std::string(i.param.value) + "_" + std::to_string(i.index);
                         });

TEST_F(TtraceTest, UnreadableIniFileLeavesTracingOff) {
    setenv("TTRACE_CFG", (dir_ + "/missing.ini").c_str(), 1);
    context_ptr c = ttrace_create_context();
    // Capture begins after the context is created, so finding the message proves that the ini file
    // is loaded by the registration and not by ttrace_create_context.
    testing::internal::CaptureStderr();
    ttrace_module_id id = ttrace_register_module(c, "QSNAP", kQsnapClasses, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dizezozov: Failed to load ini file " + dir_ + "/missing.ini: No such file or directory\n"),
              std::string::npos)
        << err;
    // A failed load does not fail the registration: the caller still gets a usable id, and logging
    // with it does nothing.
    EXPECT_EQ(id, 1);
    EXPECT_EQ(c->config.trc_enable, 0);
}

TEST_F(TtraceTest, UnopenableLogFileLeavesTracingOffButRegisters) {
    std::string bad = dir_ + "/no/such/dir/log";
    test_support::write_file(ini_, "LOG_FILE = " + bad + "\n[VERBOSITY]\nDEBUG = YES\n");
    setenv("TTRACE_CFG", ini_.c_str(), 1);
    context_ptr c = ttrace_create_context();
    testing::internal::CaptureStderr();
    ttrace_module_id id = ttrace_register_module(c, "QSNAP", kQsnapClasses, 1);
    ttrace_log(id, TTRACE_DEBUG, "lost\n");
    std::string err = testing::internal::GetCapturedStderr();
    // The exact comparison also shows that the entry logged above added nothing, neither its text
    // nor a second error message.
    EXPECT_EQ(err, "dizezozov: Failed to open log file " + bad + ": No such file or directory\n");
    EXPECT_EQ(c->config.trc_enable, 0);
    // Looking the module up by name still works after the failed open, so a repeated registration
    // yields the first id and no new slot.
    EXPECT_EQ(ttrace_register_module(c, "QSNAP", kQsnapClasses, 1), id);
}

// ---------------------------------------------------------------------------
// Class tables and labels

struct LabelCase {
    const char* name;
    const char* verbosity;  // ini text from the [VERBOSITY] header on
    // The bit passed to ttrace_log; it may lie outside the module's table, which must count as
    // disabled.
    ttrace_id cls;
    const char* label;  // expected "MODULE.CLASS", or null when nothing is logged
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class TtraceLabels : public TtraceTest, public ::testing::WithParamInterface<LabelCase> {};

// The highest bit, 9, gives a table of ten entries, 0 to 9, so class 10 is the first one past its
// end.
const ttrace_verbos_map kLabelClasses[] = {{"QSNAP_DEBUG", 1}, {"QSNAP_DEEP", 9}};

TEST_P(TtraceLabels, EnabledClassesCarryTheirLabel) {
    const LabelCase& l = GetParam();
    // The format T has no conversions, so every stamp is a plain T followed by a dot and the
    // microseconds, which matches() can check without knowing the time.
    ttrace_module_id id = start(log_file_line() + "TIMESTAMP_FORMAT = T\n" + l.verbosity, kLabelClasses, 2);
    ttrace_log(id, l.cls, "msg\n");
    std::string log = finish();
    if (!l.label) {
        EXPECT_EQ(log, "");
    } else {
        EXPECT_TRUE(matches(log, std::string("T.######\t") + l.label + ": msg\n")) << log;
    }
}

// With bit 1 switched on only in [VERBOSITY] the label is DEBUG; with QSNAP_DEBUG also on in the
// module's section, the module's name takes the slot. Sections do not stand in for each other: a
// default class is read from [VERBOSITY] and a module class from [VERBOSITY.QSNAP], so the same
// key in the wrong section leaves the class off. A value that is not a boolean also counts as off.
INSTANTIATE_TEST_SUITE_P(
    Labels, TtraceLabels,
    ::testing::Values(LabelCase{"default_class", "[VERBOSITY]\nWARN = YES\n", TTRACE_WARN, "QSNAP.WARN"},
                      LabelCase{"default_class_off", "[VERBOSITY]\nWARN = NO\n", TTRACE_WARN, nullptr},
                      LabelCase{"other_default_class_off", "[VERBOSITY]\nWARN = YES\n", TTRACE_ERROR, nullptr},
                      LabelCase{"shared_bit_default_only", "[VERBOSITY]\nDEBUG = YES\n", 1, "QSNAP.DEBUG"},
                      LabelCase{"shared_bit_module_wins",
                                "[VERBOSITY]\nDEBUG = YES\n[VERBOSITY.QSNAP]\nQSNAP_DEBUG = YES\n", 1,
                                "QSNAP.QSNAP_DEBUG"},
                      LabelCase{"module_class_only", "[VERBOSITY.QSNAP]\nQSNAP_DEEP = YES\n", 9, "QSNAP.QSNAP_DEEP"},
                      LabelCase{"module_class_in_global_section", "[VERBOSITY]\nQSNAP_DEEP = YES\n", 9, nullptr},
                      LabelCase{"default_class_in_module_section", "[VERBOSITY.QSNAP]\nDEBUG = YES\n", 1, nullptr},
                      LabelCase{"other_module_section", "[VERBOSITY.OTHER]\nQSNAP_DEEP = YES\n", 9, nullptr},
                      // iniparser lower-cases section and key names, so case does not matter.
                      LabelCase{"names_any_case", "[verbosity.qsnap]\nqsnap_deep = yes\n", 9, "QSNAP.QSNAP_DEEP"},
                      LabelCase{"boolean_one", "[VERBOSITY]\nTRACE = 1\n", TTRACE_TRACE, "QSNAP.TRACE"},
                      LabelCase{"boolean_true", "[VERBOSITY]\nCRITICAL = true\n", TTRACE_CRITICAL, "QSNAP.CRITICAL"},
                      LabelCase{"boolean_garbage_is_off", "[VERBOSITY]\nINFO = maybe\n", TTRACE_INFO, nullptr},
                      LabelCase{"class_beyond_table", "[VERBOSITY]\nDEBUG = YES\n", 10, nullptr},
                      LabelCase{"class_far_beyond_table", "[VERBOSITY]\nDEBUG = YES\n", 60000, nullptr}),
    [](const ::testing::TestParamInfo<LabelCase>& i) { return std::string(i.param.name); });

TEST_F(TtraceTest, UnknownModuleIdsAreDisabled) {
    ttrace_module_id id = start(log_file_line() + "[VERBOSITY]\nDEBUG = YES\n");
    // Slot 0 is not given to a module. With QSNAP at 1, ids 2 and 9 fall inside the first index of
    // ten slots but are empty, and 65535 lies far past its end, so both the range and the null
    // entry have to be checked.
    ttrace_log(0, TTRACE_DEBUG, "zero\n");
    ttrace_log(static_cast<ttrace_module_id>(id + 1), TTRACE_DEBUG, "next\n");
    ttrace_log(9, TTRACE_DEBUG, "unused slot\n");
    ttrace_log(65535, TTRACE_DEBUG, "far\n");
    EXPECT_EQ(finish(), "");
    ttrace_log(id, TTRACE_DEBUG, "after stop\n");  // no context: ignored
}

TEST_F(TtraceTest, RegisteringTwiceReturnsTheSameIdAndKeepsTheFirstClasses) {
    context_ptr c = ttrace_create_context();
    const ttrace_verbos_map other[] = {{"OTHER", 20}};
    ttrace_module_id a = ttrace_register_module(c, "QSNAP", kQsnapClasses, 1);
    ttrace_module_id b = ttrace_register_module(c, "QSNAP", other, 1);
    ttrace_module_id d = ttrace_register_module(c, "qsnap", other, 1);  // names are case-sensitive
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, a);
    EXPECT_EQ(d, 2);
    // The caller's pointer itself is stored, and the second registration does not replace it with
    // the other table.
    EXPECT_EQ(c->modules[a]->classes, kQsnapClasses);
    // QSNAP's highest bit is 1, but the table still has room for the eight default slots; the
    // highest bit 20 of the other table needs 21 entries.
    EXPECT_EQ(c->modules[a]->sz_en_classes, 8u);
    EXPECT_EQ(c->modules[d]->sz_en_classes, 21u);
}

// The size is the highest bit plus one, but at least 8. In up_to_19 the highest bit stands in the
// middle of the list, so taking the last entry's 12 would wrongly give 13 instead of 20. Bit 255
// needs 256 entries, a count that no longer fits in eight bits.
TEST_F(TtraceTest, EnabledClassTableSize) {
    context_ptr c = ttrace_create_context();
    const ttrace_verbos_map up_to_19[] = {{"A", 8}, {"B", 19}, {"C", 12}};
    const ttrace_verbos_map low[] = {{"A", 3}};
    const ttrace_verbos_map top[] = {{"A", 255}};
    struct {
        const char* name;
        const ttrace_verbos_map* classes;
        u_int8_t n;
        unsigned expected;
    } cases[] = {{"none", nullptr, 0, 8}, {"low", low, 1, 8}, {"up_to_19", up_to_19, 3, 20}, {"top", top, 1, 256}};
    for (const auto& k : cases) {
        ttrace_module_id id = ttrace_register_module(c, k.name, k.classes, k.n);
        EXPECT_EQ(c->modules[id]->sz_en_classes, k.expected) << k.name;
    }
}

// Each new size is the old one times 8 divided by 5, rounded down: 10, 16, 25, 40, 64, 102. Slot 0
// is unused, so an index of ten holds nine modules and the tenth makes it grow; likewise module 16
// needs slot 16, one past the end of 16 slots.
TEST_F(TtraceTest, ModuleIndexGrowsByEightFifths) {
    context_ptr c = ttrace_create_context();
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i) names.push_back("M" + std::to_string(i));
    // size of the index after registering n modules
    const std::vector<std::pair<int, unsigned>> expected = {{1, 10},  {9, 10},  {10, 16}, {16, 25},
                                                            {25, 40}, {40, 64}, {64, 102}};
    int done = 0;
    for (const auto& e : expected) {
        // done carries over from row to row, so each row only adds the modules missing up to its
        // count. Checking ids on the way shows that growth does not disturb the numbering.
        for (; done < e.first; ++done) {
            ttrace_module_id id = ttrace_register_module(c, names[done].c_str(), nullptr, 0);
            ASSERT_EQ(id, done + 1);
            ASSERT_EQ(c->modules[id]->m_id, id);
        }
        EXPECT_EQ(c->modules_size, e.second) << e.first << " modules";
    }
    EXPECT_EQ(c->last_module_id, 64);
}

// ---------------------------------------------------------------------------
// Line form

TEST_F(TtraceTest, DefaultLineForm) {
    ttrace_module_id id = start(log_file_line() + "[VERBOSITY]\nERROR = YES\n");
    ttrace_log(id, TTRACE_ERROR, "code %d name %s\n", 42, "x");
    std::string log = finish();
    EXPECT_TRUE(matches(log, "##/##/## ##:##:##.######\tQSNAP.ERROR: code 42 name x\n")) << log;
}

TEST_F(TtraceTest, MicrosecondsAlwaysHaveSixDigits) {
    // Log in the first tenth of a second, where the microseconds have fewer
    // than six significant digits and must be padded with zeros.
    ttrace_module_id id = start(log_file_line() + "TIMESTAMP_FORMAT = T\n[VERBOSITY]\nDEBUG = YES\n");
    // Up to 300 naps of 10 ms cover about three seconds, so the start of a second comes round
    // within the loop.
    for (int tries = 0; tries < 300; ++tries) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        // Stopping below 50000 leaves at least 50 ms for the log call to take its own time while
        // still under 100000. A value such as 42317 must then appear as 042317, which the leading
        // 0 in the pattern checks.
        if (tv.tv_usec < 50000) break;
        usleep(10000);
    }
    ttrace_log(id, TTRACE_DEBUG, "early in the second\n");
    std::string log = finish();
    EXPECT_TRUE(matches(log, "T.0#####\tQSNAP.DEBUG: early in the second\n")) << log;
}

TEST_F(TtraceTest, TimestampTooLongForItsBufferGivesTimeErr) {
    // 39 characters of format that expand to far more than 40.
    ttrace_module_id id = start(log_file_line() + "TIMESTAMP_FORMAT = %c %c %c %c %c %c\n[VERBOSITY]\nDEBUG = YES\n");
    // strftime reports a result that does not fit by returning 0. The marker then replaces the
    // whole stamp, microseconds included, while the tab, label and text are still written.
    ttrace_log(id, TTRACE_DEBUG, "late\n");
    EXPECT_EQ(finish(), "TIME_ERR\tQSNAP.DEBUG: late\n");
}

TEST_F(TtraceTest, TextIsCountedFromTheExistingSize) {
    test_support::write_file(log_, "0123456789");
    ttrace_module_id id =
        start(log_file_line() + "LOG_EXIST = APPEND\nTIMESTAMP_FORMAT = T\n[VERBOSITY]\nDEBUG = YES\n");
    // In append mode the count starts at the ten characters already in the file; starting at zero
    // would let the log grow past its limit by the size of the old text.
    EXPECT_EQ(ctxt->config.fsize, 10u);
    ttrace_log(id, TTRACE_DEBUG, "abc\n");
    // "T." + 6 digits + tab, "QSNAP.DEBUG: ", "abc\n"
    EXPECT_EQ(ctxt->config.fsize, 10u + 9 + 13 + 4);
}

// ---------------------------------------------------------------------------
// Existing logs and the size limit

// Entries of the form "T.uuuuuu\tM.DEBUG: eNN\n" are 22 characters long, so
// MAX_SIZE 100 is reached by the fifth.
struct SizeCase {
    const char* name;
    // Global keys only, since the test puts this text ahead of the [VERBOSITY] header.
    std::string keys;
    std::string existing;  // the log's contents before the run; "-" = no file
    int entries;
    std::vector<std::string> expected;  // pieces: "eNN" = entry NN, anything else literal
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class TtraceSize : public TtraceTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TtraceSize, LogContents) {
    const SizeCase& s = GetParam();
    if (s.existing != "-") test_support::write_file(log_, s.existing);
    // The module is named M and has no classes of its own, so an entry is 9 characters of stamp
    // and tab, 9 of label and 4 of text. Two-digit numbering keeps that at 22.
    ttrace_module_id id =
        start(log_file_line() + "TIMESTAMP_FORMAT = T\n" + s.keys + "[VERBOSITY]\nDEBUG = YES\n", nullptr, 0, "M");
    for (int i = 1; i <= s.entries; ++i) ttrace_log(id, TTRACE_DEBUG, "e%02d\n", i);
    std::string log = finish();
    std::string pattern;
    // Only a piece of exactly three characters starting with 'e' is expanded to a full line.
    // "e01\n" has four, so it stays literal and can stand for the remaining tail of an overwritten
    // entry.
    for (const std::string& p : s.expected)
        pattern += p.size() == 3 && p[0] == 'e' ? "T.######\tM.DEBUG: " + p + "\n" : p;
    EXPECT_TRUE(matches(log, pattern)) << "log:\n" << log;
}

const std::string kOld100(100, 'X');

// The limit is tested between entries, so an entry is written whole and may pass it: four make 88,
// five make 110, and the sixth finds the log full, with a limit of 90 or 100 alike. In
// append_wrap_existing_room, OLD and its newline plus five entries make 114. The sixth then covers
// the first 22 characters, which are those 4 and 18 of e01, leaving just "e01\n" of it. In
// append_wrap_existing_full two entries cover 44 of the 100 X, so 56 remain.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TtraceSize,
    ::testing::Values(
        SizeCase{"overwrite_existing", "", "OLD\n", 1, {"e01"}},
        SizeCase{"append_existing", "LOG_EXIST = APPEND\n", "OLD\n", 2, {"OLD\n", "e01", "e02"}},
        SizeCase{"append_creates", "LOG_EXIST = APPEND\n", "-", 1, {"e01"}},
        SizeCase{"append_wrap_creates", "LOG_EXIST = APPEND\nLOG_FULL = WRAPAROUND\n", "-", 1, {"e01"}},
        SizeCase{"unlimited", "", "-", 7, {"e01", "e02", "e03", "e04", "e05", "e06", "e07"}},
        SizeCase{"negative_is_unlimited", "MAX_SIZE = -5\n", "-", 7, {"e01", "e02", "e03", "e04", "e05", "e06", "e07"}},
        // Five entries pass 100; the sixth starts a new file.
        SizeCase{"full_overwrite", "MAX_SIZE = 100\n", "-", 7, {"e06", "e07"}},
        SizeCase{
            "full_overwrite_exceeds_by_last_entry", "MAX_SIZE = 90\n", "-", 5, {"e01", "e02", "e03", "e04", "e05"}},
        // The sixth entry goes to the start; older text after it remains.
        SizeCase{"full_wrap", "MAX_SIZE = 100\nLOG_FULL = wraparound\n", "-", 7, {"e06", "e07", "e03", "e04", "e05"}},
        SizeCase{
            "full_wrap_twice", "MAX_SIZE = 100\nLOG_FULL = WRAPAROUND\n", "-", 12, {"e11", "e12", "e08", "e09", "e10"}},
        // An existing log at the limit: appending with wraparound writes over
        // its start and keeps the rest, so the file never grows past the limit.
        SizeCase{"append_wrap_existing_full",
                 "MAX_SIZE = 100\nLOG_EXIST = APPEND\nLOG_FULL = WRAPAROUND\n",
                 kOld100,
                 2,
                 {"e01", "e02", std::string(56, 'X')}},
        SizeCase{"append_wrap_existing_room",
                 "MAX_SIZE = 100\nLOG_EXIST = APPEND\nLOG_FULL = WRAPAROUND\n",
                 "OLD\n",
                 6,
                 {"e06", "e01\n", "e02", "e03", "e04", "e05"}},
        SizeCase{"append_overwrite_existing_full", "MAX_SIZE = 100\nLOG_EXIST = APPEND\n", kOld100, 2, {"e01", "e02"}}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

TEST_F(TtraceTest, FailedReopenTurnsTracingOff) {
    std::string sub = dir_ + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // log_ is changed before log_file_line is called, so the ini file names the log in the
    // subfolder.
    log_ = sub + "/trace.log";
    ttrace_module_id id = start(log_file_line() + "MAX_SIZE = 10\n[VERBOSITY]\nDEBUG = YES\n");
    // This entry already passes the limit of 10, but the log is reopened only when the next entry
    // arrives, which leaves time to remove the folder in between.
    ttrace_log(id, TTRACE_DEBUG, "fills the log\n");
    // The open log can be unlinked on a POSIX system, and rmdir needs the folder empty. Taking the
    // folder away makes the reopen fail even for root, which file permissions would not.
    ASSERT_EQ(unlink(log_.c_str()), 0);
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    testing::internal::CaptureStderr();
    ttrace_log(id, TTRACE_DEBUG, "cannot reopen\n");
    // One error message for two calls shows that the first failure switches tracing off and the
    // second call does not try again.
    ttrace_log(id, TTRACE_DEBUG, "still off\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dizezozov: Failed to re-open log file: No such file or directory\n");
    EXPECT_EQ(ctxt->config.trc_enable, 0);
}

// ---------------------------------------------------------------------------
// Invariants

using TtraceDeathTest = TtraceTest;

TEST_F(TtraceDeathTest, SecondContextIsFatal) {
    ttrace_create_context();
    // The statement runs in a child process, so the parent keeps its first context and TearDown
    // can stop it. The pattern asks for the source path in the error output, not for a particular
    // wording.
    EXPECT_DEATH(ttrace_create_context(), "\\.\\./ttrace/ttrace");
}

TEST_F(TtraceDeathTest, RegisteringWithAnotherContextIsFatal) {
    context_ptr c = ttrace_create_context();
    // A zeroed context that did not come from ttrace_create_context; registration must compare it
    // with the live one and abort instead of filling it in.
    global_defs_t other{};
    ASSERT_NE(c, &other);
    EXPECT_DEATH(ttrace_register_module(&other, "QSNAP", kQsnapClasses, 1), "\\.\\./ttrace/ttrace");
}

TEST_F(TtraceTest, StopReleasesEverythingAndAllowsANewContext) {
    start(log_file_line() + "[VERBOSITY]\nDEBUG = YES\n");
    ttrace_register_module(ctxt, "SECOND", nullptr, 0);
    ttrace_stop();
    EXPECT_EQ(ctxt, nullptr);
    ttrace_stop();  // harmless without a context
    context_ptr c = ttrace_create_context();
    // SECOND had id 2 in the first context and gets 1 now, so neither the module list nor the id
    // counter survives a stop.
    EXPECT_EQ(ttrace_register_module(c, "SECOND", nullptr, 0), 1);
}

}  // namespace
