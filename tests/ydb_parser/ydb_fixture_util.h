// Paths of the XML fixtures and files written for a test, over the shared
// test support (temporary folders, captured output).
#ifndef TESTS_YDB_PARSER_YDB_FIXTURE_UTIL_H
#define TESTS_YDB_PARSER_YDB_FIXTURE_UTIL_H

#include <string>

#include <boost/filesystem.hpp>

#include "support/capture.h"
#include "support/files.h"

inline std::string fixture(const std::string& name) { return std::string(YDB_FIXTURES_DIR) + "/" + name; }

// Writes a file, making the folders it lies in first.
inline void writeFile(const std::string& path, const std::string& text) {
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    test_support::write_file(path, text);
}

#endif
