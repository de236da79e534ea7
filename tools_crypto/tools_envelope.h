// Opening the envelope in which data is built into the programs: the text
// compressed to .xz, padded to whole blocks and enciphered with AES-256-CBC
// under the built-in default key (as make_envelope makes it).
#ifndef TOOLS_CRYPTO_TOOLS_ENVELOPE_H
#define TOOLS_CRYPTO_TOOLS_ENVELOPE_H

#include <stddef.h>
#include <sys/types.h>

// Opens size bytes of an envelope into a new NUL-terminated text, which the
// caller releases with free. The text is decompressed once, into a buffer
// sized from the .xz index. Null when the envelope does not open (not whole
// blocks, a bad pad, damaged or empty compressed data), when size is above
// INT_MAX, or when memory runs out. A null result sets errno: ENOMEM when
// memory ran out, EINVAL for every other failure.
char* tools_envelope_open(const u_int8_t* envelope, size_t size);

#endif  // TOOLS_CRYPTO_TOOLS_ENVELOPE_H
