// qsnap's usage texts, in expected/usage.txt (the visible options) and
// expected/hidden_usage.txt (only the test options, no description
// section), written out by hand from the usage layout rules: 8-blank
// synopsis lines broken once they reach 40 columns, a 38-column option
// column, option descriptions broken at a blank 40 columns into a line,
// continuation lines under the description.
#ifndef TESTS_QSNAP_EXPECTED_USAGE_H
#define TESTS_QSNAP_EXPECTED_USAGE_H

#include <string>

#include "support/files.h"

inline std::string expectedUsage() { return test_support::expected_text(TEST_EXPECTED_DIR "/usage.txt"); }

inline std::string expectedHiddenUsage() { return test_support::expected_text(TEST_EXPECTED_DIR "/hidden_usage.txt"); }

#endif  // TESTS_QSNAP_EXPECTED_USAGE_H
