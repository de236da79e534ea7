#include "norrel_context.h"

namespace QSnap {

// One class per kind: its hardware-access calls, validity field and node,
// and the texts of its header line.
#define QSNAP_DEFINE_NORREL_CONTEXT(Class, Kind, SizeOp, MaxOp, ValidField, Node, Title, IndexName) \
    Class::Class(HwAccess* hwAccess, dm_dev_id_t device) : Context(hwAccess, device) \
    { \
        QSNAP_TRACE_ENTRY(); \
        _validFieldName = ValidField; \
        _validNodeName = Node; \
        setValidfield(); \
    } \
    Class::~Class() \
    { \
        QSNAP_TRACE_ENTRY(); \
    } \
    u_int32_t Class::getMaxValidContextNumber() \
    { \
        QSNAP_TRACE_ENTRY(); \
        return static_cast<u_int32_t>(_hwAccess->MaxOp()); \
    } \
    u_int32_t Class::getSize() \
    { \
        QSNAP_TRACE_ENTRY(); \
        return _hwAccess->SizeOp(); \
    } \
    void Class::read(DeviceContext* dc) \
    { \
        QSNAP_TRACE_ENTRY(); \
        _hwAccess->readContext##Kind(dc); \
    } \
    void Class::write(DeviceContext* dc) \
    { \
        QSNAP_TRACE_ENTRY(); \
        _hwAccess->writeContext##Kind(dc); \
    } \
    std::string Class::getContextTitle() \
    { \
        QSNAP_TRACE_ENTRY(); \
        return Title; \
    } \
    std::string Class::getCurrentContextTitle(DeviceContext*) \
    { \
        QSNAP_TRACE_ENTRY(); \
        return Title; \
    } \
    std::string Class::getContextIndexName() \
    { \
        QSNAP_TRACE_ENTRY(); \
        return IndexName; \
    } \
    std::vector<std::string> Class::getCurrentZorbeNodeNames(DeviceContext*) \
    { \
        QSNAP_TRACE_ENTRY(); \
        return std::vector<std::string>(1, Node); \
    }

QSNAP_DEFINE_NORREL_CONTEXT(SxdContextNorrel, Sxd, getSxdSize, getMaxSxdcIndex, "valid", "hw_sxdc", "SXDC",
                            "SXDC Index")
QSNAP_DEFINE_NORREL_CONTEXT(MkeyContextNorrel, Mkey, getMkeySize, getMaxMkeyIndex, "valid", "hw_mkc", "MKC",
                            "MKC Index")
// Event queues are described by the completion-queue node.
QSNAP_DEFINE_NORREL_CONTEXT(EqContextNorrel, Eq, getEqSize, getMaxEqIndex, "cqc_valid", "hw_cqc", "EQC",
                            "EQ number")
QSNAP_DEFINE_NORREL_CONTEXT(CqContextNorrel, Cq, getCqSize, getMaxCqIndex, "cqc_valid", "hw_cqc", "CQC",
                            "CQ number")
QSNAP_DEFINE_NORREL_CONTEXT(SrqContextNorrel, Srq, getSrqSize, getMaxSrqIndex, "srq_valid", "hw_srq", "SRQ",
                            "SRQ Index")

#undef QSNAP_DEFINE_NORREL_CONTEXT

} // namespace QSnap
