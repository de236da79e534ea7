// One-call .xz compression and decompression over liblzma.
//
// Results are byte counts, or one of the XZ_ERR_* codes below (all negative).
#ifndef XZ_UTILS_XZ_UTILS_H
#define XZ_UTILS_XZ_UTILS_H

#include <stdint.h>
#include <sys/types.h>

#include <lzma.h>

enum {
    XZ_ERR_UNKNOWN = -1,             // any failure not listed below
    XZ_ERR_MEM_EXCEEDED = -2,        // output does not fit in outsz; also corrupt input
    XZ_ERR_INTERNAL_MEM = -3,        // liblzma ran out of memory
    XZ_ERR_PRESET_NO_SUPP = -4,      // the encoder does not support the preset
    XZ_ERR_INTEGRITY_NOT_SUPP = -5,  // the encoder does not support the integrity check
    XZ_ERR_ENCODE_FAULT = -6         // the stream ended without producing any output
};

// Compresses insz bytes into an .xz stream with the liblzma preset and a
// CRC64 check. Returns the compressed size or an XZ_ERR_* code.
int32_t xz_compress(u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz);

// As xz_compress, with the preset's dictionary cut to the least power of two
// that holds the whole input (4 KiB at least, never above the preset's own).
// A decoder reserves the dictionary size that the stream records, whatever
// the size of the data: a preset-9 stream of a few kilobytes costs 64 MiB
// to open, its fitted twin a few kilobytes. The stream is standard .xz and
// decompresses to the same bytes.
int32_t xz_compress_fitted(u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz);

// Decompresses insz bytes of .xz data (one stream or several back to back,
// no memory limit). Returns the decompressed size or an XZ_ERR_* code. With a
// null outbuf nothing is stored and outsz is ignored: the result is the size
// the output would have. The output is not NUL-terminated.
int32_t xz_decompress(const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz);

// The decompressed size that the indexes of insz bytes of .xz data (one
// stream or several back to back, with stream padding) record, read from
// the end of the data without decoding it: for intact data, the size that
// xz_decompress returns, at a small fraction of its cost. XZ_ERR_UNKNOWN when
// the data does not end in readable stream footers, indexes and headers, or
// the size does not fit the result. Nothing checks the indexes against the
// blocks they describe: a caller that sizes a buffer by the result learns
// of damaged data from the decompression into it.
int32_t xz_index_size(const u_int8_t* inbuf, u_int32_t insz);

// The shared body: comp_decomp_ nonzero decompresses, zero compresses.
int32_t xpress(int comp_decomp_, u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf,
               u_int32_t outsz);

// The coding loop for both directions on a set-up stream.
int32_t xcompress(lzma_stream* strm, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz);

#endif  // XZ_UTILS_XZ_UTILS_H
