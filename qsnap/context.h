// qsnap's view of one kind of hardware context of one adapter family: its
// size, how it is read and written through the hardware access, which
// register-database node describes its bytes, how a valid context differs
// from an empty slot, and how it prints. The bytes never live here: every
// operation works on the caller's DeviceContext (contextData + contextOffset).
#ifndef QSNAP_CONTEXT_H
#define QSNAP_CONTEXT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "hw_access.h"
#include "qsnap_common.h"
#include "qsnap_exception.h"
#include "ydb_parser.h"

namespace QSnap {

class Context {
public:
    Context(HwAccess* hwAccess, dm_dev_id_t device);
    virtual ~Context();

    virtual u_int32_t getMaxValidContextNumber() = 0;
    virtual u_int32_t getSize() = 0;
    virtual void read(DeviceContext* dc) = 0;
    virtual void write(DeviceContext* dc) = 0;
    // A field by its path, looked up in the nodes the context's own bytes
    // select (the i-th node 64 bytes further into the buffer than the one
    // before).
    virtual u_int32_t getFieldValue(DeviceContext* dc, std::string fieldPath);
    virtual void print(DeviceContext* dc);
    virtual std::string getContextTitle() = 0;
    virtual std::string getCurrentContextTitle(DeviceContext* dc) = 0;
    virtual std::string getContextIndexName() = 0;
    virtual std::vector<std::string> getCurrentZorbeNodeNames(DeviceContext* dc) = 0;

    bool isValid(DeviceContext* dc);
    void setValidfield();
    u_int32_t getValidFieldValue(u_int8_t* buf);
    bool isConnectedTransport(TransportServiceType::T ts);
    DeviceFamily::T getDeviceFamily(DeviceContext* dc);

protected:
    virtual u_int32_t getFieldValue(std::string nodeName, u_int8_t* buf, std::string fieldPath);
    virtual void printText(DeviceContext* dc);
    virtual void printRaw(DeviceContext* dc);
    virtual void printDwords(DeviceContext* dc);

    HwAccess* _hwAccess;
    std::string _validFieldName;
    std::string _validNodeName;
    ydb_field_t* _Validfield;
    ydb_node_t* _validfieldNode;
    ydb_db_t* _ydb_db;

private:
    Context(const Context&);
    Context& operator=(const Context&);
};

// The 26-hyphen line that ends every printed context.
extern const char* const kContextRule;

}  // namespace QSnap

#endif  // QSNAP_CONTEXT_H
