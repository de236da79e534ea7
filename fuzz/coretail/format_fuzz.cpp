// The renderer of firmware trace formats: the format text and the seven
// argument words come from the device. Input: 28 bytes of values (little
// endian words), then the format text. The rendering must stay inside the
// text and the sink whatever the text says; its length is checked against
// what the sink counted.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fw_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    u_int32_t values[FW_FORMAT_VALUES] = {};
    const size_t head = sizeof values;
    memcpy(values, data, size < head ? size : head);
    const size_t n = size > head ? size - head : 0;
    // An exact-size copy, without a NUL, so reading past the text is caught.
    std::vector<char> text(data + (size > head ? head : size), data + size);
    if (text.empty()) return 0;
    char buf[256];
    fw_sink s;
    fw_sink_buffer(&s, buf, sizeof buf);
    const size_t produced = fw_format(&s, text.data(), n, values);
    if (produced != s.total || s.len > sizeof buf) __builtin_trap();
    return 0;
}
