// Small number and text writers for the event lines: each appends to a
// character buffer and returns the new end, with the exact output of the
// printf conversion named beside it. Callers keep enough room behind the
// end for the widest piece.
#ifndef EVTAP_TRC_FMT_NUM_H
#define EVTAP_TRC_FMT_NUM_H

#include <cstdint>
#include <cstring>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

static const char trc_dec_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Exactly `digits` decimal digits of v (v < 10^digits, digits <= 10).
inline char* trc_put_u32_digits(char* p, uint32_t v, int digits) {
    int i = digits;
    while (i >= 2) {
        const uint32_t r = v % 100;
        v /= 100;
        i -= 2;
        memcpy(p + i, trc_dec_pairs + 2 * r, 2);
    }
    if (i == 1) {
        p[0] = static_cast<char>('0' + v);
    }
    return p + digits;
}

// Exactly six decimal digits of v (v < 10^6): three digit pairs.
inline char* trc_put_6_digits(char* p, uint32_t v) {
    const uint32_t a = v / 10000;
    const uint32_t r = v - a * 10000;
    const uint32_t b = r / 100;
    const uint32_t c = r - b * 100;
    memcpy(p, trc_dec_pairs + 2 * a, 2);
    memcpy(p + 2, trc_dec_pairs + 2 * b, 2);
    memcpy(p + 4, trc_dec_pairs + 2 * c, 2);
    return p + 6;
}

// %0<width>llu
inline char* trc_put_dec(char* p, uint64_t v, int width) {
    const char* const pairs = trc_dec_pairs;
    if (v < 1000000000ull) {
        int digits = 1;
        for (uint32_t t = static_cast<uint32_t>(v); t >= 10; t /= 10) {
            ++digits;
        }
        return trc_put_u32_digits(p, static_cast<uint32_t>(v), digits > width ? digits : width);
    }
    char tmp[24];
    int n = 24;
    while (v >= 100) {
        const unsigned r = static_cast<unsigned>(v % 100);
        v /= 100;
        tmp[--n] = pairs[2 * r + 1];
        tmp[--n] = pairs[2 * r];
    }
    if (v >= 10) {
        tmp[--n] = pairs[2 * v + 1];
        tmp[--n] = pairs[2 * v];
    } else {
        tmp[--n] = static_cast<char>('0' + v);
    }
    for (int d = 24 - n; d < width; ++d) {
        *p++ = '0';
    }
    memcpy(p, tmp + n, static_cast<size_t>(24 - n));
    return p + (24 - n);
}

// The two hexadecimal digits of every byte value.
struct trc_hex_table {
    char d[512];
};

constexpr trc_hex_table trc_make_hex_table(bool upper) {
    trc_hex_table t{};
    const char* h = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
        t.d[2 * b] = h[b >> 4];
        t.d[2 * b + 1] = h[b & 0xF];
    }
    return t;
}

inline constexpr trc_hex_table trc_hex_upper = trc_make_hex_table(true);
inline constexpr trc_hex_table trc_hex_lower = trc_make_hex_table(false);

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The eight hexadecimal digits of v, most significant first, as the bytes of
// a 64-bit value in memory order: each nibble spread into a byte of its own
// and turned into its digit, all eight at once.
#if defined(__SSE2__) && defined(__x86_64__)
inline uint64_t trc_hex8(uint32_t v, bool upper) {
    const __m128i x = _mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(v)));
    const __m128i low4 = _mm_set1_epi8(0x0F);
    const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(x, 4), low4), _mm_and_si128(x, low4));
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(static_cast<char>(upper ? 7 : 39)));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters)));
}
#else
inline uint64_t trc_hex8(uint32_t v, bool upper) {
    uint64_t x = v;
    x = ((x & 0xFFFF0000ull) << 16) | (x & 0xFFFFull);
    x = ((x & 0x0000FF000000FF00ull) << 8) | (x & 0x000000FF000000FFull);
    x = ((x & 0x00F000F000F000F0ull) << 4) | (x & 0x000F000F000F000Full);
    // 1 in every byte whose nibble is 10 or more.
    const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * (upper ? 7 : 39);
    return __builtin_bswap64(x);
}
#endif

// The last n (1 to 8) of those digits at p; the 8 - n bytes behind them are
// written too.
inline char* trc_put_hex8_tail(char* p, uint32_t v, int n, bool upper) {
    const uint64_t digits = trc_hex8(v, upper) >> (8 * (8 - n));
    memcpy(p, &digits, 8);
    return p + n;
}

// %0<width>llx / %0<width>llX (width at most 16); up to 8 bytes behind the
// end are written.
inline char* trc_put_hex(char* p, uint64_t v, int width, bool upper) {
    int n = (64 - __builtin_clzll(v | 1) + 3) / 4;
    if (n < width) {
        n = width;
    }
    if (n > 8) {
        p = trc_put_hex8_tail(p, static_cast<uint32_t>(v >> 32), n - 8, upper);
        n = 8;
    }
    return trc_put_hex8_tail(p, static_cast<uint32_t>(v), n, upper);
}
#else
// %0<width>llx / %0<width>llX (width at most 16)
inline char* trc_put_hex(char* p, uint64_t v, int width, bool upper) {
    const char* pairs = upper ? trc_hex_upper.d : trc_hex_lower.d;
    int n = (64 - __builtin_clzll(v | 1) + 3) / 4;
    if (n < width) {
        n = width;
    }
    char* const end = p + n;
    char* q = end;
    for (int i = n; i >= 2; i -= 2) {
        q -= 2;
        memcpy(q, pairs + 2 * (v & 0xFF), 2);
        v >>= 8;
    }
    if (q != p) {
        *p = pairs[2 * (v & 0xF) + 1];
    }
    return end;
}
#endif

inline char* trc_put_str(char* p, const char* s, size_t n) {
    memcpy(p, s, n);
    return p + n;
}

// Copies n <= N bytes from a source that has at least N readable bytes, into
// a destination with at least N bytes of room: one fixed-size copy.
template <size_t N>
inline char* trc_put_str_fixed(char* p, const char* s, size_t n) {
    memcpy(p, s, N);
    return p + n;
}

#endif
