/*
 * Prints leveled diagnostics to ct.out, filtered by one threshold per code character. xtrace_init
 * must run first: it resets the thresholds and builds the index that turns a code into its table
 * row. xtrace_control then changes thresholds, and xtrace consults the same table for each
 * message. A later xtrace_init would discard those changes.
 */
#include "xtrace.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "coretail.h"

namespace {

// In the row order of xtrace_table: E, W, D, T. xtrace_init copies these over the levels written
// there.
constexpr u_int8_t kDefaultLevels[XTRACE_CODES] = {XTRACE_ALL, XTRACE_ALL, 2, 2};
const char kEsc[] = "\033";
const char kReset[] = "\033[00m";

// Maps a code character to its row; 0xff means no such code.
u_int8_t xtrace_index[256];

}  // namespace

xtrace_descr_t xtrace_table[XTRACE_CODES] = {
    {'E', XTRACE_ALL, "Error(%d): ", "[31;1m", "Error Messages"},
    {'W', XTRACE_ALL, "Warning(%d): ", "[35;1m", "Warning Messages"},
    {'D', 2, "DDR: ", "[34m", "DDR map/read/write access"},
    {'T', 2, "", "[34;1m", "ZPU Trace Control"},
};

unsigned xtrace_flags = 0;

void xtrace_init(bool out_is_tty) {
    xtrace_flags = out_is_tty ? 0 : 1;
    memset(xtrace_index, 0xff, sizeof xtrace_index);
    for (int i = 0; i < XTRACE_CODES; ++i) {
        xtrace_table[i].level = kDefaultLevels[i];
        // The cast keeps a negative char from indexing before the array.
        xtrace_index[static_cast<unsigned char>(xtrace_table[i].code)] = static_cast<u_int8_t>(i);
    }
}

void xtrace(char code, int level, const char* format, ...) {
    const u_int8_t row = xtrace_index[static_cast<unsigned char>(code)];
    if (row == 0xff) return;
    const xtrace_descr_t& d = xtrace_table[row];
    // The off value needs its own test: as a plain threshold, 255 would let nearly everything
    // through. With the default of 2, a T message of level 5 is dropped.
    if (d.level == XTRACE_OFF || level > d.level) return;
    FILE* out = ct.out;
    const bool colour = !(xtrace_flags & 1);
    if (colour) fprintf(out, "%s%s", kEsc, d.color);
    fprintf(out, "(%c%d) ", code, level);
    // The prefixes are this table's own texts, each with one %d for the level.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(out, d.prefix, level);
#pragma GCC diagnostic pop
    va_list ap;
    va_start(ap, format);
    vfprintf(out, format, ap);
    va_end(ap);
    if (colour) fputs(kReset, out);
}

// Takes pairs, so "T7D-" sets T to 7 and switches D off. A pair with an unknown code or level is
// skipped, and a single character left at the end is ignored.
void xtrace_control(const char* s) {
    if (!s) return;
    // Both characters are checked before the step of 2, so s never passes the terminator.
    while (s[0] && s[1]) {
        const u_int8_t row = xtrace_index[static_cast<unsigned char>(s[0])];
        const char lv = s[1];
        if (row != 0xff) {
            if (lv >= '0' && lv <= '9') {
                xtrace_table[row].level = static_cast<u_int8_t>(lv - '0');
            } else if (lv == '+') {
                xtrace_table[row].level = XTRACE_ALL;
            } else if (lv == '-') {
                xtrace_table[row].level = XTRACE_OFF;
            }
        }
        s += 2;
    }
}

void print_trace_usage() {
    FILE* out = ct.out;
    fputs(
        "Trace control string is <Code><Level><Code><Level>...\n"
        " Code=[Character] Level=[0..9,-,+] -/+ enable/disable all\n"
        " Trace will be printed if trace_level <= Level\n"
        "\n"
        "Supported Trace Codes\n"
        "----+-----+-----------------+-----------------  \n"
        "Code|Level|  Prefix,Color   | Descrition\n"
        "----+-----+-----------------+-----------------  \n",
        out);
    // Shows the thresholds in force at the time of the call. The prefix goes through %s, so its %d
    // appears literally.
    for (const xtrace_descr_t& d : xtrace_table) {
        const char* prefix = d.prefix[0] ? d.prefix : "------";
        fprintf(out, " %c  | %03d | %s%s%-15s%s | %s\n", d.code, d.level, kEsc, d.color, prefix, kReset, d.text_descr);
    }
    fputs("\n", out);
}
