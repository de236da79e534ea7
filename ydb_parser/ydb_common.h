// Container names, the exception type and the number conversion shared by
// every part of the register database library.
#ifndef YDB_PARSER_YDB_COMMON_H
#define YDB_PARSER_YDB_COMMON_H

#include <sys/types.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "attrs_map.h"

class YdbField;
class YdbNode;
class YdbConfig;

// The definitions are owned by the containers that list them.
typedef std::vector<std::unique_ptr<YdbField>> FieldsList;
typedef std::map<std::string, std::unique_ptr<YdbNode>> NodesMap;
typedef std::vector<std::unique_ptr<YdbConfig>> ConfigList;
typedef std::map<std::string, AttrsMap> InstanceAttrs;
typedef std::vector<std::string> StringVector;

class YdbException {
public:
    YdbException() {}
    explicit YdbException(const char* msg) : _msg(msg ? msg : "") {}
    explicit YdbException(const std::string& msg) : _msg(msg) {}
    std::string what() const { return _msg; }
    const char* what_s() const { return _msg.c_str(); }

    std::string _msg;
};

// Converts a number the way strtoul does on a host with a 32-bit long:
// leading white space and one sign are accepted, base 0 picks hexadecimal
// for "0x"/"0X", octal for a leading "0" and decimal otherwise (or the given
// base 2..36). A magnitude above 0xFFFFFFFF gives 0xFFFFFFFF; a minus sign
// negates modulo 2^32. *end (when given) points after the last digit used,
// or at text itself when there is no digit. *overflow (when given) tells
// whether the magnitude was above 0xFFFFFFFF.
u_int32_t ydb_strtoul32(const char* text, const char** end, int base = 0, bool* overflow = nullptr);

// True when the whole of text converts (nothing left after the number);
// an empty text converts to 0.
bool ydb_str_to_u32(const std::string& text, u_int32_t* value, int base = 0, bool* overflow = nullptr);

#endif
