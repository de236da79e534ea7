// Integer expression evaluator of register databases: unsigned 64-bit
// values, decimal/hexadecimal/binary constants, names resolved by a subclass,
// ten prefix operators and nineteen binary operators on nine priority levels.
#ifndef YDB_PARSER_EXPR_H
#define YDB_PARSER_EXPR_H

#include <cstdarg>
#include <string>
#include <sys/types.h>

class Expr {
public:
    enum {
        ERR_RPAR_EXP = -1,
        ERR_VALUE_EXP = -2,
        ERR_BIN_EXP = -3,
        ERR_DIV_ZERO = -4,
        ERR_BAD_NUMBER = -5,
        ERR_BAD_NAME = -6
    };
    enum { was_bin = 0, was_opr = 1 };

    struct token {
        const char* beg;
        int sta;
        int type;
        u_int64_t value;
        int pri; // priority of a binary operator token
    };

    // Deepest nesting of parentheses and prefix operators that is evaluated;
    // deeper texts are refused instead of exhausting the stack.
    static const int MAX_NESTING = 200;

    Expr() : def_radix(10) {}
    virtual ~Expr() {}

    // Evaluates the expression at *pstr. On success returns the number of
    // characters consumed, stores the value and advances *pstr; otherwise
    // returns a negative error code.
    int expr(const char** pstr, u_int64_t* result);

    virtual int ResolveName(const char* name, u_int64_t* val) = 0;
    virtual void Error(const char* message) = 0;

    int def_radix;

protected:
    // Parse state shared by every evaluator of the process.
    static const char* str;
    static const char* initial_arg;
    static int state;
    // Buffer of the name being resolved (any length).
    static std::string name_buf;
    static int nesting;

    int GetBinaryOp(u_int64_t* val, int priority);
    int GetUnaryOp(u_int64_t* val);
    void GetToken(token* tok);
    void UngetToken(const token* tok);
    int GetNumb(u_int64_t* val);
    int GetName(u_int64_t* val);
    bool valid_digit(char ch, int radix) const;
    static bool valid_name(char ch);
    void ErrorReport(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static std::string vprint(const char* format, va_list ap);
};

#endif
