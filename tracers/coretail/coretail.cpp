// The program around the reader: start-up, the stop signals, the polling
// loop and its end conditions, and the check of standard output.
#include "coretail.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "cmd_pars.h"
#include "xtrace.h"

ct_run_t ct;
volatile sig_atomic_t received_signal = 0;

namespace {

// Set once a notice could not be written to a closed pipe: that write
// raised SIGPIPE again, and writing its notice would raise another, for ever.
volatile sig_atomic_t g_pipe_notice_failed = 0;

// Stop signals, in the order their handlers are installed.
constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGTERM};
constexpr char kPropeller[] = {'|', '/', '-', '\\'};
constexpr unsigned long kIdleEnd = 20000;

void real_sleep(unsigned long usec) { usleep(static_cast<useconds_t>(usec)); }

// The handler may only use async-signal-safe calls: the notice is built by
// hand and written with write(2).
void write_notice(int signum) {
    char buf[64];
    size_t n = 0;
    if (signum == SIGINT) {
        static const char text[] = "\nReceived User ^C. Stopping\n";
        memcpy(buf, text, sizeof text - 1);
        n = sizeof text - 1;
    } else {
        static const char head[] = "\nReceived signal ";
        static const char tail[] = ". Stopping\n";
        memcpy(buf, head, sizeof head - 1);
        n = sizeof head - 1;
        char digits[12];
        size_t nd = 0;
        unsigned v = static_cast<unsigned>(signum);
        do {
            digits[nd++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && nd < sizeof digits);
        while (nd) buf[n++] = digits[--nd];
        memcpy(buf + n, tail, sizeof tail - 1);
        n += sizeof tail - 1;
    }
    const int saved = errno;
    if (signum == SIGPIPE && g_pipe_notice_failed) return;
    if (write(ct.notice_fd, buf, n) < 0 && errno == EPIPE) g_pipe_notice_failed = 1;
    errno = saved;
}

void install_handlers() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigint_func;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a sleep the signal interrupts ends early.
    for (int s : kStopSignals) sigaction(s, &sa, nullptr);
}

bool descriptor_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Descriptors 0 to 2 open, so that no file this program opens takes their
// place and receives its output.
void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (descriptor_closed(fd)) {
            const int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
    }
}

// Flushes the output; false once a write of it has failed, with the
// error of the first failure kept for the closing message.
bool output_ok() {
    errno = 0;
    if (fflush(ct.out) == 0 && !ferror(ct.out)) return true;
    if (!ct.out_errno) ct.out_errno = errno;
    return false;
}

int polling_loop() {
    zpu_context_t& zc = ct.zc;
    const config_flags_t& fl = ct.config.flags;
    int r = 0;
    for (;;) {
        if (received_signal) return r;
        if (!sys_enabled()) return 5;
        r = trace();
        if (r == 0 && !fl.wait && zc.usleep_delay == kIdleEnd) return 0;
        if (zc.usleep_delay == 0) continue;
        // What was printed reaches the reader before the wait; output that
        // cannot be written ends the run instead of tracing into nothing.
        if (!output_ok()) return 1;
        ct.sleep_us(zc.usleep_delay);
        if (fl.wait && !fl.no_propeller) {
            fputc(kPropeller[ct.p_ind], ct.out);
            ct.p_ind = (ct.p_ind + 1) % 4;
            fputc('\r', ct.out);
            if (!output_ok()) return 1;
        }
    }
}

}  // namespace

[[noreturn]] void ct_exit(int status) { throw ct_exit_t{status}; }

void sigint_func(int signum) {
    received_signal = signum;
    write_notice(signum);
}

void ct_reset() {
    config_t& c = ct.config;
    c = config_t{};
    c.zpu_n = -1;
    c.dev_n = -1;
    c.dev_id = 0;
    c.ir_name = nullptr;
    c.cr_dev = "/dev/qdt/zv4099_pci_cr0";
    c.mem_dev = nullptr;
    c.flags = config_flags_t{};
    c.flags.nomap = 1;
    c.flags.have_ddr = 1;
    c.device_types = CT_DEVICE_TYPES;
    ct.inform_flag = 0;
    ct.dm = query_debug_msg_t{};
    ct.mf_cr = nullptr;
    ct.g_hma = nullptr;
    memset(ct.memdev_string, 0, sizeof ct.memdev_string);
    ct.zc = zpu_context_t{};
    ct.fw_size = 0;
    ct.trc_msg_size = 0;
    ct.physad_h.clear();
    ct.physad_l.clear();
    ct.physad_valid.clear();
    ct.have_tables = false;
    ct.f_mem = -1;
    ct.map_addr = nullptr;
    ct.map_len = 0;
    ct.p_ind = 0;
    ct.out_errno = 0;
    ct.out = stdout;
    ct.err = stderr;
    ct.notice_fd = STDOUT_FILENO;
    ct.out_is_tty = isatty(STDOUT_FILENO) != 0;
    ct.sleep_us = real_sleep;
    received_signal = 0;
    g_pipe_notice_failed = 0;
}

int coretail_run(int argc, char** argv) {
    try {
        xtrace_init(ct.out_is_tty);
        int rc = parse_argv(argc, argv);
        if (rc != 0) return ct.inform_flag ? 0 : 255;
        if ((rc = init_tlcr()) != 0) return rc;
        if (ct.config.flags.set_mask) cmd_if_set_debug_mask(ct.config.trace_mask);
        if (!sys_enabled()) return 5;
        install_handlers();
        rc = ct.config.flags.nomap ? mmap_zpu_nsi() : mmap_zpu();
        if (rc != 0) return rc < 0 ? 255 : rc;
        print_header();
        if (ct.config.flags.dump_trc_buf) {
            dump_trace_buf();
            return 0;
        }
        if (!sys_enabled()) return 5;
        trace_start();
        return polling_loop();
    } catch (const ct_exit_t& e) {
        return e.status;
    }
}

int coretail_finish(int status) {
    // The output is the product: a write that failed (a full disk, a closed
    // pipe) must not end in status 0.
    if (!output_ok()) {
        if (ct.out_errno) {
            fprintf(ct.err, "coretail: error writing standard output: %s\n", strerror(ct.out_errno));
        } else {
            fprintf(ct.err, "coretail: error writing standard output\n");
        }
        if (status == 0) status = 1;
    }
    return status;
}

int coretail_main(int argc, char** argv) {
    // The messages are the product: with nowhere to print them, the run
    // fails before it touches the device, the help and version included.
    const bool out_closed = descriptor_closed(STDOUT_FILENO);
    ensure_standard_descriptors();
    if (out_closed) {
        fputs("coretail: Standard output is closed\n", stderr);
        return 1;
    }
    ct_reset();
    return coretail_finish(coretail_run(argc, argv));
}
