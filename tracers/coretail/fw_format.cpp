#include "fw_format.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace {

// Above this a width or precision of a floating conversion is cut: such a
// value is rendered through a fixed buffer.
constexpr unsigned kFloatLimit = 480;
// Widths and precisions saturate here, like the int the C library keeps.
constexpr unsigned kMaxWidth = 0x7fffffff;

// A failed write leaves its mark in the stream's error flag, which the
// program checks before it ends.
void write_out(FILE* f, const char* s, size_t n) {
    if (fwrite(s, 1, n, f) != n) return;
}

void put_slow(fw_sink* o, const char* s, size_t n) {
    if (o->file) {
        if (o->len) write_out(o->file, o->buf, o->len);
        o->len = 0;
        if (n >= o->cap) {
            write_out(o->file, s, n);
            return;
        }
        memcpy(o->buf, s, n);
        o->len = n;
        return;
    }
    size_t room = o->cap - o->len;
    if (room) {
        memcpy(o->buf + o->len, s, room);
        o->len = o->cap;
    }
}

inline void put(fw_sink* o, const char* s, size_t n) {
    o->total += n;
    if (n <= o->cap - o->len) {
        memcpy(o->buf + o->len, s, n);
        o->len += n;
        return;
    }
    put_slow(o, s, n);
}

inline void put1(fw_sink* o, char c) {
    ++o->total;
    if (o->len < o->cap) {
        o->buf[o->len++] = c;
        return;
    }
    put_slow(o, &c, 1);
}

void pad(fw_sink* o, char c, size_t n) {
    static const char spaces[] = "                                                                ";
    static const char zeros[] = "0000000000000000000000000000000000000000000000000000000000000000";
    const char* src = c == '0' ? zeros : spaces;
    const size_t chunk = sizeof spaces - 1;
    while (n) {
        if (!o->file && o->len == o->cap) {
            o->total += n;  // nothing more fits: only count
            return;
        }
        size_t m = std::min(n, chunk);
        put(o, src, m);
        n -= m;
    }
}

struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    unsigned width = 0;
    bool has_prec = false;
    unsigned prec = 0;
    int longs = 0;  // -2 hh, -1 h, 0 none, 1 l/z/t, 2 ll/L/q/j
    bool big_l = false;
};

// Digits of v in `base` at the end of buf; returns the first digit.
char* digits(char* end, u_int64_t v, unsigned base, bool upper) {
    char* p = end;
    if (base == 10) {
        if (v <= UINT32_MAX) {
            u_int32_t w = static_cast<u_int32_t>(v);
            do {
                *--p = static_cast<char>('0' + w % 10);
                w /= 10;
            } while (w);
            return p;
        }
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        return p;
    }
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned shift = base == 16 ? 4 : 3;
    const u_int64_t mask = base - 1;
    do {
        *--p = set[v & mask];
        v >>= shift;
    } while (v);
    return p;
}

// Pads `body` (already assembled: prefix + zeros + digits) to the width.
void emit_padded(fw_sink* o, const Directive& s, const char* body, size_t n) {
    if (s.width > n) {
        if (s.left) {
            put(o, body, n);
            pad(o, ' ', s.width - n);
        } else {
            pad(o, ' ', s.width - n);
            put(o, body, n);
        }
        return;
    }
    put(o, body, n);
}

// An integer conversion: prefix (sign or 0x), precision zeros, digits,
// and the width as blanks or, with the 0 flag and no precision, as zeros.
void emit_integer(fw_sink* o, const Directive& s, const char* prefix, size_t nprefix, u_int64_t mag, unsigned base,
                  bool upper, bool octal_alt) {
    char tmp[24];
    char* end = tmp + sizeof tmp;
    char* d = end;
    if (!(s.has_prec && s.prec == 0 && mag == 0)) d = digits(end, mag, base, upper);
    size_t nd = static_cast<size_t>(end - d);
    size_t zeros = s.has_prec && s.prec > nd ? s.prec - nd : 0;
    if (octal_alt && zeros == 0 && (nd == 0 || *d != '0')) zeros = 1;
    const size_t body = nprefix + zeros + nd;
    if (s.width > body && !s.left) {
        if (s.zero && !s.has_prec) {
            put(o, prefix, nprefix);
            pad(o, '0', s.width - body + zeros);
        } else {
            pad(o, ' ', s.width - body);
            put(o, prefix, nprefix);
            pad(o, '0', zeros);
        }
        put(o, d, nd);
        return;
    }
    put(o, prefix, nprefix);
    pad(o, '0', zeros);
    put(o, d, nd);
    if (s.width > body) pad(o, ' ', s.width - body);
}

void emit_float(fw_sink* o, const Directive& s, char conv, u_int32_t lo, u_int32_t hi) {
    char fmt[32];
    size_t n = 0;
    fmt[n++] = '%';
    if (s.left) fmt[n++] = '-';
    if (s.plus) fmt[n++] = '+';
    if (s.space) fmt[n++] = ' ';
    if (s.alt) fmt[n++] = '#';
    if (s.zero) fmt[n++] = '0';
    fmt[n++] = '*';
    if (s.has_prec) {
        fmt[n++] = '.';
        fmt[n++] = '*';
    }
    fmt[n++] = conv;
    fmt[n] = '\0';
    const u_int64_t bits = static_cast<u_int64_t>(hi) << 32 | lo;
    double v;
    memcpy(&v, &bits, sizeof v);
    const int width = static_cast<int>(std::min(s.width, kFloatLimit));
    const int prec = static_cast<int>(std::min(s.prec, kFloatLimit));
    char buf[2 * kFloatLimit + 64];
    // The format is built here from checked parts and takes one double.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int m = s.has_prec ? snprintf(buf, sizeof buf, fmt, width, prec, v) : snprintf(buf, sizeof buf, fmt, width, v);
#pragma GCC diagnostic pop
    if (m < 0) return;
    put(o, buf, std::min(static_cast<size_t>(m), sizeof buf - 1));
}

}  // namespace

void fw_sink_buffer(fw_sink* s, char* buf, size_t cap) {
    s->buf = buf;
    s->cap = cap;
    s->len = 0;
    s->total = 0;
    s->file = nullptr;
}

void fw_sink_file(fw_sink* s, FILE* f, char* buf, size_t cap) {
    fw_sink_buffer(s, buf, cap);
    s->file = f;
}

int fw_sink_flush(fw_sink* s) {
    if (!s->file || !s->len) return 0;
    const size_t n = s->len;
    s->len = 0;
    return fwrite(s->buf, 1, n, s->file) == n ? 0 : -1;
}

size_t fw_format(fw_sink* o, const char* fmt, size_t max, const u_int32_t values[FW_FORMAT_VALUES]) {
    const size_t start_total = o->total;
    const char* p = fmt;
    const char* const end = fmt + strnlen(fmt, max);
    unsigned next = 0;  // the next value to take
    auto take = [&](unsigned n, u_int32_t* v) {
        if (next + n > FW_FORMAT_VALUES) {
            next = FW_FORMAT_VALUES;
            return false;
        }
        for (unsigned i = 0; i < n; ++i) v[i] = values[next++];
        return true;
    };
    // An integer conversion's value: one word, narrowed by hh or h, or two
    // words for the 64-bit lengths; signed ones sign-extended.
    auto take_integer = [&](const Directive& s, bool is_signed, u_int64_t* bits) {
        u_int32_t v[2] = {0, 0};
        if (!take(s.longs == 2 ? 2 : 1, v)) return false;
        if (s.longs == 2) {
            *bits = static_cast<u_int64_t>(v[1]) << 32 | v[0];
        } else if (s.longs == -2) {
            *bits = is_signed ? static_cast<u_int64_t>(static_cast<int64_t>(static_cast<int8_t>(v[0])))
                              : static_cast<u_int8_t>(v[0]);
        } else if (s.longs == -1) {
            *bits = is_signed ? static_cast<u_int64_t>(static_cast<int64_t>(static_cast<int16_t>(v[0])))
                              : static_cast<u_int16_t>(v[0]);
        } else {
            *bits = is_signed ? static_cast<u_int64_t>(static_cast<int64_t>(static_cast<int32_t>(v[0]))) : v[0];
        }
        return true;
    };

    while (p < end) {
        const char* pct = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(end - p)));
        if (!pct) {
            put(o, p, static_cast<size_t>(end - p));
            break;
        }
        put(o, p, static_cast<size_t>(pct - p));
        const char* dir = pct;
        p = pct + 1;
        auto verbatim = [&]() { put(o, dir, static_cast<size_t>(p - dir)); };

        Directive s;
        for (; p < end; ++p) {
            const char c = *p;
            if (c == '-') {
                s.left = true;
            } else if (c == '+') {
                s.plus = true;
            } else if (c == ' ') {
                s.space = true;
            } else if (c == '#') {
                s.alt = true;
            } else if (c == '0') {
                s.zero = true;
            } else if (c != '\'' && c != 'I') {  // grouping and locale digits change nothing here
                break;
            }
        }
        bool short_of_values = false;
        if (p < end && *p == '*') {
            ++p;
            u_int32_t w;
            if (take(1, &w)) {
                const int32_t sw = static_cast<int32_t>(w);
                if (sw < 0) {
                    s.left = true;
                    s.width = static_cast<unsigned>(-static_cast<int64_t>(sw));
                } else {
                    s.width = static_cast<unsigned>(sw);
                }
            } else {
                short_of_values = true;
            }
        } else {
            for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                s.width = std::min<unsigned>(kMaxWidth, s.width * 10 + static_cast<unsigned>(*p - '0'));
            }
        }
        if (p < end && *p == '.') {
            ++p;
            s.has_prec = true;
            if (p < end && *p == '*') {
                ++p;
                u_int32_t v;
                if (take(1, &v)) {
                    if (static_cast<int32_t>(v) < 0) {
                        s.has_prec = false;  // a negative precision is taken as none
                    } else {
                        s.prec = v;
                    }
                } else {
                    short_of_values = true;
                }
            } else {
                for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                    s.prec = std::min<unsigned>(kMaxWidth, s.prec * 10 + static_cast<unsigned>(*p - '0'));
                }
            }
        }
        if (p < end) {
            switch (*p) {
                case 'h':
                    ++p;
                    s.longs = -1;
                    if (p < end && *p == 'h') {
                        ++p;
                        s.longs = -2;
                    }
                    break;
                case 'l':
                    ++p;
                    s.longs = 1;
                    if (p < end && *p == 'l') {
                        ++p;
                        s.longs = 2;
                    }
                    break;
                case 'L':
                    ++p;
                    s.longs = 2;
                    s.big_l = true;
                    break;
                case 'q':
                case 'j':
                    ++p;
                    s.longs = 2;
                    break;
                case 'z':
                case 'Z':
                case 't':
                    ++p;
                    s.longs = 1;  // 32 bits wide on the firmware's host
                    break;
                default:
                    break;
            }
        }
        if (p >= end) {
            verbatim();
            break;
        }
        const char conv = *p++;
        if (short_of_values) {
            verbatim();
            continue;
        }
        switch (conv) {
            case '%':
                put1(o, '%');
                break;
            case 'd':
            case 'i': {
                u_int64_t bits;
                if (!take_integer(s, true, &bits)) {
                    verbatim();
                    break;
                }
                const int64_t x = static_cast<int64_t>(bits);
                char sign = 0;
                if (x < 0) {
                    sign = '-';
                } else if (s.plus) {
                    sign = '+';
                } else if (s.space) {
                    sign = ' ';
                }
                const u_int64_t mag = x < 0 ? 0 - bits : bits;
                emit_integer(o, s, &sign, sign ? 1 : 0, mag, 10, false, false);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                u_int64_t x;
                if (!take_integer(s, false, &x)) {
                    verbatim();
                    break;
                }
                const unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
                const char* prefix = conv == 'X' ? "0X" : "0x";
                const bool hex_prefix = s.alt && base == 16 && x != 0;
                emit_integer(o, s, prefix, hex_prefix ? 2 : 0, x, base, conv == 'X', s.alt && base == 8);
                break;
            }
            case 'p': {
                u_int32_t v;
                if (!take(1, &v)) {
                    verbatim();
                    break;
                }
                if (v == 0) {
                    emit_padded(o, s, "(nil)", 5);
                    break;
                }
                char prefix[3];
                size_t n = 0;
                if (s.plus) {
                    prefix[n++] = '+';
                } else if (s.space) {
                    prefix[n++] = ' ';
                }
                prefix[n++] = '0';
                prefix[n++] = 'x';
                emit_integer(o, s, prefix, n, v, 16, false, false);
                break;
            }
            case 'c':
            case 'C': {
                u_int32_t v;
                if (!take(1, &v)) {
                    verbatim();
                    break;
                }
                const char c = static_cast<char>(static_cast<unsigned char>(v));
                emit_padded(o, s, &c, 1);
                break;
            }
            case 's':
            case 'S': {
                u_int32_t v;
                if (!take(1, &v)) {
                    verbatim();
                    break;
                }
                char text[24] = "<str@0x";
                char hex[8];
                char* d = digits(hex + 8, v, 16, false);
                const size_t nd = static_cast<size_t>(hex + 8 - d);
                memset(text + 7, '0', 8 - nd);
                memcpy(text + 7 + 8 - nd, d, nd);
                text[15] = '>';
                emit_padded(o, s, text, 16);
                break;
            }
            case 'n': {
                u_int32_t v;
                if (!take(1, &v)) verbatim();
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                u_int32_t v[3];
                if (s.big_l) {
                    take(3, v);
                    verbatim();
                    break;
                }
                if (!take(2, v)) {
                    verbatim();
                    break;
                }
                emit_float(o, s, conv, v[0], v[1]);
                break;
            }
            default:
                verbatim();
                break;
        }
    }
    return o->total - start_total;
}
