// CR-space bit fields: a word address, a start bit counted from the least
// significant bit and a length (32: the whole word; 0: no bits). Writes are
// read-modify-write of the whole word.
#ifndef DEV_MGT_CR_ACCESS_H
#define DEV_MGT_CR_ACCESS_H

#include <sys/types.h>

#include "dvio.h"

inline u_int32_t cr_field_mask(u_int32_t len) { return len >= 32 ? 0xffffffffu : (1u << len) - 1u; }

inline u_int32_t cr_field_get(u_int32_t word, u_int32_t start, u_int32_t len) {
    if (len == 0 || start >= 32) return 0;
    if (len >= 32) return word;
    return (word >> start) & cr_field_mask(len);
}

// The word with the field replaced by the low `len` bits of `value`.
inline u_int32_t cr_field_put(u_int32_t word, u_int32_t start, u_int32_t len, u_int32_t value) {
    if (len == 0 || start >= 32) return word;
    if (len >= 32) return value;
    const u_int32_t mask = cr_field_mask(len) << start;
    return (word & ~mask) | ((value << start) & mask);
}

// 0, or 1 when the word cannot be read (errno tells why).
int cr_read_field(mfile* mf, u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t* value);
// 0, or 1 when the read or the write fails.
int cr_write_field(mfile* mf, u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t value);

#endif
