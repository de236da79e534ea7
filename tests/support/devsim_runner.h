// The devsim program that the end-to-end runner (tests/e2e, add_devsim_test)
// started for this test program, as the runner names it in DEVSIM_HOST and
// DEVSIM_PORT.
#ifndef TESTS_SUPPORT_DEVSIM_RUNNER_H
#define TESTS_SUPPORT_DEVSIM_RUNNER_H

#include <string>

namespace test_support {

// True when the runner named a server (DEVSIM_PORT is set).
bool devsim_started();

// "HOST:PORT" of the server (127.0.0.1 and 0 for what the runner left
// unset).
std::string devsim_address();

// The name that opens the server's device `device`: "HOST:PORT,device".
std::string devsim_device(const std::string& device);

}  // namespace test_support

#endif
