// Where the event lines go, and the checks that nothing written to it was
// lost: the output file of --print_file or standard output.
#ifndef EVTAP_TRC_OUTPUT_H
#define EVTAP_TRC_OUTPUT_H

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "trc_types.h"

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so that
// no file opened later (the run log, an output file) takes the place of
// standard output; which of them were closed is remembered. TRC_RET_IO_ERR
// when /dev/null cannot be opened.
trc_return_code trc_open_std_descriptors();

// The descriptor 0 to 2 that output to `path` (none: standard output)
// would reach although it was closed when the program started, so that
// everything written there would be lost; -1 when there is none.
int trc_output_closed_std(const char* path);

// Where writing a path leads once its symbolic links are followed one by
// one: an open descriptor of this process (`/dev/stdout`, `/dev/fd/N`,
// `/proc/self/fd/N`, or a link to one of them), or the file that the last
// link names (the path itself when it is no link), which need not exist.
struct trc_path_target {
    std::string file;
    int fd = -1;  // the descriptor named, else -1
    int err = 0;  // the error number when the links cannot be followed
};
trc_path_target trc_resolve_target(const char* path);

// A file written beside the one it replaces and renamed over it only once
// it is whole on disk: a write that fails (a full disk, say) or a run that
// ends on the way leaves the old file as it was. What replaces a symbolic
// link is the file it names, so the link stays; a descriptor, a device or
// a pipe has no file to replace and is written in place (a descriptor at
// its own offset, appending when it appends).
struct trc_replacement {
    std::string target;  // the file replaced (the last link's target)
    int fd = -1;         // the descriptor written in place, else -1
    std::string temp;    // the file written; empty when writing in place
    mode_t mode = 0;     // the new file's: the old one's, else a new file's
    int slot = -1;       // where trc_replacement_remove_temps finds `temp`
};

// The folder of `path` ("." for a bare name).
std::string trc_dir_of(const std::string& path);

// Opens the file that will replace `path` (`r->target` and `r->fd` set by
// the caller from trc_resolve_target; `st` its stat when `exists`). None
// with errno set on failure (EISDIR for a folder).
FILE* trc_replacement_open(trc_replacement* r, const char* path, bool exists, const struct stat* st);

// How trc_replacement_commit ended.
enum trc_replacement_result { TRC_REPLACED, TRC_REPLACE_WRITE_FAILED, TRC_REPLACE_RENAME_FAILED };

// Flushes `f`, gives a new file its mode, commits it to disk, closes it and
// puts it in the target's place; on any failure the new file is removed
// and errno tells why.
trc_replacement_result trc_replacement_commit(trc_replacement* r, FILE* f);

// Closes `f` and removes the new file: the target stays as it was.
void trc_replacement_abandon(trc_replacement* r, FILE* f);

// Removes the new file of every replacement under way, with
// async-signal-safe calls only: for a process that ends at once (the tenth
// signal). Their paths are kept in static memory from the moment the files
// exist until they are renamed or removed.
void trc_replacement_remove_temps();

// Where the event lines go: standard output, or a named file, created or
// cut at the start and written in place as the lines come, so that a
// reader follows it and a run that fails part-way keeps the lines so far.
struct trc_output {
    FILE* f = nullptr;
};

// Opens the output for the event lines: the file `path`, or standard
// output when `path` is none. A path that names the same file as `input`
// (same device and inode, whatever the spelling or link) is refused before
// anything in it is cut; so is a folder, or a file this process may not
// write. A path that names an open descriptor is written through it, at
// its offset. An output that is a pipe gets a larger buffer. False with
// the error text set on failure.
bool trc_output_open(trc_output* out, const char* path, const char* input);

// TRC_RET_IO_ERR with the error text when the file of `out_st` (an output
// named `path`) is the very file that `input` names, by device and inode,
// whatever the spelling or link; TRC_RET_OK otherwise (also for no input).
trc_return_code trc_output_refuse_input(const struct stat* out_st, const char* path, const char* input);

// Closes an output from trc_output_open (standard output is only flushed);
// TRC_RET_IO_ERR with the error text when what was buffered could not be
// written. A failed trc_output_write is not reported again here.
trc_return_code trc_output_close(trc_output* out, const char* path);

// The error number of the last trc_output_write to the output that failed,
// or 0: the lines from there on were lost.
int trc_output_error(const trc_output* out);

// When a write to `out` (named `where`) failed, says so on standard error
// with the reason, and that only what was written before is there; true
// then.
bool trc_output_report_lost(const trc_output* out, const char* where);

// Writes a large block of lines to `out` after what the stream holds, with
// as few system calls as the descriptor takes (a line-buffered stream would
// pass the block's tail on line by line). 0, or the error number; a
// failure is remembered for trc_output_error.
int trc_output_write(FILE* out, const char* text, size_t len);

// Flushes standard output; TRC_RET_IO_ERR with the error text when anything
// written to it since the start was lost.
trc_return_code trc_stdout_check();

#endif
