// Lines of the parser, decided in release order on the parser's thread and
// rendered and written by worker threads: each worker renders a batch of
// lines into its own text, and the batches reach the stream in the order
// they were decided, so the output is the same as one thread writing them.
#ifndef EVTAP_TRC_LINE_POOL_H
#define EVTAP_TRC_LINE_POOL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "trc_types.h"
#include "trc_vtx_parser.h"

struct trc_fmt_prepared;

// What a released entry prints, fixed in release order.
enum trc_line_kind : uint8_t {
    TRC_LINE_TIMESTAMP,  // a timestamp event, with --print_ts
    TRC_LINE_SYNC,       // the raw line of a sync event, with --print_raw
    TRC_LINE_EVENT,      // an ordinary event whose text formats
};

struct trc_line_item {
    full_ts_event e;
    const trc_fmt_prepared* text;  // event lines
    uint32_t delta;                // event lines with delta printing
    trc_line_kind kind;
    uint8_t unrel;
    uint8_t lost;
};

// Writes one line into `out`, which has the pool's line room; returns its
// length. Called on the workers: it may read only what stays fixed.
typedef size_t (*trc_line_render_fn)(const void* ctx, const trc_line_item& item, char* out);

struct trc_line_pool;

// Workers worth starting on this machine: one per processor beside the
// caller's, at most three.
unsigned trc_line_pool_default_workers();
// Starts `workers` threads that render with `render` and write to `out`;
// none when they cannot be started.
trc_line_pool* trc_line_pool_start(FILE* out, unsigned workers, trc_line_render_fn render, const void* ctx,
                                   size_t line_room);
// Queues a line; waits while every batch is taken.
void trc_line_pool_push(trc_line_pool* pool, const trc_line_item& item);
// Whether a write has failed; lines queued after it are dropped.
bool trc_line_pool_failed(trc_line_pool* pool);
// Writes what is queued, ends the threads and frees the pool; TRC_RET_IO_ERR
// with the error text when a write failed.
trc_return_code trc_line_pool_finish(trc_line_pool* pool);

#endif
