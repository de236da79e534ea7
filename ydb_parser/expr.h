// Integer expression evaluator of register databases: unsigned 64-bit
// values, decimal/hexadecimal/binary constants, names resolved by a subclass,
// ten prefix operators and nineteen binary operators on nine priority levels.
#ifndef YDB_PARSER_EXPR_H
#define YDB_PARSER_EXPR_H

#include <sys/types.h>
#include <cstdarg>
#include <string>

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

    // Token types: the operator codes of the two operator tables, and the
    // type of an operand. Codes 1 to 19 are binary, 71 to 80 prefix.
    enum OpCode {
        OP_LOGIC_AND = 1,   // && AND
        OP_BIT_AND = 2,     // & BIT_AND
        OP_BIT_OR = 3,      // | BIT_OR
        OP_BIT_XOR = 4,     // ^ BIT_XOR
        OP_DIV = 5,         // /
        OP_EQ = 6,          // == EQ
        OP_GREAT = 7,       // > GREAT
        OP_GREAT_EQ = 8,    // >= GREAT_EQ
        OP_LESS = 9,        // < LESS
        OP_LESS_EQ = 10,    // <= LESS_EQ
        OP_SUB = 11,        // -
        OP_MOD = 12,        // %
        OP_MUL = 13,        // *
        OP_NOT_EQ = 14,     // != NOTEQ
        OP_LOGIC_OR = 15,   // || OR
        OP_ADD = 16,        // +
        OP_SHIFT_L = 17,    // << SHIFT_L
        OP_SHIFT_R = 18,    // >> SHIFT_R
        OP_LOGIC_XOR = 19,  // XOR

        OP_NOT = 71,        // !
        OP_NEG = 72,        // -
        OP_COMPL = 73,      // ~
        OP_PLUS = 74,       // +
        OP_POW2_SIGN = 75,  // :
        OP_POW2 = 76,       // POW2
        OP_LOG2_SIGN = 77,  // '
        OP_LOG2 = 78,       // LOG2
        OP_SWAP32 = 79,     // SWAP32
        OP_SWAP16 = 80,     // SWAP16
        OP_FIRST_UNARY = OP_NOT,
        OP_LAST_UNARY = OP_SWAP16,

        OPERAND = 103
    };

    struct token {
        const char* beg;
        int sta;
        int type;
        u_int64_t value;
        int pri;  // priority of a binary operator token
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
