/*
 * Reads and writes whole files in binary mode and makes uniquely named temporary files and
 * folders. Both temporary classes use the path as their mark of ownership: an empty one means
 * there is nothing to remove, as after a failed creation.
 */
#include "support/files.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace test_support {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the last buffered bytes, so a full disk may show only now.
    out.close();
    return !out.fail();
}

std::string expected_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "(the expected text " + path + " cannot be read)\n";
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string temp_folder() {
    const char* dir = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

TempDir::TempDir(const std::string& tag) {
    std::string name = temp_folder() + "/" + tag + "_XXXXXX";
    if (mkdtemp(&name[0]) != nullptr) {
        path_ = name;
    }
}

TempDir::~TempDir() { remove(); }

bool TempDir::remove() {
    if (path_.empty()) {
        return true;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec) {
        return false;
    }
    // A failed removal keeps the path, so the destructor tries once more.
    path_.clear();
    return true;
}

TempFile::TempFile(const std::string& tag, const std::string& contents) {
    std::string name = temp_folder() + "/" + tag + "_XXXXXX";
    int fd = mkstemp(&name[0]);
    if (fd < 0) {
        return;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop continues from what is done.
    while (done < contents.size()) {
        ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    path_ = name;
    // A partly written file is dropped, so a non-empty path means complete contents.
    if (done < contents.size()) {
        unlink(path_.c_str());
        path_.clear();
    }
}

TempFile::~TempFile() {
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}

}  // namespace test_support
