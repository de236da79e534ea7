#include "tools_envelope.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <openssl/crypto.h>

#include "tools_aes.h"
#include "xz_utils.h"

namespace {

// The null result of a failed opening, with errno saying why: ENOMEM when
// memory ran out (the text may open another time), EINVAL when the envelope
// is bad.
char* fail(int err) {
    errno = err;
    return NULL;
}

int xz_errno(int32_t result) { return result == XZ_ERR_INTERNAL_MEM ? ENOMEM : EINVAL; }

}  // namespace

char* tools_envelope_open(const u_int8_t* envelope, size_t size) {
    if (envelope == NULL || size == 0 || size > INT_MAX) {
        return fail(EINVAL);
    }
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, NULL);
    int plain_len = 0;
    // The decryption refuses a bad pad and fails when its buffer cannot be
    // had; only the second leaves ENOMEM behind.
    errno = 0;
    u_int8_t* plain = tools_aes_decrypt(&ctx, envelope, static_cast<int>(size), &plain_len);
    const int decrypt_errno = errno;
    OPENSSL_cleanse(&ctx, sizeof(ctx));
    if (plain == NULL) {
        return fail(decrypt_errno == ENOMEM ? ENOMEM : EINVAL);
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
        return fail(xz_errno(text_size));
    }
    char* text = static_cast<char*>(malloc(static_cast<size_t>(text_size) + 1));
    if (text == NULL) {
        free(plain);
        return fail(ENOMEM);
    }
    const int32_t got = xz_decompress(plain, static_cast<u_int32_t>(plain_len), reinterpret_cast<u_int8_t*>(text),
                                      static_cast<u_int32_t>(text_size));
    free(plain);
    if (got != text_size) {
        free(text);
        return fail(xz_errno(got));
    }
    text[text_size] = '\0';
    return text;
}
