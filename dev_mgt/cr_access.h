// CR-space bit fields: a word address, a start bit counted from the least
// significant bit and a length (32: the whole word; 0: no bits), cut with the
// helpers of bitfield.h. Writes are read-modify-write of the whole word.
#ifndef DEV_MGT_CR_ACCESS_H
#define DEV_MGT_CR_ACCESS_H

#include <sys/types.h>

#include "bitfield.h"
#include "dvio.h"

// 0, or 1 when the word cannot be read (errno tells why).
int cr_read_field(mfile* mf, u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t* value);
// 0, or 1 when the read or the write fails.
int cr_write_field(mfile* mf, u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t value);

#endif
