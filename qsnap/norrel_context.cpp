/*
 * Defines the five Norrel context classes through one macro, tying each to its context command,
 * size, index bound, validity field and database node.
 */
#include "norrel_context.h"

namespace QSnap {

// On Norrel devices getSxdSize answers 8, the other four size getters 64, and all five bounds are
// 0xffffff.
QSNAP_DEFINE_FIXED_NODE_HW_CONTEXT(SxdContextNorrel, Sxd, getSxdSize, getMaxSxdcIndex, "valid", "hw_sxdc", "SXDC",
                                   "SXDC Index")
QSNAP_DEFINE_FIXED_NODE_HW_CONTEXT(MkeyContextNorrel, Mkey, getMkeySize, getMaxMkeyIndex, "valid", "hw_mkc", "MKC",
                                   "MKC Index")
// Event queues are described by the completion-queue node.
QSNAP_DEFINE_FIXED_NODE_HW_CONTEXT(EqContextNorrel, Eq, getEqSize, getMaxEqIndex, "cqc_valid", "hw_cqc", "EQC",
                                   "EQ number")
QSNAP_DEFINE_FIXED_NODE_HW_CONTEXT(CqContextNorrel, Cq, getCqSize, getMaxCqIndex, "cqc_valid", "hw_cqc", "CQC",
                                   "CQ number")
QSNAP_DEFINE_FIXED_NODE_HW_CONTEXT(SrqContextNorrel, Srq, getSrqSize, getMaxSrqIndex, "srq_valid", "hw_srq", "SRQ",
                                   "SRQ Index")

}  // namespace QSnap
