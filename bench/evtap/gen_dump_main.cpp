// evtap_gen_dump: writes a deterministic dump and its event tables.
//   evtap_gen_dump wz|nrl EVENTS UNKNOWN_PERCENT OUT_DIR [builtin]
// writes OUT_DIR/dump.trc, OUT_DIR/enum.csv, OUT_DIR/filter.csv and
// OUT_DIR/event.csv; with "builtin", only OUT_DIR/dump.trc, whose known ids
// are those of the family's built-in tables (what evtap --parse loads).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gen_dump.h"

int main(int argc, char** argv) {
    const bool builtin = argc == 6 && strcmp(argv[5], "builtin") == 0;
    if ((argc != 5 && !builtin) || (strcmp(argv[1], "wz") != 0 && strcmp(argv[1], "nrl") != 0)) {
        fprintf(stderr, "usage: %s wz|nrl EVENTS UNKNOWN_PERCENT OUT_DIR [builtin]\n", argv[0]);
        return 1;
    }
    GenDumpSpec spec;
    spec.dev = strcmp(argv[1], "wz") == 0 ? TRC_VTX_DEV_WZ : TRC_VTX_DEV_NRL;
    spec.events = strtoull(argv[2], nullptr, 0);
    spec.unknown_percent = static_cast<uint32_t>(strtoul(argv[3], nullptr, 0));
    if (spec.events == 0 || spec.events > 0xFFFFFFFFull || spec.unknown_percent > 100) {
        fprintf(stderr, "events must be 1 to 4294967295, unknown percent 0 to 100\n");
        return 1;
    }
    spec.builtin_ids = builtin;
    const std::string dir = argv[4];
    return (builtin || gen_tables(spec.dev, dir)) && gen_dump(spec, dir + "/dump.trc") ? 0 : 1;
}
