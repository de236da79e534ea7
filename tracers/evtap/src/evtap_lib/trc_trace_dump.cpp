/*
 * Saves recorded events to a dump file, loads such a file back, and prints a dump as text. A dump
 * is a packed header, an optional block of big-endian `cr_cf` values, and the event words one
 * after another. Saving goes through a replacement file, so a failed save leaves an existing
 * regular file as it was; a separate check lets a caller find an unusable path beforehand. Loading
 * checks the header and, for a regular file, the exact length before it allocates memory for the
 * events. A loaded dump belongs to the caller until it is destroyed.
 */
#include "trc_trace_dump.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trc_output.h"
#include "trc_utils.h"

// Stores the highest byte first whatever the host's byte order: 0x12345678 becomes 12 34 56 78.
static void trc_put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The words of a large dump go into memory aligned to, and advised to take,
// huge pages: taking a few pages costs less than taking each small one as
// the read first writes it. Released with free() like any other.
static trc_event* trc_dump_alloc_events(size_t bytes) {
    // 2 MiB. Requests below twice that, 4 MiB, take the plain allocation.
    const size_t huge = 2u << 20;
    if (bytes < 2 * huge) {
        return static_cast<trc_event*>(malloc(bytes));
    }
    void* p = nullptr;
    if (posix_memalign(&p, huge, bytes) != 0) {
        return nullptr;
    }
#ifdef MADV_HUGEPAGE
    // The length is rounded down to whole huge pages: for 5 MiB, the first 4 MiB are advised and
    // the rest stays on ordinary pages. The result is ignored because this is only a hint; the
    // memory is usable either way.
    madvise(p, bytes / huge * huge, MADV_HUGEPAGE);
#endif
    return static_cast<trc_event*>(p);
}

// Each byte is widened to unsigned before the shift. Left as a plain byte it would be promoted to
// int, and a high byte of 0x80 or more would be shifted into the sign bit.
static uint32_t trc_get_be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The reason of a failed or short read: the system's text, or a plain one
// when the file simply ended.
static const char* trc_read_reason(FILE* f) {
    // Callers set errno to 0 before reading, so a value left by some earlier call is not reported
    // as the reason. A stream error that set no errno is reported as EIO.
    return ferror(f) ? strerror(errno != 0 ? errno : EIO) : "unexpected end of file";
}

// Whether the open descriptor `fd` takes a dump named `path`, which must
// not be the file `input`.
static trc_return_code trc_dump_check_descriptor(int fd, const char* path, const char* input) {
    const int flags = fcntl(fd, F_GETFL);
    struct stat st;
    // A descriptor opened for reading only is refused here, since the dump would be written
    // through it and not into a newly opened file.
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(fd, &st) != 0) {
        trc_set_err_msg("Output file: %s can't be written, Reason: %s\n", path, strerror(flags < 0 ? errno : EBADF));
        return TRC_RET_IO_ERR;
    }
    return trc_output_refuse_input(&st, path, input);
}

// Tests whether a later save to `path` can work, without creating or changing anything. What is
// tested depends on where the path leads: an open descriptor by its access mode, a device or pipe
// only for being the input, and a regular or missing file by its directory. The answer holds for
// the moment of the call, so the save still handles its own failures.
trc_return_code trc_dump_check_path(const char* path, const char* input) {
    const trc_path_target t = trc_resolve_target(path);
    if (t.err != 0) {
        trc_set_err_msg("Output file: %s can't be written, Reason: %s\n", path, strerror(t.err));
        return TRC_RET_IO_ERR;
    }
    if (t.fd >= 0) {
        return trc_dump_check_descriptor(t.fd, path, input);
    }
    const std::string& target = t.file;
    struct stat st;
    // A failed stat is not an error at this point: the file may simply not exist yet, and the
    // directory check below then decides.
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            trc_set_err_msg("Output file: %s can't be written, Reason: %s\n", path, strerror(EISDIR));
            return TRC_RET_IO_ERR;
        }
        if (trc_output_refuse_input(&st, path, input) != TRC_RET_OK) {
            return TRC_RET_IO_ERR;
        }
        if (!S_ISREG(st.st_mode)) {
            return TRC_RET_OK;  // a device or a pipe: written in place
        }
    }
    // The new file is written beside the old one and renamed over it: the
    // directory must take a new entry.
    const std::string dir = trc_dir_of(target);
    struct stat dst;
    int err = 0;
    // The steps are tried in this order so that the message gives the closest reason: directory
    // missing, not a directory, or no permission. Both write and search permission are needed to
    // add an entry and rename it. An existing file's own write permission is not tested here.
    if (stat(dir.c_str(), &dst) != 0) {
        err = errno;
    } else if (!S_ISDIR(dst.st_mode)) {
        err = ENOTDIR;
    } else if (access(dir.c_str(), W_OK | X_OK) != 0) {
        err = errno;
    }
    if (err != 0) {
        trc_set_err_msg("Output file: %s can't be written, Reason: directory %s: %s\n", path, dir.c_str(),
                        strerror(err));
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}

// Writes the whole dump into `f`; false with the error text set.
static bool trc_dump_write(trc_dump* ptr_dump, FILE* f) {
    // The signature and version are set in the caller's dump object itself, so saving a dump
    // loaded from an older file stamps it with the current version. The other header fields are
    // written as the caller filled them.
    tools_evtap_dump_header* h = &ptr_dump->dump_header.static_header;
    uint8_t header[TRC_DUMP_HEADER_SIZE];
    memset(header, 0, sizeof(header));
    memcpy(h->signature, TRC_DUMP_SIGNATURE, 4);
    h->signature[4] = '\0';
    h->ver_major = TRC_DUMP_VER_MAJOR;
    h->ver_minor = TRC_DUMP_VER_MINOR;
    tools_evtap_dump_header_pack(h, header);
    if (fwrite(header, 1, sizeof(header), f) != sizeof(header)) {
        trc_set_err_msg("Failed to write dump header, Reason: %s", strerror(errno));
        return false;
    }
    // The flag in the header tells the loader whether these values are there, so the block is
    // written only when it is set.
    if (h->is_cr_cf_included != 0) {
        for (uint32_t i = 0; i < TRC_DUMP_CR_CF_VALUES; ++i) {
            uint8_t be[4];
            trc_put_be32(be, ptr_dump->dump_header.cr_cf_values[i]);
            if (fwrite(be, 1, 4, f) != 4) {
                trc_set_err_msg("Failed to write dump cr_cf_value dowrd[%u] to dump file , Reason: %s", i,
                                strerror(errno));
                return false;
            }
        }
    }
    // The words are stored in their own byte order: one block write.
    const size_t n = trc_event_get_event_size(ptr_dump->events);
    // The array is taken as tightly packed words of the family's event size, the same layout the
    // loader leaves. fwrite counts whole events, so on a short write `done` is also the index of
    // the first event that was not fully written.
    const size_t done = fwrite(ptr_dump->events, n, h->event_num, f);
    if (done != h->event_num) {
        trc_set_err_msg("Failed to write event[%d] to dump file (%d bytes), Reason: %s", static_cast<int>(done),
                        static_cast<int>(n), strerror(errno));
        return false;
    }
    return true;
}

trc_return_code trc_dump_save_file(trc_dump* ptr_dump, const char* path) {
    if (ptr_dump == nullptr || path == nullptr) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_GENERAL_ERR;
    }
    // An empty dump is refused before the path is touched, so an existing file survives. The
    // loader refuses a count of 0 as well.
    if (ptr_dump->dump_header.static_header.event_num == 0) {
        trc_set_err_msg("Number of events is: 0");
        return TRC_RET_GENERAL_ERR;
    }
    const trc_path_target t = trc_resolve_target(path);
    trc_replacement r;
    r.target = t.file;
    r.fd = t.fd;
    struct stat st;
    // `st` is filled only when this is true. A descriptor is not looked up by name because it has
    // no file to replace.
    const bool exists = t.fd < 0 && stat(r.target.c_str(), &st) == 0;
    FILE* f = t.err != 0 ? nullptr : trc_replacement_open(&r, path, exists, &st);
    if (f == nullptr) {
        trc_set_err_msg("Failed to open the dump file for writing: %s, Reason: %s", path,
                        strerror(t.err != 0 ? t.err : errno));
        return TRC_RET_GENERAL_ERR;
    }
    // The error text was set by the write step; abandoning closes the stream and removes the new
    // file.
    if (!trc_dump_write(ptr_dump, f)) {
        trc_replacement_abandon(&r, f);
        return TRC_RET_GENERAL_ERR;
    }
    // Data may still sit in the stream's buffer after a successful write, so the commit can be the
    // first place where a full disk shows. The save counts as done only after the commit reports
    // the replacement.
    switch (trc_replacement_commit(&r, f)) {
        case TRC_REPLACED:
            return TRC_RET_OK;
        case TRC_REPLACE_WRITE_FAILED:
            trc_set_err_msg("Failed to close the dump file: %s, Resaon: %s", path, strerror(errno));
            return TRC_RET_GENERAL_ERR;
        case TRC_REPLACE_RENAME_FAILED:
            trc_set_err_msg("Failed to replace the dump file: %s, Reason: %s", path, strerror(errno));
            return TRC_RET_GENERAL_ERR;
    }
    return TRC_RET_GENERAL_ERR;
}

static void trc_dump_free_events(trc_dump* dump) {
    free(dump->events);
    dump->events = nullptr;
}

// Common exit for a failed load: releases whatever exists so far and returns null, so a caller can
// return its result directly. The error text has to be set before this call, since it often uses
// errno or the header, which the clean-up may change or free.
static trc_dump* trc_dump_load_fail(trc_dump* dump, FILE* f) {
    if (f != nullptr) {
        fclose(f);
    }
    if (dump != nullptr) {
        trc_dump_free_events(dump);
        free(dump);
    }
    return nullptr;
}

trc_dump* trc_dump_load_file(const char* path) {
    // Zeroed memory lets a failure at any later step release the dump, as `events` is null until
    // it is allocated. The `cr_cf` values also stay 0 when the file has none.
    trc_dump* dump = static_cast<trc_dump*>(calloc(1, sizeof(trc_dump)));
    if (dump == nullptr) {
        trc_set_err_msg("Failed to allocate %d [bytes] for trc_dump object", static_cast<int>(sizeof(trc_dump)));
        return nullptr;
    }
    if (path == nullptr) {
        trc_set_err_msg("Failed to open the dump file for reading: %s, Reason: %s", "(null)", strerror(EINVAL));
        return trc_dump_load_fail(dump, nullptr);
    }
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        trc_set_err_msg("Failed to open the dump file for reading: %s, Reason: %s", path, strerror(errno));
        return trc_dump_load_fail(dump, nullptr);
    }
    tools_evtap_dump_header* h = &dump->dump_header.static_header;
    uint8_t header[TRC_DUMP_HEADER_SIZE];
    errno = 0;
    if (fread(header, 1, sizeof(header), f) != sizeof(header)) {
        trc_set_err_msg("Failed to read evtap dump file, Reason: %s", trc_read_reason(f));
        return trc_dump_load_fail(dump, f);
    }
    tools_evtap_dump_header_unpack(h, header);
    // The signature is compared in the raw bytes as read, so the test does not depend on how the
    // header was unpacked.
    if (memcmp(header, TRC_DUMP_SIGNATURE, 4) != 0) {
        trc_set_err_msg("Invalid/Corrupted TRC file (%s), expected trc signature: %s, got in file: %s", path,
                        TRC_DUMP_SIGNATURE, h->signature);
        return trc_dump_load_fail(dump, f);
    }
    // A file with a lower minor version is taken to hold the block whatever its flag says. A wrong
    // answer here would shift the start of the events and the expected length.
    const bool has_cr = h->is_cr_cf_included != 0 || h->ver_minor < TRC_DUMP_VER_MINOR;
    if (has_cr) {
        uint8_t cr[TRC_DUMP_CR_CF_SIZE];
        errno = 0;
        size_t got = fread(cr, 1, sizeof(cr), f);
        if (got != sizeof(cr)) {
            // The index named is that of the first incomplete value: after 10 bytes, values 0 and
            // 1 are whole and the message names 2.
            trc_set_err_msg("Failed to read dump header dowrd[%u] from dump file , Reason: %s",
                            static_cast<unsigned>(got / 4), trc_read_reason(f));
            return trc_dump_load_fail(dump, f);
        }
        for (uint32_t i = 0; i < TRC_DUMP_CR_CF_VALUES; ++i) {
            dump->dump_header.cr_cf_values[i] = trc_get_be32(cr + 4 * i);
        }
    }
    // Only a higher major version is refused; a higher minor one is read like the current one.
    if (h->ver_major > TRC_DUMP_VER_MAJOR) {
        trc_set_err_msg("TRC file version major(%u) is larger the current version(%u)", h->ver_major,
                        TRC_DUMP_VER_MAJOR);
        return trc_dump_load_fail(dump, f);
    }
    if (h->event_num == 0) {
        trc_set_err_msg("Dump file contains no events");
        return trc_dump_load_fail(dump, f);
    }
    const trc_vtx_device_enum dev = static_cast<trc_vtx_device_enum>(h->vtx_device_type);
    // The type comes from the file, so its range is checked before the size is looked up. An
    // out-of-range type and a family without an event size both end as 0 and are refused below.
    const uint32_t ev_size = h->vtx_device_type <= TRC_VTX_DEV_WDL ? trc_get_device_event_size(dev) : 0;
    if (ev_size == 0) {
        trc_set_err_msg("Failed to get  HW event size of the device: %s", trc_vtx_device_str(dev));
        return trc_dump_load_fail(dump, f);
    }
    // The event count comes from the file: it sizes the allocation only after
    // the file's length has been found to hold exactly that many words.
    const uint64_t body = static_cast<uint64_t>(h->event_num) * ev_size;
    // The sum is kept in 64 bits: 0x20000000 events of 8 bytes would need 4 GiB, which would wrap
    // to 0 in 32 bits and could match a very short file.
    const uint64_t expected = TRC_DUMP_HEADER_SIZE + (has_cr ? TRC_DUMP_CR_CF_SIZE : 0) + body;
    struct stat st;
    // Asks the open stream, not the path, so the length belongs to the file actually being read.
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        const uint64_t actual = static_cast<uint64_t>(st.st_size);
        if (actual > expected) {
            trc_set_err_msg(
                "Invalid/Corrupted TRC file (%s), read all %d events as indecated in header,but the file "
                "contains more evetns.",
                path, static_cast<int>(h->event_num));
            return trc_dump_load_fail(dump, f);
        }
        if (actual < expected) {
            trc_set_err_msg(
                "Invalid/Corrupted TRC file (%s), the header indicates %u events (%llu bytes) but the "
                "file holds %llu bytes",
                path, h->event_num, static_cast<unsigned long long>(expected), static_cast<unsigned long long>(actual));
            return trc_dump_load_fail(dump, f);
        }
    }
    // A stream of unknown length (a pipe) is read in growing pieces, so the
    // memory follows what actually arrives.
    uint64_t capacity = regular ? h->event_num : (h->event_num < 65536u ? h->event_num : 65536u);
    dump->events = trc_dump_alloc_events(static_cast<size_t>(capacity) * sizeof(trc_event));
    if (dump->events == nullptr) {
        trc_set_err_msg("Failed to allocate memory for dump events");
        return trc_dump_load_fail(dump, f);
    }
    uint64_t have = 0;
    // For a regular file the capacity equals the event count, so one pass reads everything. For a
    // pipe each pass fills the current capacity completely or fails, so a further pass always
    // starts by growing the array.
    while (have < h->event_num) {
        if (have == capacity) {
            // Doubles up to the announced count: 200000 events from a pipe are held in room for
            // 65536, then 131072, then exactly 200000.
            uint64_t grown = capacity * 2 < h->event_num ? capacity * 2 : h->event_num;
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated; `dump->events` still names it, and the failure exit frees it.
            trc_event* p =
                static_cast<trc_event*>(realloc(dump->events, static_cast<size_t>(grown) * sizeof(trc_event)));
            if (p == nullptr) {
                trc_set_err_msg("Failed to allocate memory for dump events");
                return trc_dump_load_fail(dump, f);
            }
            dump->events = p;
            capacity = grown;
        }
        errno = 0;
        size_t want = static_cast<size_t>((capacity - have) * ev_size);
        size_t got = fread(reinterpret_cast<uint8_t*>(dump->events) + have * ev_size, 1, want, f);
        // Counts whole events only, so after a short read it is the index of the event that could
        // not be completed.
        have += got / ev_size;
        if (got != want) {
            trc_set_err_msg("Failed to read event[%d] from dump file (%d bytes), Reason: %s", static_cast<int>(have),
                            static_cast<int>(ev_size), trc_read_reason(f));
            return trc_dump_load_fail(dump, f);
        }
    }
    // Every word carries the file's family; setting the format once is what
    // initialising each word with it would leave behind (wdl stops here).
    trc_event_init(&dump->events[0], &dump->events[0], dev);
    // The length of a pipe could not be checked beforehand, so extra data is found by trying to
    // read one byte more. This waits until the writer sends something or closes its end. For a
    // regular file it catches data added after the length was taken.
    int extra = fgetc(f);
    if (extra != EOF) {
        trc_set_err_msg(
            "Invalid/Corrupted TRC file (%s), read all %d events as indecated in header,but the file "
            "contains more evetns.",
            path, static_cast<int>(h->event_num));
        return trc_dump_load_fail(dump, f);
    }
    fclose(f);
    return dump;
}

// Releases the events and the dump itself, so pointers into either, the header included, are
// invalid afterwards. Null is answered with an error code and is otherwise harmless.
trc_return_code trc_dump_destroy(trc_dump* ptr_dump) {
    if (ptr_dump == nullptr) {
        return TRC_RET_INVALID_OBJ_ERR;
    }
    trc_dump_free_events(ptr_dump);
    free(ptr_dump);
    return TRC_RET_OK;
}

trc_return_code trc_dump_header_print(const trc_dump_header* ptr_header, FILE* stream) {
    const tools_evtap_dump_header* h = &ptr_header->static_header;
    const trc_vtx_device_enum dev = static_cast<trc_vtx_device_enum>(h->vtx_device_type);
    // The calls are chained so that printing stops at the first one that fails.
    if (fprintf(stream, "Dump Header:\n") < 0 || fprintf(stream, "------------\n") < 0 ||
        fprintf(stream, "TRC dump version                 : %d.%d\n", static_cast<int>(h->ver_major),
                static_cast<int>(h->ver_minor)) < 0 ||
        fprintf(stream, "Device frequency                 : 0x%x (%d)\n", h->dev_freq, static_cast<int>(h->dev_freq)) <
            0 ||
        fprintf(stream, "Veltrane device type             : 0x%x (%s)\n", h->vtx_device_type, trc_vtx_device_str(dev)) <
            0 ||
        fprintf(stream, "Events Num                       : %d\n", static_cast<int>(h->event_num)) < 0) {
        trc_set_err_msg("Error while printing dump header to output stream");
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_dump_events_print(const trc_dump* ptr_dump, FILE* stream) {
    if (fprintf(stream, "Events:\n") < 0 || fprintf(stream, "-------\n") < 0) {
        trc_set_err_msg("Error while printing dump events to output stream");
        return TRC_RET_IO_ERR;
    }
    for (uint32_t i = 0; i < ptr_dump->dump_header.static_header.event_num; ++i) {
        // Each line starts with the event's index and its position within a group of 32: event 37
        // is printed with "%32 =  5".
        if (fprintf(stream, "%5d (%%32 = %2d) ", static_cast<int>(i), static_cast<int>(i % 32)) < 0 ||
            trc_event_print_raw_str(&ptr_dump->events[i], stream) != TRC_RET_OK || fputs("\n", stream) < 0) {
            trc_set_err_msg("Error while printing dump events to output stream");
            return TRC_RET_IO_ERR;
        }
    }
    return TRC_RET_OK;
}

trc_return_code trc_dump_print(const trc_dump* ptr_dump, FILE* stream) {
    if (ptr_dump == nullptr || stream == nullptr) {
        trc_set_err_msg("Uninitialized objects passed to: %s", __func__);
        return TRC_RET_INVALID_OBJ_ERR;
    }
    // Each part is printed only if the one before succeeded, so the error text that gets wrapped
    // below is that of the first failure.
    bool ok = trc_dump_header_print(&ptr_dump->dump_header, stream) == TRC_RET_OK;
    if (ok && fputs("\n\n", stream) < 0) {
        trc_set_err_msg("%s", strerror(errno));
        ok = false;
    }
    if (ok) {
        ok = trc_dump_events_print(ptr_dump, stream) == TRC_RET_OK;
    }
    if (!ok) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Error while printing dump to output stream, Reason: %s", reason);
        return TRC_RET_IO_ERR;
    }
    return TRC_RET_OK;
}
