// Event database: every refusal of the enum, filter and event tables from a
// small fixture, the lookups, and the built-in tables of every family.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fstream>
#include <string>
#include <vector>

#include "evtap_support.h"
#include "trc_csv.h"
#include "trc_event_db.h"
#include "trc_utils.h"

namespace {

// One enum, COLOR, with two value-name pairs. The Value and Name titles repeat, once for each pair
// a row may hold. kFilter and kEvent refer to COLOR by name, so renaming it here breaks both.
const std::string kEnum = "Size,Enum,Value,Name,Value,Name\n3,COLOR,0,RED,1,GREEN\n";
// The subfilter's Enum cell names COLOR, which has to exist in the enum table loaded with it, or
// the load is refused as using an undefined enum type.
const std::string kFilter =
    "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\nF1,first,sub1,0x100,0,8,COLOR,d1\n";
// Holds the optional column groups as well: five CR-CF columns, four CF columns and two field
// groups of four. Rows must keep to this order, since the tests build them by counting commas.
const std::string kEvHdr =
    "EventNum,EventName,EventDescription,Mode,EnableBitAddr,EnableBitOffset,FilterName,"
    "CR-CF_Name,CR-CF_Addr,CR-CF_Offset,CR-CF_Len,CR-CF_Val,CF_Name,CF_Offset,CF_Len,CF_Val,"
    "FieldName,Offset,Len,EnumType,FieldName,Offset,Len,EnumType\n";
// Built from kEvHdr, so it has to stay below it: objects at namespace scope in one source file are
// initialized in the order of their definitions.
const std::string kEvent = kEvHdr + "1,EV1,one,,0x10,0,,,,,,,,,,,f1,0,8,COLOR,,,,\n";

// One plain event row; `tail` holds the CR-space and data chooser cells and
// the field groups (16 cells from CR-CF_Name on).
std::string ev_row(const std::string& num, const std::string& name, const std::string& en_addr,
                   const std::string& en_offs, const std::string& tail = ",,,,,,,,,f1,0,8,,,,,") {
    // Mode and FilterName are left blank, the description is fixed. The nine leading commas of the
    // default tail pass over the five CR-CF and four CF cells, so f1 lands in the first FieldName
    // column with offset 0 and length 8.
    return num + "," + name + ",desc,," + en_addr + "," + en_offs + ",," + tail + "\n";
}

// Owns a temporary directory and the files written into it. It must outlive the load that reads
// them. Each test makes its own, so the fixed file names such as enum.csv do not clash between
// tests.
class Fixture {
public:
    Fixture() : dir_(make_temp_dir("evdb")) {}
    ~Fixture() {
        // The files go first, because rmdir refuses a directory that still has entries.
        for (const std::string& f : files_) {
            unlink(f.c_str());
        }
        rmdir(dir_.c_str());
    }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the returned path is used.
        std::ofstream(path) << text;
        // Remembered for the destructor. A file put into the directory by other means would keep
        // it from being removed.
        files_.push_back(path);
        return path;
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// Loads the three fixture tables for a family through the public loader.
trc_event_db* load(Fixture& fx, const std::string& enums, const std::string& filters, const std::string& events,
                   trc_vtx_device_enum dev = TRC_VTX_DEV_NRL) {
    std::string e = fx.write("enum.csv", enums);
    std::string f = fx.write("filter.csv", filters);
    std::string v = fx.write("event.csv", events);
    // The order changes here: load takes enums, filters, events, while the library wants events,
    // enums, filters. The closing 1 turns validation on. The caller gets null on refusal,
    // otherwise a database to release with trc_event_db_destroy.
    return trc_event_db_load_csv(dev, v.c_str(), e.c_str(), f.c_str(), 1);
}

// One refused load: three whole tables and the exact message expected. The name becomes part of
// the test's name, so it must be unique and hold just letters, digits and underscores.
struct Refusal {
    const char* name;
    std::string enums;
    std::string filters;
    std::string events;
    // Compared in full, spelling, spaces and any trailing newline included, so a change to the
    // library's wording has to be repeated here.
    std::string message;
};

// Keeps failure output to the case's name instead of a dump of its strings.
std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.name; }

// The loader puts these prefixes before enum and filter refusals. The event cases below carry no
// such prefix and start with the reason itself.
const std::string kEnumErr = "Failed to parse enums CSV, Reason: ";
const std::string kFltErr = "Failed to parse filters CSV, Reason: ";

// Builds one cell of an enable-bit list. For n = 3 it gives "0x10;0x10;0x10" as addresses or
// "0;1;2" as bit offsets. Called twice with the same n, it yields lists of equal length, so the
// check on differing counts does not fire first.
std::string many_enable_bits(int n, bool addrs) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        // The separator goes before each piece except the first, which leaves no empty piece at
        // the end.
        s += (i ? ";" : "") + (addrs ? std::string("0x10") : std::to_string(i));
    }
    return s;
}

// Builds n rows of one event, each adding a new CR-space value. The chooser field is 5 bits wide
// and so holds 0 to 31: with n = 17 the last value, 16, is still in range and the refusal comes
// from the count.
std::string many_choosers(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        // The first row alone gives the enable bit; later rows leave both cells blank and continue
        // the same event.
        s += ev_row("1", "EV1", i == 0 ? "0x10" : "", i == 0 ? "0" : "",
                    "C" + std::to_string(i) + ",0x200,0,5," + std::to_string(i) + ",,,,,f1,0,8,,,,,");
    }
    return s;
}

// Here the CR-space value stays 0, so the rows share one chooser and differ in the data chooser's
// value. Its field at offset 40 with length 8 ends exactly at bit 48, and 8 bits hold the values 0
// to 16, so neither limit is met before the count of 17.
std::string many_data_choosers(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += ev_row("1", "EV1", i == 0 ? "0x10" : "", i == 0 ? "0" : "",
                    "A,0x200,0,2,0,D" + std::to_string(i) + ",40,8," + std::to_string(i) + ",f1,0,8,,,,,");
    }
    return s;
}

// Each case breaks one table and passes the plain fixture text for the other two, so the message
// can come just from the table the case is about.
std::vector<Refusal> refusals() {
    // Each of these strings is exactly as long as the maximum its message quotes, which shows that
    // this length itself is already refused.
    const std::string len64(64, 'e');
    const std::string len34(34, 'f');
    const std::string len128(128, 'n');
    // Row numbers come in two ways. A message about a single row counts the header as row 0, so
    // the first data row is row[1]. A message about two clashing enum types or filters counts data
    // rows from 0: in enum_duplicated_type, B is the second data row and " B " the fifth, reported
    // as row[1] and row[4]. That case also shows that blanks around the name are ignored in the
    // comparison but kept in the message.
    return {
        // enum table
        {"enum_missing_column", "Enum,Value,Name\nX,0,A\n", kFilter, kEvent,
         kEnumErr + "Failed to parse the header row of the ENUMS CSV, Reason: Can't find mandatory column with title "
                    "(Size) in CSV"},
        {"enum_title_in_other_case", "size,Enum,Value,Name\n3,X,0,A\n", kFilter, kEvent,
         kEnumErr + "Failed to parse the header row of the ENUMS CSV, Reason: Can't find mandatory column with title "
                    "(Size) in CSV"},
        {"enum_table_without_rows", "# nothing\n", kFilter, kEvent,
         kEnumErr + "Failed to parse the header row of the ENUMS CSV, Reason: Can't find mandatory column with title "
                    "(Size) in CSV"},
        {"enum_size_value_required", "Size,Enum,Value,Name\n ,X,0,A\n", kFilter, kEvent,
         kEnumErr + "Enum CSV validation error, Reason: In row[1] the Value of (Size) must be given."},
        {"enum_value_not_a_number", "Size,Enum,Value,Name\n3,X,4294967296,A\n", kFilter, kEvent,
         kEnumErr + "Enum CSV validation error, Reason: In row[1] column[2] (Value) error, Reason: Integer is out of "
                    "(32 bit widtt)range : 4294967296"},
        {"enum_name_too_long", "Size,Enum,Value,Name\n3," + len64 + ",0,A\n", kFilter, kEvent,
         kEnumErr +
             "Enum CSV validation error, Reason: In row[1] column[1] (Enum) string length error. string length: "
             "64 (" +
             len64 + ") but allowed maximum length is: 64"},
        {"enum_without_size_cell", "Size,Enum,Value,Name\n^END^,X\n", kFilter, kEvent,
         kEnumErr + "In enum CSV row[1] there is no SIZE given"},
        {"enum_without_enum_cell", "Size,Enum,Value,Name\n3\n", kFilter, kEvent,
         kEnumErr + "In enum CSV row[1] there is no ENUM given"},
        {"enum_without_values", "Size,Enum,Value,Name\n3,X,,A\n", kFilter, kEvent,
         kEnumErr + "In enum CSV row[1] there are no values defined"},
        {"enum_duplicated_value", "Size,Enum,Value,Name,Value,Name\n3,X,0,A,0,B\n", kFilter, kEvent,
         kEnumErr + "In enum CSV row[1] duplicated value(0)"},
        {"enum_value_overflow", "Size,Enum,Value,Name,Value,Name\n3,X,15,A,16,B\n", kFilter, kEvent,
         kEnumErr + "In enum CSV row[1] enum value overflow, enum size in bits is: 3 which means max: 16 but given "
                    "value is: 16"},
        {"enum_duplicated_type", "Size,Enum,Value,Name\n1,A,0,x\n1,B,0,x\n1,C,0,x\n1,D,0,x\n1, B ,0,x\n", kFilter,
         kEvent, kEnumErr + "In enum CSV row[4] duplicated enum type( B ) also in row[1]"},
        // filter table
        {"filter_missing_column", kEnum, "FilterName,FilterDescription,Name,Address,Offset,Len,Enum\nF,d,s,1,0,1,\n",
         kEvent,
         kFltErr + "Failed to parse the header row of the FILTERS CSV, Reason: Can't find mandatory column with title "
                   "(Description) in CSV"},
        {"filter_name_required", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\n,d,s,0x100,0,8,,x\n", kEvent,
         kFltErr + "Filters CSV validation error, Reason: In row[1] the Value of (FilterName) must be given."},
        {"filter_name_too_long", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\n" + len34 + ",d,s,0x100,0,8,,x\n",
         kEvent,
         kFltErr +
             "Filters CSV validation error, Reason: In row[1] column[0] (FilterName) string length error. string "
             "length: 34 (" +
             len34 + ") but allowed maximum length is: 34"},
        {"filter_without_name_cell", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\n^END^,d,s,0x100,0,8,,x\n", kEvent,
         kFltErr + "In filter CSV row[1] there is no FILTER-NAME given"},
        {"filter_without_subfilters", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\nF1,d\n", kEvent,
         kFltErr + "In filter CSV row[1] there is no SUBFILTERS given"},
        {"filter_group_without_address", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\nF1,d,sub1,,0,8,,x\n", kEvent,
         kFltErr + "In filter row[1] subfilter group(name=sub1) not all fields are given."},
        {"filter_group_bad_offset", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\nF1,d,sub1,0x100,,8,,x\n", kEvent,
         kFltErr + "In filter(F1) row[1] can't parse offset()"},
        {"filter_group_bad_len", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\nF1,d,sub1,0x100,0,,,x\n", kEvent,
         kFltErr + "In filter(F1) row[1] can't parse len()"},
        {"filter_undefined_enum", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\nF1,d,sub1,0x100,0,8,NOPE,x\n", kEvent,
         kFltErr + "In filter(F1) row[1] is using undefined enum type (NOPE)"},
        {"filter_duplicated_subfilter", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description,Name,Address,Offset,Len,Enum,"
         "Description\nF1,d,sub1,0x100,0,8,,x,sub1,0x104,0,8,,y\n",
         kEvent, kFltErr + "In filter CSV row[1] duplicated subfilter(sub1)"},
        {"filter_duplicated_subfilter_address", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description,Name,Address,Offset,Len,Enum,"
         "Description\nF1,d,sub1,0x100,0,8,,x,sub2,0x100,0,4,,y\n",
         kEvent, kFltErr + "In filter CSV row[1] duplicated subfilter(sub1) address"},
        {"filter_duplicated_filter", kEnum,
         "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\nF1,d,s,0x100,0,8,,x\n"
         "F1,e,s,0x100,0,8,,x\n",
         kEvent, kFltErr + "In filter CSV row[1] duplicated filter(F1) definition(also in row[0])"},
        // event table
        {"event_missing_column", kEnum, kFilter, "EventNum,EventName,EnableBitAddr,EnableBitOffset\n1,A,0x10,0\n",
         "Failed to parse the header row of the EVENTS CSV, Reason: Can't find mandatory column with title (Mode) in "
         "CSV"},
        {"event_num_required", kEnum, kFilter, kEvHdr + ev_row(" ", "EV1", "0x10", "0"),
         "Events CSV validation error, Reason: In row[1] the Value of (EventNum) must be given."},
        {"event_name_too_long", kEnum, kFilter, kEvHdr + ev_row("1", len128, "0x10", "0"),
         "Events CSV validation error, Reason: In row[1] column[1] (EventName) string length error. string length: "
         "128 (" +
             len128 + ") but allowed maximum length is: 128"},
        {"event_partial_crspace_columns", kEnum, kFilter,
         "EventNum,EventName,Mode,EnableBitAddr,EnableBitOffset,CR-CF_Name,CR-CF_Addr\n1,A,,0x10,0,X,0x20\n",
         "Not all of the crspace chooser columns are given in the CSV file"},
        {"event_data_chooser_without_crspace_columns", kEnum, kFilter,
         "EventNum,EventName,Mode,EnableBitAddr,EnableBitOffset,CF_Name,CF_Offset,CF_Len,CF_Val\n1,A,,0x10,0,,,,\n",
         "Not all of the data chooser columns are given in the CSV file"},
        {"event_num_too_large", kEnum, kFilter, kEvHdr + ev_row("512", "EV1", "0x10", "0"),
         "In row[1] event num (512) is out of range[0-511]"},
        {"event_name_defined_twice", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0") + ev_row("2", " EV1", "0x10", "1"),
         "In EventId[0x2], the event name( EV1) is already defined for EventId[0x1]"},
        {"event_name_equals_generated_name", kEnum, kFilter,
         kEvHdr + ev_row("31", "NA", "0x10", "0") + ev_row("32", "NA", "0x10", "1") +
             ev_row("33", "E0001F", "0x10", "2"),
         "In EventId[0x21], the event name(E0001F) is already defined for EventId[0x1f]"},
        // Of a name and a generated name that both match, the lower id is named.
        {"event_name_taken_twice_lower_id_named", kEnum, kFilter,
         kEvHdr + ev_row("9", "E00005", "0x10", "0") + ev_row("5", "NA", "0x10", "1") +
             ev_row("20", "E00005", "0x10", "2"),
         "In EventId[0x14], the event name(E00005) is already defined for EventId[0x5]"},
        {"event_enable_counts_differ", kEnum, kFilter, kEvHdr + ev_row("1", "EV1", "0x10;0x14", "3"),
         "InEventId[0x1] number of enable addresses (2) is different that bit offsets (1)\n"},
        {"event_enable_addr_unreadable", kEnum, kFilter, kEvHdr + ev_row("1", "EV1", "0x10;;0x100000000", "3;4"),
         "In EventId[0x1] can't read ENABLE_ADDR, Reason: Integer is out of (32 bit widtt)range : 0x100000000"},
        {"event_enable_offs_unreadable", kEnum, kFilter, kEvHdr + ev_row("1", "EV1", "0x10", "99999999999"),
         "Events CSV validation error, Reason: In row[1] column[5] (EnableBitOffset) error, Reason: Integer is out of "
         "(32 bit widtt)range : 99999999999"},
        {"event_enable_offs_piece_unreadable", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10;0x14", "1;99999999999"),
         "In EventId[0x1] can't read ENABLE_OFFS, Reason: Integer is out of (32 bit widtt)range : 99999999999"},
        {"event_seventeen_enable_bits", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", many_enable_bits(17, true), many_enable_bits(17, false)),
         "In row[1] EventId[0x1] has more than 16 enable bits"},
        {"event_name_differs_in_later_row", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0") + ev_row("1", "EV2", "", ""),
         "In EventId[0x1], defined event name(EV1) twice differently (EV2)"},
        {"event_chooser_added_to_plain_event", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0") + ev_row("1", "EV1", "", "", "A,0x200,0,2,1,,,,,f1,0,8,,,,,"),
         "In EventId[0x1] trying to add a cr-cf fields to an already defined row without cr-cf"},
        {"event_chooser_field_unreadable", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0", "A,,0,2,1,,,,,f1,0,8,,,,,"),
         "In - EventId[0x1] Failed to read crspace chooser field, Reason: Bad integer string syntax: EMPTY STRING"},
        {"event_chooser_value_out_of_range", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0", "A,0x200,0,2,4,,,,,f1,0,8,,,,,"),
         "In EventId[0x1] cr-space value(4) is out of range[0-3] (given cr-cf bit width=2)"},
        {"event_chooser_field_differs", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0", "A,0x200,0,2,0,,,,,f1,0,8,,,,,") +
             ev_row("1", "EV1", "", "", "B,0x200,0,3,1,,,,,f1,0,8,,,,,"),
         "In EventId[0x1] crspace chooser field address defined twice differently: 0x200.0:2 & 0x200.0:3"},
        {"event_chooser_value_renamed", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0", "A,0x200,0,2,0,,,,,f1,0,8,,,,,") +
             ev_row("1", "EV1", "", "", "B,0x200,0,2,0,,,,,f1,0,8,,,,,"),
         "In EventId[0x1] cr-cf-value (0) was defined twice, once with the name: A and once with the name: B"},
        {"event_seventeen_choosers", kEnum, kFilter, kEvHdr + many_choosers(17),
         "Too much cr-cf values is defined for event id 0x1 (max allowed 16)"},
        {"event_data_chooser_unreadable", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0", "A,0x200,0,2,0,H,,4,0,f1,0,8,,,,,"),
         "In EventId[0x1] Failed to read data-chooser field, Reason: Bad integer string syntax: EMPTY STRING"},
        {"event_data_chooser_value_twice", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0", "A,0x200,0,2,0,H,40,4,0,f1,0,8,,,,,") +
             ev_row("1", "EV1", "", "", "A,0x200,0,2,0,P,40,4,0,f1,0,8,,,,,"),
         "In EventId[0x1] defined the data chooser field(index: 1) twice, once with the val (0) (name=H) and once "
         "with the val (0) (name=P)"},
        {"event_seventeen_data_choosers", kEnum, kFilter, kEvHdr + many_data_choosers(17),
         "In row[17] too many data chooser values are defined for event id 0x1 (max allowed 16)"},
        {"event_data_chooser_past_data_bits", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0", "A,0x200,0,2,0,H,44,8,0,f1,0,8,,,,,"),
         "In row[1] EventId[0x1] data chooser field (offset=44, len=8) exceeds the 48 event data bits"},
        {"event_field_unreadable", kEnum, kFilter, kEvHdr + ev_row("1", "EV1", "0x10", "0", ",,,,,,,,,f1,,8,,,,,"),
         "In EventId[0x1] Failed to read the (f1) field's offset/len, Reason: Bad integer string syntax: EMPTY STRING"},
        {"event_field_past_data_bits", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0", ",,,,,,,,,f0,0,8,,f1,40,9,"),
         "In row[1] EventId[0x1] field (f1) (offset=40, len=9) exceeds the 48 event data bits"},
        {"event_field_undefined_enum", kEnum, kFilter,
         kEvHdr + ev_row("1", "EV1", "0x10", "0", ",,,,,,,,,f1,0,8,NOPE,,,,"),
         "In EventId[0x1] field (f1) is using undefined enum type (NOPE)"},
    };
}

// Adds nothing to the GoogleTest base and exists to carry the parameter.
class EventDbRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(EventDbRefusal, Message) {
    const Refusal& r = GetParam();
    Fixture fx;
    trc_event_db* db = load(fx, r.enums, r.filters, r.events);
    // A non-fatal check, so the message is still compared and a database returned by mistake is
    // still released below.
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(std::string(trc_get_err_msg()), r.message);
    // The expected value is null, which the destroy function accepts.
    trc_event_db_destroy(db);
}

// Each case becomes a test of its own, named after its first member, so one can be run alone with
// a filter.
INSTANTIATE_TEST_SUITE_P(Table, EventDbRefusal, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Refusals that validation would catch earlier, seen with validation off.
TEST(EventDbTables, RefusalsWithoutValidation) {
    // These cases go straight to the table loaders with validation 0, which leaves number parsing
    // to the loaders themselves. 4294967296 and 0x100000000 are both 2^32, the first value that no
    // longer fits in 32 bits, and 0x1ffffffff needs 33.
    struct Case {
        const char* csv;
        // Picks the loader: true for enums, false for filters. In the second case the number 4 in
        // the message is the column index of the second Value cell, counting Size as 0.
        bool is_enum;
        const char* message;
    } const cases[] = {
        {"Size,Enum,Value,Name\n4294967296,X,0,A\n", true,
         "In enum CSV row[1] Failed to convert enum SIZE to number: 4294967296"},
        {"Size,Enum,Value,Name,Value,Name\n3,X,0,A,0x1ffffffff,B\n", true,
         "In enum row[1] value-name pair 4 can't parse value(0x1ffffffff)"},
        {"FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\nF1,d,s,0x100000000,0,8,,x\n", false,
         "In filter(F1) row[1] can't parse address(0x100000000)"},
    };
    // An event number out of range passes only without validation.
    trc_csv* ev_csv = trc_csv_load_from_string(
        "EventNum,EventName,Mode,EnableBitAddr,EnableBitOffset\n"
        "4294967296,A,,0x10,0\n");
    ASSERT_NE(ev_csv, nullptr);
    // The event loader fills a database that the caller supplies. Zeroed memory gives it null
    // pointers, so the destroy call below can release it even though the enum and filter tables
    // were never loaded.
    trc_event_db* db = static_cast<trc_event_db*>(calloc(1, sizeof(trc_event_db)));
    // This loader reports failure through a return code, unlike the enum and filter loaders, which
    // return null.
    EXPECT_EQ(trc_event_db_load_events(db, ev_csv, TRC_VTX_DEV_NRL, 0), TRC_RET_SYNTAX_ERR);
    EXPECT_STREQ(trc_get_err_msg(),
                 "In row[1] can't convert event num string(4294967296) to integer, Reason: "
                 "Integer is out of (32 bit widtt)range : 4294967296");
    trc_event_db_destroy(db);
    trc_csv_destroy(ev_csv);
    for (const Case& c : cases) {
        trc_csv* csv = trc_csv_load_from_string(c.csv);
        ASSERT_NE(csv, nullptr);
        if (c.is_enum) {
            EXPECT_EQ(trc_event_db_load_enums(csv, 0), nullptr) << c.csv;
        } else {
            // No enum database is passed. The row's Enum cell is empty, so there is no type name
            // to look up.
            EXPECT_EQ(trc_event_db_load_filters(csv, nullptr, 0), nullptr) << c.csv;
        }
        EXPECT_STREQ(trc_get_err_msg(), c.message);
        trc_csv_destroy(csv);
    }
}

// Covers what the enum loader accepts, in contrast to the refusals above: very wide sizes, a row
// that ends early and, without validation, a repeated value.
TEST(EventDbTables, EnumLimitsAndFirstOfTwoNames) {
    // Sizes of 31 and 32 bits accept every 32-bit value.
    trc_csv* csv = trc_csv_load_from_string(
        "Size,Enum,Value,Name,Value,Name\n31,W31,0xFFFFFFFF,ALL,0x80000000,TOP\n32,W32,0xFFFFFFFF,ALL,0,NONE\n"
        "3,SMALL,15,MAX,,,7,IGNORED\n");
    ASSERT_NE(csv, nullptr);
    trc_enum_db* db = trc_event_db_load_enums(csv, 1);
    // Null here would mean that one of the wide rows met the overflow check, which refuses 16 for
    // a 3-bit enum in the refusal cases.
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    EXPECT_EQ(db->num_of_enum_types, 3u);
    // Value cells stop at the first empty one.
    trc_enum_type_entry* small = trc_event_db_find_enum_type(db, " SMALL ");
    ASSERT_NE(small, nullptr);
    // The pair 15,MAX is stored. The next Value cell is empty and ends the row, so 7,IGNORED is
    // not read and the count stays 1.
    EXPECT_EQ(small->num_of_enums, 1u);
    // The lookup trims blanks around the name, as the call above shows, but compares letters
    // exactly.
    EXPECT_EQ(trc_event_db_find_enum_type(db, "small"), nullptr);
    trc_event_db_destroy_enums(db);
    trc_csv_destroy(csv);

    csv = trc_csv_load_from_string("Size,Enum,Value,Name,Value,Name\n2,DUP,1,FIRST,1,SECOND\n");
    // Validation is off because with it on a repeated value is refused, as in
    // enum_duplicated_value. Here both pairs load.
    db = trc_event_db_load_enums(csv, 0);
    ASSERT_NE(db, nullptr);
    trc_enum_type_entry* dup = trc_event_db_find_enum_type(db, "DUP");
    // Both pairs hold the value 1, and the one that stands first in the row wins.
    EXPECT_STREQ(trc_event_db_get_enum_name_of_val(dup, 1), "FIRST");
    // A value without a name gives null, not a placeholder text, so callers have to handle it.
    EXPECT_EQ(trc_event_db_get_enum_name_of_val(dup, 2), nullptr);
    trc_event_db_destroy_enums(db);
    trc_csv_destroy(csv);
}

// Checks refusals that come before table contents matter: a device without tables, and a path that
// cannot be opened.
TEST(EventDbLoader, UnknownFamilyAndMissingFile) {
    Fixture fx;
    std::string e = fx.write("enum.csv", kEnum);
    std::string f = fx.write("filter.csv", kFilter);
    std::string v = fx.write("event.csv", kEvent);
    // The three files are good, so the refusal rests on the device alone: naming files of one's
    // own does not make an unknown family loadable.
    EXPECT_EQ(trc_event_db_load_csv(TRC_VTX_DEV_UNKNOWN, v.c_str(), e.c_str(), f.c_str(), 1), nullptr);
    EXPECT_STREQ(trc_get_err_msg(), "Error: there is no internal DB for the given device: unknown");
    // 40 is outside the device list and yields the same word, "unknown", as the explicit unknown
    // value.
    EXPECT_EQ(trc_event_db_load_csv(static_cast<trc_vtx_device_enum>(40), nullptr, nullptr, nullptr, 1), nullptr);
    EXPECT_STREQ(trc_get_err_msg(), "Error: there is no internal DB for the given device: unknown");

    std::string missing = fx.dir() + "/none.csv";
    // Just the enum path is missing, and the message has to name that table and path.
    EXPECT_EQ(trc_event_db_load_csv(TRC_VTX_DEV_NRL, v.c_str(), missing.c_str(), f.c_str(), 1), nullptr);
    EXPECT_EQ(std::string(trc_get_err_msg()),
              "Failed to load ENUM DB CSV, Reason: Failed to open the file for reading: " + missing +
                  ", Reason: No such file or directory");
    // A null path selects the family's built-in table. Enums and filters come from there, and the
    // given event path still has to be opened.
    EXPECT_EQ(trc_event_db_load_csv(TRC_VTX_DEV_NRL, missing.c_str(), nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(std::string(trc_get_err_msg()),
              "Failed to load EVENT DB CSV, Reason: Failed to open the file for reading: " + missing +
                  ", Reason: No such file or directory");
    // Destroying null must do nothing; other tests rely on this after a refused load.
    trc_event_db_destroy(nullptr);
}

// Loads one table holding many row shapes and then checks how rows are merged. Rows with the same
// EventNum build one event. Within it, the CR-space value picks a chooser, the data value picks a
// data chooser, and the field groups go into that one's format.
TEST(EventDbEvents, RowsChoosersFieldsAndLookups) {
    Fixture fx;
    // In the first row the empty piece between the two semicolons is skipped, so 0x10 pairs with
    // bit 3 and 0x14 with bit 4. Event 2 spreads over four rows, of which the first alone carries
    // the enable bit.
    const std::string events = kEvHdr +
                               // two enable bits
                               ev_row("1", "EV1", "0x10;;0x14", "3;4") +
                               // a CR-space chooser with two values; the second one has two data choosers
                               ev_row("2", "CHOOSY", "0x10", "5", "RD,0x200,4,2,0,,,,,a,0,8,,,,,") +
                               ev_row("2", " CHOOSY ", "", "", "WR,0x200,4,2,1,HDR,44,4,0,b,0,16,COLOR,c,16,32,") +
                               ev_row("2", "CHOOSY", "", "", "WR,0x200,4,2,1,PAY,44,4,1,d,0,40,,,,,") +
                               ev_row("2", "CHOOSY", "", "", "RD,0x200,4,2,0,,,,,a2,8,8,,,,,") +
                               // an unnamed event and an event without fields
                               ev_row("31", "NA", "0x10", "6") + ev_row("32", "NA", "0x10", "7") +
                               ev_row("33", "BARE", "0x10", "8", ",,,,,,,,,,,,,,,,") +
                               // a first row with an empty name is skipped
                               ev_row("40", "", "0x10", "9") +
                               // a blank EventNum skips the row... only without validation, so none here
                               "";
    trc_event_db* db = load(fx, kEnum, kFilter, events);
    // Fatal, because what follows reads through the pointer.
    ASSERT_NE(db, nullptr) << trc_get_err_msg();

    // The array is indexed by the event number itself, so gaps in the numbering are null entries.
    const trc_event_entry* ev1 = db->events[1];
    ASSERT_NE(ev1, nullptr);
    EXPECT_EQ(ev1->enable_addr_len, 2u);
    EXPECT_EQ(ev1->enable_addr[1].addr, 0x14u);
    EXPECT_EQ(ev1->enable_addr[1].start_bit, 4u);
    // An enable bit is kept as a field of length 1 at its offset.
    EXPECT_EQ(ev1->enable_addr[1].len, 1u);
    EXPECT_EQ(ev1->is_cr_cf, 0);
    // An event without a CR-space chooser still has one chooser entry. Its fields are therefore
    // reached the same way as for other events, through cr_cf_choosers[0].data_choosers[0].
    EXPECT_EQ(ev1->cr_cf_number, 1u);

    const trc_event_entry* ch = db->events[2];
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->is_cr_cf, 1);
    // Four rows but two different values: RD with 0 and WR with 1, stored in the order in which
    // they first appear.
    EXPECT_EQ(ch->cr_cf_number, 2u);
    // The chooser's address, start bit and width are held once for the event and shared by its
    // values, which is why rows that disagree on them are refused.
    EXPECT_EQ(ch->cr_cf_addr.addr, 0x200u);
    EXPECT_EQ(ch->cr_cf_addr.start_bit, 4u);
    EXPECT_EQ(ch->cr_cf_addr.len, 2u);
    EXPECT_STREQ(ch->cr_cf_choosers[1].cr_cf_name, "WR");
    EXPECT_EQ(ch->cr_cf_choosers[1].cr_cf_val, 1);
    const trc_crspace_chooser& wr = ch->cr_cf_choosers[1];
    EXPECT_EQ(wr.is_data_cf, 1);
    // The two WR rows merge into one chooser with two data choosers, HDR for value 0 and PAY for
    // value 1. Both are read from the 4 bits at offset 44, which end at the 48-bit limit.
    EXPECT_EQ(wr.data_cf_number, 2);
    EXPECT_EQ(wr.data_cf_offs, 44);
    EXPECT_EQ(wr.data_cf_len, 4);
    EXPECT_STREQ(wr.data_choosers[1].data_cf_name, "PAY");
    // Fatal, so that the second field is not read when it does not exist.
    ASSERT_EQ(wr.data_choosers[0].event_format.num_of_fields, 2);
    EXPECT_STREQ(wr.data_choosers[0].event_format.fields[1].field_name, "c");
    EXPECT_EQ(wr.data_choosers[0].event_format.fields[1].bit_offset, 16);
    EXPECT_EQ(wr.data_choosers[0].event_format.fields[1].len, 32);
    // The COLOR cell has been resolved to a pointer at load time. The check against null comes
    // before the name is read through it.
    ASSERT_NE(wr.data_choosers[0].event_format.fields[0].enum_type, nullptr);
    EXPECT_STREQ(wr.data_choosers[0].event_format.fields[0].enum_type->enum_type_name, "COLOR");
    // A later row of the same chooser replaces its fields.
    const trc_event_format& rd = ch->cr_cf_choosers[0].data_choosers[0].event_format;
    // The count stays 1: the row with a2 at offset 8 took the place of the one with a at offset 0
    // and was not added to it.
    ASSERT_EQ(rd.num_of_fields, 1);
    EXPECT_STREQ(rd.fields[0].field_name, "a2");
    EXPECT_EQ(rd.fields[0].bit_offset, 8);

    const trc_event_format& bare = db->events[33]->cr_cf_choosers[0].data_choosers[0].event_format;
    // With its field groups empty, the event gets one default field named data that spans the 48
    // event bits, so a reader of formats finds at least this field here.
    ASSERT_EQ(bare.num_of_fields, 1);
    EXPECT_STREQ(bare.fields[0].field_name, "data");
    EXPECT_EQ(bare.fields[0].bit_offset, 0);
    EXPECT_EQ(bare.fields[0].len, 48);
    EXPECT_EQ(bare.fields[0].enum_type, nullptr);
    // A number whose first row has an empty name leaves its slot null, without failing the load.
    EXPECT_EQ(db->events[40], nullptr);
    // The length counts the cell as written: 6 letters and 2 blanks make 8, although the names are
    // compared trimmed.
    EXPECT_EQ(db->max_event_name_len, 8u);  // " CHOOSY "

    // Lookups.
    EXPECT_EQ(trc_event_db_find_event(db, "  EV1\t"), 1);
    // An event named NA is found by a generated name: E and the id as five upper-case hex digits.
    // 31 is 0x1F, giving E0001F, and 32 is 0x20, giving E00020.
    EXPECT_EQ(trc_event_db_find_event(db, "E0001F"), 31);
    EXPECT_EQ(trc_event_db_find_event(db, "E00020"), 32);
    // Generated names must match exactly. A trailing blank or lower-case letters make the lookup
    // miss, while a defined name is found with blanks around it.
    EXPECT_EQ(trc_event_db_find_event(db, "E0001F "), -1);
    EXPECT_EQ(trc_event_db_find_event(db, "e0001f"), -1);
    EXPECT_EQ(trc_event_db_find_event(db, "E00021"), -1);  // id 33 has a name of its own
    // Sets a marker to show that a lookup that finds nothing leaves the error message as it was.
    // It is read back after the misses below.
    trc_set_err_msg("kept");
    EXPECT_EQ(trc_event_db_find_event(db, "NOPE"), -1);
    trc_filter_entry* f1 = trc_event_db_find_filter(db->filter_db, " F1");
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(trc_event_db_find_filter(db->filter_db, "F2"), nullptr);
    trc_sub_filter_entry* sub = trc_event_db_find_subfilter(f1, "sub1");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->addr.addr, 0x100u);
    EXPECT_EQ(sub->addr.len, 8u);
    // Compares pointers, not names: the subfilter refers to the entry inside the enum database and
    // has no copy, so that database must live as long as the filters are used.
    EXPECT_EQ(sub->enum_type, trc_event_db_find_enum_type(db->enum_db, "COLOR"));
    EXPECT_EQ(trc_event_db_find_subfilter(f1, "sub2"), nullptr);
    EXPECT_STREQ(trc_event_db_get_enum_name_of_val(sub->enum_type, 1), "GREEN");
    // Still the marker, after misses in the event, filter and subfilter lookups.
    EXPECT_STREQ(trc_get_err_msg(), "kept");
    trc_event_db_destroy(db);
}

// Takes the largest value that each width can hold: 0x7FFFFFFF for 31 bits and 0xFFFFFFFF for 32.
// A limit worked out as a shift in 32-bit arithmetic would break at these widths, so both must
// still load.
TEST(EventDbEvents, ChooserWidthsOf31And32Bits) {
    Fixture fx;
    const std::string events = kEvHdr + ev_row("1", "W31", "0x10", "0", "A,0x200,0,31,0x7FFFFFFF,,,,,f,0,8,,,,,") +
                               ev_row("2", "W32", "0x10", "1", "A,0x204,0,32,0xFFFFFFFF,,,,,f,0,8,,,,,");
    trc_event_db* db = load(fx, kEnum, kFilter, events);
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    trc_event_db_destroy(db);
}

// Checks that the Mode cell decides whether a row belongs to the family being loaded, and that a
// skipped row leaves no trace in the result.
TEST(EventDbEvents, RowsOfOtherFamiliesAreSkipped) {
    Fixture fx;
    // A shorter header than kEvHdr: the description, filter and both chooser groups are absent as
    // a whole, which is allowed. A group given in part is refused.
    const std::string hdr = "EventNum,EventName,Mode,EnableBitAddr,EnableBitOffset,FieldName,Offset,Len,EnumType\n";
    const std::string events = hdr + "1,ONLY_FX1,fx1,0x10,0,f,0,8,\n" + "2,BOTH,fx1 fx3pro,0x10,1,f,0,8,\n" +
                               "3,A_VERY_LONG_NAME_OF_FX2,fx2,0x10,2,f,0,8,\n" + "4,FX3,fx3,0x10,3,f,0,8,\n";
    trc_event_db* db = load(fx, kEnum, kFilter, events, TRC_VTX_DEV_FERROX3);
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    // A row for another family leaves its slot null, just like a number that never occurs.
    EXPECT_EQ(db->events[1], nullptr);
    EXPECT_NE(db->events[2], nullptr);  // "fx1 fx3pro" contains " fx3"
    EXPECT_EQ(db->events[3], nullptr);
    EXPECT_NE(db->events[4], nullptr);
    // Of the two rows kept, BOTH has 4 characters and FX3 has 3. Counting the skipped fx2 row
    // would have widened the result.
    EXPECT_EQ(db->max_event_name_len, 4u);  // the fx2 row does not count
    trc_event_db_destroy(db);
}

// Letter case and neighbouring characters both count: fx1 selects FERROX, but fx11 and FX1 do not.
// Position counts too: "fx1 fx3pro" applies to FERROX3, while "fx3pro" alone does not. FERROX_PRO
// accepts fx3 as well as fx3pro. The plain VQ, WZ, NRL and WDL devices accept an empty cell, and
// QK4 accepts an arbitrary word.
TEST(EventDbEvents, ModeRules) {
    struct Case {
        const char* mode;
        trc_vtx_device_enum dev;
        int applies;
    } const cases[] = {
        {"fx1", TRC_VTX_DEV_FERROX, 1},
        {"fx1 fx3pro", TRC_VTX_DEV_FERROX, 1},
        {"fx1 fx3pro", TRC_VTX_DEV_FERROX2, 0},
        {"fx1 fx3pro", TRC_VTX_DEV_FERROX3, 1},
        {"fx1 fx3pro", TRC_VTX_DEV_FERROX_PRO, 1},
        {"fx3", TRC_VTX_DEV_FERROX_PRO, 1},
        {"fx3pro", TRC_VTX_DEV_FERROX3, 0},
        {"fx11", TRC_VTX_DEV_FERROX, 0},
        {"FX1", TRC_VTX_DEV_FERROX, 0},
        {" fx2", TRC_VTX_DEV_FERROX2, 1},
        {"ethoib fcoib", TRC_VTX_DEV_VQ_ETHOIB, 1},
        {"ethoib fcoib", TRC_VTX_DEV_VQ_FCOIB, 1},
        {"fcoe", TRC_VTX_DEV_VQ_FCOE, 0},
        {"fcoeth", TRC_VTX_DEV_VQ_FCOE, 1},
        {"serdes ", TRC_VTX_DEV_VQ_SERDES, 1},
        {"", TRC_VTX_DEV_VQ, 1},
        {"anything", TRC_VTX_DEV_QK4, 1},
        {"", TRC_VTX_DEV_WZ, 1},
        {"", TRC_VTX_DEV_NRL, 1},
        {"", TRC_VTX_DEV_WDL, 1},
        {"fx1", TRC_VTX_DEV_UNKNOWN, 0},
    };
    for (const Case& c : cases) {
        // The quotes in the failure text make leading and trailing blanks in the mode visible.
        EXPECT_EQ(trc_event_db_is_valid_mode(c.mode, c.dev), c.applies) << "'" << c.mode << "' " << c.dev;
    }
}

// ----------------------------------------------------------- built-in tables

struct FamilyExpect {
    trc_vtx_device_enum dev;
    // The id under which TIMESTAMP must be found. It differs between families, and 0 is a valid
    // id, so a miss is told apart by -1.
    int ts_id;
    // Events that must be found once the family's rows have been chosen.
    std::vector<const char*> present;
    // Events that must not be found, for example rows that another family of the same group would
    // keep. A name in neither list is left unchecked.
    std::vector<const char*> absent;
};

std::ostream& operator<<(std::ostream& os, const FamilyExpect& f) { return os << trc_vtx_device_str(f.dev); }

class BuiltinTables : public ::testing::TestWithParam<FamilyExpect> {};

// Loads the built-in tables for one family with validation on, so the tables have to meet the same
// rules as the refusal cases. It then checks the family's own events and the entries that the
// families have in common.
TEST_P(BuiltinTables, LoadForFamily) {
    const FamilyExpect& f = GetParam();
    // Null for the three paths selects the built-in tables.
    trc_event_db* db = trc_event_db_load_csv(f.dev, nullptr, nullptr, nullptr, 1);
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    EXPECT_EQ(trc_event_db_find_event(db, "TIMESTAMP"), f.ts_id);
    for (const char* name : f.present) {
        // Ids start at 0, so found means zero or more.
        EXPECT_GE(trc_event_db_find_event(db, name), 0) << name;
    }
    for (const char* name : f.absent) {
        EXPECT_EQ(trc_event_db_find_event(db, name), -1) << name;
    }
    // Shared shapes of every table set.
    int cr = trc_event_db_find_event(db, "CR_ACCESS");
    // Fatal, because -1 as an index would read before the start of the array.
    ASSERT_GE(cr, 0);
    const trc_event_entry* cr_ev = db->events[cr];
    EXPECT_EQ(cr_ev->cr_cf_number, 2u);
    const trc_event_format& cr_fmt = cr_ev->cr_cf_choosers[1].data_choosers[0].event_format;
    // The order of the fields matters too: CR_DATA is stored before CR_ADDR, as read by index
    // below.
    ASSERT_EQ(cr_fmt.num_of_fields, 2);
    EXPECT_STREQ(cr_fmt.fields[0].field_name, "CR_DATA");
    EXPECT_STREQ(cr_fmt.fields[1].field_name, "CR_ADDR");
    // At least two enable bits, so a built-in table also exercises the list form of the enable
    // cells.
    EXPECT_GE(db->events[trc_event_db_find_event(db, "PKT_RX")]->enable_addr_len, 2u);
    int stage = trc_event_db_find_event(db, "PIPE_STAGE");
    ASSERT_GE(stage, 0);
    EXPECT_EQ(db->events[stage]->cr_cf_number, 3u);
    // The second of the three choosers splits further by a value in the event data.
    EXPECT_EQ(db->events[stage]->cr_cf_choosers[1].data_cf_number, 2);
    // Event 5 has no name of its own, so it is reached by its generated name, E00005.
    EXPECT_STREQ(db->events[5]->event_name, "NA");
    EXPECT_EQ(trc_event_db_find_event(db, "E00005"), 5);
    const trc_event_format& hb =
        db->events[trc_event_db_find_event(db, "HEARTBEAT")]->cr_cf_choosers[0].data_choosers[0].event_format;
    // A row without field groups, which gets the default 48-bit field named data.
    ASSERT_EQ(hb.num_of_fields, 1);
    EXPECT_STREQ(hb.fields[0].field_name, "data");
    EXPECT_EQ(hb.fields[0].len, 48);

    trc_filter_entry* crs = trc_event_db_find_filter(db->filter_db, "CR_SPACE");
    ASSERT_NE(crs, nullptr);
    EXPECT_NE(trc_event_db_find_subfilter(crs, "base_addr"), nullptr);
    trc_filter_entry* alt = trc_event_db_find_filter(db->filter_db, TRC_CR_SPACE_FILTER_ALT_NAME);
    ASSERT_NE(alt, nullptr);
    // 33 is the longest filter name that fits, since a name of 34 characters is refused.
    // Lengthening the constant would stop these tables from loading.
    EXPECT_EQ(strlen(TRC_CR_SPACE_FILTER_ALT_NAME), 33u);
    EXPECT_EQ(strlen(TRC_CR_SPACE_BASE_ADDR_ALT_NAME), 33u);
    EXPECT_NE(trc_event_db_find_subfilter(alt, TRC_CR_SPACE_BASE_ADDR_ALT_NAME), nullptr);
    trc_filter_entry* qp = trc_event_db_find_filter(db->filter_db, "QP_FILTER");
    ASSERT_NE(qp, nullptr);
    // Not null means that the enum named in the filter table was found in the enum table.
    EXPECT_NE(trc_event_db_find_subfilter(qp, "state")->enum_type, nullptr);
    trc_event_db_destroy(db);
}

// Lists what each device must and must not see. The four FERROX entries form a set: an event
// absent for one is present for another, which shows that rows are chosen by mode and are not
// simply missing from the table.
std::vector<FamilyExpect> families() {
    const std::vector<const char*> vq_all = {"CORETAIL0_MSG", "CORETAIL1_MSG"};
    // The plain VQ device sees the events of its variants together, while a variant sees part of
    // them: FC_FRAME appears for FCOIB and FCOE but not for ETHOIB or SERDES. TIMESTAMP is 0 for
    // the FERROX devices, 510 for WZ and 255 for the rest.
    return {
        {TRC_VTX_DEV_FERROX, 0, {"FX1_FX2_DOORBELL", "FX1_FX3PRO_CQE"}, {"FX3_WQE_FETCH", "FX3PRO_ATC_MISS"}},
        {TRC_VTX_DEV_FERROX2, 0, {"FX1_FX2_DOORBELL"}, {"FX3_WQE_FETCH", "FX1_FX3PRO_CQE", "FX3PRO_ATC_MISS"}},
        {TRC_VTX_DEV_FERROX3, 0, {"FX3_WQE_FETCH", "FX1_FX3PRO_CQE"}, {"FX1_FX2_DOORBELL", "FX3PRO_ATC_MISS"}},
        {TRC_VTX_DEV_FERROX_PRO, 0, {"FX3_WQE_FETCH", "FX1_FX3PRO_CQE", "FX3PRO_ATC_MISS"}, {"FX1_FX2_DOORBELL"}},
        {TRC_VTX_DEV_QK4, 255, {}, {"CORETAIL_MSG"}},
        {TRC_VTX_DEV_VQ, 255, {"ETH_FRAME", "FC_FRAME", "SERDES_LOCK", "CORETAIL0_MSG", "CORETAIL1_MSG"}, {}},
        {TRC_VTX_DEV_VQ_ETHOIB, 255, {"ETH_FRAME", "CORETAIL0_MSG", "CORETAIL1_MSG"}, {"FC_FRAME", "SERDES_LOCK"}},
        {TRC_VTX_DEV_VQ_FCOIB, 255, {"FC_FRAME", "CORETAIL1_MSG"}, {"ETH_FRAME", "SERDES_LOCK"}},
        {TRC_VTX_DEV_VQ_FCOE, 255, {"FC_FRAME", "CORETAIL0_MSG"}, {"ETH_FRAME", "SERDES_LOCK"}},
        {TRC_VTX_DEV_VQ_SERDES, 255, {"SERDES_LOCK"}, {"ETH_FRAME", "FC_FRAME"}},
        {TRC_VTX_DEV_WZ, 510, {"CORETAIL_MSG", "PORT_LINK_UP"}, {"CORETAIL0_MSG"}},
        {TRC_VTX_DEV_NRL, 255, {}, {"CORETAIL_MSG"}},
        {TRC_VTX_DEV_WDL, 255, {}, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Families, BuiltinTables, ::testing::ValuesIn(families()),
                         [](const ::testing::TestParamInfo<FamilyExpect>& info) {
                             // The device's text becomes part of the test name, so it must be
                             // unique in the list and free of characters that GoogleTest does not
                             // allow there.
                             return std::string(trc_vtx_device_str(info.param.dev));
                         });

// A plain TEST derives from the GoogleTest base and not from the parameterized class of the same
// name, so it runs once and not per family.
TEST(BuiltinTables, DecodingRefusesDamagedBytes) {
    // 32 bytes make two whole cipher blocks, so the length is acceptable and the refusal has to
    // come from the contents.
    unsigned char junk[32] = {1, 2, 3};
    EXPECT_EQ(trc_event_db_unzip_decrypt_string(junk, sizeof(junk)), nullptr);
    // 15 is not a multiple of the 16-byte block, so the length alone rules it out.
    EXPECT_EQ(trc_event_db_unzip_decrypt_string(junk, 15), nullptr);
    // The length is plausible here, which leaves the null pointer as the reason for the refusal.
    EXPECT_EQ(trc_event_db_unzip_decrypt_string(nullptr, 16), nullptr);
}

}  // namespace
