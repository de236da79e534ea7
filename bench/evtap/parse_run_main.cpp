// evtap_parse_run: the parse road of evtap (its start-up, output checks and
// parse_trc_dump) on a dump with the event tables of a folder, which the
// program itself never takes; the benchmark runs it as a process of its own.
//   evtap_parse_run DUMP TABLE_DIR FLAGS [OUT_FILE]
// FLAGS: letters of c (CSV), t (timestamp events), r (raw), h (hexadecimal
// timestamps), d (delta), R (real time), or "-" for none.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trc_output.h"
#include "trc_parser.h"
#include "trc_print.h"
#include "trc_utils.h"

static void check_stdout_at_exit() {
    if (trc_stdout_check() != TRC_RET_OK) {
        trc_print_error("%s\n", trc_get_err_msg());
        _exit(1);
    }
}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s DUMP TABLE_DIR FLAGS [OUT_FILE]\n", argv[0]);
        return 2;
    }
    if (trc_open_std_descriptors() != TRC_RET_OK) {
        return 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    atexit(check_stdout_at_exit);
    const std::string dir = argv[2];
    const std::string en = dir + "/enum.csv";
    const std::string fi = dir + "/filter.csv";
    const std::string ev = dir + "/event.csv";
    const std::string log = dir + "/trc_run.log";
    const char* flags = argv[3];
    trc_vtx_parser_cfg cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.is_csv = strchr(flags, 'c') != nullptr;
    cfg.print_ts = strchr(flags, 't') != nullptr;
    cfg.print_raw = strchr(flags, 'r') != nullptr;
    cfg.print_ts_decimal = strchr(flags, 'h') == nullptr;
    cfg.print_delta = strchr(flags, 'd') != nullptr;
    cfg.print_real_ts = strchr(flags, 'R') != nullptr;
    cfg.enum_csv_path = en.c_str();
    cfg.filter_csv_path = fi.c_str();
    cfg.event_csv_path = ev.c_str();
    trc_vtx_trace_lib_set_log_file(log.c_str());
    int rc = parse_trc_dump(argv[1], &cfg, argc == 5 ? argv[4] : nullptr);
    trc_vtx_trace_lib_close_log_file(1);
    return rc;
}
