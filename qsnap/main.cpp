// qsnap program entry: trace registration, option parsing and the exit codes
// of --help, --version and option errors. Device access and the dump are not
// part of this build yet, so a run with valid options ends with an error.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "cmdline_parser.h"
#include "config.h"
#include "qsnap_common.h"

namespace {

void sighandler(int sig)
{
    if (sig == SIGINT) {
        _exit(2);
    }
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGINT, sighandler);

    context_ptr trace_ctx = ttrace_create_context();
    int rc = tt_reg_qsnap_app(trace_ctx);
    if (rc) {
        // The trace facility printed its ini template.
        return rc;
    }
    QSNAP_TRACE_ENTRY();

    Config config;
    CmdLineParser parser(&config);
    int parse_rc = parser.parse(argv, argc);
    if (parse_rc == PARSE_OK_WITH_EXIT) {
        ttrace_stop();
        return 0;
    }
    if (parse_rc == PARSE_ERROR || parse_rc == PARSE_ERROR_SHOW_USAGE) {
        ttrace_stop();
        return 1;
    }

    printf("-E- %s\n", "Dumping is not available in this build of qsnap (no device access)");
    ttrace_stop();
    return 1;
}
