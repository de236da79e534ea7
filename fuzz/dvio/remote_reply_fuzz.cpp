// Remote replies as a server could send them: every parser, and the reply
// reader over a stream and a datagram socket, with buffers of exact size so
// that any overrun is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dvio.h"
#include "dvio_remote.h"

// Uses the first byte modulo 7 to pick a target, the second to set a buffer length and the rest as
// the reply. Cases 0 to 4 call one parser each on the terminated text; cases 5 and 6 send the raw
// bytes through a socket pair to reads. Results that break a length or value limit end in abort.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t which = data[0] % 7;
    const uint8_t arg = data[1];
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const char* reply = text.c_str();  // replies always reach the parsers terminated
    switch (which) {
        case 0: {
            u_int32_t v;
            rem_parse_read4(reply, &v);
            break;
        }
        case 1: {
            // Whole words only, from 0 to 512 bytes; the vector has one word to spare, and a zero
            // length skips the call.
            int len = (arg % 129) * 4;
            std::vector<u_int32_t> buf(len / 4 + 1);
            u_int32_t* p = len ? buf.data() : nullptr;
            if (p) rem_parse_block(reply, p, len);
            break;
        }
        case 2: {
            int maxlen = arg % 65;
            // At least one element, so that data() is a usable pointer even when maxlen is 0.
            std::vector<u_int8_t> buf(maxlen ? maxlen : 1);
            int n = rem_parse_i2c_read(reply, buf.data(), maxlen);
            // Negative results are accepted as failures; only a count above the buffer fails the
            // run.
            if (n > maxlen) abort();
            break;
        }
        case 3: {
            u_int8_t slv[128];
            memset(slv, 0, sizeof slv);
            rem_parse_scan(reply, slv);
            for (u_int8_t f : slv)
                if (f > 1) abort();
            break;
        }
        case 4: {
            int ma, mi;
            rem_parse_version(reply, &ma, &mi);
            break;
        }
        case 5:
        case 6: {
            int sv[2];
            if (socketpair(AF_UNIX, which == 5 ? SOCK_STREAM : SOCK_DGRAM, 0, sv) != 0) return 0;
            size_t n = size - 2;
            // An empty datagram is skipped, while an empty stream goes on and shows the reader an
            // immediate end.
            if (which == 6 && n == 0) {
                close(sv[0]);
                close(sv[1]);
                return 0;
            }
            if (n > 60000) n = 60000;
            if (send(sv[1], data + 2, n, 0) < 0) {
                close(sv[0]);
                close(sv[1]);
                return 0;
            }
            // Closing the sending end first lets a stream reader meet the end of input instead of
            // waiting for more.
            close(sv[1]);
            int maxlen = arg % 64 + 1;
            std::vector<char> buf(maxlen);
            int r = reads(sv[0], buf.data(), maxlen, which == 5 ? PT_TCP : PT_UDP);
            // The length has to leave room for the terminator, which the next check looks for
            // inside the buffer.
            if (r >= maxlen) abort();
            if (!memchr(buf.data(), '\0', maxlen)) abort();
            close(sv[0]);
            break;
        }
    }
    return 0;
}
