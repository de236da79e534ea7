// Bit fields of one 32-bit word: a start bit counted from the least
// significant bit and a length. A length of 32 or more is the whole word, a
// length of 0 or a start past the word is no bits, so no caller can reach a
// shift by 32 (undefined in C++) with a field taken from a table or a file.
#ifndef DEV_TYPES_BITFIELD_H
#define DEV_TYPES_BITFIELD_H

#include <sys/types.h>

// The low `len` bits set.
constexpr u_int32_t bf_mask(u_int32_t len) { return len >= 32 ? 0xffffffffu : (1u << len) - 1u; }

// The field's value, shifted down to bit 0.
constexpr u_int32_t bf_get(u_int32_t word, u_int32_t start, u_int32_t len) {
    if (len == 0 || start >= 32) return 0;
    if (len >= 32) return word;
    return (word >> start) & bf_mask(len);
}

// The word with the field replaced by the low `len` bits of `value`.
constexpr u_int32_t bf_put(u_int32_t word, u_int32_t start, u_int32_t len, u_int32_t value) {
    if (len == 0 || start >= 32) return word;
    if (len >= 32) return value;
    const u_int32_t mask = bf_mask(len) << start;
    return (word & ~mask) | ((value << start) & mask);
}

#endif
