// The XML loader on the fixture documents: notation, placement, reserved
// gaps, big-endian mirroring, unions, conditions, includes, strict checks,
// every error text with its position, and well-formedness against xmllint.
#include <gtest/gtest.h>

#include <expat.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "ydb_fixture_util.h"
#include "ydb_test_util.h"
#include "ydb_xml_parser.h"

namespace {

// Flat value copy of a field's name, bit offset, bit size and reserved flag. Holding plain values
// lets a test compare a whole field list with one literal vector, so order and length are checked
// along with the contents.
struct F {
    std::string name;
    u_int32_t offset, size;
    bool reserved;
    bool operator==(const F& o) const {
        return name == o.name && offset == o.offset && size == o.size && reserved == o.reserved;
    }
};

// GoogleTest finds this operator through the namespace of F and uses it when a comparison fails.
// Without it a mismatch would be shown as raw bytes. A reserved field prints with a trailing R, as
// in {reserved 24 8 R}.
std::ostream& operator<<(std::ostream& os, const F& f) {
    return os << "{" << f.name << " " << f.offset << " " << f.size << (f.reserved ? " R" : "") << "}";
}

// Copies the node's fields in the order the loader left them, so callers also test the sorting. A
// field dropped by a condition sits in condFields and does not appear here. An unknown node name
// makes at() throw, which ends the calling test as a failure.
std::vector<F> fieldsOf(const Ydb& db, const std::string& node) {
    std::vector<F> out;
    for (const auto& f : db.nodesMap.at(node)->fields) {
        out.push_back({f->name, f->offset, f->size, f->isReserved});
    }
    return out;
}

// Picks fields by the isReserved flag and not by the name "reserved", keeping the order given by
// fieldsOf.
std::vector<F> reservedOf(const Ydb& db, const std::string& node) {
    std::vector<F> out;
    for (const F& f : fieldsOf(db, node)) {
        if (f.reserved) {
            out.push_back(f);
        }
    }
    return out;
}

// Loads one fixture in its constructor and keeps both the database and the result. A failed load
// does not throw here, so a test can go on to read getLastError() or what was loaded up to that
// point.
class LoadedFixture {
public:
    // The nullptr passed to load() is the progress callback. Strict checking is off unless asked
    // for, so most tests here see the relaxed rules.
    explicit LoadedFixture(const std::string& name, bool addReserved = false, bool strict = false) {
        ok = db.load(fixture(name), addReserved, nullptr, strict);
    }
    Ydb db;
    bool ok;
};

TEST(Loader, SizeNotation) {
    LoadedFixture f("size_notation.xml");
    ASSERT_TRUE(f.ok) << f.db.getLastError();
    EXPECT_EQ(f.db.nodesMap.at("sizes")->size, 128u);
    // The list comes back by offset: d at 12 stands before b at 32. Bits 20 to 31 belong to no
    // field, and no entry fills them because the fixture is loaded without reserved fields.
    EXPECT_EQ(fieldsOf(f.db, "sizes"),
              (std::vector<F>{{"a", 0, 12, false}, {"d", 12, 8, false}, {"b", 32, 20, false}, {"c", 64, 64, false}}));
}

// The notation is bytes, a dot, then bits, and the result is bytes * 8 + bits: "1.4" is 8 + 4 =
// 12. The part after the dot is a count and not a fraction, so it may exceed 7, as "0x1.40" = 8 +
// 40 = 48 shows. Either part may be missing and counts as zero.
TEST(Loader, SizeNotationRules) {
    struct {
        const char* text;
        // Each part picks its own base by prefix, with a leading zero meaning octal. "0x10.010" is
        // therefore 16 * 8 + 8 = 136, and "010" is 8 bytes or 64 bits. The largest accepted value
        // is "0x1fffffff.7", where 0xFFFFFFF8 + 7 fills 32 bits exactly.
        u_int32_t bits;
    } ok[] = {{"4", 32},
              {"0x10", 128},
              {"1.4", 12},
              {"0x4.0", 32},
              {".20", 20},
              {"0X8", 64},
              {"0x.8", 8},
              {"010", 64},
              {"1.", 8},
              {"0.0x1f", 31},
              {"0x.", 0},
              {"0x1fffffff.7", 0xFFFFFFFF},
              // Around the forms read without the general rules.
              {"0", 0},
              {"0.0", 0},
              {"0x0.0", 0},
              {"0x00000001.0", 8},
              {"0x000000001", 8},
              {"0xA.1", 81},
              {"0x1.31", 39},
              {"0x1.40", 48},
              {"536870911", 0xFFFFFFF8},
              {"536870911.7", 0xFFFFFFFF},
              {".0", 0},
              {"0x10.010", 136},
              {"1.0x8", 16},
              {"0.4294967295", 0xFFFFFFFF}};
    for (const auto& c : ok) {
        std::string t = c.text;
        EXPECT_EQ(YdbParser::addr2int(t), c.bits) << c.text;
    }
    // Malformed texts: a second dot, a stray letter, a trailing blank, or a digit outside the
    // base. "08" is refused because the leading zero makes it octal, and the same rule applies to
    // the bits in "0x1.08".
    for (const char* bad : {"1.2.3", "4k", "0X1G", "x", "1.x", "0x1.g", "08", "0x1.08", "1.2x", "0x1 "}) {
        std::string t = bad;
        try {
            YdbParser::addr2int(t);
            // A call that returns normally lands here. Without this line an accepted bad text
            // would pass unnoticed, since the checks are in the catch block.
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const YdbException& e) {
            std::string lowered = bad;
            for (char& ch : lowered) {
                // The message quotes the text in lower case, so "0X1G" is reported as "0x1g". The
                // cast to unsigned char is needed because tolower is undefined for negative char
                // values.
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            EXPECT_EQ(e.what(), "Invalid size: \"" + lowered + "\"");
        }
    }
    // Counts of 2^32 bits and more are refused instead of wrapping.
    for (const char* big : {"536870912", "0x1fffffff.8", ".4294967296", "0x100000000.0", "-1", "0x20000000",
                            "0xffffffff.0", "1.4294967289", "4294967295"}) {
        // 536870911 bytes is the largest whole count, and one more gives exactly 2^32 bits. In
        // "1.4294967289" both parts fit alone, but 8 + 4294967289 = 4294967297 would wrap to 1, so
        // the sum must be checked too. "-1" is refused with this message and not as a malformed
        // number.
        std::string t = big;
        try {
            YdbParser::addr2int(t);
            ADD_FAILURE() << "accepted: " << big;
        } catch (const YdbException& e) {
            EXPECT_EQ(e.what(), "Invalid size: \"" + std::string(big) + "\" (more than 0xffffffff bits)");
        }
    }
}

TEST(Loader, PlacementFollowsLastAcceptedField) {
    LoadedFixture f("placement.xml");
    ASSERT_TRUE(f.ok) << f.db.getLastError();
    // A field without an offset starts where the previous accepted field ends: second at 0 + 4 = 4
    // and after_jump at 32 + 8 = 40. An explicit offset moves that point forward.
    EXPECT_EQ(fieldsOf(f.db, "place"), (std::vector<F>{{"first", 0, 4, false},
                                                       {"second", 4, 12, false},
                                                       {"jump", 32, 8, false},
                                                       {"after_jump", 40, 8, false},
                                                       {"after_excluded", 48, 8, false}}));
    const YdbNode* n = f.db.nodesMap.at("place").get();
    ASSERT_EQ(n->condFields.size(), 1u);
    EXPECT_EQ(n->condFields[0]->name, "excluded");
    // The excluded field is still given a place, 40 + 8 = 48, but it does not advance the
    // position. That is why after_excluded above has offset 48 as well.
    EXPECT_EQ(n->condFields[0]->offset, 48u);
}

// A gap is cut at dword borders: first the rest of a dword begun in the middle, then all whole
// dwords as one entry, then the remaining tail. The bits 24 to 71 become 8, 32 and 8 bits.
TEST(Loader, ReservedGaps) {
    LoadedFixture f("reserved_gaps.xml", true);
    ASSERT_TRUE(f.ok) << f.db.getLastError();
    EXPECT_EQ(reservedOf(f.db, "gap_in_dword"), (std::vector<F>{{"reserved", 24, 8, true}}));
    EXPECT_EQ(reservedOf(f.db, "gap_three_dwords"),
              (std::vector<F>{{"reserved", 24, 8, true}, {"reserved", 32, 32, true}, {"reserved", 64, 8, true}}));
    EXPECT_EQ(reservedOf(f.db, "gap_aligned_start"),
              (std::vector<F>{{"reserved", 32, 64, true}, {"reserved", 96, 4, true}}));
    EXPECT_EQ(reservedOf(f.db, "gap_aligned_end"),
              (std::vector<F>{{"reserved", 16, 16, true}, {"reserved", 32, 64, true}}));
    // A node without fields is one gap from bit 0 to its end, here 64 bits in a single entry
    // because both dwords are whole.
    EXPECT_EQ(reservedOf(f.db, "no_fields"), (std::vector<F>{{"reserved", 0, 64, true}}));
    // Sorted by offset with the declared fields.
    EXPECT_EQ(fieldsOf(f.db, "gap_in_dword"), (std::vector<F>{{"lo", 0, 24, false}, {"reserved", 24, 8, true}}));

    LoadedFixture plain("reserved_gaps.xml", false);
    ASSERT_TRUE(plain.ok);
    // Reserved entries exist only on request. The same fixture loaded without the flag must leave
    // its gaps unfilled.
    EXPECT_TRUE(reservedOf(plain.db, "gap_three_dwords").empty());
}

// Tests the splitting by itself, without a document. For offset 20 and size 20 the gap ends at bit
// 40: 12 bits reach the border at 32 and 8 are left. Three whole dwords from 0 stay one entry of
// 96, and a size of zero adds nothing.
TEST(Loader, ReservedGapRule) {
    struct {
        u_int32_t offset, size;
        std::vector<F> fields;
    } cases[] = {
        {24, 8, {{"reserved", 24, 8, true}}},
        {24, 48, {{"reserved", 24, 8, true}, {"reserved", 32, 32, true}, {"reserved", 64, 8, true}}},
        {32, 68, {{"reserved", 32, 64, true}, {"reserved", 96, 4, true}}},
        {16, 80, {{"reserved", 16, 16, true}, {"reserved", 32, 64, true}}},
        {20, 20, {{"reserved", 20, 12, true}, {"reserved", 32, 8, true}}},
        {0, 96, {{"reserved", 0, 96, true}}},
        {8, 0, {}},
    };
    for (const auto& c : cases) {
        // A fresh list per case, since addReserved appends to the list it is given.
        FieldsList list;
        YdbParser::addReserved(list, c.offset, c.size);
        std::vector<F> got;
        for (const auto& r : list) {
            got.push_back({r->name, r->offset, r->size, r->isReserved});
        }
        EXPECT_EQ(got, c.fields) << c.offset << "+" << c.size;
    }
}

TEST(Loader, BigEndianMirroringKeepsDeclaredPositions) {
    LoadedFixture f("big_endian.xml", true);
    ASSERT_TRUE(f.ok) << f.db.getLastError();
    EXPECT_TRUE(f.db.bigEndianArr);
    // The node is checked in mirrored numbering, where the byte array runs
    // from bit 32 to bit 95: no overlap and no gap, so no reserved bits.
    EXPECT_EQ(
        fieldsOf(f.db, "be"),
        (std::vector<F>{{"half", 0, 16, false}, {"b1", 16, 8, false}, {"b0", 24, 8, false}, {"bytes", 56, 64, false}}));
    // A reserved gap computed in mirrored numbering lands on the bytes that
    // follow the declared first byte.
    EXPECT_EQ(fieldsOf(f.db, "be_gap"), (std::vector<F>{{"reserved", 0, 24, true}, {"first_byte", 24, 8, false}}));

    // The test owns the returned tree. Being declared after the fixture, it is destroyed before
    // the database it was built from.
    std::unique_ptr<YdbInstance> root(f.db.createLayout("be"));
    ASSERT_TRUE(root) << f.db.getLastError();
    // The first dword reads as 0xB0B1A0A1 with the first byte highest. b0 has offset 24 and so
    // gets the top byte 0xB0, while half at offset 0 gets the low 16 bits, 0xA0A1. Bytes 4 to 11
    // hold their own element index, which the loop below relies on.
    u_int8_t buf[12] = {0xB0, 0xB1, 0xA0, 0xA1, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(root->getChildByPath("b0")->popBuf(buf), 0xB0u);
    EXPECT_EQ(root->getChildByPath("b1")->popBuf(buf), 0xB1u);
    EXPECT_EQ(root->getChildByPath("half")->popBuf(buf), 0xA0A1u);
    for (u_int32_t k = 0; k < 8; ++k) {
        // Element k of the byte array is buffer byte 4 + k.
        EXPECT_EQ(root->getChildByPath("bytes[" + std::to_string(k) + "]")->popBuf(buf), k) << k;
    }
}

TEST(Loader, BigEndianFieldWithoutOffsetFollowsPreviousByte) {
    // f1 is the first byte of the dword (offset 24); f2 follows it, so it is
    // the second byte (offset 16), not the third.
    LoadedFixture f("big_endian_auto_placed.xml");
    ASSERT_TRUE(f.ok) << f.db.getLastError();
    // f2 is listed first although it was placed after f1, because the list is ordered by the
    // stored offset, and mirroring gives the later byte the lower one.
    EXPECT_EQ(fieldsOf(f.db, "ex"), (std::vector<F>{{"f2", 16, 8, false}, {"f1", 24, 8, false}}));
    std::unique_ptr<YdbInstance> root(f.db.createLayout("ex"));
    ASSERT_TRUE(root);
    u_int8_t buf[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(root->getChildByPath("f1")->popBuf(buf), 0x11u);
    EXPECT_EQ(root->getChildByPath("f2")->popBuf(buf), 0x22u);
}

// Members of a union may share bits, so both start at 0 without an overlap error, and members with
// equal offsets stay in place. The reserved entry spans the whole 64 bits of the node instead of
// only what the members leave free.
TEST(Loader, UnionKeepsOrderAndGetsWholeReservedSet) {
    LoadedFixture f("union.xml", true);
    ASSERT_TRUE(f.ok) << f.db.getLastError();
    const YdbNode* u = f.db.nodesMap.at("either").get();
    EXPECT_TRUE(u->isUnion);
    EXPECT_EQ(fieldsOf(f.db, "either"),
              (std::vector<F>{{"as_pair", 0, 64, false}, {"as_word", 0, 32, false}, {"reserved", 0, 64, true}}));
    // The same union must also pass the strict rules. The strict_union_ entries in the error table
    // cover unions that those rules refuse.
    LoadedFixture strict("union.xml", false, true);
    EXPECT_TRUE(strict.ok) << strict.db.getLastError();
}

// A condition moves a field to one of two lists, fields or condFields, and nothing is lost.
// Comparing both lists in full catches a field that lands in the wrong one, in both, or in
// neither.
TEST(Loader, Conditions) {
    LoadedFixture f("conditions.xml");
    ASSERT_TRUE(f.ok) << f.db.getLastError();
    std::vector<std::string> kept, dropped;
    for (const auto& x : f.db.nodesMap.at("cond")->fields) {
        kept.push_back(x->name);
    }
    for (const auto& x : f.db.nodesMap.at("cond")->condFields) {
        dropped.push_back(x->name);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"always", "if_debug", "level_high", "mode", "level_ifdef"}));
    EXPECT_EQ(dropped, (std::vector<std::string>{"if_release", "debug_value", "level_low"}));
    // The last field of "root" names the top-level node, even though it was dropped.
    EXPECT_EQ(f.db.rootNode, "top");
    EXPECT_EQ(f.db.nodesMap.at("root")->condFields.size(), 1u);
}

TEST(Loader, InfoEnumsAttributesAndInstanceOps) {
    LoadedFixture f("info_and_enums.xml");
    ASSERT_TRUE(f.ok) << f.db.getLastError();
    EXPECT_EQ(f.db.srcDocName, "Register & Context Spec");
    EXPECT_EQ(f.db.srcDocVer, "2.1");
    ASSERT_EQ(f.db.configs.size(), 1u);
    // The enumerators belong to the config entry they were read in, and their values stay text:
    // "1", not a number.
    EXPECT_EQ(f.db.configs[0]->enums, (AttrsMap{{"BUSY", "1"}, {"IDLE", "0"}}));
    const YdbNode* n = f.db.nodesMap.at("status").get();
    EXPECT_EQ(n->desc, "first line\nsecond <line>");
    // A node's attribute map must not hold the key "empty", whereas the instance operation checked
    // at the end of this test keeps that same key with an empty value. The two maps follow
    // different rules for empty values.
    EXPECT_EQ(n->attrs.count("empty"), 0u);
    EXPECT_EQ(n->attrs.at("color"), "blue");
    EXPECT_EQ(n->lineNumber, 10);
    EXPECT_EQ(n->fileName, fixture("info_and_enums.xml"));
    EXPECT_EQ(n->fields[0]->name, "state");
    EXPECT_EQ(n->fields[0]->desc, "a \"quoted\" 'desc'");
    // Instance operations are stored under the path of the instance, "status.count", and not on
    // the node or field itself.
    EXPECT_EQ(f.db.instAttrs.at("status.count"), (AttrsMap{{"empty", ""}, {"enum", "ZERO=0"}}));
}

// The value is a signed 32-bit decimal and anything but zero turns the flag on, so "-1" does too.
// 2147483647 is the last value that fits. An empty text, blanks on either side and a hex prefix
// are refused.
TEST(Loader, BigEndianAttributeValues) {
    struct {
        const char* value;
        bool ok, bigEndian;
    } cases[] = {{"0", true, false},         {"-1", true, true},           {"+7", true, true},
                 {"2147483647", true, true}, {"2147483648", false, false}, {"", false, false},
                 {" 1", false, false},       {"1 ", false, false},         {"0x1", false, false}};
    for (const auto& c : cases) {
        Ydb db;
        // Starts from the opposite of the expected flag, so a load that never sets it cannot pass
        // by luck.
        db.bigEndianArr = !c.bigEndian;
        std::string xml = std::string("<NodesDefinition><config big_endian_arr=\"") + c.value +
                          "\"/><node name=\"n\" size=\"4\"/></NodesDefinition>";
        EXPECT_EQ(db.loadFromString(xml.c_str()), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(db.bigEndianArr, c.bigEndian) << c.value;
        } else {
            // rfind with position 0 finding the text at 0 is a prefix test. It leaves the column
            // and whatever follows in the message unchecked.
            EXPECT_EQ(db.getLastError().rfind("Filed to parse the \"big_endian_arr\" attribute value: \"" +
                                                  std::string(c.value) + "\" in file: \"STRING\" at line: 1",
                                              0),
                      0u)
                << db.getLastError();
        }
    }
}

TEST(Loader, DuplicateNodeNamesFirstDefinition) {
    LoadedFixture f("duplicate_node.xml");
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.db.getLastError(),
              "node \"twice\" is already defined in file: \"" + fixture("duplicate_node.xml") + "\" line: 3");
}

// --- lines of nodes -------------------------------------------------------------------

// The line of each node's start tag as expat numbers it, read by expat
// itself: what the loader's own count of line ends must agree with.
std::map<std::string, int> expatNodeLines(const std::string& text) {
    // The handler below must convert to a plain C function pointer, so it cannot capture anything.
    // The parser and the result map reach it through the user data pointer instead.
    struct Ctx {
        XML_Parser p;
        std::map<std::string, int> lines;
    } ctx;
    ctx.p = XML_ParserCreate(nullptr);
    XML_SetUserData(ctx.p, &ctx);
    XML_SetStartElementHandler(ctx.p, [](void* user, const XML_Char* name, const XML_Char** attrs) {
        Ctx* c = static_cast<Ctx*>(user);
        if (std::strcmp(name, "node") != 0) return;
        // Expat passes attributes as alternating names and values ended by a null pointer, hence
        // the step of two.
        for (int i = 0; attrs[i]; i += 2) {
            if (std::strcmp(attrs[i], "name") == 0) {
                // Inside a start handler expat reports the line where the tag begins, even when
                // the name attribute stands on a later line.
                c->lines[attrs[i + 1]] = static_cast<int>(XML_GetCurrentLineNumber(c->p));
            }
        }
    });
    // XML_TRUE marks the text as the complete document, so an unfinished one is an error. The
    // result is kept so that the parser is freed before the check.
    const bool ok = XML_Parse(ctx.p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(ctx.p);
    EXPECT_TRUE(ok);
    return ctx.lines;
}

std::string nodeLinesDoc(const std::string& nl, int nodes) {
    std::string t = "<?xml version=\"1.0\"?>" + nl + "<NodesDefinition>" + nl + "<!-- a" + nl + nl + "comment -->";
    for (int i = 0; i < nodes; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
            case 0:
                t += nl + "<node name=\"n" + n + "\" size=\"4\"><field name=\"f\"" + nl + " size=\".8\"/></node>";
                break;
            case 1:
                // This tag opens on the line where the previous node closed and its name follows
                // one line later. A count taken at the name would be too high. The two-byte
                // character makes byte and character positions differ.
                t += "<node" + nl + " name=\"n" + n + "\" size=\"4\" descr=\"two" + nl + "lines \xc3\xa9\"/>" + nl + nl;
                break;
            case 2:
                // The line end inside the CDATA section still counts, although it belongs to no
                // node.
                t += "<node name=\"n" + n + "\" size=\"4\"/><![CDATA[" + nl + "]]>";
                break;
            default:
                t += nl + nl + nl + "<node name=\"n" + n + "\" size=\"4\">" + nl + "</node>";
                break;
        }
    }
    return t + nl + "</NodesDefinition>" + nl;
}

// UTF-16, little-endian with a byte-order mark, of an ASCII text.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) {
        out += c;
        // A zero high byte is right for any code below 0x100. The two bytes of the accented letter
        // in nodeLinesDoc become two valid characters, which leaves the line numbers alone.
        out += '\0';
    }
    return out;
}

// Expat counts "\r\n" as one line end and a lone "\r" or "\n" as one each. "\r\r\n" is thus two,
// and "\n\r" written twice is three, because the middle "\r\n" forms a pair.
TEST(Loader, NodeLinesAreCountedAsExpatCountsThem) {
    struct {
        const char* name;
        std::string text;
        bool fromMemory;  // a UTF-16 text has zero bytes: files only
    } cases[] = {
        {"lf", nodeLinesDoc("\n", 8), true},        {"crlf", nodeLinesDoc("\r\n", 8), true},
        {"cr", nodeLinesDoc("\r", 8), true},        {"cr_crlf", nodeLinesDoc("\r\r\n", 8), true},
        {"lf_cr", nodeLinesDoc("\n\r", 8), true},   {"utf8_bom", "\xef\xbb\xbf" + nodeLinesDoc("\n", 8), true},
        {"long", nodeLinesDoc("\r\n", 4000), true}, {"utf16", utf16le(nodeLinesDoc("\r\n", 8)), false},
    };
    test_support::TempDir tmp("ydb_test");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, int> expected = expatNodeLines(c.text);
        // An empty map would match an empty database and leave the loop in check with nothing to
        // compare.
        ASSERT_FALSE(expected.empty());
        // The lambda returns void, as ASSERT_EQ requires. A failed assertion inside it leaves the
        // lambda only, and the test goes on.
        auto check = [&](const Ydb& db) {
            ASSERT_EQ(db.nodesMap.size(), expected.size());
            for (const auto& e : expected) {
                EXPECT_EQ(db.nodesMap.at(e.first)->lineNumber, e.second) << e.first;
            }
        };
        if (c.fromMemory) {
            Ydb db;
            ASSERT_TRUE(db.loadFromString(c.text.c_str())) << db.getLastError();
            check(db);
        }
        const std::string path = tmp.file(std::string(c.name) + ".xml");
        writeFile(path, c.text);
        // Needs its own database: loading the same text again into the one above would fail on
        // repeated node names.
        Ydb db;
        ASSERT_TRUE(db.load(path)) << db.getLastError();
        check(db);
    }
}

TEST(Loader, StrictChecks) {
    LoadedFixture relaxed("strict_size_mismatch.xml");
    EXPECT_TRUE(relaxed.ok) << relaxed.db.getLastError();
    LoadedFixture strict("strict_size_mismatch.xml", false, true);
    EXPECT_FALSE(strict.ok);
    // The field gives 8 bytes to a subnode of 4. Relaxed loading accepts the difference, while
    // strict loading names the node, the instance and both sizes.
    EXPECT_EQ(strict.db.getLastError(),
              "Node (small) size 0x4.0 is not consistent with the instance (big->s) size 0x8.0");
}

TEST(Loader, TruncatedAndMalformedDocumentsFail) {
    for (const char* name : {"truncated.xml", "malformed.xml"}) {
        LoadedFixture f(name);
        EXPECT_FALSE(f.ok) << name;
        // Syntax errors share this prefix. WellFormednessAgreesWithXmllint uses it to tell them
        // from errors of content, so a changed wording affects both tests.
        EXPECT_EQ(f.db.getLastError().rfind("XML parsing issues: ", 0), 0u) << f.db.getLastError();
        EXPECT_NE(f.db.getLastError().find(" in file: " + fixture(name) + " at line: "), std::string::npos);
    }
    // The same truncated text from memory.
    Ydb db;
    EXPECT_FALSE(db.loadFromString(test_support::read_file(fixture("truncated.xml")).c_str()));
    EXPECT_EQ(db.getLastError(),
              "XML parsing issues: no element found in file: \"STRING\" at line: 8 column: 0\n"
              "NOTE: this project is configured to work with: \"Little Endian Arrays\"");
}

TEST(Loader, MissingFileAndEmptyProject) {
    Ydb db;
    EXPECT_FALSE(db.load("/nonexistent/dir/db.xml"));
    EXPECT_EQ(db.getLastError(), "Can't open file (/nonexistent/dir/db.xml) for reading: No such file or directory");
    LoadedFixture empty("no_nodes.xml");
    EXPECT_FALSE(empty.ok);
    // A document can be well formed and still fail: a load that ends without a single node is an
    // error.
    EXPECT_EQ(empty.db.getLastError(), "Empty project, no nodes were found");
}

// --- every error text, with its position -------------------------------------------

struct ErrorFixture {
    // Given without ".xml". It is also the name of the test instance, so it must be unique and
    // hold only letters, digits and underscores. A "strict_" prefix changes how the test loads the
    // file.
    const char* file;  // in fixtures/errors
    // The text up to " in file: ", which the test appends together with the path and position.
    const char* message;
    // Lines count from 1 but columns from 0, as in expat, so column 2 means a tag indented by two
    // characters.
    int line;
    int column;  // -1: the column of the end of an empty element, as expat reports it
};

class LoaderErrors : public ::testing::TestWithParam<ErrorFixture> {};

TEST_P(LoaderErrors, MessageWithDocumentLineAndColumn) {
    const ErrorFixture& c = GetParam();
    const std::string path = fixture(std::string("errors/") + c.file + ".xml");
    Ydb db;
    const bool strict = std::string(c.file).rfind("strict_", 0) == 0;
    EXPECT_FALSE(db.load(path, false, nullptr, strict));
    std::string expected =
        std::string(c.message) + " in file: " + path + " at line: " + std::to_string(c.line) + " column: ";
    if (c.column >= 0) {
        EXPECT_EQ(db.getLastError(), expected + std::to_string(c.column));
    } else {
        // Without a fixed column only the part up to " column: " is compared.
        EXPECT_EQ(db.getLastError().rfind(expected, 0), 0u) << db.getLastError();
    }
    if (strict) {
        Ydb relaxed;
        // A strict fixture must load under the relaxed rules, which shows that the strict check
        // alone caused the failure.
        EXPECT_TRUE(relaxed.load(path)) << relaxed.getLastError();
    }
}

const std::string kLongName(64, 'x');

// Several entries sit just past 32 bits. Array bounds 0 to 4294967295 mean 2^32 elements, a count
// that wraps to 0. A 64-bit field at 0xffffffe0 would end at 0x100000020. The field "next" would
// start at 0x100000000, the first position that no longer fits.
INSTANTIATE_TEST_SUITE_P(
    Table, LoaderErrors,
    ::testing::Values(
        ErrorFixture{"unsupported_tag", "Unsupported tag: bogus", 3, 2},
        ErrorFixture{"enum_outside_config", "\"enum\" tag must be inside relevant \"config\" tag", 3, 2},
        ErrorFixture{"enum_without_value", "Both \"name\" and \"value\" attributes must be specified", 3, 2},
        ErrorFixture{"nested_config", "config tag can't appear within other config", 3, 2},
        ErrorFixture{"big_endian_blank", "Filed to parse the \"big_endian_arr\" attribute value: \" 1\"", 3, 2},
        ErrorFixture{"big_endian_empty", "Filed to parse the \"big_endian_arr\" attribute value: \"\"", 3, 2},
        ErrorFixture{"include_without_file", "file attribute isn't given within include tag", 3, 2},
        ErrorFixture{"include_missing", "Can't find the file: nowhere.xml", 3, 2},
        ErrorFixture{"attr_replace_outside",
                     "Operation attr_replace must be defined within <instance_ops> element only.", 3, 2},
        ErrorFixture{"attr_replace_without_path", "path attribute is missing in attr_replace operation", 3, 2},
        ErrorFixture{"nested_node", "Nested nodes are not allowed", 3, 2},
        ErrorFixture{"node_without_name", "Missing node name", 3, 2},
        ErrorFixture{"node_without_size", "Missing node size", 3, 2},
        ErrorFixture{"field_outside_node", "Field definition outside of node", 3, 2},
        ErrorFixture{"nested_field", "Nested fields are not allowed", 3, 27},
        ErrorFixture{"field_without_name", "Missing field name", 3, 2},
        ErrorFixture{"field_without_size", "Missing field size", 3, 2},
        ErrorFixture{"array_element_size", "In field \"arr\" invalid array element size \"2.50\"", 3, 2},
        ErrorFixture{"array_bounds_wrap", "In field \"arr\" invalid array bounds: 0 to 4294967295", 3, 2},
        ErrorFixture{"bound_not_decimal", "Invalid high_bound value: \"0x3\"", 3, 2},
        ErrorFixture{"union_not_decimal", "Invalid attr_is_union value: \"yes\"", 3, 2},
        ErrorFixture{"union_field_too_big", "Field size is greater than the parent node size", 3, 2},
        ErrorFixture{"invalid_size", "Invalid size: \"0x1g\"", 3, 2},
        ErrorFixture{"invalid_size_pieces", "Invalid size: \"1.2.3\"", 3, 2},
        // Bit counts are 32-bit: a larger size, offset or field end would wrap.
        ErrorFixture{"size_above_32_bits", "Invalid size: \"0xffffffffffffffff\" (more than 0xffffffff bits)", 2, 0},
        ErrorFixture{"offset_above_32_bits", "Invalid size: \"0x1fffffff.8\" (more than 0xffffffff bits)", 3, 2},
        ErrorFixture{"field_end_above_32_bits", "Field \"f\" at bit 0xffffffe0 with 64 bits ends beyond bit 0xffffffff",
                     4, 2},
        ErrorFixture{"placed_above_32_bits",
                     "Field \"next\" placed after field \"last\" would start at bit 0x100000000, beyond 32 bits", 4, 2},
        ErrorFixture{"overlap", "Field: b 0x0.4:8 overlaps with Field: a 0x0.0:8", 5, 0},
        ErrorFixture{
            "inst_if_error",
            "Expression evaluation error: Unexpected end in expression \"1 +\" - value or unary operation expected.\n",
            3, -1},
        ErrorFixture{"inst_if_unknown_define", "Expression evaluation error: Symbolic name \"NOPE\" not resolved.\n", 3,
                     -1},
        ErrorFixture{"long_node_name",
                     "Node name is longer than 255 characters: "
                     "\"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...\"",
                     3, 2},
        ErrorFixture{"long_field_name",
                     "Field name is longer than 255 characters: "
                     "\"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff...\"",
                     3, 2},
        ErrorFixture{"long_enum_name",
                     "Enumerator name in field \"f\" is longer than 255 characters: "
                     "\"EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE...\"",
                     3, 2},
        ErrorFixture{"strict_union_leaf", "Fields are not allowed in unions (only subnodes)", 3, 2},
        ErrorFixture{"strict_union_unaligned", "Union is allowed to contains only dword aligned subnodes", 4, 2},
        ErrorFixture{"strict_leaf_too_big", "Leaf fields can't be > 32 bits", 3, 2},
        ErrorFixture{"strict_duplicate_field", "The field \"f\" isn't unique in node", 4, -1}),
    [](const ::testing::TestParamInfo<ErrorFixture>& info) { return std::string(info.param.file); });

TEST(Loader, NameOfExactly255CharactersLoads) {
    Ydb db;
    // The longest permitted length, used for the node, the field and the enumerator at once. The
    // long_ entries in the table above cover names beyond the limit. The text also shows that a
    // node may be the root element.
    std::string name(255, 'n');
    std::string xml = "<node name=\"" + name + "\" size=\"4\"><field name=\"" + name + "\" size=\"4\" enum=\"" + name +
                      "=1\"/></node>";
    EXPECT_TRUE(db.loadFromString(xml.c_str())) << db.getLastError();
}

// --- includes and search paths ---------------------------------------------------------

TEST(Includes, SearchPathsRelativeToMainFileOnceEach) {
    // The main file includes lib.xml twice and also itself, yet each file must be read once. A
    // second reading of lib.xml would fail on the repeated node "libnode".
    test_support::TempDir dir("ydb_test");
    writeFile(
        dir.file("main.xml"),
        "<NodesDefinition>\n"
        "<config include_path=\"libs;/abs/none\" />\n"
        "<include file=\"lib.xml\" />\n"
        "<include file=\"lib.xml\" />\n"
        "<include file=\"main.xml\" />\n"
        "<node name=\"m\" size=\"4\"><field name=\"l\" offset=\"0.0\" size=\"4.0\" subnode=\"libnode\" /></node>\n"
        "</NodesDefinition>\n");
    writeFile(dir.file("libs/lib.xml"),
              "<NodesDefinition>\n<include file=\"deep.xml\" />\n"
              "<node name=\"libnode\" size=\"4\"><field name=\"v\" offset=\"0.0\" size=\"4.0\" /></node>\n"
              "</NodesDefinition>\n");
    // Lies beside main.xml and not beside lib.xml, which includes it, so it is found through the
    // main file's directory.
    writeFile(dir.file("deep.xml"), "<node name=\"deep\" size=\"4\"/>\n");
    Ydb db;
    ASSERT_TRUE(db.load(dir.file("main.xml"))) << db.getLastError();
    // The main file's directory comes first, then the configured entries as written, then the
    // relative entry anchored at that directory. "/abs/none" is absolute and gets no anchored
    // form.
    EXPECT_EQ(db.includePaths, (StringVector{dir.path(), "libs", "/abs/none", dir.path() + "/libs"}));
    EXPECT_EQ(db.nodesMap.size(), 3u);
    EXPECT_EQ(db.nodesMap.at("libnode")->fileName, dir.path() + "/libs/lib.xml");
    EXPECT_EQ(db.nodesMap.at("deep")->fileName, dir.path() + "/deep.xml");
    // The keys are the names as written in the include tags, while fullPath holds the place where
    // the file was found. The main file is entered under its bare name, so its include of itself
    // adds no fourth entry.
    ASSERT_EQ(db.includedFiles.size(), 3u);
    EXPECT_EQ(db.includedFiles.at("main.xml").includedFromFile, "ROOT");
    EXPECT_EQ(db.includedFiles.at("main.xml").fullPath, dir.file("main.xml"));
    EXPECT_EQ(db.includedFiles.at("lib.xml").fullPath, dir.path() + "/libs/lib.xml");
    EXPECT_EQ(db.includedFiles.at("lib.xml").includedFromFile, dir.file("main.xml"));
    EXPECT_EQ(db.includedFiles.at("lib.xml").includedFromLine, 3);
    EXPECT_EQ(db.includedFiles.at("deep.xml").includedFromFile, dir.path() + "/libs/lib.xml");
}

TEST(Includes, ErrorInIncludedFileKeepsItsPosition) {
    test_support::TempDir dir("ydb_test");
    writeFile(dir.file("main.xml"), "<NodesDefinition>\n<include file=\"bad.xml\" />\n</NodesDefinition>\n");
    writeFile(dir.file("bad.xml"),
              "<NodesDefinition>\n<node name=\"a\" size=\"4\">\n  <oops/>\n</node>\n</NodesDefinition>\n");
    Ydb db;
    EXPECT_FALSE(db.load(dir.file("main.xml")));
    // The position is that of the tag in bad.xml, not of the include in main.xml.
    EXPECT_EQ(db.getLastError(), "Unsupported tag: oops in file: " + dir.path() + "/bad.xml at line: 3 column: 2");
    EXPECT_EQ(db.includedFiles.at("bad.xml").fullPath, dir.path() + "/bad.xml");
}

TEST(Includes, MissingIncludeIsRecordedWithoutPath) {
    test_support::TempDir dir("ydb_test");
    // The blanks around the name are stripped, so both the message and the key of the record read
    // "gone.xml".
    writeFile(dir.file("main.xml"), "<NodesDefinition>\n<include file=\" gone.xml \" />\n</NodesDefinition>\n");
    Ydb db;
    EXPECT_FALSE(db.load(dir.file("main.xml")));
    EXPECT_EQ(db.getLastError(),
              "Can't find the file: gone.xml in file: " + dir.path() + "/main.xml at line: 2 column: 0");
    // The failed search leaves an entry behind, and the empty path marks it as not found.
    EXPECT_EQ(db.includedFiles.at("gone.xml").fullPath, "");
}

TEST(Includes, TextInMemoryAddsNoRootAnchoredPaths) {
    Ydb db;
    ASSERT_TRUE(
        db.loadFromString("<NodesDefinition><config include_path=\"rel;/abs\"/>"
                          "<node name=\"n\" size=\"4\"/></NodesDefinition>"))
        << db.getLastError();
    // Text in memory has no directory, so "." takes its place and the relative entry gets no
    // second, anchored form.
    EXPECT_EQ(db.includePaths, (StringVector{".", "rel", "/abs"}));
    EXPECT_EQ(db.nodesMap.at("n")->fileName, "\"STRING\"");
}

// Nodes of successive loads gather in one database, and the uniqueness of names holds across them.
TEST(Includes, SecondLoadAddsNodesAndRefusesRepeats) {
    Ydb db;
    ASSERT_TRUE(db.loadFromString("<node name=\"a\" size=\"4\"/>"));
    ASSERT_TRUE(db.loadFromString("<node name=\"b\" size=\"4\"/>"));
    EXPECT_EQ(db.nodesMap.size(), 2u);
    EXPECT_FALSE(db.loadFromString("<node name=\"a\" size=\"4\"/>"));
    // The quotes are doubled because the stored file name of a text in memory contains quotes of
    // its own.
    EXPECT_EQ(db.getLastError().rfind("node \"a\" is already defined in file: \"\"STRING\"\" line: 1", 0), 0u);
}

class CountingProgress : public YdbProgress {
public:
    // Ignores both arguments and counts the calls, which is all the test below needs.
    int progress(int, int) override { return ++calls; }
    int calls = 0;
};

TEST(Loader, ProgressOncePerHundredNodes) {
    std::string xml = "<NodesDefinition>";
    // With 250 nodes, calls at the start of each hundred give 3, while calls after each full
    // hundred would give 2.
    for (int i = 0; i < 250; ++i) {
        xml += "<node name=\"n" + std::to_string(i) + "\" size=\"4\"/>";
    }
    xml += "</NodesDefinition>";
    Ydb db;
    CountingProgress p;
    ASSERT_TRUE(db.loadFromString(xml.c_str(), false, &p));
    EXPECT_EQ(p.calls, 3);  // nodes 1, 101 and 201
}

// --- well-formedness: the loader and xmllint agree -----------------------------------

TEST(Loader, WellFormednessAgreesWithXmllint) {
    // Needs the external tool, so the test is skipped and not failed where it is absent.
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    int checked = 0;
    // The walk is recursive and so takes in the errors directory too. A default-constructed
    // iterator marks the end.
    for (boost::filesystem::recursive_directory_iterator it(YDB_FIXTURES_DIR), end; it != end; ++it) {
        if (it->path().extension() != ".xml") {
            continue;
        }
        const std::string path = it->path().string();
        // The exit status alone decides, and 0 means well formed. The single quotes keep a path
        // with blanks together for the shell.
        const bool wellFormed = std::system(("xmllint --noout '" + path + "' >/dev/null 2>&1").c_str()) == 0;
        Ydb db;
        // The result is ignored on purpose, as many fixtures are well formed and still refused for
        // their content. Only the kind of error matters.
        db.load(path, false, nullptr, false);
        const bool syntaxError = db.getLastError().rfind("XML parsing issues: ", 0) == 0;
        EXPECT_EQ(wellFormed, !syntaxError) << path << ": " << db.getLastError();
        ++checked;
    }
    // Guards against a wrong or nearly empty fixture directory, where the loop would compare
    // little or nothing and still pass. Removing fixtures may require a lower number.
    EXPECT_GE(checked, 40);
}

}  // namespace
