/*
 * Copies every text first and takes pointers afterwards, because a growing vector would move short
 * texts and leave pointers dangling.
 */
#include "support/argv.h"

namespace test_support {

Argv::Argv(const std::string& program, const std::vector<std::string>& args) {
    texts_.reserve(args.size() + 1);
    texts_.push_back(program);
    texts_.insert(texts_.end(), args.begin(), args.end());
    for (std::string& t : texts_) {
        pointers_.push_back(&t[0]);
    }
    pointers_.push_back(nullptr);
}

}  // namespace test_support
