// The plain-function facade end to end: load, expand, find, read and write
// values, the three dump formats and the last-error text of every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ydb_fixture_util.h"
#include "ydb_parser.h"

namespace {

// Drives the C-style functions through whole round trips: a document is loaded from text or disk,
// a node name becomes an expanded handle, and fields found by index or path read and write a raw
// byte buffer. The Facade fixture loads the text below, expands "regs" and supplies a zeroed
// 24-byte buffer, while FacadeReuse leaves loading to its tests; the other tests create and
// destroy their own handles. Failures show as a null pointer or a return of 1, and the error text
// has to be read before a later failure replaces it.
const char* kDb =
    "<NodesDefinition>\n"
    "<node name=\"entry\" size=\"4\">\n"
    "  <field name=\"valid\" offset=\"0.0\" size=\".1\" enum=\"NO=0,YES=1\" />\n"
    "  <field name=\"data\" offset=\"1.0\" size=\"1.0\" />\n"
    "</node>\n"
    "<node name=\"regs\" size=\"0x18\">\n"
    "  <field name=\"a\" offset=\"0.0\" size=\"4.0\" enum=\"IDLE=0,BUSY=5\" />\n"
    "  <field name=\"b\" offset=\"4.0\" size=\"4.0\" />\n"
    "  <field name=\"c\" offset=\"8.6\" size=\".5\" />\n"
    "  <field name=\"wide\" offset=\"0xc.0\" size=\"8.0\" enum=\"LOW=0x11223344\" />\n"
    "  <field name=\"Ent\" offset=\"0x14.0\" size=\"4.0\" subnode=\"entry\" />\n"
    "</node>\n"
    "</NodesDefinition>\n";

// A fatal failure in SetUp skips the test body but still runs TearDown, so node starts as null and
// db_node_destroy has to accept null. Field pointers taken from node are not released by the
// tests.
class Facade : public ::testing::Test {
protected:
    void SetUp() override {
        db = db_create();
        ASSERT_EQ(db_load_from_str(db, kDb, 1), 0) << db_get_last_err();
        node = db_get_node(db, "regs");
        ASSERT_NE(node, nullptr) << db_get_last_err();
        std::memset(buf, 0, sizeof(buf));
    }
    void TearDown() override {
        db_node_destroy(node);
        db_destroy(db);
    }
    // Captures what one dump prints, so that a test can compare the text as a whole. With whole
    // set to false, from and to are bit positions, both inclusive, that limit the dump.
    std::string dump(int format, u_int32_t from = 0, u_int32_t to = 0xFFFFFFFFu, bool whole = true) {
        return test_support::capture_stream([&](FILE* f) {
            if (whole) {
                db_node_dump(node, buf, format, f);
            } else {
                db_node_range_dump(node, from, to, buf, format, f);
            }
        });
    }
    std::string fieldName(int idx) {
        char name[DB_NAME_BUF_SIZE];
        db_field_full_name(db_node_get_field(node, idx), 0, name);
        return name;
    }
    ydb_db_t* db = nullptr;
    ydb_node_t* node = nullptr;
    u_int8_t buf[24];
};

// kDb puts a at bits 0-31, b at 32-63, c at 70-74, wide at 96-159 and Ent at 160-191. The holes
// become fields named "reserved": 64-69 and 75-95 in regs, 161-167 and 176-191 inside Ent. That
// makes ten leaves; Ent is not listed, since its own leaves stand for it.
TEST_F(Facade, LeafFieldsInLayoutOrderWithReserved) {
    EXPECT_EQ(db_node_size(node), 192);
    char name[DB_NAME_BUF_SIZE];
    db_node_name(node, name);
    EXPECT_STREQ(name, "regs");
    std::vector<std::string> names;
    for (int i = 0; i < db_node_num_of_fields(node); ++i) {
        names.push_back(fieldName(i));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "reserved", "c", "reserved", "wide", "Ent.valid",
                                               "Ent.reserved", "Ent.data", "Ent.reserved"}));
    ydb_field_t* c = db_node_get_field_by_path(node, "c", 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(db_field_offset(c), 70);
    EXPECT_EQ(db_field_size(c), 5);
}

// Bits count from the low end of a big-endian dword. c starts at bit 70, which is bit 6 of the
// dword in bytes 8-11, so 0x1F becomes 0x1F << 6 = 0x7C0, stored as 00 00 07 C0. wide takes two
// dwords with the high one first, which leaves bytes 12-19 in the plain order 1 to 8.
TEST_F(Facade, ValuesWrittenAndReadAtFieldBits) {
    ydb_field_t* a = db_node_get_field_by_path(node, "a", 1);
    ydb_field_t* c = db_node_get_field_by_path(node, "c", 1);
    ydb_field_t* wide = db_node_get_field_by_path(node, "wide", 1);
    ydb_field_t* data = db_node_get_field_by_path(node, "Ent.data", 1);
    db_field_set_value(a, buf, 0x11223344);
    db_field_set_value(c, buf, 0xFF);  // 5 bits kept
    db_field_set_value(wide, buf, 0x0102030405060708ULL);
    db_field_set_value(data, buf, 0xAB);
    const u_int8_t expected[20] = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0x07, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(buf, expected, 11), 0);
    EXPECT_EQ(buf[10], 0x07);
    EXPECT_EQ(buf[11], 0xC0);
    EXPECT_EQ(std::memcmp(buf + 12, expected + 12, 8), 0);
    EXPECT_EQ(db_field_value(c, buf), 0x1Fu);
    EXPECT_EQ(db_field_value(wide, buf), 0x0102030405060708ULL);
}

// Reserved gaps are left out of the dumps, though they count in the node's field list. The formats
// with enumerators keep the blank after the value even when no name follows, hence "0x20 " with a
// trailing space.
TEST_F(Facade, DumpFormats) {
    db_field_set_value(db_node_get_field_by_path(node, "a", 1), buf, 5);
    db_field_set_value(db_node_get_field_by_path(node, "b", 1), buf, 0x20);
    db_field_set_value(db_node_get_field_by_path(node, "c", 1), buf, 3);
    db_field_set_value(db_node_get_field_by_path(node, "wide", 1), buf, 0x0000000911223344ULL);
    db_field_set_value(db_node_get_field_by_path(node, "Ent.valid", 1), buf, 1);
    auto line = [](const std::string& name, const std::string& rest) {
        std::string padded = name;
        padded.resize(40, ' ');
        return padded + " : " + rest + "\n";
    };
    EXPECT_EQ(dump(DB_FORMAT_STANDARD_NO_ENUM), line("a", "0x5") + line("b", "0x20") + line("c", "0x3") +
                                                    line("wide", "0x911223344") + line("Ent.valid", "0x1") +
                                                    line("Ent.data", "0x0"));
    // Enumerators are looked up on the low 32 bits; the value prints whole.
    EXPECT_EQ(dump(DB_FORMAT_STANDARD), line("a", "0x5 BUSY") + line("b", "0x20 ") + line("c", "0x3 ") +
                                            line("wide", "0x911223344 LOW") + line("Ent.valid", "0x1 YES") +
                                            line("Ent.data", "0x0 "));
    // The address is the byte address of the dword, then the bit inside it, then the size.
    // Ent.data starts at bit 168: 168 / 32 = 5 dwords is byte 0x14 and 168 % 32 is bit 8, so it
    // prints as 0x14.8:8.
    EXPECT_EQ(dump(DB_FORMAT_FULL_DETAILS),
              line("a", "0x5 BUSY - address: 0x0.0:32") + line("b", "0x20  - address: 0x4.0:32") +
                  line("c", "0x3  - address: 0x8.6:5") + line("wide", "0x911223344 LOW - address: 0xc.0:64") +
                  line("Ent.valid", "0x1 YES - address: 0x14.0:1") + line("Ent.data", "0x0  - address: 0x14.8:8"));
    EXPECT_EQ(dump(7), "");
    // A range picks fields by their first bit. 32 to 63 takes b and leaves out a at 0 and c at 70.
    // 33 to 69 overlaps b but prints nothing, because b starts before it. 70 to 70 prints c,
    // although c runs on to bit 74.
    EXPECT_EQ(dump(DB_FORMAT_STANDARD_NO_ENUM, 32, 63, false), line("b", "0x20"));
    EXPECT_EQ(dump(DB_FORMAT_STANDARD_NO_ENUM, 33, 69, false), "");
    EXPECT_EQ(dump(DB_FORMAT_STANDARD_NO_ENUM, 70, 70, false), line("c", "0x3"));
}

// The last argument asks for exact case when 1 and ignores case when 0. Paths start below the root
// and have to end at a leaf, so "regs.a", which repeats the root's name, and "Ent", an inner
// element, both give null.
TEST_F(Facade, PathLookupCase) {
    EXPECT_EQ(db_node_get_field_by_path(node, "ENT.VALID", 1), nullptr);
    EXPECT_STREQ(db_get_last_err(), "Can't find field (ENT.VALID)");
    ydb_field_t* f = db_node_get_field_by_path(node, "ENT.VALID", 0);
    ASSERT_NE(f, nullptr);
    char name[DB_NAME_BUF_SIZE];
    db_field_name(f, name);
    EXPECT_STREQ(name, "valid");
    // The level drops that many leading parts of "Ent.valid" but keeps the last one, so 5 gives
    // the same result as 1.
    db_field_full_name(f, 1, name);
    EXPECT_STREQ(name, "valid");
    db_field_full_name(f, 5, name);
    EXPECT_STREQ(name, "valid");
    EXPECT_EQ(db_node_get_field_by_path(node, "regs.a", 1), nullptr);
    EXPECT_EQ(db_node_get_field_by_path(node, "Ent", 1), nullptr);
}

TEST_F(Facade, Enumerators) {
    ydb_field_t* a = db_node_get_field_by_path(node, "a", 1);
    char e[DB_NAME_BUF_SIZE] = "junk";
    EXPECT_EQ(db_field_enum(a, 5, e), 1);
    EXPECT_STREQ(e, "BUSY");
    EXPECT_EQ(db_field_enum(a, 6, e), 0);
    // A miss empties the buffer, so the "BUSY" from the call before does not stay behind.
    EXPECT_STREQ(e, "");
    // The low 32 bits are 5, which would be BUSY, but this lookup compares the whole 64-bit value.
    // The dumps differ: they look up the low 32 bits.
    EXPECT_EQ(db_field_enum(a, 0x100000005ULL, e), 0);
}

TEST_F(Facade, FailuresAndTheirTexts) {
    EXPECT_EQ(db_node_get_field(node, -1), nullptr);
    EXPECT_STREQ(db_get_last_err(), "index out of range");
    EXPECT_EQ(db_node_get_field_by_path(node, "nope", 1), nullptr);
    EXPECT_EQ(db_node_get_field(node, db_node_num_of_fields(node)), nullptr);
    EXPECT_STREQ(db_get_last_err(), "index out of range");
    // A success leaves the text alone.
    EXPECT_NE(db_node_get_field(node, 0), nullptr);
    EXPECT_STREQ(db_get_last_err(), "index out of range");

    EXPECT_EQ(db_get_node(db, "nope"), nullptr);
    EXPECT_STREQ(db_get_last_err(), "Failed to create node nope: Can't find definition for node \"nope\"");

    ydb_db_t* empty = db_create();
    EXPECT_EQ(db_load_from_str(empty, "<NodesDefinition/>", 0), 1);
    EXPECT_STREQ(db_get_last_err(), "Failed to load zorbe project: Empty project, no nodes were found");
    EXPECT_EQ(db_load(empty, "/nonexistent/x.xml", 0), 1);
    EXPECT_STREQ(
        db_get_last_err(),
        "Failed to load zorbe project: Can't open file (/nonexistent/x.xml) for reading: No such file or directory");
    // The input ends inside an open element. The reported column equals its length, 24 characters,
    // and "STRING" takes the place of a file name because the document came from memory.
    EXPECT_EQ(db_load_from_str(empty, "<node name=\"n\" size=\"4\">", 0), 1);
    EXPECT_STREQ(db_get_last_err(),
                 "Failed to load zorbe project: XML parsing issues: no element found in file: \"STRING\" at line: 1 "
                 "column: 24\nNOTE: this project is configured to work with: \"Little Endian Arrays\"");
    db_destroy(empty);

    std::string longName(1500, 'q');
    EXPECT_EQ(db_get_node(db, longName.c_str()), nullptr);
    EXPECT_EQ(std::strlen(db_get_last_err()), 1023u);
    EXPECT_EQ(std::string(db_get_last_err()).rfind("Failed to create node qqq", 0), 0u);
}

// Loading accepts a subnode that has no definition. It is found missing when a node that uses it
// is expanded, so the load returns 0 and db_get_node is the call that fails.
TEST_F(Facade, ExpansionFailureNamesNode) {
    ydb_db_t* bad = db_create();
    ASSERT_EQ(
        db_load_from_str(bad,
                         "<NodesDefinition><node name=\"top\" size=\"4\">"
                         "<field name=\"s\" offset=\"0.0\" size=\"4.0\" subnode=\"ghost\"/></node></NodesDefinition>",
                         0),
        0);
    EXPECT_EQ(db_get_node(bad, "top"), nullptr);
    EXPECT_STREQ(db_get_last_err(),
                 "Failed to create node top: Can't find the definition for subnode: ghost of field: s");
    db_destroy(bad);
}

// Each node is expanded once per load and shared by the handles made from
// it; what callers see is what a fresh expansion would give them.
class FacadeReuse : public ::testing::Test {
protected:
    void TearDown() override { db_destroy(db); }
    // Uses EXPECT_NE because the fatal ASSERT macros can't stand in a function that returns a
    // value. Callers therefore check the handles themselves before using them.
    ydb_node_t* get(const char* name) {
        ydb_node_t* n = db_get_node(db, name);
        EXPECT_NE(n, nullptr) << db_get_last_err();
        return n;
    }
    ydb_db_t* db = db_create();
};

TEST_F(FacadeReuse, HandlesOfOneNodeOutliveEachOther) {
    ASSERT_EQ(db_load_from_str(db, kDb, 1), 0) << db_get_last_err();
    ydb_node_t* first = get("regs");
    ydb_node_t* second = get("regs");
    ASSERT_TRUE(first && second);
    // The first handle goes before the second is used, so the shared expansion has to live until
    // its last user is gone.
    db_node_destroy(first);
    u_int8_t buf[24] = {};
    ydb_field_t* data = db_node_get_field_by_path(second, "Ent.data", 1);
    ASSERT_NE(data, nullptr);
    db_field_set_value(data, buf, 0xAB);
    EXPECT_EQ(db_field_value(data, buf), 0xABu);
    EXPECT_EQ(db_node_num_of_fields(second), 10);
    db_node_destroy(second);
}

TEST_F(FacadeReuse, NodeResizedByALaterExpansionIsExpandedAgain) {
    // "outer" uses "inner" as 64 bits: expanding it makes inner 64 bits long.
    ASSERT_EQ(db_load_from_str(db,
                               "<NodesDefinition>"
                               "<node name=\"inner\" size=\"4\"><field name=\"x\" offset=\"0.0\" size=\"4\"/></node>"
                               "<node name=\"outer\" size=\"8\">"
                               "<field name=\"in\" offset=\"0.0\" size=\"8\" subnode=\"inner\"/></node>"
                               "</NodesDefinition>",
                               0),
              0)
        << db_get_last_err();
    // The order of these three calls is the point. before is made while inner is 32 bits long,
    // expanding outer changes that to 64, and after must not be given the earlier expansion.
    // before still reports 32 at the end: a handle keeps the layout it was made with.
    ydb_node_t* before = get("inner");
    ydb_node_t* outer = get("outer");
    ydb_node_t* after = get("inner");
    ASSERT_TRUE(before && outer && after);
    EXPECT_EQ(db_node_size(before), 32);
    EXPECT_EQ(db_node_size(after), 64);
    db_node_destroy(before);
    db_node_destroy(outer);
    db_node_destroy(after);
}

TEST_F(FacadeReuse, LoadingAgainExpandsAgain) {
    // A later document switches the database to big-endian arrays, which
    // moves the elements of an array of bytes.
    ASSERT_EQ(db_load_from_str(db,
                               "<NodesDefinition><node name=\"bytes\" size=\"8\">"
                               "<field name=\"b\" offset=\"3.0\" size=\"4\" low_bound=\"0\" high_bound=\"3\"/>"
                               "</node></NodesDefinition>",
                               0),
              0)
        << db_get_last_err();
    ydb_node_t* little = get("bytes");
    ASSERT_EQ(db_load_from_str(db,
                               "<NodesDefinition><config big_endian_arr=\"1\"/>"
                               "<node name=\"other\" size=\"4\"><field name=\"o\" offset=\"0.0\" size=\"4\"/></node>"
                               "</NodesDefinition>",
                               0),
              0)
        << db_get_last_err();
    ydb_node_t* big = get("bytes");
    ASSERT_TRUE(little && big);
    // The array starts at 3.0, bit 24, with 8-bit elements. Little-endian arrays run upward, so
    // b[1] is at 24 + 8 = 32; big-endian ones run downward inside the dword, so it is at 24 - 8 =
    // 16. The older handle keeps its position after the switch.
    EXPECT_EQ(db_field_offset(db_node_get_field_by_path(little, "b[1]", 1)), 32);
    EXPECT_EQ(db_field_offset(db_node_get_field_by_path(big, "b[1]", 1)), 16);
    db_node_destroy(little);
    db_node_destroy(big);
}

// Unions of two members nested n deep: 3 * 2^n - 2 elements below the root
// (2^n of them leaves) from a text that grows by one line per level.
std::string nestedUnions(int levels) {
    std::string xml =
        "<NodesDefinition>\n<node name=\"u0\" size=\"4\"><field name=\"v\" offset=\"0.0\" size=\"4\"/></node>\n";
    // Both members of level k use level k - 1, so its element count is 2 plus twice the count
    // below: 1 for u0, 4 for u1, 10 for u2.
    for (int k = 1; k <= levels; ++k) {
        const std::string sub = "u" + std::to_string(k - 1);
        xml += "<node name=\"u" + std::to_string(k) + "\" size=\"4\" attr_is_union=\"1\">" +
               "<field name=\"a\" offset=\"0.0\" size=\"4\" subnode=\"" + sub + "\"/>" +
               "<field name=\"b\" offset=\"0.0\" size=\"4\" subnode=\"" + sub + "\"/></node>\n";
    }
    return xml + "</NodesDefinition>\n";
}

TEST(FacadeBounds, ExpansionOfTooManyInstancesIsRefusedNamingTheNode) {
    ydb_db_t* db = db_create();
    // Loading succeeds with forty levels because it doesn't expand the nodes; the bound applies in
    // db_get_node.
    ASSERT_EQ(db_load_from_str(db, nestedUnions(40).c_str(), 0), 0) << db_get_last_err();
    // 3 * 2^16 - 2 elements are within the bound; 2^40 leaves are refused
    // once the bound is reached.
    ydb_node_t* fits = db_get_node(db, "u16");
    ASSERT_NE(fits, nullptr) << db_get_last_err();
    // u16 has 196606 elements below its root and u17 would have 393214, so this is the deepest
    // level that fits. The field count covers leaves alone.
    EXPECT_EQ(db_node_num_of_fields(fits), 1 << 16);
    db_node_destroy(fits);
    EXPECT_EQ(db_get_node(db, "u40"), nullptr);
    EXPECT_STREQ(db_get_last_err(), "Failed to create node u40: Node (u40) expands into more than 262144 instances");
    db_destroy(db);
}

TEST(FacadeNames, CopiesAreBoundedToTheBuffer) {
    // Names of 255 characters at three levels: the full name is longer than
    // the buffer, and is cut to fit it.
    const std::string n1(255, 'a'), n2(255, 'b'), n3(255, 'c');
    const std::string xml =
        "<NodesDefinition>"
        "<node name=\"" +
        n3 + "\" size=\"4\"><field name=\"" + n3 + "\" offset=\"0.0\" size=\"4.0\" enum=\"" + n3 +
        "=0\"/></node>"
        "<node name=\"" +
        n2 + "\" size=\"4\"><field name=\"" + n2 + "\" offset=\"0.0\" size=\"4.0\" subnode=\"" + n3 +
        "\"/></node>"
        "<node name=\"" +
        n1 + "\" size=\"4\"><field name=\"" + n1 + "\" offset=\"0.0\" size=\"4.0\" subnode=\"" + n2 +
        "\"/></node>"
        "</NodesDefinition>";
    ydb_db_t* db = db_create();
    ASSERT_EQ(db_load_from_str(db, xml.c_str(), 0), 0) << db_get_last_err();
    ydb_node_t* node = db_get_node(db, n1.c_str());
    ASSERT_NE(node, nullptr) << db_get_last_err();
    ydb_field_t* f = db_node_get_field(node, 0);
    // guard lies directly behind name, so a copy that runs one byte too far changes guard[0] from
    // its fill value.
    struct {
        char name[DB_NAME_BUF_SIZE];
        char guard[16];
    } out;
    std::memset(&out, 0x5A, sizeof(out));
    db_field_full_name(f, 0, out.name);
    EXPECT_EQ(std::strlen(out.name), 255u);
    // The path is 3 * 255 + 2 = 767 characters long. The cut keeps 255 and leaves room for the
    // terminator; as n1 alone has 255, what remains is n1 without the first dot.
    EXPECT_EQ(std::string(out.name), (n1 + "." + n2 + "." + n3).substr(0, 255));
    EXPECT_EQ(out.guard[0], 0x5A);
    db_field_name(f, out.name);
    EXPECT_EQ(std::string(out.name), n3);
    db_node_name(node, out.name);
    EXPECT_EQ(std::string(out.name), n1);
    EXPECT_EQ(db_field_enum(f, 0, out.name), 1);
    EXPECT_EQ(std::string(out.name), n3);
    EXPECT_EQ(out.guard[15], 0x5A);
    const std::string printed = test_support::capture_stream([&](FILE* s) {
        u_int8_t buf[4] = {0};
        db_node_dump(node, buf, DB_FORMAT_STANDARD, s);
    });
    EXPECT_EQ(printed, (n1 + "." + n2 + "." + n3).substr(0, 255) + " : 0x0 " + n3 + "\n");
    db_node_destroy(node);
    db_destroy(db);
}

TEST(FacadeFile, LoadFixtureAndPrintNodes) {
    ydb_db_t* db = db_create();
    ASSERT_EQ(db_load(db, fixture("union.xml").c_str(), 0), 0) << db_get_last_err();
    EXPECT_EQ(test_support::capture_stdout([&] { db_print_nodes(db); }),
              "DB nodes list:\n1    ) either\n2    ) pair\n3    ) word\n");
    ydb_node_t* node = db_get_node(db, "either");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(db_node_num_of_fields(node), 3);
    // Two big-endian dwords, 1 and 2. as_pair and as_word share the same bytes, so as_word.w reads
    // the first dword and as_pair.y the second.
    u_int8_t buf[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_EQ(db_field_value(db_node_get_field_by_path(node, "as_pair.y", 1), buf), 2u);
    EXPECT_EQ(db_field_value(db_node_get_field_by_path(node, "as_word.w", 1), buf), 1u);
    db_node_destroy(node);
    db_node_destroy(nullptr);
    db_destroy(db);
    db_destroy(nullptr);
}

// The facade expands without evaluating attributes, so "$(NAME)" stays in the enumerator as
// literal text. The document also shows that a single node may be the top element.
TEST(FacadeFile, NoExpressionEvaluation) {
    ydb_db_t* db = db_create();
    ASSERT_EQ(db_load_from_str(db,
                               "<node name=\"n\" size=\"4\"><field name=\"f\" offset=\"0.0\" size=\"4.0\" "
                               "enum=\"$(NAME)=1\" variables=\"broken\"/></node>",
                               0),
              0);
    ydb_node_t* node = db_get_node(db, "n");
    ASSERT_NE(node, nullptr) << db_get_last_err();  // a malformed "variables" is never read
    char e[DB_NAME_BUF_SIZE];
    EXPECT_EQ(db_field_enum(db_node_get_field(node, 0), 1, e), 1);
    EXPECT_STREQ(e, "$(NAME)");
    db_node_destroy(node);
    db_destroy(db);
}

}  // namespace
