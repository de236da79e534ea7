/*
 * Implements what the context kinds have in common: finding fields in the register database,
 * judging validity and printing. A derived class supplies the size, titles and node names, sets
 * the two validity names and calls setValidfield, after which isValid can be used. All methods
 * work on bytes that the caller has already placed in the DeviceContext, and failed lookups are
 * reported as QsnapException. The validity field is looked up once and kept, while other fields
 * are looked up anew on each call.
 */
#include "context.h"

#include <stdio.h>
#include <string.h>

#include "zorbedb.h"

namespace QSnap {

const char* const kContextRule = "--------------------------";

Context::Context(HwAccess* hwAccess, dm_dev_id_t device)
    : _hwAccess(hwAccess), _Validfield(nullptr), _validfieldNode(nullptr), _ydb_db(nullptr) {
    QSNAP_TRACE_ENTRY();
    _ydb_db = ZorbeDb::getInstance(device).qp_db;
}

// Releases the validity node, which this object obtained itself. The database came from the
// ZorbeDb instance and is left alone.
Context::~Context() {
    QSNAP_TRACE_ENTRY();
    if (_validfieldNode) {
        db_node_destroy(_validfieldNode);
    }
}

// Needs _validNodeName and _validFieldName to be set beforehand. It may be called again after they
// change: the previous node is destroyed and both pointers are cleared, so a failed lookup leaves
// no dangling pointer behind.
void Context::setValidfield() {
    QSNAP_TRACE_ENTRY();
    if (_validfieldNode) {
        db_node_destroy(_validfieldNode);
        _validfieldNode = nullptr;
        _Validfield = nullptr;
    }
    _validfieldNode = db_get_node(_ydb_db, _validNodeName.c_str());
    if (!_validfieldNode) {
        throw QsnapException("Context::getFieldValue got NULL node (" + _validNodeName + ") [" + db_get_last_err() +
                             "]");
    }
    // If this fails, the node stays in _validfieldNode for the destructor. That holds even when
    // the exception leaves a derived constructor, because the Context base is complete by then and
    // is destroyed.
    _Validfield = db_node_get_field_by_path(_validfieldNode, _validFieldName.c_str(), 1);
    if (!_Validfield) {
        throw QsnapException("Context::getFieldValue got NULL field (" + _validFieldName + ", node: " + _validNodeName +
                             ") [" + db_get_last_err() + "]");
    }
}

u_int32_t Context::getValidFieldValue(u_int8_t* buf) {
    if (!_Validfield) {
        throw QsnapException("Context::getValidFieldValue call Context::setValidfield before calling this method");
    }
    return static_cast<u_int32_t>(db_field_value(_Validfield, buf));
}

DeviceFamily::T Context::getDeviceFamily(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    const DeviceFamily::T family = deviceFamilyOf(dc->devType);
    if (family == DeviceFamily::UNKOWN) {
        throw QsnapException("Unknown device");
    }
    return family;
}

bool Context::isConnectedTransport(TransportServiceType::T ts) {
    QSNAP_TRACE_ENTRY();
    return ts != TransportServiceType::UD && ts != TransportServiceType::L2;
}

// The meaning of the validity field depends on the kind. A BRASK record is valid when it reads 1,
// and a B0_Mcg record when it is nonzero. Other records must hold their own number: for index 0x48
// the field has to read 0x48. The family is tested first, so ferrox.src is not consulted for
// BRASK.
bool Context::isValid(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    u_int32_t value = getValidFieldValue(dc->contextData + dc->contextOffset);
    if (getDeviceFamily(dc) == DeviceFamily::BRASK) {
        return value == 1;
    }
    if (dc->ferrox.src == B0_Mcg) {
        return value != 0;
    }
    return value == dc->contextIndex;
}

u_int32_t Context::getFieldValue(std::string nodeName, u_int8_t* buf, std::string fieldPath) {
    QSNAP_TRACE_ENTRY();
    ydb_node_t* node = db_get_node(_ydb_db, nodeName.c_str());
    if (!node) {
        throw QsnapException("Context::getFieldValue got NULL node (" + nodeName + ") [" + db_get_last_err() + "]");
    }
    ydb_field_t* field = db_node_get_field_by_path(node, fieldPath.c_str(), 1);
    if (!field) {
        // The error text is copied before the node is destroyed, so that the message describes the
        // failed lookup and not the clean-up.
        std::string err = db_get_last_err();
        db_node_destroy(node);
        throw QsnapException("Context::getFieldValue got NULL field (" + fieldPath + ", node: " + nodeName + ") [" +
                             err + "]");
    }
    u_int32_t value = static_cast<u_int32_t>(db_field_value(field, buf));
    db_node_destroy(node);
    return value;
}

// Tries the nodes in the order given and returns the first hit, so a path present in two nodes is
// read from the earlier one. The buffer moves along with the name: the third node is read 128
// bytes after the first.
u_int32_t Context::getFieldValue(DeviceContext* dc, std::string fieldPath) {
    QSNAP_TRACE_ENTRY();
    std::vector<std::string> names = getCurrentZorbeNodeNames(dc);
    u_int8_t* data = dc->contextData + dc->contextOffset;
    for (size_t i = 0; i < names.size(); ++i) {
        try {
            // An exception means that this node is absent or lacks the field, which is expected
            // while searching. It becomes an error when no node is left.
            return getFieldValue(names[i], data + 64 * i, fieldPath);
        } catch (QsnapException&) {
            // try the next node
        }
    }
    std::string list;
    for (const std::string& n : names) {
        list += n + "; ";
    }
    throw QsnapException("Context::getFieldValue couldn't find field (" + fieldPath + ") in nodes (" + list + ")");
}

void Context::print(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    if (dc->devType == DeviceBrask) {
        printf("%s  gvmi %04x  %s %08x\n", getContextTitle().c_str(), dc->norrel.gvmi, getContextIndexName().c_str(),
               dc->contextIndex);
    } else {
        printf("%s %s %08x\n", getContextTitle().c_str(), getContextIndexName().c_str(), dc->contextIndex);
    }
    switch (dc->format) {
        case FormatType::TEXT:
            printText(dc);
            break;
        case FormatType::DWORD:
            printDwords(dc);
            break;
        default: {
            // Raw output for devices other than DeviceBrask shows the record with all its bytes in
            // reverse order. The swap is done in the caller's buffer and not undone, so the record
            // stays reversed after printing.
            if (dc->devType != DeviceBrask) {
                u_int32_t n = static_cast<u_int32_t>(dc->contextSize);
                u_int8_t* p = dc->contextData + dc->contextOffset;
                // The two indexes meet in the middle: bytes 1 2 3 4 become 4 3 2 1. The test of n
                // keeps n - 1 from wrapping for an empty context, in which case the loop does not
                // run.
                for (u_int32_t i = 0, j = n ? n - 1 : 0; i < j; ++i, --j) {
                    u_int8_t t = p[i];
                    p[i] = p[j];
                    p[j] = t;
                }
            }
            printRaw(dc);
            break;
        }
    }
}

// Decodes with the first node name alone, from the start of the record, unlike getFieldValue,
// which goes through the whole list.
void Context::printText(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    std::vector<std::string> names = getCurrentZorbeNodeNames(dc);
    if (names.empty()) {
        throw QsnapException("Context got NULL node () [no node for this context]");
    }
    ydb_node_t* node = db_get_node(_ydb_db, names[0].c_str());
    if (!node) {
        throw QsnapException("Context got NULL node (" + names[0] + ") [" + db_get_last_err() + "]");
    }
    db_node_dump(node, dc->contextData + dc->contextOffset, DB_FORMAT_STANDARD, stdout);
    printf("%s\n", kContextRule);
    db_node_destroy(node);
}

// Same layout as the dword format. What sets raw output apart is the byte reversal that print may
// have done before this call.
void Context::printRaw(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    printDwords(dc);
}

void Context::printDwords(DeviceContext* dc) {
    QSNAP_TRACE_ENTRY();
    // getSize is in bytes, so a remainder of fewer than four bytes would not be shown.
    const u_int32_t words = getSize() / 4;
    const u_int8_t* p = dc->contextData + dc->contextOffset;
    for (u_int32_t i = 0; i < words; ++i) {
        if (i % 4 == 0) {
            // The label is the row number in hexadecimal, not a byte offset: row 1 starts at word
            // 4, which is byte 16.
            printf("%4x.", i / 4);
        }
        u_int32_t w;
        memcpy(&w, p + 4 * i, 4);  // host order, as the bytes lie
        printf("   %08x", w);
        // Ends the line after four words or after the last one, so six words give a row of four
        // and a row of two.
        if (i % 4 == 3 || i + 1 == words) {
            printf("\n");
        }
    }
    printf("%s\n", kContextRule);
}

}  // namespace QSnap
