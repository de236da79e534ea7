/*
 * Plugs database variables into the general expression evaluator: names are looked up in the map
 * given by setVars, and a failed lookup comes back as a status code, while errors passed to Error
 * are thrown as YdbException.
 */
#include "ydb_expr.h"

const char* YdbExpr::statusStr(int status) {
    switch (status) {
        case ERR_RPAR_EXP:
            return "Right parentheses expected";
        case ERR_VALUE_EXP:
            return "Value expected";
        case ERR_BIN_EXP:
            return "Binary operation expected ";
        case ERR_DIV_ZERO:
            return "Divide zero attempt";
        case ERR_BAD_NUMBER:
            return "Bad constant syntax";
        case ERR_BAD_NAME:
            return "Variable Name not resolved";
        default:
            return "Unknown error";
    }
}

int YdbExpr::ResolveName(const char* name, u_int64_t* val) {
    if (!_varsMap) {
        return ERR_BAD_NAME;
    }
    AttrsMap::const_iterator it = _varsMap->find(name);
    if (it == _varsMap->end()) {
        return ERR_BAD_NAME;
    }
    // Parsed into a 32-bit local first, so val stays untouched when the text is not a number.
    u_int32_t v = 0;
    if (!ydb_str_to_u32(it->second, &v)) {
        return ERR_BAD_NUMBER;
    }
    *val = v;
    return 0;
}

void YdbExpr::Error(const char* message) { throw YdbException(std::string("Expression evaluation error: ") + message); }
