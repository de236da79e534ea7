/*
 * Turns the command line into settings in the shared run record ct. parse_argv matches each
 * argument to a row of usage_descriptor and finds its value, process_arg then carries out that
 * row, and parse_number reads the numeric values. Bad input goes through refuse, which reports it
 * and prints the short usage. The texts go to ct.out and the settings build on defaults, so
 * ct_reset has to run first, as coretail_main arranges.
 */
#include "cmd_pars.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "build_info.h"
#include "coretail.h"
#include "xtrace.h"

namespace {

const char kTitle[] = "ZPU Trace Viewer (Veltrane Harbal)";

// Width of the long name and argument column of the full usage.
constexpr int kColumn = 18;

}  // namespace

// Both the parser and the full usage read this table. A non-empty equ_alias makes a value
// mandatory, and a blank m_option means the row has only a long name. The row count must stay
// equal to CT_OPTIONS, which bounds the searches.
const usage_descriptor_t usage_descriptor[CT_OPTIONS] = {
    {'h', "help", "", "Print this message and exit", CC_HELP},
    {'m', "mask", "TRACE_MASK", "Set Trace Mask", CC_MASK},
    {'w', "wait", "", "Wait. Do not exit until Ctrl-C", CC_WAIT},
    {'d', "device", "DEVICE", "CR-space device name. Default: /dev/qdt/zv4099_pci_cr0", CC_DEVICE},
    {'l', "nolock", "", "Ignore NSI GW lock", CC_NOLOCK},
    {' ', "nomap", "",
     "Don't map /dev/mem to access memory.- Access memory through the HW.\n"
     "                       * Note - This is the default behavior - no need to specify this flag",
     CC_NOMAP},
    {' ', "noddr", "", "For backwards compatibility. Equivalent to --nomap.", CC_NODDR},
    {' ', "mmap", "", "Use memory mapping to access trace buffer. Not supported in this version.", CC_MMAP},
    {' ', "no-propel", "", "Do not animate propeller while Waiting", CC_NO_PROPEL},
    {'v', "version", "", "Print version and exit", CC_VERSION},
    {'c', "color", "", "Enable color in trace output. See: --help-debug", CC_COLOR},
    {'D', "dump", "", "Dump trace buffer and exit", CC_DUMP},
    {' ', "start", "START_NO", "or --start=now. Sets first message number to display", CC_START},
    {' ', "debug", "TSTRING", "Control trace. See: --help-debug", CC_DEBUG},
    {' ', "help-debug", "", "Print trace usage", CC_HELP_DEBUG},
};

number_result_t parse_number(const char* text, u_int32_t* value) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    // The sign is taken here because strtoull would accept a minus itself and return the value
    // negated modulo 2^64, hiding the magnitude the range check needs.
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // A digit must follow at once, so empty text, "--5" and "+ 5" are refused before strtoull
    // could skip blanks or take a second sign.
    if (!isdigit(static_cast<unsigned char>(*p))) return NUMBER_NOT_A_NUMBER;
    char* end = nullptr;
    errno = 0;
    const unsigned long long mag = strtoull(p, &end, 0);
    // Base 0 stops at the first character that does not fit: "08" is read as octal 0 and leaves
    // "8", so it is refused.
    if (*end != '\0') return NUMBER_NOT_A_NUMBER;
    // Cut to 32 bits, a mask or a start number would be another one than
    // the user wrote; so would a negative one below the signed 32-bit range.
    const unsigned long long limit = negative ? 0x80000000ull : 0xffffffffull;
    if (errno == ERANGE || mag > limit) return NUMBER_TOO_BIG;
    *value = negative ? 0u - static_cast<u_int32_t>(mag) : static_cast<u_int32_t>(mag);
    return NUMBER_OK;
}

void print_version_string() {
    char buf[1024];
    int n = snprintf(buf, sizeof buf, "%s, ", kTitle);
    if (n < 0) n = 0;
    // snprintf returns the length it wanted, which may exceed the buffer; the test keeps the
    // subtraction below from wrapping.
    if (static_cast<size_t>(n) < sizeof buf) {
        snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%s, built on %s, %s. Git SHA Hash: %s",
                 TOOLSET_NAME " " TOOLSET_VERSION, TOOLSET_BUILD_DATE, TOOLSET_BUILD_TIME, TOOLSET_GIT_SHA);
    }
    fprintf(ct.out, "%s\n", buf);
}

void usage(int full_help) {
    FILE* out = ct.out;
    print_version_string();
    fputs("usage: coretail [OPTIONS...] ZPU_NAME\n", out);
    print_zpu_table();
    if (!full_help) {
        fputs("  Type --help|-h to get more information\n", out);
        return;
    }
    for (const usage_descriptor_t& u : usage_descriptor) {
        if (!u.help_desc[0]) continue;
        if (u.m_option != ' ') {
            fprintf(out, "-%c, ", u.m_option);
        } else {
            fputs("    ", out);
        }
        // w counts the characters after the two dashes. For mask, 4 for the name and 11 for
        // "=TRACE_MASK" give 15, so three blanks fill the column of 18.
        int w = fprintf(out, "--%.11s", u.mm_option) - 2;
        if (u.equ_alias[0]) w += fprintf(out, "=%-7s", u.equ_alias);
        for (; w < kColumn; ++w) fputc(' ', out);
        fprintf(out, " %s\n", u.help_desc);
    }
}

// A later option overwrites what an earlier one set in the same field. Informational options set
// inform_flag, by which coretail_run exits with 0 instead of 255.
int process_arg(int opt_index, const char* equ_ptr) {
    config_t& c = ct.config;
    switch (usage_descriptor[opt_index].case_code) {
        case CC_HELP:
            usage(1);
            ct.inform_flag = 1;
            return 1;
        case CC_MASK:
            // NUMBER_OK is 0, so only a failure returns here, before set_mask is set.
            if (const number_result_t r = parse_number(equ_ptr, &c.trace_mask)) return r;
            c.flags.set_mask = 1;
            return 0;
        case CC_WAIT:
            c.flags.wait = 1;
            return 0;
        case CC_DEVICE:
            // Only the pointer is kept, so the argument text must outlive the run.
            c.cr_dev = equ_ptr;
            return 0;
        case CC_NOLOCK:
            c.flags.nolock = 1;
            return 0;
        case CC_NOMAP:
        case CC_NODDR:
            // ct_reset already sets this, so it matters only after an earlier --mmap.
            c.flags.nomap = 1;
            return 0;
        case CC_MMAP:
            c.flags.nomap = 0;
            return 0;
        case CC_NO_PROPEL:
            c.flags.no_propeller = 1;
            return 0;
        case CC_VERSION:
            print_version_string();
            ct.inform_flag = 1;
            return 1;
        case CC_COLOR:
            xtrace_flags &= ~1u;
            return 0;
        case CC_DUMP:
            c.flags.dump_trc_buf = 1;
            return 0;
        case CC_START:
            if (strcmp(equ_ptr, "now") == 0) {
                c.flags.now = 1;
                return 0;
            }
            if (const number_result_t r = parse_number(equ_ptr, &c.start_no)) return r;
            c.flags.start_valid = 1;
            return 0;
        case CC_DEBUG:
            xtrace_control(equ_ptr);
            return 0;
        case CC_HELP_DEBUG:
            print_trace_usage();
            ct.inform_flag = 1;
            return 1;
    }
    return 0;
}

namespace {

enum Refusal { UNKNOWN, INCOMPLETE, NOT_A_NUMBER, TOO_BIG };

// kWhy is indexed by why - INCOMPLETE, so its texts must follow the order of Refusal: TOO_BIG is 3
// - 1 = 2, the last one.
int refuse(Refusal why, const char* arg) {
    // After "Option <arg>", by refusal from INCOMPLETE on.
    static const char* const kWhy[] = {" is not complete", ": value is not a number",
                                       ": value does not fit in 32 bits"};
    if (why == UNKNOWN) {
        xtrace('E', 0, "Unknown option %s\n", arg);
    } else {
        xtrace('E', 0, "Option %s%s\n", arg, kWhy[why - INCOMPLETE]);
    }
    usage(0);
    return -1;
}

}  // namespace

// Options and the ZPU name may come in any order, and the last name given wins.
int parse_argv(int my_argc, char** my_argv) {
    for (int i = 1; i < my_argc; ++i) {
        const char* arg = my_argv[i];
        if (arg[0] != '-') {
            ct.config.ir_name = arg;
            continue;
        }
        int row = -1;
        const char* value = nullptr;
        if (arg[1] == '-') {
            const char* body = arg + 2;
            for (int r = 0; r < CT_OPTIONS && row < 0; ++r) {
                const size_t n = strlen(usage_descriptor[r].mm_option);
                // The name must end at '=' or at the end of the text, so "--help-debug" does not
                // match the help row that comes earlier.
                if (strncmp(body, usage_descriptor[r].mm_option, n) == 0 && (body[n] == '=' || body[n] == '\0')) {
                    row = r;
                }
            }
            if (row < 0) return refuse(UNKNOWN, arg);
            if (usage_descriptor[row].equ_alias[0]) {
                const char* eq = strchr(body, '=');
                if (!eq || eq[1] == '\0') return refuse(INCOMPLETE, arg);
                value = eq + 1;
            }
        } else {
            for (int r = 0; r < CT_OPTIONS && row < 0; ++r) {
                if (usage_descriptor[r].m_option == arg[1]) row = r;
            }
            if (row < 0) return refuse(UNKNOWN, arg);
            if (usage_descriptor[row].equ_alias[0]) {
                // "-m5", "-m=5" and "-m 5" all give "5". A following argument that starts with '-'
                // is not taken as the value, so a negative mask must be attached, as in "-m-1".
                if (arg[2] != '\0') {
                    value = arg + 2 + (arg[2] == '=' ? 1 : 0);
                } else if (i + 1 < my_argc && my_argv[i + 1][0] != '-') {
                    value = my_argv[++i];
                } else {
                    return refuse(INCOMPLETE, arg);
                }
            }
        }
        const int rc = process_arg(row, value);
        // A value that should be a number and is not one, or does not fit,
        // is refused rather than taken as 0 or cut to 32 bits.
        if (rc == NUMBER_NOT_A_NUMBER) return refuse(NOT_A_NUMBER, arg);
        if (rc == NUMBER_TOO_BIG) return refuse(TOO_BIG, arg);
        // Stops before the name check below, so --help and --version work without a ZPU name.
        if (rc > 0) return 1;
    }
    if (!ct.config.ir_name) {
        xtrace('E', 0, "ZPU_NAME was not specified\n");
        usage(0);
        return -1;
    }
    return 0;
}
