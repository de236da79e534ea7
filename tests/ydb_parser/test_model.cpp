// Address helpers and the predicates of definitions and instances.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "ydb_test_util.h"

namespace {

TEST(Address, FormatAddr) {
    // The text is the byte address of the containing dword in hex, the bit within that dword in
    // decimal, then the size. Bit 70 is two dwords plus 6 bits, so it prints as 0x8.6. The
    // all-ones offset acts as -1: dword -4 prints as 0xfffffffc and bit -1 as 4294967295.
    struct {
        u_int32_t offs, size;
        const char* text;
    } cases[] = {
        {0, 0, "0x0.0:0"},
        {32, 8, "0x4.0:8"},
        {95, 1, "0x8.31:1"},
        {70, 5, "0x8.6:5"},
        {0xFFFFFFFFu, 1, "0xfffffffc.4294967295:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatAddr(c.offs, c.size), c.text) << c.offs;
    }
}

TEST(Address, DwordFloorsStartBitTruncates) {
    // The two helpers round negative offsets differently. For -33, the dword is floor(-33 / 32) =
    // -2, or -8 in bytes, while the start bit is the signed remainder, -1.
    struct {
        int32_t bits, dw, sb;
    } cases[] = {{0, 0, 0},    {31, 0, 31},  {32, 4, 0},    {70, 8, 6},   {-1, -4, -1},
                 {-8, -4, -8}, {-32, -4, 0}, {-33, -8, -1}, {-40, -8, -8}};
    for (const auto& c : cases) {
        EXPECT_EQ(dword(c.bits), c.dw) << c.bits;
        EXPECT_EQ(startBit(c.bits), c.sb) << c.bits;
    }
}

TEST(Model, FieldArrayPredicates) {
    YdbField f;
    // A new field starts with an all-ones offset, which keeps it distinct from one placed at bit
    // 0.
    EXPECT_EQ(f.offset, 0xFFFFFFFFu);
    f.size = 24;
    // Equal bounds mean a single element whatever their value, so 3..3 is no array and the element
    // size is the whole 24 bits.
    f.lowBound = f.highBound = 3;
    EXPECT_FALSE(f.isArray());
    EXPECT_EQ(f.arrayLen(), 1u);
    EXPECT_EQ(f.eSize(), 24u);
    f.size = 32;
    // Bounds are inclusive: 0..3 is four elements, and 32 / 4 gives 8 bits each.
    f.lowBound = 0;
    EXPECT_TRUE(f.isArray());
    EXPECT_EQ(f.arrayLen(), 4u);
    EXPECT_EQ(f.eSize(), 8u);
    EXPECT_TRUE(f.isLeaf());
    // Naming a sub-node is what turns a leaf field into a struct.
    f.subNode = "n";
    EXPECT_TRUE(f.isStruct());
    // Bounds whose count wraps to 0 give no element size instead of dividing by 0.
    f.lowBound = 0;
    // The count is high - low + 1, and 0xFFFFFFFF + 1 is 0 in 32 bits.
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
    // The instance takes its kind from the node definition it points to; a union is not also
    // reported as a struct.
    node.nodeDesc = &u;
    EXPECT_TRUE(node.isUnion());
    EXPECT_FALSE(node.isStruct());
    YdbField reserved;
    reserved.isReserved = true;
    node.fieldDesc = &reserved;
    EXPECT_TRUE(node.isReserved());
    // reserved is declared after node and so is destroyed before it; clearing the pointer keeps
    // node from outliving its target.
    node.fieldDesc = nullptr;  // not owned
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
    // what_s() gives a C string, which EXPECT_EQ would compare by pointer.
    EXPECT_STREQ(e.what_s(), "boom");
    EXPECT_EQ(YdbException().what(), "");
    EXPECT_EQ(YdbException(std::string("s")).what(), "s");
}

TEST(Model, Strtoul32Rules) {
    // whole tells whether the entire text was consumed, and value is stored even when it was not:
    // "5 " stores 5 and returns false. A leading 0 selects octal, so "09" stops at the 9 with 0. A
    // minus sign negates modulo 2^32, giving 1 for "-4294967295", but magnitudes above 32 bits
    // saturate first.
    struct {
        const char* text;
        u_int32_t value;
        bool whole;
    } cases[] = {
        {"", 0, true},
        {"12", 12, true},
        {"0x1F", 31, true},
        {"0X1f", 31, true},
        {"017", 15, true},
        {"09", 0, false},
        {" \t5", 5, true},
        {"+5", 5, true},
        {"-1", 0xFFFFFFFFu, true},
        {"-4294967295", 1, true},
        {"4294967295", 0xFFFFFFFFu, true},
        {"4294967296", 0xFFFFFFFFu, true},
        {"-4294967296", 0xFFFFFFFFu, true},
        {"99999999999999999999", 0xFFFFFFFFu, true},
        {"0x", 0, false},
        {"x", 0, false},
        {"5 ", 5, false},
        {" ", 0, false},
        {"0x1g", 1, false},
    };
    for (const auto& c : cases) {
        // No case expects 12345, so a call that failed to write its output would be noticed.
        u_int32_t v = 12345;
        EXPECT_EQ(ydb_str_to_u32(c.text, &v), c.whole) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
}

// The attribute map against std::map, the ordered map it stands for: the
// same entries in the same (bytewise ascending) order after every step of a
// long mixed sequence of insertions and lookups, and the same contents when
// built from lists with repeated names.
typedef std::map<std::string, std::string> Oracle;

// Both overloads copy to the same vector type, so that == compares contents and iteration order
// together.
std::vector<std::pair<std::string, std::string>> entriesOf(const AttrsMap& m) {
    return std::vector<std::pair<std::string, std::string>>(m.begin(), m.end());
}

std::vector<std::pair<std::string, std::string>> entriesOf(const Oracle& m) {
    return std::vector<std::pair<std::string, std::string>>(m.begin(), m.end());
}

TEST(AttrsMap, BehavesAsAnOrderedMap) {
    // Prefixes, case, an empty name and bytes above 0x7f, which compare as
    // unsigned.
    const std::vector<std::string> names = {"",     "a",    "ab",    "abc",  "b",       "B", "\xc3\xa9",
                                            "\x7f", "name", "name2", "size", "subnode", "z", "descr"};
    // The fixed seed repeats the same sequence on each run, so a step number printed on failure
    // can be reproduced.
    std::mt19937 rng(5);
    AttrsMap m;
    Oracle o;
    for (int step = 0; step < 3000; ++step) {
        const std::string& k = names[rng() % names.size()];
        const std::string v = std::to_string(rng() % 100);
        switch (rng() % 6) {
            case 0: {
                // emplace must not overwrite: for a name already present, both maps report false
                // and point at the old value.
                auto a = m.emplace(k, v);
                auto b = o.emplace(k, v);
                ASSERT_EQ(a.second, b.second) << step;
                ASSERT_EQ(a.first->second, b.first->second) << step;
                break;
            }
            case 1: {
                auto a = m.insert(std::make_pair(k, v));
                auto b = o.insert(std::make_pair(k, v));
                ASSERT_EQ(a.second, b.second) << step;
                break;
            }
            case 2:
                // Unlike emplace and insert, assignment through operator[] replaces an existing
                // value.
                m[k] = v;
                o[k] = v;
                break;
            case 3:
                ASSERT_EQ(m.count(k), o.count(k)) << step;
                // Lookup by C string must agree with lookup by std::string; none of the names
                // contains a null character.
                ASSERT_EQ(m.count(k.c_str()), o.count(k)) << step;
                break;
            case 4: {
                auto a = m.find(k);
                auto b = o.find(k);
                // Iterators of different containers cannot be compared, so only found or not found
                // is matched.
                ASSERT_EQ(a == m.end(), b == o.end()) << step;
                if (b != o.end()) {
                    ASSERT_EQ(a->second, b->second) << step;
                    ASSERT_EQ(m.at(k), b->second) << step;
                }
                break;
            }
            default:
                // Clearing needs this branch (1 in 6) and then 1 in 20, about 25 times in 3000
                // steps, so the maps have time to fill in between.
                if (rng() % 20 == 0) {
                    m.clear();
                    o.clear();
                }
                break;
        }
        ASSERT_EQ(entriesOf(m), entriesOf(o)) << step;
        ASSERT_EQ(m.size(), o.size()) << step;
    }
    EXPECT_THROW(AttrsMap().at("x"), std::out_of_range);

    // Lists with repeated names keep the first, short ones and long ones
    // (which are sorted differently) alike.
    for (size_t len : {0, 1, 2, 5, 16, 17, 40, 300}) {
        std::vector<std::pair<std::string, std::string>> list;
        for (size_t i = 0; i < len; ++i) {
            // The value is the position in the list, which shows which of several equal names was
            // kept. With 14 names, lists of 16 or more must contain repeats.
            list.emplace_back(names[rng() % names.size()], std::to_string(i));
        }
        AttrsMap built(list.begin(), list.end());
        EXPECT_EQ(entriesOf(built), entriesOf(Oracle(list.begin(), list.end()))) << len;
        // Starts non-empty to check that assign discards the previous entries.
        AttrsMap assigned{{"old", "1"}};
        assigned.assign(list.begin(), list.end());
        EXPECT_EQ(assigned, built) << len;
    }
    EXPECT_EQ(entriesOf(AttrsMap{{"b", "1"}, {"a", "2"}, {"b", "3"}}), (entriesOf(Oracle{{"a", "2"}, {"b", "1"}})));
    EXPECT_NE((AttrsMap{{"a", "1"}}), (AttrsMap{{"a", "2"}}));
}

}  // namespace
