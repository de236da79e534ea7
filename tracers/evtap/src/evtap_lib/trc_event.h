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

inline uint64_t trc_event_get_field_64(const trc_event* event, uint32_t offset, uint32_t length) {
    uint64_t v = trc_event_get_word(event);
    if (length >= 64) {
        return offset == 0 ? v : (offset >= 64 ? 0 : v >> offset);
    }
    if (length == 0 || offset >= 64) {
        return 0;
    }
    return (v >> offset) & (~0ull >> (64 - length));
}

inline uint32_t trc_event_get_field(const trc_event* event, uint32_t offset, uint32_t length) {
    return static_cast<uint32_t>(trc_event_get_field_64(event, offset, length));
}

inline uint8_t trc_event_get_ts(const trc_event* event) {
    return static_cast<uint8_t>(
        trc_event_get_field(event, g_trc_event_format.g_event_ts_offs, g_trc_event_format.g_event_ts_size));
}

inline uint8_t trc_event_get_lost_bit(const trc_event* event) {
    return static_cast<uint8_t>(trc_event_get_field(event, g_trc_event_format.g_event_lost_bit_offs, 1));
}

inline uint32_t trc_event_get_event_id(const trc_event* event) {
    return trc_event_get_field(event, g_trc_event_format.g_event_id_offs, g_trc_event_format.g_event_id_size);
}

inline uint32_t trc_event_get_data_field(const trc_event* event, uint32_t offset, uint32_t length) {
    return trc_event_get_field(event, g_trc_event_format.g_event_data_offs + offset, length);
}

inline uint8_t trc_event_get_ts_unrel_bit(uint64_t full_ts) {
    return static_cast<uint8_t>((full_ts >> g_trc_event_format.g_event_unrel_bit_offs) & 1u);
}

inline uint8_t trc_event_get_event_size(const trc_event*) { return g_trc_event_format.g_event_size; }
inline const uint8_t* trc_event_get_data_buf(const trc_event* event) { return event->event_data; }
inline trc_vtx_device_enum trc_event_get_device_type(const trc_event*) { return g_trc_event_format.g_device_type; }

// 8 for every family from fx1 to wdl; 0 for "unknown" and any other value.
uint8_t trc_get_device_event_size(trc_vtx_device_enum device);

inline int trc_event_is_invalid(const trc_event* event) {
    const uint32_t size = g_trc_event_format.g_event_size;
    if (size == TRC_EVENT_MAX_SIZE) {
        // Every family's words are 8 bytes: one comparison of the word.
        return trc_event_get_word(event) == ~0ull;
    }
    for (uint32_t i = 0; i < size && i < TRC_EVENT_MAX_SIZE; ++i) {
        if (event->event_data[i] != 0xFF) {
            return 0;
        }
    }
    return 1;
}

// Timestamp events: on wz both ids of the pair 2k, 2k+1 count.
inline int trc_event_is_ts(const trc_event* event, uint32_t ts_event_id) {
    if (trc_event_is_invalid(event)) {
        return 0;
    }
    uint32_t id = trc_event_get_event_id(event);
    if (g_trc_event_format.g_device_type == TRC_VTX_DEV_WZ) {
        return (id >> 1) == (ts_event_id >> 1);
    }
    return id == ts_event_id;
}

// Prints the stop message of a family without an event layout and ends the
// process with 1.
[[noreturn]] void trc_event_missing_implementation(const char* unit, const char* func, int line);
[[noreturn]] void trc_event_unsupported_device(trc_vtx_device_enum dev);

// The full timestamp a timestamp event carries (56 bits; 55 on wz). Ends the
// process on wdl, which has no event layout.
inline uint64_t trc_event_get_full_ts(const trc_event* event) {
    const trc_event_format_state& f = g_trc_event_format;
    if (f.g_device_type == TRC_VTX_DEV_NRL) {
        return (trc_event_get_field_64(event, f.g_event_data_offs, f.g_event_data_size) << 8) |
               trc_event_get_field_64(event, f.g_event_ts_offs, 8);
    }
    if (f.g_device_type == TRC_VTX_DEV_WDL) {
        trc_event_missing_implementation("trc_event", __func__, __LINE__);
    }
    return trc_event_get_field_64(event, 0, f.g_event_id_offs);
}

// Sync events: data bits 0-31 hold the sync pattern. Ends the process on wdl
// and on a family without a layout.
#define TRC_SYNC_PATTERN 0x19283746u
inline int trc_abstract_hw_is_sync_event(const trc_event* event) {
    const trc_vtx_device_enum dev = trc_event_get_device_type(event);
    if (dev == TRC_VTX_DEV_WDL) {
        trc_event_missing_implementation("trc_abstract_hw", __func__, __LINE__);
    }
    if (dev < TRC_VTX_DEV_FERROX || dev >= TRC_VTX_DEV_UNKNOWN) {
        trc_event_unsupported_device(dev);
    }
    return trc_event_get_data_field(event, 0, 32) == TRC_SYNC_PATTERN;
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
