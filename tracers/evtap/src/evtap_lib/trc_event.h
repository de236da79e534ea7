// One 8-byte event word of the hardware tracer and the process-wide event
// format that says where its timestamp, lost bit, data and event id lie.
// The word is read as a little-endian 64-bit value; everything that stores,
// reorders or prints events goes through these accessors.
#ifndef EVTAP_TRC_EVENT_H
#define EVTAP_TRC_EVENT_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "trc_types.h"

#define TRC_EVENT_MAX_SIZE 8

struct trc_event {
    uint8_t event_data[TRC_EVENT_MAX_SIZE];
};

// The event format in force: set by the last initialising operation.
struct trc_event_format_state {
    trc_vtx_device_enum g_device_type;
    uint8_t g_event_size;
    uint32_t g_event_ts_offs;
    uint32_t g_event_ts_size;
    uint32_t g_event_lost_bit_offs;
    uint32_t g_event_data_offs;
    uint32_t g_event_data_size;
    uint32_t g_event_id_offs;
    uint32_t g_event_id_size;
    uint32_t g_event_unrel_bit_offs;
};

extern trc_event_format_state g_trc_event_format;

inline uint64_t trc_event_get_word(const trc_event* event) {
    uint64_t v;
    memcpy(&v, event->event_data, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// A field of the word as a shift and a mask: bits offset to
// offset+length-1 shifted down to bit 0; length 64 (or more) takes all the
// bits from the offset, length 0 none, and an offset of 64 or more gives 0.
struct trc_word_field {
    uint32_t shift;
    uint64_t mask;
    uint64_t of(uint64_t word) const { return (word >> shift) & mask; }
};

inline trc_word_field trc_word_field_at(uint32_t offset, uint32_t length) {
    if (offset >= 64) {
        return trc_word_field{0, 0};
    }
    return trc_word_field{offset, length >= 64 ? ~0ull : (1ull << length) - 1};
}

inline uint64_t trc_event_get_field_64(const trc_event* event, uint32_t offset, uint32_t length) {
    return trc_word_field_at(offset, length).of(trc_event_get_word(event));
}

inline uint32_t trc_event_get_field(const trc_event* event, uint32_t offset, uint32_t length) {
    return static_cast<uint32_t>(trc_event_get_field_64(event, offset, length));
}

// The event format as fields of the whole word, taken once for a loop over
// many words: the operations on a layout below give what the accessors of
// the same names give under that format.
struct trc_word_layout {
    trc_vtx_device_enum dev;
    uint64_t size_bytes;  // the bits of the event size's bytes
    trc_word_field ts;    // the 7-bit timestamp
    trc_word_field lost;
    trc_word_field id;
    trc_word_field data32;    // data bits 0-31, where sync events hold their pattern
    trc_word_field below_id;  // the full timestamp of a timestamp event, but on nrl
    trc_word_field nrl_data;  // on nrl: the data field ...
    trc_word_field nrl_ts8;   // ... and the 8 bits from the timestamp on
    uint32_t unrel_bit;
};

inline trc_word_layout trc_word_layout_of(const trc_event_format_state& f) {
    trc_word_layout l;
    l.dev = f.g_device_type;
    l.size_bytes = f.g_event_size >= 8 ? ~0ull : (1ull << (8 * f.g_event_size)) - 1;
    l.ts = trc_word_field_at(f.g_event_ts_offs, f.g_event_ts_size);
    l.lost = trc_word_field_at(f.g_event_lost_bit_offs, 1);
    l.id = trc_word_field_at(f.g_event_id_offs, f.g_event_id_size);
    l.data32 = trc_word_field_at(f.g_event_data_offs, 32);
    l.below_id = trc_word_field_at(0, f.g_event_id_offs);
    l.nrl_data = trc_word_field_at(f.g_event_data_offs, f.g_event_data_size);
    l.nrl_ts8 = trc_word_field_at(f.g_event_ts_offs, 8);
    l.unrel_bit = f.g_event_unrel_bit_offs;
    return l;
}

// Prints the stop message of a family without an event layout and ends the
// process with 1.
[[noreturn]] void trc_event_missing_implementation(const char* unit, const char* func, int line);
[[noreturn]] void trc_event_unsupported_device(trc_vtx_device_enum dev);

inline uint8_t trc_word_ts(const trc_word_layout& l, uint64_t w) { return static_cast<uint8_t>(l.ts.of(w)); }
inline uint8_t trc_word_lost_bit(const trc_word_layout& l, uint64_t w) { return static_cast<uint8_t>(l.lost.of(w)); }
inline uint32_t trc_word_event_id(const trc_word_layout& l, uint64_t w) { return static_cast<uint32_t>(l.id.of(w)); }
inline uint8_t trc_word_ts_unrel_bit(const trc_word_layout& l, uint64_t full_ts) {
    return static_cast<uint8_t>((full_ts >> l.unrel_bit) & 1u);
}
// Every byte of the event size is 0xFF.
inline bool trc_word_is_invalid(const trc_word_layout& l, uint64_t w) { return (w & l.size_bytes) == l.size_bytes; }
// Timestamp events: on wz both ids of the pair 2k, 2k+1 count.
inline bool trc_word_is_ts(const trc_word_layout& l, uint64_t w, uint32_t ts_event_id) {
    if (trc_word_is_invalid(l, w)) {
        return false;
    }
    const uint32_t id = trc_word_event_id(l, w);
    return l.dev == TRC_VTX_DEV_WZ ? (id >> 1) == (ts_event_id >> 1) : id == ts_event_id;
}
// The full timestamp a timestamp event carries (56 bits; 55 on wz). Ends the
// process on wdl, which has no event layout.
inline uint64_t trc_word_full_ts(const trc_word_layout& l, uint64_t w) {
    if (l.dev == TRC_VTX_DEV_NRL) {
        return (l.nrl_data.of(w) << 8) | l.nrl_ts8.of(w);
    }
    if (l.dev == TRC_VTX_DEV_WDL) {
        trc_event_missing_implementation("trc_event", "trc_event_get_full_ts", __LINE__);
    }
    return l.below_id.of(w);
}
// Sync events: data bits 0-31 hold the sync pattern. Ends the process on wdl
// and on a family without a layout.
#define TRC_SYNC_PATTERN 0x19283746u
inline bool trc_word_is_sync(const trc_word_layout& l, uint64_t w) {
    if (l.dev == TRC_VTX_DEV_WDL) {
        trc_event_missing_implementation("trc_abstract_hw", "trc_abstract_hw_is_sync_event", __LINE__);
    }
    if (l.dev < TRC_VTX_DEV_FERROX || l.dev >= TRC_VTX_DEV_UNKNOWN) {
        trc_event_unsupported_device(l.dev);
    }
    return static_cast<uint32_t>(l.data32.of(w)) == TRC_SYNC_PATTERN;
}

// The accessors of one word under the format in force.
inline uint8_t trc_event_get_ts(const trc_event* event) {
    return trc_word_ts(trc_word_layout_of(g_trc_event_format), trc_event_get_word(event));
}
inline uint8_t trc_event_get_lost_bit(const trc_event* event) {
    return trc_word_lost_bit(trc_word_layout_of(g_trc_event_format), trc_event_get_word(event));
}
inline uint32_t trc_event_get_event_id(const trc_event* event) {
    return trc_word_event_id(trc_word_layout_of(g_trc_event_format), trc_event_get_word(event));
}
inline uint32_t trc_event_get_data_field(const trc_event* event, uint32_t offset, uint32_t length) {
    return trc_event_get_field(event, g_trc_event_format.g_event_data_offs + offset, length);
}
inline uint8_t trc_event_get_ts_unrel_bit(uint64_t full_ts) {
    return trc_word_ts_unrel_bit(trc_word_layout_of(g_trc_event_format), full_ts);
}

inline uint8_t trc_event_get_event_size(const trc_event*) { return g_trc_event_format.g_event_size; }
inline const uint8_t* trc_event_get_data_buf(const trc_event* event) { return event->event_data; }
inline trc_vtx_device_enum trc_event_get_device_type(const trc_event*) { return g_trc_event_format.g_device_type; }

// 8 for every family from fx1 to wdl; 0 for "unknown" and any other value.
uint8_t trc_get_device_event_size(trc_vtx_device_enum device);

inline int trc_event_is_invalid(const trc_event* event) {
    return trc_word_is_invalid(trc_word_layout_of(g_trc_event_format), trc_event_get_word(event));
}
inline int trc_event_is_ts(const trc_event* event, uint32_t ts_event_id) {
    return trc_word_is_ts(trc_word_layout_of(g_trc_event_format), trc_event_get_word(event), ts_event_id);
}
inline uint64_t trc_event_get_full_ts(const trc_event* event) {
    return trc_word_full_ts(trc_word_layout_of(g_trc_event_format), trc_event_get_word(event));
}
inline int trc_abstract_hw_is_sync_event(const trc_event* event) {
    return trc_word_is_sync(trc_word_layout_of(g_trc_event_format), trc_event_get_word(event));
}

// "0x" and the 16 upper-case hexadecimal digits of the word, no line end.
trc_return_code trc_event_print_raw_str(const trc_event* event, FILE* stream);
// The same 18 characters into `out` (no terminating NUL); returns 18.
size_t trc_event_format_raw(const trc_event* event, char* out);

void trc_event_cpy(trc_event* dst, const trc_event* src);
void trc_event_swap(trc_event* e1, trc_event* e2);
void trc_event_change_endianess(trc_event* event);

void trc_event_init(trc_event* event, const void* src, trc_vtx_device_enum device);
void trc_event_init64(trc_event* event, uint64_t value, trc_vtx_device_enum device);
void trc_event_init_invalid(trc_event* event, trc_vtx_device_enum device);
// Sets the layout fields and the event size for the device; the current
// device is not changed. `caller` names the operation in the wdl stop message.
void init_event_format(trc_vtx_device_enum device, const char* caller);

#endif
