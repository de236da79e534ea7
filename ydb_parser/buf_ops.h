// Field values in buffers whose 32-bit dwords are stored big-endian, at
// register-database bit offsets (dword index * 32 + bit inside the dword,
// counted from the dword's least significant bit).
#ifndef YDB_PARSER_BUF_OPS_H
#define YDB_PARSER_BUF_OPS_H

#include <sys/types.h>
#include <cstdio>

// True for the field sizes that have a defined buffer image: 0 to 32 and 64.
bool buf_field_size_supported(u_int32_t field_size);

// Value of the field_size bits at bit_offset, right-aligned. A size of 0,
// an unsupported size, or a field whose image would begin before the start
// of the buffer reads as 0.
u_int64_t pop_from_buf(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size);

// Writes the low field_size bits of field_value at bit_offset; every other
// bit keeps its value. Writes nothing in the cases where pop_from_buf reads 0.
void push_to_buf(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int64_t field_value);

// Hexadecimal dump, four bytes a line; returns the result of writing the
// final newline.
int print_raw(FILE* file, const u_int8_t* buff, int buff_len);

#endif
