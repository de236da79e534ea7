/*
 * Parses 32-bit unsigned numbers from text with a result that doesn't depend on the host's width
 * of long. The string form runs the character-pointer form and accepts the text only if the
 * conversion stopped at its end, though it stores the value either way.
 */
#include "ydb_common.h"

#include <cctype>

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    // Higher than the largest base, 36, so any other character, the terminating zero included,
    // ends the digit loop.
    return 99;
}

}  // namespace

u_int32_t ydb_strtoul32(const char* text, const char** end, int base, bool* overflowed) {
    if (overflowed) {
        *overflowed = false;
    }
    const char* s = text;
    while (std::isspace(static_cast<unsigned char>(*s))) {
        ++s;
    }
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    // The prefix counts only with a hexadecimal digit behind it: "0xg" converts its "0" and stops
    // at the x.
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digitValue(s[2]) < 16) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        base = s[0] == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) {
        if (end) {
            *end = text;
        }
        return 0;
    }
    const char* digits = s;
    u_int64_t value = 0;
    bool overflow = false;
    while (digitValue(*s) < base) {
        // Freezing the value keeps 64 bits from wrapping, while the remaining digits are still
        // consumed for end.
        if (!overflow) {
            value = value * static_cast<u_int64_t>(base) + static_cast<u_int64_t>(digitValue(*s));
            if (value > 0xFFFFFFFFULL) {
                overflow = true;
            }
        }
        ++s;
    }
    if (s == digits) {
        if (end) {
            *end = text;
        }
        return 0;
    }
    if (end) {
        *end = s;
    }
    if (overflowed) {
        *overflowed = overflow;
    }
    if (overflow) {
        return 0xFFFFFFFFU;
    }
    u_int32_t v = static_cast<u_int32_t>(value);
    return negative ? static_cast<u_int32_t>(0U - v) : v;
}

bool ydb_str_to_u32(const std::string& text, u_int32_t* value, int base, bool* overflow) {
    const char* end = nullptr;
    u_int32_t v = ydb_strtoul32(text.c_str(), &end, base, overflow);
    if (value) {
        *value = v;
    }
    return *end == '\0';
}
