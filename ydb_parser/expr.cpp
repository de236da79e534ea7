/*
 * Evaluates expression text by recursive descent, computing values while parsing instead of
 * building a tree. expr starts at the loosest priority; GetBinaryOp asks the next tighter level
 * for its operands, the tightest level asks GetUnaryOp, and GetToken re-enters the top level for
 * parentheses. A shared state flag tells GetToken whether a value or a binary operator is due,
 * which separates the two meanings of "-" and "+". A token that a level cannot use is put back for
 * the level above. Position, flag and nesting are static, so evaluations must not overlap, neither
 * across threads nor from inside ResolveName.
 */
#include "expr.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

const char* Expr::str = nullptr;
const char* Expr::initial_arg = nullptr;
// was_bin means that a value or prefix operator must come next, was_opr that a value has just
// ended and a binary operator may follow. Prefix operators leave it at was_bin, so they can be
// chained.
int Expr::state = Expr::was_bin;
std::string Expr::name_buf;
int Expr::nesting = 0;

namespace {

struct OpDef {
    constexpr OpDef(int t, int p, const char* s) : type(t), pri(p), st(s), len(std::char_traits<char>::length(s)) {}
    int type;
    int pri;
    const char* st;
    size_t len;
};

// clang-format off
const OpDef unar[] = {
    {Expr::OP_POW2_SIGN, 0, ":"},
    {Expr::OP_POW2,      0, "POW2"},
    {Expr::OP_LOG2_SIGN, 0, "'"},
    {Expr::OP_LOG2,      0, "LOG2"},
    {Expr::OP_NOT,       0, "!"},
    {Expr::OP_NEG,       0, "-"},
    {Expr::OP_COMPL,     0, "~"},
    {Expr::OP_PLUS,      0, "+"},
    {Expr::OP_SWAP32,    0, "SWAP32"},
    {Expr::OP_SWAP16,    0, "SWAP16"},
};
// clang-format on

const OpDef binar[] = {
    {Expr::OP_MOD, 1, "%"},
    {Expr::OP_MUL, 1, "*"},
    {Expr::OP_DIV, 1, "/"},
    {Expr::OP_ADD, 2, "+"},
    {Expr::OP_SUB, 2, "-"},
    {Expr::OP_SHIFT_L, 3, "<<"},
    {Expr::OP_SHIFT_L, 3, "SHIFT_L"},
    {Expr::OP_SHIFT_R, 3, ">>"},
    {Expr::OP_SHIFT_R, 3, "SHIFT_R"},
    {Expr::OP_GREAT, 4, ">"},
    {Expr::OP_GREAT, 4, "GREAT"},
    {Expr::OP_GREAT_EQ, 4, ">="},
    {Expr::OP_GREAT_EQ, 4, "GREAT_EQ"},
    {Expr::OP_LESS, 4, "<"},
    {Expr::OP_LESS, 4, "LESS"},
    {Expr::OP_LESS_EQ, 4, "<="},
    {Expr::OP_LESS_EQ, 4, "LESS_EQ"},
    {Expr::OP_EQ, 5, "=="},
    {Expr::OP_EQ, 5, "EQ"},
    {Expr::OP_NOT_EQ, 5, "!="},
    {Expr::OP_NOT_EQ, 5, "NOTEQ"},
    {Expr::OP_BIT_AND, 6, "&"},
    {Expr::OP_BIT_AND, 6, "BIT_AND"},
    {Expr::OP_BIT_OR, 7, "|"},
    {Expr::OP_BIT_OR, 7, "BIT_OR"},
    {Expr::OP_BIT_XOR, 7, "^"},
    {Expr::OP_BIT_XOR, 7, "BIT_XOR"},
    {Expr::OP_LOGIC_AND, 8, "&&"},
    {Expr::OP_LOGIC_AND, 8, "AND"},
    {Expr::OP_LOGIC_OR, 9, "||"},
    {Expr::OP_LOGIC_OR, 9, "OR"},
    {Expr::OP_LOGIC_XOR, 9, "XOR"},
};

// Loosest level, where each descent starts. It must equal the largest pri in binar: an operator
// with a higher number would match no level and end the expression.
const int TOP_PRIORITY = 9;

// For each character, the rows of a table whose text starts with it.
template <size_t N>
struct FirstCharIndex {
    // binar has 32 rows and fills the mask; one more row needs a wider type here and in
    // longestMatch, whose __builtin_ctz takes an unsigned int.
    static_assert(N <= 32, "one bit per row");
    u_int32_t rows[256] = {};
    explicit FirstCharIndex(const OpDef (&table)[N]) {
        for (size_t i = 0; i < N; ++i) {
            rows[static_cast<unsigned char>(table[i].st[0])] |= 1U << i;
        }
    }
};

// Longest text of the table that starts at s; among equal lengths the
// earlier row. Returns the row index or -1.
template <size_t N>
int longestMatch(const OpDef (&table)[N], const FirstCharIndex<N>& index, const char* s) {
    int best = -1;
    size_t bestLen = 0;
    // Visits the set bits from the lowest up, clearing each in turn. For ">=5" in binar, ">>"
    // fails, ">" matches with length 1 and ">=" replaces it with length 2. At the terminating NUL
    // the mask is zero, so the result is -1.
    for (u_int32_t rows = index.rows[static_cast<unsigned char>(s[0])]; rows != 0; rows &= rows - 1) {
        const size_t i = static_cast<size_t>(__builtin_ctz(rows));
        const size_t len = table[i].len;
        if (len > bestLen && std::strncmp(s, table[i].st, len) == 0) {
            best = static_cast<int>(i);
            bestLen = len;
        }
    }
    return best;
}

// Both indexes are filled during static initialization; before that their masks are zero and no
// operator would match, so expr must not run earlier.
const FirstCharIndex<sizeof(unar) / sizeof(unar[0])> unarIndex(unar);
const FirstCharIndex<sizeof(binar) / sizeof(binar[0])> binarIndex(binar);

// Smallest n with 2^n >= x; 0 for 0 and 1. Above 2^63 the answer is 64,
// which no 64-bit power reaches, so it is returned directly.
u_int64_t ceilLog2(u_int64_t x) {
    if (x <= 1) {
        return 0;
    }
    if (x > (1ULL << 63)) {
        return 64;
    }
    // Subtracting 1 keeps exact powers at their own exponent: 8 becomes 7, with 61 leading zeros,
    // hence 3, while 9 becomes 8, with 60, hence 4. x is at least 2 here, which matters because
    // __builtin_clzll(0) is undefined.
    return 64 - static_cast<u_int64_t>(__builtin_clzll(x - 1));
}

u_int64_t applyUnary(int type, u_int64_t x) {
    u_int32_t low = static_cast<u_int32_t>(x);
    switch (type) {
        case Expr::OP_POW2_SIGN:
        case Expr::OP_POW2:
            // The remainder keeps the shift below the 64-bit width, beyond which it is undefined;
            // POW2 of 64 therefore gives 1.
            return 1ULL << (x % 64);
        case Expr::OP_LOG2_SIGN:
        case Expr::OP_LOG2:
            return ceilLog2(x);
        case Expr::OP_NOT:
            return x == 0 ? 1 : 0;
        case Expr::OP_NEG:
            return 0 - x;
        case Expr::OP_COMPL:
            return ~x;
        case Expr::OP_SWAP32:
            return __builtin_bswap32(low);
        case Expr::OP_SWAP16:
            // Swaps the bytes inside each 16-bit half: 0x11223344 becomes 0x22114433. The upper 32
            // bits of x are dropped, as for SWAP32.
            return ((low & 0x00FF00FFU) << 8) | ((low >> 8) & 0x00FF00FFU);
        case Expr::OP_PLUS:
        default:
            return x;
    }
}

}  // namespace

bool Expr::valid_digit(char ch, int radix) const {
    if (radix == 2) {
        return ch == '0' || ch == '1';
    }
    if (radix == 16) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    }
    if (radix == 8) {
        return ch >= '0' && ch <= '7';
    }
    return ch >= '0' && ch <= '9';
}

// Digits and dots count even in first place, so it is GetName that decides whether a run is a
// number or a name.
bool Expr::valid_name(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '_';
}

std::string Expr::vprint(const char* format, va_list ap) {
    // The measuring call uses up its argument list, so it gets a copy and ap stays usable for the
    // call that formats.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        return std::string(format);
    }
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    return std::string(buf.data(), static_cast<size_t>(n));
}

void Expr::ErrorReport(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string msg = vprint(format, ap);
    va_end(ap);
    // msg is destroyed on return, so an Error override that keeps the text must copy it.
    Error(msg.c_str());
}

// Reads digits up to the first character that the radix does not allow and leaves str there:
// "0x1F" gives 1, then 1 * 16 + 15 = 31. Larger values wrap modulo 2^64. A prefix with no digit
// after it is an error.
int Expr::GetNumb(u_int64_t* val) {
    int radix = def_radix;
    if (str[0] == '0' && str[1] == 'x') {
        radix = 16;
        str += 2;
    } else if (str[0] == '0' && str[1] == 'b') {
        radix = 2;
        str += 2;
    }
    if (!valid_digit(*str, radix)) {
        ErrorReport("\"%s\" -- bad constant syntax.\n", str);
        return ERR_BAD_NUMBER;
    }
    u_int64_t v = 0;
    while (valid_digit(*str, radix)) {
        char c = *str;
        u_int64_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<u_int64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<u_int64_t>(c - 'a' + 10);
        } else {
            d = static_cast<u_int64_t>(c - 'A' + 10);
        }
        v = v * static_cast<u_int64_t>(radix) + d;
        ++str;
    }
    *val = v;
    return 0;
}

// Takes the whole run before deciding what it is. With def_radix 10, "12" is rewound and read as a
// number while "12a" goes to ResolveName; with def_radix 16 both are numbers.
int Expr::GetName(u_int64_t* val) {
    const char* start = str;
    bool allDigits = true;
    while (valid_name(*str)) {
        if (!valid_digit(*str, def_radix)) {
            allDigits = false;
        }
        ++str;
    }
    if (allDigits) {
        str = start;
        return GetNumb(val);
    }
    name_buf.assign(start, static_cast<size_t>(str - start));
    // The resolver may report an error; keep a private copy for the message.
    std::string name = name_buf;
    if (ResolveName(name.c_str(), val) != 0) {
        ErrorReport("Symbolic name \"%s\" not resolved.\n", name.c_str());
        return ERR_BAD_NAME;
    }
    return 0;
}

// The flag must go back with the position, or the token would be looked up in the wrong table next
// time. beg lies after the blanks, so these stay skipped, and GetToken can compare *str with ')'
// right after a nested expression.
void Expr::UngetToken(const token* tok) {
    str = tok->beg;
    state = tok->sta;
}

void Expr::GetToken(token* tok) {
    while (*str == ' ' || *str == '\t' || *str == '\n' || *str == '\r') {
        ++str;
    }
    tok->beg = str;
    tok->sta = state;
    tok->value = 0;
    tok->pri = 0;

    if (state == was_opr) {
        int i = longestMatch(binar, binarIndex, str);
        if (i < 0) {
            // No message here: this is how an expression normally ends, at a closing parenthesis,
            // the end of the text or foreign text. pri stays 0, which matches no level.
            tok->type = ERR_BIN_EXP;
            return;
        }
        tok->type = binar[i].type;
        tok->pri = binar[i].pri;
        str += binar[i].len;
        state = was_bin;
        return;
    }

    int u = longestMatch(unar, unarIndex, str);
    if (u >= 0) {
        tok->type = unar[u].type;
        str += unar[u].len;
        return;
    }

    int rc;
    u_int64_t v = 0;
    // Prefixed constants must be caught before GetName, which with def_radix 10 would take "0x10"
    // for a name because of the x.
    if (str[0] == '0' && (str[1] == 'x' || str[1] == 'b')) {
        rc = GetNumb(&v);
    } else if (valid_name(*str) || valid_digit(*str, def_radix)) {
        rc = GetName(&v);
    } else if (*str == '(') {
        const char* lpar = str;
        if (nesting >= MAX_NESTING) {
            ErrorReport("Expression \"%s\" is nested too deeply.\n", initial_arg);
            tok->type = ERR_VALUE_EXP;
            return;
        }
        ++str;
        ++nesting;
        // Restarting at the loosest level turns the whole inner expression into one operand. It
        // advances the same str, which on success rests on the first character it could not use.
        rc = GetBinaryOp(&v, TOP_PRIORITY);
        --nesting;
        if (rc == 0) {
            if (*str == ')') {
                ++str;
            } else {
                if (*str == '\0') {
                    ErrorReport("Unexpected end in expression \"%s\" - right parentheses expected.\n", initial_arg);
                } else {
                    ErrorReport("Instead of \"%s\" right parentheses expected.\n", str);
                }
                str = lpar;
                rc = ERR_RPAR_EXP;
            }
        }
    } else {
        if (*str == '\0') {
            ErrorReport("Unexpected end in expression \"%s\" - value or unary operation expected.\n", initial_arg);
        } else {
            ErrorReport("Instead of \"%s\" value or unary operation expected.\n", str);
        }
        rc = ERR_VALUE_EXP;
    }
    if (rc != 0) {
        tok->type = rc;
        return;
    }
    tok->type = OPERAND;
    tok->value = v;
    state = was_opr;
}

// Applies chained prefix operators from the innermost out: "-~1" complements 1 first, then negates
// the result to 2. The operand comes from this method and not from GetBinaryOp, so a prefix binds
// tighter than any binary operator and "-2+3" is 1.
int Expr::GetUnaryOp(u_int64_t* val) {
    token tok;
    GetToken(&tok);
    if (tok.type >= OP_FIRST_UNARY && tok.type <= OP_LAST_UNARY) {
        if (nesting >= MAX_NESTING) {
            ErrorReport("Expression \"%s\" is nested too deeply.\n", initial_arg);
            return ERR_VALUE_EXP;
        }
        u_int64_t x = 0;
        ++nesting;
        int rc = GetUnaryOp(&x);
        --nesting;
        if (rc != 0) {
            return rc;
        }
        *val = applyUnary(tok.type, x);
        return 0;
    }
    if (tok.type == OPERAND) {
        *val = tok.value;
        return 0;
    }
    UngetToken(&tok);
    return tok.type;
}

// Folds a run of operators of one priority. For "2+3*4", level 2 gets 2 from level 1, which has
// met "+" and put it back. Level 2 then takes "+" and asks level 1 for the right side, which folds
// 3*4 to 12, and the sum is 14.
int Expr::GetBinaryOp(u_int64_t* val, int priority) {
    u_int64_t l = 0;
    int rc = priority == 1 ? GetUnaryOp(&l) : GetBinaryOp(&l, priority - 1);
    if (rc != 0) {
        return rc;
    }
    for (;;) {
        const char* saveStr = str;
        int saveState = state;
        token tok;
        GetToken(&tok);
        if (tok.type < 0 || tok.pri != priority) {
            UngetToken(&tok);
            *val = l;
            return 0;
        }
        u_int64_t r = 0;
        // The right operand comes from the next tighter level, so equal priorities group from the
        // left: "10-4-3" is 6-3 = 3.
        rc = priority == 1 ? GetUnaryOp(&r) : GetBinaryOp(&r, priority - 1);
        if (rc != 0) {
            str = saveStr;
            state = saveState;
            return rc;
        }
        switch (tok.type) {
            case OP_MOD:
                if (r == 0) {
                    ErrorReport("Zero modulo attempt.\n");
                    return ERR_DIV_ZERO;
                }
                l = l % r;
                break;
            case OP_MUL:
                l = l * r;
                break;
            case OP_DIV:
                if (r == 0) {
                    ErrorReport("Zero divide attempt.\n");
                    return ERR_DIV_ZERO;
                }
                l = l / r;
                break;
            case OP_ADD:
                l = l + r;
                break;
            case OP_SUB:
                // Wraps below zero: "2-3" is 2^64 - 1, which the unsigned comparisons treat as
                // greater than 0.
                l = l - r;
                break;
            case OP_SHIFT_L:
                // The count is taken modulo 64, as in applyUnary: "1<<65" is 2.
                l = l << (r % 64);
                break;
            case OP_SHIFT_R:
                l = l >> (r % 64);
                break;
            case OP_GREAT:
                l = l > r;
                break;
            case OP_GREAT_EQ:
                l = l >= r;
                break;
            case OP_LESS:
                l = l < r;
                break;
            case OP_LESS_EQ:
                l = l <= r;
                break;
            case OP_EQ:
                l = l == r;
                break;
            case OP_NOT_EQ:
                l = l != r;
                break;
            case OP_BIT_AND:
                l = l & r;
                break;
            case OP_BIT_OR:
                l = l | r;
                break;
            case OP_BIT_XOR:
                // Shares its level with "|", unlike in C: "1|3^3" is (1|3)^3 = 0.
                l = l ^ r;
                break;
            case OP_LOGIC_AND:
                // Both sides have been evaluated by now, with no short circuit: "0 && 1/0" fails
                // with ERR_DIV_ZERO.
                l = (l != 0 && r != 0);
                break;
            case OP_LOGIC_OR:
                l = (l != 0 || r != 0);
                break;
            case OP_LOGIC_XOR:
                l = ((l != 0) != (r != 0));
                break;
            default:
                break;
        }
    }
}

int Expr::expr(const char** pstr, u_int64_t* result) {
    str = *pstr;
    initial_arg = *pstr;
    state = was_bin;
    nesting = 0;
    u_int64_t v = 0;
    int rc = GetBinaryOp(&v, TOP_PRIORITY);
    if (rc != 0 && rc != ERR_BIN_EXP) {
        return rc;
    }
    *result = v;
    // Text left over is no error, so callers that expect a complete expression must check where
    // *pstr stopped. Trailing blanks count as consumed: "1+2 )" gives 3, returns 4 and leaves
    // *pstr at the parenthesis.
    int consumed = static_cast<int>(str - *pstr);
    *pstr = str;
    return consumed;
}
