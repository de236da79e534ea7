// Helpers shared by the layout tests: leaf access through the generated field
// table and a bit reader written independently of the codec runtime.
#ifndef LAYOUT_TEST_UTIL_H
#define LAYOUT_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "layout_field_table.h"

namespace layout_test {

// Host object storage of any layout, 8-byte aligned.
class HostObject {
public:
    // Rounds the size up to whole 8-byte words and adds a spare one: 13 bytes give 2 + 1 = 3
    // words. The spare keeps data() usable for a size of 0. The fill covers the spare word too.
    explicit HostObject(const layout_info& info, unsigned char fill = 0) : words_((info.host_size + 7) / 8 + 1) {
        memset(words_.data(), fill, words_.size() * 8);
    }
    void* get() { return words_.data(); }
    const void* get() const { return words_.data(); }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words_.data()); }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(words_.data()); }

private:
    std::vector<u_int64_t> words_;
};

inline const layout_info& layout(const char* host_name) {
    const layout_info* info = layout_find(host_name);
    // Throwing makes a misspelt name fail the test with a message instead of passing a null table
    // entry on.
    if (!info) throw std::runtime_error(std::string("no layout ") + host_name);
    return *info;
}

// The path must match a table entry exactly, including nested names and indexes such as
// "swap_data[1].swap_data". The returned reference points into the table.
inline const layout_leaf& leaf(const layout_info& info, const std::string& path) {
    for (u_int32_t i = 0; i < info.n_leaves; ++i) {
        if (path == info.leaves[i].path) return info.leaves[i];
    }
    throw std::runtime_error("no leaf " + path + " in " + info.host_name);
}

// Reads the leaf in the host's own byte order and widens it without sign. memcpy avoids any
// alignment or aliasing demand on the offset. Other sizes, such as byte arrays, throw.
inline u_int64_t get_leaf(const HostObject& host, const layout_leaf& lf) {
    const unsigned char* p = host.bytes() + lf.host_offset;
    switch (lf.host_size) {
        case 1: {
            u_int8_t v;
            memcpy(&v, p, 1);
            return v;
        }
        case 2: {
            u_int16_t v;
            memcpy(&v, p, 2);
            return v;
        }
        case 4: {
            u_int32_t v;
            memcpy(&v, p, 4);
            return v;
        }
        case 8: {
            u_int64_t v;
            memcpy(&v, p, 8);
            return v;
        }
    }
    throw std::runtime_error(std::string("leaf ") + lf.path + " is not a value");
}

// The value is cut to the host member's size, not to lf.width, so a test can store more bits than
// the wire field holds and see what pack does with them.
inline void set_leaf(HostObject& host, const layout_leaf& lf, u_int64_t v) {
    unsigned char* p = host.bytes() + lf.host_offset;
    switch (lf.host_size) {
        case 1: {
            u_int8_t x = (u_int8_t)v;
            memcpy(p, &x, 1);
            return;
        }
        case 2: {
            u_int16_t x = (u_int16_t)v;
            memcpy(p, &x, 2);
            return;
        }
        case 4: {
            u_int32_t x = (u_int32_t)v;
            memcpy(p, &x, 4);
            return;
        }
        case 8:
            memcpy(p, &v, 8);
            return;
    }
    throw std::runtime_error(std::string("leaf ") + lf.path + " is not a value");
}

// Shifting a 64-bit value by 64 is undefined, so full width is handled apart. A width of 3 gives
// 7.
inline u_int64_t width_mask(u_int32_t width) { return width >= 64 ? ~0ULL : ((1ULL << width) - 1); }

// One bit of a wire buffer, MSB-first numbering.
inline int wire_bit(const u_int8_t* buf, u_int32_t bit) { return (buf[bit / 8] >> (7 - bit % 8)) & 1; }

// Reads width bits from bit index bit, one bit at a time.
inline u_int64_t read_bits(const u_int8_t* buf, u_int32_t bit, u_int32_t width) {
    // The first bit read ends up highest: four bits from the start of 0xB8 give 1011, or 11.
    // Beyond 64 bits the earliest ones are shifted out.
    u_int64_t v = 0;
    for (u_int32_t i = 0; i < width; ++i) v = (v << 1) | (u_int64_t)wire_bit(buf, bit + i);
    return v;
}

// Which wire bits the leaves of a layout cover.
inline std::vector<bool> covered_bits(const layout_info& info) {
    std::vector<bool> cov(info.wire_size * 8, false);
    for (u_int32_t i = 0; i < info.n_leaves; ++i) {
        const layout_leaf& lf = info.leaves[i];
        // Leaves that overlap mark a bit once, and the second bound stops a leaf that runs past
        // the wire size from writing outside the vector.
        for (u_int32_t b = lf.bit; b < lf.bit + lf.width && b < cov.size(); ++b) cov[b] = true;
    }
    return cov;
}

}  // namespace layout_test

#endif
