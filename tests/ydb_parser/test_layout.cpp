// Layout expansion: positions of fields and array elements, the checks that
// refuse bad layouts, evaluated attributes and variables, whole-database checks.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "buf_ops.h"
#include "ydb_test_util.h"

namespace {

// Builds small databases in memory with addNode, expands a node with createLayout and inspects the
// resulting tree of instances, whose sizes and offsets are in bits from the start of the root.
// createLayout reports failure as a null result plus getLastError, while evalExpr and getNodeDeps
// throw YdbException. Its second argument turns on the evaluation of attributes and variables; it
// is off by default, so the tests of expressions pass true. The two helpers here flatten a list of
// instances into names or offsets, keeping the list's order, so that one comparison checks both
// content and sorting.
template <typename List>
std::vector<std::string> names(const List& l) {
    std::vector<std::string> out;
    for (const auto& i : l) {
        out.push_back(i->name);
    }
    return out;
}

template <typename List>
std::vector<u_int32_t> offsets(const List& l) {
    std::vector<u_int32_t> out;
    for (const auto& i : l) {
        out.push_back(i->offset);
    }
    return out;
}

// --- arrays ------------------------------------------------------------------

struct ArrayCase {
    const char* name;
    bool bigEndian;
    u_int32_t first, count, elemSize, low;
    std::vector<std::string> names;  // in offset order
    std::vector<u_int32_t> offsets;  // in offset order
    // Counted from 0 whatever the low bound is: with bounds from 1, x[1] has index 0.
    std::vector<u_int32_t> arrIdx;   // in offset order
};

class ArrayLayout : public ::testing::TestWithParam<ArrayCase> {};

// The field is given the size of the entire array, and the expansion divides it by the number of
// elements. The upper bound is inclusive: 4 elements from 1 have bounds 1 and 4.
TEST_P(ArrayLayout, ElementsPlacedAndOrderedByOffset) {
    const ArrayCase& c = GetParam();
    Ydb db;
    db.bigEndianArr = c.bigEndian;
    addNode(db, "top", 128, {{"x", c.first, c.count * c.elemSize, "", c.low, c.low + c.count - 1}});
    InstPtr root(db.createLayout("top"));
    ASSERT_TRUE(root) << db.getLastError();
    EXPECT_EQ(names(root->subItems), c.names);
    EXPECT_EQ(offsets(root->subItems), c.offsets);
    std::vector<u_int32_t> idx;
    for (const auto& i : root->subItems) {
        idx.push_back(i->arrIdx);
        EXPECT_EQ(i->size, c.elemSize);
        EXPECT_EQ(i->isPartOfArray(), c.count > 1);
    }
    EXPECT_EQ(idx, c.arrIdx);
}

// Big-endian arrays run downward inside a dword and then go on to the next one: for bytes from bit
// 24, element k is at 32 * (k / 4) + 24 - 8 * (k % 4), so x[0] is at 24, x[3] at 0, x[4] at 56 and
// x[8] at 88. Nibbles run down from 28 to 16 in the same way. Elements of 32 bits fill their
// dword, so they run upward. Equal bounds make a single field, named x without an index.
INSTANTIATE_TEST_SUITE_P(
    Table, ArrayLayout,
    ::testing::Values(
        ArrayCase{
            "little_endian_bytes", false, 0, 4, 8, 0, {"x[0]", "x[1]", "x[2]", "x[3]"}, {0, 8, 16, 24}, {0, 1, 2, 3}},
        ArrayCase{"bounds_from_one", false, 0, 4, 8, 1, {"x[1]", "x[2]", "x[3]", "x[4]"}, {0, 8, 16, 24}, {0, 1, 2, 3}},
        ArrayCase{"big_endian_bytes",
                  true,
                  24,
                  8,
                  8,
                  0,
                  {"x[3]", "x[2]", "x[1]", "x[0]", "x[7]", "x[6]", "x[5]", "x[4]"},
                  {0, 8, 16, 24, 32, 40, 48, 56},
                  {3, 2, 1, 0, 7, 6, 5, 4}},
        ArrayCase{"big_endian_three_dwords",
                  true,
                  24,
                  9,
                  8,
                  0,
                  {"x[3]", "x[2]", "x[1]", "x[0]", "x[7]", "x[6]", "x[5]", "x[4]", "x[8]"},
                  {0, 8, 16, 24, 32, 40, 48, 56, 88},
                  {3, 2, 1, 0, 7, 6, 5, 4, 8}},
        ArrayCase{
            "big_endian_nibbles", true, 28, 4, 4, 0, {"x[3]", "x[2]", "x[1]", "x[0]"}, {16, 20, 24, 28}, {3, 2, 1, 0}},
        ArrayCase{"big_endian_dwords_run_upward", true, 0, 3, 32, 0, {"x[0]", "x[1]", "x[2]"}, {0, 32, 64}, {0, 1, 2}},
        ArrayCase{"single_element_bounds_equal", false, 8, 1, 8, 3, {"x"}, {8}, {0}}),
    [](const ::testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

// In a big-endian dword, bits 24-31 are the first byte. An array that starts at bit 24 and runs
// downward thus meets the bytes in memory order: b[0] at bit 24 is byte 0 and b[8] at bit 88 is
// byte 8.
TEST(ArrayLayout, BigEndianByteArrayElementKIsBufferByteK) {
    Ydb db;
    db.bigEndianArr = true;
    addNode(db, "top", 96, {{"b", 24, 72, "", 0, 8}});
    InstPtr root(db.createLayout("top"));
    ASSERT_TRUE(root) << db.getLastError();
    u_int8_t buf[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE};
    for (const auto& e : root->subItems) {
        EXPECT_EQ(e->popBuf(buf), e->arrIdx) << e->name;
    }
}

// The fourth argument is the number of levels built below the root: 0 gives the bare root, 1 its
// direct fields, and the default goes down to the leaves. An element cut off by the limit still
// answers isNode, so an empty subItems list doesn't prove a leaf.
TEST(Layout, DepthLimitsLevels) {
    Ydb db;
    addNode(db, "inner", 32, {{"leaf", 0, 8}});
    addNode(db, "top", 64, {{"a", 0, 32, "inner"}, {"b", 32, 32}});
    InstPtr d0(db.createLayout("top", false, nullptr, 0));
    ASSERT_TRUE(d0);
    EXPECT_TRUE(d0->subItems.empty());
    InstPtr d1(db.createLayout("top", false, nullptr, 1));
    ASSERT_TRUE(d1);
    ASSERT_EQ(d1->subItems.size(), 2u);
    EXPECT_TRUE(d1->subItems[0]->isNode());
    EXPECT_TRUE(d1->subItems[0]->subItems.empty());
    InstPtr all(db.createLayout("top"));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->subItems[0]->subItems.size(), 1u);
    EXPECT_EQ(all->subItems[0]->subItems[0]->fullName(), "top.a.leaf");
}

// The root's fields stay in the order of the node definition, while those of a nested node are
// sorted by offset. The parent's offset is added: lo is at 32 + 0 and hi at 32 + 16 = 48.
TEST(Layout, RootChildrenKeepListOrderNestedChildrenSorted) {
    Ydb db;
    addNode(db, "inner", 32, {{"hi", 16, 16}, {"lo", 0, 16}});
    addNode(db, "top", 64, {{"second", 32, 32, "inner"}, {"first", 0, 32}});
    InstPtr root(db.createLayout("top"));
    ASSERT_TRUE(root) << db.getLastError();
    EXPECT_EQ(names(root->subItems), (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(names(root->subItems[0]->subItems), (std::vector<std::string>{"lo", "hi"}));
    EXPECT_EQ(offsets(root->subItems[0]->subItems), (std::vector<u_int32_t>{32, 48}));
}

TEST(Layout, RootAndElementMembers) {
    Ydb db;
    addNode(db, "inner", 32, {{"v", 4, 4, "", 0, 0, {{"enum", "A=1"}, {"variables", "k=1"}}}}, false,
            {{"inner_attr", "1"}});
    addNode(db, "top", 64, {{"s", 32, 32, "inner"}}, false, {{"top_attr", "yes"}});
    InstPtr root(db.createLayout("top"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->offset, 0u);
    EXPECT_EQ(root->size, 64u);
    EXPECT_EQ(root->name, "top");
    // The root comes from a node and not from a field, so code that follows fieldDesc has to
    // expect null here.
    EXPECT_EQ(root->fieldDesc, nullptr);
    EXPECT_EQ(root->getAttr("top_attr"), "yes");
    const YdbInstance* v = root->subItems[0]->subItems[0].get();
    EXPECT_EQ(v->offset, 36u);
    EXPECT_EQ(v->parent, root->subItems[0].get());
    EXPECT_TRUE(v->isLeaf());
    // Without evaluation the attributes are copied as written, "variables" included.
    EXPECT_EQ(v->getAttr("variables"), "k=1");
    EXPECT_TRUE(v->vars.empty());
}

// --- checks ------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(Ydb&)> build;
    const char* message;
};

class LayoutRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Positions in the messages are the byte address of the dword, the bit inside it and the size.
// They are absolute even for nested fields: bit 24 of a node placed at bit 32, with 9 bits, prints
// as 0x4.24:9.
TEST_P(LayoutRefusal, NullWithMessage) {
    const RefusalCase& c = GetParam();
    Ydb db;
    c.build(db);
    InstPtr root(db.createLayout("top"));
    EXPECT_FALSE(root);
    EXPECT_EQ(db.getLastError(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LayoutRefusal,
    ::testing::Values(RefusalCase{"undefined_node", [](Ydb&) {}, "Can't find definition for node \"top\""},
                      RefusalCase{"undefined_subnode",
                                  [](Ydb& db) {
                                      addNode(db, "top", 32, {{"f", 0, 32, "ghost"}});
                                  },
                                  "Can't find the definition for subnode: ghost of field: f"},
                      RefusalCase{"qword_field_off_dword",
                                  [](Ydb& db) {
                                      // 0x28 is bit 40, which is 8 bits into a dword; a 64-bit
                                      // field has to start on a multiple of 32.
                                      addNode(db, "top", 128, {{"q", 0x28, 64}});
                                  },
                                  "Field q isn't dword aligned"},
                      RefusalCase{"leaf_of_48_bits",
                                  [](Ydb& db) {
                                      addNode(db, "top", 128, {{"w", 0, 48}});
                                  },
                                  "Field (top.w) 0x0.0:48 has 48 bits: a leaf field holds at most 32 bits, or 64"},
                      RefusalCase{"leaf_of_33_bits_off_dword",
                                  [](Ydb& db) {
                                      addNode(db, "top", 128, {{"w", 0x28, 33}});
                                  },
                                  "Field (top.w) 0x4.8:33 has 33 bits: a leaf field holds at most 32 bits, or 64"},
                      RefusalCase{"array_of_63_bit_leaves",
                                  [](Ydb& db) {
                                      // 126 bits over two elements make 63 for one. The width
                                      // limit applies to the element, so the message names
                                      // top.a[0].
                                      addNode(db, "top", 256, {{"a", 0, 126, "", 0, 1}});
                                  },
                                  "Field (top.a[0]) 0x0.0:63 has 63 bits: a leaf field holds at most 32 bits, or 64"},
                      RefusalCase{"parent_off_dword",
                                  [](Ydb& db) {
                                      addNode(db, "in", 16, {{"d", 0, 32}});
                                      // d is at 0 in its own node but 8 bits into a dword here, so
                                      // alignment has to be tested on the absolute offset. d is
                                      // also wider than s, and the alignment message comes first.
                                      addNode(db, "top", 128, {{"s", 8, 16, "in"}});
                                  },
                                  "Field d isn't dword aligned"},
                      RefusalCase{"leaf_of_96_bits",
                                  [](Ydb& db) {
                                      addNode(db, "top", 128, {{"big", 0, 96}});
                                  },
                                  "Field (top.big) 0x0.0:96 has 96 bits: a leaf field holds at most 32 bits, or 64"},
                      RefusalCase{"leaf_of_128_bits_in_array",
                                  [](Ydb& db) {
                                      addNode(db, "top", 256, {{"g", 0, 256, "", 0, 1}});
                                  },
                                  "Field (top.g[0]) 0x0.0:128 has 128 bits: a leaf field holds at most 32 bits, or 64"},
                      RefusalCase{"crosses_parent_by_one_bit",
                                  [](Ydb& db) {
                                      addNode(db, "in", 32, {{"tail", 24, 9}});
                                      addNode(db, "top", 64, {{"s", 32, 32, "in"}});
                                  },
                                  "Field (tail) 0x4.24:9 crosses its parent node (s) 0x4.0:32 boundaries"},
                      RefusalCase{"crosses_root",
                                  [](Ydb& db) {
                                      addNode(db, "top", 32, {{"f", 16, 17}});
                                  },
                                  "Field (f) 0x0.16:17 crosses its parent node (top) 0x0.0:32 boundaries"},
                      RefusalCase{
                          "offset_near_2_pow_32_does_not_wrap",
                          [](Ydb& db) {
                              // The end, 0xFFFFFFF0 + 16, is 2^32, which becomes 0 in 32-bit
                              // arithmetic and would seem to fit. The bounds check must not form
                              // this sum in 32 bits.
                              addNode(db, "top", 64, {{"f", 0xFFFFFFF0u, 16}});
                          },
                          "Field (f) 0xfffffffc.4294967280:16 crosses its parent node (top) 0x0.0:64 boundaries"},
                      RefusalCase{"struct_children_overlap",
                                  [](Ydb& db) {
                                      // b takes bits 4-7 and lies wholly inside a; in the next
                                      // case the two share just bit 7. Both kinds of overlap have
                                      // to be found.
                                      addNode(db, "in", 32, {{"a", 0, 8}, {"b", 4, 4}});
                                      addNode(db, "top", 32, {{"s", 0, 32, "in"}});
                                  },
                                  "Field (b) (0x0.4:4) overlaps with (a) (0x0.0:8)"},
                      RefusalCase{"struct_children_overlap_partly",
                                  [](Ydb& db) {
                                      addNode(db, "in", 32, {{"a", 0, 8}, {"b", 7, 4}});
                                      addNode(db, "top", 32, {{"s", 0, 32, "in"}});
                                  },
                                  "Field (b) (0x0.7:4) overlaps with (a) (0x0.0:8)"},
                      RefusalCase{"unplaced_field",
                                  [](Ydb& db) {
                                      addNode(db, "top", 32, {{"f", YdbField::NOT_PLACED, 8}});
                                  },
                                  "Field (f) of (top) has no offset"},
                      RefusalCase{"array_of_empty_elements",
                                  [](Ydb& db) {
                                      // Bounds 0 to 9 make ten elements, and 3 / 10 is 0 bits in
                                      // whole numbers, so the field is refused instead of giving
                                      // elements without a size.
                                      addNode(db, "top", 32, {{"f", 0, 3, "", 0, 9}});
                                  },
                                  "Field (f) of (top) has 10 array elements in 3 bits"},
                      RefusalCase{"node_contains_itself",
                                  [](Ydb& db) {
                                      addNode(db, "top", 64, {{"me", 0, 64, "loop"}});
                                      addNode(db, "loop", 64, {{"again", 0, 64, "loop"}});
                                  },
                                  "Node (loop) contains itself through field: top.me.again"},
                      RefusalCase{"nodes_contain_each_other",
                                  [](Ydb& db) {
                                      // The cycle has two nodes, so comparing a node with its
                                      // direct parent would miss it; the nodes on the way down
                                      // have to be remembered. ping is entered at top.p and turns
                                      // up again at top.p.q.r.
                                      addNode(db, "top", 64, {{"p", 0, 64, "ping"}});
                                      addNode(db, "ping", 64, {{"q", 0, 64, "pong"}});
                                      addNode(db, "pong", 64, {{"r", 0, 64, "ping"}});
                                  },
                                  "Node (ping) contains itself through field: top.p.q.r"},
                      RefusalCase{"root_contains_itself",
                                  [](Ydb& db) {
                                      addNode(db, "top", 64, {{"t", 0, 64, "top"}});
                                  },
                                  "Node (top) contains itself through field: top.t"},
                      RefusalCase{"missing_instance_path",
                                  [](Ydb& db) {
                                      addNode(db, "top", 32, {{"a", 0, 32}});
                                      // The instance paths are checked when the expanded node is
                                      // the root node, and one that matches no element is an
                                      // error, even with evaluation off.
                                      db.rootNode = "top";
                                      db.instAttrs["top.nope"]["x"] = "1";
                                  },
                                  "Can't find instance path (top.nope) defined in <instance_ops> section"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Arrays and nested nodes multiply: one expansion makes at most
// MAX_INSTANCES elements below its root, whatever the document says.
struct BoundCase {
    const char* name;
    u_int32_t elements;
    bool expands;
};

class InstanceBound : public ::testing::TestWithParam<BoundCase> {};

// With one-bit elements the node's size in bits equals the element count, so at the limit the last
// one is named bit[262143].
TEST_P(InstanceBound, ArrayOfOneBitElements) {
    const BoundCase& c = GetParam();
    Ydb db;
    addNode(db, "top", c.elements, {{"bit", 0, c.elements, "", 0, c.elements - 1}});
    InstPtr root(db.createLayout("top"));
    if (c.expands) {
        ASSERT_TRUE(root) << db.getLastError();
        EXPECT_EQ(root->subItems.size(), c.elements);
        EXPECT_EQ(root->subItems.back()->name, "bit[" + std::to_string(c.elements - 1) + "]");
    } else {
        EXPECT_FALSE(root);
        EXPECT_EQ(db.getLastError(), "Node (top) expands into more than 262144 instances");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InstanceBound,
                         ::testing::Values(BoundCase{"at_the_bound", Ydb::MAX_INSTANCES, true},
                                           BoundCase{"one_beyond", Ydb::MAX_INSTANCES + 1, false}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// Limits that are just met: tail ends at 24 + 8 = 32, the end of its node, and q at 128 + 64 =
// 192, the end of the root. The members of u overlap, which is allowed because the last argument
// makes it a union. Bits 64-127 belong to no field, so gaps are accepted too.
TEST(Layout, AcceptedEdges) {
    Ydb db;
    addNode(db, "in", 32, {{"tail", 24, 8}});
    addNode(db, "u", 32, {{"w", 0, 32}, {"h", 0, 16}}, true);
    addNode(db, "top", 192, {{"s", 32, 32, "in"}, {"un", 0, 32, "u"}, {"q", 0x80, 64}});
    InstPtr root(db.createLayout("top"));
    ASSERT_TRUE(root) << db.getLastError();
    EXPECT_EQ(root->subItems[0]->subItems[0]->offset, 56u);
    EXPECT_TRUE(root->subItems[1]->isUnion());
    EXPECT_EQ(root->subItems[1]->subItems.size(), 2u);
    EXPECT_EQ(root->subItems[2]->offset, 0x80u);
}

TEST(Layout, QwordInsideParentAddsParentOffset) {
    Ydb db;
    addNode(db, "in", 128, {{"q", 0x20, 64}});
    addNode(db, "top", 192, {{"s", 0x40, 128, "in"}});
    InstPtr root(db.createLayout("top"));
    ASSERT_TRUE(root) << db.getLastError();
    EXPECT_EQ(root->subItems[0]->subItems[0]->offset, 0x60u);
}

TEST(Layout, FailureDiscardsTreeAndDatabaseStaysUsable) {
    Ydb db;
    addNode(db, "in", 32, {{"a", 0, 8}, {"b", 4, 8}});
    addNode(db, "top", 64, {{"ok", 0, 32}, {"bad", 32, 32, "in"}});
    EXPECT_EQ(db.createLayout("top"), nullptr);
    EXPECT_FALSE(db.getLastError().empty());
    // Defining the node again replaces the first definition. a now ends at bit 3 and b starts at
    // bit 4, so the overlap is gone.
    addNode(db, "in", 32, {{"a", 0, 4}, {"b", 4, 8}});
    InstPtr root(db.createLayout("top"));
    EXPECT_TRUE(root) << db.getLastError();
}

// The order of calls decides the result. The first check compares the definitions as written and
// sees 32 bits against 64. createLayout then sets the node's own size to that of its use, which
// small shows, and the same check passes.
TEST(Layout, NodeSizeFollowsItsUseAndConsistencyCheckSeesMismatch) {
    Ydb db;
    YdbNode* small = addNode(db, "small", 32, {{"v", 0, 8}});
    addNode(db, "top", 64, {{"wide", 0, 64, "small"}});
    EXPECT_FALSE(db.checkInstSizeConsistency());
    EXPECT_EQ(db.getLastError(), "Node (small) size 0x4.0 is not consistent with the instance (top->wide) size 0x8.0");
    InstPtr root(db.createLayout("top"));
    ASSERT_TRUE(root) << db.getLastError();
    EXPECT_EQ(small->size, 64u);
    EXPECT_TRUE(db.checkInstSizeConsistency());
}

// arr has 40 bits for 4 elements, 10 for one, which doesn't match the 12 of el. The message prints
// the full array, 0x4.8 or 32 + 8 bits, and not the 10 that were compared.
TEST(Layout, ConsistencyComparesElementSizePrintsArraySize) {
    Ydb db;
    addNode(db, "el", 12, {{"v", 0, 12}});
    addNode(db, "top", 128, {{"arr", 0, 40, "el", 0, 3}});
    addNode(db, "also", 32, {{"missing_node_is_skipped", 0, 32, "ghost"}});
    EXPECT_FALSE(db.checkInstSizeConsistency());
    EXPECT_EQ(db.getLastError(), "Node (el) size 0x0.12 is not consistent with the instance (top->arr) size 0x4.8");
    db.nodesMap["el"]->size = 10;
    EXPECT_TRUE(db.checkInstSizeConsistency());
}

// Expects both arguments to be 0 and returns the running count. The expansion finishes although
// the result is not zero, so a nonzero return doesn't stop it.
class CountingProgress : public YdbProgress {
public:
    int progress(int a, int b) override {
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        return ++calls;
    }
    int calls = 0;
};

TEST(Layout, ProgressOncePerFieldNotPerElement) {
    Ydb db;
    addNode(db, "in", 16, {{"a", 0, 8}, {"b", 8, 8}});
    addNode(db, "top", 64, {{"arr", 0, 64, "in", 0, 3}});
    CountingProgress p;
    InstPtr root(db.createLayout("top", false, &p));
    ASSERT_TRUE(root);
    // arr once, then a and b once per element of arr.
    EXPECT_EQ(p.calls, 1 + 4 * 2);
}

// --- instance attribute overrides ------------------------------------------------

TEST(Layout, InstanceAttributeOverridesOnlyForRootNode) {
    Ydb db;
    addNode(db, "in", 32, {{"b", 0, 8, "", 0, 0, {{"color", "red"}}}});
    addNode(db, "top", 32, {{"a", 0, 32, "in"}}, false, {{"color", "none"}});
    // Overrides apply when the expanded node is this one. Their keys are full names that begin
    // with the root, so "top" alone addresses the root itself.
    db.rootNode = "top";
    db.instAttrs["top.a.b"]["color"] = "$(NAME)";
    db.instAttrs["top.a.b"]["extra"] = "1";
    db.instAttrs["top"]["color"] = "root";
    InstPtr root(db.createLayout("top", true));
    ASSERT_TRUE(root) << db.getLastError();
    EXPECT_EQ(root->getAttr("color"), "root");
    const YdbInstance* b = root->getChildByPath("a.b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getAttr("color"), "$(NAME)");  // overrides are not evaluated
    EXPECT_EQ(b->getAttr("extra"), "1");

    // This expansion starts at a node other than rootNode, so b keeps the color from its field
    // definition.
    InstPtr other(db.createLayout("in", true));
    ASSERT_TRUE(other) << db.getLastError();
    EXPECT_EQ(other->subItems[0]->getAttr("color"), "red");
}

// --- evaluated attributes and variables -------------------------------------------

struct EvalCase {
    const char* name;
    FieldSpec field;      // inside node "top" of 256 bits
    const char* element;  // path of the element checked
    const char* attr;
    const char* expected;
};

class EvaluatedAttr : public ::testing::TestWithParam<EvalCase> {};

// "variables" feeds the evaluation and must read as empty afterwards, whereas an expansion without
// evaluation leaves it in place.
TEST_P(EvaluatedAttr, Value) {
    const EvalCase& c = GetParam();
    Ydb db;
    addNode(db, "top", 256, {c.field});
    InstPtr root(db.createLayout("top", true));
    ASSERT_TRUE(root) << db.getLastError();
    const YdbInstance* e = root->getChildByPath(c.element);
    ASSERT_TRUE(e) << c.element;
    EXPECT_EQ(e->getAttr(c.attr), c.expected);
    EXPECT_EQ(e->getAttr("variables"), "");
}

// $(BN) is the bit range inside the dword, high bit first: offset 0x44 is bit 68, bit 4 of its
// dword, so 4 bits give [7:4]. $(ARR_IDX) counts from 0, so d[7] with bounds from 5 gives 2. A
// reference that is exactly a variable's name copies its text, 0x10, while blanks make it an
// expression, 16. In r[1], off is 1 * 4 and base+off is 20. When the first dollar has no
// parenthesis after it, the rest stays as written, later references included.
INSTANTIATE_TEST_SUITE_P(
    Table, EvaluatedAttr,
    ::testing::Values(
        EvalCase{
            "name_of_array_element", {"data", 0, 32, "", 0, 3, {{"a", "$(NAME)_reg"}}}, "data[2]", "a", "data[2]_reg"},
        EvalCase{"bit_range", {"n", 0x44, 4, "", 0, 0, {{"a", "$(BN)"}}}, "n", "a", "[7:4]"},
        EvalCase{"bit_range_byte", {"n", 40, 8, "", 0, 0, {{"a", "$(BN)"}}}, "n", "a", "[15:8]"},
        EvalCase{"index_expression", {"d", 0, 32, "", 0, 3, {{"a", "$(ARR_IDX+1)"}}}, "d[2]", "a", "3"},
        EvalCase{"index_counts_from_zero", {"d", 0, 32, "", 5, 8, {{"a", "$(ARR_IDX)"}}}, "d[7]", "a", "2"},
        EvalCase{"two_references", {"f", 0, 8, "", 0, 0, {{"a", "<$(NAME)|$(2*3)>"}}}, "f", "a", "<f|6>"},
        EvalCase{"dollar_without_paren_stays", {"f", 0, 8, "", 0, 0, {{"a", "$name"}}}, "f", "a", "$name"},
        EvalCase{"empty_reference_stays", {"f", 0, 8, "", 0, 0, {{"a", "$()"}}}, "f", "a", "$()"},
        EvalCase{"first_dollar_decides", {"f", 0, 8, "", 0, 0, {{"a", "$x $(NAME)"}}}, "f", "a", "$x $(NAME)"},
        EvalCase{"rest_of_expression_ignored", {"f", 0, 8, "", 0, 0, {{"a", "$(1 2)"}}}, "f", "a", "1"},
        EvalCase{"variable_text_copied",
                 {"f", 0, 8, "", 0, 0, {{"variables", "base=0x10"}, {"a", "$(base)"}}},
                 "f",
                 "a",
                 "0x10"},
        EvalCase{"variable_as_number_needs_blanks",
                 {"f", 0, 8, "", 0, 0, {{"variables", "base=0x10"}, {"a", "$( base )"}}},
                 "f",
                 "a",
                 "16"},
        EvalCase{"variable_from_index",
                 {"r", 0, 64, "", 0, 1, {{"variables", "base=0x10 off=$(ARR_IDX*4)"}, {"a", "$(base+off)"}}},
                 "r[1]",
                 "a",
                 "20"},
        EvalCase{"variable_defined_later_in_list",
                 {"f", 0, 8, "", 0, 0, {{"variables", "z=5  a = $(z*2)"}, {"b", "$(a)"}}},
                 "f",
                 "b",
                 "10"},
        EvalCase{
            "later_duplicate_wins", {"f", 0, 8, "", 0, 0, {{"variables", "k=1 k=2"}, {"a", "$(k)"}}}, "f", "a", "2"},
        EvalCase{"no_dollar_unchanged", {"f", 0, 8, "", 0, 0, {{"a", "plain (text)"}}}, "f", "a", "plain (text)"}),
    [](const ::testing::TestParamInfo<EvalCase>& info) { return std::string(info.param.name); });

// leaf takes base from s[1] and own from its own list. Variables are worked out before the other
// attributes, since a refers to own in the same field. The text b$(ARR_IDX) is evaluated per
// element, so s[0] passes down b0 and s[1] passes down b1.
TEST(Variables, InheritedByChildrenAndShadowed) {
    Ydb db;
    addNode(db, "in", 32,
            {{"leaf", 0, 8, "", 0, 0, {{"a", "$(base)/$(own)"}, {"variables", "own=$(NAME)"}}},
             {"shadow", 8, 8, "", 0, 0, {{"variables", "base=mine"}, {"a", "$(base)"}}}});
    addNode(db, "top", 64, {{"s", 0, 64, "in", 0, 1, {{"variables", "base=b$(ARR_IDX)"}}}});
    InstPtr root(db.createLayout("top", true));
    ASSERT_TRUE(root) << db.getLastError();
    EXPECT_EQ(root->getChildByPath("s[1].leaf")->getAttr("a"), "b1/leaf");
    EXPECT_EQ(root->getChildByPath("s[0].shadow")->getAttr("a"), "mine");
    const YdbInstance* leaf = root->getChildByPath("s[1].leaf");
    EXPECT_EQ(leaf->vars.at("NAME"), "leaf");
    // The built-in names are set anew for an element: leaf is no array, so its index is 0 and not
    // the 1 of s[1], while base comes down unchanged.
    EXPECT_EQ(leaf->vars.at("ARR_IDX"), "0");
    EXPECT_EQ(leaf->vars.at("BN"), "[7:0]");
    EXPECT_EQ(leaf->vars.at("base"), "b1");
    EXPECT_EQ(root->getChildByPath("s[1]")->vars.at("NAME"), "s[1]");
}

struct EvalErrorCase {
    const char* name;
    AttrsMap attrs;
    const char* message;
};

class EvaluationFailure : public ::testing::TestWithParam<EvalErrorCase> {};

TEST_P(EvaluationFailure, NamesField) {
    const EvalErrorCase& c = GetParam();
    Ydb db;
    addNode(db, "in", 32, {{"f", 0, 8, "", 0, 0, c.attrs}});
    addNode(db, "root", 32, {{"s", 0, 32, "in"}});
    InstPtr root(db.createLayout("root", true));
    EXPECT_FALSE(root);
    EXPECT_EQ(db.getLastError(), std::string("Failed to evaluate expression for field: root.s.f : ") + c.message);
}

// Blanks separate the definitions in a variables list and show up as commas in the message: "a=1,
// b=2" becomes a=1,,b=2, which has an empty item in the middle. The text after the last colon is
// the item that failed. The cyclic cases meet the limit on replacements: x$(a) gains one character
// per round, so 4096 rounds come long before the limit on length.
INSTANTIATE_TEST_SUITE_P(
    Table, EvaluationFailure,
    ::testing::Values(
        EvalErrorCase{"missing_variable", {{"a", "$(missing)"}}, "Can't find the variable: missing"},
        EvalErrorCase{"expression_error", {{"a", "$(1/0)"}}, "Expression evaluation error: Zero divide attempt.\n"},
        EvalErrorCase{"variable_not_numeric",
                      {{"a", "$( NAME + 1 )"}},
                      "Expression evaluation error: Symbolic name \"NAME\" not resolved.\n"},
        EvalErrorCase{"comma_separated_variables",
                      {{"variables", "a=1, b=2"}},
                      "Can't parse variables of field: root.s.f can't parse the variables: a=1,,b=2 : "},
        EvalErrorCase{"variable_without_value",
                      {{"variables", "a"}},
                      "Can't parse variables of field: root.s.f can't parse the variables: a : a"},
        EvalErrorCase{"variable_two_equals",
                      {{"variables", "a=b=c"}},
                      "Can't parse variables of field: root.s.f can't parse the variables: a=b=c : a=b=c"},
        EvalErrorCase{"cyclic_variables",
                      {{"variables", "a=$(b) b=$(a)"}},
                      "Substitution in $(b) doesn't end: more than 4096 references replaced (variables that refer to "
                      "each other?)"},
        EvalErrorCase{"self_referencing_attribute_variable",
                      {{"variables", "a=x$(a)"}},
                      "Substitution in x$(a) doesn't end: more than 4096 references replaced (variables that refer to "
                      "each other?)"}),
    [](const ::testing::TestParamInfo<EvalErrorCase>& info) { return std::string(info.param.name); });

// The result of a replacement is searched again: <$(a)> becomes <$(b)+>, then <$(c)+>, then <7+>.
// With blanks the reference is an expression, 7 * 2 = 14.
TEST(Variables, ReplacementIsExpandedAgain) {
    Ydb db;
    AttrsMap vars{{"a", "$(b)+"}, {"b", "$(c)"}, {"c", "7"}};
    EXPECT_EQ(db.evalExpr("<$(a)>", &vars), "<7+>");
    EXPECT_EQ(db.evalExpr("$( c * 2 )", &vars), "14");
}

// A replacement turns 4 characters into 1008, so the text grows by 1004 and passes 1048576 after
// about 1045 rounds, well before the limit of 4096. The count limit alone would let the text reach
// about four million characters.
TEST(Variables, GrowingSubstitutionIsBounded) {
    Ydb db;
    AttrsMap vars{{"a", "$(a)$(a)" + std::string(1000, 'x')}};
    try {
        db.evalExpr("$(a)", &vars);
        FAIL();
    } catch (const YdbException& e) {
        EXPECT_EQ(e.what(),
                  "Substitution in $(a) grew beyond 1048576 characters (variables that refer to each other?)");
    }
}

// --- node dependencies ---------------------------------------------------------------

TEST(NodeDeps, SortedUniqueClosure) {
    // The result holds the node itself and the nodes it reaches, in name order and without
    // repeats. zeta reaches leafy directly and through two fields of mid, yet lists it once;
    // unused is absent because nothing refers to it.
    Ydb db;
    addNode(db, "leafy", 32, {{"v", 0, 32}});
    addNode(db, "mid", 64, {{"x", 0, 32, "leafy"}, {"y", 32, 32, "leafy"}});
    addNode(db, "zeta", 128, {{"m", 0, 64, "mid"}, {"l", 64, 32, "leafy"}, {"n", 96, 32}});
    addNode(db, "unused", 32, {{"v", 0, 32}});
    EXPECT_EQ(db.getNodeDeps("leafy"), (StringVector{"leafy"}));
    EXPECT_EQ(db.getNodeDeps("zeta"), (StringVector{"leafy", "mid", "zeta"}));
}

TEST(NodeDeps, Refusals) {
    Ydb db;
    addNode(db, "a", 32, {{"f", 0, 32, "ghost"}});
    addNode(db, "b", 32, {{"g", 0, 32, "c"}});
    addNode(db, "c", 32, {{"h", 0, 32, "b"}});
    // The message names the missing node and not the one asked for: a fails on ghost. The cycle b,
    // c, b is reported by the node and field that close it, c.h, where createLayout gives the path
    // from the root.
    struct {
        const char* node;
        const char* message;
    } cases[] = {
        {"nothing", "Can't find node definition for: nothing"},
        {"a", "Can't find node definition for: ghost"},
        {"b", "Node (b) contains itself through field: c.h"},
    };
    for (const auto& c : cases) {
        try {
            db.getNodeDeps(c.node);
            // Records the failure and goes on, where FAIL would leave the test and skip the
            // remaining cases.
            ADD_FAILURE() << c.node;
        } catch (const YdbException& e) {
            EXPECT_EQ(e.what(), c.message) << c.node;
        }
    }
}

}  // namespace
