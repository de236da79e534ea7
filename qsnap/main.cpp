// qsnap program entry: trace registration, options, opening and identifying
// the device, the family's hardware access, the dump, and the close
// sequence, with the exit codes of the tool (0 done, 1 error, 2 SIGINT).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "cmdline_parser.h"
#include "config.h"
#include "dump.h"
#include "hw_access_factory.h"
#include "qsnap_common.h"
#include "qsnap_exception.h"

using namespace QSnap;

// The program's one hardware-access object, published before the device
// context is opened so that an interrupt can release what it holds.
HwAccess* hwAccess = nullptr;

namespace {

// Set once the device kind is known to belong to a family the tool serves;
// the interrupt path touches no register of any other kind.
volatile sig_atomic_t g_supported_family = 0;

void sighandler(int sig) {
    if (sig != SIGINT) {
        return;
    }
    // Nothing may leave a signal handler: every outcome ends with 2.
    try {
        if (hwAccess) {
            printf("-I- qsnap caught SIGINT\n");
            if (g_supported_family) {
                // Closing the context access gives back its own lock, then
                // what is left is given back (the memory gateway's): each
                // lock once. Over the remote protocol a request made here
                // may read the reply of the request it interrupted and look
                // failed though the device did it; a second try could free a
                // lock another agent has taken since.
                hwAccess->closeDeviceContext();
                hwAccess->releaseOwnSemaphores();
            }
        }
    } catch (...) {
    }
    fflush(stdout);
    _exit(2);
}

// Descriptors 0 to 2 are the standard streams whatever the caller left
// closed: /dev/null stands in for a missing one, so that no descriptor this
// run opens (a device, a socket, a log) takes the place of one of them.
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

// The dump is the product: output that could not all be written makes the
// run fail, with the reason on standard error.
int checkOutput(int rc) {
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    const int err = errno;
    if (flushed && !ferror(stdout)) {
        return rc;
    }
    fprintf(stderr, "-E- Failed to write the output: %s\n", err ? strerror(err) : "write error");
    return rc ? rc : 1;
}

// Runs `step`; prints the failure as "-E- %s" and returns false when it
// throws. A scan the device refused altogether is told on standard error,
// beside the scan's own output.
template <class F>
bool guarded(F step) {
    try {
        step();
        return true;
    } catch (QsnapException& e) {
        fprintf(e.kind() == QsnapException::SCAN_REFUSED ? stderr : stdout, "-E- %s\n", e.what_s());
    } catch (std::exception& e) {
        printf("-E- %s\n", e.what());
    }
    return false;
}

// Publishes the hardware-access object to the interrupt path for as long as
// it lives; on the way out, whatever the path, gives back every lock a read
// of it still holds.
class Published {
public:
    explicit Published(HwAccess* access) { hwAccess = access; }
    ~Published() {
        try {
            hwAccess->releaseOwnSemaphores();
        } catch (...) {
        }
        hwAccess = nullptr;
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;
};

int closeAll(mfile* mf, bool failed) {
    bool ok = guarded([] {
        hwAccess->closeDeviceContext();
        hwAccess->closeDeviceMemoryAccess();
    });
    mclose(mf);
    ttrace_stop();
    return (failed || !ok) ? 1 : 0;
}

int run(int argc, char** argv) {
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

    mfile* mf = mopen(config.devicePath.c_str());
    if (!mf) {
        printf("-E- Failed to open device (%s): %s\n", config.devicePath.c_str(), strerror(errno));
        ttrace_stop();
        return 1;
    }
    dm_dev_id_t devType = DeviceEndMarker;
    u_int32_t hwId = 0;
    u_int32_t hwRev = 0;
    if (dm_get_device_id(mf, &devType, &hwId, &hwRev) != 0) {
        printf("-E- Failed to get device id\n");
        mclose(mf);
        ttrace_stop();
        return 1;
    }
    config.devType = devType;
    if (!inbandAccessAllowed(mf->tp, devType)) {
        printf("-E- qsnap over inband device is not supported.\n");
        mclose(mf);
        ttrace_stop();
        return 1;
    }
    if (!guarded([&] { config.checkConfig(); })) {
        mclose(mf);
        ttrace_stop();
        return 1;
    }
    g_supported_family = supportedFamily(devType) ? 1 : 0;
    std::unique_ptr<HwAccess> access = createHwAccess(devType);
    Published published(access.get());
    Dump dump(hwAccess, &config);
    if (!guarded([&] {
            hwAccess->openDeviceContext(mf);
            if (devType != DeviceBrask) {
                hwAccess->openDeviceMemoryAccess(mf);
            }
        })) {
        // The context access did not open: the process ends here and closes
        // nothing, leaving the device and the objects as they are.
        exit(checkOutput(1));
    }
    bool failed = !guarded([&] { dump.run(); });
    return closeAll(mf, failed);
}

}  // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    return checkOutput(run(argc, argv));
}
