// Opens the envelope in the file named by its argument the way the programs
// open their embedded databases (get_ydb_str) and writes the text to
// standard output: the whole-process side of the envelope benchmark.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ydb_dbs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s ENVELOPE\n", argv[0]);
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    std::vector<u_int8_t> envelope;
    u_int8_t piece[1 << 16];
    size_t n;
    while ((n = fread(piece, 1, sizeof(piece), in)) > 0) envelope.insert(envelope.end(), piece, piece + n);
    const bool read_ok = !ferror(in);
    fclose(in);
    if (!read_ok || envelope.empty()) {
        fprintf(stderr, "%s: cannot read the envelope\n", argv[1]);
        return 1;
    }
    char* text = get_ydb_str(envelope.data(), static_cast<uint32_t>(envelope.size()));
    if (!text) {
        fprintf(stderr, "%s: the envelope does not open\n", argv[1]);
        return 1;
    }
    const size_t len = strlen(text);
    const bool written = fwrite(text, 1, len, stdout) == len && fflush(stdout) == 0;
    free(text);
    if (!written) {
        perror("write");
        return 1;
    }
    return 0;
}
