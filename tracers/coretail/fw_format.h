// The renderer of firmware trace formats. A format string comes from the
// device, so it is rendered here instead of by the host's printf: every
// conversion takes its values from the message's seven argument words only,
// and nothing reads or writes memory through a value.
//
// What it renders, as a 32-bit host's printf would:
// - ordinary text; "%%" is a percent sign;
// - d i u o x X c with the flags - + blank # 0, a width and a precision
//   (digits or '*', each '*' taking one value) and the length modifiers hh, h,
//   l, z, t (one value) or ll, L, q, j (two values, the low half first);
// - %p: the value as a pointer would print, "(nil)" for 0.
// What it renders its own way:
// - a width or precision above 480 (written or taken by '*') counts as 480;
// - %s (and %S) never read the string: they print "<str@0x%08x>" with the
//   value, padded to the width;
// - %n takes its value and writes nothing, prints nothing;
// - f F e E g G a A take two values as the halves of a double, the low half
//   first, and print it; with L (a long double, three words) they print the
//   directive as it stands;
// - a directive that needs more values than are left, an unknown conversion
//   letter, or a directive cut off by the end of the text prints as it stands.
#ifndef CORETAIL_FW_FORMAT_H
#define CORETAIL_FW_FORMAT_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

enum { FW_FORMAT_VALUES = 7 };

// Where rendered text goes: the caller's buffer; once it is full, the text
// goes on to `file` when there is one (the buffer is written out and
// reused), else the rest is dropped as snprintf would drop it. `total`
// counts every byte produced.
struct fw_sink {
    char* buf;
    size_t cap;
    size_t len;
    size_t total;
    FILE* file;
};

void fw_sink_buffer(fw_sink* s, char* buf, size_t cap);
void fw_sink_file(fw_sink* s, FILE* f, char* buf, size_t cap);
// File sinks: writes out what is buffered. 0, or -1 when the write failed.
int fw_sink_flush(fw_sink* s);

// Renders the format text (up to its NUL, and never more than `max` bytes)
// with the seven values into `out`; returns the bytes produced.
size_t fw_format(fw_sink* out, const char* fmt, size_t max, const u_int32_t values[FW_FORMAT_VALUES]);

#endif
