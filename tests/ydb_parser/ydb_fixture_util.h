// Paths of the XML fixtures, temporary directories and captured output.
#ifndef TESTS_YDB_PARSER_YDB_FIXTURE_UTIL_H
#define TESTS_YDB_PARSER_YDB_FIXTURE_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <boost/filesystem.hpp>

inline std::string fixture(const std::string& name) {
    return std::string(YDB_FIXTURES_DIR) + "/" + name;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A directory removed with its contents at the end of the test.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ydb_test_XXXXXX";
        const char* p = mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~TempDir() {
        if (!path.empty()) {
            boost::system::error_code ec;
            boost::filesystem::remove_all(path, ec);
        }
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Text written to a FILE* by fn.
template <typename Fn>
std::string captureStream(Fn fn) {
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    fn(f);
    std::fclose(f);
    std::string out(text, len);
    std::free(text);
    return out;
}

// Text written to standard output by fn.
template <typename Fn>
std::string captureStdout(Fn fn) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

#endif
