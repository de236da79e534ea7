#include "trc_line_pool.h"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "trc_output.h"
#include "trc_utils.h"

namespace {

// Lines per batch at most: enough that handing a batch over costs little
// beside rendering it.
const size_t TRC_BATCH_LINES = 1024;
// Text a batch should come to: long lines make for fewer lines in a batch,
// so the batches in flight take about the same memory in every line form.
const size_t TRC_BATCH_TEXT = 128u << 10;
// Lines of the first batches, before the length of a line is known.
const size_t TRC_BATCH_FIRST_LINES = 256;
// Lines gathered on the caller's side before they join the batch in one
// copy: the batch's memory was last read on another processor, and one
// block copy pays for taking it back far less than a store per line.
const size_t TRC_STAGE_LINES = 64;

struct trc_line_batch {
    std::unique_ptr<trc_line_item[]> items;
    size_t count = 0;
    std::unique_ptr<char[]> text;
    size_t text_cap = 0;
    size_t text_len = 0;
    uint64_t seq = 0;
    bool rendered = false;
};

}  // namespace

struct trc_line_pool {
    FILE* out = nullptr;
    trc_line_render_fn render = nullptr;
    const void* ctx = nullptr;
    size_t line_room = 0;

    std::vector<std::unique_ptr<trc_line_batch>> batches;
    std::vector<std::thread> threads;

    std::mutex mu;
    std::condition_variable job_cv;   // workers: a batch is queued, or stop
    std::condition_variable free_cv;  // the caller: a batch was written
    std::deque<trc_line_batch*> free_batches;
    std::deque<trc_line_batch*> queued;
    std::vector<trc_line_batch*> in_flight;  // by sequence number modulo their count
    uint64_t submitted = 0;
    uint64_t next_to_write = 0;
    size_t line_len = 0;  // bytes per line of the last batch rendered
    bool writing = false;
    bool stopping = false;
    int write_errno = 0;

    // The caller's side, outside the lock.
    trc_line_batch* filling = nullptr;
    size_t filling_limit = TRC_BATCH_FIRST_LINES;
    trc_line_item stage[TRC_STAGE_LINES];
    size_t staged = 0;

    void worker();
    bool render_batch(trc_line_batch* b);
    void write_ready(std::unique_lock<std::mutex>& lock);
    void unstage();
    void submit(trc_line_batch* b);
    trc_line_batch* take_free();
};

// Renders a batch's lines; false when its text could not grow to hold them.
bool trc_line_pool::render_batch(trc_line_batch* b) {
    b->text_len = 0;
    for (size_t i = 0; i < b->count; ++i) {
        if (b->text_cap - b->text_len < line_room) {
            const size_t cap = b->text_cap + b->text_cap / 2 + line_room;
            std::unique_ptr<char[]> grown(new (std::nothrow) char[cap]);
            if (grown == nullptr) {
                return false;
            }
            memcpy(grown.get(), b->text.get(), b->text_len);
            b->text = std::move(grown);
            b->text_cap = cap;
        }
        b->text_len += render(ctx, b->items[i], b->text.get() + b->text_len);
    }
    return true;
}

// Writes the rendered batches that are next in order. One thread at a time
// does so, and it goes on while the following batch is ready, so a worker
// that finishes out of turn just leaves its batch to the writer.
void trc_line_pool::write_ready(std::unique_lock<std::mutex>& lock) {
    if (writing) {
        return;
    }
    writing = true;
    for (;;) {
        trc_line_batch* b = in_flight[next_to_write % in_flight.size()];
        if (next_to_write == submitted || b == nullptr || b->seq != next_to_write || !b->rendered) {
            break;
        }
        if (write_errno == 0 && b->text_len != 0) {
            lock.unlock();
            const int err = trc_output_write(out, b->text.get(), b->text_len);
            lock.lock();
            if (err != 0 && write_errno == 0) {
                write_errno = err;
            }
        }
        in_flight[next_to_write % in_flight.size()] = nullptr;
        b->count = 0;
        b->rendered = false;
        ++next_to_write;
        free_batches.push_back(b);
        free_cv.notify_one();
    }
    writing = false;
}

void trc_line_pool::worker() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        job_cv.wait(lock, [this] { return !queued.empty() || stopping; });
        if (queued.empty()) {
            return;
        }
        trc_line_batch* b = queued.front();
        queued.pop_front();
        lock.unlock();
        const bool rendered = render_batch(b);
        lock.lock();
        if (!rendered && write_errno == 0) {
            write_errno = ENOMEM;
        }
        line_len = b->text_len / b->count + 1;
        b->rendered = true;
        write_ready(lock);
    }
}

void trc_line_pool::submit(trc_line_batch* b) {
    std::lock_guard<std::mutex> lock(mu);
    b->seq = submitted++;
    in_flight[b->seq % in_flight.size()] = b;
    queued.push_back(b);
    job_cv.notify_one();
}

trc_line_batch* trc_line_pool::take_free() {
    std::unique_lock<std::mutex> lock(mu);
    free_cv.wait(lock, [this] { return !free_batches.empty(); });
    trc_line_batch* b = free_batches.front();
    free_batches.pop_front();
    if (line_len != 0) {
        // Aimed below the room, so that longer lines than the last batch's
        // seldom make a text grow.
        const size_t lines = TRC_BATCH_TEXT * 3 / 4 / line_len;
        filling_limit = lines < 64 ? 64 : (lines > TRC_BATCH_LINES ? TRC_BATCH_LINES : lines);
    }
    return b;
}

// Moves the staged lines into the batch being filled, handing it over when
// it is full.
void trc_line_pool::unstage() {
    size_t done = 0;
    while (done < staged) {
        size_t n = staged - done;
        if (n > filling_limit - filling->count) {
            n = filling_limit - filling->count;
        }
        memcpy(&filling->items[filling->count], &stage[done], n * sizeof(trc_line_item));
        filling->count += n;
        done += n;
        if (filling->count >= filling_limit) {
            submit(filling);
            filling = take_free();
        }
    }
    staged = 0;
}

unsigned trc_line_pool_default_workers() {
    const unsigned cpus = std::thread::hardware_concurrency();
    if (cpus <= 2) {
        return 1;
    }
    return cpus - 1 < 3 ? cpus - 1 : 3;
}

trc_line_pool* trc_line_pool_start(FILE* out, unsigned workers, trc_line_render_fn render, const void* ctx,
                                   size_t line_room) {
    if (out == nullptr || workers == 0) {
        return nullptr;
    }
    std::unique_ptr<trc_line_pool> pool(new (std::nothrow) trc_line_pool);
    if (pool == nullptr) {
        return nullptr;
    }
    pool->out = out;
    pool->render = render;
    pool->ctx = ctx;
    pool->line_room = line_room;
    try {
        // One batch being filled, one being written, one being rendered per
        // further worker.
        const size_t count = workers + 2;
        for (size_t i = 0; i < count; ++i) {
            std::unique_ptr<trc_line_batch> b(new trc_line_batch);
            b->items.reset(new trc_line_item[TRC_BATCH_LINES]);
            b->text.reset(new char[TRC_BATCH_TEXT + line_room]);
            b->text_cap = TRC_BATCH_TEXT + line_room;
            pool->free_batches.push_back(b.get());
            pool->batches.push_back(std::move(b));
        }
        pool->in_flight.assign(count, nullptr);
        pool->filling = pool->free_batches.front();
        pool->free_batches.pop_front();
        // Signals are for the parser's thread, whose handler they concern.
        sigset_t block;
        sigset_t old;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGQUIT);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        try {
            for (unsigned i = 0; i < workers; ++i) {
                pool->threads.emplace_back([p = pool.get()] { p->worker(); });
            }
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    } catch (...) {
        if (!pool->threads.empty()) {
            trc_line_pool_finish(pool.release());
        }
        return nullptr;
    }
    return pool.release();
}

void trc_line_pool_push(trc_line_pool* pool, const trc_line_item& item) {
    pool->stage[pool->staged++] = item;
    if (pool->staged == TRC_STAGE_LINES) {
        pool->unstage();
    }
}

bool trc_line_pool_failed(trc_line_pool* pool) {
    std::lock_guard<std::mutex> lock(pool->mu);
    return pool->write_errno != 0;
}

trc_return_code trc_line_pool_finish(trc_line_pool* pool) {
    if (pool->filling != nullptr) {
        pool->unstage();
        if (pool->filling->count != 0) {
            pool->submit(pool->filling);
            pool->filling = nullptr;
        }
    }
    int err = 0;
    {
        std::unique_lock<std::mutex> lock(pool->mu);
        pool->free_cv.wait(lock, [pool] { return pool->next_to_write == pool->submitted; });
        pool->stopping = true;
        pool->job_cv.notify_all();
        err = pool->write_errno;
    }
    for (std::thread& t : pool->threads) {
        t.join();
    }
    delete pool;
    if (err != 0) {
        trc_set_err_msg("Failed to write parsed events to the output stream, Reason: %s", strerror(err));
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}
