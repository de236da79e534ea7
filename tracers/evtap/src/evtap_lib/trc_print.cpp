/*
 * Prints the program's prefixed, optionally coloured message lines in two separate ways. The
 * ordinary functions collect their arguments and pass them to one shared stdio routine, which
 * picks the form according to whether the stream is a terminal. Error lines check that standard
 * output took them and otherwise repeat the message on standard error. The signal-safe functions
 * build the same line from plain write calls, without touching stdio's buffers or locks.
 */
#include "trc_print.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The "#" is written before any colour code, so it stays the first character of the line and a CSV
// reader can skip the line as a comment. The colour is set again after the prefix because the
// reset code has just ended it.
static void trc_vprint_line_to(FILE* stream, const char* color, const char* prefix, int hash, const char* fmt,
                               va_list ap) {
    bool tty = isatty(fileno(stream)) != 0;
    if (hash) {
        fputs("#", stream);
    }
    if (tty) {
        fprintf(stream, "%s%s%s%s", color, prefix, TRC_COLOR_RESET, color);
    } else {
        fputs(prefix, stream);
    }
    vfprintf(stream, fmt, ap);
    if (tty) {
        fputs(TRC_COLOR_RESET, stream);
    }
}

static void trc_vprint_line(const char* color, const char* prefix, int hash, const char* fmt, va_list ap) {
    trc_vprint_line_to(stdout, color, prefix, hash, fmt, ap);
}

static void trc_vprint_error_stderr(const char* fmt, va_list ap) {
    trc_vprint_line_to(stderr, TRC_COLOR_RED, "-E-\t", 0, fmt, ap);
    fflush(stderr);
}

void trc_print_info(int is_csv, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    trc_vprint_line(TRC_COLOR_BLUE, "-I-\t", is_csv, fmt, ap);
    va_end(ap);
}

void trc_print_success(int is_csv, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    trc_vprint_line(TRC_COLOR_GREEN, "-I-\t", is_csv, fmt, ap);
    va_end(ap);
}

void trc_print_error(const char* fmt, ...) {
    // An error line must be seen: once standard output has failed, it goes
    // to standard error instead.
    if (!ferror(stdout)) {
        va_list ap;
        va_start(ap, fmt);
        trc_vprint_line(TRC_COLOR_RED, "-E-\t", 0, fmt, ap);
        va_end(ap);
        // Flushing here makes a failed write show up now, while the message can still be sent
        // elsewhere, and not at some later print.
        if (fflush(stdout) == 0 && !ferror(stdout)) {
            return;
        }
    }
    // The first attempt has used up its argument list, so the arguments are started afresh for the
    // second one.
    va_list ap;
    va_start(ap, fmt);
    trc_vprint_error_stderr(fmt, ap);
    va_end(ap);
}

void trc_print_error_stderr(const char* fmt, ...) {
    // After what standard output already holds, when both go to one place.
    fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    trc_vprint_error_stderr(fmt, ap);
    va_end(ap);
}

// A short write continues with the remaining bytes. An error, or a write that takes nothing, drops
// the rest silently.
static void trc_write_all(const char* s) {
    size_t len = strlen(s);
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, s, len);
        if (n <= 0) {
            return;
        }
        s += n;
        len -= static_cast<size_t>(n);
    }
}

void trc_write_line_signal_safe(trc_line_kind kind, int is_csv, const char* msg) {
    const char* color = kind == TRC_LINE_ERROR     ? TRC_COLOR_RED
                        : kind == TRC_LINE_SUCCESS ? TRC_COLOR_GREEN
                                                   : TRC_COLOR_BLUE;
    const char* prefix = kind == TRC_LINE_ERROR ? "-E-\t" : "-I-\t";
    bool tty = isatty(STDOUT_FILENO) != 0;
    if (is_csv && kind != TRC_LINE_ERROR) {
        trc_write_all("#");
    }
    if (tty) {
        trc_write_all(color);
    }
    trc_write_all(prefix);
    if (tty) {
        trc_write_all(TRC_COLOR_RESET);
        trc_write_all(color);
    }
    trc_write_all(msg);
    if (tty) {
        trc_write_all(TRC_COLOR_RESET);
    }
}

// Digits come out lowest first and are then copied in reverse: 305 is collected as 5, 0, 3 and
// stored as "305". The loop body runs once even for 0, which gives "0". A buffer that is too small
// keeps the leading digits, so 305 in 3 bytes becomes "30"; with size 0 nothing is written.
const char* trc_utoa_signal_safe(unsigned value, char* buf, size_t size) {
    char tmp[24];
    size_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof(tmp));
    size_t i = 0;
    while (n > 0 && i + 1 < size) {
        buf[i++] = tmp[--n];
    }
    if (size > 0) {
        buf[i] = '\0';
    }
    return buf;
}
