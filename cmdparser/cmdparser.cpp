/*
 * Requesters collect option records and render their share of the usage text, while the parser
 * keeps the name maps and drives the scan. AddRequester has to run before ParseOptions, because it
 * fills the two maps that lead from a scanned letter or long name to the owning requester.
 * ParseOptions copies the arguments, builds the scanner's tables from the registered requesters
 * and passes each recognised option to its owner, unless that owner is ignored, stopping at the
 * first result other than PARSE_OK. GetUsage walks the same list in registration order.
 */
#include "cmdparser.h"

#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <set>

namespace {

const size_t kSynopsisIndent = 8;
const size_t kSynopsisLineBreak = 40;
const size_t kOptionColumnWidth = 38;
const size_t kOptionDescWrap = 40;    // a blank this far into a line or more breaks it
const size_t kDescriptionWrap = 80;   // a blank further than this breaks it
const size_t kOptionDescIndent = 40;  // continuation lines start under the description
const size_t kDescriptionIndent = 8;

// Breaks `text` after blanks that lie too far from the start of their line.
// The start of a line is position 0, or a newline already in the text (the
// first one between two blanks), or a newline inserted here.
std::string wrapText(const std::string& text, size_t distance, bool break_at_distance) {
    std::string s = text;
    size_t line_start = 0;
    size_t search_from = 0;
    for (size_t p = s.find(' '); p != std::string::npos; p = s.find(' ', p + 1)) {
        size_t nl = s.find('\n', search_from);
        if (nl != std::string::npos && nl < p) {
            line_start = nl;
        }
        size_t d = p - line_start;
        // With 40 and true, a blank at distance 40 breaks the line; with 80 and false, a blank at
        // 80 stays and one at 81 breaks. A run without blanks is never split, however long.
        if (break_at_distance ? d >= distance : d > distance) {
            // The newline goes behind the blank, which stays at the end of the old line.
            // line_start then names the newline itself, so the first character after it is at
            // distance 1.
            s.insert(p + 1, 1, '\n');
            line_start = p + 1;
        }
        search_from = p + 1;
    }
    return s;
}

// Runs after wrapText, not before: blanks inserted here would count towards the line lengths and
// move the breaks.
std::string indentAfterNewlines(const std::string& text, size_t blanks) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') {
            out.append(blanks, ' ');
        }
    }
    return out;
}

// The scanner's working copy of the argument vector and its tables, freed on
// every way out of a parse.
struct ScanState {
    // argc stays 0 until argv is allocated, and calloc leaves slots not yet copied null, so the
    // destructor also works after a failed strdup.
    int argc = 0;
    char** argv = nullptr;
    struct option* long_options = nullptr;
    ~ScanState() {
        if (argv) {
            for (int i = 0; i < argc; i++) {
                free(argv[i]);
            }
            free(argv);
        }
        delete[] long_options;
    }
};

}  // namespace

void CommandLineRequester::AddOptions(const std::string& option_name, char option_short_name,
                                      const std::string& option_value, const std::string& option_description,
                                      bool hidden, bool is_mandatory) {
    option_ifc opt;
    opt.option_name = option_name;
    opt.option_short_name = option_short_name;
    opt.option_value = option_value;
    opt.description = option_description;
    opt.hidden = hidden;
    opt.is_mandatory = is_mandatory;
    options.push_back(opt);
}

void CommandLineRequester::AddOptions(const option_ifc* options_arr, int arr_size) {
    // A null array or a size of 0 or less adds nothing.
    for (int i = 0; options_arr && i < arr_size; i++) {
        options.push_back(options_arr[i]);
    }
}

std::string CommandLineRequester::BuildOptStr(const option_ifc& option) const {
    std::string s;
    if (option.option_short_name != ' ') {
        s += '-';
        s += option.option_short_name;
        s += '|';
    }
    s += "--" + option.option_name;
    if (!option.option_value.empty()) {
        s += " " + option.option_value;
    }
    return s;
}

std::string CommandLineRequester::GetUsageSynopsis(bool hidden_options) const {
    std::string body;
    std::string line(kSynopsisIndent, ' ');
    for (const option_ifc& opt : options) {
        if (opt.hidden != hidden_options) {
            continue;
        }
        if (opt.is_mandatory) {
            line += "<" + BuildOptStr(opt) + ">";
        } else {
            line += "[" + BuildOptStr(opt) + "]";
        }
        // The length is tested after the entry is added, so an entry is never split and a line may
        // pass 40. "[-d|--device DeviceName]" brings the line to 32, a blank makes it 33, and
        // "[-h|--help]" then takes it to 44 and ends it.
        if (line.size() >= kSynopsisLineBreak) {
            body += line + "\n";
            line.assign(kSynopsisIndent, ' ');
        } else {
            line += ' ';
        }
    }
    if (line.size() > kSynopsisIndent) {
        body += line + "\n";
    }
    // Without an entry in this view the requester's name is left out as well.
    if (body.empty()) {
        return body;
    }
    return "    " + name + "\n" + body;
}

std::string CommandLineRequester::GetUsageDescription() const {
    if (description.empty()) {
        return std::string();
    }
    std::string text = wrapText(description, kDescriptionWrap, false);
    text = std::string(kDescriptionIndent, ' ') + indentAfterNewlines(text, kDescriptionIndent);
    return "    " + name + "\n" + text + "\n";
}

std::string CommandLineRequester::GetUsageOptions(bool hidden_options) const {
    std::string body;
    for (const option_ifc& opt : options) {
        if (opt.hidden != hidden_options) {
            continue;
        }
        std::string column = std::string(kSynopsisIndent, ' ') + BuildOptStr(opt);
        // Padding to 38 plus the ": " below puts the description at column 40, where its
        // continuation lines start. A longer option string is not cut; it only pushes its own
        // first line to the right.
        if (column.size() < kOptionColumnWidth) {
            column.append(kOptionColumnWidth - column.size(), ' ');
        }
        std::string desc = wrapText(opt.description, kOptionDescWrap, true);
        body += column + ": " + indentAfterNewlines(desc, kOptionDescIndent) + "\n";
    }
    if (body.empty()) {
        return body;
    }
    return "    " + name + "\n" + body;
}

void CommandLineParser::SetLastError(const char* fmt, ...) {
    // Text beyond 1023 characters is cut. Formatting into a local buffer first means an argument
    // may point into last_error.
    char buf[1024];
    memset(buf, 0, sizeof(buf));
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    last_error = buf;
}

// The pointer is stored, not owned, so the requester must outlive its use by the parser. Add all
// its options beforehand: ParseOptions reads the option vector afresh but finds owners through the
// maps filled here, and a later option would have no owner there.
int CommandLineParser::AddRequester(CommandLineRequester* p_req) {
    const std::vector<option_ifc>& opts = p_req->GetOptions();
    for (const option_ifc& opt : opts) {
        if (opt.option_name.empty()) {
            SetLastError("Requester \"%s\" has long option empty", p_req->GetName().c_str());
            return 1;
        }
        auto owner = long_opt_to_req_map.find(opt.option_name);
        if (owner != long_opt_to_req_map.end()) {
            SetLastError("Option \"%s\" from requester \"%s\" already exists in requester \"%s\"",
                         opt.option_name.c_str(), p_req->GetName().c_str(), owner->second->GetName().c_str());
            return 1;
        }
        if (opt.option_short_name != ' ') {
            auto letter = short_opt_to_long_opt.find(opt.option_short_name);
            if (letter != short_opt_to_long_opt.end()) {
                SetLastError("Option '%c' from requester \"%s\" already exists in requester \"%s\"",
                             opt.option_short_name, p_req->GetName().c_str(),
                             long_opt_to_req_map[letter->second]->GetName().c_str());
                return 1;
            }
        }
    }
    // Registration waits until every option has passed the checks, so a refused requester leaves
    // both maps and the list untouched.
    for (const option_ifc& opt : opts) {
        long_opt_to_req_map[opt.option_name] = p_req;
        if (opt.option_short_name != ' ') {
            short_opt_to_long_opt[opt.option_short_name] = opt.option_name;
        }
    }
    p_requesters_list.push_back(p_req);
    return 0;
}

int CommandLineParser::ParseOptions(int argc, char** argv, bool to_ignore_unknown_options,
                                    const list_p_command_line_req* p_ignored_requesters_list) {
    ScanState st;
    if (argc < 0) {
        argc = 0;
    }
    // The extra slot stays null and terminates the copy, as in a normal argv.
    st.argv = static_cast<char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
    if (!st.argv) {
        SetLastError("Fail to allocate internal argv for parsing");
        return PARSE_ERROR;
    }
    st.argc = argc;
    for (int i = 0; i < argc; i++) {
        st.argv[i] = strdup(argv[i] ? argv[i] : "");
        if (!st.argv[i]) {
            SetLastError("Fail to allocate internal argv[%u] for parsing", static_cast<unsigned>(i));
            return PARSE_ERROR;
        }
    }

    // Every option stands in both tables, so a unique prefix of any long
    // name and every letter reach the scanner's rules.
    size_t num_options = 0;
    for (CommandLineRequester* req : p_requesters_list) {
        num_options += req->GetOptions().size();
    }
    st.long_options = new (std::nothrow) struct option[num_options + 1];
    if (!st.long_options) {
        SetLastError("Fail to allocate long_options_arr");
        return PARSE_ERROR;
    }
    std::string short_options;
    std::set<int> handed_out_codes;
    handed_out_codes.insert(0);
    size_t n = 0;
    for (CommandLineRequester* req : p_requesters_list) {
        for (const option_ifc& opt : req->GetOptions()) {
            bool takes_arg = !opt.option_value.empty();
            struct option& lo = st.long_options[n++];
            // The table borrows the requester's string, so a handler must not add options while
            // the scan runs: a growing vector would move the names.
            lo.name = opt.option_name.c_str();
            lo.has_arg = takes_arg ? required_argument : no_argument;
            lo.flag = nullptr;
            // A long option with a letter returns that letter, so both spellings take the same
            // path below. One without a letter returns 0 and is identified by index instead.
            lo.val = opt.option_short_name != ' ' ? static_cast<unsigned char>(opt.option_short_name) : 0;
            short_options += opt.option_short_name;
            if (takes_arg) {
                short_options += ':';
            }
            if (opt.option_short_name != ' ') {
                handed_out_codes.insert(static_cast<unsigned char>(opt.option_short_name));
            }
        }
    }
    // new[] leaves the entries unset, and the scanner finds the end of the table by an all-zero
    // entry.
    memset(&st.long_options[n], 0, sizeof(struct option));

    // Zero makes the GNU scanner start afresh, dropping its position from an earlier parse; it
    // then begins at argument 1.
    optind = 0;
    opterr = to_ignore_unknown_options ? 0 : 1;
    for (;;) {
        int index = 0;
        int c = getopt_long_only(st.argc, st.argv, short_options.c_str(), st.long_options, &index);
        if (c == -1) {
            break;
        }
        std::string long_name;
        if (c == '?') {
            if (to_ignore_unknown_options) {
                continue;
            }
            SetLastError("Bad input parameter");
            return PARSE_ERROR;
        } else if (c == 0) {
            // The name comes from the table, not from the argument, so a handler sees the full
            // name even when the user typed a unique prefix.
            long_name = st.long_options[index].name;
        } else {
            // An option without a letter puts its ' ' into short_options, so the scanner can
            // return a blank. The set holds no blank, and that case ends here rather than in a
            // lookup that finds nothing.
            if (handed_out_codes.find(c) == handed_out_codes.end()) {
                SetLastError("getopt_long_only() returned character code 0%o", static_cast<unsigned>(c));
                return PARSE_ERROR;
            }
            long_name = short_opt_to_long_opt[static_cast<char>(c)];
        }
        CommandLineRequester* req = long_opt_to_req_map[long_name];
        // The scanner has already consumed the option's argument, so skipping here does not leave
        // that argument behind as a non-option.
        if (p_ignored_requesters_list && std::find(p_ignored_requesters_list->begin(), p_ignored_requesters_list->end(),
                                                   req) != p_ignored_requesters_list->end()) {
            continue;
        }
        // An empty value reaches the handler both for an option without an argument and for one
        // given an empty argument.
        int rc = req->HandleOption(long_name, optarg ? std::string(optarg) : std::string());
        // The handler's code goes back unchanged. PARSE_OK_WITH_EXIT therefore also ends the scan
        // and sets last_error, so callers must judge by the code and not by the text.
        if (rc != PARSE_OK) {
            SetLastError("Failed to handle option %s", long_name.c_str());
            return rc;
        }
    }

    bool found_non_options = false;
    // The GNU scanner moves non-options behind the options, so once it is done they stand from
    // optind onwards, wherever the user wrote them.
    for (int i = optind; i < st.argc; i++) {
        last_unknown_options += st.argv[i];
        last_unknown_options += ' ';
        found_non_options = true;
    }
    if (found_non_options && !to_ignore_unknown_options) {
        SetLastError("Found some non-option ARGV-elements %s", last_unknown_options.c_str());
        return PARSE_ERROR;
    }
    return PARSE_OK;
}

std::string CommandLineParser::GetUsage(bool hidden_options) const {
    std::string usage = "NAME\n    " + name + "\n";
    usage += "SYNOPSIS\n";
    for (const CommandLineRequester* req : p_requesters_list) {
        usage += req->GetUsageSynopsis(hidden_options);
    }
    // The hidden view has no DESCRIPTION section, since descriptions belong to requesters and
    // carry no hidden flag.
    if (!hidden_options) {
        usage += "DESCRIPTION\n";
        for (const CommandLineRequester* req : p_requesters_list) {
            usage += req->GetUsageDescription();
        }
    }
    usage += "OPTIONS\n";
    for (const CommandLineRequester* req : p_requesters_list) {
        usage += req->GetUsageOptions(hidden_options);
    }
    return usage;
}
