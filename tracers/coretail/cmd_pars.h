// The command line of coretail: the option table, the parser, the usage
// texts and the version line.
#ifndef CORETAIL_CMD_PARS_H
#define CORETAIL_CMD_PARS_H

#include <sys/types.h>

enum case_code_t {
    CC_HELP,
    CC_MASK,
    CC_WAIT,
    CC_DEVICE,
    CC_NOLOCK,
    CC_NOMAP,
    CC_NODDR,
    CC_MMAP,
    CC_NO_PROPEL,
    CC_VERSION,
    CC_COLOR,
    CC_DUMP,
    CC_START,
    CC_DEBUG,
    CC_HELP_DEBUG
};

struct usage_descriptor_t {
    char m_option;          // short form; a blank where there is none
    const char* mm_option;  // long name
    const char* equ_alias;  // argument name; empty for options without one
    const char* help_desc;
    case_code_t case_code;
};

enum { CT_OPTIONS = 15 };
extern const usage_descriptor_t usage_descriptor[CT_OPTIONS];

// 0 to go on, 1 after an informational option, -1 after a reported error.
int parse_argv(int my_argc, char** my_argv);
// What became of an option's value that should be a number.
enum number_result_t { NUMBER_OK = 0, NUMBER_NOT_A_NUMBER = -1, NUMBER_TOO_BIG = -2 };

// Runs option row `opt_index` with its value (null for options without
// one); 1 for informational options, NUMBER_NOT_A_NUMBER or NUMBER_TOO_BIG
// for a value that should be a number and is not one or does not fit, else 0.
int process_arg(int opt_index, const char* equ_ptr);
void usage(int full_help);
void print_version_string();

// An option's number as the program reads it: strtoul's text (leading
// blanks, one sign, automatic base: decimal, "0x" hexadecimal, leading 0
// octal), the whole text and nothing after it. Without a minus the value
// fits up to 0xffffffff; with one it is a signed 32-bit value, -1 to
// -0x80000000, taken as its two's complement (-1 is 0xffffffff). Anything
// further does not fit: -4294967295 is no 32-bit value a user means, though
// negating its magnitude modulo 2^32 would give 1.
number_result_t parse_number(const char* text, u_int32_t* value);

#endif
