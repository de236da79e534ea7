// .xz wrapper: sets up a liblzma stream, hands over the whole input at once
// and drains the output in 8 KB steps.
#include "xz_utils.h"

#include <string.h>

namespace {

const size_t kStepSize = 8192;

int32_t code_error(lzma_ret ret) {
    switch (ret) {
        case LZMA_MEM_ERROR:
            return XZ_ERR_INTERNAL_MEM;
        case LZMA_DATA_ERROR:
            return XZ_ERR_MEM_EXCEEDED;
        default:  // format, options, memory-limit, buffer and every other error
            return XZ_ERR_UNKNOWN;
    }
}

int32_t encoder_error(lzma_ret ret) {
    switch (ret) {
        case LZMA_UNSUPPORTED_CHECK:
            return XZ_ERR_INTEGRITY_NOT_SUPP;
        case LZMA_MEM_ERROR:
            return XZ_ERR_INTERNAL_MEM;
        case LZMA_OPTIONS_ERROR:
            return XZ_ERR_PRESET_NO_SUPP;
        default:
            return XZ_ERR_UNKNOWN;
    }
}

int32_t code_and_end(lzma_stream* strm, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz) {
    int32_t result = xcompress(strm, inbuf, insz, outbuf, outsz);
    lzma_end(strm);
    return result;
}

// The least power of two that holds insz bytes, from the smallest dictionary
// liblzma takes up to the preset's own.
u_int32_t fitted_dict_size(u_int32_t insz, u_int32_t preset_dict) {
    u_int32_t dict = LZMA_DICT_SIZE_MIN;
    while (dict < insz && dict < preset_dict) dict <<= 1;
    return dict < preset_dict ? dict : preset_dict;
}

}  // namespace

int32_t xcompress(lzma_stream* strm, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz) {
    u_int8_t step[kStepSize];
    u_int64_t written = 0;

    strm->next_in = inbuf;
    strm->avail_in = insz;
    strm->next_out = step;
    strm->avail_out = sizeof(step);
    lzma_action action = insz == 0 ? LZMA_FINISH : LZMA_RUN;

    for (;;) {
        lzma_ret ret = lzma_code(strm, action);
        action = LZMA_FINISH;

        if (ret == LZMA_STREAM_END || (ret == LZMA_OK && strm->avail_out == 0)) {
            size_t n = sizeof(step) - strm->avail_out;
            if (outbuf) {
                if (written + n > outsz) return XZ_ERR_MEM_EXCEEDED;
                memcpy(outbuf + written, step, n);
            }
            written += n;
            // A size that does not fit the result cannot be reported.
            if (written > INT32_MAX) return XZ_ERR_MEM_EXCEEDED;
            strm->next_out = step;
            strm->avail_out = sizeof(step);
        }

        if (ret == LZMA_STREAM_END) return written ? static_cast<int32_t>(written) : XZ_ERR_ENCODE_FAULT;
        if (ret != LZMA_OK) return code_error(ret);
    }
}

int32_t xpress(int comp_decomp_, u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf,
               u_int32_t outsz) {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (!inbuf && insz) return XZ_ERR_UNKNOWN;

    if (comp_decomp_) {
        lzma_ret ret = lzma_stream_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED);
        if (ret != LZMA_OK) return ret == LZMA_MEM_ERROR ? XZ_ERR_INTERNAL_MEM : XZ_ERR_UNKNOWN;
    } else {
        lzma_ret ret = lzma_easy_encoder(&strm, preset, LZMA_CHECK_CRC64);
        if (ret != LZMA_OK) return encoder_error(ret);
    }
    return code_and_end(&strm, inbuf, insz, outbuf, outsz);
}

int32_t xz_compress_fitted(u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz) {
    if (!inbuf && insz) return XZ_ERR_UNKNOWN;
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset)) return XZ_ERR_PRESET_NO_SUPP;
    options.dict_size = fitted_dict_size(insz, options.dict_size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_stream_encoder(&strm, filters, LZMA_CHECK_CRC64);
    if (ret != LZMA_OK) return encoder_error(ret);
    return code_and_end(&strm, inbuf, insz, outbuf, outsz);
}

int32_t xz_index_size(const u_int8_t* inbuf, u_int32_t insz) {
    if (!inbuf) return XZ_ERR_UNKNOWN;
    // Streams are read from the last one back: each ends in a footer that
    // gives the size of the index before it, and the index gives the size of
    // the stream's blocks and so the place of its header.
    u_int64_t total = 0;
    size_t end = insz;
    while (end > 0) {
        // Stream padding: zero bytes in groups of four after any stream.
        while (end >= 4 && inbuf[end - 1] == 0 && inbuf[end - 2] == 0 && inbuf[end - 3] == 0 && inbuf[end - 4] == 0)
            end -= 4;
        // (Padding before the first stream leaves nothing here.)
        if (end < 2 * LZMA_STREAM_HEADER_SIZE) return XZ_ERR_UNKNOWN;
        lzma_stream_flags footer;
        if (lzma_stream_footer_decode(&footer, inbuf + end - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) return XZ_ERR_UNKNOWN;
        if (footer.backward_size > end - 2 * LZMA_STREAM_HEADER_SIZE) return XZ_ERR_UNKNOWN;
        const size_t index_size = static_cast<size_t>(footer.backward_size);
        const u_int8_t* index_at = inbuf + end - LZMA_STREAM_HEADER_SIZE - index_size;
        lzma_index* index = nullptr;
        u_int64_t memlimit = UINT64_MAX;
        size_t pos = 0;
        if (lzma_index_buffer_decode(&index, &memlimit, nullptr, index_at, &pos, index_size) != LZMA_OK)
            return XZ_ERR_UNKNOWN;
        const lzma_vli stream_size = lzma_index_stream_size(index);
        const lzma_vli size = lzma_index_uncompressed_size(index);
        lzma_index_end(index, nullptr);
        if (pos != index_size || stream_size > end) return XZ_ERR_UNKNOWN;
        lzma_stream_flags header;
        if (lzma_stream_header_decode(&header, inbuf + end - stream_size) != LZMA_OK ||
            lzma_stream_flags_compare(&header, &footer) != LZMA_OK)
            return XZ_ERR_UNKNOWN;
        total += size;
        if (total > INT32_MAX) return XZ_ERR_UNKNOWN;
        end -= static_cast<size_t>(stream_size);
    }
    return insz ? static_cast<int32_t>(total) : XZ_ERR_UNKNOWN;
}

int32_t xz_compress(u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz) {
    return xpress(0, preset, inbuf, insz, outbuf, outsz);
}

int32_t xz_decompress(const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz) {
    return xpress(1, 0, inbuf, insz, outbuf, outsz);
}
