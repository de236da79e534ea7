// Process-wide last-error text, the run log, and the text, number and file
// helpers shared by the CSV reader, the event database and the scanner.
#ifndef EVTAP_TRC_UTILS_H
#define EVTAP_TRC_UTILS_H

#include <cstddef>
#include <cstdint>

#include "trc_types.h"

#define TRC_ERR_MSG_SIZE 1024

extern char trc_static_str_buf[TRC_ERR_MSG_SIZE];
extern char trc_static_str_buf_copy[TRC_ERR_MSG_SIZE];

// Formats a message into the last-error text from its start; a message longer
// than the buffer is cut at 1023 bytes.
void trc_set_err_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Copies the last-error text and returns the copy, so a caller may format a
// wrapping message around it.
const char* trc_get_err_msg();
// Formats `fmt`, whose one conversion is a "%s", around the last-error text.
void trc_wrap_err_msg(const char* fmt);

// Run log.
enum trc_vtx_trace_lib_log_type {
    TRC_LIB_ERROR = 0,
    TRC_LIB_WARNING = 1,
};

struct trc_vtx_trace_lib_log_info {
    uint32_t num_of_errors;
    uint32_t num_of_warnings;
};

extern const char* trc_lib_log_file_path;

// Creates (or empties) the run log and keeps it open for appending; the path
// is kept by reference. A symbolic link in its place is refused.
void trc_vtx_trace_lib_set_log_file(const char* path);
// Appends one numbered entry. The log stays small however often an entry
// repeats: an entry of the same format and text is written for its first ten
// occurrences, the later ones are counted and closing the log writes it once
// more as "Occurred N times in all: " and the text; a format gives at most a
// thousand distinct texts, closing the log says how many more there were.
void trc_vtx_trace_lib_push_log(trc_vtx_trace_lib_log_type type, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// The same entry, numbered and counted now, written with the next flush:
// for loops that may log once per event. Any other entry, and closing the
// log, flush first, so entries keep their order.
void trc_vtx_trace_lib_push_log_deferred(trc_vtx_trace_lib_log_type type, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// The same with the entry's text already formatted (no line end) from the
// format `kind`.
void trc_vtx_trace_lib_push_log_deferred_text(trc_vtx_trace_lib_log_type type, const char* kind, const char* text,
                                              size_t len);
// What the run log made of one entry, for a caller that pushes the same
// entry (type, kind and text) again and again, such as one per event of an
// id the tables do not know: a repeat is then counted, and written while it
// is among the first ten, without its text being formatted or looked up.
// It holds while the log that made it stays open.
struct trc_log_entry_ref {
    uint64_t log_generation;  // 0: holds nothing
    void* entry;              // none: logging was off
    int left_out;             // the kind had no room for the text
};
// trc_vtx_trace_lib_push_log_deferred_text, remembering the entry in *ref.
void trc_vtx_trace_lib_push_log_deferred_text_ref(trc_vtx_trace_lib_log_type type, const char* kind, const char* text,
                                                  size_t len, trc_log_entry_ref* ref);
// The entry of *ref pushed once more, as its text would be. Returns 0, and
// does nothing, when *ref no longer holds (the log was opened or closed
// since): the caller then pushes the text.
int trc_vtx_trace_lib_push_log_again(const trc_log_entry_ref* ref);
void trc_vtx_trace_lib_flush_deferred_log();
trc_vtx_trace_lib_log_info trc_vtx_trace_lib_get_log_info();
// Writes what the repeats leave to the end and closes the run log; when
// `remove_if_empty` and no entry was written, the file that
// trc_vtx_trace_lib_set_log_file created is removed. Logging is off
// afterwards.
void trc_vtx_trace_lib_close_log_file(int remove_if_empty);

// Text, number and file helpers.
int trc_is_white_space(char c);
// Bounds [*begin, *end) of the text between the first and the last byte that
// is not white space.
void trc_trim_bounds(const char* s, const char** begin, const char** end);
// Compares the texts with the white space at both ends left out.
int trc_string_cmp(const char* s1, const char* s2);
int trc_is_comment_line(const char* line);
int trc_is_empty_line(const char* line);
trc_return_code trc_string_to_u32(const char* str, uint32_t* value);
trc_return_code trc_string_to_u64(const char* str, uint64_t* value);
int is_path_dir(const char* path);
uint32_t trc_get_file_size(const char* path);

#endif
