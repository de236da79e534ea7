// The collector is not part of this build yet: its road ends with a clear
// error line. The dump-file parser lives in the library (trc_parser).
#include "evtap_modes.h"

#include "trc_print.h"

int start_collector(const char*, trc_trace_mode_enum, trc_mem_access_enum, int, const char*, uint32_t, uint32_t, int,
                    int, int, int, int, int, int, int, int, const char*, const char*, const char*, const char*,
                    const char*)
{
    trc_print_error("Collector mode is not available in this build of evtap\n");
    return 1;
}

void stop_collector() {}
