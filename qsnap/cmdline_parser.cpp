/*
 * Turns the command line into Config fields and reports bad input. The constructor declares the
 * options, with help texts built from the same name tables that later decode their values. parse
 * then registers this object with the library's parser, which hands option names and values to
 * HandleOption, where they are converted and stored through the shared Config pointer. Checks that
 * need the whole command line, such as stray words or an address range that wraps, wait until that
 * pass has ended. Failures are printed to standard output and returned as parser status codes, not
 * thrown.
 */
#include "cmdline_parser.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

using namespace QSnap;

namespace {

// clang-format off
const optionsMaper contextTypeTable[] = {
    {"Snd",    ContextType::QP_SEND},
    {"Rcv",    ContextType::QP_RECV},
    {"Cmp",    ContextType::CQ},
    {"Srq",    ContextType::SRQ},
    {"Eqe",    ContextType::EQ},
    {"MCG",    ContextType::MCG},
    {"MKC",    ContextType::MKC},
    {"SXDC",   ContextType::SXDC},
    {"FullQp", ContextType::QP_FULL},
};
// clang-format on

const optionsMaper dumpTypeTable[] = {
    {"WQ", DumpType::DUMP_WQ},
    {"QP", DumpType::DUMP_CONTEXT},
    {"WQ_QP", DumpType::DUMP_WQ_AND_CONTEXT},
    {"ALL_QPC", DumpType::DUMP_ALL_CONTEXTS},
    {"ALL_VALID_QPNS", DumpType::PRINT_VALID_QPNS},
    {"ICM", DumpType::DUMP_ICM},
};

const optionsMaper formatTypeTable[] = {
    {"text", FormatType::TEXT},
    {"raw", FormatType::RAW},
    {"dw", FormatType::DWORD},
};

// Takes the array by reference so that N is deduced from its type. A table that has decayed to a
// pointer does not compile here, so a wrong count cannot slip through.
template <typename T, int N>
constexpr int tableSize(const T (&)[N]) {
    return N;
}

std::string toUpper(const std::string& s) {
    std::string out(s);
    for (char& c : out) {
        // toupper is undefined for negative values other than EOF, and plain char may be signed,
        // so a byte above 0x7f has to pass through unsigned char first.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// The enumerator of the first entry equal to `value` without regard to case.
int lookup(const optionsMaper* table, int size, const std::string& value, int unknown) {
    std::string wanted = toUpper(value);
    // The whole name has to match, not a prefix: "wq" selects "WQ" and is not confused with
    // "WQ_QP".
    for (int i = 0; i < size; i++) {
        if (toUpper(table[i].option) == wanted) {
            return table[i].optionEnum;
        }
    }
    // An empty value ends here too, since no table holds an empty name. initOptions relies on that
    // when it passes "" just to obtain the text of legal values.
    return unknown;
}

// Numbers are written as C integer constants (0x.. hexadecimal, 0.. octal,
// else decimal, optionally signed); nothing may follow them, and an empty
// text is 0. The 32-bit options accept -2^31 to 2^32-1 and keep the value's
// low 32 bits, so 0xffffffff means -1 where the field is signed.
bool parseNumber32(const std::string& text, u_int32_t& out) {
    const char* s = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a range error.
    errno = 0;
    long long v = strtoll(s, &end, 0);
    // Stopping before the terminator means trailing text, as in "12k", or no number at all, as in
    // "abc". An empty text stops at its own terminator with v equal to 0 and passes.
    if (*end != '\0' || errno == ERANGE) {
        return false;
    }
    // The range is the union of signed and unsigned 32-bit values, tested in 64 bits before
    // anything is cut off: 4294967295 passes and 4294967296 is refused.
    if (v < -(1LL << 31) || v > 0xffffffffLL) {
        return false;
    }
    // Widening to unsigned 64 bits and then narrowing keeps the two's complement pattern, so -1
    // becomes 0xffffffff and -2147483648 becomes 0x80000000.
    out = static_cast<u_int32_t>(static_cast<u_int64_t>(v));
    return true;
}

// The conversion would take a negative text modulo 2^64: a size or an
// address is never negative.
bool isNegative(const std::string& text) {
    // Skips the same leading white space that strtoull skips, so " -5" is recognised as negative
    // as well. A text of nothing but blanks is not negative and is left for parseNumber64 to
    // refuse.
    const size_t at = text.find_first_not_of(" \t\n\v\f\r");
    return at != std::string::npos && text[at] == '-';
}

// Callers test isNegative first, because strtoull accepts "-1" and yields 2^64-1 without setting
// ERANGE. On failure `out` keeps its previous value.
bool parseNumber64(const std::string& text, u_int64_t& out) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 0);
    if (*end != '\0' || errno == ERANGE) {
        return false;
    }
    out = static_cast<u_int64_t>(v);
    return true;
}

// The errors found beyond the option handlers end with a pointer to the
// usage.
int refuseWithHint(const std::string& message) {
    printf("-E- %s\n", message.c_str());
    printf("-I- See \"qsnap --help\" for the usage.\n");
    return PARSE_ERROR;
}

}  // namespace

CmdLineParser::CmdLineParser(Config* config) : CommandLineRequester("QSnap"), _config(config), _cmdParser("QSnap") {
    QSNAP_TRACE_ENTRY();
    initOptions();
}

// Every long name declared here needs a branch of the same spelling in HandleOption, which rejects
// names it does not know.
void CmdLineParser::initOptions() {
    QSNAP_TRACE_ENTRY();
    description = "Veltrane QSnap Tool";
    std::string sourceLegal, dumpLegal, formatLegal;
    // These calls are made for their second argument: the enumerator returned for "" is dropped
    // and the legal-values text goes into the help below.
    stringToContextType("", sourceLegal);
    stringToDumpType("", dumpLegal);
    stringToFormatType("", formatLegal);

    AddOptions("device", 'd', "DeviceName", "Device name", false, true);
    AddOptions("source", ' ', "ContextType", "Type of context to dump. Options are:\n" + sourceLegal, false, true);
    AddOptions("gvmi", ' ', "Gvmi", "Guest VM ID (norrel only)", false, false);
    AddOptions("qp", ' ', "ContextNumber", "context number to dump", false, false);
    AddOptions("dump", ' ', "DumpType", "Dump Type. Options are: " + dumpLegal, false, true);
    AddOptions("fi", ' ', "StartIndex", "Index of first element to dump, (Default: 0)", false, false);
    AddOptions("num", ' ', "NumberOfItems", "Number of elements to dump from buffer, (Default: keep reading)", false,
               false);
    AddOptions("format", ' ', "Format", "Output format: options are  : " + formatLegal + ", (Default: text)", false,
               false);
    AddOptions("address", ' ', "Address", "Memory Address", false, false);
    AddOptions("size", ' ', "Size", "Memory size in bytes", false, false);
    AddOptions("version", 'v', "", "Show tool version and exit", false, false);
    AddOptions("help", 'h', "", "Show usage", false, false);
    AddOptions("clear_semaphore", ' ', "", "force clear semaphore", false, false);
    AddOptions("ts", 't', "ts", "modify transport service", true, false);
    AddOptions("opcode", ' ', "opcode", "modify opcode", true, false);
}

int CmdLineParser::parse(char** argv, int argc) {
    QSNAP_TRACE_ENTRY();
    _cmdParser.AddRequester(this);
    // With nothing but the program name there is nothing to parse, so the usage is shown and the
    // run ends as an error.
    if (argc == 1) {
        printf("%s\n", _cmdParser.GetUsage(false).c_str());
        return PARSE_ERROR;
    }
    // HandleOption runs during this call, so the Config fields tested further down are filled by
    // the time it returns.
    int rc = _cmdParser.ParseOptions(argc, argv, false, nullptr);
    if (rc == PARSE_ERROR_SHOW_USAGE) {
        printf("%s\n", _cmdParser.GetUsage(false).c_str());
    }
    // The scanner moves every word that is not an option or its value to
    // the end, where parsing ends with them unhandled.
    std::string stray = _cmdParser.GetUnknownOptions();
    if (rc == PARSE_ERROR && !stray.empty()) {
        // Trims the trailing blanks. If the text is all blanks, find_last_not_of gives npos, npos
        // + 1 wraps to 0 and the whole string is erased. An empty argument is then shown as a pair
        // of quotes.
        stray.erase(stray.find_last_not_of(' ') + 1);
        if (stray.empty()) {
            stray = "\"\"";
        }
        // After the trim, a remaining blank separates two words, which selects the plural wording.
        const bool several = stray.find(' ') != std::string::npos;
        return refuseWithHint(std::string(several ? "unexpected arguments: " : "unexpected argument: ") + stray);
    }
    // A memory dump reads address + i for every i below size.
    if (rc == PARSE_OK && _config->dumpType == DumpType::DUMP_ICM && _config->address != 0 &&
        _config->size > 0 - _config->address) {
        // In unsigned arithmetic 0 - address is the number of bytes left up to 2^64. Address
        // 0xffffffffffffffc0 leaves 64, so size 64 passes and 65 is refused. Address 0 is excluded
        // from the test because the difference would be 0 and refuse every nonzero size. The check
        // cannot sit in HandleOption, since the three options may come in different orders.
        return refuseWithHint("--address and --size give a memory range past the end of the 64-bit address space");
    }
    return rc;
}

// Handles one option. Values are converted into n32 or n64 first, so a number that fails to parse
// leaves its Config field as it was. The enumerated options are stored before they are checked and
// hold the unknown value after a failure.
int CmdLineParser::HandleOption(const std::string& name, const std::string& value) {
    QSNAP_TRACE_ENTRY();
    std::string legal;
    u_int32_t n32 = 0;
    u_int64_t n64 = 0;
    if (name == "device") {
        _config->devicePath = value;
    } else if (name == "source") {
        _config->contextType = stringToContextType(value, legal);
        if (_config->contextType == ContextType::UNKNOWN_CONTEXT_TYPE) {
            printf("-E- illegal value \"%s\" for flag --source, legal options %s \n", value.c_str(), legal.c_str());
            return PARSE_ERROR;
        }
    } else if (name == "gvmi") {
        if (!parseNumber32(value, n32)) {
            printf("-E- --gvmi argument should be a number,\n");
            return PARSE_ERROR;
        }
        // The field is 16 bits wide, so higher bits are dropped: 0x12345 is stored as 0x2345.
        _config->gvmi = static_cast<u_int16_t>(n32 & 0xffff);
    } else if (name == "qp") {
        if (!parseNumber32(value, n32)) {
            printf("-E- --qp argument should be a number\n");
            return PARSE_ERROR;
        }
        _config->contextIndex = n32;
    } else if (name == "dump") {
        _config->dumpType = stringToDumpType(value, legal);
        if (_config->dumpType == DumpType::UNKNOWN_DUMP_TYPE) {
            printf("-E- illegal value for flag --dump, legal options are : %s \n", legal.c_str());
            return PARSE_ERROR;
        }
    } else if (name == "fi") {
        if (!parseNumber32(value, n32)) {
            printf("-E- --fi argument should be a number\n");
            return PARSE_ERROR;
        }
        // The cast to a signed 32-bit value comes before the widening to int64_t, so 0xffffffff
        // and -1 both become -1, the value that stands for "not given", and not 4294967295.
        _config->startIndex = static_cast<int32_t>(n32);
    } else if (name == "num") {
        if (!parseNumber32(value, n32)) {
            printf("-E- --num argument should be a number\n");
            return PARSE_ERROR;
        }
        _config->numberOfItems = n32;
    } else if (name == "format") {
        _config->format = stringToFormatType(value, legal);
        if (_config->format == FormatType::UNKNOWN_FORMAT_TYPE) {
            printf("-E- illegal value for flag --format, legal options are : %s \n", legal.c_str());
            return PARSE_ERROR;
        }
    } else if (name == "address") {
        // Has to precede parseNumber64, which would turn a negative text into a huge address.
        if (isNegative(value)) {
            return refuseWithHint("--address argument should not be negative");
        }
        if (!parseNumber64(value, n64)) {
            printf("-E- --address argument should be a number\n");
            return PARSE_ERROR;
        }
        _config->address = n64;
        // Address 0 is both the default and a legal argument, so a separate flag records that the
        // option was present.
        _config->addressSet = true;
    } else if (name == "size") {
        if (isNegative(value)) {
            return refuseWithHint("--size argument should not be negative");
        }
        if (!parseNumber64(value, n64)) {
            printf("-E- --size argument should be a number\n");
            return PARSE_ERROR;
        }
        _config->size = n64;
    } else if (name == "version") {
        printf("%s\n", getVersion().c_str());
        // Tells the caller to stop successfully without doing any work, as --help does below.
        return PARSE_OK_WITH_EXIT;
    } else if (name == "help") {
        printf("%s\n", _cmdParser.GetUsage(false).c_str());
        return PARSE_OK_WITH_EXIT;
    } else if (name == "clear_semaphore") {
        _config->clearSemaphore = true;
    } else if (name == "ts") {
        if (!parseNumber32(value, n32)) {
            printf("-E- --ts argument should be a number\n");
            return PARSE_ERROR;
        }
        // As with --fi, 0xffffffff turns into -1 and is then the same as leaving the option out.
        _config->fakeTs = static_cast<int32_t>(n32);
    } else if (name == "opcode") {
        if (!parseNumber32(value, n32)) {
            printf("-E- --opcode argument should be a number\n");
            return PARSE_ERROR;
        }
        _config->fakeOpcode = static_cast<int32_t>(n32);
    } else {
        // Reached when an option has been declared in initOptions without a branch above.
        printf("-E- unknown flag %s\n", name.c_str());
        return PARSE_ERROR;
    }
    return PARSE_OK;
}

// Joins the names in table order with ", " and no trailing comma. The line breaks hang on the
// entries "MCG" and "MKC", so reordering contextTypeTable changes which names appear under which
// family: now "ferrox :" is followed by MCG, and "norrel:" by MKC, SXDC and FullQp.
std::string CmdLineParser::generatLegalOption(const optionsMaper* table, int size) {
    QSNAP_TRACE_ENTRY();
    std::string text;
    for (int i = 0; i < size; i++) {
        std::string entry = table[i].option;
        // The family-specific sources stand on lines of their own.
        if (entry == "MCG") {
            text += "\nferrox :";
        } else if (entry == "MKC") {
            text += "\nnorrel:";
        }
        text += entry;
        if (i + 1 < size) {
            text += ", ";
        }
    }
    return text;
}

// Fills `legal` on success as well as on failure, replacing what it held. The cast back is needed
// because one table type with an int member serves three different enumerations, and the same
// holds for the two functions below.
ContextType::T CmdLineParser::stringToContextType(const std::string& value, std::string& legal) {
    QSNAP_TRACE_ENTRY();
    legal = generatLegalOption(contextTypeTable, tableSize(contextTypeTable));
    return static_cast<ContextType::T>(
        lookup(contextTypeTable, tableSize(contextTypeTable), value, ContextType::UNKNOWN_CONTEXT_TYPE));
}

DumpType::T CmdLineParser::stringToDumpType(const std::string& value, std::string& legal) {
    QSNAP_TRACE_ENTRY();
    legal = generatLegalOption(dumpTypeTable, tableSize(dumpTypeTable));
    return static_cast<DumpType::T>(
        lookup(dumpTypeTable, tableSize(dumpTypeTable), value, DumpType::UNKNOWN_DUMP_TYPE));
}

FormatType::T CmdLineParser::stringToFormatType(const std::string& value, std::string& legal) {
    QSNAP_TRACE_ENTRY();
    legal = generatLegalOption(formatTypeTable, tableSize(formatTypeTable));
    return static_cast<FormatType::T>(
        lookup(formatTypeTable, tableSize(formatTypeTable), value, FormatType::UNKNOWN_FORMAT_TYPE));
}
