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
// standard output. TRC_RET_IO_ERR when /dev/null cannot be opened.
trc_return_code trc_open_std_descriptors();

// A file written beside the one it replaces and renamed over it only once
// it is whole on disk: a write that fails (a full disk, say) or a run that
// ends on the way leaves the old file as it was. What replaces a symbolic
// link is the file it names, so the link stays; a device or a pipe has no
// file to replace and is written in place.
struct trc_replacement {
    std::string target;  // the file replaced (a link's target)
    std::string temp;    // the file written; empty when writing in place
    mode_t mode = 0;     // the new file's: the old one's, else a new file's
    int slot = -1;       // where trc_replacement_remove_temps finds `temp`
};

// The file that writing `path` replaces: the target of a symbolic link, or
// the path itself (also when it names nothing yet).
std::string trc_replacement_target(const char* path);

// The folder of `path` ("." for a bare name).
std::string trc_dir_of(const std::string& path);

// Opens the file that will replace `path` (`r->target`, set by the caller,
// stats as `st` when `exists`). None with errno set on failure (EISDIR for
// a folder).
FILE* trc_replacement_open(trc_replacement* r, const char* path, bool exists, const struct stat* st);

// How trc_replacement_commit ended.
enum trc_replacement_result { TRC_REPLACED, TRC_REPLACE_WRITE_FAILED, TRC_REPLACE_RENAME_FAILED };

// Flushes `f`, gives a new file its mode (and, when `durable`, commits it
// to disk), closes it and puts it in the target's place; on any failure the
// new file is removed and errno tells why.
trc_replacement_result trc_replacement_commit(trc_replacement* r, FILE* f, bool durable);

// Closes `f` and removes the new file: the target stays as it was.
void trc_replacement_abandon(trc_replacement* r, FILE* f);

// Removes the new file of every replacement under way, with
// async-signal-safe calls only: for a process that ends at once (the tenth
// signal). Their paths are kept in static memory from the moment the files
// exist until they are renamed or removed.
void trc_replacement_remove_temps();

// Where the event lines go: standard output, or a named file that replaces
// the old one when the output is closed. Lines that exist nowhere else (a
// stream's) are `durable`: committed to disk before the file takes its
// place; a parse's can be made again from the dump, and a large output
// would wait on the disk as long again as the parse took.
struct trc_output {
    FILE* f = nullptr;
    trc_replacement file;
    bool durable = false;
};

// Opens the output for the event lines: the file `path`, or standard
// output when `path` is none. A path that names the same file as `input`
// (same device and inode, whatever the spelling or link) is refused; so is
// a folder, or an existing file this process may not write. An output that
// is a pipe gets a larger buffer. False with the error text set on failure.
bool trc_output_open(trc_output* out, const char* path, const char* input);

// TRC_RET_IO_ERR with the error text when the file of `out_st` (an output
// named `path`) is the very file that `input` names, by device and inode,
// whatever the spelling or link; TRC_RET_OK otherwise (also for no input).
trc_return_code trc_output_refuse_input(const struct stat* out_st, const char* path, const char* input);

// Closes an output from trc_output_open (standard output is only flushed),
// its file taking the old one's place; TRC_RET_IO_ERR with the error text
// when anything written to it was lost, the old file then left as it was.
trc_return_code trc_output_close(trc_output* out, const char* path);

// Closes an output whose lines are known to be incomplete (a write to it
// failed): a named file's old contents stay.
void trc_output_abandon(trc_output* out);

// Writes a large block of lines to `out` after what the stream holds, with
// as few system calls as the descriptor takes (a line-buffered stream would
// pass the block's tail on line by line). 0, or the error number.
int trc_output_write(FILE* out, const char* text, size_t len);

// Flushes standard output; TRC_RET_IO_ERR with the error text when anything
// written to it since the start was lost.
trc_return_code trc_stdout_check();

#endif
