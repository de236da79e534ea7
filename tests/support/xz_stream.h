// What an .xz stream asks of its decoder, read from its headers: the
// dictionary size of its first block's LZMA2 filter, which is what the
// decoder reserves whatever the size of the data.
#ifndef TESTS_SUPPORT_XZ_STREAM_H
#define TESTS_SUPPORT_XZ_STREAM_H

#include <stdint.h>
#include <stdlib.h>

#include <lzma.h>

namespace test_support {

// The dictionary size in bytes, or 0 when the data does not start with a
// stream header and an LZMA2 block header.
inline u_int32_t xz_dict_size(const u_int8_t* data, size_t size) {
    lzma_stream_flags flags;
    if (size < LZMA_STREAM_HEADER_SIZE + 1 || lzma_stream_header_decode(&flags, data) != LZMA_OK) return 0;
    const u_int8_t* at = data + LZMA_STREAM_HEADER_SIZE;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block = {};
    block.version = 0;
    block.check = flags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(*at);
    if (size < LZMA_STREAM_HEADER_SIZE + block.header_size || lzma_block_header_decode(&block, nullptr, at) != LZMA_OK)
        return 0;
    u_int32_t dict = 0;
    for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
        if (filters[i].id == LZMA_FILTER_LZMA2 && filters[i].options)
            dict = static_cast<const lzma_options_lzma*>(filters[i].options)->dict_size;
        free(filters[i].options);
    }
    return dict;
}

// The least power of two of at least 4 KiB (the smallest dictionary) that
// holds n bytes.
inline u_int32_t xz_fitting_dict(size_t n) {
    u_int64_t d = 4096;
    while (d < n) d <<= 1;
    return static_cast<u_int32_t>(d);
}

}  // namespace test_support

#endif
