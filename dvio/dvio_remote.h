// Remote register-access client: reply parsing, kept apart from the sockets
// so that it can be exercised on its own.
#ifndef DVIO_DVIO_REMOTE_H
#define DVIO_DVIO_REMOTE_H

#include <sys/types.h>

#include "dvio.h"

// Reply buffer sizes of the requests.
enum {
    REM_VERSION_REPLY_LEN = 45,
    REM_OPEN_REPLY_LEN = 10,
    REM_READ4_REPLY_LEN = 20,
    REM_WRITE4_REPLY_LEN = 40,
    REM_BLOCK_READ_REPLY_LEN = 1536,
    REM_BLOCK_WRITE_REPLY_LEN = 20,
    REM_I2C_REPLY_LEN = 256,
    REM_SCAN_REPLY_LEN = 1024,
    REM_CLOSE_REPLY_LEN = 10
};

enum { REM_CLIENT_VER_MAJOR = 1, REM_CLIENT_VER_MINOR = 2 };

// Longest wait on the peer (connect, a reply, the rest of an overlong
// reply) unless DVIO_REMOTE_TIMEOUT gives another, in milliseconds.
enum { REM_DEFAULT_TIMEOUT_MS = 5000 };

// DVIO_REMOTE_TIMEOUT, or the default (with a warning on standard error
// when the variable is set to something else than a positive number).
int rem_timeout_from_env();

// `reads` within `timeout_ms`: -1 with ETIMEDOUT when the reply, or the
// rest of a reply too long for `ptr`, does not arrive in time.
int rem_reads(int fd, char* ptr, int maxlen, proto_type_t proto, int timeout_ms);

// Each returns 0 on success, or -1 with errno set (EIO, EBADMSG).
// "V" reply: 0 with the version stored, 1 for an error reply ('E'), 2 for
// any other reply (no version).
int rem_parse_version(const char* reply, int* major, int* minor);
int rem_parse_read4(const char* reply, u_int32_t* value);
// `len` bytes of words into `data` (len/4 values).
int rem_parse_block(const char* reply, u_int32_t* data, int len);
// Stores at most `maxlen` bytes; returns the byte count of the reply (which
// may be 0 or less), or -1.
int rem_parse_i2c_read(const char* reply, u_int8_t* data, int maxlen);
// Marks the listed addresses in a 128-entry array.
int rem_parse_scan(const char* reply, u_int8_t* slv_arr);

#endif
