// An argument vector for a program's entry point called in process. The
// texts stay alive and unchanged as long as the object, since parsers keep
// pointers into argv.
#ifndef TESTS_SUPPORT_ARGV_H
#define TESTS_SUPPORT_ARGV_H

#include <string>
#include <vector>

namespace test_support {

class Argv {
public:
    // argv[0] is `program`, then `args`, then a null pointer.
    Argv(const std::string& program, const std::vector<std::string>& args);
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;
    Argv(Argv&&) = default;  // the texts stay where they are
    Argv& operator=(Argv&&) = default;

    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }
    const std::vector<std::string>& texts() const { return texts_; }
    // argc pointers into texts() and the closing null pointer.
    const std::vector<char*>& pointers() const { return pointers_; }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace test_support

#endif
