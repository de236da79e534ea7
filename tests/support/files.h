// Whole files, temporary files and folders, and expected texts kept in
// files beside the tests.
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <string>

namespace test_support {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Makes `text` the whole content of a file; false when it cannot.
bool write_file(const std::string& path, const std::string& text);

// An expected text kept in a file (by each folder under its expected/,
// whose path the folder's CMakeLists passes as TEST_EXPECTED_DIR). A file
// that cannot be read gives a line naming it instead, so the comparison
// fails and shows which file is missing.
std::string expected_text(const std::string& path);

// Where temporary files go: TMPDIR, or /tmp.
std::string temp_folder();

// A fresh folder under temp_folder() whose name starts with `tag`, removed
// with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& tag);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when no folder could be made.
    const std::string& path() const { return path_; }
    // The path of `name` inside it.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Removes it now; false when something of it stays.
    bool remove();

private:
    std::string path_;
};

// A fresh file under temp_folder() whose name starts with `tag`, holding
// `contents`, removed when the object goes.
class TempFile {
public:
    explicit TempFile(const std::string& tag, const std::string& contents = "");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Empty when no file could be made.
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace test_support

#endif
