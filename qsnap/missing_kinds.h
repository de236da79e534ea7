// The context kinds a device family lacks. Each kind is written once per
// family, in one row, with the text every layer refuses it with: the context
// factory, the queue-buffer factory, and the hardware access's read, write
// and index bound. A null text leaves that layer its general answer.
#ifndef QSNAP_MISSING_KINDS_H
#define QSNAP_MISSING_KINDS_H

#include <initializer_list>
#include <vector>

#include "qsnap_common.h"

namespace QSnap {

struct MissingKind {
    ContextType::T kind;
    const char* context;
    const char* buffer;
    const char* read;
    const char* write;
    const char* bound;
};

class MissingKinds {
public:
    typedef const char* MissingKind::*Layer;

    MissingKinds(std::initializer_list<MissingKind> rows) : _rows(rows) {}

    // Throws the text `layer` gives `kind` when the family lacks the kind and
    // that layer names it; otherwise does nothing.
    void refuse(ContextType::T kind, Layer layer) const;
    // The same for an operation that exists only to be refused.
    [[noreturn]] void refuseAlways(ContextType::T kind, Layer layer) const;

private:
    std::vector<MissingKind> _rows;
};

}  // namespace QSnap

#endif  // QSNAP_MISSING_KINDS_H
