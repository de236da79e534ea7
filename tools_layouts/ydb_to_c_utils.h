// Runtime of the generated layout codecs: bit-field and integer access to
// big-endian wire buffers in MSB-first bit numbering, array element
// addresses, the database-offset conversion, indentation, a raw hex print and
// lookups in a caller-supplied table of node formats.
//
// Bit index b of a wire buffer names bit 7 - (b mod 8) of byte b / 8; a field
// of n bits at index b carries its most significant bit at b. Every function
// works on its arguments only: no allocation, no state, reentrant.
#ifndef YDB_TO_C_UTILS_H
#define YDB_TO_C_UTILS_H

#include <stdio.h>
#include <sys/types.h>

#include "bitfield.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ydb2c_enum_format {
    int val;
    const char* name;
} ydb2c_enum_format;

typedef struct ydb2c_attr_format {
    const char* name;
    const char* val;
} ydb2c_attr_format;

typedef struct ydb2c_field_format {
    const char* full_name;
    const char* desc;
    int offs;
    int size;
    int enums_len;
    ydb2c_enum_format* enums;
    int attrs_len;
    ydb2c_attr_format* attrs;
} ydb2c_field_format;

typedef struct ydb2c_node_format {
    const char* name;
    const char* desc;
    int size;
    int is_union;
    int attrs_len;
    ydb2c_attr_format* attrs;
    int fields_len;
    ydb2c_field_format* fields;
} ydb2c_node_format;

typedef struct ydb2c_node_db {
    int nodes_len;
    ydb2c_node_format* nodes;
} ydb2c_node_db;

// Whole-word access, which the generated codecs use: a field of a generated
// layout never crosses a 32-bit word of its layout (the generator refuses
// one that would), so it is read and written as a shift and a mask of the
// word that holds it, and the fields of one word share one load and one
// store. The words are big-endian; every word touched must lie wholly
// inside the buffer. Each call gives the same bits as the byte functions
// below.

// Word word_idx (bytes 4 * word_idx to 4 * word_idx + 3).
static inline u_int32_t ydb2c_word_from_buff(const u_int8_t* buff, u_int32_t word_idx) {
    const u_int8_t* p = buff + 4 * word_idx;
    return ((u_int32_t)p[0] << 24) | ((u_int32_t)p[1] << 16) | ((u_int32_t)p[2] << 8) | (u_int32_t)p[3];
}

static inline void ydb2c_word_to_buff(u_int8_t* buff, u_int32_t word_idx, u_int32_t word) {
    u_int8_t* p = buff + 4 * word_idx;
    p[0] = (u_int8_t)(word >> 24);
    p[1] = (u_int8_t)(word >> 16);
    p[2] = (u_int8_t)(word >> 8);
    p[3] = (u_int8_t)word;
}

// A field of 1 to 32 bits at bit index bit_offset that lies inside one word.
static inline u_int32_t ydb2c_get_word_field(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size) {
    return bf_get(ydb2c_word_from_buff(buff, bit_offset / 32), 32 - bit_offset % 32 - field_size, field_size);
}

static inline void ydb2c_put_word_field(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size,
                                        u_int32_t field_value) {
    const u_int32_t idx = bit_offset / 32;
    ydb2c_word_to_buff(
        buff, idx, bf_put(ydb2c_word_from_buff(buff, idx), 32 - bit_offset % 32 - field_size, field_size, field_value));
}

// Big-endian 16- and 64-bit values at byte byte_offset.
static inline u_int16_t ydb2c_u16_from_buff(const u_int8_t* buff, u_int32_t byte_offset) {
    return (u_int16_t)(((u_int32_t)buff[byte_offset] << 8) | buff[byte_offset + 1]);
}

static inline void ydb2c_u16_to_buff(u_int8_t* buff, u_int32_t byte_offset, u_int16_t value) {
    buff[byte_offset] = (u_int8_t)(value >> 8);
    buff[byte_offset + 1] = (u_int8_t)value;
}

static inline u_int64_t ydb2c_u64_from_buff(const u_int8_t* buff, u_int32_t byte_offset) {
    return ((u_int64_t)ydb2c_word_from_buff(buff + byte_offset, 0) << 32) | ydb2c_word_from_buff(buff + byte_offset, 1);
}

static inline void ydb2c_u64_to_buff(u_int8_t* buff, u_int32_t byte_offset, u_int64_t value) {
    ydb2c_word_to_buff(buff + byte_offset, 0, (u_int32_t)(value >> 32));
    ydb2c_word_to_buff(buff + byte_offset, 1, (u_int32_t)value);
}

// Writes the low field_size bits of field_value at bit index bit_offset.
// field_size 0 writes nothing; other bits of the touched bytes are kept.
void ydb2c_push_bits_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int32_t field_value);
// Reads field_size bits at bit index bit_offset, right-aligned (0 for size 0).
u_int32_t ydb2c_pop_bits_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size);

// Writes the low byte_size bytes of field_value big-endian from byte bit_offset / 8.
void ydb2c_push_integer_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t byte_size, u_int64_t field_value);
// Reads byte_size bytes big-endian from byte bit_offset / 8, zero-extended.
u_int64_t ydb2c_pop_integer_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t byte_size);

// Bit index of element arr_idx of an array whose element 0 is at database
// offset start_bit_offset, in a node of parent_node_size bits. An element
// width above 32 that is not a multiple of 32 stops the program.
u_int32_t ydb2c_calc_array_field_address(u_int32_t start_bit_offset, u_int32_t arr_elemnt_size, int arr_idx,
                                         u_int32_t parent_node_size, int is_big_endian_arr);

// Field access by database offset (bit within 32-bit words, from the LSB).
// field_size is 1 to 32, or 64.
u_int64_t ydb2c_pop_from_buf(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size);
void ydb2c_push_to_buf(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int64_t field_value);

// Writes indent_level tabs; a negative level writes none.
void ydb2c_add_indentation(FILE* file, int indent_level);
// Hex dump: "\n0x%08x: " before every fourth byte, " 0x%02x" per byte, final newline.
void ydb2c_print_raw(FILE* file, void* buff, int buff_len);

ydb2c_node_format* ydb2c_db_find_node(ydb2c_node_db* db, const char* node_name);
ydb2c_field_format* ydb2c_db_find_field(ydb2c_node_format* node, const char* field_name);
const char* ydb2c_db_get_node_attr(ydb2c_node_format* node, const char* attr_name);
const char* ydb2c_db_get_field_attr(ydb2c_field_format* field, const char* attr_name);
// "Unknown Enum Value" when no enumerator has val.
const char* ydb2c_db_get_field_enum_name(ydb2c_field_format* field, int val);
// -1 when no enumerator has that name.
int ydb2c_db_get_field_enum_val(ydb2c_field_format* field, const char* name);

#ifdef __cplusplus
}
#endif

#endif
