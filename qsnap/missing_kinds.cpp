/*
 * Turns a family's rows of lacking kinds into exceptions, the first matching text winning.
 */
#include "missing_kinds.h"

#include "qsnap_exception.h"

namespace QSnap {

void MissingKinds::refuse(ContextType::T kind, Layer layer) const {
    for (const MissingKind& row : _rows) {
        if (row.kind == kind && row.*layer) {
            throw QsnapException(row.*layer);
        }
    }
}

void MissingKinds::refuseAlways(ContextType::T kind, Layer layer) const {
    refuse(kind, layer);
    // Reached when no row gives a text, so the call never returns.
    throw QsnapException("Unknown context type");
}

}  // namespace QSnap
