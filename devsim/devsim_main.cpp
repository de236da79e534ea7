// devsim: serves the remote register-access protocol for simulated devices
// on a loopback address, over TCP and UDP on one port.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devsim.h"
#include "mailbox_regs.h"
#include "models/hw_tracer.h"
#include "remote_server.h"
#include "scenarios/event_log.h"
#include "scenarios/scenarios.h"

namespace {

// Turns the command line into server options and a list of named devices, builds those devices,
// then blocks in the server until a signal stops it. Order matters in main: options are parsed in
// full first, log files are opened before the hooks that write to them are installed, and the port
// is printed only after start() has succeeded. Exit status 2 stands for a rejected option or
// value, 1 for a file or server failure. The signal handler can take no context argument, so it
// reaches the server through this pointer.
devsim::RemoteServer* g_server = nullptr;

// The pointer is set only between a successful start() and the return of run(), so the null test
// covers a signal that arrives during shutdown.
void on_signal(int) {
    if (g_server) g_server->stop();
}

void usage(FILE* out) {
    fprintf(out,
            "Usage: devsim [--port N] [--listen ADDR [--netns NAME]] [--device NAME=PERSONALITY]...\n"
            "              [--i2c-targets A,B,...] [--version-reply 1.1|1.2|2.0|error|garbage|none]\n"
            "              [--malformed MODE] [--transcript FILE] [--scenario NAME] [--event-log FILE]\n"
            "              [--tracer-log FILE]\n"
            "Prints the bound port on its first line, then serves until SIGINT or SIGTERM.\n"
            "Listens on 127.0.0.1; another address only inside the network namespace NAME.\n"
            "Without --device every personality is served under its own name.\n"
            "--tracer-log FILE writes every event a device's tracer stores (\"DEVICE 0x%%016llX\"), and\n"
            "\"DEVICE idle\" when a scenario's bursts are over and read.\n"
            "Personalities:");
    for (const auto& p : devsim::personalities()) fprintf(out, " %s", p.name.c_str());
    fprintf(out, "\nMalformed-reply modes:");
    for (const auto& m : devsim::malformed_modes()) fprintf(out, " %s", m.c_str());
    fprintf(out,
            "\nScenarios (fill the device of their personality; --event-log FILE writes what a client\n"
            "did to the command interface of a Norrel device):\n");
    for (const auto& sc : devsim::scenarios()) fprintf(out, "  %s: %s\n", sc.name.c_str(), sc.description.c_str());
}

// Leaves *out untouched on failure. errno is cleared first because strtoul sets it on overflow but
// does not reset it on success. The *e test refuses trailing text such as "80x", and the *s test
// refuses an empty string, which would otherwise convert to 0.
bool parse_u16(const char* s, u_int16_t* out) {
    char* e = nullptr;
    errno = 0;
    unsigned long v = strtoul(s, &e, 10);
    if (!*s || *e || errno || v > 65535) return false;
    *out = static_cast<u_int16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    devsim::ServerOptions opts;
    std::vector<std::pair<std::string, std::string>> devices;
    // Used only when --i2c-targets is absent: the option replaces this list and does not extend
    // it.
    std::vector<u_int8_t> targets = {0x50, 0x51};
    const devsim::Scenario* scenario = nullptr;
    std::string event_log_path;
    std::string tracer_log_path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument by advancing the loop index. After a call argv[i] is
        // therefore the value itself, which the error messages further down rely on. A missing
        // value ends the process here, so callers need no null check.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "devsim: %s needs a value\n", a.c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--port") {
            if (!parse_u16(value(), &opts.port)) {
                fprintf(stderr, "devsim: bad port: %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--listen") {
            opts.listen = value();
        } else if (a == "--netns") {
            opts.netns = value();
        } else if (a == "--device") {
            std::string d = value();
            // Splitting at the last '=' lets the device name itself contain one: "a=b=P" gives the
            // name "a=b" and the personality "P". An '=' in first position would leave an empty
            // name and is refused.
            size_t eq = d.rfind('=');
            if (eq == std::string::npos || eq == 0 || !devsim::find_personality(d.substr(eq + 1))) {
                fprintf(stderr, "devsim: --device wants NAME=PERSONALITY with a known personality: %s\n", d.c_str());
                return 2;
            }
            devices.emplace_back(d.substr(0, eq), d.substr(eq + 1));
        } else if (a == "--i2c-targets") {
            // Clearing on each use means that a repeated option starts over. An empty value leaves
            // the list empty, so the devices get no targets.
            targets.clear();
            std::string list = value();
            size_t pos = 0;
            // The bound is <= so that a trailing comma yields one more, empty item, which is then
            // refused. Base 0 takes hex and decimal alike: "0x50,81" adds 0x50 and 0x51. Values
            // above 0x7f do not fit a 7-bit I2C address.
            while (pos <= list.size() && !list.empty()) {
                size_t comma = list.find(',', pos);
                std::string t = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                char* e = nullptr;
                unsigned long v = strtoul(t.c_str(), &e, 0);
                if (t.empty() || *e || v > 0x7f) {
                    fprintf(stderr, "devsim: bad I2C address: %s\n", t.c_str());
                    return 2;
                }
                targets.push_back(static_cast<u_int8_t>(v));
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
        } else if (a == "--version-reply") {
            opts.version_reply = value();
            const std::string& v = opts.version_reply;
            if (v != "1.1" && v != "1.2" && v != "2.0" && v != "error" && v != "garbage" && v != "none") {
                fprintf(stderr, "devsim: bad --version-reply: %s\n", v.c_str());
                return 2;
            }
        } else if (a == "--malformed") {
            opts.malformed = value();
        } else if (a == "--transcript") {
            opts.transcript = value();
        } else if (a == "--scenario") {
            scenario = devsim::find_scenario(value());
            if (!scenario) {
                fprintf(stderr, "devsim: unknown scenario: %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--event-log") {
            event_log_path = value();
        } else if (a == "--tracer-log") {
            tracer_log_path = value();
        } else {
            fprintf(stderr, "devsim: unknown option: %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (devices.empty()) {
        for (const auto& p : devsim::personalities()) devices.emplace_back(p.name, p.name);
    }
    // unique_ptr does not run its deleter on a null pointer, so fclose is called only if the file
    // was opened.
    std::unique_ptr<FILE, int (*)(FILE*)> event_file(nullptr, fclose);
    std::shared_ptr<devsim::EventLog> event_log;
    if (!event_log_path.empty()) {
        event_file.reset(fopen(event_log_path.c_str(), "w"));
        if (!event_file) {
            fprintf(stderr, "devsim: cannot write %s: %s\n", event_log_path.c_str(), strerror(errno));
            return 1;
        }
        event_log = std::make_shared<devsim::EventLog>(event_file.get(), devsim::mbox::kDefaultMailbox);
        opts.observer = [event_log, event_log_path](const std::string& req, const std::string& reply) {
            // Comparing the error state before and after the call reports a failure once, at the
            // request where it first appears, and not again for each later request.
            const bool failed_before = !event_log->error().empty();
            event_log->observe(req, reply);
            if (!failed_before && !event_log->error().empty()) {
                fprintf(stderr, "devsim: cannot write the event log %s: %s\n", event_log_path.c_str(),
                        event_log->error().c_str());
            }
        };
    }
    // Declared ahead of the server, so the file is closed only after the server object has been
    // destroyed. The hooks installed below keep the raw pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> tracer_file(nullptr, fclose);
    // One mutex shared by the hooks of all devices keeps their lines whole in the common file. The
    // hooks hold it by shared_ptr, so it lives as long as any of them.
    auto tracer_mu = std::make_shared<std::mutex>();
    if (!tracer_log_path.empty()) {
        tracer_file.reset(fopen(tracer_log_path.c_str(), "w"));
        if (!tracer_file) {
            fprintf(stderr, "devsim: cannot write %s: %s\n", tracer_log_path.c_str(), strerror(errno));
            return 1;
        }
    }
    devsim::RemoteServer server(opts);
    for (const auto& d : devices) {
        // The dereference relies on earlier checks: each personality name here either passed
        // find_personality during parsing or came from personalities() itself.
        auto dev = std::make_shared<devsim::Device>(*devsim::find_personality(d.second));
        // A long-running server keeps its counters but no access log.
        dev->set_log_enabled(false);
        for (u_int8_t t : targets) dev->add_i2c_target(t);
        // A scenario touches only devices of its own personality. If several devices have it, each
        // is filled; if none has, the scenario has no effect here.
        if (scenario && scenario->personality == d.second) scenario->fill(*dev);
        if (FILE* tf = tracer_file.get()) {
            // One line per event, written at once: a test waits on them.
            const std::string name = d.first;
            // The name is captured by value because the loop variable is gone by the time events
            // arrive. A word 0x1f on device "a" is written as "a 0x000000000000001F".
            devsim::tracer_observe(*dev, [tf, tracer_mu, name](const devsim::TracerRecord& r, bool) {
                std::lock_guard<std::mutex> g(*tracer_mu);
                fprintf(tf, "%s 0x%016llX\n", name.c_str(), static_cast<unsigned long long>(r.word));
                fflush(tf);
            });
            devsim::tracer_notify_idle(*dev, [tf, tracer_mu, name]() {
                std::lock_guard<std::mutex> g(*tracer_mu);
                fprintf(tf, "%s idle\n", name.c_str());
                fflush(tf);
            });
        }
        server.add_device(d.first, dev);
    }
    // Opening for writing empties an earlier transcript and makes an unwritable path fail before
    // the server starts listening.
    if (!opts.transcript.empty()) {
        FILE* f = fopen(opts.transcript.c_str(), "wb");
        if (!f) {
            fprintf(stderr, "devsim: cannot write %s: %s\n", opts.transcript.c_str(), strerror(errno));
            return 1;
        }
        fclose(f);
    }
    // start() returns 0 or an errno value. EINVAL maps to the status used for bad options,
    // anything else to 1.
    if (int err = server.start()) {
        fprintf(stderr, "devsim: %s\n", server.error().c_str());
        return err == EINVAL ? 2 : 1;
    }
    // Set before the handlers are installed, so a handler that runs finds the server.
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, a write to a connection the client has closed fails with EPIPE and
    // does not kill the process.
    signal(SIGPIPE, SIG_IGN);
    // Printed after the handlers are in place, so a parent may send a signal as soon as it has
    // read the port. The flush is needed because stdout is fully buffered on a pipe and run() does
    // not return until the end.
    printf("%u\n", server.port());
    fflush(stdout);
    server.run();
    g_server = nullptr;
    // The event log is part of what this run produced: a log that went
    // short fails the run.
    if (event_log) {
        // The error is read after finish(), so that one recorded during that call counts too.
        event_log->finish();
        if (!event_log->error().empty()) return 1;
    }
    return 0;
}
