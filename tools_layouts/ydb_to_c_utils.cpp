/*
 * Moves integers between host values and packed big-endian buffers, and looks up entries in the
 * tables that describe nodes. The bit routines count offsets from the most significant bit of byte
 * 0. ydb2c_pop_from_buf and ydb2c_push_to_buf first convert a layout offset, counted from the low
 * end of its 32-bit word, with ydb2c_calc_array_field_address, then use the bit routines up to 32
 * bits and the byte routines above. The push and pop routines take no buffer length, so the caller
 * must supply enough bytes.
 */
#include "ydb_to_c_utils.h"

#include <stdlib.h>
#include <string.h>

namespace {

// field_value >> shift for any shift: a shift of 64 or more leaves nothing.
inline u_int64_t shr64(u_int64_t v, u_int32_t shift) { return shift >= 64 ? 0 : v >> shift; }

// A null name matches nothing, not even another null, so table entries without a name are passed
// over.
inline bool same_name(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

}  // namespace

extern "C" {

// Writes the field from its top bits down, one byte at a time. With offset 4, size 8 and value
// 0xAB, 0xA goes to the low half of byte 0 and 0xB to the high half of byte 1.
void ydb2c_push_bits_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int32_t field_value) {
    u_int32_t p = bit_offset / 8;
    u_int32_t k = bit_offset % 8;
    u_int32_t done = 0;
    while (done < field_size) {
        u_int32_t c = field_size - done;
        if (c > 8 - k) c = 8 - k;
        u_int32_t mask = bf_mask(c);
        u_int32_t shift = 8 - k - c;
        done += c;
        u_int32_t v = (u_int32_t)shr64(field_value, field_size - done) & mask;
        // Clears just the field's own bits, so neighbours sharing the byte survive.
        buff[p] = (u_int8_t)((buff[p] & ~(mask << shift)) | (v << shift));
        k = 0;
        ++p;
    }
}

u_int32_t ydb2c_pop_bits_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size) {
    u_int32_t p = bit_offset / 8;
    u_int32_t k = bit_offset % 8;
    u_int32_t done = 0;
    u_int64_t result = 0;
    while (done < field_size) {
        u_int32_t c = field_size - done;
        if (c > 8 - k) c = 8 - k;
        u_int32_t mask = bf_mask(c);
        done += c;
        u_int64_t chunk = (u_int64_t)((buff[p] >> (8 - k - c)) & mask);
        u_int32_t at = field_size - done;
        // Shifting a 64-bit value by 64 or more is undefined, so the leading bits of an overlong
        // field are dropped.
        if (at < 64) result |= chunk << at;
        k = 0;
        ++p;
    }
    return (u_int32_t)result;
}

// Starts at the byte holding bit_offset, ignoring the offset within it. Beyond 8 bytes, the
// leading ones are written as zero.
void ydb2c_push_integer_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t byte_size, u_int64_t field_value) {
    u_int8_t* p = buff + bit_offset / 8;
    for (u_int32_t i = 0; i < byte_size; ++i) {
        p[i] = (u_int8_t)(shr64(field_value, 8 * (byte_size - 1 - i)) & 0xff);
    }
}

u_int64_t ydb2c_pop_integer_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t byte_size) {
    const u_int8_t* p = buff + bit_offset / 8;
    u_int64_t v = 0;
    for (u_int32_t i = 0; i < byte_size; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Elements of up to 32 bits are mirrored within their 32-bit word. With start 0, size 8 and a
// parent of 64 bits, index 0 gives bit 24, index 1 gives 16 and index 4 gives 56.
u_int32_t ydb2c_calc_array_field_address(u_int32_t start_bit_offset, u_int32_t arr_elemnt_size, int arr_idx,
                                         u_int32_t parent_node_size, int is_big_endian_arr) {
    // All arithmetic is unsigned 32-bit and wraps, which gives the same
    // result as signed arithmetic with floor division.
    u_int32_t idx = (u_int32_t)arr_idx;
    if (arr_elemnt_size > 32) {
        // Kept in release builds: a wrong width is a programming error that
        // must not silently produce addresses.
        if (arr_elemnt_size % 32) {
            fprintf(stderr, "%s:%d: %s: Assertion `!(arr_elemnt_size %% 32)' failed.\n", __FILE__, __LINE__, __func__);
            abort();
        }
        return start_bit_offset + arr_elemnt_size * idx;
    }
    u_int32_t offs;
    if (is_big_endian_arr) {
        offs = start_bit_offset - arr_elemnt_size * idx;
        // Stepping down past a word's start must lead to the following word, not the preceding
        // one. With start 24, size 8 and index 4, offs is -8 and delta 1, so offs becomes 56 and
        // the result is bit 32.
        u_int32_t delta = (start_bit_offset / 32) - (offs / 32);
        if (delta != 0) offs += 64 * delta;
    } else {
        offs = start_bit_offset + arr_elemnt_size * idx;
    }
    // A parent narrower than 32 bits is mirrored within its own width: an 8-bit field at 0 in a
    // 16-bit parent lands at bit 8.
    u_int32_t unit = parent_node_size < 32 ? parent_node_size : 32;
    return unit + (offs - (offs % 32)) - arr_elemnt_size - (offs % 32);
}

// Passing field_size + 32 as the parent size keeps the mirroring unit at 32 bits. Widths above 32
// must be multiples of 32, or the address calculation aborts.
u_int64_t ydb2c_pop_from_buf(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size) {
    u_int32_t b = ydb2c_calc_array_field_address(bit_offset, field_size, 0, field_size + 32, 0);
    if (field_size <= 32) return ydb2c_pop_bits_from_buff(buff, b, field_size);
    return ydb2c_pop_integer_from_buff(buff, b, field_size / 8);
}

void ydb2c_push_to_buf(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int64_t field_value) {
    u_int32_t b = ydb2c_calc_array_field_address(bit_offset, field_size, 0, field_size + 32, 0);
    if (field_size <= 32) {
        ydb2c_push_bits_to_buff(buff, b, field_size, (u_int32_t)field_value);
    } else {
        ydb2c_push_integer_to_buff(buff, b, field_size / 8, field_value);
    }
}

void ydb2c_add_indentation(FILE* file, int indent_level) {
    for (int i = 0; i < indent_level; ++i) fputc('\t', file);
}

void ydb2c_print_raw(FILE* file, void* buff, int buff_len) {
    const u_int8_t* p = static_cast<const u_int8_t*>(buff);
    for (int i = 0; i < buff_len; ++i) {
        if (i % 4 == 0) fprintf(file, "\n0x%08x: ", i);
        fprintf(file, " 0x%02x", p[i]);
    }
    fputc('\n', file);
}

ydb2c_node_format* ydb2c_db_find_node(ydb2c_node_db* db, const char* node_name) {
    for (int i = 0; i < db->nodes_len; ++i) {
        if (same_name(db->nodes[i].name, node_name)) return &db->nodes[i];
    }
    return NULL;
}

ydb2c_field_format* ydb2c_db_find_field(ydb2c_node_format* node, const char* field_name) {
    for (int i = 0; i < node->fields_len; ++i) {
        if (same_name(node->fields[i].full_name, field_name)) return &node->fields[i];
    }
    return NULL;
}

// Null means either no such attribute or one whose value is null. The result points into the table
// and is not a copy.
const char* ydb2c_db_get_node_attr(ydb2c_node_format* node, const char* attr_name) {
    for (int i = 0; i < node->attrs_len; ++i) {
        if (same_name(node->attrs[i].name, attr_name)) return node->attrs[i].val;
    }
    return NULL;
}

const char* ydb2c_db_get_field_attr(ydb2c_field_format* field, const char* attr_name) {
    for (int i = 0; i < field->attrs_len; ++i) {
        if (same_name(field->attrs[i].name, attr_name)) return field->attrs[i].val;
    }
    return NULL;
}

// No match gives a string literal rather than null; the caller must not free it.
const char* ydb2c_db_get_field_enum_name(ydb2c_field_format* field, int val) {
    for (int i = 0; i < field->enums_len; ++i) {
        if (field->enums[i].val == val) return field->enums[i].name;
    }
    return "Unknown Enum Value";
}

int ydb2c_db_get_field_enum_val(ydb2c_field_format* field, const char* name) {
    for (int i = 0; i < field->enums_len; ++i) {
        if (same_name(field->enums[i].name, name)) return field->enums[i].val;
    }
    return -1;
}

}  // extern "C"
