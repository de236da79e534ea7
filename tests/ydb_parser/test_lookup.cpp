// Lookups on expanded trees: paths, full names, leaf lists, attributes and
// enumerations.
#include <gtest/gtest.h>

#include "ydb_test_util.h"

namespace {

// regs (root, 128 bits)
//   hdr   : node "header" at 0   { valid:1 @0, kind:4 @4 }
//   entry : node "slot" [0..2] at 32, 32 bits each { valid:1 @0, data:8 @8 }
//   tail  : leaf at 127
class LookupTree : public ::testing::Test {
protected:
    void SetUp() override {
        addNode(db, "header", 32, {{"valid", 0, 1}, {"kind", 4, 4, "", 0, 0, {{"enum", "IDLE=0,BUSY=1"}}}});
        addNode(db, "slot", 32, {{"valid", 0, 1}, {"data", 8, 8}});
        // An array field's size covers all its elements: 96 bits over bounds 0 to 2 is 32 bits
        // each, the size of "slot". The array therefore fills bits 32 to 127, and tail shares its
        // bit with the unused end of entry[2].
        addNode(db, "regs", 128, {{"hdr", 0, 32, "header"}, {"entry", 32, 96, "slot", 0, 2}, {"tail", 127, 1}});
        root.reset(db.createLayout("regs"));
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests use
        // root without checking it again.
        ASSERT_TRUE(root) << db.getLastError();
    }
    // Members are destroyed in reverse order, so root goes before the database it was created
    // from. Keep db declared first.
    Ydb db;
    InstPtr root;
};

TEST_F(LookupTree, PathLookups) {
    struct {
        const char* path;
        bool caseSensitive;
        const char* fullName;  // nullptr: not found
    } cases[] = {
        {"", true, "regs"},
        {".", true, nullptr},
        {"hdr.kind", true, "regs.hdr.kind"},
        {".hdr.kind", true, "regs.hdr.kind"},
        {"entry[2].valid", true, "regs.entry[2].valid"},
        {"Entry[2].VALID", false, "regs.entry[2].valid"},
        {"Entry[2].VALID", true, nullptr},
        {"entry[3].valid", true, nullptr},
        {"entry", true, nullptr},
        {"entry[1]", true, "regs.entry[1]"},
        {"tail.more", true, nullptr},
        {"hdr.", true, "regs.hdr"},
        {"regs.hdr", true, nullptr},
    };
    // Paths are relative to root, whose own name is not part of them: "hdr.kind" is found but
    // "regs.hdr" is not. The empty path gives root itself. A leading dot is skipped and a trailing
    // one tolerated, yet a lone dot finds nothing. An array needs an index within its bounds, so
    // "entry" and "entry[3]" both fail.
    for (const auto& c : cases) {
        YdbInstance* i = root->getChildByPath(c.path, c.caseSensitive);
        if (!c.fullName) {
            EXPECT_EQ(i, nullptr) << c.path;
        } else {
            // Must be fatal, because the next line dereferences i.
            ASSERT_NE(i, nullptr) << c.path;
            EXPECT_EQ(i->fullName(), c.fullName) << c.path;
        }
    }
}

TEST_F(LookupTree, FullNameSkipLevels) {
    const YdbInstance* v = root->getChildByPath("entry[2].valid");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->fullName(0), "regs.entry[2].valid");
    EXPECT_EQ(v->fullName(1), "entry[2].valid");
    EXPECT_EQ(v->fullName(2), "valid");
    // The skip count is limited so that the last component stays: the name has three parts, so
    // skipping 2 leaves "valid" and skipping 9 gives the same.
    EXPECT_EQ(v->fullName(9), "valid");
    EXPECT_EQ(root->fullName(0), "regs");
    EXPECT_EQ(root->fullName(1), "regs");
}

TEST_F(LookupTree, LeafFieldsInLayoutOrder) {
    std::vector<std::string> got;
    for (const YdbInstance* i : root->getLeafFields()) {
        got.push_back(i->fullName(1));
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"hdr.valid", "hdr.kind", "entry[0].valid", "entry[0].data", "entry[1].valid",
                                        "entry[1].data", "entry[2].valid", "entry[2].data", "tail"}));
    // The final 1 stops expansion at the root's direct children. The full tree has nine leaves
    // (two in hdr, six in entry, and tail); here hdr and the entry elements stay unexpanded.
    InstPtr shallow(db.createLayout("regs", false, nullptr, 1));
    ASSERT_TRUE(shallow);
    ASSERT_EQ(shallow->getLeafFields().size(), 1u);  // only tail; nodes without children add nothing
}

TEST_F(LookupTree, FindChildByNodeOrInstanceName) {
    // Turns the result into full names, so that one comparison checks both the matches and their
    // order.
    auto fulls = [](const InstancesList& l) {
        std::vector<std::string> out;
        for (const YdbInstance* i : l) {
            out.push_back(i->fullName());
        }
        return out;
    };
    // "slot" is the node name the three elements share; their own names are entry[0] to entry[2].
    EXPECT_EQ(fulls(root->findChild("slot")),
              (std::vector<std::string>{"regs.entry[0]", "regs.entry[1]", "regs.entry[2]"}));
    EXPECT_EQ(fulls(root->findChild("valid")),
              (std::vector<std::string>{"regs.hdr.valid", "regs.entry[0].valid", "regs.entry[1].valid",
                                        "regs.entry[2].valid"}));
    EXPECT_EQ(fulls(root->findChild("SLOT", false)).size(), 3u);
    EXPECT_TRUE(root->findChild("SLOT", true).empty());
    // The searched element matches by its node name, or by its own name on request.
    EXPECT_EQ(fulls(root->findChild("regs")), (std::vector<std::string>{"regs"}));
    YdbInstance* e1 = root->getChildByPath("entry[1]");
    // By default the starting element is matched by its node name "slot", so its own name finds
    // nothing until the third argument is true.
    EXPECT_TRUE(e1->findChild("entry[1]").empty());
    EXPECT_EQ(fulls(e1->findChild("entry[1]", true, true)), (std::vector<std::string>{"regs.entry[1]"}));
    // Entry instances are found by node name "slot" below the first element only.
    EXPECT_TRUE(root->findChild("entry[1]", true, true).empty());
}

TEST_F(LookupTree, AttributesGetAndSet) {
    YdbInstance* kind = root->getChildByPath("hdr.kind");
    EXPECT_EQ(kind->getAttr("enum"), "IDLE=0,BUSY=1");
    // A missing attribute reads as empty text, so getAttr alone cannot tell it from one that is
    // set but empty.
    EXPECT_EQ(kind->getAttr("absent"), "");
    kind->setAttr("color", "blue");
    // "enum" comes from the field definition here; a value set on the instance takes its place in
    // later reads.
    kind->setAttr("enum", "X=3");
    EXPECT_EQ(kind->getAttr("color"), "blue");
    EXPECT_EQ(kind->getAttr("enum"), "X=3");
}

// values has one number per valid entry in text order, duplicates included, while map has one per
// name. A null attr means the attribute is not set at all.
struct EnumCase {
    const char* name;
    const char* attr;
    std::vector<u_int64_t> values;
    std::map<std::string, u_int64_t> map;
};

class Enums : public ::testing::TestWithParam<EnumCase> {};

TEST_P(Enums, ValuesAndMap) {
    YdbInstance i;
    if (GetParam().attr) {
        i.setAttr("enum", GetParam().attr);
    }
    // The null test comes first, so a case without an attribute is never dereferenced. Empty text
    // counts as no enumeration.
    EXPECT_EQ(i.isEnumExists(), GetParam().attr && *GetParam().attr);
    EXPECT_EQ(i.getEnumValues(), GetParam().values);
    EXPECT_EQ(i.getEnumMap(), GetParam().map);
}

// Numbers follow C prefixes: 0x10 is 16 and 010 is octal 8. Entries without a value or with text
// that is not wholly a number, such as "T" and "S=x", are dropped from both results. With
// "A=1,A=2" the list keeps both values but the map keeps the last.
INSTANTIATE_TEST_SUITE_P(
    Table, Enums,
    ::testing::Values(EnumCase{"mixed_forms", "P=1,Q=0x10,R=010,S=x,T", {1, 16, 8}, {{"P", 1}, {"Q", 16}, {"R", 8}}},
                      EnumCase{"duplicate_name", "A=1,A=2", {1, 2}, {{"A", 2}}},
                      EnumCase{"names_not_trimmed", "IDLE=0, BUSY=1", {0, 1}, {{"IDLE", 0}, {" BUSY", 1}}},
                      EnumCase{"empty_value_is_zero", "E=,F=2", {0, 2}, {{"E", 0}, {"F", 2}}},
                      EnumCase{"value_with_trailing_blank_invalid", "G=2 ,H=3", {3}, {{"H", 3}}},
                      EnumCase{"saturating_and_negative",
                               "BIG=99999999999,NEG=-1",
                               {0xFFFFFFFFu, 0xFFFFFFFFu},
                               {{"BIG", 0xFFFFFFFFu}, {"NEG", 0xFFFFFFFFu}}},
                      EnumCase{"two_equals_not_an_entry", "A=1=2,B=3", {3}, {{"B", 3}}},
                      EnumCase{"no_attribute", nullptr, {}, {}}, EnumCase{"empty_attribute", "", {}, {}}),
    [](const ::testing::TestParamInfo<EnumCase>& info) { return std::string(info.param.name); });

TEST(EnumConversions, NameAndValue) {
    YdbInstance i;
    i.setAttr("enum", "P=1,Q=0x10,R=010,S=x,T,A=1,MAX=0xFFFFFFFF");
    std::string name = "unchanged";
    EXPECT_TRUE(i.intToEnum(16, name));
    EXPECT_EQ(name, "Q");
    EXPECT_TRUE(i.intToEnum(1, name));
    EXPECT_EQ(name, "P");  // first entry with the value
    EXPECT_TRUE(i.intToEnum(0xFFFFFFFFu, name));
    EXPECT_EQ(name, "MAX");
    name = "unchanged";
    // The low 32 bits of this value are 0xFFFFFFFF, so a lookup that truncated it would wrongly
    // return "MAX".
    EXPECT_FALSE(i.intToEnum(0x1FFFFFFFFULL, name));  // above 32 bits never matches
    EXPECT_FALSE(i.intToEnum(2, name));
    EXPECT_EQ(name, "unchanged");

    u_int64_t v = 77;
    EXPECT_TRUE(i.enumToInt("R", v));
    EXPECT_EQ(v, 8u);
    // Failure does not always leave the output alone: "S" has a value that is no number and sets v
    // to 0, while "T" has no value and leaves v at 77.
    EXPECT_FALSE(i.enumToInt("S", v));
    EXPECT_EQ(v, 0u);
    v = 77;
    EXPECT_FALSE(i.enumToInt("T", v));
    EXPECT_EQ(v, 77u);
    EXPECT_FALSE(i.enumToInt("p", v));
    EXPECT_EQ(v, 77u);

    YdbInstance dup;
    dup.setAttr("enum", "A=1,A=2");
    // The first duplicate wins here and gives 1, unlike getEnumMap, which keeps the last and gives
    // 2 for the same text.
    EXPECT_TRUE(dup.enumToInt("A", v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(dup.intToEnum(1, name));
    EXPECT_EQ(name, "A");

    YdbInstance none;
    EXPECT_FALSE(none.intToEnum(0, name));
}

}  // namespace
