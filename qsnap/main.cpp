// qsnap program entry: trace registration, options, opening and identifying
// the device, the family's hardware access, the dump, and the close
// sequence, with the exit codes of the tool (0 done, 1 error, 2 stopped by
// SIGINT, SIGTERM or SIGHUP).
#include <errno.h>
#include <fcntl.h>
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
#include "stop.h"

using namespace QSnap;

// The program's one hardware-access object, published before the device
// context is opened; from then on a signal asks the work to stop instead of
// ending the process, so that what the process holds is given back.
HwAccess* hwAccess = nullptr;

namespace {

bool descriptorClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Descriptors 0 to 2 are the standard streams whatever the caller left
// closed: /dev/null stands in for a missing one, so that no descriptor this
// run opens (a device, a socket, a log) takes the place of one of them.
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (!descriptorClosed(fd)) {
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

void printFailure(const char* text, bool toStderr) {
    // A failure that a stop caused (a wait it cut short) is not one.
    if (!stopCutWork()) {
        fprintf(toStderr ? stderr : stdout, "-E- %s\n", text);
    }
}

// Runs `step`; prints the failure as "-E- %s" and returns false when it
// throws. A scan the device refused altogether is told on standard error,
// beside the scan's own output. A stop leaves it as StopRequested.
template <class F>
bool guarded(F step) {
    try {
        step();
        return true;
    } catch (QsnapException& e) {
        printFailure(e.what_s(), e.kind() == QsnapException::SCAN_REFUSED);
    } catch (std::exception& e) {
        printFailure(e.what(), false);
    }
    return false;
}

void printStopNotice() { printf("%s\n", stopNotice(stopSignal()).c_str()); }

// A dump cut short by a stop is not a complete one: said on standard error,
// where it is seen even when the output goes to a file.
void printStoppedDump() {
    fflush(stdout);
    fprintf(stderr, "-E- Stopped by %s: the output is incomplete\n", stopSignalName(stopSignal()).c_str());
}

// Publishes the hardware-access object for as long as it lives.
class Published {
public:
    explicit Published(HwAccess* access) {
        hwAccess = access;
        deferStops();
    }
    ~Published() { hwAccess = nullptr; }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;
};

// The close sequence of every way out once the device context is open:
// first the locks that a request of this process still holds (one cut short
// by a failure) go back, then the handles close and the device.
int closeAll(mfile* mf, bool failed) {
    hwAccess->releaseOwnSemaphores();
    bool ok = guarded([] {
        hwAccess->closeDeviceContext();
        hwAccess->closeDeviceMemoryAccess();
    });
    mclose(mf);
    ttrace_stop();
    return (failed || !ok) ? 1 : 0;
}

int run(int argc, char** argv) {
    installStopHandlers();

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
        if (stopSignal()) {
            printStopNotice();
            if (stopCutWork()) {
                printStoppedDump();
            }
            exit(checkOutput(2));
        }
        exit(checkOutput(1));
    }
    bool failed = false;
    try {
        failed = !guarded([&] { dump.run(); });
    } catch (StopRequested&) {
        // Stopped between two device transactions: what was printed stays.
    }
    // Only a dump that the stop ended early is incomplete, not one that had
    // ended whole (or failed by itself) when the signal came.
    const bool stoppedInDump = stopCutWork();
    if (stoppedInDump) {
        printStopNotice();
        printStoppedDump();
    }
    rc = closeAll(mf, failed);
    if (stopSignal()) {
        if (!stoppedInDump) {
            printStopNotice();
        }
        rc = 2;
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // What qsnap prints is its product (the dump, the usage, the version):
    // with nowhere to print it the run fails before it touches the device.
    const bool outputClosed = descriptorClosed(STDOUT_FILENO);
    openStandardDescriptors();
    if (outputClosed) {
        fprintf(stderr, "-E- Standard output is closed\n");
        return 1;
    }
    return checkOutput(run(argc, argv));
}
