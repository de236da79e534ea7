/*
 * Passes text buffers between one producing thread and one writing thread through two queues,
 * `filled` and `empty`. Start creates the buffers and the thread, each swap trades a full buffer
 * for an empty one, and finish drains the queue, joins the thread and frees everything. `mu`
 * guards the queues and flags; the thread releases it during a write, so the producer can go on
 * meanwhile. A write error is kept until finish turns it into the return code.
 */
#include "trc_async_writer.h"

#include <pthread.h>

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

// One buffer being filled, one being written, one ready behind it.
const size_t TRC_WRITER_BUFFERS = 3;

struct trc_filled {
    char* buffer;
    size_t len;
};

}  // namespace

struct trc_async_writer {
    FILE* out = nullptr;
    std::vector<std::unique_ptr<char[]>> buffers;
    std::thread thread;

    std::mutex mu;
    std::condition_variable filled_cv;  // the thread: a buffer to write, or stop
    std::condition_variable empty_cv;   // the parser: a buffer was written
    std::deque<trc_filled> filled;
    std::deque<char*> empty;
    bool stopping = false;
    bool busy = false;  // the thread is writing a buffer
    int write_errno = 0;

    void run();
};

void trc_async_writer::run()
{
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        filled_cv.wait(lock, [this] { return !filled.empty() || stopping; });
        // A stop is obeyed only once the queue is empty, so buffers handed over before it are not
        // lost.
        if (filled.empty()) {
            return;
        }
        trc_filled f = filled.front();
        filled.pop_front();
        if (write_errno == 0 && f.len != 0) {
            busy = true;
            lock.unlock();
            const int err = trc_output_write(out, f.buffer, f.len);
            lock.lock();
            busy = false;
            if (err != 0) {
                write_errno = err;
            }
        }
        // The buffer goes back even when its write failed or was skipped; otherwise a swap after
        // an error would wait forever.
        empty.push_back(f.buffer);
        empty_cv.notify_one();
    }
}

trc_async_writer* trc_async_writer_start(FILE* out, size_t buffer_size)
{
    if (out == nullptr || buffer_size == 0) {
        return nullptr;
    }
    std::unique_ptr<trc_async_writer> w(new (std::nothrow) trc_async_writer);
    if (w == nullptr) {
        return nullptr;
    }
    w->out = out;
    try {
        for (size_t i = 0; i < TRC_WRITER_BUFFERS; ++i) {
            w->buffers.emplace_back(new char[buffer_size]);
            w->empty.push_back(w->buffers.back().get());
        }
        // Signals are for the parser's thread, whose handler they concern.
        sigset_t block;
        sigset_t old;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGQUIT);
        sigaddset(&block, SIGTERM);
        // A new thread inherits its creator's signal mask, so the signals are blocked before it
        // exists, and the old mask is put back whether or not the creation throws.
        pthread_sigmask(SIG_BLOCK, &block, &old);
        try {
            w->thread = std::thread([p = w.get()] { p->run(); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    } catch (...) {
        return nullptr;
    }
    return w.release();
}

char* trc_async_writer_first(trc_async_writer* writer)
{
    std::lock_guard<std::mutex> lock(writer->mu);
    // Does not wait, so it belongs before the first swap, while the three buffers are still in the
    // queue.
    char* b = writer->empty.front();
    writer->empty.pop_front();
    return b;
}

char* trc_async_writer_swap(trc_async_writer* writer, char* buffer, size_t len)
{
    std::unique_lock<std::mutex> lock(writer->mu);
    writer->filled.push_back({buffer, len});
    writer->filled_cv.notify_one();
    // With buffers A, B and C, first gives A, swap(A) gives B and swap(B) gives C at once; swap(C)
    // waits until A has come back.
    writer->empty_cv.wait(lock, [writer] { return !writer->empty.empty(); });
    char* b = writer->empty.front();
    writer->empty.pop_front();
    return b;
}

bool trc_async_writer_failed(trc_async_writer* writer)
{
    std::lock_guard<std::mutex> lock(writer->mu);
    return writer->write_errno != 0;
}

trc_return_code trc_async_writer_finish(trc_async_writer* writer)
{
    int err = 0;
    {
        std::unique_lock<std::mutex> lock(writer->mu);
        // An empty queue is not enough: the last buffer has left it while its write still runs,
        // and an error of that write would be missed.
        writer->empty_cv.wait(lock, [writer] { return writer->filled.empty() && !writer->busy; });
        writer->stopping = true;
        writer->filled_cv.notify_one();
        err = writer->write_errno;
    }
    // Joined with the lock released, since the thread needs it to wake and return; only then may
    // the writer be deleted.
    writer->thread.join();
    delete writer;
    if (err != 0) {
        trc_set_err_msg("Failed to write parsed events to the output stream, Reason: %s", strerror(err));
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}
