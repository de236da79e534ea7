// The trace ring reader: where reading starts, one polling pass at a time,
// resynchronising when the firmware has overwritten the ring ahead of the
// reader, and the display of a message with the firmware's format string.
#include <string.h>

#include <vector>

#include "coretail.h"
#include "fw_format.h"
#include "fw_mem.h"
#include "xtrace.h"

namespace {

constexpr u_int32_t kFiller = 0xdeadbeef;
constexpr unsigned long kDelayStep = 1000;
constexpr unsigned long kDelayMax = 20000;
const char kDefaultFormat[] = "Default format: 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x\n";

u_int32_t be32(const u_int8_t* p) {
    return static_cast<u_int32_t>(p[0]) << 24 | static_cast<u_int32_t>(p[1]) << 16 | static_cast<u_int32_t>(p[2]) << 8 |
           p[3];
}

u_int32_t slot_offset(u_int32_t slot) { return slot * ct.trc_msg_size; }

// The MSN of slot `slot`.
u_int32_t read_msn(u_int32_t slot) {
    u_int8_t w[4];
    get_trc_buf(w, slot_offset(slot), sizeof w);
    return be32(w);
}

// Slot `slot` into `msg` (trc_msg_size bytes); returns the MSN of the slot
// after it. When the two are adjacent, one read takes both.
u_int32_t read_slot(u_int32_t slot, std::vector<u_int8_t>& msg) {
    const u_int32_t size = ct.trc_msg_size;
    const u_int32_t following = slot + 1 < ct.zc.msg_num ? slot + 1 : 0;
    if (following == slot + 1) {
        msg.resize(size + 4);
        get_trc_buf(msg.data(), slot_offset(slot), size + 4);
        return be32(msg.data() + size);
    }
    msg.resize(size);
    get_trc_buf(msg.data(), slot_offset(slot), size);
    return read_msn(following);
}

int skip_ahead(u_int32_t from) {
    zpu_context_t& zc = ct.zc;
    xtrace('W', 4, "Skip ...\n");
    zc.next_msg = (from + zc.skip + 2) % zc.msg_num;
    zc.last_msn = read_msn(zc.next_msg) - 1;
    const u_int32_t prev = zc.skip;
    if (zc.good_after_skip > zc.msg_num / 2) {
        zc.skip = prev / 2;
    } else if (zc.good_after_skip < zc.msg_num / 4 && prev < zc.msg_num / 2) {
        zc.skip = prev + 5;
    }
    xtrace('T', 7, "Skip +%d (Good %d):  MSN %u, NewSkip %d\n", prev + 2, zc.good_after_skip, zc.last_msn - 1,
           zc.skip + 2);
    zc.good_after_skip = 0;
    return 2;
}

// What `page_table` says of a page of the local image.
enum : u_int8_t { kPageNotCopied = 0, kPageCopied = 1, kPageUnreadable = 2 };

// Copies page `pgn` of firmware memory into the local image once; false
// when the page tables give the page no address. That is said once per
// page: the firmware may log with such a format for ever.
bool copy_page(u_int32_t pgn) {
    zpu_context_t& zc = ct.zc;
    if (zc.page_table[pgn] != kPageNotCopied) return zc.page_table[pgn] == kPageCopied;
    const u_int64_t addr = zc.ptr + static_cast<u_int64_t>(pgn) * CT_BLOCK_SIZE;
    if (!fw_translated(addr)) {
        zc.page_table[pgn] = kPageUnreadable;
        xtrace('W', 0, "No physical address for FW offset 0x%08x: formats in that page print as the default format\n",
               pgn * CT_BLOCK_SIZE);
        return false;
    }
    read_fw_mem(zc.local_ptr.data() + static_cast<size_t>(pgn) * CT_BLOCK_SIZE, addr, CT_BLOCK_SIZE);
    zc.page_table[pgn] = kPageCopied;
    xtrace('D', 6, "Copy page %d, ZPU addr 0x%08x\n", pgn, pgn * CT_BLOCK_SIZE);
    return true;
}

// The format text at firmware offset `fptr` (in page `pgn`, not 0) in the
// local image, its page copied and, when the text runs past the end of its
// page, the next one; none when a page it needs cannot be read.
const char* format_text(u_int32_t fptr, u_int32_t pgn, u_int32_t pages) {
    if (!copy_page(pgn)) return nullptr;
    const char* text = reinterpret_cast<const char*>(ct.zc.local_ptr.data()) + fptr;
    const size_t in_page = CT_BLOCK_SIZE - fptr % CT_BLOCK_SIZE;
    if (pgn + 1 < pages && !memchr(text, '\0', in_page) && !copy_page(pgn + 1)) return nullptr;
    return text;
}

// With --start=now nothing already in the ring is shown: from where the
// reader would start, it passes over every message that follows in
// sequence, to the slot the firmware writes next.
void pass_over_the_ring() {
    zpu_context_t& zc = ct.zc;
    for (u_int32_t n = 0; n < zc.msg_num && !received_signal; ++n) {
        if (read_msn(zc.next_msg) != zc.last_msn + 1) break;
        ++zc.last_msn;
        zc.next_msg = (zc.next_msg + 1) % zc.msg_num;
    }
}

}  // namespace

int trace_start() {
    zpu_context_t& zc = ct.zc;
    zc.next_msg = 1;
    zc.last_msn = read_msn(0);
    if (zc.last_msn != 0) {
        for (u_int32_t i = zc.next_msg; !received_signal; ++i) {
            const u_int32_t m = read_msn(i);
            if (zc.last_msn > m) {
                if (m != 0) zc.last_msn = m - 1;
                zc.next_msg = i;
                break;
            }
            zc.last_msn = m;
            zc.next_msg = i + 1;
            if (zc.next_msg == zc.msg_num - 1 || zc.next_msg == zc.msg_num) break;
        }
        // A two-slot ring read to its end starts again at slot 0.
        zc.next_msg %= zc.msg_num;
    }
    if (ct.config.flags.now) pass_over_the_ring();
    xtrace('T', 5, "Trace Start: LastMSN %u, NextMsg %u\n", zc.last_msn, zc.next_msg);
    return 0;
}

int trace() {
    zpu_context_t& zc = ct.zc;
    std::vector<u_int8_t> msg;
    const u_int32_t f = read_slot(zc.next_msg, msg);
    const u_int32_t m = be32(msg.data());
    if (m == zc.last_msn) {
        xtrace('T', 9, "No new messages. LastMsn 0x%08x NextMsg %d\n", zc.last_msn, zc.next_msg);
        zc.is_wrapped = 1;
        zc.usleep_delay = zc.usleep_delay + kDelayStep < kDelayMax ? zc.usleep_delay + kDelayStep : kDelayMax;
        return 0;
    }
    zc.usleep_delay = 0;
    if (m != zc.last_msn + 1) return skip_ahead(zc.next_msg);
    zc.last_msn = m;
    zc.next_msg = (zc.next_msg + 1) % zc.msg_num;
    config_flags_t& fl = ct.config.flags;
    if (!(fl.start_valid && f < ct.config.start_no)) {
        if (f != m && f != m + 1) return skip_ahead(zc.next_msg);
        // Once the start filter is off (never given, or ended by the MSN
        // wrap) every message shows, the one before the wrap included.
        if (!fl.start_valid || f > ct.config.start_no || f == m) display_msg(msg.data());
    }
    if (f == 0xffffffffu) fl.start_valid = 0;
    ++zc.good_after_skip;
    return 1;
}

void display_msg(const u_int8_t* msg_buf) {
    const u_int32_t hdr = ct.dm.trc_hdr_sz;
    const u_int32_t nargs = ct.dm.trc_arg_num;
    const u_int32_t fptr = be32(msg_buf + 4 * hdr);
    const u_int32_t pgn = fptr / CT_BLOCK_SIZE;
    const u_int32_t pages = ct.fw_size / CT_BLOCK_SIZE;
    if (pgn >= pages) {
        xtrace('E', 0, "Page %#x out of range of %#x\n", pgn, pages);
        ct_exit(255);
    }
    const char* format = kDefaultFormat;
    size_t max = sizeof kDefaultFormat;
    const char* text = pgn != 0 ? format_text(fptr, pgn, pages) : nullptr;
    if (text) {
        format = text;
        max = ct.fw_size - fptr;
    }
    xtrace('D', 7, "Current format string: %.*s\n", static_cast<int>(strnlen(format, max)), format);
    fprintf(ct.out, "(%08x %08x) ", be32(msg_buf), be32(msg_buf + 4));
    if (nargs == 0 || nargs > FW_FORMAT_VALUES) return;
    u_int32_t values[FW_FORMAT_VALUES];
    for (u_int32_t i = 0; i < FW_FORMAT_VALUES; ++i) {
        values[i] = i < nargs ? be32(msg_buf + 4 * (hdr + 1 + i)) : kFiller;
    }
    char buf[512];
    fw_sink out;
    fw_sink_file(&out, ct.out, buf, sizeof buf);
    fw_format(&out, format, max, values);
    fw_sink_flush(&out);
}

void dump_trace_buf() {
    const u_int32_t size = ct.zc.buf_sz;
    std::vector<u_int8_t> ring(size);
    get_trc_buf(ring.data(), 0, size);
    for (u_int32_t i = 0; i < size / 4; ++i) {
        if (i % 8 == 0) fprintf(ct.out, "\n[0x%08x] ", 4 * i);
        fprintf(ct.out, "%08x ", be32(ring.data() + 4 * i));
    }
    fputs("\n", ct.out);
}
