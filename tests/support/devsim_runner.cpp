/*
 * Reads the runner's environment variables afresh on each call and joins them into names; a
 * DEVSIM_PORT set to nothing still counts as started.
 */
#include "support/devsim_runner.h"

#include <stdlib.h>

namespace test_support {

bool devsim_started() { return getenv("DEVSIM_PORT") != nullptr; }

std::string devsim_address() {
    const char* host = getenv("DEVSIM_HOST");
    const char* port = getenv("DEVSIM_PORT");
    return std::string(host != nullptr ? host : "127.0.0.1") + ":" + (port != nullptr ? port : "0");
}

std::string devsim_device(const std::string& device) { return devsim_address() + "," + device; }

}  // namespace test_support
