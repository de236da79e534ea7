// What the exception a call throws says, as text to compare.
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

}  // namespace test_support

#endif
