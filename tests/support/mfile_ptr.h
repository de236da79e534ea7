// An open device handle that closes itself. Header only: a test that uses
// it links the access library anyway.
#ifndef TESTS_SUPPORT_MFILE_PTR_H
#define TESTS_SUPPORT_MFILE_PTR_H

#include <memory>

#include "dvio.h"

namespace test_support {

struct MfileCloser {
    void operator()(mfile* mf) const {
        if (mf != nullptr) {
            mclose(mf);
        }
    }
};
using MfilePtr = std::unique_ptr<mfile, MfileCloser>;

}  // namespace test_support

#endif
