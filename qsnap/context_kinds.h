// Context classes whose whole behaviour is a row of values: the
// hardware-access calls that size, bound, read and write the context, its
// validity field and node, and the texts of its header line. Each device
// family declares and defines its kinds with these macros, and writes by hand
// only what a row cannot say (the node that decodes a record, where it
// depends on the record).
#ifndef QSNAP_CONTEXT_KINDS_H
#define QSNAP_CONTEXT_KINDS_H

#include <string>
#include <vector>

#include "context.h"

// Pairs with a defining macro below that takes the same class name. With QSNAP_DEFINE_HW_CONTEXT,
// getCurrentZorbeNodeNames still has to be written by hand, while the fixed-node macro supplies
// it. Kind is pasted into method names, so a Kind of Abc calls readContextAbc and writeContextAbc
// on HwAccess. SizeOp and MaxOp are bare names of HwAccess methods called without arguments. The
// generated constructor assigns both validity names before calling setValidfield, which reads them
// and throws if the database lacks either. Context is unqualified, so the macros have to be
// expanded where QSnap's names are visible.
#define QSNAP_DECLARE_HW_CONTEXT(Class)                                                \
    class Class : public Context {                                                     \
    public:                                                                            \
        Class(HwAccess* hwAccess, dm_dev_id_t device);                                 \
        ~Class() override;                                                             \
        u_int32_t getMaxValidContextNumber() override;                                 \
        u_int32_t getSize() override;                                                  \
        void read(DeviceContext* dc) override;                                         \
        void write(DeviceContext* dc) override;                                        \
        std::string getContextTitle() override;                                        \
        std::string getCurrentContextTitle(DeviceContext* dc) override;                \
        std::string getContextIndexName() override;                                    \
        std::vector<std::string> getCurrentZorbeNodeNames(DeviceContext* dc) override; \
    };

// Everything but getCurrentZorbeNodeNames.
#define QSNAP_DEFINE_HW_CONTEXT(Class, Kind, SizeOp, MaxOp, ValidField, ValidNode, Title, IndexName) \
    Class::Class(HwAccess* hwAccess, dm_dev_id_t device) : Context(hwAccess, device) {               \
        QSNAP_TRACE_ENTRY();                                                                         \
        _validFieldName = ValidField;                                                                \
        _validNodeName = ValidNode;                                                                  \
        setValidfield();                                                                             \
    }                                                                                                \
    Class::~Class() { QSNAP_TRACE_ENTRY(); }                                                         \
    u_int32_t Class::getMaxValidContextNumber() {                                                    \
        QSNAP_TRACE_ENTRY();                                                                         \
        return static_cast<u_int32_t>(_hwAccess->MaxOp());                                           \
    }                                                                                                \
    u_int32_t Class::getSize() {                                                                     \
        QSNAP_TRACE_ENTRY();                                                                         \
        return _hwAccess->SizeOp();                                                                  \
    }                                                                                                \
    void Class::read(DeviceContext* dc) {                                                            \
        QSNAP_TRACE_ENTRY();                                                                         \
        _hwAccess->readContext##Kind(dc);                                                            \
    }                                                                                                \
    void Class::write(DeviceContext* dc) {                                                           \
        QSNAP_TRACE_ENTRY();                                                                         \
        _hwAccess->writeContext##Kind(dc);                                                           \
    }                                                                                                \
    std::string Class::getContextTitle() {                                                           \
        QSNAP_TRACE_ENTRY();                                                                         \
        return Title;                                                                                \
    }                                                                                                \
    std::string Class::getCurrentContextTitle(DeviceContext*) {                                      \
        QSNAP_TRACE_ENTRY();                                                                         \
        return Title;                                                                                \
    }                                                                                                \
    std::string Class::getContextIndexName() {                                                       \
        QSNAP_TRACE_ENTRY();                                                                         \
        return IndexName;                                                                            \
    }

// A context whose records are all decoded by its validity node.
#define QSNAP_DEFINE_FIXED_NODE_HW_CONTEXT(Class, Kind, SizeOp, MaxOp, ValidField, Node, Title, IndexName) \
    QSNAP_DEFINE_HW_CONTEXT(Class, Kind, SizeOp, MaxOp, ValidField, Node, Title, IndexName)                \
    std::vector<std::string> Class::getCurrentZorbeNodeNames(DeviceContext*) {                             \
        QSNAP_TRACE_ENTRY();                                                                               \
        return std::vector<std::string>(1, Node);                                                          \
    }

#endif  // QSNAP_CONTEXT_KINDS_H
