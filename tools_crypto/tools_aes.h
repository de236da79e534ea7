// AES-256 in CBC mode with PKCS#7 padding over OpenSSL libcrypto.
//
// The default key, the password salt and the initialisation vector are build
// settings (CMake cache variables TOOLS_AES_DEFAULT_KEY, TOOLS_AES_SALT and
// TOOLS_AES_IV); they are assembled on the stack of the routine that uses
// them and wiped after use. The same vector serves every call.
#ifndef TOOLS_CRYPTO_TOOLS_AES_H
#define TOOLS_CRYPTO_TOOLS_AES_H

#include <sys/types.h>

#include <openssl/aes.h>

// The encryption and decryption key schedules made from one 256-bit key.
// The caller owns the record and fills it with tools_aes_init; it holds no
// other resources, and a caller done with it may wipe it whole.
typedef struct tools_aes_ctxt {
    AES_KEY e_key;
    AES_KEY d_key;

private:
    // The key the schedules were made from. Long texts are deciphered
    // through OpenSSL's EVP interface, which uses the processor's AES
    // instructions where the calls on the schedules do not (a hundred
    // times slower), and which takes the key itself.
    unsigned char key_[32];

    friend void tools_aes_init(struct tools_aes_ctxt* aes_ctxt, const char* password);
    friend u_int8_t* tools_aes_decrypt(struct tools_aes_ctxt* aes_ctxt, const u_int8_t* cipher, int cipher_len,
                                       int* plain_len);
} tools_aes_ctxt_t;

// Fills both schedules: from the default key when password is null, else
// from PBKDF2-HMAC-SHA1(password, salt, 1 iteration, 32 bytes).
void tools_aes_init(tools_aes_ctxt_t* aes_ctxt, const char* password);

// Pads plain_len bytes to whole 16-byte blocks (1 to 16 pad bytes, each the
// pad count) and enciphers them. Returns a malloc'ed buffer of *cipher_len
// bytes, or null when out of memory or plain_len is negative or too large.
u_int8_t* tools_aes_encrypt(tools_aes_ctxt_t* aes_ctxt, const u_int8_t* plain, int plain_len, int* cipher_len);

// Deciphers cipher_len bytes into a new malloc'ed buffer of cipher_len bytes
// whose first *plain_len bytes are the plain text. Returns null when out of
// memory (or the cipher cannot be set up), when cipher_len is not a positive
// multiple of 16, or when the padding is not 1 to 16 bytes all equal to
// their count.
u_int8_t* tools_aes_decrypt(tools_aes_ctxt_t* aes_ctxt, const u_int8_t* cipher, int cipher_len, int* plain_len);

#endif  // TOOLS_CRYPTO_TOOLS_AES_H
