// qsnap's requester of the command-line library: declares the program's
// options, turns each option into a Config field, checks the legal values of
// --source, --dump and --format, and prints the version line or the usage.
#ifndef QSNAP_CMDLINE_PARSER_H
#define QSNAP_CMDLINE_PARSER_H

#include <string>

#include "cmdparser.h"
#include "config.h"

// One legal value of an option and the enumerator it selects.
struct optionsMaper {
    const char* option;
    int optionEnum;
};

class CmdLineParser : public CommandLineRequester {
public:
    explicit CmdLineParser(Config* config);
    ~CmdLineParser() override {}

    // PARSE_OK to go on, PARSE_OK_WITH_EXIT after --help or --version,
    // PARSE_ERROR (or PARSE_ERROR_SHOW_USAGE) after a bad command line;
    // whatever is to be shown has been printed already.
    int parse(char** argv, int argc);

    int HandleOption(const std::string& name, const std::string& value) override;

    // Each returns the enumerator of `value` (letter case ignored) or the
    // option's unknown value, and puts the legal-values text in `legal`.
    static QSnap::ContextType::T stringToContextType(const std::string& value, std::string& legal);
    static DumpType::T stringToDumpType(const std::string& value, std::string& legal);
    static QSnap::FormatType::T stringToFormatType(const std::string& value, std::string& legal);
    static std::string generatLegalOption(const optionsMaper* table, int size);

    std::string usage(bool hidden = false) const { return _cmdParser.GetUsage(hidden); }
    const CommandLineParser& cmdParser() const { return _cmdParser; }

private:
    void initOptions();

    Config* _config;
    CommandLineParser _cmdParser;
};

#endif  // QSNAP_CMDLINE_PARSER_H
