// Attribute expressions: values against an independent Python oracle,
// variables, error reports and the codes of an evaluator that does not throw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ydb_expr.h"

namespace {

struct OracleCase {
    const char* name;
    const char* text;
    // Split by parseVars, so a value can't contain a comma.
    const char* vars;  // name=value,...
    u_int64_t expected;
};

const OracleCase kOracleCases[] = {
#include "expr_cases.inc"
};

// Turns "x=5,y=0x10" into a map of x to "5" and y to "0x10". The values stay text, because the
// evaluator does the conversion. An item without '=' is skipped, and a repeated name keeps its
// last value.
AttrsMap parseVars(const std::string& text) {
    AttrsMap vars;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        // With no comma left, the length is npos and substr takes the rest of the text.
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            vars[item.substr(0, eq)] = item.substr(eq + 1);
        }
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    return vars;
}

class ExprOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(ExprOracle, MatchesPythonValue) {
    const OracleCase& c = GetParam();
    AttrsMap vars = parseVars(c.vars);
    YdbExpr ev;
    // The map is passed by address, so it is declared before the evaluator and stays alive through
    // the call to expr.
    ev.setVars(&vars);
    const char* p = c.text;
    u_int64_t value = 0;
    // expr moves p past the text it used and returns a negative code on failure.
    int rc = ev.expr(&p, &value);
    ASSERT_GE(rc, 0) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
    // The whole text is one expression: nothing but blanks may remain.
    EXPECT_EQ(std::string(p).find_first_not_of(" \t"), std::string::npos) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ExprOracle, ::testing::ValuesIn(kOracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

// --- errors: the exception text of each report -----------------------------

struct ErrorCase {
    const char* name;
    const char* text;
    const char* message;  // after "Expression evaluation error: "
};

// && and || do not short-circuit, so an error on the right counts even when the left side already
// decides the result. Only a lower-case 0x starts a hex constant, so 0X10 is looked up as a name.
// Bad constants are quoted without their prefix. LOG2x is read as the operator LOG2 applied to x.
const ErrorCase kErrorCases[] = {
    {"divide_by_zero", "7 / 0", "Zero divide attempt.\n"},
    {"modulo_by_zero", "7 % 0", "Zero modulo attempt.\n"},
    {"and_evaluates_both_sides", "0 && 1/0", "Zero divide attempt.\n"},
    {"or_evaluates_both_sides", "1 || 5%0", "Zero modulo attempt.\n"},
    {"rpar_missing_at_end", "(1+2", "Unexpected end in expression \"(1+2\" - right parentheses expected.\n"},
    {"rpar_missing_before_text", "(1+2 3", "Instead of \"3\" right parentheses expected.\n"},
    {"operand_missing_at_end", "1 +", "Unexpected end in expression \"1 +\" - value or unary operation expected.\n"},
    {"operand_missing_empty", "", "Unexpected end in expression \"\" - value or unary operation expected.\n"},
    {"unary_without_operand", "~", "Unexpected end in expression \"~\" - value or unary operation expected.\n"},
    {"operand_bad_character", "1 + #x", "Instead of \"#x\" value or unary operation expected.\n"},
    {"hex_prefix_alone", "0x", "\"\" -- bad constant syntax.\n"},
    {"hex_bad_digit", "0xg", "\"g\" -- bad constant syntax.\n"},
    {"bin_bad_digit", "0b2", "\"2\" -- bad constant syntax.\n"},
    {"capital_x_is_a_name", "0X10", "Symbolic name \"0X10\" not resolved.\n"},
    {"digit_letter_is_a_name", "3a", "Symbolic name \"3a\" not resolved.\n"},
    {"decimal_point_is_a_name", "1.5", "Symbolic name \"1.5\" not resolved.\n"},
    {"absent_variable", "w", "Symbolic name \"w\" not resolved.\n"},
    {"variable_with_trailing_text", "y", "Symbolic name \"y\" not resolved.\n"},
    {"variable_not_a_number", "z + 1", "Symbolic name \"z\" not resolved.\n"},
    {"variable_blank_only", "blank", "Symbolic name \"blank\" not resolved.\n"},
    {"word_prefix_swallows_name", "LOG2x", "Symbolic name \"x\" not resolved.\n"},
};

class ExprErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExprErrors, ThrowsReport) {
    const ErrorCase& c = GetParam();
    // All three names exist, but none of their texts is a complete number. A text of blanks is
    // rejected, while a wholly empty one reads as 0 in the variable table below.
    AttrsMap vars{{"y", "12abc"}, {"z", "[7:0]"}, {"blank", "  "}};
    YdbExpr ev;
    ev.setVars(&vars);
    const char* p = c.text;
    u_int64_t value = 0;
    try {
        ev.expr(&p, &value);
        // Reached only if nothing was thrown. FAIL records the failure and returns from the test.
        FAIL() << "no error for " << c.text;
    } catch (const YdbException& e) {
        EXPECT_EQ(e.what(), std::string("Expression evaluation error: ") + c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ExprErrors, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// --- variables: their texts are read with 32-bit strtoul rules -----------------

struct VarCase {
    const char* name;
    const char* varText;
    u_int64_t expected;
};

// 4294967296 is 2^32, one too many for 32 bits, so it saturates at 0xFFFFFFFF. A minus sign wraps
// within 32 bits: -5 becomes 2^32 - 5 = 0xFFFFFFFB, without extending into the upper half of the
// 64-bit result. A leading zero means octal, so 010 is 8.
const VarCase kVarCases[] = {
    {"decimal", "42", 42},
    {"hex_lower", "0x10", 16},
    {"hex_upper_prefix", "0X1f", 31},
    {"octal_leading_zero", "010", 8},
    {"leading_blanks_and_plus", "  +7", 7},
    {"empty_reads_zero", "", 0},
    {"saturates_at_32_bits", "4294967296", 0xFFFFFFFFULL},
    {"max_32_bits", "0xFFFFFFFF", 0xFFFFFFFFULL},
    {"minus_wraps_in_32_bits", "-1", 0xFFFFFFFFULL},
    {"minus_five", "-5", 0xFFFFFFFBULL},
};

class ExprVariables : public ::testing::TestWithParam<VarCase> {};

TEST_P(ExprVariables, ValueOfText) {
    const VarCase& c = GetParam();
    AttrsMap vars{{"v", c.varText}};
    YdbExpr ev;
    ev.setVars(&vars);
    const char* text = "v";
    // A start value other than 0 proves that the empty text really stores 0.
    u_int64_t value = 1234;
    // The return value is the number of characters used, here the single letter v.
    ASSERT_EQ(ev.expr(&text, &value), 1);
    EXPECT_EQ(value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ExprVariables, ::testing::ValuesIn(kVarCases),
                         [](const ::testing::TestParamInfo<VarCase>& info) { return std::string(info.param.name); });

TEST(Expr, StopsAtFirstTokenThatCannotContinue) {
    YdbExpr ev;
    const char* text = "1 2";
    u_int64_t value = 0;
    // The count includes the blank after the 1, so p ends up on the 2. Text left over is no error,
    // and the caller has to check for it.
    EXPECT_EQ(ev.expr(&text, &value), 2);
    EXPECT_EQ(value, 1u);
    EXPECT_STREQ(text, "2");
}

TEST(Expr, NamesOfAnyLength) {
    // Far longer than a typical fixed name buffer. 0x21 is 33, so the sum is 34.
    std::string longName(5000, 'n');
    AttrsMap vars{{longName, "0x21"}};
    YdbExpr ev;
    ev.setVars(&vars);
    std::string text = longName + " + 1";
    const char* p = text.c_str();
    u_int64_t value = 0;
    ASSERT_GT(ev.expr(&p, &value), 0);
    EXPECT_EQ(value, 34u);

    std::string missing = std::string(300, 'm');
    p = missing.c_str();
    try {
        ev.expr(&p, &value);
        FAIL();
    } catch (const YdbException& e) {
        // The report must carry the whole 300 character name, uncut.
        EXPECT_EQ(e.what(), "Expression evaluation error: Symbolic name \"" + missing + "\" not resolved.\n");
    }
}

TEST(Expr, DeepNestingIsRefusedNotOverflowed) {
    YdbExpr ev;
    u_int64_t value = 0;
    std::string ok = std::string(100, '(') + "1" + std::string(100, ')');
    const char* p = ok.c_str();
    ASSERT_GT(ev.expr(&p, &value), 0);
    EXPECT_EQ(value, 1u);
    // Parentheses and unary operators both nest, so each has to hit the depth limit. The same
    // evaluator is used again after the first exception, so a refusal must not spoil later calls.
    for (const std::string& deep : {std::string(100000, '(') + "1", std::string(100000, '-') + "1"}) {
        p = deep.c_str();
        EXPECT_THROW(ev.expr(&p, &value), YdbException);
    }
}

TEST(Expr, WithoutVariablesMapNamesDoNotResolve) {
    YdbExpr ev;
    const char* p = "x";
    u_int64_t value = 0;
    // setVars was never called, so a name must give the usual exception and not a null access.
    EXPECT_THROW(ev.expr(&p, &value), YdbException);
}

// An evaluator whose Error returns: expr reports the codes instead.
class RecordingExpr : public Expr {
public:
    // Returning 0 means the name was resolved. The value is written only in that case.
    int ResolveName(const char* name, u_int64_t* val) override {
        if (std::string(name) == "k") {
            *val = 5;
            return 0;
        }
        return ERR_BAD_NAME;
    }
    // Copies the text, so the record doesn't depend on how long the message pointer stays valid.
    // Because this returns instead of throwing, expr goes on to hand back the error code.
    void Error(const char* message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

struct CodeCase {
    const char* text;
    int code;
};

TEST(Expr, CodesOfAnEvaluatorThatDoesNotThrow) {
    const CodeCase cases[] = {
        {"(1+2", Expr::ERR_RPAR_EXP}, {"1 +", Expr::ERR_VALUE_EXP},  {"?", Expr::ERR_VALUE_EXP},
        {"4/0", Expr::ERR_DIV_ZERO},  {"0xz", Expr::ERR_BAD_NUMBER}, {"q", Expr::ERR_BAD_NAME},
        {"k*(2", Expr::ERR_RPAR_EXP},
    };
    for (const CodeCase& c : cases) {
        // A new evaluator for each case starts with an empty message list, so the count below
        // belongs to this text alone.
        RecordingExpr ev;
        const char* p = c.text;
        u_int64_t value = 77;
        EXPECT_EQ(ev.expr(&p, &value), c.code) << c.text;
        // On failure the caller's value must stay untouched, even in "k*(2", where part of the
        // expression was already evaluated.
        EXPECT_EQ(value, 77u) << c.text;
        // One error gives one report, even when it arises inside a nested operand.
        EXPECT_EQ(ev.messages.size(), 1u) << c.text;
    }
    RecordingExpr ev;
    const char* p = "k * 3";
    u_int64_t value = 0;
    // All five characters of "k * 3" are used, and a success reports nothing.
    EXPECT_EQ(ev.expr(&p, &value), 5);
    EXPECT_EQ(value, 15u);
    EXPECT_TRUE(ev.messages.empty());
}

// Codes outside -1 to -6 share one text. That includes positive numbers, which expr returns as
// character counts. The trailing blank in the text for -3 is part of the comparison.
TEST(Expr, StatusTexts) {
    EXPECT_STREQ(YdbExpr::statusStr(-1), "Right parentheses expected");
    EXPECT_STREQ(YdbExpr::statusStr(-2), "Value expected");
    EXPECT_STREQ(YdbExpr::statusStr(-3), "Binary operation expected ");
    EXPECT_STREQ(YdbExpr::statusStr(-4), "Divide zero attempt");
    EXPECT_STREQ(YdbExpr::statusStr(-5), "Bad constant syntax");
    EXPECT_STREQ(YdbExpr::statusStr(-6), "Variable Name not resolved");
    EXPECT_STREQ(YdbExpr::statusStr(-7), "Unknown error");
    EXPECT_STREQ(YdbExpr::statusStr(3), "Unknown error");
}

}  // namespace
