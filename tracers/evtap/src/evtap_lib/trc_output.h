// Where the event lines go, and the checks that nothing written to it was
// lost: the output file of --print_file or standard output.
#ifndef EVTAP_TRC_OUTPUT_H
#define EVTAP_TRC_OUTPUT_H

#include <sys/stat.h>

#include <cstdio>

#include "trc_types.h"

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so that
// no file opened later (the run log, an output file) takes the place of
// standard output. TRC_RET_IO_ERR when /dev/null cannot be opened.
trc_return_code trc_open_std_descriptors();

// Opens the file `path` for the event lines, created or emptied, or takes
// standard output when `path` is none. A path that names the same file as
// `input` (same device and inode, whatever the spelling) is refused before
// anything in it is cut. An output that is a pipe gets a larger buffer.
// Returns none with the error text set on failure.
FILE* trc_output_open(const char* path, const char* input);

// TRC_RET_IO_ERR with the error text when the file of `out_st` (an output
// named `path`) is the very file that `input` names, by device and inode,
// whatever the spelling or link; TRC_RET_OK otherwise (also for no input).
trc_return_code trc_output_refuse_input(const struct stat* out_st, const char* path, const char* input);

// Closes an output from trc_output_open (standard output is only flushed);
// TRC_RET_IO_ERR with the error text when anything written to it was lost.
trc_return_code trc_output_close(FILE* out, const char* path);

// Writes a large block of lines to `out` after what the stream holds, with
// as few system calls as the descriptor takes (a line-buffered stream would
// pass the block's tail on line by line). 0, or the error number.
int trc_output_write(FILE* out, const char* text, size_t len);

// Flushes standard output; TRC_RET_IO_ERR with the error text when anything
// written to it since the start was lost.
trc_return_code trc_stdout_check();

#endif
