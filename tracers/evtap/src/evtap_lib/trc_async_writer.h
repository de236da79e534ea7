// A thread that writes filled buffers of lines to the output while the
// parser fills the next one, so that formatting and the system's copying of
// the text overlap. Buffers are written in the order they were handed over.
#ifndef EVTAP_TRC_ASYNC_WRITER_H
#define EVTAP_TRC_ASYNC_WRITER_H

#include <cstddef>
#include <cstdio>

#include "trc_types.h"

struct trc_async_writer;

// Starts the thread with its buffers of `buffer_size` bytes; none when it
// cannot be started (the caller then writes itself).
trc_async_writer* trc_async_writer_start(FILE* out, size_t buffer_size);
// An empty buffer of the writer's, to fill first.
char* trc_async_writer_first(trc_async_writer* writer);
// Hands over `len` bytes of `buffer` (one of the writer's) and returns an
// empty buffer to fill next, waiting while all of them are in flight.
char* trc_async_writer_swap(trc_async_writer* writer, char* buffer, size_t len);
// Whether a write has failed; what is handed over after it is dropped.
bool trc_async_writer_failed(trc_async_writer* writer);
// Writes what was handed over, ends the thread and frees the writer and its
// buffers; TRC_RET_IO_ERR with the error text when a write failed.
trc_return_code trc_async_writer_finish(trc_async_writer* writer);

#endif
