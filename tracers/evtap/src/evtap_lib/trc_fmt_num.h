// Small number and text writers for the event lines: each appends to a
// character buffer and returns the new end, with the exact output of the
// printf conversion named beside it.
#ifndef EVTAP_TRC_FMT_NUM_H
#define EVTAP_TRC_FMT_NUM_H

#include <cstdint>
#include <cstring>

// %0<width>llu
inline char* trc_put_dec(char* p, uint64_t v, int width)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < width) {
        tmp[n++] = '0';
    }
    while (n > 0) {
        *p++ = tmp[--n];
    }
    return p;
}

// %0<width>llx / %0<width>llX
inline char* trc_put_hex(char* p, uint64_t v, int width, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n < width) {
        tmp[n++] = '0';
    }
    while (n > 0) {
        *p++ = tmp[--n];
    }
    return p;
}

inline char* trc_put_str(char* p, const char* s, size_t n)
{
    memcpy(p, s, n);
    return p + n;
}

#endif
