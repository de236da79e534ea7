// Leveled diagnostics of coretail: each message has a code character (E
// errors, W warnings, D firmware-memory access, T trace control) and a
// level; it prints when its level is at most its code's threshold. Lines go
// to the program's output, coloured unless that output is no terminal.
#ifndef CORETAIL_XTRACE_H
#define CORETAIL_XTRACE_H

#include <sys/types.h>

struct xtrace_descr_t {
    char code;
    u_int8_t level;  // threshold; 255 switches the code off
    const char* prefix;
    const char* color;
    const char* text_descr;
};

enum { XTRACE_CODES = 4, XTRACE_OFF = 255, XTRACE_ALL = 200 };

extern xtrace_descr_t xtrace_table[XTRACE_CODES];
// Bit 0 set: no colour sequences.
extern unsigned xtrace_flags;

void xtrace(char code, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Default thresholds; colour off when the output is no terminal.
void xtrace_init(bool out_is_tty);
// Pairs of a code and a level character: "0".."9", "+" (all) or "-" (off).
void xtrace_control(const char* trace_ctrl_str);
void print_trace_usage();

#endif
