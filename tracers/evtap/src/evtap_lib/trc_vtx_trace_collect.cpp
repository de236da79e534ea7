// Event collection: the FIFO reader (the on-chip FIFO through its read
// gateway) and the kernel-buffer reader (the ring of chunks the hardware
// writes into host memory) hand chunks of events to a handler; record mode
// fills the tracer's record buffer through them; and the dump header is
// filled from the tracer and the hardware.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "trc_qdt.h"
#include "trc_trace_dump.h"
#include "trc_utils.h"
#include "trc_vtx_trace.h"

namespace {

constexpr const char* trc_fifo_dump_path = "./fifodump";
constexpr const char* trc_mem_dump_path = "./memdump";
// Period code of the permanent timestamp that pushes the last events out
// of a stream.
constexpr uint32_t trc_flush_ts_freq = 25;

bool trc_stopped(const trc_vtx_tracer_t* t) { return t->stop != 0; }

void trc_sample_delay(const trc_vtx_tracer_t* t) {
    if (t->tracer_cfg.sample_delay != 0) {
        usleep(t->tracer_cfg.sample_delay);
    }
}

trc_return_code trc_fail(const char* fmt) {
    trc_wrap_err_msg(fmt);
    return TRC_RET_GENERAL_ERR;
}

// Counts what the handler took against a limit of whole chunks (0: none).
struct trc_limit {
    uint64_t max_events;  // 0: no limit
    uint64_t handed;
    bool reached() const { return max_events != 0 && handed >= max_events; }
    // The most events the next read may hand without passing the limit.
    uint32_t cap(uint32_t n) const {
        if (max_events == 0) {
            return n;
        }
        const uint64_t left = max_events > handed ? max_events - handed : 0;
        return left < n ? static_cast<uint32_t>(left) : n;
    }
};

// Keeps the failure's text across the diagnostics that follow it.
struct trc_saved_err {
    char text[TRC_ERR_MSG_SIZE];
    trc_saved_err() { memcpy(text, trc_get_err_msg(), sizeof(text)); }
    void restore() const { trc_set_err_msg("%s", text); }
};

void trc_print_fatal(FILE* out, const char* text) {
    fprintf(out, "!!!!!!!!!!!!!!!!!!!!!! FATAL - %s !!!!!!!!!!!!!!!!!!!!!!\n", text);
}

// What both readers hold: the tracer, its hardware, the handler, the limit
// and the chunk buffer.
class trc_reader {
public:
    trc_reader(trc_vtx_tracer_t* t, uint32_t max_chunks, trc_event_chunk_handler handler)
        : t_(t), hw_(t->abstract_hw), max_chunks_(max_chunks), handler_(handler) {}

protected:  // The chunk buffer and the limit, once the chunk size is known.
    trc_return_code prepare_chunks() {
        limit_.max_events = static_cast<uint64_t>(max_chunks_) * chunk_;
        try {
            chunk_buf_.resize(chunk_);
        } catch (const std::bad_alloc&) {
            trc_set_err_msg("Failed to allocate memory for events chunk");
            return TRC_RET_MEM_ERR;
        }
        return TRC_RET_OK;
    }

    trc_vtx_tracer_t* t_;
    trc_abstract_hw_t* hw_;
    uint32_t max_chunks_;
    trc_event_chunk_handler handler_;
    uint32_t chunk_ = 0;
    trc_limit limit_{0, 0};
    std::vector<trc_event> chunk_buf_;
};

// ------------------------------------------------------------ FIFO reader

// Where the old events start in a FIFO image of which only the slots marked
// in `have` were read: after the last rising timestamp (the big fall, where
// the FIFO's write position was). When no fall was seen and reading stopped
// short after that timestamp, the events up to where it stopped are the
// newest read, so the image starts at the first slot not read after it.
uint32_t trc_fifo_oldest(const std::vector<trc_event>& image, const std::vector<uint8_t>& have, uint32_t ts_id) {
    const uint32_t size = static_cast<uint32_t>(image.size());
    uint64_t max_ts = 0;
    uint32_t max_idx = 0;
    bool fall = false;
    for (uint32_t i = 0; i < size; ++i) {
        if (!have[i] || !trc_event_is_ts(&image[i], ts_id)) {
            continue;
        }
        const uint64_t ts = trc_event_get_full_ts(&image[i]);
        if (ts <= max_ts) {
            fall = true;
            break;
        }
        max_ts = ts;
        max_idx = i;
    }
    if (!fall) {
        for (uint32_t i = max_idx + 1; i < size; ++i) {
            if (!have[i]) {
                return i;
            }
        }
    }
    return (max_idx + 1u) % size;
}

class trc_fifo_reader : trc_reader {
public:
    using trc_reader::trc_reader;

    trc_return_code run() {
        t_->missed_chunks = 0;
        t_->missed_warning[0] = '\0';
        const trc_return_code rc = collect();
        if (rc == TRC_RET_GENERAL_ERR) {
            return failure();
        }
        trc_abstract_hw_pause_resume_events(hw_, 0);
        if (rc == TRC_RET_OK && t_->missed_chunks != 0) {
            // What was read is handed over; the recording is still short of
            // the chunks that could not be read.
            trc_set_err_msg("Failed to read the whole FIFO (failed on chunk[%u])", missed_first_);
            return TRC_RET_GENERAL_ERR;
        }
        return rc;
    }

private:
    // A failed read that a stop request ended while another agent held the
    // gateway: the reading ends as stopped, not failed.
    bool read_stopped() const { return hw_->gw_stopped != 0; }

    // Reads the old FIFO chunks into the image, marking the slots read;
    // false when a stop request ended the pass early.
    bool read_old_chunks(bool slow) {
        const uint32_t chunks = fifo_ / chunk_;
        for (uint32_t c = 0; c < chunks; ++c) {
            if (trc_stopped(t_)) {
                return false;
            }
            uint32_t got = 0;
            const trc_return_code rc = trc_abstract_hw_read_fifo_chunk(hw_, c, &image_[c * chunk_], &got);
            std::fill(have_.begin() + c * chunk_, have_.begin() + c * chunk_ + got, 1);
            if (rc != TRC_RET_OK) {
                if (read_stopped()) {
                    return false;
                }
                const trc_saved_err reason;
                char warning[TRC_ERR_MSG_SIZE];
                snprintf(warning, sizeof(warning), "FIFO chunk[%u] could not be read, %u of its events are missing: %s",
                         c, chunk_ - got, reason.text);
                trc_vtx_trace_lib_push_log(TRC_LIB_WARNING, "%s", warning);
                if (t_->missed_chunks++ == 0) {
                    missed_first_ = c;
                    memcpy(t_->missed_warning, warning, sizeof(warning));
                }
                trc_set_err_msg("Failed to read the whole FIFO (failed on chunk[%u])", c);
            }
            if (slow) {
                fprintf(stderr, "Reading events: %u/%u\r", c * chunk_, fifo_);
                fflush(stderr);
            }
        }
        return true;
    }

    // Hands the slots read, oldest first, in pieces of at most a chunk.
    trc_return_code hand_old(uint32_t start) {
        uint32_t n = 0;
        for (uint32_t k = 0; k < fifo_; ++k) {
            const uint32_t i = (start + k) % fifo_;
            if (!have_[i]) {
                continue;
            }
            chunk_buf_[n++] = image_[i];
            if (n == limit_.cap(chunk_) || k + 1 == fifo_) {
                if (hand(chunk_buf_.data(), n) != TRC_RET_OK) {
                    return TRC_RET_GENERAL_ERR;
                }
                n = 0;
                if (limit_.reached()) {
                    return TRC_RET_OK;
                }
            }
        }
        return n != 0 ? hand(chunk_buf_.data(), n) : TRC_RET_OK;
    }

    trc_return_code collect() {
        int slow = 0;
        (void)trc_abstract_hw_is_slow_access(hw_, &slow);
        const bool wp = trc_abstract_hw_is_fifo_write_ptr_supported(hw_) != 0;
        if (trc_abstract_hw_get_chunk_size(hw_, &chunk_) != TRC_RET_OK) {
            return trc_fail("Failed to get events chunk size, Reason: %s");
        }
        if (trc_abstract_hw_get_fifo_size(hw_, &fifo_) != TRC_RET_OK) {
            trc_set_err_msg("Failed to get maximum fifo size");
            return TRC_RET_GENERAL_ERR;
        }
        uint32_t count = 0;
        if (trc_abstract_hw_get_fifo_event_count(hw_, &count) != TRC_RET_OK) {
            return trc_fail("Failed to get current fifo top ptr, Reason: %s");
        }
        if (!wp && count < fifo_) {
            trc_set_err_msg("FATAL error - fifo isn't full (%u/%u)", count, fifo_);
            return TRC_RET_GENERAL_ERR;
        }
        try {
            image_.resize(fifo_);
            have_.assign(fifo_, 0);
        } catch (const std::bad_alloc&) {
            trc_set_err_msg("Failed to allocate memory for FIFO buffer");
            return TRC_RET_MEM_ERR;
        }
        if (prepare_chunks() != TRC_RET_OK) {
            return TRC_RET_MEM_ERR;
        }

        printf("%sReading old events...\n", t_->comment_chr);
        trc_abstract_hw_pause_resume_events(hw_, 1);
        const bool whole = read_old_chunks(slow != 0);
        if (t_->qdt_dev->tp == QDT_USB || t_->qdt_dev->tp == QDT_USB_DIMAX) {
            fputc('\n', stderr);
        }
        const uint32_t start = trc_fifo_oldest(image_, have_, t_->ts_id);
        if (whole) {
            // A stop asked for an end: the dump would read the whole FIFO
            // once more.
            (void)trc_abstract_hw_fifo_dump(hw_, trc_fifo_dump_path);
        }
        if (hand_old(start) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
        // A recording short of old chunks ends with them (the device or its
        // peer has most likely gone): it is saved as it is and reported.
        if (limit_.reached() || !whole || t_->missed_chunks != 0) {
            return TRC_RET_OK;
        }

        // Without a fall the newest event read is the one before the start.
        uint32_t last = (start + fifo_ - 1u) % fifo_;
        if (wp && trc_abstract_hw_get_fifo_write_ptr(hw_, &last) != TRC_RET_OK) {
            return trc_fail("Failed to get last fifo write ptr, Reason: %s");
        }
        trc_abstract_hw_pause_resume_events(hw_, 0);
        if (t_->tracer_cfg.snapshot) {
            return TRC_RET_OK;
        }

        printf("%sReading new events...\n", t_->comment_chr);
        if (trc_stopped(t_)) {
            return TRC_RET_OK;
        }
        if (!wp) {
            trc_set_err_msg("Streaming/Continuous mode isn't supported by this device");
            return TRC_RET_GENERAL_ERR;
        }
        for (;;) {
            uint32_t cur = 0;
            if (trc_abstract_hw_get_fifo_write_ptr(hw_, &cur) != TRC_RET_OK) {
                return trc_fail("Failed to get last fifo write ptr, Reason: %s");
            }
            uint32_t to_read = cur >= last ? cur - last : fifo_ + cur - last;
            to_read &= ~1u;
            if (to_read != 0) {
                uint32_t n = std::min(std::min(chunk_, fifo_ - last), to_read);
                n = limit_.cap(n);
                if (!t_->tracer_cfg.streaming_mode) {
                    trc_abstract_hw_pause_resume_events(hw_, 1);
                }
                uint32_t got = 0;
                const trc_return_code rc = trc_abstract_hw_read_fifo_events(hw_, last, n, chunk_buf_.data(), &got);
                // The events read before a failed pair are kept.
                if (got != 0) {
                    const trc_saved_err reason;
                    if (hand(chunk_buf_.data(), got) != TRC_RET_OK) {
                        return TRC_RET_GENERAL_ERR;
                    }
                    reason.restore();
                }
                if (rc != TRC_RET_OK) {
                    if (read_stopped()) {
                        return TRC_RET_OK;
                    }
                    const char* reason = trc_get_err_msg();
                    trc_set_err_msg("Failed to read events[%u] from fifo, Reason: %s", last, reason);
                    return TRC_RET_GENERAL_ERR;
                }
                if (limit_.reached()) {
                    return TRC_RET_OK;
                }
                last = (last + n) % fifo_;
                if (!t_->tracer_cfg.streaming_mode) {
                    trc_abstract_hw_pause_resume_events(hw_, 0);
                }
            }
            trc_sample_delay(t_);
            if (trc_stopped(t_)) {
                return TRC_RET_OK;
            }
        }
    }

    trc_return_code hand(trc_event* events, uint32_t n) {
        if (handler_(t_, events, n) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
        limit_.handed += n;
        return TRC_RET_OK;
    }

    trc_return_code failure() {
        const trc_saved_err reason;
        trc_abstract_hw_pause_resume_events(hw_, 0);
        if (trc_abstract_hw_fifo_dump(hw_, trc_fifo_dump_path) != TRC_RET_OK) {
            trc_print_fatal(stdout, trc_get_err_msg());
        } else {
            printf("!!!!!!!!!!!!!!!!!!!!!! See HW buffer dump at: %s !!!!!!!!!!!!!!!!!!!!!!\n", trc_fifo_dump_path);
        }
        reason.restore();
        return TRC_RET_GENERAL_ERR;
    }

    uint32_t fifo_ = 0;
    uint32_t missed_first_ = 0;
    std::vector<trc_event> image_;
    // Slots of the image read from the FIFO; the others are left out.
    std::vector<uint8_t> have_;
};

// ---------------------------------------------------- kernel-buffer reader

class trc_kernel_reader : trc_reader {
public:
    using trc_reader::trc_reader;

    trc_return_code run() {
        (void)trc_abstract_hw_get_chunk_size(hw_, &chunk_);
        if (prepare_chunks() != TRC_RET_OK) {
            return TRC_RET_MEM_ERR;
        }
        if (collect() != TRC_RET_OK) {
            return failure();
        }
        if (trc_abstract_hw_close_open_mem_write(hw_, 0) != TRC_RET_OK) {
            trc_print_fatal(stderr, trc_get_err_msg());
        }
        if (trc_abstract_hw_limit_mem_write(hw_, 0, 0) != TRC_RET_OK) {
            return failure();
        }
        return TRC_RET_OK;
    }

private:
    trc_return_code chunk_index(uint32_t* hw_idx) {
        if (trc_abstract_hw_get_chunk_index(hw_, hw_idx) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
        // The index names a chunk of the ring; one outside it would send
        // the passes round for ever.
        if (*hw_idx >= n_) {
            trc_set_err_msg("Memory chunk index %u is outside the kernel buffer's %u chunks", *hw_idx, n_);
            return TRC_RET_GENERAL_ERR;
        }
        return TRC_RET_OK;
    }

    // First event of chunk `c`; sets `invalid` when it holds the invalid
    // word (the chunk was never written).
    trc_return_code first_event_invalid(uint32_t c, bool* invalid) {
        trc_event e;
        if (trc_abstract_hw_read_mem_event(hw_, c * chunk_, &e) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
        *invalid = trc_event_is_invalid(&e) != 0;
        return TRC_RET_OK;
    }

    // Reads and hands over chunk `c`; `done` is set when the limit is
    // reached.
    trc_return_code pass_chunk(uint32_t c, bool* done) {
        if (trc_abstract_hw_read_mem_chunk(hw_, c, chunk_buf_.data()) != TRC_RET_OK) {
            const char* reason = trc_get_err_msg();
            trc_set_err_msg("Failed to read events chunk[%u] from mem, Reason: %s", c, reason);
            return TRC_RET_GENERAL_ERR;
        }
        if (handler_(t_, chunk_buf_.data(), chunk_) != TRC_RET_OK) {
            trc_set_err_msg("User registered function failed");
            return TRC_RET_GENERAL_ERR;
        }
        limit_.handed += chunk_;
        *done = limit_.reached();
        return TRC_RET_OK;
    }

    trc_return_code collect() {
        uint32_t size = 0;
        if (trc_abstract_hw_get_kernel_buf_size(hw_, &size) != TRC_RET_OK) {
            return trc_fail("Failed to get kernel buffer size, Reason: %s");
        }
        n_ = chunk_ != 0 ? size / chunk_ : 0;
        if (n_ == 0) {
            trc_set_err_msg("The kernel buffer of %u events holds no whole chunk of %u events", size, chunk_);
            return TRC_RET_GENERAL_ERR;
        }
        bool done = false;
        const char* comment = t_->comment_chr;
        // The chunk the new-event pass starts at: the one being written
        // when the old events were read, so that no chunk is handed twice
        // and none that was completed meanwhile is passed over.
        bool have_start = false;
        uint32_t start_new = 0;
        if (!t_->tracer_cfg.ignore_old_events && hw_->mem_access != TRC_MEM_ACCESS_VMEM) {
            uint32_t hw_idx = 0;
            if (trc_abstract_hw_close_open_mem_write(hw_, 1) != TRC_RET_OK || chunk_index(&hw_idx) != TRC_RET_OK) {
                return TRC_RET_GENERAL_ERR;
            }
            have_start = true;
            start_new = hw_idx;
            bool invalid = false;
            if (first_event_invalid((hw_idx + n_ - 1) % n_, &invalid) != TRC_RET_OK) {
                return TRC_RET_GENERAL_ERR;
            }
            if (invalid) {
                printf("%sThere are no old events, Skipping ...\n", comment);
                if (trc_abstract_hw_close_open_mem_write(hw_, 0) != TRC_RET_OK) {
                    return TRC_RET_GENERAL_ERR;
                }
                printf("%sReading old events in buffer - PASSED\n", comment);
            } else {
                if (first_event_invalid((hw_idx + 1) % n_, &invalid) != TRC_RET_OK) {
                    return TRC_RET_GENERAL_ERR;
                }
                // The chunk being written is read by the new-event pass,
                // once it is complete, so this pass stops before it.
                const uint32_t start = invalid ? 0 : (hw_idx + 1) % n_;
                const uint32_t old_chunks = invalid ? hw_idx : n_ - 1;
                printf("%sThere are %u old events in buffer\n", comment, old_chunks * chunk_);
                uint32_t read = 0;
                for (uint32_t c = start; c != hw_idx && !trc_stopped(t_); c = (c + 1) % n_) {
                    fprintf(stderr, "Reading old events: %u/%u\r", read * chunk_, n_ * chunk_);
                    fflush(stderr);
                    if (pass_chunk(c, &done) != TRC_RET_OK) {
                        return TRC_RET_GENERAL_ERR;
                    }
                    ++read;
                    if (done) {
                        return TRC_RET_OK;
                    }
                }
                if (trc_abstract_hw_close_open_mem_write(hw_, 0) != TRC_RET_OK) {
                    return TRC_RET_GENERAL_ERR;
                }
                if (t_->tracer_cfg.snapshot) {
                    return TRC_RET_OK;
                }
                printf("%sReading old events in buffer - PASSED\n", comment);
            }
        }
        if (t_->tracer_cfg.snapshot) {
            return TRC_RET_OK;
        }
        printf("%sReading new events...\n", comment);
        uint32_t hw_idx = start_new;
        if (!have_start && chunk_index(&hw_idx) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
        uint32_t sw = (hw_idx + n_ - 1) % n_;
        if (trc_stopped(t_)) {
            return TRC_RET_OK;
        }
        for (;;) {
            if (chunk_index(&hw_idx) != TRC_RET_OK) {
                return TRC_RET_GENERAL_ERR;
            }
            if ((sw + 1) % n_ != hw_idx) {
                for (uint32_t c = (sw + 1) % n_; c != hw_idx && !trc_stopped(t_); c = (c + 1) % n_) {
                    if (pass_chunk(c, &done) != TRC_RET_OK) {
                        return TRC_RET_GENERAL_ERR;
                    }
                    if (done) {
                        return TRC_RET_OK;
                    }
                }
                sw = (hw_idx + n_ - 1) % n_;
            }
            trc_sample_delay(t_);
            if (trc_stopped(t_)) {
                return TRC_RET_OK;
            }
        }
    }

    trc_return_code failure() {
        const trc_saved_err reason;
        fprintf(stderr, "There were errors, dumping kernel buffer...\n");
        (void)trc_abstract_hw_close_open_mem_write(hw_, 0);
        if (trc_abstract_hw_close_open_mem_write(hw_, 0) != TRC_RET_OK) {
            trc_print_fatal(stderr, trc_get_err_msg());
        }
        if (trc_abstract_hw_mem_dump(hw_, trc_mem_dump_path) != TRC_RET_OK) {
            trc_print_fatal(stderr, trc_get_err_msg());
        } else {
            fprintf(stderr, "!!!!!!!!!!!!!!!!!!!!!! FATAL - See memory buffer dump at: %s !!!!!!!!!!!!!!!!!!!!!!\n",
                    trc_mem_dump_path);
        }
        reason.restore();
        return TRC_RET_GENERAL_ERR;
    }

    uint32_t n_ = 0;
};

}  // namespace

trc_return_code trc_vtx_trace_get_kernel_stream_chunks(trc_vtx_tracer_t* tracer, uint32_t max_chunks_to_read,
                                                       trc_event_chunk_handler handler) {
    return trc_kernel_reader(tracer, max_chunks_to_read, handler).run();
}

trc_return_code trc_vtx_trace_get_fifo_stream_chunks(trc_vtx_tracer_t* tracer, uint32_t max_chunks_to_read,
                                                     trc_event_chunk_handler handler) {
    return trc_fifo_reader(tracer, max_chunks_to_read, handler).run();
}

trc_return_code trc_vtx_trace_start_get_stream_chunks(trc_vtx_tracer_t* tracer, int flush_events,
                                                      uint32_t max_chunks_to_read, trc_event_chunk_handler handler) {
    trc_abstract_hw_t* hw = tracer->abstract_hw;
    tracer->teardown_err[0] = '\0';
    if (flush_events && trc_abstract_hw_set_ts_for_ever(hw, 1, trc_flush_ts_freq) != TRC_RET_OK) {
        return TRC_RET_DEV_ERR;
    }
    trc_return_code rc;
    switch (tracer->tracer_cfg.trace_mode) {
        case TRC_TRACE_MODE_FIFO:
            rc = trc_vtx_trace_get_fifo_stream_chunks(tracer, max_chunks_to_read, handler);
            break;
        case TRC_TRACE_MODE_MEM:
            rc = trc_vtx_trace_get_kernel_stream_chunks(tracer, max_chunks_to_read, handler);
            break;
        default:
            trc_set_err_msg("Mode:%s not supported yet", trc_trace_mode_str(tracer->tracer_cfg.trace_mode));
            rc = TRC_RET_GENERAL_ERR;
            break;
    }
    if (flush_events) {
        const trc_saved_err reason;
        if (trc_abstract_hw_set_ts_for_ever(hw, 0, 0) != TRC_RET_OK) {
            trc_wrap_err_msg("Failed to switch the permanent timestamp off, Reason: %s");
            if (rc == TRC_RET_OK) {
                return TRC_RET_DEV_ERR;
            }
            // The reading failed first (a lost device fails this step too):
            // its reason stands, and this one is kept beside it.
            memcpy(tracer->teardown_err, trc_get_err_msg(), sizeof(tracer->teardown_err));
            reason.restore();
        }
    }
    return rc;
}

trc_return_code trc_vtx_trace_start_get_all_callback(trc_vtx_tracer_t* tracer, trc_event* events, uint32_t count) {
    const uint32_t len = tracer->tracer_cfg.user_buffer_size;
    for (uint32_t i = 0; i < count; ++i) {
        trc_event_cpy(&tracer->events_arr[(tracer->event_read_count + i) % len], &events[i]);
    }
    tracer->event_read_count += count;
    if (tracer->f_progress_update != nullptr) {
        const uint64_t n = tracer->event_read_count;
        tracer->f_progress_update(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n), len);
    }
    return TRC_RET_OK;
}

trc_return_code trc_vtx_trace_start_get_all(trc_vtx_tracer_t* tracer, int cyclic_fill, trc_event** events,
                                            uint32_t* event_num, trc_progress_callback progress) {
    *events = nullptr;
    *event_num = 0;
    const uint32_t len = tracer->tracer_cfg.user_buffer_size;
    uint32_t chunk = 0;
    (void)trc_abstract_hw_get_chunk_size(tracer->abstract_hw, &chunk);
    const uint32_t limit = cyclic_fill || chunk == 0 ? 0 : len / chunk;
    trc_trace_mode_enum hw_mode = TRC_TRACE_MODE_UNKNOWN;
    if (trc_abstract_hw_get_tracing_mode(tracer->abstract_hw, &hw_mode) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    if (hw_mode != tracer->tracer_cfg.trace_mode) {
        trc_set_err_msg("HW tracer is configured to run in (%s) and not as requested (%s), consider run in config mode",
                        trc_trace_mode_str(hw_mode), trc_trace_mode_str(tracer->tracer_cfg.trace_mode));
        return TRC_RET_GENERAL_ERR;
    }
    free(tracer->events_arr);
    tracer->events_arr =
        len != 0 ? static_cast<trc_event*>(malloc(static_cast<size_t>(len) * sizeof(trc_event))) : nullptr;
    if (tracer->events_arr == nullptr) {
        trc_set_err_msg("Failed to allocate memory for events array");
        return TRC_RET_GENERAL_ERR;
    }
    tracer->event_read_count = 0;
    tracer->f_progress_update = progress;
    // A reading that fails keeps what it handed over: the record is still
    // put in order and returned with the failure.
    trc_return_code rc = TRC_RET_OK;
    if (trc_vtx_trace_start_get_stream_chunks(tracer, 0, limit, trc_vtx_trace_start_get_all_callback) != TRC_RET_OK) {
        rc = trc_fail("Error while reading events, Reason: %s");
    }
    if (tracer->event_read_count > len) {
        // The oldest event sits where the next one would have gone.
        const uint32_t fall = static_cast<uint32_t>(tracer->event_read_count % len);
        if (cyclic_fill && fall != 0) {
            trc_event* aside = static_cast<trc_event*>(malloc(static_cast<size_t>(fall) * sizeof(trc_event)));
            if (aside == nullptr) {
                trc_set_err_msg("Failed to allocate memory for sorting the user's buffer.");
                *event_num = 0;
                return TRC_RET_GENERAL_ERR;
            }
            memcpy(aside, tracer->events_arr, static_cast<size_t>(fall) * sizeof(trc_event));
            memmove(tracer->events_arr, tracer->events_arr + fall, static_cast<size_t>(len - fall) * sizeof(trc_event));
            memcpy(tracer->events_arr + (len - fall), aside, static_cast<size_t>(fall) * sizeof(trc_event));
            free(aside);
        }
        tracer->event_read_count = len;
    }
    *events = tracer->events_arr;
    *event_num = static_cast<uint32_t>(tracer->event_read_count);
    return rc;
}

trc_return_code trc_vtx_trace_fill_dump_header(trc_vtx_tracer_t* tracer, trc_dump_header* header) {
    memset(header, 0, sizeof(*header));
    tools_evtap_dump_header& h = header->static_header;
    h.vtx_device_type = tracer->vtx_dev;
    uint32_t freq = 0;
    if (trc_abstract_hw_get_dev_freq(tracer->abstract_hw, &freq) != TRC_RET_OK) {
        return trc_fail("Failed to get device frequency, Reason: %s");
    }
    h.dev_freq = freq;
    h.ts_event_id = tracer->ts_id;
    uint32_t chunk = 0;
    if (trc_abstract_hw_get_chunk_size(tracer->abstract_hw, &chunk) != TRC_RET_OK) {
        return trc_fail("Failed to get events chunk size, Reason: %s");
    }
    h.chunk_size = chunk;
    h.trc_mode = static_cast<uint8_t>(tracer->tracer_cfg.trace_mode & 0xF);
    h.mem_mode = static_cast<uint8_t>(tracer->tracer_cfg.mem_access & 0xF);
    if (!trc_vtx_dev_is_wz(tracer->vtx_dev) || tracer->event_db == nullptr) {
        return TRC_RET_OK;
    }
    for (uint32_t id = 0; id < TRC_DUMP_CR_CF_VALUES; ++id) {
        const trc_event_entry* ev = tracer->event_db->events[id];
        if (ev == nullptr || !ev->is_cr_cf) {
            continue;
        }
        uint32_t v = 0;
        if (trc_qdt_read_register(tracer->qdt_dev, ev->cr_cf_addr, &v) != TRC_RET_OK) {
            return trc_fail("Failed to read crspace chooser field value, Reason: %s");
        }
        header->cr_cf_values[id] = v;
        h.is_cr_cf_included = 1;
    }
    return TRC_RET_OK;
}
