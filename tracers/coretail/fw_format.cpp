// The renderer of firmware formats in the shape of its work: a sink that
// takes the text, the parse of one directive (its text only, no value
// taken), the binding of the values a directive takes, and one renderer
// per conversion class, chosen through a table of conversion letters.
#include "fw_format.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>

namespace {

// Widths and precisions, written in the text or taken by '*', saturate at
// this bound, for every conversion: the text comes from the device, and
// one message must not write gigabytes (glibc writes "%999999999d" in
// full) nor wrap its digits ("%4294967296d" is not width 0). Below the
// bound every conversion prints what glibc prints; a floating conversion
// is rendered through a fixed buffer that the bound sizes.
constexpr unsigned kWidthLimit = 480;

// ---- the sink ----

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

// ---- one directive ----

enum Length { LEN_HH = -2, LEN_H = -1, LEN_NONE = 0, LEN_LONG = 1, LEN_64 = 2 };

// What the text of one directive says.
struct Directive {
    const char* text = nullptr;  // from its '%'
    size_t len = 0;              // through its conversion letter, or to the end of the format
    bool left = false, plus = false, space = false, alt = false, zero = false;
    bool width_star = false;
    unsigned width = 0;
    bool has_prec = false;
    bool prec_star = false;
    unsigned prec = 0;
    int longs = LEN_NONE;
    bool big_l = false;
    char conv = 0;  // 0: the text ends before the conversion letter
};

// Decimal digits of a width or precision, saturating at the bound.
const char* parse_digits(const char* p, const char* end, unsigned* v) {
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        *v = *v > (kWidthLimit - digit) / 10 ? kWidthLimit : *v * 10 + digit;
    }
    return p;
}

// Parses the directive at `pct` (a '%') up to `end`; returns where the
// text goes on after it.
const char* parse_directive(const char* pct, const char* end, Directive* d) {
    const char* p = pct + 1;
    d->text = pct;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '-') {
            d->left = true;
        } else if (c == '+') {
            d->plus = true;
        } else if (c == ' ') {
            d->space = true;
        } else if (c == '#') {
            d->alt = true;
        } else if (c == '0') {
            d->zero = true;
        } else if (c != '\'' && c != 'I') {  // grouping and locale digits change nothing here
            break;
        }
    }
    if (p < end && *p == '*') {
        ++p;
        d->width_star = true;
    } else {
        p = parse_digits(p, end, &d->width);
    }
    if (p < end && *p == '.') {
        ++p;
        d->has_prec = true;
        if (p < end && *p == '*') {
            ++p;
            d->prec_star = true;
        } else {
            p = parse_digits(p, end, &d->prec);
        }
    }
    if (p < end) {
        switch (*p) {
            case 'h':
            case 'l': {
                // hh and ll: the letter twice.
                const bool twice = p + 1 < end && p[1] == *p;
                d->longs = *p == 'h' ? (twice ? LEN_HH : LEN_H) : (twice ? LEN_64 : LEN_LONG);
                p += twice ? 2 : 1;
                break;
            }
            case 'L':
                ++p;
                d->longs = LEN_64;
                d->big_l = true;
                break;
            case 'q':
            case 'j':
                ++p;
                d->longs = LEN_64;
                break;
            case 'z':
            case 'Z':
            case 't':
                ++p;
                d->longs = LEN_LONG;  // 32 bits wide on the firmware's host
                break;
            default:
                break;
        }
    }
    if (p < end) d->conv = *p++;
    d->len = static_cast<size_t>(p - pct);
    return p;
}

// ---- the values ----

// The seven values, taken in order. A directive that needs more than are
// left takes none and leaves none for the directives after it.
struct Values {
    const u_int32_t* v;
    unsigned next = 0;

    bool take(unsigned n, u_int32_t* out) {
        if (next + n > FW_FORMAT_VALUES) {
            next = FW_FORMAT_VALUES;
            return false;
        }
        for (unsigned i = 0; i < n; ++i) out[i] = v[next++];
        return true;
    }
};

// A '*' width or precision takes its value as an int: a negative width is
// the '-' flag and its magnitude, a negative precision is none; both
// saturate at the bound.
bool bind_stars(Directive* d, Values* values) {
    bool ok = true;
    u_int32_t v;
    if (d->width_star) {
        if (values->take(1, &v)) {
            const int32_t sw = static_cast<int32_t>(v);
            const u_int64_t magnitude = sw < 0 ? static_cast<u_int64_t>(-static_cast<int64_t>(sw)) : v;
            if (sw < 0) d->left = true;
            d->width = static_cast<unsigned>(std::min<u_int64_t>(magnitude, kWidthLimit));
        } else {
            ok = false;
        }
    }
    if (d->prec_star) {
        if (values->take(1, &v)) {
            if (static_cast<int32_t>(v) < 0) {
                d->has_prec = false;
            } else {
                d->prec = std::min<unsigned>(v, kWidthLimit);
            }
        } else {
            ok = false;
        }
    }
    return ok;
}

// An integer conversion's value: one word, narrowed by hh or h, or two
// words for the 64-bit lengths (the low half first); signed ones
// sign-extended.
u_int64_t integer_bits(const Directive& d, bool is_signed, const u_int32_t* v) {
    switch (d.longs) {
        case LEN_64:
            return static_cast<u_int64_t>(v[1]) << 32 | v[0];
        case LEN_HH:
            return is_signed ? static_cast<u_int64_t>(static_cast<int64_t>(static_cast<int8_t>(v[0])))
                             : static_cast<u_int8_t>(v[0]);
        case LEN_H:
            return is_signed ? static_cast<u_int64_t>(static_cast<int64_t>(static_cast<int16_t>(v[0])))
                             : static_cast<u_int16_t>(v[0]);
        default:
            return is_signed ? static_cast<u_int64_t>(static_cast<int64_t>(static_cast<int32_t>(v[0]))) : v[0];
    }
}

// ---- pieces of the renderers ----

void verbatim(fw_sink* o, const Directive& d) { put(o, d.text, d.len); }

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

// Pads `body` (already assembled) to the width.
void emit_padded(fw_sink* o, const Directive& d, const char* body, size_t n) {
    if (d.width > n) {
        if (d.left) {
            put(o, body, n);
            pad(o, ' ', d.width - n);
        } else {
            pad(o, ' ', d.width - n);
            put(o, body, n);
        }
        return;
    }
    put(o, body, n);
}

// An integer: prefix (sign or 0x), precision zeros, digits, and the width
// as blanks or, with the 0 flag and no precision, as zeros.
void emit_integer(fw_sink* o, const Directive& d, const char* prefix, size_t nprefix, u_int64_t mag, unsigned base,
                  bool upper, bool octal_alt) {
    char tmp[24];
    char* end = tmp + sizeof tmp;
    char* dg = end;
    if (!(d.has_prec && d.prec == 0 && mag == 0)) dg = digits(end, mag, base, upper);
    size_t nd = static_cast<size_t>(end - dg);
    size_t zeros = d.has_prec && d.prec > nd ? d.prec - nd : 0;
    if (octal_alt && zeros == 0 && (nd == 0 || *dg != '0')) zeros = 1;
    const size_t body = nprefix + zeros + nd;
    if (d.width > body && !d.left) {
        if (d.zero && !d.has_prec) {
            put(o, prefix, nprefix);
            pad(o, '0', d.width - body + zeros);
        } else {
            pad(o, ' ', d.width - body);
            put(o, prefix, nprefix);
            pad(o, '0', zeros);
        }
        put(o, dg, nd);
        return;
    }
    put(o, prefix, nprefix);
    pad(o, '0', zeros);
    put(o, dg, nd);
    if (d.width > body) pad(o, ' ', d.width - body);
}

// ---- one renderer per conversion class ----
// Each gets the directive with its '*' values bound and the values its
// conversion takes.

void render_percent(fw_sink* o, const Directive&, const u_int32_t*) { put1(o, '%'); }

void render_signed(fw_sink* o, const Directive& d, const u_int32_t* v) {
    const u_int64_t bits = integer_bits(d, true, v);
    const int64_t x = static_cast<int64_t>(bits);
    char sign = 0;
    if (x < 0) {
        sign = '-';
    } else if (d.plus) {
        sign = '+';
    } else if (d.space) {
        sign = ' ';
    }
    const u_int64_t mag = x < 0 ? 0 - bits : bits;
    emit_integer(o, d, &sign, sign ? 1 : 0, mag, 10, false, false);
}

void render_unsigned(fw_sink* o, const Directive& d, const u_int32_t* v) {
    const u_int64_t x = integer_bits(d, false, v);
    const unsigned base = d.conv == 'u' ? 10 : d.conv == 'o' ? 8 : 16;
    const char* prefix = d.conv == 'X' ? "0X" : "0x";
    const bool hex_prefix = d.alt && base == 16 && x != 0;
    emit_integer(o, d, prefix, hex_prefix ? 2 : 0, x, base, d.conv == 'X', d.alt && base == 8);
}

void render_pointer(fw_sink* o, const Directive& d, const u_int32_t* v) {
    if (v[0] == 0) {
        emit_padded(o, d, "(nil)", 5);
        return;
    }
    char prefix[3];
    size_t n = 0;
    if (d.plus) {
        prefix[n++] = '+';
    } else if (d.space) {
        prefix[n++] = ' ';
    }
    prefix[n++] = '0';
    prefix[n++] = 'x';
    emit_integer(o, d, prefix, n, v[0], 16, false, false);
}

void render_char(fw_sink* o, const Directive& d, const u_int32_t* v) {
    const char c = static_cast<char>(static_cast<unsigned char>(v[0]));
    emit_padded(o, d, &c, 1);
}

// The string is never read: the value prints as the address it would be.
void render_string(fw_sink* o, const Directive& d, const u_int32_t* v) {
    char text[24] = "<str@0x";
    char hex[8];
    char* dg = digits(hex + 8, v[0], 16, false);
    const size_t nd = static_cast<size_t>(hex + 8 - dg);
    memset(text + 7, '0', 8 - nd);
    memcpy(text + 7 + 8 - nd, dg, nd);
    text[15] = '>';
    emit_padded(o, d, text, 16);
}

// Nothing is written through the value, and nothing printed.
void render_count(fw_sink*, const Directive&, const u_int32_t*) {}

void render_float(fw_sink* o, const Directive& d, const u_int32_t* v) {
    if (d.big_l) {
        verbatim(o, d);
        return;
    }
    char fmt[32];
    size_t n = 0;
    fmt[n++] = '%';
    if (d.left) fmt[n++] = '-';
    if (d.plus) fmt[n++] = '+';
    if (d.space) fmt[n++] = ' ';
    if (d.alt) fmt[n++] = '#';
    if (d.zero) fmt[n++] = '0';
    fmt[n++] = '*';
    if (d.has_prec) {
        fmt[n++] = '.';
        fmt[n++] = '*';
    }
    fmt[n++] = d.conv;
    fmt[n] = '\0';
    const u_int64_t bits = static_cast<u_int64_t>(v[1]) << 32 | v[0];
    double x;
    memcpy(&x, &bits, sizeof x);
    const int width = static_cast<int>(d.width);
    const int prec = static_cast<int>(d.prec);
    char buf[2 * kWidthLimit + 64];
    // The format is built here from checked parts and takes one double.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int m = d.has_prec ? snprintf(buf, sizeof buf, fmt, width, prec, x) : snprintf(buf, sizeof buf, fmt, width, x);
#pragma GCC diagnostic pop
    if (m < 0) return;
    put(o, buf, std::min(static_cast<size_t>(m), sizeof buf - 1));
}

// ---- the conversion table ----

// The conversion classes, each with its renderer.
enum Class { PERCENT, SIGNED, UNSIGNED, POINTER, CHAR, STRING, COUNT, FLOAT };

struct Conversion {
    char letter;
    Class cls;
};

// clang-format off
constexpr Conversion kConversions[] = {
    {'%', PERCENT},
    {'d', SIGNED},
    {'i', SIGNED},
    {'u', UNSIGNED},
    {'o', UNSIGNED},
    {'x', UNSIGNED},
    {'X', UNSIGNED},
    {'p', POINTER},
    {'c', CHAR},
    {'C', CHAR},
    {'s', STRING},
    {'S', STRING},
    {'n', COUNT},
    {'f', FLOAT},
    {'F', FLOAT},
    {'e', FLOAT},
    {'E', FLOAT},
    {'g', FLOAT},
    {'G', FLOAT},
    {'a', FLOAT},
    {'A', FLOAT},
};
// clang-format on

// The class of each letter, -1 for a letter with no conversion.
constexpr std::array<signed char, 256> index_conversions() {
    std::array<signed char, 256> index{};
    for (auto& i : index) i = -1;
    for (const Conversion& c : kConversions) {
        index[static_cast<unsigned char>(c.letter)] = static_cast<signed char>(c.cls);
    }
    return index;
}
constexpr std::array<signed char, 256> kClassOf = index_conversions();

// How many values a conversion of the class takes.
unsigned values_taken(Class c, const Directive& d) {
    switch (c) {
        case PERCENT:
            return 0;
        case SIGNED:
        case UNSIGNED:
            return d.longs == LEN_64 ? 2 : 1;
        case FLOAT:
            return d.big_l ? 3 : 2;  // a long double is three words
        default:
            return 1;
    }
}

// The class's renderer, by a switch the compiler can inline: a call through
// a table of pointers cost the renderer about a sixth of its speed.
void render(fw_sink* o, Class c, const Directive& d, const u_int32_t* v) {
    switch (c) {
        case PERCENT:
            return render_percent(o, d, v);
        case SIGNED:
            return render_signed(o, d, v);
        case UNSIGNED:
            return render_unsigned(o, d, v);
        case POINTER:
            return render_pointer(o, d, v);
        case CHAR:
            return render_char(o, d, v);
        case STRING:
            return render_string(o, d, v);
        case COUNT:
            return render_count(o, d, v);
        case FLOAT:
            return render_float(o, d, v);
    }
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
    Values taken{values};
    while (p < end) {
        const char* pct = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(end - p)));
        if (!pct) {
            put(o, p, static_cast<size_t>(end - p));
            break;
        }
        put(o, p, static_cast<size_t>(pct - p));
        Directive d;
        p = parse_directive(pct, end, &d);
        if (!d.conv) {  // cut off by the end of the text
            verbatim(o, d);
            break;
        }
        const int cls = bind_stars(&d, &taken) ? kClassOf[static_cast<unsigned char>(d.conv)] : -1;
        u_int32_t v[3];
        if (cls < 0 || !taken.take(values_taken(static_cast<Class>(cls), d), v)) {
            verbatim(o, d);
            continue;
        }
        render(o, static_cast<Class>(cls), d, v);
    }
    return o->total - start_total;
}
