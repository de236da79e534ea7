#include "expr.h"

#include <cstdio>
#include <cstring>
#include <vector>

const char* Expr::str = nullptr;
const char* Expr::initial_arg = nullptr;
int Expr::state = Expr::was_bin;
std::string Expr::name_buf;
int Expr::nesting = 0;

namespace {

struct OpDef {
    int type;
    int pri;
    const char* st;
};

const OpDef unar[] = {
    {75, 0, ":"},    {76, 0, "POW2"}, {77, 0, "'"}, {78, 0, "LOG2"},   {71, 0, "!"},
    {72, 0, "-"},    {73, 0, "~"},    {74, 0, "+"}, {79, 0, "SWAP32"}, {80, 0, "SWAP16"},
};

const OpDef binar[] = {
    {12, 1, "%"},       {13, 1, "*"},        {5, 1, "/"},        {16, 2, "+"},
    {11, 2, "-"},       {17, 3, "<<"},       {17, 3, "SHIFT_L"}, {18, 3, ">>"},
    {18, 3, "SHIFT_R"}, {7, 4, ">"},         {7, 4, "GREAT"},    {8, 4, ">="},
    {8, 4, "GREAT_EQ"}, {9, 4, "<"},         {9, 4, "LESS"},     {10, 4, "<="},
    {10, 4, "LESS_EQ"}, {6, 5, "=="},        {6, 5, "EQ"},       {14, 5, "!="},
    {14, 5, "NOTEQ"},   {2, 6, "&"},         {2, 6, "BIT_AND"},  {3, 7, "|"},
    {3, 7, "BIT_OR"},   {4, 7, "^"},         {4, 7, "BIT_XOR"},  {1, 8, "&&"},
    {1, 8, "AND"},      {15, 9, "||"},       {15, 9, "OR"},      {19, 9, "XOR"},
};

const int OPERAND = 103;
const int TOP_PRIORITY = 9;

// Longest text of the table that starts at s; among equal lengths the
// earlier row. Returns the row index or -1.
template <size_t N>
int longestMatch(const OpDef (&table)[N], const char* s) {
    int best = -1;
    size_t bestLen = 0;
    for (size_t i = 0; i < N; ++i) {
        size_t len = std::strlen(table[i].st);
        if (len > bestLen && std::strncmp(s, table[i].st, len) == 0) {
            best = static_cast<int>(i);
            bestLen = len;
        }
    }
    return best;
}

// Smallest n with 2^n >= x; 0 for 0 and 1. Above 2^63 the answer is 64,
// which no 64-bit power reaches, so it is returned directly.
u_int64_t ceilLog2(u_int64_t x) {
    if (x <= 1) {
        return 0;
    }
    if (x > (1ULL << 63)) {
        return 64;
    }
    return 64 - static_cast<u_int64_t>(__builtin_clzll(x - 1));
}

u_int64_t applyUnary(int type, u_int64_t x) {
    u_int32_t low = static_cast<u_int32_t>(x);
    switch (type) {
    case 75:
    case 76:
        return 1ULL << (x % 64);
    case 77:
    case 78:
        return ceilLog2(x);
    case 71:
        return x == 0 ? 1 : 0;
    case 72:
        return 0 - x;
    case 73:
        return ~x;
    case 79:
        return __builtin_bswap32(low);
    case 80:
        return ((low & 0x00FF00FFU) << 8) | ((low >> 8) & 0x00FF00FFU);
    case 74:
    default:
        return x;
    }
}

} // namespace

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

bool Expr::valid_name(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '.' || ch == '_';
}

std::string Expr::vprint(const char* format, va_list ap) {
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
    Error(msg.c_str());
}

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
        int i = longestMatch(binar, str);
        if (i < 0) {
            tok->type = ERR_BIN_EXP;
            return;
        }
        tok->type = binar[i].type;
        tok->pri = binar[i].pri;
        str += std::strlen(binar[i].st);
        state = was_bin;
        return;
    }

    int u = longestMatch(unar, str);
    if (u >= 0) {
        tok->type = unar[u].type;
        str += std::strlen(unar[u].st);
        return;
    }

    int rc;
    u_int64_t v = 0;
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
        rc = GetBinaryOp(&v, TOP_PRIORITY);
        --nesting;
        if (rc == 0) {
            if (*str == ')') {
                ++str;
            } else {
                if (*str == '\0') {
                    ErrorReport("Unexpected end in expression \"%s\" - right parentheses expected.\n",
                                initial_arg);
                } else {
                    ErrorReport("Instead of \"%s\" right parentheses expected.\n", str);
                }
                str = lpar;
                rc = ERR_RPAR_EXP;
            }
        }
    } else {
        if (*str == '\0') {
            ErrorReport("Unexpected end in expression \"%s\" - value or unary operation expected.\n",
                        initial_arg);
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

int Expr::GetUnaryOp(u_int64_t* val) {
    token tok;
    GetToken(&tok);
    if (tok.type >= 71 && tok.type <= 80) {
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
        rc = priority == 1 ? GetUnaryOp(&r) : GetBinaryOp(&r, priority - 1);
        if (rc != 0) {
            str = saveStr;
            state = saveState;
            return rc;
        }
        switch (tok.type) {
        case 12:
            if (r == 0) {
                ErrorReport("Zero modulo attempt.\n");
                return ERR_DIV_ZERO;
            }
            l = l % r;
            break;
        case 13: l = l * r; break;
        case 5:
            if (r == 0) {
                ErrorReport("Zero divide attempt.\n");
                return ERR_DIV_ZERO;
            }
            l = l / r;
            break;
        case 16: l = l + r; break;
        case 11: l = l - r; break;
        case 17: l = l << (r % 64); break;
        case 18: l = l >> (r % 64); break;
        case 7: l = l > r; break;
        case 8: l = l >= r; break;
        case 9: l = l < r; break;
        case 10: l = l <= r; break;
        case 6: l = l == r; break;
        case 14: l = l != r; break;
        case 2: l = l & r; break;
        case 3: l = l | r; break;
        case 4: l = l ^ r; break;
        case 1: l = (l != 0 && r != 0); break;
        case 15: l = (l != 0 || r != 0); break;
        case 19: l = ((l != 0) != (r != 0)); break;
        default: break;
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
    int consumed = static_cast<int>(str - *pstr);
    *pstr = str;
    return consumed;
}
