// Address helpers and the predicates of definitions and instances.
#include <gtest/gtest.h>

#include "ydb_test_util.h"

namespace {

TEST(Address, FormatAddr) {
    struct {
        u_int32_t offs, size;
        const char* text;
    } cases[] = {
        {0, 0, "0x0.0:0"}, {32, 8, "0x4.0:8"}, {95, 1, "0x8.31:1"}, {70, 5, "0x8.6:5"},
        {0xFFFFFFFFu, 1, "0xfffffffc.4294967295:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatAddr(c.offs, c.size), c.text) << c.offs;
    }
}

TEST(Address, DwordFloorsStartBitTruncates) {
    struct {
        int32_t bits, dw, sb;
    } cases[] = {{0, 0, 0}, {31, 0, 31}, {32, 4, 0}, {70, 8, 6}, {-1, -4, -1}, {-8, -4, -8},
                 {-32, -4, 0}, {-33, -8, -1}, {-40, -8, -8}};
    for (const auto& c : cases) {
        EXPECT_EQ(dword(c.bits), c.dw) << c.bits;
        EXPECT_EQ(startBit(c.bits), c.sb) << c.bits;
    }
}

TEST(Model, FieldArrayPredicates) {
    YdbField f;
    EXPECT_EQ(f.offset, 0xFFFFFFFFu);
    f.size = 24;
    f.lowBound = f.highBound = 3;
    EXPECT_FALSE(f.isArray());
    EXPECT_EQ(f.arrayLen(), 1u);
    EXPECT_EQ(f.eSize(), 24u);
    f.size = 32;
    f.lowBound = 0;
    EXPECT_TRUE(f.isArray());
    EXPECT_EQ(f.arrayLen(), 4u);
    EXPECT_EQ(f.eSize(), 8u);
    EXPECT_TRUE(f.isLeaf());
    f.subNode = "n";
    EXPECT_TRUE(f.isStruct());
    // Bounds whose count wraps to 0 give no element size instead of dividing by 0.
    f.lowBound = 0;
    f.highBound = 0xFFFFFFFFu;
    EXPECT_EQ(f.arrayLen(), 0u);
    EXPECT_EQ(f.eSize(), 0u);
}

TEST(Model, InstancePredicates) {
    YdbInstance leaf;
    EXPECT_EQ(leaf.offset, 0xFFFFFFFFu);
    EXPECT_TRUE(leaf.isLeaf());
    EXPECT_FALSE(leaf.isUnion());
    EXPECT_FALSE(leaf.isStruct());
    EXPECT_FALSE(leaf.isPartOfArray());
    EXPECT_FALSE(leaf.isReserved());
    leaf.offset = 70;
    EXPECT_EQ(leaf.dwordAddr(), 8u);
    EXPECT_EQ(leaf.startBit(), 6u);
    YdbNode u;
    u.isUnion = true;
    YdbInstance node;
    node.nodeDesc = &u;
    EXPECT_TRUE(node.isUnion());
    EXPECT_FALSE(node.isStruct());
    YdbField reserved;
    reserved.isReserved = true;
    node.fieldDesc = &reserved;
    EXPECT_TRUE(node.isReserved());
    node.fieldDesc = nullptr; // not owned
    node.nodeDesc = nullptr;
}

TEST(Model, SortByOffset) {
    YdbField a, b;
    a.offset = 8;
    b.offset = 4;
    EXPECT_TRUE(compareFieldsPtr(&b, &a));
    EXPECT_FALSE(compareFieldsPtr(&a, &b));
    EXPECT_TRUE(b < a);
}

TEST(Model, YdbExceptionText) {
    YdbException e("boom");
    EXPECT_EQ(e.what(), "boom");
    EXPECT_STREQ(e.what_s(), "boom");
    EXPECT_EQ(YdbException().what(), "");
    EXPECT_EQ(YdbException(std::string("s")).what(), "s");
}

TEST(Model, Strtoul32Rules) {
    struct {
        const char* text;
        u_int32_t value;
        bool whole;
    } cases[] = {
        {"", 0, true},           {"12", 12, true},           {"0x1F", 31, true},    {"0X1f", 31, true},
        {"017", 15, true},       {"09", 0, false},           {" \t5", 5, true},     {"+5", 5, true},
        {"-1", 0xFFFFFFFFu, true}, {"-4294967295", 1, true}, {"4294967295", 0xFFFFFFFFu, true},
        {"4294967296", 0xFFFFFFFFu, true}, {"-4294967296", 0xFFFFFFFFu, true},
        {"99999999999999999999", 0xFFFFFFFFu, true}, {"0x", 0, false}, {"x", 0, false},
        {"5 ", 5, false},        {" ", 0, false},           {"0x1g", 1, false},
    };
    for (const auto& c : cases) {
        u_int32_t v = 12345;
        EXPECT_EQ(ydb_str_to_u32(c.text, &v), c.whole) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
}

} // namespace
