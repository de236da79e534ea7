// FIFO and host-memory event access: the FIFO read gateway, the FIFO fill
// level and write pointer, the memory write pointer and the invalidation of
// the host buffer.
#include <cstring>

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

uint32_t trc_field_mask(uint32_t len) { return len >= 32 ? 0xFFFFFFFFu : (1u << len) - 1u; }

// Reads one bit of the gateway word until it shows `want`, at most
// `max_polls` times, giving up early when a stop is asked for. On failure the
// text is `outer` around the reason.
trc_return_code trc_gw_wait_bit(const trc_abstract_hw_t* hw, uint32_t addr, uint32_t bit, uint32_t want,
                                uint32_t max_polls, const char* outer)
{
    for (uint32_t poll = 0; poll < max_polls; ++poll) {
        if (trc_stop_raised(hw->stop_flag)) {
            trc_set_err_msg("stopped by request after %u reads of bit %u of the FIFO gateway word 0x%x", poll, bit,
                            addr);
            trc_wrap_err_msg(outer);
            return TRC_RET_GENERAL_ERR;
        }
        uint32_t v = 0;
        if (trc_qdt_read_field(hw->qdt_dev, addr, bit, 1, &v) != TRC_RET_OK) {
            trc_wrap_err_msg(outer);
            return TRC_RET_GENERAL_ERR;
        }
        if (v == want) {
            return TRC_RET_OK;
        }
    }
    trc_set_err_msg("bit %u of the FIFO gateway word 0x%x did not read %u in %u reads", bit, addr, want, max_polls);
    trc_wrap_err_msg(outer);
    return TRC_RET_GENERAL_ERR;
}

// Gives the gateway back after a failure; the failure's text stands.
trc_return_code trc_gw_fail(const trc_abstract_hw_t* hw, uint32_t addr)
{
    char saved[TRC_ERR_MSG_SIZE];
    memcpy(saved, trc_get_err_msg(), sizeof(saved));
    (void)trc_qdt_write_dword(hw->qdt_dev, addr, 0);
    trc_set_err_msg("%s", saved);
    return TRC_RET_GENERAL_ERR;
}

}  // namespace

trc_return_code trc_abstract_hw_gw_read_event_pair(trc_abstract_hw_t* hw, uint32_t index, trc_event events[2])
{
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
    if (trc_gw_wait_bit(hw, w, trc_gw_lock_bit, 1, TRC_GW_LOCK_POLLS, "Failed to read lock bit, Reason: %s") !=
        TRC_RET_OK) {
        return trc_gw_fail(hw, w);
    }
    auto request = [&f](uint32_t e) -> uint32_t {
        if (f.len == 32) {
            return e;
        }
        const uint32_t placed = trc_field_mask(f.len) << f.start_bit;
        return (trc_gw_request_bits & ~placed) | ((e << f.start_bit) & placed);
    };
    if (trc_qdt_write_dword(hw->qdt_dev, w, request(entry)) != TRC_RET_OK) {
        trc_wrap_err_msg("Failed to write GW CTRL, Reason: %s");
        return trc_gw_fail(hw, w);
    }
    const char* busy_msg = "Failed to read busy bit, Reason: %s";
    if (trc_gw_wait_bit(hw, w, trc_gw_busy_bit, 0, TRC_GW_BUSY_POLLS, busy_msg) != TRC_RET_OK) {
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
        if (trc_gw_wait_bit(hw, w, trc_gw_busy_bit, 0, TRC_GW_BUSY_POLLS, busy_msg) != TRC_RET_OK) {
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
                                                 trc_event* events)
{
    const uint32_t first = event_idx / 2u;
    for (uint32_t i = 0; i < events_num / 2u; ++i) {
        if (trc_abstract_hw_gw_read_event_pair(hw, first + i, &events[2u * i]) != TRC_RET_OK) {
            return TRC_RET_QDT_ERR;
        }
    }
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_read_fifo_chunk(trc_abstract_hw_t* hw, uint32_t chunk_index, trc_event* events)
{
    return trc_abstract_hw_read_fifo_events(hw, chunk_index * hw->chunk_size, hw->chunk_size, events);
}

trc_return_code trc_abstract_hw_get_fifo_event_count(trc_abstract_hw_t* hw, uint32_t* count)
{
    uint32_t pairs = 0;
    if (trc_hw_read(hw, hw->hw_layout.trc_size, &pairs, nullptr) != TRC_RET_OK) {
        trc_set_err_msg("Failed to read the fifo size register");
        return TRC_RET_QDT_ERR;
    }
    *count = pairs * 2u;
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_get_fifo_write_ptr(trc_abstract_hw_t* hw, uint32_t* write_ptr)
{
    uint32_t pairs = 0;
    if (trc_hw_read(hw, hw->hw_layout.fifo_write_ptr, &pairs, "Failed to read last fifo write ptr, Reason: %s") !=
        TRC_RET_OK) {
        return TRC_RET_QDT_ERR;
    }
    *write_ptr = pairs * 2u;
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_get_chunk_index(trc_abstract_hw_t* hw, uint32_t* chunk_index)
{
    if (trc_hw_read(hw, hw->hw_layout.trc_ptr, chunk_index, nullptr) != TRC_RET_OK) {
        trc_set_err_msg("Failed to get memory chunk index, failed to read from crspace");
        return TRC_RET_QDT_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_set_chunk_index(trc_abstract_hw_t* hw, uint32_t chunk_index)
{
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

trc_return_code trc_abstract_hw_is_mem_valid(trc_abstract_hw_t* /*hw*/, int* is_valid)
{
    // The buffer's contents are never trusted: it is always invalidated.
    *is_valid = 0;
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_invalidate_mem(trc_abstract_hw_t* hw, const volatile sig_atomic_t* ptr_stop_flag)
{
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
