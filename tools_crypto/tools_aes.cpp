// AES wrapper. The low-level AES calls are deprecated in OpenSSL 3 but give
// exactly the key schedules this unit's context type holds, so the
// deprecation is silenced for this file only. Long texts are deciphered
// through EVP instead (see kEvpFrom).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "tools_aes.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "tools_aes_settings.h"  // generated from the build settings

namespace {

const int kBlock = 16;

// Assembles the initialisation vector in the caller's buffer.
void build_iv(unsigned char iv[16]) {
    const unsigned char v[16] = {TOOLS_AES_IV_BYTES};
    memcpy(iv, v, sizeof(v));
}

// Deciphering through the schedules runs at about 65 MB/s; EVP, on the
// processor's AES instructions, at several GB/s, but its first use in a
// process sets up OpenSSL's providers, which takes about 2 ms: as long as
// deciphering 130 KB the other way. Shorter texts (the databases built into
// the programs are tens of KB) keep to the schedules.
const int kEvpFrom = 128 * 1024;

// AES-256-CBC decryption of len bytes (a multiple of the block) through
// EVP, without its own padding: the caller checks the pad. False when the
// cipher cannot be set up.
bool evp_cbc_decrypt(const unsigned char key[32], const u_int8_t* in, u_int8_t* out, int len) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (!c) return false;
    unsigned char iv[16];
    build_iv(iv);
    int n = 0, tail = 0;
    bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1 && EVP_DecryptUpdate(c, out, &n, in, len) == 1 &&
              EVP_DecryptFinal_ex(c, out + n, &tail) == 1 && n + tail == len;
    EVP_CIPHER_CTX_free(c);
    OPENSSL_cleanse(iv, sizeof(iv));
    return ok;
}

}  // namespace

void tools_aes_init(tools_aes_ctxt_t* aes_ctxt, const char* password) {
    unsigned char key[32] = {TOOLS_AES_DEFAULT_KEY_BYTES};
    if (password) {
        const unsigned char salt[10] = {TOOLS_AES_SALT_BYTES};
        PKCS5_PBKDF2_HMAC_SHA1(password, static_cast<int>(strlen(password)), salt, sizeof(salt), 1, sizeof(key), key);
    }
    AES_set_encrypt_key(key, 256, &aes_ctxt->e_key);
    AES_set_decrypt_key(key, 256, &aes_ctxt->d_key);
    memcpy(aes_ctxt->key_, key, sizeof(key));
    OPENSSL_cleanse(key, sizeof(key));
}

u_int8_t* tools_aes_encrypt(tools_aes_ctxt_t* aes_ctxt, const u_int8_t* plain, int plain_len, int* cipher_len) {
    if (plain_len < 0 || plain_len > INT_MAX - kBlock || (!plain && plain_len > 0)) return nullptr;
    int padded = (plain_len / kBlock) * kBlock + kBlock;
    u_int8_t pad = static_cast<u_int8_t>(kBlock - plain_len % kBlock);

    u_int8_t* scratch = static_cast<u_int8_t*>(malloc(padded));
    if (!scratch) return nullptr;
    if (plain_len) memcpy(scratch, plain, plain_len);
    memset(scratch + plain_len, pad, pad);

    u_int8_t* out = static_cast<u_int8_t*>(malloc(padded));
    if (out) {
        unsigned char iv[16];
        build_iv(iv);
        AES_cbc_encrypt(scratch, out, padded, &aes_ctxt->e_key, iv, AES_ENCRYPT);
        *cipher_len = padded;
    }
    OPENSSL_cleanse(scratch, padded);
    free(scratch);
    return out;
}

u_int8_t* tools_aes_decrypt(tools_aes_ctxt_t* aes_ctxt, const u_int8_t* cipher, int cipher_len, int* plain_len) {
    // Only whole blocks with a well-formed pad can be the output of
    // tools_aes_encrypt; anything else is refused rather than trusted.
    if (!cipher || cipher_len <= 0 || cipher_len % kBlock != 0) return nullptr;
    u_int8_t* out = static_cast<u_int8_t*>(malloc(cipher_len));
    if (!out) return nullptr;

    if (cipher_len < kEvpFrom) {
        unsigned char iv[16];
        build_iv(iv);
        AES_cbc_encrypt(cipher, out, cipher_len, &aes_ctxt->d_key, iv, AES_DECRYPT);
    } else if (!evp_cbc_decrypt(aes_ctxt->key_, cipher, out, cipher_len)) {
        OPENSSL_cleanse(out, cipher_len);
        free(out);
        return nullptr;
    }

    int pad = out[cipher_len - 1];
    bool ok = pad >= 1 && pad <= kBlock;
    for (int i = 0; ok && i < pad; ++i) ok = out[cipher_len - 1 - i] == pad;
    if (!ok) {
        OPENSSL_cleanse(out, cipher_len);
        free(out);
        return nullptr;
    }
    *plain_len = cipher_len - pad;
    return out;
}
