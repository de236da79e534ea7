/*
 * Collects output in a heap buffer that open_memstream allocates and close() frees.
 */
#include "support/capture.h"

#include <stdlib.h>

namespace test_support {

MemStream::MemStream() { reset(); }

MemStream::~MemStream() { close(); }

std::string MemStream::text() {
    if (f_ == nullptr) {
        return std::string();
    }
    // The stream brings text_ and size_ up to date only on a flush or close.
    fflush(f_);
    return std::string(text_, size_);
}

void MemStream::reset() {
    close();
    f_ = open_memstream(&text_, &size_);
    if (f_ == nullptr) {
        ADD_FAILURE() << "open_memstream failed";
    }
}

void MemStream::close() {
    if (f_ != nullptr) {
        fclose(f_);
    }
    f_ = nullptr;
    free(text_);
    text_ = nullptr;
    size_ = 0;
}

}  // namespace test_support
