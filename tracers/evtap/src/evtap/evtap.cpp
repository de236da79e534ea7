// evtap: configures the hardware event tracer and collects its events, or
// parses a dump file (--parse).
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_info.h"
#include "cmdline.h"
#include "evtap.h"
#include "evtap_modes.h"
#include "evtap_signals.h"
#include "trc_output.h"
#include "trc_print.h"
#include "trc_traces.h"
#include "trc_types.h"
#include "trc_utils.h"

#define EVTAP_TOOL_NAME "evtap"
#define EVTAP_RUN_LOG "trc_run.log"

struct gengetopt_args_info arginfo;

void print_version() {
    char line[256];
    snprintf(line, sizeof(line), "%s, %s, built on %s, %s. Git SHA Hash: %s", EVTAP_TOOL_NAME,
             TOOLSET_NAME " " TOOLSET_VERSION, TOOLSET_BUILD_DATE, TOOLSET_BUILD_TIME, TOOLSET_GIT_SHA);
    trc_print_info(arginfo.csv_mode_flag, "%s\n", line);
}

int check_args(const struct gengetopt_args_info* args) {
    if (args->version_given || args->parse_given || (args->device_given && (args->cfg_given || args->snapshot_given))) {
        return 0;
    }
    trc_print_error("Missing qdt device/cfg file\n");
    return 1;
}

static const char* yes_no(int flag) { return flag ? "YES" : "NO"; }

// The banner with the activation mode and memory-access method given as
// texts.
static void print_banner(const struct gengetopt_args_info* args, const char* mode, const char* access) {
    int csv = args->csv_mode_flag;
    trc_print_info(csv, "Tracer Configuration:\n");
    trc_print_info(csv, "=====================\n");
    trc_print_info(csv, "Mode                                      : Collector\n");
    trc_print_info(csv, "Activation Mode                           : %s\n", mode);
    trc_print_info(csv, "Memory Access Method                      : %s\n", access);
    trc_print_info(csv, "Configuration File Path                   : %s\n", args->cfg_given ? args->cfg_arg : "NA");
    trc_print_info(csv, "Output file (Trace File) Path             : %s\n", args->trc_file_arg);
    trc_print_info(csv, "User Buffer Size                          : %s[MBytes]\n",
                   args->buf_size_given ? args->buf_size_orig : "NA");
    trc_print_info(csv, "Use Stream Mode                           : %s\n", yes_no(args->stream_flag));
    trc_print_info(csv, "Configure Only                            : %s\n", yes_no(args->config_only_flag));
    trc_print_info(csv, "Only Snapshot (Skip Configuration Stage)  : %s\n", yes_no(args->snapshot_flag));
    trc_print_info(csv, "Continuous fill                           : %s\n", yes_no(args->continuous_fill_flag));
    trc_print_info(csv, "Print timestamp in [hh:mm:ss:nsec] format : %s\n", yes_no(args->real_ts_flag));
    trc_print_info(csv, "Output file for streaming                 : %s\n",
                   args->print_file_given ? args->print_file_arg : "STDOUT");
    trc_print_info(csv, "Delay between samples                     : %ld[usec]\n",
                   static_cast<long>(args->sample_delay_arg));
    trc_print_info(csv, "===============================================\n");
}

static const char* mode_text(trc_trace_mode_enum mode) {
    return mode == TRC_TRACE_MODE_UNKNOWN ? "NA" : trc_trace_mode_str(mode);
}

static const char* access_text(trc_mem_access_enum access) {
    return access == TRC_MEM_ACCESS_UNKNOWN ? "NA" : TRC_MEM_access_str(access);
}

void print_collector_mode_configuration(const struct gengetopt_args_info* args) {
    print_banner(args, args->mode_given ? mode_text(static_cast<trc_trace_mode_enum>(args->mode_arg)) : "NA",
                 args->mem_access_given ? access_text(static_cast<trc_mem_access_enum>(args->mem_access_arg)) : "NA");
}

// The collector's banner, once the tracer has resolved the family defaults:
// it names the mode and the method the run uses.
static void print_resolved_collector_banner(trc_trace_mode_enum mode, trc_mem_access_enum access) {
    print_banner(&arginfo, mode_text(mode), access_text(access));
}

// Whether the --buf_size text is a number that the option's type holds
// (a larger one is cut to its low bits).
static bool buf_size_fits(const struct gengetopt_args_info* args) {
    char* end = nullptr;
    errno = 0;
    const long long typed = strtoll(args->buf_size_orig, &end, 0);
    return errno == 0 && typed == args->buf_size_arg;
}

// Parser mode has no banner.
void print_parser_mode_configuration(const struct gengetopt_args_info*) {}

void print_devices_list() {
    for (int d = TRC_VTX_DEV_FERROX; d < TRC_VTX_DEV_UNKNOWN; ++d) {
        trc_print_info(arginfo.csv_mode_flag, "%d - %s\n", d, trc_vtx_device_str(static_cast<trc_vtx_device_enum>(d)));
    }
}

int create_dir(const char* path) { return mkdir(path, 0755) == 0 ? 0 : 1; }

int is_dir_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? 1 : 0;
}

// Registers the tracer's trace modules; with TTRACE_HELP set the trace
// facility prints its ini template and the program ends with 1.
void tt_reg_evtap() {
    tt_reg_tracer(ctxt);
    if (ttrace_ui() != 0) {
        exit(1);
    }
}

// Whether the run's product (the event lines, or the dump) would go to a
// standard descriptor that was closed when the program started, where it
// would be lost; then says so on standard error.
static bool product_is_lost(const struct gengetopt_args_info* args) {
    const char* print_file = args->print_file_given ? args->print_file_arg : nullptr;
    const char* target = print_file;
    if (args->version_flag) {
        target = nullptr;  // the version text is all it prints
    } else if (!args->parse_flag) {
        if (args->config_only_flag && !args->snapshot_flag) {
            return false;  // configures the tracer and collects nothing
        }
        target = args->stream_flag ? print_file : args->trc_file_arg;
    }
    static const char* const names[] = {"Standard input", "Standard output", "Standard error"};
    const int fd = trc_output_closed_std(target);
    if (fd < 0) {
        return false;
    }
    trc_print_error_stderr("%s is closed: the output would be lost\n", names[fd]);
    return true;
}

static int run_parser_mode(struct gengetopt_args_info* args) {
    const char* print_file = args->print_file_given ? args->print_file_arg : nullptr;
    trc_vtx_parser_cfg cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.is_csv = args->csv_mode_flag;
    cfg.print_ts = args->print_ts_flag;
    cfg.print_raw = args->print_raw_flag;
    cfg.print_ts_decimal = strcmp(args->ts_format_arg, "dec") == 0;
    cfg.print_delta = args->print_delta_flag;
    cfg.print_real_ts = args->real_ts_flag;
    int rc = parse_trc_dump(args->input_arg, &cfg, print_file);
    if (rc != 0) {
        trc_print_error("Failed to parse events\n");
    }
    return rc;
}

// Whether standard output carries the run's product, so that losing any of
// it fails the run: the event lines of a parse or of a stream without an
// output file. A recording's product is its dump file, a stream's with
// --print_file that file: messages that cannot be shown lose nothing of it.
static bool g_stdout_is_product = true;

static int run_collector_mode(struct gengetopt_args_info* args) {
    trc_install_collector_signal_handlers();
    g_stdout_is_product = args->stream_flag && !args->print_file_given;
    if (!args->mode_given) {
        args->mode_arg = static_cast<enum enum_mode>(TRC_TRACE_MODE_UNKNOWN);
    }
    if (!args->mem_access_given) {
        args->mem_access_arg = static_cast<enum enum_mem_access>(TRC_MEM_ACCESS_UNKNOWN);
    }
    uint32_t buf_size_mb = 0xFFFFFFFFu;
    if (args->buf_size_given) {
        // A size in megabytes is a positive number.
        const bool fits = buf_size_fits(args);
        if (!fits || args->buf_size_arg <= 0) {
            print_collector_mode_configuration(args);
            if (fits) {
                trc_print_error("Illegal buffer size: %d\n", args->buf_size_arg);
            } else {
                trc_print_error("Illegal buffer size: %s\n", args->buf_size_orig);
            }
            return 1;
        }
        buf_size_mb = static_cast<uint32_t>(args->buf_size_arg);
    } else {
        args->buf_size_arg = -1;
    }
    const char* print_file = args->print_file_given ? args->print_file_arg : nullptr;
    set_collector_banner(print_resolved_collector_banner);
    int rc = start_collector(args->device_arg, static_cast<trc_trace_mode_enum>(args->mode_arg),
                             static_cast<trc_mem_access_enum>(args->mem_access_arg), args->csv_mode_flag, args->cfg_arg,
                             buf_size_mb, static_cast<uint32_t>(args->sample_delay_arg), args->continuous_fill_flag,
                             args->stream_flag, args->print_ts_flag, args->print_raw_flag,
                             strcmp(args->ts_format_arg, "dec") == 0, args->print_delta_flag, args->real_ts_flag,
                             args->config_only_flag, args->snapshot_flag, nullptr, nullptr, nullptr, print_file,
                             args->trc_file_arg);
    if (rc != 0) {
        trc_print_error("Failed to collect events\n");
        return 1;
    }
    return 0;
}

// Every way out of the program (the option parser and --help end it with
// exit) passes here: output that standard output lost fails the run.
static bool g_options_parsed = false;

static void trc_check_stdout_at_exit() {
    // An exit from within the option parser printed the help text (or an
    // option error, which ends with 1 anyway): standard output was its product.
    if (!g_options_parsed && trc_output_closed_std(nullptr) == STDOUT_FILENO) {
        trc_print_error_stderr("Standard output is closed: the output would be lost\n");
        _exit(1);
    }
    if (trc_stdout_check() != TRC_RET_OK && g_stdout_is_product) {
        trc_print_error("%s\n", trc_get_err_msg());
        _exit(1);
    }
}

int main(int argc, char* argv[]) {
    if (trc_open_std_descriptors() != TRC_RET_OK) {
        return 1;
    }
    trc_install_signal_handlers();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    atexit(trc_check_stdout_at_exit);

    cmdline_parser(argc, argv, &arginfo);
    g_options_parsed = true;
    g_signal_csv_mode = arginfo.csv_mode_flag;

    trc_vtx_trace_lib_set_log_file(EVTAP_RUN_LOG);

    int rc;
    if (arginfo.version_flag) {
        rc = product_is_lost(&arginfo) ? 1 : 0;
        if (rc == 0) {
            print_version();
        }
    } else if (check_args(&arginfo) != 0 || product_is_lost(&arginfo)) {
        rc = 1;
    } else if (arginfo.parse_flag) {
        rc = run_parser_mode(&arginfo);
    } else {
        rc = run_collector_mode(&arginfo);
    }

    trc_vtx_trace_lib_close_log_file(1);
    cmdline_parser_free(&arginfo);
    return rc;
}
