#include "tools_envelope.h"

#include <limits.h>
#include <stdlib.h>

#include <openssl/crypto.h>

#include "tools_aes.h"
#include "xz_utils.h"

char* tools_envelope_open(const u_int8_t* envelope, size_t size) {
    if (envelope == NULL || size == 0 || size > INT_MAX) {
        return NULL;
    }
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, NULL);
    int plain_len = 0;
    u_int8_t* plain = tools_aes_decrypt(&ctx, envelope, static_cast<int>(size), &plain_len);
    OPENSSL_cleanse(&ctx, sizeof(ctx));
    if (plain == NULL) {
        return NULL;
    }
    // The size from the stream's index, so that the text is decompressed
    // once; data whose index cannot be read is sized by a decompression.
    // Damage the index does not show fails the decompression below just as
    // it would fail that one.
    int32_t text_size = xz_index_size(plain, static_cast<u_int32_t>(plain_len));
    if (text_size <= 0) {
        text_size = xz_decompress(plain, static_cast<u_int32_t>(plain_len), NULL, 0);
    }
    if (text_size <= 0) {
        free(plain);
        return NULL;
    }
    char* text = static_cast<char*>(malloc(static_cast<size_t>(text_size) + 1));
    if (text == NULL) {
        free(plain);
        return NULL;
    }
    const int32_t got = xz_decompress(plain, static_cast<u_int32_t>(plain_len), reinterpret_cast<u_int8_t*>(text),
                                      static_cast<u_int32_t>(text_size));
    free(plain);
    if (got != text_size) {
        free(text);
        return NULL;
    }
    text[text_size] = '\0';
    return text;
}
