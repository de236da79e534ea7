// The ".trc" dump file: a 64-byte header, optionally the 512 CR-space
// chooser values, then the event words in their own byte order.
#ifndef EVTAP_TRC_TRACE_DUMP_H
#define EVTAP_TRC_TRACE_DUMP_H

#include <cstdint>
#include <cstdio>

#include "tools_layouts.h"
#include "trc_event.h"
#include "trc_types.h"

#define TRC_DUMP_SIGNATURE "Vtx"
#define TRC_DUMP_VER_MAJOR 1
#define TRC_DUMP_VER_MINOR 8080
#define TRC_DUMP_HEADER_SIZE 64
#define TRC_DUMP_CR_CF_VALUES 512
#define TRC_DUMP_CR_CF_SIZE (TRC_DUMP_CR_CF_VALUES * 4)

struct trc_dump_header {
    tools_evtap_dump_header static_header;
    uint32_t cr_cf_values[TRC_DUMP_CR_CF_VALUES];
};

struct trc_dump {
    trc_dump_header dump_header;
    trc_event* events;  // event_num words, owned (malloc)
};

// Writes the dump beside `path` and renames it over `path` once it is
// whole on disk: a failed save leaves an existing file as it was and no
// partial one. A symbolic link at `path` keeps naming the new file, also
// one that names no file yet. A path that names an open descriptor
// (/dev/stdout, /dev/fd/N) is written through it, at its offset.
trc_return_code trc_dump_save_file(trc_dump* ptr_dump, const char* path);
// Whether a dump can be saved at `path` later: its directory exists and
// takes new files (or it names a descriptor open for writing), it is no
// directory, and it is not the file `input` (the run's configuration file;
// none: no input). TRC_RET_IO_ERR with the error text (a whole line)
// otherwise.
trc_return_code trc_dump_check_path(const char* path, const char* input);
// A new record owned by the caller (trc_dump_destroy), or none with the
// last-error text set.
trc_dump* trc_dump_load_file(const char* path);
trc_return_code trc_dump_destroy(trc_dump* ptr_dump);
trc_return_code trc_dump_print(const trc_dump* ptr_dump, FILE* stream);
trc_return_code trc_dump_header_print(const trc_dump_header* ptr_header, FILE* stream);
trc_return_code trc_dump_events_print(const trc_dump* ptr_dump, FILE* stream);

#endif
