/*
 * Sets the process-wide event format and builds, copies, reverses and prints event words. The
 * initialising functions rewrite `g_trc_event_format` for the device they are given, and the
 * accessors in the header read any event through it, whichever device that event was made for.
 * Events of families with different layouts therefore cannot be mixed without setting the format
 * again. Stored bytes are little-endian, so byte 0 holds bits 0-7 of the word.
 */
#include "trc_event.h"

#include "trc_fmt_num.h"

#include <cstdlib>

#include "trc_utils.h"

// Before any initialisation the accessors use the layout of the first family
// row (fx1).
trc_event_format_state g_trc_event_format = {TRC_VTX_DEV_FERROX, 8, 0, 7, 7, 8, 48, 56, 8, 55};

void trc_event_missing_implementation(const char* unit, const char* func, int line) {
    printf("Missing implementation at: %s:%s():%d, Exiting...\n", unit, func, line);
    exit(1);
}

uint8_t trc_get_device_event_size(trc_vtx_device_enum device) {
    // Relies on the enumerators from TRC_VTX_DEV_FERROX to TRC_VTX_DEV_WDL being in one unbroken
    // range.
    return device >= TRC_VTX_DEV_FERROX && device <= TRC_VTX_DEV_WDL ? 8 : 0;
}

void init_event_format(trc_vtx_device_enum device, const char* caller) {
    trc_event_format_state& f = g_trc_event_format;
    if (device == TRC_VTX_DEV_WDL) {
        trc_event_missing_implementation("trc_event", caller, __LINE__);
    }
    f.g_event_size = trc_get_device_event_size(device);
    if (device == TRC_VTX_DEV_WZ) {
        // The id takes 9 bits, 55 to 63, so bit 55 is also the top bit of the data field. The full
        // timestamp is what lies below the id, bits 0-54, and bit 54 is its highest.
        f.g_event_ts_offs = 0;
        f.g_event_ts_size = 7;
        f.g_event_lost_bit_offs = 7;
        f.g_event_data_offs = 8;
        f.g_event_data_size = 48;
        f.g_event_id_offs = 55;
        f.g_event_id_size = 9;
        f.g_event_unrel_bit_offs = 54;
    } else if (device == TRC_VTX_DEV_NRL) {
        // The timestamp is on top here, so a full timestamp is put together from two parts:
        // 0x05AA000000000001 has data 1, id 0xAA and top byte 0x05, which gives 0x105.
        f.g_event_ts_offs = 56;
        f.g_event_ts_size = 7;
        f.g_event_lost_bit_offs = 63;
        f.g_event_data_offs = 0;
        f.g_event_data_size = 48;
        f.g_event_id_offs = 48;
        f.g_event_id_size = 8;
        f.g_event_unrel_bit_offs = 55;
    } else {
        // Every other family, and (unused) the families without a layout.
        f.g_event_ts_offs = 0;
        // For example, 0x2A00000000001285 has timestamp 5, lost bit 1 (low byte 0x85), data 0x12
        // and id 0x2A.
        f.g_event_ts_size = 7;
        f.g_event_lost_bit_offs = 7;
        f.g_event_data_offs = 8;
        f.g_event_data_size = 48;
        f.g_event_id_offs = 56;
        f.g_event_id_size = 8;
        f.g_event_unrel_bit_offs = 55;
    }
}

void trc_event_unsupported_device(trc_vtx_device_enum dev) {
    printf("Unsupported device: %s, Exiting...\n", trc_vtx_device_str(dev));
    exit(1);
}

// Two upper-case hexadecimal digits per byte value.

size_t trc_event_format_raw(const trc_event* event, char* out) {
    out[0] = '0';
    out[1] = 'x';
    // Printed from the word value, so the highest byte comes first: stored bytes 01 00 00 00 00 00
    // 00 00 end in "01".
    trc_put_hex(out + 2, trc_event_get_word(event), 16, true);
    return 18;
}

trc_return_code trc_event_print_raw_str(const trc_event* event, FILE* stream) {
    if (event == nullptr || stream == nullptr) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_INVALID_OBJ_ERR;
    }
    char buf[18];
    size_t n = trc_event_format_raw(event, buf);
    if (fwrite(buf, 1, n, stream) != n) {
        trc_set_err_msg("Failed to write event raw data to output stream");
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}

void trc_event_cpy(trc_event* dst, const trc_event* src) { memcpy(dst->event_data, src->event_data, 8); }

void trc_event_swap(trc_event* e1, trc_event* e2) {
    trc_event tmp;
    trc_event_cpy(&tmp, e1);
    trc_event_cpy(e1, e2);
    trc_event_cpy(e2, &tmp);
}

void trc_event_change_endianess(trc_event* event) {
    uint32_t n = g_trc_event_format.g_event_size;
    if (n > TRC_EVENT_MAX_SIZE) {
        n = TRC_EVENT_MAX_SIZE;
    }
    // Swaps each byte with its mirror: 01 02 ... 08 becomes 08 ... 02 01, and a second call
    // restores it. With an event size of 0 nothing changes.
    for (uint32_t i = 0; i < n / 2; ++i) {
        uint8_t t = event->event_data[i];
        event->event_data[i] = event->event_data[n - 1 - i];
        event->event_data[n - 1 - i] = t;
    }
}

void trc_event_init(trc_event* event, const void* src, trc_vtx_device_enum device) {
    g_trc_event_format.g_device_type = device;
    init_event_format(device, __func__);
    uint32_t n = g_trc_event_format.g_event_size;
    // memmove allows `src` to overlap the event. A device with event size 0 copies nothing and
    // leaves the old bytes.
    memmove(event->event_data, src, n <= TRC_EVENT_MAX_SIZE ? n : TRC_EVENT_MAX_SIZE);
}

void trc_event_init64(trc_event* event, uint64_t value, trc_vtx_device_enum device) {
    g_trc_event_format.g_device_type = device;
    init_event_format(device, __func__);
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first on any host, as trc_event_get_word expects: 0x0102 is stored as 02 01
        // followed by zeros.
        event->event_data[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void trc_event_init_invalid(trc_event* event, trc_vtx_device_enum device) {
    init_event_format(device, __func__);
    uint32_t n = g_trc_event_format.g_event_size;
    // All bytes 0xFF is the mark that trc_word_is_invalid looks for.
    memset(event->event_data, 0xFF, n <= TRC_EVENT_MAX_SIZE ? n : TRC_EVENT_MAX_SIZE);
}
