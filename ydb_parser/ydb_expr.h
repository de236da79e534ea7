// The expression evaluator of register databases: names come from a map of
// variables, and every reported error becomes a YdbException.
#ifndef YDB_PARSER_YDB_EXPR_H
#define YDB_PARSER_YDB_EXPR_H

#include "expr.h"
#include "ydb_common.h"

class YdbExpr : public Expr {
public:
    YdbExpr() : _varsMap(nullptr) {}
    ~YdbExpr() override {}

    // The map is kept by pointer; the caller keeps it alive while evaluating.
    void setVars(AttrsMap* varsMap) { _varsMap = varsMap; }
    static const char* statusStr(int status);

    int ResolveName(const char* name, u_int64_t* val) override;
    // Never returns: throws YdbException("Expression evaluation error: " + message).
    void Error(const char* message) override;

private:
    AttrsMap* _varsMap;
};

#endif
