// What evtap's tests share on top of the shared test support: a temporary
// folder per case, kept until the test program ends, and the options that
// run a program from one.
#ifndef TESTS_EVTAP_EVTAP_SUPPORT_H
#define TESTS_EVTAP_EVTAP_SUPPORT_H

#include <string>
#include <vector>

#include "support/capture.h"
#include "support/files.h"
#include "support/process.h"

using test_support::capture_stream;
using test_support::ProcessResult;
using test_support::read_file;
using test_support::run_process;

// A fresh empty directory under the test temporary folder, kept until the
// test program ends.
std::string make_temp_dir(const std::string& tag);

// A program run from `dir` with argv[0] `argv0` (empty: its path), its
// standard output collected or, when `stdout_to` is given, sent there (see
// test_support::ProcessOptions::stdout_to).
test_support::ProcessOptions run_in(const std::string& dir, const std::string& argv0 = "",
                                    const std::string& stdout_to = "");

// The names in the folder `dir` (hidden ones included), sorted.
std::vector<std::string> entries_of(const std::string& dir);

#endif
