// What the exception a call throws says, as text to compare, or whether
// it throws one of a kind.
#ifndef TESTS_SUPPORT_THROWN_H
#define TESTS_SUPPORT_THROWN_H

#include <string>

namespace test_support {

// The what() of the E that fn() throws, or `none` when fn() returns. Other
// exceptions pass on to the test.
template <class E, class Fn>
std::string thrown_text(Fn fn, const std::string& none) {
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return none;
}

// Whether fn() throws an E; other exceptions pass on to the test.
template <class E, class Fn>
bool throws(Fn fn) {
    try {
        fn();
    } catch (const E&) {
        return true;
    }
    return false;
}

}  // namespace test_support

#endif
