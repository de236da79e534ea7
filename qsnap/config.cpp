/*
 * Sets the defaults of a run, checks that a device was named and builds the version line. Options
 * for which 0 is a meaningful value start at -1, so later code can tell that they were not given.
 * checkConfig is meaningful after the command line has been parsed, as devicePath starts empty.
 */
#include "config.h"

#include <stdio.h>

#include "build_info.h"
#include "qsnap_exception.h"

using namespace QSnap;

// With size at 64, a memory dump given just an address covers 64 bytes. The unknown context type
// marks a run without --source.
Config::Config()
    : contextType(ContextType::UNKNOWN_CONTEXT_TYPE),
      gvmi(0),
      contextIndex(0),
      dumpType(DumpType::DUMP_WQ),
      startIndex(-1),
      numberOfItems(0),
      format(FormatType::TEXT),
      clearSemaphore(false),
      address(0),
      size(64),
      devType(static_cast<dm_dev_id_t>(0)),
      fakeTs(-1),
      fakeOpcode(-1),
      addressSet(false) {
    QSNAP_TRACE_ENTRY();
}

void Config::checkConfig() {
    QSNAP_TRACE_ENTRY();
    if (devicePath.empty()) {
        throw QsnapException("No device is given");
    }
}

std::string getVersion() {
    QSNAP_TRACE_ENTRY();
    // One buffer of 200 bytes: a longer line is cut at 199 characters.
    char buf[200];
    int n = snprintf(buf, sizeof(buf), "%s, ", "qsnap");
    if (n < 0) {
        return std::string();
    }
    // Keeps the subtraction below from wrapping to a huge size. The prefix "qsnap, " takes 7
    // characters, which leaves 193 bytes, terminator included.
    if (static_cast<size_t>(n) < sizeof(buf)) {
        snprintf(buf + n, sizeof(buf) - static_cast<size_t>(n), "%s, built on %s, %s. Git SHA Hash: %s",
                 TOOLSET_NAME " " TOOLSET_VERSION, TOOLSET_BUILD_DATE, TOOLSET_BUILD_TIME, TOOLSET_GIT_SHA);
    }
    return buf;
}
