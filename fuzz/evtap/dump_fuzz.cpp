// Any bytes as a dump file: the loader with every check, then the parser
// with the family's built-in tables over whatever it accepted, in text,
// CSV and raw + delta + real-time forms. The input is written to an
// in-memory file and opened by its path, as the program opens a dump.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "trc_event_db.h"
#include "trc_trace_dump.h"
#include "trc_vtx_parser.h"

static FILE* g_null = nullptr;
static trc_event_db* g_db[TRC_VTX_DEV_UNKNOWN] = {};

static uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_null == nullptr) {
        g_null = fopen("/dev/null", "w");
        // The parser announces the frequency on standard output.
        if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    }
    // wdl has no event layout and ends the process by design: not a finding.
    if (size >= 32 && be32(data + 28) == TRC_VTX_DEV_WDL) return 0;
    int fd = memfd_create("dump", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    trc_dump* dump = trc_dump_load_file(path.c_str());
    close(fd);
    if (dump == nullptr) return 0;
    const tools_evtap_dump_header* h = &dump->dump_header.static_header;
    const trc_vtx_device_enum dev = static_cast<trc_vtx_device_enum>(h->vtx_device_type);
    if (g_db[dev] == nullptr) {
        g_db[dev] = trc_event_db_load_csv(dev, nullptr, nullptr, nullptr, 1);
    }
    if (g_db[dev] != nullptr) {
        for (int form = 0; form < 3; ++form) {
            trc_vtx_parser_cfg cfg;
            memset(&cfg, 0, sizeof(cfg));
            cfg.mode = TRC_PARSER_MODE_OFFLINE;
            cfg.dev_freq = h->dev_freq;
            cfg.ts_event_id = h->ts_event_id;
            cfg.vtx_dev = dev;
            cfg.is_csv = form == 1;
            cfg.print_ts = 1;
            cfg.print_raw = form == 2;
            cfg.print_delta = form == 2;
            cfg.print_real_ts = form == 2 && h->dev_freq != 0;
            cfg.print_ts_decimal = form == 0;
            trc_vtx_parser* p = trc_vtx_parser_init(&cfg, g_db[dev], &dump->dump_header);
            if (p == nullptr) break;
            trc_vtx_parser_parse_offline(p, dump->events, h->event_num, g_null);
            trc_vtx_parser_destroy(p);
        }
    }
    trc_dump_destroy(dump);
    return 0;
}
