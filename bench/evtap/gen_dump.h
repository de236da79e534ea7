// Deterministic event tables and dump files for the parse-mode benchmark:
// a few hundred event ids with 2 to 6 fields, enums, CR-space and data
// choosers, "NA" and CR-space access events; dumps with timestamp events at
// most every half chunk (the 7-bit counter wraps between them), small
// disorder inside the window, lost bits, sync events and, optionally, a
// share of ids the tables do not know.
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
};

// Writes enum.csv, filter.csv and event.csv for the family into `dir`.
bool gen_tables(trc_vtx_device_enum dev, const std::string& dir);
// Writes the dump; returns false with a message on standard error.
bool gen_dump(const GenDumpSpec& spec, const std::string& path);
// Byte offset of the first event word in a dump of the family.
uint64_t gen_dump_events_offset(trc_vtx_device_enum dev);

#endif
