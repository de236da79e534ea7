// Message lines of the evtap program on standard output: information lines
// ("#" first in CSV mode, then "-I-\t"), success lines (the same, green on a
// terminal) and error lines ("-E-\t", never with "#"). On a terminal the
// prefix and the message are each wrapped in their colour and the reset code.
// The message is printed as formatted; callers give its line end. An error
// line that standard output cannot take goes to standard error.
#ifndef EVTAP_TRC_PRINT_H
#define EVTAP_TRC_PRINT_H

#include <cstddef>

#define TRC_COLOR_RED "\033[31m"
#define TRC_COLOR_GREEN "\033[32m"
#define TRC_COLOR_BLUE "\033[34m"
#define TRC_COLOR_RESET "\033[39m"

void trc_print_info(int is_csv, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void trc_print_success(int is_csv, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void trc_print_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// An error line on standard error (in red when standard error is a
// terminal): for what a user must see even when standard output goes to a
// file or a pipe.
void trc_print_error_stderr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same line forms for a signal handler: no stdio, no allocation, only
// write(2) on descriptor 1. `msg` is written as it is.
enum trc_line_kind { TRC_LINE_INFO, TRC_LINE_SUCCESS, TRC_LINE_ERROR };
void trc_write_line_signal_safe(trc_line_kind kind, int is_csv, const char* msg);
// Formats an unsigned number in decimal into buf (signal safe); returns buf.
const char* trc_utoa_signal_safe(unsigned value, char* buf, size_t size);

#endif
