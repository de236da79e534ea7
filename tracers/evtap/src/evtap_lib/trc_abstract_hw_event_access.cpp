// FIFO and host-memory event access: the FIFO read gateway, the FIFO fill
// level and write pointer, chunks and single events of the host buffer, the
// memory write pointer, the invalidation of the host buffer and the two
// diagnostic dumps.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "bitfield.h"
#include "trc_abstract_hw_internal.h"
#include "trc_qdt.h"
#include "trc_utils.h"

namespace {

// Control bits of the FIFO gateway word; the entry address field lies
// below them.
constexpr uint32_t trc_gw_lock_bit = 31;
constexpr uint32_t trc_gw_busy_bit = 30;
constexpr uint32_t trc_gw_request_bits = 0xE0000000u;

// The host buffer is invalidated in pieces, so a stop request is seen soon.
constexpr uint64_t trc_invalidate_piece = 64 * 1024;

bool trc_stop_raised(const volatile sig_atomic_t* flag) { return flag != nullptr && *flag != 0; }

// Reads one bit of the gateway word until it shows `want`, at most
// `max_polls` times. On failure the text is `outer` around the reason.
//
// Only the lock wait may end on a stop request: until the request is
// written the gateway is not ours and nothing of this process is under way,
// so a stop raised while another agent holds the lock ends the wait (after a
// poll that found the lock taken) and marks it in `gw_stopped`. Once the
// request is written the transaction runs to its end within its own bounds.
trc_return_code trc_gw_wait_bit(trc_abstract_hw_t* hw, uint32_t addr, uint32_t bit, uint32_t want, uint32_t max_polls,
                                const char* outer, bool stoppable) {
    for (uint32_t poll = 0; poll < max_polls; ++poll) {
        uint32_t v = 0;
        if (trc_qdt_read_field(hw->qdt_dev, addr, bit, 1, &v) != TRC_RET_OK) {
            trc_wrap_err_msg(outer);
            return TRC_RET_GENERAL_ERR;
        }
        if (v == want) {
            return TRC_RET_OK;
        }
        if (stoppable && trc_stop_raised(hw->stop_flag)) {
            hw->gw_stopped = 1;
            trc_set_err_msg("stopped by request after %u reads of bit %u of the FIFO gateway word 0x%x", poll + 1, bit,
                            addr);
            trc_wrap_err_msg(outer);
            return TRC_RET_GENERAL_ERR;
        }
    }
    trc_set_err_msg("bit %u of the FIFO gateway word 0x%x did not read %u in %u reads", bit, addr, want, max_polls);
    trc_wrap_err_msg(outer);
    return TRC_RET_GENERAL_ERR;
}

// Gives the gateway back after a failure; the failure's text stands.
trc_return_code trc_gw_fail(const trc_abstract_hw_t* hw, uint32_t addr) {
    char saved[TRC_ERR_MSG_SIZE];
    memcpy(saved, trc_get_err_msg(), sizeof(saved));
    (void)trc_qdt_write_dword(hw->qdt_dev, addr, 0);
    trc_set_err_msg("%s", saved);
    return TRC_RET_GENERAL_ERR;
}

}  // namespace

trc_return_code trc_abstract_hw_gw_read_event_pair(trc_abstract_hw_t* hw, uint32_t index, trc_event events[2]) {
    const trc_hw_layout& l = hw->hw_layout;
    const trc_hw_family fam = trc_hw_family_of(hw->vtx_dev_type);
    const trc_hw_register& f = l.trc_gw_addr;
    const uint32_t w = f.addr;

    uint32_t entry = index;
    if (fam == TRC_HW_QK4) {
        entry = (index - 1u) % (hw->fifo_size / 2u);
    } else if (fam == TRC_HW_NRL) {
        entry = index * 4u;
    }
    hw->gw_stopped = 0;
    // A lock that was never had is not given back: writing the control word
    // would free the gateway under the agent that holds it.
    if (trc_gw_wait_bit(hw, w, trc_gw_lock_bit, 1, TRC_GW_LOCK_POLLS, "Failed to read lock bit, Reason: %s", true) !=
        TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    // The request word: the control bits with the entry's address in its field.
    auto request = [&f](uint32_t e) { return bf_put(trc_gw_request_bits, f.start_bit, f.len, e); };
    if (trc_qdt_write_dword(hw->qdt_dev, w, request(entry)) != TRC_RET_OK) {
        trc_wrap_err_msg("Failed to write GW CTRL, Reason: %s");
        return trc_gw_fail(hw, w);
    }
    const char* busy_msg = "Failed to read busy bit, Reason: %s";
    if (trc_gw_wait_bit(hw, w, trc_gw_busy_bit, 0, TRC_GW_BUSY_POLLS, busy_msg, false) != TRC_RET_OK) {
        return trc_gw_fail(hw, w);
    }
    uint32_t d[4] = {0, 0, 0, 0};
    const char* data_msg = "Failed to read DATA from GW, Reason: %s";
    if (fam == TRC_HW_NRL) {
        // Two words per request: the second event's words follow at e + 2.
        if (trc_qdt_read_buf(hw->qdt_dev, l.data_127_96.addr, 2, d) != TRC_RET_OK) {
            trc_wrap_err_msg(data_msg);
            return trc_gw_fail(hw, w);
        }
        if (trc_qdt_write_dword(hw->qdt_dev, w, request(entry + 2u)) != TRC_RET_OK) {
            trc_wrap_err_msg("Failed to write GW CTRL, Reason: %s");
            return trc_gw_fail(hw, w);
        }
        if (trc_gw_wait_bit(hw, w, trc_gw_busy_bit, 0, TRC_GW_BUSY_POLLS, busy_msg, false) != TRC_RET_OK) {
            return trc_gw_fail(hw, w);
        }
        if (trc_qdt_read_buf(hw->qdt_dev, l.data_127_96.addr, 2, d + 2) != TRC_RET_OK) {
            trc_wrap_err_msg(data_msg);
            return trc_gw_fail(hw, w);
        }
    } else if (trc_qdt_read_buf(hw->qdt_dev, l.data_127_96.addr, 4, d) != TRC_RET_OK) {
        trc_wrap_err_msg(data_msg);
        return trc_gw_fail(hw, w);
    }
    const uint64_t pair01 = (static_cast<uint64_t>(d[0]) << 32) | d[1];
    const uint64_t pair23 = (static_cast<uint64_t>(d[2]) << 32) | d[3];
    // fx returns the pair's second event in the first two data words.
    trc_event_init64(&events[0], fam == TRC_HW_FX ? pair23 : pair01, hw->vtx_dev_type);
    trc_event_init64(&events[1], fam == TRC_HW_FX ? pair01 : pair23, hw->vtx_dev_type);
    if (fam == TRC_HW_QK4 && (index + 1u) % (hw->chunk_size / 2u) == 0 && !trc_event_is_ts(&events[1], hw->ts_id)) {
        // qk4 hands the last pair of a chunk over in swapped order.
        trc_event_swap(&events[0], &events[1]);
    }
    if (trc_qdt_write_dword(hw->qdt_dev, w, 0) != TRC_RET_OK) {
        // The gateway stays taken: the pair is not reported as read.
        trc_wrap_err_msg("Failed to write GW CTRL, Reason: %s");
        return TRC_RET_GENERAL_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_read_fifo_events(trc_abstract_hw_t* hw, uint32_t event_idx, uint32_t events_num,
                                                 trc_event* events, uint32_t* events_read) {
    const uint32_t first = event_idx / 2u;
    if (events_read != nullptr) {
        *events_read = 0;
    }
    for (uint32_t i = 0; i < events_num / 2u; ++i) {
        if (trc_abstract_hw_gw_read_event_pair(hw, first + i, &events[2u * i]) != TRC_RET_OK) {
            return TRC_RET_QDT_ERR;
        }
        if (events_read != nullptr) {
            *events_read += 2u;
        }
    }
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_read_fifo_chunk(trc_abstract_hw_t* hw, uint32_t chunk_index, trc_event* events,
                                                uint32_t* events_read) {
    return trc_abstract_hw_read_fifo_events(hw, chunk_index * hw->chunk_size, hw->chunk_size, events, events_read);
}

trc_return_code trc_abstract_hw_get_fifo_event_count(trc_abstract_hw_t* hw, uint32_t* count) {
    uint32_t pairs = 0;
    if (trc_hw_read(hw, hw->hw_layout.trc_size, &pairs, nullptr) != TRC_RET_OK) {
        trc_set_err_msg("Failed to read the fifo size register");
        return TRC_RET_QDT_ERR;
    }
    *count = pairs * 2u;
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_get_fifo_write_ptr(trc_abstract_hw_t* hw, uint32_t* write_ptr) {
    uint32_t pairs = 0;
    if (trc_hw_read(hw, hw->hw_layout.fifo_write_ptr, &pairs, "Failed to read last fifo write ptr, Reason: %s") !=
        TRC_RET_OK) {
        return TRC_RET_QDT_ERR;
    }
    *write_ptr = pairs * 2u;
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_get_chunk_index(trc_abstract_hw_t* hw, uint32_t* chunk_index) {
    if (trc_hw_read(hw, hw->hw_layout.trc_ptr, chunk_index, nullptr) != TRC_RET_OK) {
        trc_set_err_msg("Failed to get memory chunk index, failed to read from crspace");
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_set_chunk_index(trc_abstract_hw_t* hw, uint32_t chunk_index) {
    if (chunk_index != 0) {
        trc_set_err_msg("Only clearing the HW pointer is allowed (given pointer: %u)", chunk_index);
        return TRC_RET_DEV_ERR;
    }
    trc_return_code rc;
    if (trc_hw_family_of(hw->vtx_dev_type) == TRC_HW_FX) {
        // The fx pointer shares its word with the fill level: both clear.
        rc = trc_qdt_write_dword(hw->qdt_dev, hw->hw_layout.trc_size.addr, 0);
    } else {
        rc = trc_hw_write(hw, hw->hw_layout.trc_ptr, 0, nullptr);
    }
    return rc == TRC_RET_OK ? TRC_RET_OK : TRC_RET_QDT_ERR;
}

trc_return_code trc_abstract_hw_is_mem_valid(trc_abstract_hw_t* /*hw*/, int* is_valid) {
    // The buffer's contents are never trusted: it is always invalidated.
    *is_valid = 0;
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_invalidate_mem(trc_abstract_hw_t* hw, const volatile sig_atomic_t* ptr_stop_flag) {
    const uint64_t total = static_cast<uint64_t>(hw->kernel_buf_size) * 8u;
    for (uint64_t done = 0; done < total; done += trc_invalidate_piece) {
        if (trc_stop_raised(ptr_stop_flag)) {
            return TRC_RET_OK;
        }
        const uint64_t n = total - done < trc_invalidate_piece ? total - done : trc_invalidate_piece;
        if (hw->mem_access == TRC_MEM_ACCESS_VMEM) {
            memset(hw->vbuff + done, 0xFF, static_cast<size_t>(n));
            continue;
        }
        const int rc = hma_memset(hw->hma, hw->trc_base_addr + done, n, 0xFF);
        if (rc != 0) {
            trc_set_err_msg("Failed to invalidate kernel buffer, error code: %d", rc);
            return TRC_RET_MEM_ERR;
        }
    }
    return TRC_RET_OK;
}

// ------------------------------------------------------------- host memory

namespace {

// Copies `n` bytes at byte offset `off` of the host buffer into `out`; the
// text of a failed gateway read is left to the caller.
bool trc_mem_copy(trc_abstract_hw_t* hw, uint64_t off, uint64_t n, uint8_t* out) {
    const uint64_t size = static_cast<uint64_t>(hw->kernel_buf_size) * 8u;
    if (off > size || n > size - off) {
        return false;
    }
    if (hw->mem_access == TRC_MEM_ACCESS_VMEM) {
        if (hw->vbuff == nullptr) {
            return false;
        }
        memcpy(out, hw->vbuff + off, static_cast<size_t>(n));
        return true;
    }
    return hw->hma != nullptr && hma_read(hw->hma, hw->trc_base_addr + off, n, out) == HME_OK;
}

// fx, wz and nrl store events as big-endian words.
bool trc_mem_big_endian(trc_hw_family fam) { return fam == TRC_HW_FX || fam == TRC_HW_WZ || fam == TRC_HW_NRL; }

}  // namespace

trc_return_code trc_abstract_hw_read_mem_chunk(trc_abstract_hw_t* hw, uint32_t chunk_idx, trc_event* events) {
    const uint64_t off = static_cast<uint64_t>(chunk_idx) * hw->chunk_size * 8u;
    if (!trc_mem_copy(hw, off, static_cast<uint64_t>(hw->chunk_size) * 8u, events[0].event_data)) {
        const unsigned long long addr = hw->trc_base_addr + off;
        trc_set_err_msg("Failed to read from memory at address: 0x%016llX", addr);
        return TRC_RET_DEV_ERR;
    }
    const trc_hw_family fam = trc_hw_family_of(hw->vtx_dev_type);
    trc_event_init(&events[0], events[0].event_data, hw->vtx_dev_type);
    if (fam == TRC_HW_FX || fam == TRC_HW_WZ) {
        // The two events of every 16-byte pair are stored in swapped order.
        for (uint32_t i = 0; i + 1 < hw->chunk_size; i += 2) {
            trc_event_swap(&events[i], &events[i + 1]);
        }
    }
    if (trc_mem_big_endian(fam)) {
        for (uint32_t i = 0; i < hw->chunk_size; ++i) {
            trc_event_change_endianess(&events[i]);
        }
    }
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_read_mem_event(trc_abstract_hw_t* hw, uint32_t event_idx, trc_event* event) {
    const trc_hw_family fam = trc_hw_family_of(hw->vtx_dev_type);
    // fx keeps each pair swapped; wz is read as stored.
    const uint32_t slot = fam == TRC_HW_FX ? (event_idx ^ 1u) : event_idx;
    const uint64_t off = static_cast<uint64_t>(slot) * 8u;
    if (!trc_mem_copy(hw, off, 8u, event->event_data)) {
        const uint64_t addr = hw->trc_base_addr + off;
        trc_set_err_msg("Failed to read from memory at address: 0x%8x%8x", static_cast<unsigned>(addr >> 32),
                        static_cast<unsigned>(addr));
        return TRC_RET_DEV_ERR;
    }
    trc_event_init(event, event->event_data, hw->vtx_dev_type);
    if (trc_mem_big_endian(fam)) {
        trc_event_change_endianess(event);
    }
    return TRC_RET_OK;
}

// ------------------------------------------------------------ diagnostics

namespace {

// The dumps are written by fixed names in the working directory, often by
// root: a symbolic link there is refused rather than followed.
FILE* trc_open_dump_file(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        const int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        trc_set_err_msg("FATAL failed to open dump file: %s for writing, Reason: %s", path, strerror(err));
        return nullptr;
    }
    return f;
}

// Closes the dump; a write that failed on the way fails the close too.
trc_return_code trc_close_dump_file(FILE* f, const char* path) {
    const bool write_failed = ferror(f) != 0;
    const int rc = fclose(f);
    if (rc != 0 || write_failed) {
        const int err = rc != 0 ? errno : EIO;
        trc_set_err_msg("Failed to close the dump file: %s, Reason: %s", path, strerror(err));
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}

}  // namespace

namespace {

// Writes a text dump of `chunks` chunks into `path`: `chunk` writes one
// chunk's lines with the chunk buffer it is given, and ends the dump with
// TRC_RET_IO_ERR by returning false.
trc_return_code trc_write_dump(const trc_abstract_hw_t* hw, const char* path, uint32_t chunks,
                               const std::function<bool(uint32_t, FILE*, trc_event*)>& chunk) {
    std::vector<trc_event> buf;
    try {
        buf.resize(hw->chunk_size);
    } catch (const std::bad_alloc&) {
        trc_set_err_msg("Failed to allocate memory for events chunk");
        return TRC_RET_MEM_ERR;
    }
    FILE* f = trc_open_dump_file(path);
    if (f == nullptr) {
        return TRC_RET_IO_ERR;
    }
    for (uint32_t c = 0; c < chunks; ++c) {
        if (!chunk(c, f, buf.data())) {
            fclose(f);
            return TRC_RET_IO_ERR;
        }
    }
    return trc_close_dump_file(f, path);
}

uint32_t trc_chunks_of(const trc_abstract_hw_t* hw, uint32_t events) {
    return hw->chunk_size != 0 ? events / hw->chunk_size : 0;
}

}  // namespace

trc_return_code trc_abstract_hw_fifo_dump(trc_abstract_hw_t* hw, const char* dump_file_path) {
    return trc_write_dump(hw, dump_file_path, trc_chunks_of(hw, hw->fifo_size),
                          [hw](uint32_t c, FILE* f, trc_event* chunk) {
                              fprintf(f, "Chunk[%u]\n", c);
                              fprintf(f, "=========\n");
                              if (trc_abstract_hw_read_fifo_chunk(hw, c, chunk) != TRC_RET_OK) {
                                  const char* reason = trc_get_err_msg();
                                  trc_set_err_msg("Failed to read chunk[%u], Reason: %s", c, reason);
                                  return false;
                              }
                              for (uint32_t j = 0; j < hw->chunk_size; ++j) {
                                  fprintf(f, "%02u) ", j);
                                  trc_event_print_raw_str(&chunk[j], f);
                                  fputc('\n', f);
                              }
                              return true;
                          });
}

trc_return_code trc_abstract_hw_mem_dump(trc_abstract_hw_t* hw, const char* dump_file_path) {
    const uint32_t n = trc_chunks_of(hw, hw->kernel_buf_size);
    return trc_write_dump(hw, dump_file_path, n, [hw, n](uint32_t c, FILE* f, trc_event* chunk) {
        fprintf(stderr, "Dumping chunks: %u/%u\r", c, n);
        fflush(stderr);
        fprintf(f, "======================= Chunk[%u] ===================\n", c);
        if (trc_abstract_hw_read_mem_chunk(hw, c, chunk) != TRC_RET_OK) {
            // A chunk that cannot be read shows as invalid events, not as
            // the previous chunk's contents.
            for (uint32_t j = 0; j < hw->chunk_size; ++j) {
                trc_event_init_invalid(&chunk[j], hw->vtx_dev_type);
            }
        }
        for (uint32_t j = 0; j < hw->chunk_size; ++j) {
            fprintf(f, "EVENT[%5u]: ", c * hw->chunk_size + j);
            trc_event_print_raw_str(&chunk[j], f);
            fputc('\n', f);
        }
        return true;
    });
}
