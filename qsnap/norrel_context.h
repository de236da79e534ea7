// Norrel contexts described by one fixed node of the device database: SXD
// contexts, memory keys, event queues, completion queues and shared receive
// queues. Each reads its bytes with one context command and is valid when
// its validity field reads exactly 1.
#ifndef QSNAP_NORREL_CONTEXT_H
#define QSNAP_NORREL_CONTEXT_H

#include "context_kinds.h"

namespace QSnap {

QSNAP_DECLARE_HW_CONTEXT(SxdContextNorrel)
QSNAP_DECLARE_HW_CONTEXT(MkeyContextNorrel)
QSNAP_DECLARE_HW_CONTEXT(EqContextNorrel)
QSNAP_DECLARE_HW_CONTEXT(CqContextNorrel)
QSNAP_DECLARE_HW_CONTEXT(SrqContextNorrel)

}  // namespace QSnap

#endif  // QSNAP_NORREL_CONTEXT_H
