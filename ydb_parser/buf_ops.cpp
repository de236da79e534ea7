/*
 * Maps bit fields between integers and a byte buffer holding big-endian dwords. Fields of up to 32
 * bits go through streamPosition, which turns a database offset into a most-significant-bit-first
 * stream position, and are then copied in chunks that end at byte boundaries; 64-bit fields take a
 * plain eight-byte path. No buffer length is passed, so the caller must make sure the addressed
 * dwords exist.
 */
#include "buf_ops.h"

namespace {

// Position in the byte stream (MSB-first) of the most significant bit of a
// field of 1..32 bits at database offset o. A field that reaches past the
// top of its dword starts in the preceding one; returns false when that
// would lie before the buffer.
bool streamPosition(u_int32_t o, u_int32_t s, u_int32_t* pos) {
    // base is the stream position just past the dword, and back is the distance from there to the
    // field's top bit. For o = 4 and s = 8 this gives 32 - 12 = 20; for o = 28 and s = 8, back is
    // 36 and the field would start before the buffer.
    u_int32_t inDword = o % 32;
    u_int32_t base = o - inDword + 32;
    u_int32_t back = s + inDword;
    if (back > base) {
        return false;
    }
    *pos = base - back;
    return true;
}

}  // namespace

bool buf_field_size_supported(u_int32_t field_size) { return field_size <= 32 || field_size == 64; }

u_int64_t pop_from_buf(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size) {
    if (field_size == 64) {
        const u_int8_t* p = buff + bit_offset / 8;
        u_int64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v = (v << 8) | p[i];
        }
        return v;
    }
    u_int32_t pos = 0;
    if (field_size == 0 || field_size > 32 || !streamPosition(bit_offset, field_size, &pos)) {
        return 0;
    }
    u_int32_t byte = pos / 8;
    u_int32_t b = pos % 8;
    u_int32_t remaining = field_size;
    u_int64_t result = 0;
    while (remaining > 0) {
        u_int32_t n = 8 - b < remaining ? 8 - b : remaining;
        // With pos 20 and 8 bits, the first pass takes the low half of byte 2, the second the high
        // half of byte 3.
        u_int32_t chunk = (static_cast<u_int32_t>(buff[byte]) >> (8 - b - n)) & ((1U << n) - 1);
        result = (result << n) | chunk;
        remaining -= n;
        ++byte;
        b = 0;
    }
    return result;
}

void push_to_buf(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int64_t field_value) {
    if (field_size == 64) {
        u_int8_t* p = buff + bit_offset / 8;
        for (int i = 7; i >= 0; --i) {
            p[i] = static_cast<u_int8_t>(field_value & 0xFF);
            field_value >>= 8;
        }
        return;
    }
    u_int32_t pos = 0;
    if (field_size == 0 || field_size > 32 || !streamPosition(bit_offset, field_size, &pos)) {
        return;
    }
    u_int32_t value = static_cast<u_int32_t>(field_value);
    u_int32_t byte = pos / 8;
    u_int32_t b = pos % 8;
    u_int32_t remaining = field_size;
    while (remaining > 0) {
        u_int32_t n = 8 - b < remaining ? 8 - b : remaining;
        u_int32_t shift = 8 - b - n;
        u_int32_t mask = ((1U << n) - 1) << shift;
        // The highest unwritten bits go first, matching the order in which pop_from_buf collects
        // them.
        u_int32_t bits = (remaining - n >= 32 ? 0 : (value >> (remaining - n))) & ((1U << n) - 1);
        buff[byte] = static_cast<u_int8_t>((buff[byte] & ~mask) | (bits << shift));
        remaining -= n;
        ++byte;
        b = 0;
    }
}

int print_raw(FILE* file, const u_int8_t* buff, int buff_len) {
    for (int i = 0; i < buff_len; ++i) {
        if (i % 4 == 0) {
            std::fprintf(file, "\n0x%08x: ", static_cast<unsigned>(i));
        }
        std::fprintf(file, " 0x%02x", buff[i]);
    }
    return std::fprintf(file, "\n");
}
