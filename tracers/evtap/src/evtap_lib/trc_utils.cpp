#include "trc_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

char trc_static_str_buf[TRC_ERR_MSG_SIZE];
char trc_static_str_buf_copy[TRC_ERR_MSG_SIZE];

void trc_set_err_msg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(trc_static_str_buf, sizeof(trc_static_str_buf), fmt, ap);
    va_end(ap);
}

const char* trc_get_err_msg() {
    memcpy(trc_static_str_buf_copy, trc_static_str_buf, sizeof(trc_static_str_buf_copy));
    trc_static_str_buf_copy[sizeof(trc_static_str_buf_copy) - 1] = '\0';
    return trc_static_str_buf_copy;
}

void trc_wrap_err_msg(const char* fmt) {
    const char* reason = trc_get_err_msg();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    trc_set_err_msg(fmt, reason);
#pragma GCC diagnostic pop
}

// ---------------------------------------------------------------- run log

const char* trc_lib_log_file_path = nullptr;
static FILE* trc_lib_log_file = nullptr;
static trc_vtx_trace_lib_log_info trc_lib_log_info = {0, 0};

// Repeats. An entry of one kind (the format it was made from), type and
// text is written for its first TRC_LOG_SHOWN occurrences; later ones are
// only counted, and closing the log writes the entry once more with how
// many times it came. A kind writes at most TRC_LOG_TEXTS_PER_KIND distinct
// texts (texts that differ in every entry, such as timestamps, would
// otherwise repeat nothing); its further texts are counted, and closing
// the log says how many were left out.
static const uint64_t TRC_LOG_SHOWN = 10;
static const uint32_t TRC_LOG_TEXTS_PER_KIND = 1000;

namespace {

struct trc_log_text {
    trc_vtx_trace_lib_log_type type;
    uint64_t count;
    size_t text_at;          // in the key, after the kind and the type
    const std::string* key;  // the record's own key
};

struct trc_log_kind {
    trc_vtx_trace_lib_log_type type = TRC_LIB_ERROR;
    uint32_t texts = 0;
    uint64_t left_out = 0;
    std::string last_left_out;
};

// A text that a caller pushes again by its reference (trc_log_entry_ref)
// and that its kind had no room for.
struct trc_log_left_out_text {
    trc_log_kind* kind;
    std::string text;
};

struct trc_log_repeats {
    std::unordered_map<std::string, trc_log_text> texts;
    std::vector<const std::string*> text_order;  // keys, first seen first
    std::unordered_map<const void*, trc_log_kind> kinds;
    std::vector<const void*> kind_order;
    std::deque<trc_log_left_out_text> left_out_texts;
    std::string key;  // reused for every lookup
};

trc_log_repeats* trc_lib_repeats = nullptr;

}  // namespace

// Advanced whenever the log is opened or closed: a reference to an entry
// holds only in the generation that made it.
static uint64_t trc_lib_log_generation = 1;

// The record of an entry's text, added at its first occurrence; none when
// its kind has no room for another text, and `*full` is then the kind.
static trc_log_text* trc_log_record(trc_vtx_trace_lib_log_type type, const void* kind, const char* text, size_t len,
                                    trc_log_kind** full) {
    if (trc_lib_repeats == nullptr) {
        trc_lib_repeats = new trc_log_repeats;
    }
    trc_log_repeats& r = *trc_lib_repeats;
    const char t = type != TRC_LIB_ERROR ? 'W' : 'E';
    r.key.assign(reinterpret_cast<const char*>(&kind), sizeof(kind));
    r.key.push_back(t);
    r.key.append(text, len);
    auto it = r.texts.find(r.key);
    if (it != r.texts.end()) {
        return &it->second;
    }
    auto k = r.kinds.find(kind);
    if (k == r.kinds.end()) {
        k = r.kinds.emplace(kind, trc_log_kind()).first;
        k->second.type = type;
        r.kind_order.push_back(kind);
    }
    if (k->second.texts >= TRC_LOG_TEXTS_PER_KIND) {
        *full = &k->second;
        return nullptr;
    }
    k->second.texts++;
    auto added = r.texts.emplace(r.key, trc_log_text{type, 0, sizeof(kind) + 1, nullptr}).first;
    added->second.key = &added->first;
    r.text_order.push_back(&added->first);
    return &added->second;
}

// Counts one occurrence: whether it is written now.
static bool trc_log_count(trc_log_text* rec) { return ++rec->count <= TRC_LOG_SHOWN; }

static void trc_log_count_left_out(trc_log_kind* kind, const char* text, size_t len) {
    kind->left_out++;
    kind->last_left_out.assign(text, len);
}

// Whether an entry is written now; it is counted either way.
static bool trc_log_admit(trc_vtx_trace_lib_log_type type, const void* kind, const char* text, size_t len) {
    trc_log_kind* full = nullptr;
    trc_log_text* rec = trc_log_record(type, kind, text, len, &full);
    if (rec == nullptr) {
        trc_log_count_left_out(full, text, len);
        return false;
    }
    return trc_log_count(rec);
}

static void trc_count_entry(trc_vtx_trace_lib_log_type type) {
    if (type != TRC_LIB_ERROR) {
        trc_lib_log_info.num_of_warnings++;
    } else {
        trc_lib_log_info.num_of_errors++;
    }
}

// One numbered entry at once, as the caller's text.
static void trc_log_write(trc_vtx_trace_lib_log_type type, const char* text, size_t len) {
    uint32_t num = trc_lib_log_info.num_of_errors + trc_lib_log_info.num_of_warnings;
    fprintf(trc_lib_log_file, type != TRC_LIB_ERROR ? "-W- [%-4u]" : "-E- [%-4u]", num);
    fwrite(text, 1, len, trc_lib_log_file);
    fputc('\n', trc_lib_log_file);
    fflush(trc_lib_log_file);
    trc_count_entry(type);
}

// Entries of a hot loop wait here, numbered and formatted, until the loop
// hands them over in one write (trc_vtx_trace_lib_flush_deferred_log).
static char trc_lib_deferred[1 << 16];
static size_t trc_lib_deferred_len = 0;

void trc_vtx_trace_lib_flush_deferred_log() {
    if (trc_lib_deferred_len == 0 || trc_lib_log_file == nullptr) {
        trc_lib_deferred_len = 0;
        return;
    }
    fwrite(trc_lib_deferred, 1, trc_lib_deferred_len, trc_lib_log_file);
    fflush(trc_lib_log_file);
    trc_lib_deferred_len = 0;
}

// The repeated entries once more with their counts, and what each kind left
// out; then the record of repeats starts over.
static void trc_log_write_repeats() {
    if (trc_lib_repeats == nullptr) {
        return;
    }
    trc_log_repeats& r = *trc_lib_repeats;
    if (trc_lib_log_file != nullptr) {
        trc_vtx_trace_lib_flush_deferred_log();
        std::string line;
        for (const std::string* key : r.text_order) {
            const trc_log_text& t = r.texts.find(*key)->second;
            if (t.count <= TRC_LOG_SHOWN) {
                continue;
            }
            line = "Occurred " + std::to_string(t.count) + " times in all: ";
            line.append(*key, t.text_at, std::string::npos);
            trc_log_write(t.type, line.data(), line.size());
        }
        for (const void* kind : r.kind_order) {
            const trc_log_kind& k = r.kinds.find(kind)->second;
            if (k.left_out == 0) {
                continue;
            }
            line = std::to_string(k.left_out) +
                   " more entries of this kind were not written, the last of them: " + k.last_left_out;
            trc_log_write(k.type, line.data(), line.size());
        }
    }
    delete trc_lib_repeats;
    trc_lib_repeats = nullptr;
}

void trc_vtx_trace_lib_set_log_file(const char* path) {
    if (path == nullptr) {
        return;
    }
    trc_lib_log_generation++;
    if (trc_lib_log_file != nullptr) {
        trc_log_write_repeats();
        fclose(trc_lib_log_file);
        trc_lib_log_file = nullptr;
        trc_lib_log_file_path = nullptr;
    }
    // Opened once for the whole run; O_NOFOLLOW keeps a planted link from
    // redirecting the log into another file.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "Failed to open log file: %s, Reason: %s\n", path, strerror(errno));
        return;
    }
    FILE* f = fdopen(fd, "a");
    if (f == nullptr) {
        int err = errno;
        close(fd);
        fprintf(stderr, "Failed to open log file: %s, Reason: %s\n", path, strerror(err));
        return;
    }
    trc_lib_log_file = f;
    trc_lib_log_file_path = path;
}

void trc_vtx_trace_lib_push_log(trc_vtx_trace_lib_log_type type, const char* fmt, ...) {
    if (trc_lib_log_file_path == nullptr || trc_lib_log_file == nullptr) {
        return;
    }
    char text[TRC_ERR_MSG_SIZE + 128];
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    size_t len = m < 0 ? 0 : (static_cast<size_t>(m) < sizeof(text) ? static_cast<size_t>(m) : sizeof(text) - 1);
    if (!trc_log_admit(type, fmt, text, len)) {
        return;
    }
    trc_vtx_trace_lib_flush_deferred_log();
    trc_log_write(type, text, len);
}

// An admitted entry into the deferred entries: "-E- [%-4u]" or
// "-W- [%-4u]", the text and the line end; numbered and counted now.
static void trc_log_defer(trc_vtx_trace_lib_log_type type, const char* text, size_t len) {
    char prefix[24];
    memcpy(prefix, type != TRC_LIB_ERROR ? "-W- [" : "-E- [", 5);
    char digits[12];
    int nd = 0;
    uint32_t num = trc_lib_log_info.num_of_errors + trc_lib_log_info.num_of_warnings;
    do {
        digits[nd++] = static_cast<char>('0' + num % 10);
        num /= 10;
    } while (num != 0);
    size_t n = 5;
    for (int i = nd - 1; i >= 0; --i) {
        prefix[n++] = digits[i];
    }
    for (int i = nd; i < 4; ++i) {
        prefix[n++] = ' ';
    }
    prefix[n++] = ']';
    if (trc_lib_deferred_len + n + len + 1 > sizeof(trc_lib_deferred)) {
        trc_vtx_trace_lib_flush_deferred_log();
    }
    memcpy(trc_lib_deferred + trc_lib_deferred_len, prefix, n);
    memcpy(trc_lib_deferred + trc_lib_deferred_len + n, text, len);
    trc_lib_deferred_len += n + len;
    trc_lib_deferred[trc_lib_deferred_len++] = '\n';
    trc_count_entry(type);
}

void trc_vtx_trace_lib_push_log_deferred_text_ref(trc_vtx_trace_lib_log_type type, const char* kind, const char* text,
                                                  size_t len, trc_log_entry_ref* ref) {
    if (trc_lib_log_file_path == nullptr || trc_lib_log_file == nullptr) {
        if (ref != nullptr) {
            *ref = trc_log_entry_ref{trc_lib_log_generation, nullptr, 0};
        }
        return;
    }
    if (len > TRC_ERR_MSG_SIZE + 64) {
        len = TRC_ERR_MSG_SIZE + 64;
    }
    trc_log_kind* full = nullptr;
    trc_log_text* rec = trc_log_record(type, kind, text, len, &full);
    if (rec == nullptr) {
        trc_log_count_left_out(full, text, len);
        if (ref != nullptr) {
            trc_lib_repeats->left_out_texts.push_back(trc_log_left_out_text{full, std::string(text, len)});
            *ref = trc_log_entry_ref{trc_lib_log_generation, &trc_lib_repeats->left_out_texts.back(), 1};
        }
        return;
    }
    if (ref != nullptr) {
        *ref = trc_log_entry_ref{trc_lib_log_generation, rec, 0};
    }
    if (trc_log_count(rec)) {
        trc_log_defer(type, text, len);
    }
}

void trc_vtx_trace_lib_push_log_deferred_text(trc_vtx_trace_lib_log_type type, const char* kind, const char* text,
                                              size_t len) {
    trc_vtx_trace_lib_push_log_deferred_text_ref(type, kind, text, len, nullptr);
}

int trc_vtx_trace_lib_push_log_again(const trc_log_entry_ref* ref) {
    if (ref->log_generation != trc_lib_log_generation) {
        return 0;
    }
    if (ref->entry == nullptr) {
        return 1;  // logging was off, and still is
    }
    if (ref->left_out) {
        const trc_log_left_out_text* t = static_cast<const trc_log_left_out_text*>(ref->entry);
        trc_log_count_left_out(t->kind, t->text.data(), t->text.size());
        return 1;
    }
    trc_log_text* rec = static_cast<trc_log_text*>(ref->entry);
    if (trc_log_count(rec)) {
        trc_log_defer(rec->type, rec->key->data() + rec->text_at, rec->key->size() - rec->text_at);
    }
    return 1;
}

void trc_vtx_trace_lib_push_log_deferred(trc_vtx_trace_lib_log_type type, const char* fmt, ...) {
    if (trc_lib_log_file_path == nullptr || trc_lib_log_file == nullptr) {
        return;
    }
    char text[TRC_ERR_MSG_SIZE + 64];
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    size_t len = m < 0 ? 0 : (static_cast<size_t>(m) < sizeof(text) ? static_cast<size_t>(m) : sizeof(text) - 1);
    trc_vtx_trace_lib_push_log_deferred_text(type, fmt, text, len);
}

trc_vtx_trace_lib_log_info trc_vtx_trace_lib_get_log_info() { return trc_lib_log_info; }

void trc_vtx_trace_lib_close_log_file(int remove_if_empty) {
    if (trc_lib_log_file == nullptr) {
        return;
    }
    trc_lib_log_generation++;
    trc_log_write_repeats();
    fclose(trc_lib_log_file);
    trc_lib_log_file = nullptr;
    if (remove_if_empty && trc_lib_log_info.num_of_errors + trc_lib_log_info.num_of_warnings == 0) {
        unlink(trc_lib_log_file_path);
    }
    trc_lib_log_file_path = nullptr;
}

// ------------------------------------------------------------------- text

int trc_is_white_space(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u == 0x20 || (u >= 0x09 && u <= 0x0D) || u == 0x85 || u == 0xA0 || u == 0x04;
}

static const char* trc_skip_white_space(const char* s) {
    while (*s != '\0' && trc_is_white_space(*s)) {
        ++s;
    }
    return s;
}

void trc_trim_bounds(const char* s, const char** begin, const char** end) {
    const char* b = trc_skip_white_space(s);
    const char* e = b + strlen(b);
    while (e > b && trc_is_white_space(e[-1])) {
        --e;
    }
    *begin = b;
    *end = e;
}

int trc_string_cmp(const char* s1, const char* s2) {
    // One pass: past the common part, a side whose rest is only white space
    // ends there (the other is then longer, or equal); else the first
    // differing bytes decide.
    const char* a = trc_skip_white_space(s1 != nullptr ? s1 : "");
    const char* b = trc_skip_white_space(s2 != nullptr ? s2 : "");
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    const bool a_ends = *trc_skip_white_space(a) == '\0';
    const bool b_ends = *trc_skip_white_space(b) == '\0';
    if (a_ends || b_ends) {
        return a_ends == b_ends ? 0 : (a_ends ? -1 : 1);
    }
    return static_cast<signed char>(*a) > static_cast<signed char>(*b) ? 1 : -1;
}

int trc_is_comment_line(const char* line) {
    if (line == nullptr) {
        return 0;
    }
    while (*line != '\0' && trc_is_white_space(*line)) {
        ++line;
    }
    return line[0] == '#' || (line[0] == '"' && line[1] == '#');
}

int trc_is_empty_line(const char* line) {
    if (line == nullptr) {
        return 1;
    }
    for (; *line != '\0'; ++line) {
        if (!trc_is_white_space(*line)) {
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------- numbers

// Converts like glibc's strtoul/strtoull in automatic base. `max` is the
// largest value of the result's width; a negative text is taken modulo that
// width, as strtoul does on a host whose unsigned long has that width.
static trc_return_code trc_string_to_uint(const char* str, uint64_t* value, uint64_t max, const char* width) {
    if (str == nullptr) {
        trc_set_err_msg("Bad integer string : NULL");
        return TRC_RET_INVALID_OBJ_ERR;
    }
    if (str[0] == '\0') {
        trc_set_err_msg("Bad integer string syntax: EMPTY STRING");
        return TRC_RET_SYNTAX_ERR;
    }
    const char* p = str;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = (*p == '-');
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(str, &end, 0);
    bool out_of_range = (errno == ERANGE);
    if (!out_of_range) {
        uint64_t magnitude = negative ? (0 - static_cast<uint64_t>(v)) : static_cast<uint64_t>(v);
        out_of_range = magnitude > max;
    }
    if (out_of_range) {
        trc_set_err_msg("Integer is out of (%s bit widtt)range : %s", width, str);
        return TRC_RET_SYNTAX_ERR;
    }
    *value = static_cast<uint64_t>(v) & max;
    if (end == str || *end != '\0') {
        // Lenient: the leading number (0 when there is none) stands.
        trc_set_err_msg("Bad integer string syntax: %s", str);
    }
    return TRC_RET_OK;
}

trc_return_code trc_string_to_u32(const char* str, uint32_t* value) {
    uint64_t v = 0;
    trc_return_code rc = trc_string_to_uint(str, &v, 0xFFFFFFFFull, "32");
    if (rc == TRC_RET_OK && value != nullptr) {
        *value = static_cast<uint32_t>(v);
    }
    return rc;
}

trc_return_code trc_string_to_u64(const char* str, uint64_t* value) {
    uint64_t v = 0;
    trc_return_code rc = trc_string_to_uint(str, &v, UINT64_MAX, "64");
    if (rc == TRC_RET_OK && value != nullptr) {
        *value = v;
    }
    return rc;
}

// ------------------------------------------------------------------ files

int is_path_dir(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

uint32_t trc_get_file_size(const char* path) {
    FILE* f = path != nullptr ? fopen(path, "r") : nullptr;
    if (f == nullptr) {
        trc_set_err_msg("Failed to open the file for reading: %s, Reason: %s", path != nullptr ? path : "(null)",
                        strerror(errno));
        return 0;
    }
    // A directory opens for reading too, but has no size to read; a file
    // beyond 4 GiB does not fit the 32-bit size.
    struct stat st;
    int err = 0;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        err = EISDIR;
    }
    long size = -1;
    if (err == 0 && fseek(f, 0, SEEK_END) == 0) {
        size = ftell(f);
        if (size > static_cast<long>(0xFFFFFFFFu)) {
            err = EFBIG;
        }
    }
    fclose(f);
    if (err != 0) {
        trc_set_err_msg("Failed to open the file for reading: %s, Reason: %s", path, strerror(err));
        return 0;
    }
    if (size < 0) {
        return 0;
    }
    return static_cast<uint32_t>(size);
}
