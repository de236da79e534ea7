// The XML writer (each fixture written and loaded again gives an equal
// database) and the text prints of definitions and instance trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ydb_fixture_util.h"
#include "ydb_test_util.h"
#include "ydb_xml_parser.h"

namespace {

// The writer writes the trimmed name, so the raw "name" attribute is left
// out. An excluded field without an offset has no position of its own (it
// was placed after whatever preceded it in the document), so that is left
// out too.
std::string describeField(const YdbField* f, bool excluded) {
    // An ordinary field always shows its offset. An excluded one shows it only if it carries an
    // "offset" attribute, and otherwise gets "-" on both sides of the comparison.
    const bool positioned = !excluded || f->attrs.count("offset");
    std::string s = f->name + "@" + (positioned ? std::to_string(f->offset) : "-") + ":" + std::to_string(f->size) +
                    "[" + std::to_string(f->lowBound) + ".." + std::to_string(f->highBound) + "]" + f->subNode +
                    (f->isReserved ? " R" : "") + " desc=" + f->desc;
    // AttrsMap iterates in name order, so equal attributes give equal text whatever order they
    // were read in.
    for (const AttrsMap::value_type& a : f->attrs) {
        if (a.first == "name") {
            continue;
        }
        s += " " + a.first + "=" + a.second;
    }
    return s;
}

std::vector<std::string> describeFields(const FieldsList& list, bool anyOrder, bool excluded = false) {
    std::vector<std::string> out;
    for (const auto& f : list) {
        out.push_back(describeField(f.get(), excluded));
    }
    // Union fields and excluded fields are compared as sets: sorting the descriptions on both
    // sides removes differences in order while keeping duplicates.
    if (anyOrder) {
        std::sort(out.begin(), out.end());
    }
    return out;
}

// Everything the document carries, except file names, lines and the
// instance overrides, which the writer does not write.
void expectEqualDatabases(const Ydb& a, const Ydb& b) {
    EXPECT_EQ(a.srcDocName, b.srcDocName);
    EXPECT_EQ(a.srcDocVer, b.srcDocVer);
    EXPECT_EQ(a.rootNode, b.rootNode);
    EXPECT_EQ(a.bigEndianArr, b.bigEndianArr);
    // Fatal, since the loop below indexes b by a's positions. It returns from this helper only,
    // not from the calling test.
    ASSERT_EQ(a.configs.size(), b.configs.size());
    for (size_t i = 0; i < a.configs.size(); ++i) {
        EXPECT_EQ(a.configs[i]->attrs, b.configs[i]->attrs);
        EXPECT_EQ(a.configs[i]->enums, b.configs[i]->enums);
    }
    ASSERT_EQ(a.nodesMap.size(), b.nodesMap.size());
    for (const NodesMap::value_type& n : a.nodesMap) {
        // Checked before at(), which throws on a missing name. Together with the equal sizes,
        // finding each of a's names in b proves that the two sets of names are the same.
        ASSERT_EQ(b.nodesMap.count(n.first), 1u) << n.first;
        const YdbNode* x = n.second.get();
        const YdbNode* y = b.nodesMap.at(n.first).get();
        EXPECT_EQ(x->size, y->size) << n.first;
        EXPECT_EQ(x->isUnion, y->isUnion) << n.first;
        EXPECT_EQ(x->desc, y->desc) << n.first;
        EXPECT_EQ(x->attrs, y->attrs) << n.first;
        // The order of fields counts for an ordinary node but not for a union.
        EXPECT_EQ(describeFields(x->fields, x->isUnion), describeFields(y->fields, y->isUnion)) << n.first;
        EXPECT_EQ(describeFields(x->condFields, true, true), describeFields(y->condFields, true, true)) << n.first;
    }
}

// addReserved is passed to both loads. Reserved fields are not written, so the second load has to
// recreate them from the gaps for the databases to match.
struct RoundTripCase {
    const char* file;
    bool addReserved;
};

class WriterRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(WriterRoundTrip, WrittenDocumentLoadsIntoEqualDatabase) {
    const RoundTripCase& c = GetParam();
    Ydb original;
    ASSERT_TRUE(original.load(fixture(c.file), c.addReserved)) << original.getLastError();
    const std::string xml = original.toXml();
    // toXml reports failure as empty text, with the reason in getLastError.
    ASSERT_FALSE(xml.empty()) << original.getLastError();
    Ydb again;
    ASSERT_TRUE(again.loadFromString(xml.c_str(), c.addReserved)) << again.getLastError() << "\n" << xml;
    expectEqualDatabases(original, again);
    // Writing is stable: the reloaded database writes the same text.
    EXPECT_EQ(again.toXml(), xml);

    // The same through a file, which xmllint must accept too.
    test_support::TempDir dir("ydb_test");
    writeFile(dir.file("written.xml"), xml);
    // The outside check runs only where xmllint can be started; without it the test still covers
    // the reload.
    if (std::system("xmllint --version >/dev/null 2>&1") == 0) {
        // With --noout the tool just parses the file, and exit status 0 means it is well formed.
        // The quotes protect the path from the shell.
        EXPECT_EQ(std::system(("xmllint --noout '" + dir.file("written.xml") + "' >/dev/null 2>&1").c_str()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WriterRoundTrip,
    ::testing::Values(RoundTripCase{"size_notation.xml", false}, RoundTripCase{"placement.xml", false},
                      RoundTripCase{"reserved_gaps.xml", true}, RoundTripCase{"big_endian.xml", true},
                      RoundTripCase{"union.xml", true}, RoundTripCase{"conditions.xml", false},
                      RoundTripCase{"info_and_enums.xml", false}, RoundTripCase{"strict_size_mismatch.xml", false}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        // Parameterized test names cannot contain a dot, so the extension is cut: "union.xml"
        // becomes "union".
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

TEST(Writer, EncodeXml) {
    EXPECT_EQ(encodeXml("a<b & \"c\" 'd' > e"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt; e");
    EXPECT_EQ(encodeXml("plain"), "plain");
    // A description is written as an attribute, where XML parsers turn a raw newline into a space,
    // so newlines travel as a backslash and a semicolon.
    EXPECT_EQ(YdbParser::descNativeToXml("first\nsecond"), "first\\;second");
    EXPECT_EQ(YdbParser::descXmlToNative("first\\;second"), "first\nsecond");
    // Each backslash-semicolon, found from the left, is one newline; other
    // backslashes stay.
    struct {
        const char* xml;
        const char* native;
    } descs[] = {{"", ""},         {"\\", "\\"},         {"a\\", "a\\"},
                 {"\\;", "\n"},    {"\\;\\;x", "\n\nx"}, {"a\\\\;b", "a\\\nb"},
                 {"\\\\", "\\\\"}, {";\\", ";\\"},       {"x\\y\\;", "x\\y\n"}};
    // In a\\;b the first backslash is followed by another backslash and stays; the second pairs
    // with the semicolon and becomes the newline.
    for (const auto& d : descs) {
        EXPECT_EQ(YdbParser::descXmlToNative(d.xml), d.native) << d.xml;
    }
    EXPECT_EQ(indentString(3), "\t\t\t");
    EXPECT_EQ(indentString(0), "");
}

TEST(Writer, FieldElement) {
    YdbField f;
    f.name = "f<1>";
    f.desc = "first\nsecond";
    f.subNode = "S";
    f.attrs = {
        {"size", "4"}, {"name", "ignored"}, {"descr", "ignored"}, {"subnode", "ignored"}, {"enum", "A=1,B=\"2\""}};
    // Name, description and sub-node come from the members, and attributes of the same names are
    // ignored. The other attributes follow in name order, so enum precedes size. The prefix goes
    // on the sub-node only, not on the field's own name.
    EXPECT_EQ(f.toXml("P_"),
              "<field name=\"f&lt;1&gt;\" descr=\"first\\;second\" subnode=\"P_S\" enum=\"A=1,B=&quot;2&quot;\" "
              "size=\"4\" />");
}

TEST(Writer, ConfigElement) {
    YdbConfig c;
    c.attrs = {{"type", "enum"}};
    c.enums = {{"B", "2"}, {"A", "1"}};
    // Attributes and enums are written in name order, not in the order given: A comes before B
    // here, as big_endian_arr comes before define below. Without enums the element closes itself.
    EXPECT_EQ(
        c.toXml(),
        "<config  type=\"enum\" >\n\t<enum  name=\"A\" value=\"1\" />\n\t<enum  name=\"B\" value=\"2\" />\n</config>");
    YdbConfig d;
    d.attrs = {{"define", "X=1"}, {"big_endian_arr", "0"}};
    EXPECT_EQ(d.toXml(), "<config  big_endian_arr=\"0\" define=\"X=1\" />");
}

TEST(Writer, NodeElementSkipsReservedWritesExcluded) {
    Ydb db;
    // Loaded with reserved fields on: hi covers bytes 2 and 3 of the four-byte node, leaving a gap
    // at the start. The expected text must show no field for it.
    ASSERT_TRUE(
        db.loadFromString("<NodesDefinition><node name=\"n\" size=\"4\" descr=\"d\">"
                          "<field name=\"hi\" offset=\"2.0\" size=\"2.0\"/>"
                          "<field name=\"gone\" offset=\"1.0\" size=\"1.0\" inst_ifdef=\"NO\"/>"
                          "</node></NodesDefinition>",
                          true))
        << db.getLastError();
    // Output does not follow document order: gone is declared after hi but written first. Its
    // inst_ifdef is written too, so a reload can evaluate the condition again.
    EXPECT_EQ(db.nodesMap.at("n")->toXml(),
              "<node name=\"n\" descr=\"d\" size=\"4\" >\n"
              "\t<field name=\"gone\" descr=\"\" inst_ifdef=\"NO\" offset=\"1.0\" size=\"1.0\" />\n"
              "\t<field name=\"hi\" descr=\"\" offset=\"2.0\" size=\"2.0\" />\n"
              "</node>");
}

class WriterDocument : public ::testing::Test {
protected:
    // B is declared before A, so the tests can tell name order from document order. A refers to B,
    // and C has no fields.
    void SetUp() override {
        ASSERT_TRUE(db.loadFromString(
            "<NodesDefinition>"
            "<config define=\"X\"/>"
            "<info source_doc_name=\"doc\" source_doc_ver=\"7\"/>"
            "<node name=\"B\" size=\"4\"><field name=\"v\" offset=\"0.0\" size=\"4.0\"/></node>"
            "<node name=\"A\" size=\"8\"><field name=\"b\" offset=\"0.0\" size=\"4.0\" subnode=\"B\"/>"
            "<field name=\"w\" offset=\"4.0\" size=\"4.0\"/></node>"
            "<node name=\"C\" size=\"4\"/>"
            "</NodesDefinition>"))
            << db.getLastError();
    }
    Ydb db;
};

TEST_F(WriterDocument, ChosenNodesWithRootUnion) {
    const std::string a =
        "<node name=\"A\" descr=\"\" size=\"8\" >\n"
        "\t<field name=\"b\" descr=\"\" subnode=\"B\" offset=\"0.0\" size=\"4.0\" />\n"
        "\t<field name=\"w\" descr=\"\" offset=\"4.0\" size=\"4.0\" />\n"
        "</node>";
    const std::string b =
        "<node name=\"B\" descr=\"\" size=\"4\" >\n"
        "\t<field name=\"v\" descr=\"\" offset=\"0.0\" size=\"4.0\" />\n"
        "</node>";
    // The arguments are the chosen nodes, whether to add a root, the name of the root union and a
    // prefix. The union takes the size of its largest member, 8 bytes from A against 4 from B, and
    // places each member at offset 0. C was not chosen and does not appear.
    EXPECT_EQ(db.toXml({"A", "B"}, true, "top", ""),
              "<NodesDefinition>\n"
              "<config  define=\"X\" />\n"
              "<info source_doc_name=\"doc\" source_doc_ver=\"7\" />\n" +
                  a + "\n\n" + b + "\n\n" +
                  "<node name=\"root\" size=\"0x8.0\" descr=\"\" >\n"
                  "\t<field name=\"top\" size=\"0x8.0\" subnode=\"top\" descr=\"\" />\n"
                  "</node>\n"
                  "\n"
                  "<node name=\"top\" size=\"0x8.0\" attr_is_union=\"1\" descr=\"\" >\n"
                  "\t<field name=\"A\" offset=\"0x0.0\" size=\"0x8.0\" subnode=\"A\" descr=\"\" />\n"
                  "\t<field name=\"B\" offset=\"0x0.0\" size=\"0x4.0\" subnode=\"B\" descr=\"\" />\n"
                  "</node>\n"
                  "</NodesDefinition>\n");
}

TEST_F(WriterDocument, RootUnionLoadsAndPlacesChosenNodes) {
    const std::string xml = db.toXml({"B", "A"}, true, "top", "P_");
    Ydb again;
    ASSERT_TRUE(again.loadFromString(xml.c_str())) << again.getLastError() << xml;
    // The prefix applies to node names, so the union is P_top. Field names stay as they were,
    // which is why the paths below begin with plain "top".
    EXPECT_EQ(again.rootNode, "P_top");
    // again is declared first and therefore outlives the tree created from it.
    std::unique_ptr<YdbInstance> root(again.createLayout("root"));
    ASSERT_TRUE(root) << again.getLastError();
    ASSERT_TRUE(root->getChildByPath("top.B.v"));
    // Offsets are in bits: w lies at byte 4 of A, and A at 0 in the union, giving 32.
    EXPECT_EQ(root->getChildByPath("top.A.w")->offset, 32u);
    EXPECT_EQ(again.nodesMap.count("C"), 0u);
}

TEST_F(WriterDocument, EmptyListWritesEveryNodeWithoutRoot) {
    // An empty list selects all nodes, and the request for a root union then has no effect even
    // though the flag is true.
    const std::string xml = db.toXml({}, true, "top", "");
    EXPECT_EQ(xml.find("name=\"root\""), std::string::npos);
    EXPECT_NE(xml.find("</node><node name=\"B\""), std::string::npos);  // nothing between nodes
    // A node without fields still gets separate opening and closing tags. C is the last node,
    // directly before the closing tag of the document.
    EXPECT_NE(xml.find("<node name=\"C\" descr=\"\" size=\"4\" >\n</node></NodesDefinition>\n"), std::string::npos);
}

TEST_F(WriterDocument, UndefinedNodeGivesEmptyText) {
    // One unknown name fails the whole call; nothing is returned for A, although it exists.
    EXPECT_EQ(db.toXml({"A", "nope"}), "");
    EXPECT_EQ(db.getLastError(), "Can't find node definition for: nope");
}

TEST_F(WriterDocument, SourceDocumentVersionReadsBack) {
    Ydb again;
    // The temporary string lives until the end of the full expression, so c_str() stays valid
    // throughout the load.
    ASSERT_TRUE(again.loadFromString(db.toXml().c_str()));
    EXPECT_EQ(again.srcDocName, "doc");
    EXPECT_EQ(again.srcDocVer, "7");
}

// --- printing ------------------------------------------------------------------------------

TEST(Printing, InstanceTree) {
    Ydb db;
    // Offsets and sizes here are in bits: 0x44 is 68, or 8 bytes and 4 bits, printed as 0x8.4. The
    // sub-node "in" is added only afterwards, so it must exist by createLayout and not before.
    addNode(db, "r", 128, {{"f", 0x44, 8}, {"s", 0, 32, "in"}});
    addNode(db, "in", 32, {{"x", 4, 4}});
    std::unique_ptr<YdbInstance> root(db.createLayout("r"));
    ASSERT_TRUE(root) << db.getLastError();
    // f is the first child although s has the lower offset: children keep the order of the
    // definition. The argument of print is the number of leading tabs.
    EXPECT_EQ(test_support::capture_stdout([&] { root->subItems[0]->print(1); }),
              "\tfullName: r.f, offset: 0x8.4, size: 0x0.8, isNode:0\n");
    // Each level of children is printed one tab deeper than its parent.
    EXPECT_EQ(test_support::capture_stdout([&] { root->print(0); }),
              "fullName: r, offset: 0x0.0, size: 0x10.0, isNode:1\n"
              "\tfullName: r.f, offset: 0x8.4, size: 0x0.8, isNode:0\n"
              "\tfullName: r.s, offset: 0x0.0, size: 0x4.0, isNode:1\n"
              "\t\tfullName: r.s.x, offset: 0x0.4, size: 0x0.4, isNode:0\n");
}

TEST(Printing, Definitions) {
    Ydb db;
    // A size of ".12" means no bytes and 12 bits, which prints as 0x0.12: the part after the dot
    // is decimal. Sub-node "m" is not defined in the document, and loading still succeeds.
    ASSERT_TRUE(db.loadFromString(
        "<NodesDefinition><config type=\"enum\" define=\"D\"><enum name=\"E\" value=\"1\"/></config>"
        "<node name=\"n\" size=\"8\" descr=\"two\\;lines\" attr_is_union=\"1\">"
        "<field name=\"a\" offset=\"4.4\" size=\".12\" low_bound=\"1\" high_bound=\"3\" subnode=\"m\"/>"
        "</node></NodesDefinition>",
        true))
        << db.getLastError();
    const std::string rule(37, '-');
    // The description prints with a real newline, not in its XML form, and attributes print in
    // name order. The reserved field added to the union starts at 0 and spans all 8 bytes.
    EXPECT_EQ(
        test_support::capture_stdout([&] { db.print(0); }),
        "Include paths: \n"
        "\t.\n"
        "Is Big Endian Arrays: 0\n" +
            rule + "\n" +
            "Configs: \n"
            "\tAttributes:\n"
            "\t\tdefine - D\n"
            "\t\ttype - enum\n"
            "\tEnums:\n"
            "\t\tE - 1\n" +
            rule + "\n" +
            "Nodes\n"
            "\t+ Node Name: n size: 0x8.0 isUnion: 1 Description: two\nlines\n"
            "\tFields:\n"
            "\t\t- FIELD - Name: a offset: 0x4.4 size: 0x0.12 low_bound: 1 high_bound: 3 sub_node: m isReserved: 0\n"
            "\t\t- FIELD - Name: reserved offset: 0x0.0 size: 0x8.0 low_bound: 0 high_bound: 0 sub_node:  isReserved: "
            "1\n");
}

}  // namespace
