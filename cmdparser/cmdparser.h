// Command-line library: a program's parts declare their options as
// requesters; the parser checks that no name is claimed twice, drives
// getopt_long_only over a private copy of the argument vector, hands every
// option to the requester that owns it, and composes a manual-page-like usage
// text from all requesters.
//
// Not thread-safe: the scanner keeps its state in optind/optarg/opterr.
#ifndef CMDPARSER_CMDPARSER_H
#define CMDPARSER_CMDPARSER_H

#include <list>
#include <map>
#include <string>
#include <vector>

// Results of option handling (there is no 2).
enum { PARSE_OK = 0, PARSE_ERROR = 1, PARSE_OK_WITH_EXIT = 3, PARSE_ERROR_SHOW_USAGE = 4 };

// One declared option.
struct option_ifc {
    std::string option_name;   // long name without dashes; never empty
    char option_short_name;    // one-letter name; ' ' means none
    std::string option_value;  // display name of the argument; empty: no argument
    std::string description;   // text of the OPTIONS section; may hold newlines
    bool hidden;               // listed only in the hidden view of the usage
    bool is_mandatory;         // <..> instead of [..] in the synopsis only
};

class CommandLineRequester {
public:
    explicit CommandLineRequester(const std::string& req_name) : name(req_name) {}
    virtual ~CommandLineRequester() {}

    void AddOptions(const std::string& option_name, char option_short_name, const std::string& option_value,
                    const std::string& description, bool hidden = false, bool is_mandatory = false);
    void AddOptions(const option_ifc* options_arr, int arr_size);
    void AddDescription(const std::string& desc) { description = desc; }
    const std::vector<option_ifc>& GetOptions() const { return options; }
    const std::string& GetName() const { return name; }

    // Called with the long name and the argument text (empty when none).
    virtual int HandleOption(const std::string& name, const std::string& value) = 0;

    // The option as the usage writes it, e.g. "-d|--device DeviceName".
    std::string BuildOptStr(const option_ifc& option) const;
    std::string GetUsageSynopsis(bool hidden_options) const;
    std::string GetUsageDescription() const;
    std::string GetUsageOptions(bool hidden_options) const;

protected:
    std::vector<option_ifc> options;
    std::string name;
    std::string description;
};

typedef std::list<CommandLineRequester*> list_p_command_line_req;

class CommandLineParser {
public:
    explicit CommandLineParser(const std::string& parser_name) : name(parser_name) {}

    // 0 when the requester's options were registered; 1 with last_error set
    // when one of its names is empty or already owned (then nothing is
    // registered).
    int AddRequester(CommandLineRequester* p_req);

    // Parses the whole argument vector (never changes it). Options of the
    // requesters in p_ignored_requesters_list (may be null) are recognised
    // but not handled.
    int ParseOptions(int argc, char** argv, bool to_ignore_unknown_options = false,
                     const list_p_command_line_req* p_ignored_requesters_list = nullptr);

    std::string GetUsage(bool hidden_options = false) const;
    const char* GetErrDesc() const { return last_error.c_str(); }
    const std::string& GetUnknownOptions() const { return last_unknown_options; }

private:
    void SetLastError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    list_p_command_line_req p_requesters_list;
    std::map<char, std::string> short_opt_to_long_opt;
    std::map<std::string, CommandLineRequester*> long_opt_to_req_map;
    std::string name;
    std::string last_error;
    std::string last_unknown_options;
};

#endif  // CMDPARSER_CMDPARSER_H
