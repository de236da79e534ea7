// Deterministic event tables and dump files for the parse-mode benchmark:
// a few hundred event ids with 2 to 6 fields, enums, CR-space and data
// choosers, "NA" and CR-space access events; dumps with timestamp events at
// most every half chunk (the 7-bit counter wraps between them), small
// disorder inside the window, lost bits, sync events and, optionally, a
// share of ids the tables do not know. The dumps take their ids either from
// the generated tables or from the family's built-in tables, the ones the
// program itself loads.
#ifndef BENCH_EVTAP_GEN_DUMP_H
#define BENCH_EVTAP_GEN_DUMP_H

#include <cstdint>
#include <string>

#include "trc_types.h"

struct GenDumpSpec {
    trc_vtx_device_enum dev = TRC_VTX_DEV_WZ;  // wz (with the CR-space block) or nrl
    uint64_t events = 1000000;
    uint32_t unknown_percent = 0;
    uint32_t seed = 1;
    // Ids (and CR-space and data chooser values) of the built-in tables, so
    // that every known event formats; else those of gen_tables.
    bool builtin_ids = false;
};

// Writes enum.csv, filter.csv and event.csv for the family into `dir`.
bool gen_tables(trc_vtx_device_enum dev, const std::string& dir);
// Writes the dump; returns false with a message on standard error.
bool gen_dump(const GenDumpSpec& spec, const std::string& path);
// Byte offset of the first event word in a dump of the family.
uint64_t gen_dump_events_offset(trc_vtx_device_enum dev);

#endif
