// The stream parser and the event text, on small dumps whose expected lines
// are written by hand: ordering in the window, completion from the following
// timestamp event, the sync offset, the U, L and M flags, delta, raw and CSV
// columns, real time and the statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "evtap_support.h"
#include "trc_utils.h"
#include "trc_vtx_parser.h"
#include "trc_vtx_parser_internal.h"

namespace {

// Value 3 of COLOR has no name although a two-bit field can hold it, so pkt() with colour 3 prints
// as 0x3, and a hexadecimal value is followed by two blanks where a name is followed by one.
const char* const kEnumCsv =
    "Size,Enum,Value,Name,Value,Name,Value,Name\n"
    "2,COLOR,0,RED,1,GREEN,2,BLUE\n";

// The FilterName column is empty in every row of the event tables here, so this filter is loaded
// but no event refers to it.
const char* const kFilterCsv =
    "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\n"
    "QP_FILTER,Events of one queue pair,qpn,0x300,0,24,,Queue pair number\n";

// Longest name: CR_ACCESS_X (11), so the name column is 13 wide.
const char* const kEventCsv =
    "EventNum,EventName,EventDescription,Mode,EnableBitAddr,EnableBitOffset,FilterName,CR-CF_Name,CR-CF_Addr,"
    "CR-CF_Offset,CR-CF_Len,CR-CF_Val,CF_Name,CF_Offset,CF_Len,CF_Val,FieldName,Offset,Len,EnumType,FieldName,Offset,"
    "Len,EnumType\n"
    "0,TIMESTAMP,t,fx1,0x100,0,,,,,,,,,,,ts,0,48,,,,,\n"
    "1,CR_ACCESS_X,c,fx1,0x100,1,,RD,0x200,0,1,0,,,,,CR_DATA,0,32,,CR_ADDR,32,16,\n"
    "1,CR_ACCESS_X,c,fx1,,,,WR,0x200,0,1,1,,,,,CR_DATA,0,32,,CR_ADDR,32,16,\n"
    "2,PKT,p,fx1,0x100,2,,,,,,,,,,,len,0,8,,color,8,2,COLOR\n"
    "3,NA,n,fx1,0x100,3,,CHOSEN,0x200,4,2,2,,,,,v,0,8,,,,,\n"
    "4,STAGE,s,fx1,0x100,4,,S,0x200,8,1,0,HDR,44,4,1,hdr,0,8,,,,,\n"
    "5,QUIET,q,fx1,0x100,5,,,,,,,,,,,,,,,,,,\n";

// Words of the fx-type layout: id 56-63, data 8-55, lost 7, timestamp 0-6.
uint64_t w(uint32_t id, uint64_t data, uint32_t ts7, uint32_t lost = 0) {
    // Each part is masked to its own width, so an oversized argument can't spill into its
    // neighbour. For example pkt(0x04, 0x22, 2) passes id 2, data 0x222 and timestamp 0x04, which
    // gives 0x0200000000022204, the word seen in the raw lines below.
    return static_cast<uint64_t>(id) << 56 | (data & 0xFFFFFFFFFFFFull) << 8 | (lost & 1u) << 7 | (ts7 & 0x7Fu);
}
// Clearing the top byte leaves id 0, the id of the TIMESTAMP row and of cfg.ts_event_id, so the
// remaining 56 bits are the full timestamp.
uint64_t ts_event(uint64_t full) { return full & 0xFFFFFFFFFFFFFFull; }
// The data follows the PKT row: len in bits 0-7 and color from bit 8. Neither is masked here, so a
// len above 0xFF would change the colour; callers keep it to eight bits.
uint64_t pkt(uint32_t ts7, uint32_t len, uint32_t color, uint32_t lost = 0) {
    return w(2, len | color << 8, ts7, lost);
}

// The tables below fill this by position, so the order of the members is part of every case: {0,
// 1, 0, 1, 0, 0} turns on timestamp events and decimal time.
struct Flags {
    int csv, ts, raw, dec, delta, real;
};

// Touches just these six switches and leaves the device, frequency and mode as the caller set
// them. It has to run before trc_vtx_parser_init, which is handed the configuration.
void set_flags(trc_vtx_parser_cfg* cfg, const Flags& f) {
    cfg->is_csv = f.csv;
    cfg->print_ts = f.ts;
    cfg->print_raw = f.raw;
    cfg->print_ts_decimal = f.dec;
    cfg->print_delta = f.delta;
    cfg->print_real_ts = f.real;
}

// One dump with its complete expected output. The words are parsed in one call, so chunk changes
// the size of the reorder window and not how the words are handed over.
struct ParseCase {
    const char* name;
    trc_vtx_device_enum dev;
    uint32_t chunk;
    uint8_t trc_mode;
    uint32_t dev_freq;
    Flags flags;
    std::vector<uint64_t> words;
    std::string expected;
    trc_vtx_parser_statistics stats;  // ts, events, sync, lost, unrel
};

// The name is padded to 13 characters, here "PKT" and ten blanks, because the column width comes
// from the longest name in the table. The trailing blank belongs to the text and must stay for the
// comparison to hold.
const std::string kPkt11 = "PKT          len: 0x11  color: GREEN ";
const std::string kPkt22 = "PKT          len: 0x22  color: BLUE ";
const std::string kPkt33 = "PKT          len: 0x33  color: RED ";
const std::string kPkt44 = "PKT          len: 0x44  color: 0x3  ";
const std::string kPkt1 = "PKT          len: 0x1  color: RED ";
const std::string kPkt2 = "PKT          len: 0x2  color: RED ";
const std::string k5 = "     ";  // time's blank, U, L, M, and the text's blank

// File order: TS, two events out of order, TS, event, TS, an event that no
// timestamp event follows.
const std::vector<uint64_t> kOrderWords = {
    ts_event(0x1000),   pkt(0x08, 0x11, 1), pkt(0x04, 0x22, 2),    ts_event(0x1010),
    pkt(0x12, 0x33, 0), ts_event(0x1020),   pkt(0x25, 0x44, 3, 1),
};

const std::string kTsDec = "              Time Stamp Event";   // "%012llu %12s Time Stamp Event"
const std::string kTsHex = "               Time Stamp Event";  // "0x%016llX %13s Time Stamp Event"

// Each name becomes both the test's name and the name of its log file, so names must be unique and
// made of letters, digits and underscores. The fields follow ParseCase by position.
std::vector<ParseCase> cases() {
    std::vector<ParseCase> v;
    // Packets 0x08 and 0x04 both complete against 0x1010, to 0x1008 and 0x1004, and so change
    // places. 0x12 completes to 0x1012 against 0x1020. The last packet has nothing after it to
    // complete from, so it prints time 0 with M, and its lost bit adds L and the one lost event in
    // the statistics.
    v.push_back({"order_within_window_and_flush",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 0, 0, 0, 0, 0},
                 kOrderWords,
                 "0x0000000000001004" + k5 + kPkt22 + "\n" + "0x0000000000001008" + k5 + kPkt11 + "\n" +
                     "0x0000000000001012" + k5 + kPkt33 + "\n" + "0x0000000000000000  LM " + kPkt44 + "\n",
                 {3, 4, 0, 1, 0}});
    // Chunks of 2: the window waits for two timestamp events and never takes
    // the newest entry as the last one.
    v.push_back({"small_chunks_same_lines",
                 TRC_VTX_DEV_FERROX,
                 2,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 0, 0, 0, 0, 0},
                 kOrderWords,
                 "0x0000000000001004" + k5 + kPkt22 + "\n" + "0x0000000000001008" + k5 + kPkt11 + "\n" +
                     "0x0000000000001012" + k5 + kPkt33 + "\n" + "0x0000000000000000  LM " + kPkt44 + "\n",
                 {3, 4, 0, 1, 0}});
    // The packet's 0x04 completes against 0x1010 to 0x1004, which is 4100. With raw on, a
    // timestamp event carries its bytes on its own line, while the packet has them before its text
    // and again on a TimeStamp line of its own.
    v.push_back({"decimal_timestamps_and_raw",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 1, 1, 1, 0, 0},
                 {ts_event(0x1000), pkt(0x04, 0x22, 2), ts_event(0x1010), ts_event(0x1020)},
                 "000000004096" + kTsDec + "    -    Event Bytes:0x0000000000001000\n" +
                     "000000004100Event Bytes:0x0200000000022204 -     " + kPkt22 + "\n" +
                     "TimeStamp: 000000004100 Event: 0x0200000000022204\n" + "000000004112" + kTsDec +
                     "    -    Event Bytes:0x0000000000001010\n" + "000000004128" + kTsDec +
                     "    -    Event Bytes:0x0000000000001020\n",
                 {3, 1, 0, 0, 0}});
    // Decimal shows the low 40 bits, hexadecimal all of them.
    v.push_back({"decimal_low_40_bits",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 1, 0, 1, 0, 0},
                 {ts_event(0x340000000010ull), ts_event(0x340000000020ull)},
                 "000000000016" + kTsDec + "\n" + "000000000032" + kTsDec + "\n",
                 {2, 0, 0, 0, 0}});
    // From 10^12 on the decimal form takes a thirteenth digit.
    v.push_back({"decimal_thirteen_digits",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 1, 0, 1, 0, 0},
                 {ts_event(0xE8D4A50FFFull), ts_event(0xE8D4A51000ull), ts_event(0xFFFFFFFFF0ull)},
                 "999999999999" + kTsDec + "\n" + "1000000000000" + kTsDec + "\n" + "1099511627760" + kTsDec + "\n",
                 {3, 0, 0, 0, 0}});
    // The upper digits 0x1234 stay in the hexadecimal form, where the decimal form would cut them
    // off at 40 bits.
    v.push_back({"hex_timestamp_events",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 1, 0, 0, 0, 0},
                 {ts_event(0x123400000010ull), ts_event(0x123400000020ull)},
                 "0x0000123400000010" + kTsHex + "\n" + "0x0000123400000020" + kTsHex + "\n",
                 {2, 0, 0, 0, 0}});
    // 0x7F before a timestamp event of 0x1002 wrapped: 0xFFF; 0x01 gives 0x1001.
    v.push_back({"completion_with_wrap",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 0, 0, 0, 0, 0},
                 {ts_event(0x0F00), pkt(0x7F, 1, 0), ts_event(0x1002), pkt(0x01, 2, 0), ts_event(0x1010)},
                 "0x0000000000000FFF" + k5 + kPkt1 + "\n" + "0x0000000000001001" + k5 + kPkt2 + "\n",
                 {3, 2, 0, 0, 0}});
    // A following timestamp below 128 has no turn to take the wrap from.
    v.push_back({"wrap_below_128_is_missing",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 0, 0, 0, 0, 0},
                 {pkt(0x7F, 1, 0), ts_event(0x05), ts_event(0x10)},
                 "0x0000000000000000   M " + kPkt1 + "\n",
                 {2, 1, 0, 0, 0}});
    // Sync at 0x10 before a timestamp event of 0x1015: offset 2, added on qk4.
    const std::vector<uint64_t> sync_words = {w(6, 0x19283746, 0x10), ts_event(0x1015), pkt(0x20, 1, 0),
                                              ts_event(0x1030),       pkt(0x35, 2, 0),  ts_event(0x1040)};
    // The packets complete to 0x1020 and 0x1035 first and then move by 2 to 0x1022 and 0x1037. The
    // sync word itself prints no line with raw off, and it is counted under sync and not under
    // events.
    v.push_back({"qk4_sync_offset_added",
                 TRC_VTX_DEV_QK4,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 0, 0, 0, 0, 0},
                 sync_words,
                 "0x0000000000001022" + k5 + kPkt1 + "\n" + "0x0000000000001037" + k5 + kPkt2 + "\n",
                 {3, 2, 1, 0, 0}});
    // The same words on another device: the sync event is still recognised and counted, but the
    // packets keep their completed times 0x1020 and 0x1035.
    v.push_back({"vq_sync_offset_not_applied",
                 TRC_VTX_DEV_VQ,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 0, 0, 0, 0, 0},
                 sync_words,
                 "0x0000000000001020" + k5 + kPkt1 + "\n" + "0x0000000000001035" + k5 + kPkt2 + "\n",
                 {3, 2, 1, 0, 0}});
    // With raw on, the sync event does leave a trace: no text line, just its TimeStamp line,
    // completed against 0x1020 to 0x1010. The timestamp events stay silent because print_ts is
    // off.
    v.push_back({"sync_raw_line",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 0, 1, 0, 0, 0},
                 {ts_event(0x1000), w(6, 0x19283746, 0x10), ts_event(0x1020), ts_event(0x1030)},
                 "TimeStamp: 0x0000000000001010  Event: 0x0600001928374610\n",
                 {3, 0, 1, 0, 0}});
    // Bit 55 of the full timestamp marks it unreliable, except in FIFO mode.
    const std::vector<uint64_t> unrel_words = {ts_event(0x80000000001000ull), pkt(0x05, 1, 0),
                                               ts_event(0x80000000001010ull), pkt(0x15, 2, 0),
                                               ts_event(0x80000000001020ull)};
    // Bit 55 comes along when the packets are completed from the following timestamp event, so it
    // shows in the printed time as well as in the U flag. The unreliable count is 2, for the
    // packets; the three timestamp events carrying the bit don't add to it.
    v.push_back({"unreliable_in_memory_mode",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {0, 0, 0, 0, 0, 0},
                 unrel_words,
                 "0x0080000000001005 U   " + kPkt1 + "\n" + "0x0080000000001015 U   " + kPkt2 + "\n",
                 {3, 2, 0, 0, 2}});
    // FIFO mode drops the U flag and the count but doesn't strip the bit: the printed times still
    // begin with 0x0080.
    v.push_back({"not_unreliable_in_fifo_mode",
                 TRC_VTX_DEV_FERROX,
                 8,
                 TRC_TRACE_MODE_FIFO,
                 1000,
                 {0, 0, 0, 0, 0, 0},
                 unrel_words,
                 "0x0080000000001005" + k5 + kPkt1 + "\n" + "0x0080000000001015" + k5 + kPkt2 + "\n",
                 {3, 2, 0, 0, 0}});
    // CSV with delta and raw; CR-space and data choosers; an unknown id is
    // counted and skipped.
    v.push_back({"csv_delta_raw_choosers",
                 TRC_VTX_DEV_FERROX,
                 4,
                 TRC_TRACE_MODE_MEM,
                 1000,
                 {1, 0, 1, 0, 1, 0},
                 {ts_event(0x2000), w(1, 0x01000000001Full, 0x01), w(3, 0x7, 0x02), ts_event(0x2010),
                  w(4, 0x100000000005ull, 0x11), w(9, 0, 0x12), w(5, 0, 0x13), ts_event(0x2020)},
                 "0x0000000000002001 ,<00008193>,Event Bytes:0x0101000000001F01 - , , , , "
                 "CR_ACCESS-WR ,CR_DATA,0x0000001f  ,CR_ADDR,0x000400  \n"
                 "TimeStamp: 0x0000000000002001  Event: 0x0101000000001F01\n"
                 "0x0000000000002002 ,<00000001>,Event Bytes:0x0300000000000702 - , , , , CHOSEN       ,v,0x7  \n"
                 "TimeStamp: 0x0000000000002002  Event: 0x0300000000000702\n"
                 "0x0000000000002011 ,<00000015>,Event Bytes:0x0410000000000511 - , , , , STAGE-S:HDR  ,hdr,0x5  \n"
                 "TimeStamp: 0x0000000000002011  Event: 0x0410000000000511\n"
                 "0x0000000000002013 ,<00000002>,Event Bytes:0x0500000000000013 - , , , , QUIET        ,data,0x0  \n"
                 "TimeStamp: 0x0000000000002013  Event: 0x0500000000000013\n",
                 {3, 5, 0, 0, 0}});
    // 3600000000000 cycles at 1000 MHz is one hour.
    v.push_back(
        {"real_time",
         TRC_VTX_DEV_FERROX,
         8,
         TRC_TRACE_MODE_MEM,
         1000,
         {0, 1, 0, 0, 0, 1},
         {ts_event(3600000000000ull), pkt(0x10, 1, 0), ts_event(3600000000032ull), ts_event(3600000000064ull)},
         "[01:00:00.000000000]\n[01:00:00.000000016]    " + kPkt1 + "\n[01:00:00.000000032]\n[01:00:00.000000064]\n",
         {3, 1, 0, 0, 0}});
    return v;
}

// Runs every ParseCase through the offline parse. The tables on disk are shared by all cases,
// while the database, the parser and the run log are made anew for each.
class Parser : public ::testing::TestWithParam<ParseCase> {
protected:
    // Runs once before the first case. load_db later adds filter.csv to the same directory, so
    // this has to come first.
    static void SetUpTestSuite() {
        dir_ = make_temp_dir("evtap_parser");
        // The stream is a temporary, closed at the end of the statement, so the whole file is on
        // disk before load_db reads it.
        std::ofstream(dir_ + "/enum.csv") << kEnumCsv;
        std::ofstream(dir_ + "/event.csv") << kEventCsv;
    }
    static std::string dir_;
};
std::string Parser::dir_;

// Expects event.csv and enum.csv in dir already and writes the filter table itself. The result can
// be null, with the reason in trc_get_err_msg(); otherwise the caller releases it with
// trc_event_db_destroy.
trc_event_db* load_db(const std::string& dir, trc_vtx_device_enum dev) {
    std::ofstream(dir + "/filter.csv") << kFilterCsv;
    return trc_event_db_load_csv(dev, (dir + "/event.csv").c_str(), (dir + "/enum.csv").c_str(),
                                 (dir + "/filter.csv").c_str(), 1);
}

// Builds the database, header and configuration from the case, parses the words into a captured
// stream, and compares the full text and then the counters. The run log is read at the end, after
// it has been closed.
TEST_P(Parser, Lines) {
    const ParseCase& c = GetParam();
    // A log for each case keeps one case's entries out of the file another case searches.
    const std::string log = dir_ + "/" + c.name + ".log";
    trc_vtx_trace_lib_set_log_file(log.c_str());
    trc_event_db* db = load_db(dir_, c.dev);
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    trc_dump_header hdr;
    // Zero is the recorded value for each event id not set below, which is what the STAGE row
    // needs: its chooser S is defined for the value 0.
    memset(&hdr, 0, sizeof(hdr));
    hdr.static_header.chunk_size = c.chunk;
    hdr.static_header.trc_mode = c.trc_mode;
    // The array is indexed by event id and holds the recorded CR-space chooser value: 1 picks the
    // WR row of event 1, and 2 below picks CHOSEN, the one row of event 3.
    hdr.cr_cf_values[1] = 1;
    hdr.cr_cf_values[3] = 2;
    trc_vtx_parser_cfg cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.mode = TRC_PARSER_MODE_OFFLINE;
    cfg.dev_freq = c.dev_freq;
    // Must match the id that ts_event() leaves in its words, or the parser would have no timestamp
    // events to complete the others from.
    cfg.ts_event_id = 0;
    cfg.vtx_dev = c.dev;
    set_flags(&cfg, c.flags);
    // The init call prints the device frequency to stdout, not to the stream given to the parse,
    // so it is captured apart. In CSV form the line starts with '#'.
    testing::internal::CaptureStdout();
    trc_vtx_parser* p = trc_vtx_parser_init(&cfg, db, &hdr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(c.flags.csv ? "#" : "") + "Device frequency: " + std::to_string(c.dev_freq) + "MHz\n");
    ASSERT_NE(p, nullptr) << trc_get_err_msg();
    std::vector<trc_event> events(c.words.size());
    for (size_t i = 0; i < c.words.size(); ++i) {
        trc_event_init64(&events[i], c.words[i], c.dev);
    }
    // The delta column counts from this global, which outlives a parser. Starting at 0, the CSV
    // case prints 8193 for 0x2001, then 1, 15 and 2; the last is 0x2013 less 0x2011, so the
    // skipped unknown event at 0x2012 doesn't count as a predecessor. Without the reset the first
    // delta would depend on the case run before.
    last_full_ts = 0;
    int rc = -1;
    const std::string text = capture_stream([&](FILE* out) {
        rc = trc_vtx_parser_parse_offline(p, events.data(), static_cast<uint32_t>(events.size()), out);
    });
    ASSERT_EQ(rc, TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(text, c.expected);
    // Taken through a pointer the parser hands out, so all the counters are compared before the
    // parser is destroyed.
    const trc_vtx_parser_statistics* s = trc_vtx_parser_get_statistics(p);
    EXPECT_EQ(s->num_of_ts, c.stats.num_of_ts);
    EXPECT_EQ(s->num_of_events, c.stats.num_of_events);
    EXPECT_EQ(s->num_of_sync_events, c.stats.num_of_sync_events);
    EXPECT_EQ(s->num_of_lost_events, c.stats.num_of_lost_events);
    EXPECT_EQ(s->num_of_unrel_events, c.stats.num_of_unrel_events);
    // The parser was given the database at init, so it goes first.
    trc_vtx_parser_destroy(p);
    trc_event_db_destroy(db);
    // The log is closed before it is read back, as entries may be held until then.
    trc_vtx_trace_lib_close_log_file(0);
    // This case holds the word with id 9, which the table doesn't know. It leaves no line in the
    // output, so the log is the place where it shows.
    if (std::string(c.name) == "csv_delta_raw_choosers") {
        const std::string run_log = read_file(log);
        // The reason keeps its own line end, so the entry ends with two.
        EXPECT_NE(
            run_log.find("]Can't find parsing for EventId[0x9]: Can't find the event id(0x9) in the EVENTS DB\n\n"),
            std::string::npos)
            << run_log;
    }
}

// Names the tests after the cases, for example Dumps/Parser.Lines/real_time, so a failure can be
// found in the table without counting.
INSTANTIATE_TEST_SUITE_P(Dumps, Parser, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------- window limits

class ParserWindow : public ::testing::Test {
protected:
    // Lets a derived fixture supply another event table. SetUp calls it and not the constructor,
    // so the override is in effect by then.
    virtual const char* event_csv() const { return kEventCsv; }
    // Gives every test its own directory and database and a zeroed header and configuration. A
    // test sets what it needs in cfg_ and hdr_ and then calls make().
    void SetUp() override {
        dir_ = make_temp_dir("evtap_window");
        std::ofstream(dir_ + "/enum.csv") << kEnumCsv;
        std::ofstream(dir_ + "/event.csv") << event_csv();
        db_ = load_db(dir_, TRC_VTX_DEV_FERROX);
        ASSERT_NE(db_, nullptr) << trc_get_err_msg();
        memset(&hdr_, 0, sizeof(hdr_));
        memset(&cfg_, 0, sizeof(cfg_));
        cfg_.vtx_dev = TRC_VTX_DEV_FERROX;
    }
    void TearDown() override { trc_event_db_destroy(db_); }
    // Builds a parser from cfg_ and hdr_ as they stand at the call, so changes to them must come
    // before. The frequency line is captured and dropped. A null result is passed on for the test
    // to judge, and the caller destroys the parser.
    trc_vtx_parser* make(uint32_t chunk) {
        hdr_.static_header.chunk_size = chunk;
        testing::internal::CaptureStdout();
        trc_vtx_parser* p = trc_vtx_parser_init(&cfg_, db_, &hdr_);
        testing::internal::GetCapturedStdout();
        return p;
    }
    std::string dir_;
    trc_event_db* db_ = nullptr;
    trc_dump_header hdr_;
    trc_vtx_parser_cfg cfg_;
};

// The window is five chunks from the file's header: refuse sizes that give
// none or an unbounded one.
TEST_F(ParserWindow, ChunkSizeBounds) {
    // No window at all, one above the limit, and two sizes whose product with five doesn't fit in
    // 32 bits: 5 * 0x40000000 is 0x140000000, which would wrap to 0x40000000.
    for (uint32_t bad : {0u, 4097u, 0x40000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(make(bad), nullptr) << bad;
        // The message is read straight after the failed init, before another library call can
        // replace it.
        EXPECT_EQ(std::string(trc_get_err_msg()),
                  "Invalid chunk size in the dump header: " + std::to_string(bad) + ", allowed [1-4096]");
    }
    // Both ends of the allowed range belong to it.
    for (uint32_t good : {1u, 16u, 4096u}) {
        trc_vtx_parser* p = make(good);
        EXPECT_NE(p, nullptr) << good;
        trc_vtx_parser_destroy(p);
    }
}

// A chunk size of 2 gives a window of ten events. With no timestamp event nothing can be completed
// or released, so each chunk stays: five chunks fill it to exactly 10 and the sixth would bring it
// to 12.
TEST_F(ParserWindow, FullChunksWithoutTimestampsOverflowOnTheSixth) {
    trc_vtx_parser* p = make(2);
    ASSERT_NE(p, nullptr);
    trc_event chunk[2];
    trc_event_init64(&chunk[0], pkt(1, 1, 0), TRC_VTX_DEV_FERROX);
    trc_event_init64(&chunk[1], pkt(2, 1, 0), TRC_VTX_DEV_FERROX);
    // Reaching the limit is still accepted; the error comes with the chunk that goes past it.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(trc_vtx_parser_parse_stream(p, chunk, 2, 0, stdout), TRC_RET_OK) << i;
    }
    EXPECT_EQ(trc_vtx_parser_parse_stream(p, chunk, 2, 0, stdout), TRC_RET_GENERAL_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Reorder buffer holds too much events: 12");
    // Three events are more than the chunk size of 2 in the header. Just the return code is
    // compared here, not the message.
    trc_event three[3] = {chunk[0], chunk[1], chunk[0]};
    EXPECT_EQ(trc_vtx_parser_parse_stream(p, three, 3, 0, stdout), TRC_RET_GENERAL_ERR);
    // An empty call is valid when it asks for the flush, as at the end of the chunk road in
    // ParserLong. With neither events nor flush it is refused.
    EXPECT_EQ(trc_vtx_parser_parse_stream(p, nullptr, 0, 0, stdout), TRC_RET_GENERAL_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Bad configuration - no chunk given or flush set");
    trc_vtx_parser_destroy(p);
}

// Invalid words stand both before and after the valid one, so the parser has to skip them one by
// one and not stop at the first.
TEST_F(ParserWindow, InvalidWordsAreNotBuffered) {
    trc_vtx_parser* p = make(4);
    ASSERT_NE(p, nullptr);
    trc_event chunk[4];
    trc_event_init_invalid(&chunk[0], TRC_VTX_DEV_FERROX);
    trc_event_init_invalid(&chunk[1], TRC_VTX_DEV_FERROX);
    trc_event_init64(&chunk[2], ts_event(0x1000), TRC_VTX_DEV_FERROX);
    trc_event_init_invalid(&chunk[3], TRC_VTX_DEV_FERROX);
    EXPECT_EQ(trc_vtx_parser_parse_stream(p, chunk, 4, 0, stdout), TRC_RET_OK);
    // Reads the parser's own counter through the internal header: of four words handed in, just
    // the timestamp event was kept.
    EXPECT_EQ(p->reorder_event_count, 1);
    trc_vtx_parser_destroy(p);
}

// A window far out of order (descending, with equal timestamps) is sorted
// by timestamp with equal ones in their file order, as neighbour exchanges
// would leave it.
TEST_F(ParserWindow, WindowFarOutOfOrderKeepsTheOrderOfEqualTimestamps) {
    // print_ts stays 0, so the timestamp events leave no lines and the text holds packets alone.
    cfg_.print_ts_decimal = 1;
    // i / 2 runs from 0 to 59, so the low bits go from 0x7E down to 0x43, each value twice. They
    // stay below 0x7F, as the completion further down needs.
    const int n = 120;
    std::vector<uint64_t> words = {ts_event(0x1000)};
    std::vector<std::pair<uint32_t, int>> order;  // low timestamp bits, packet
    for (int i = 0; i < n; ++i) {
        const uint32_t low = static_cast<uint32_t>(0x7E - (i / 2) % 0x7F);  // descending, two of each
        words.push_back(pkt(low, static_cast<uint32_t>(i), 0));
        order.push_back({low, i});
    }
    // The first of these completes the packets: its low bits are 0x7F, at or above every packet's,
    // so each packet becomes 0x2000 | low with no wrap. The two after it let the window release
    // the packets although the call doesn't ask for a flush.
    for (uint64_t t : {0x207Full, 0x2100ull, 0x2200ull}) {
        words.push_back(ts_event(t));
    }
    // A stable sort keeps packet i before i + 1 when their low bits are equal, which is the order
    // wanted from the parser.
    std::stable_sort(
        order.begin(), order.end(),
        [](const std::pair<uint32_t, int>& a, const std::pair<uint32_t, int>& b) { return a.first < b.first; });
    // The chunk is as long as the whole dump, 124 words, so every packet is in the window at once
    // and the sort has the full disorder to handle.
    trc_vtx_parser* p = make(static_cast<uint32_t>(words.size()));
    ASSERT_NE(p, nullptr);
    std::vector<trc_event> events(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        trc_event_init64(&events[i], words[i], TRC_VTX_DEV_FERROX);
    }
    const std::string text = capture_stream([&](FILE* out) {
        ASSERT_EQ(trc_vtx_parser_parse_stream(p, events.data(), static_cast<uint32_t>(events.size()), 0, out),
                  TRC_RET_OK);
    });
    std::string want;
    for (const auto& [low, i] : order) {
        char line[128];
        // The first line wanted is packet 118: low bits 0x43, time 0x2043, printed as
        // 000000008259, and len 0x76. The four blanks are the U, L and M places and the text's own
        // blank; decimal time has no blank before them.
        snprintf(line, sizeof(line), "%012u    PKT          len: 0x%x  color: RED \n", 0x2000u | low, i);
        want += line;
    }
    EXPECT_EQ(text, want);
    trc_vtx_parser_destroy(p);
}

// Real time without forming ts * 1000, compared with 128-bit arithmetic.
TEST(ParserTime, RealTimeDoesNotOverflow) {
    // From 2^56 - 1 upwards ts * 1000 no longer fits in 64 bits at these sizes, while the smaller
    // values check the rounding: 12345 at 7 MHz is 1763571.4 and must give 1763571.
    const struct {
        uint64_t ts;
        uint32_t freq;
    } cases[] = {{3600000000000ull, 1000},   {1ull << 60, 156}, {(1ull << 56) - 1, 1000},
                 {0xFFFFFFFFFFFFFFull, 999}, {12345, 7},        {(1ull << 54) + 17, 4000000000u}};
    for (const auto& c : cases) {
        // The cast comes before the multiplication, so the product is formed in 128 bits and the
        // division cuts off the fraction.
        unsigned __int128 want = static_cast<unsigned __int128>(c.ts) * 1000 / c.freq;
        EXPECT_EQ(trc_vtx_parser_real_time_ns(c.ts, c.freq), static_cast<uint64_t>(want)) << c.ts << " " << c.freq;
    }
    char buf[64];
    // The function returns the length it wrote, and the comparison uses that length and doesn't
    // rely on a terminating zero.
    size_t n = trc_vtx_parser_format_time(buf, 1ull << 60, 156);
    // 7390522465428506256 ns: 2052922 hours (not wrapped at 24), 54 minutes,
    // 25.428506256 seconds.
    EXPECT_EQ(std::string(buf, n), "[2052922:54:25.428506256]");
}

TEST(ParserTime, CompletionFromTheFollowingTimestamp) {
    trc_event ev;
    trc_event ts;
    trc_event_init64(&ts, ts_event(0x1002), TRC_VTX_DEV_FERROX);
    trc_event_init64(&ev, pkt(0x7F, 0, 0), TRC_VTX_DEV_FERROX);
    // The low bits 0x7F are above the 0x02 of the timestamp event, so the packet belongs to the
    // turn of 128 before it: 0x1000 - 0x80 + 0x7F = 0xFFF.
    EXPECT_EQ(trc_vtx_parser_calc_full_ts(&ev, &ts), 0xFFFu);
    trc_event_init64(&ev, pkt(0x01, 0, 0), TRC_VTX_DEV_FERROX);
    // Here 0x01 is not above 0x02, so the upper bits are taken as they are.
    EXPECT_EQ(trc_vtx_parser_calc_full_ts(&ev, &ts), 0x1001u);
    trc_event_init64(&ts, ts_event(0x7E), TRC_VTX_DEV_FERROX);
    trc_event_init64(&ev, pkt(0x7F, 0, 0), TRC_VTX_DEV_FERROX);
    // 0x7F is above 0x7E, but 0x7E lies in the first turn and there is none before it. The
    // function answers 0, the time the parser prints along with the M flag.
    EXPECT_EQ(trc_vtx_parser_calc_full_ts(&ev, &ts), 0u);
}

// ------------------------------------------------------------ event text

struct TextCase {
    const char* name;
    uint64_t word;
    // Handed straight to the formatter as the recorded CR-space chooser value, so a row can try
    // values that fit no table entry without a dump header.
    uint32_t cr_val;
    int csv;
    const char* expected;  // none: fails with `error`
    const char* error;
};

// Formats single words against kEventCsv without a parser. The successful rows pin the text in
// both forms, the others pin the message for each way an event can fail to match the tables.
TEST(EventText, Formatting) {
    const std::string dir = make_temp_dir("evtap_text");
    std::ofstream(dir + "/enum.csv") << kEnumCsv;
    std::ofstream(dir + "/event.csv") << kEventCsv;
    trc_event_db* db = load_db(dir, TRC_VTX_DEV_FERROX);
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    // In cr_read the address field holds 0xFFFF and prints as 0x03FFFC, four times as much. An
    // event without fields prints the low 32 bits of its data, 0x56789abc of 0x123456789ABC. The
    // chooser errors differ: 2 is too wide for the one-bit field of event 1, while 1 fits the
    // two-bit field of event 3 but has no row.
    const TextCase cases[] = {
        {"plain", pkt(1, 0x11, 1), 0, 0, "PKT          len: 0x11  color: GREEN ", nullptr},
        {"csv", pkt(1, 0x11, 3), 0, 1, "PKT          ,len,0x11  ,color,0x3  ", nullptr},
        {"cr_read", w(1, 0x0000FFFF00000000ull, 0), 0, 0, "CR_ACCESS-RD CR_DATA: 0x00000000  CR_ADDR: 0x03FFFC  ",
         nullptr},
        {"na_named_by_chooser", w(3, 0xAB, 0), 2, 0, "CHOSEN       v: 0xab  ", nullptr},
        {"no_fields", w(5, 0x123456789ABCull, 0), 0, 0, "QUIET        data: 0x56789abc  ", nullptr},
        {"unknown_id", w(9, 0, 0), 0, 0, nullptr, "Can't find the event id(0x9) in the EVENTS DB\n"},
        {"cr_value_too_wide", w(1, 0, 0), 2, 0, nullptr,
         "The given crspace chooser field (2) is larger thant the supported in the EVENT DB, crspace chooser field "
         "width is 1 thus the allowed values [0-1]"},
        {"cr_value_not_defined", w(3, 0, 0), 1, 0, nullptr,
         "The given crspace chooser field (1) was not defined in the EVENT DB for event id: 0x3"},
        {"data_chooser_not_defined", w(4, 0x200000000000ull, 0), 0, 0, nullptr,
         "The event's data chooser field (2) was not defined in the EVENT DB for event id: 0x4"},
    };
    for (const TextCase& c : cases) {
        trc_event ev;
        trc_event_init64(&ev, c.word, TRC_VTX_DEV_FERROX);
        char buf[TRC_FORMATTED_EVENT_SIZE];
        trc_return_code rc = trc_event_get_formatted_event(db, c.csv, &ev, c.cr_val, buf);
        // A row without expected text must fail, and then the message is compared and the buffer
        // is left alone.
        if (c.expected != nullptr) {
            ASSERT_EQ(rc, TRC_RET_OK) << c.name << ": " << trc_get_err_msg();
            EXPECT_STREQ(buf, c.expected) << c.name;
        } else {
            EXPECT_EQ(rc, TRC_RET_GENERAL_ERR) << c.name;
            EXPECT_STREQ(trc_get_err_msg(), c.error) << c.name;
        }
    }
    trc_event_db_destroy(db);
}

// A database with long names and many fields: the text stops inside the
// buffer.
TEST(EventText, LongTextStaysInItsBuffer) {
    const std::string dir = make_temp_dir("evtap_long");
    // The filter and chooser columns are left out altogether, so the field groups start right
    // after EnableBitOffset and the event needs no chooser value.
    std::string header = "EventNum,EventName,EventDescription,Mode,EnableBitAddr,EnableBitOffset";
    std::string row = "7,LONG,l,fx1,0x100,7";
    // With its digit a name has 61 characters. A field in CSV form takes about 75 (comma, name,
    // comma, 0xffffffff and two blanks), so forty of them would make some 3000 characters.
    const std::string fname(60, 'f');
    for (int i = 0; i < 40; ++i) {
        header += ",FieldName,Offset,Len,EnumType";
        // Each group gives four values, the last one empty for no enum. Every field reads the same
        // 32 bits, so one word fills them all.
        row += "," + fname + std::to_string(i % 10) + ",0,32,";
    }
    std::ofstream(dir + "/event.csv") << header << "\n" << row << "\n";
    std::ofstream(dir + "/enum.csv") << kEnumCsv;
    trc_event_db* db = load_db(dir, TRC_VTX_DEV_FERROX);
    ASSERT_NE(db, nullptr) << trc_get_err_msg();
    // The 64 bytes past the formatter's limit keep their 'Z' unless something is written beyond
    // it.
    std::vector<char> buf(TRC_FORMATTED_EVENT_SIZE + 64, 'Z');
    trc_event ev;
    trc_event_init64(&ev, w(7, 0xFFFFFFFF, 0), TRC_VTX_DEV_FERROX);
    // Running out of room is not an error: the call still succeeds and the text is cut short.
    ASSERT_EQ(trc_event_get_formatted_event(db, 1, &ev, 0, buf.data()), TRC_RET_OK);
    const size_t len = strlen(buf.data());
    EXPECT_LT(len, static_cast<size_t>(TRC_FORMATTED_EVENT_SIZE));
    // A lower bound as well, so that an almost empty result can't pass as a text that stayed
    // inside its buffer.
    EXPECT_GT(len, 1500u);
    for (size_t i = TRC_FORMATTED_EVENT_SIZE; i < buf.size(); ++i) {
        EXPECT_EQ(buf[i], 'Z');
    }
    trc_event_db_destroy(db);
}

}  // namespace

namespace {

// The parser's real-time column (a reciprocal of the run's frequency) agrees
// with the plain computation for timestamps across the whole range.
TEST_F(ParserWindow, RealTimeColumnMatchesThePlainComputation) {
    // The two ends of the 32-bit range, 1000 where cycles equal nanoseconds, and divisors such as
    // 7 and 999 whose quotients have endless fractions, where a reciprocal is most easily off by
    // one.
    for (uint32_t freq : {1u, 7u, 999u, 1000u, 156250u, 0xFFFFFFFFu}) {
        cfg_.dev_freq = freq;
        // With print_ts on, each timestamp event gives a line of its own, and in the real-time
        // form that line is nothing but the bracketed time. No other events are needed.
        cfg_.print_ts = 1;
        cfg_.print_real_ts = 1;
        trc_vtx_parser* p = make(8);
        ASSERT_NE(p, nullptr);
        std::vector<trc_event> events;
        std::string want;
        // A fixed starting value mixed with the frequency: each frequency gets its own timestamps,
        // and a failing run can be repeated exactly.
        uint64_t x = 0x9E3779B97F4A7C15ull ^ freq;
        uint64_t ts = 0;
        for (int i = 0; i < 200; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            ts += (x >> (8 + i % 48)) + 1;  // ascending, steps from 1 to 2^56
            ts &= 0xFFFFFFFFFFFFFFull;
            // Once the sum passes 56 bits the mask makes it smaller than its predecessor. The dump
            // ends there, since the expected lines are built in rising order.
            if (!events.empty() && ts <= trc_event_get_full_ts(&events.back())) {
                break;
            }
            trc_event ev;
            trc_event_init64(&ev, ts_event(ts), TRC_VTX_DEV_FERROX);
            events.push_back(ev);
            char buf[64];
            // The expected time comes from trc_vtx_parser_format_time, the plain computation that
            // the column is checked against.
            want += std::string(buf, trc_vtx_parser_format_time(buf, ts, freq)) + "\n";
        }
        int rc = -1;
        const std::string text = capture_stream([&](FILE* out) {
            rc = trc_vtx_parser_parse_offline(p, events.data(), static_cast<uint32_t>(events.size()), out);
        });
        ASSERT_EQ(rc, TRC_RET_OK);
        EXPECT_EQ(text, want) << freq;
        trc_vtx_parser_destroy(p);
    }
}

// A long dump gives the same lines, statistics and run-log entries through
// the whole-array road of the parse mode as through the chunk road of the
// collector's stream mode, in every line form; and every word's text from
// the parser's prepared pieces is the plain formatter's.
struct LongCase {
    const char* name;
    Flags f;
};

// GoogleTest prints the parameter of a failing test; without this it would show the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const LongCase& c) { return os << c.name; }

// Timestamp events every few words around packets, CR-space accesses,
// an unknown id, a chooser value the database lacks, lost bits and
// small disorder, over 2^7 wraps.
std::vector<trc_event> long_words() {
    // Built from fixed starting values, so each call returns the same words. Both roads and the
    // formatter comparison therefore work on identical input.
    std::vector<trc_event> events;
    uint64_t x = 12345;
    // Starting far above 128 means a wrapped event has an earlier turn to be completed from.
    uint64_t now = 1 << 20;
    for (int i = 0; i < 50000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The step is 1 to 16. At most six steps separate an event from the next timestamp event,
        // so even three cycles back it lies within 99 of it, below the 128 that seven bits can
        // tell apart.
        now += 1 + (x >> 60);
        // Takes the event back by 0 to 3 cycles, which can place it before its predecessor and
        // gives the window something to sort.
        const uint32_t t7 = static_cast<uint32_t>((now - (x >> 62)) & 0x7F);
        uint64_t word;
        // Every seventh word is a timestamp event. The dump has 50000 words and the last timestamp
        // event is at index 49994, so five words have none after them and are left for the closing
        // flush.
        switch (i % 7) {
            case 0:
                word = ts_event(now);
                break;
            case 3:
                word = w(1, x >> 16, t7);
                break;
            case 5:
                // About a third get the unknown id 0x30. The rest are event 4 with arbitrary bits
                // in its four-bit data chooser, where 1 is the one value the table defines, so
                // most of them don't format and go to the run log.
                word = w((x >> 40) % 3 == 0 ? 0x30 : 4, x >> 20, t7);
                break;
            default:
                // Roughly one packet in 97 carries the lost bit, enough for the lost count to be
                // above 0.
                word = pkt(t7, static_cast<uint32_t>(x >> 24) & 0xFF, static_cast<uint32_t>(x >> 34) & 3,
                           (x >> 50) % 97 == 0);
        }
        trc_event ev;
        trc_event_init64(&ev, word, TRC_VTX_DEV_FERROX);
        events.push_back(ev);
    }
    return events;
}

// ParserWindow is a plain fixture, so the parameter comes from WithParamInterface and not from
// TestWithParam.
class ParserLong : public ParserWindow, public ::testing::WithParamInterface<LongCase> {
protected:
    // What one road produced: its lines, its run log without entry numbers, and its counters,
    // copied so that they outlive the parser.
    struct Run {
        std::string text;
        std::string log;
        trc_vtx_parser_statistics stats;
    };
    // Gives a window of 160 events, small against the 50000 words, so it is filled and emptied
    // many times on both roads.
    static constexpr uint32_t kChunk = 32;
    // The whole array at once, or chunk by chunk and a closing flush.
    Run parse(const std::vector<trc_event>& events, bool chunks) {
        // Set before make(), which hands cfg_ to the parser's init.
        set_flags(&cfg_, GetParam().f);
        cfg_.dev_freq = 1000;
        hdr_.cr_cf_values[1] = 1;
        trc_vtx_parser* p = make(kChunk);
        EXPECT_NE(p, nullptr);
        Run r;
        // An ASSERT can't be used in a function that returns a value, so the missing parser is
        // reported above and the run ends here with an empty result.
        if (p == nullptr) {
            return r;
        }
        // The flag turns into 0 or 1, so the two roads write to run0.log and run1.log.
        const std::string log = dir_ + "/run" + std::to_string(chunks) + ".log";
        trc_vtx_trace_lib_set_log_file(log.c_str());
        // Otherwise the second road's first delta would be counted from the last event of the
        // first road, and the two texts would differ in that line.
        last_full_ts = 0;
        const uint32_t n = static_cast<uint32_t>(events.size());
        r.text = capture_stream([&](FILE* out) {
            if (!chunks) {
                EXPECT_EQ(trc_vtx_parser_parse_offline(p, events.data(), n, out), TRC_RET_OK) << trc_get_err_msg();
                return;
            }
            // 50000 is 1562 chunks of 32 and a rest of 16, so the last call hands over a shorter
            // chunk.
            for (uint32_t k = 0; k < n; k += kChunk) {
                ASSERT_EQ(trc_vtx_parser_parse_stream(p, &events[k], std::min(kChunk, n - k), 0, out), TRC_RET_OK)
                    << trc_get_err_msg();
            }
            // No events and the flush set: releases what is still in the window, including the
            // words after the last timestamp event. parse_offline gets by without such a call.
            EXPECT_EQ(trc_vtx_parser_parse_stream(p, nullptr, 0, 1, out), TRC_RET_OK) << trc_get_err_msg();
        });
        trc_vtx_trace_lib_close_log_file(0);
        // Copied before the parser is destroyed.
        r.stats = *trc_vtx_parser_get_statistics(p);
        trc_vtx_parser_destroy(p);
        // Entries are numbered across the process: compare them unnumbered.
        const std::string raw = read_file(log);
        // After copying the '[' of "-E- [" the index jumps to just before the matching ']', and
        // the loop's own step lands on it. "-E- [12  ]text" thus becomes "-E- []text", while
        // brackets inside the text, as in EventId[0x30], stay whole.
        for (size_t i = 0; i < raw.size(); ++i) {
            r.log += raw[i];
            if (raw[i] == '[' && i >= 4 && raw.compare(i - 4, 4, "-E- ") == 0) {
                i = raw.find(']', i) - 1;
            }
        }
        return r;
    }
};

TEST_P(ParserLong, WholeArrayAndChunkRoadsWriteTheSame) {
    const std::vector<trc_event> events = long_words();
    const Run whole = parse(events, false);
    // These three checks make sure the comparison has substance: a large text, failed events in
    // the log and lost events in the counters.
    EXPECT_GT(whole.text.size(), 1000000u);
    EXPECT_NE(whole.log.find("Can't find parsing for EventId[0x30]"), std::string::npos);
    EXPECT_GT(whole.stats.num_of_lost_events, 0u);
    const Run chunked = parse(events, true);
    // Compared as a plain condition, so a mismatch doesn't print two texts of over a megabyte
    // each.
    EXPECT_TRUE(whole.text == chunked.text);
    EXPECT_EQ(whole.log, chunked.log);
    EXPECT_EQ(memcmp(&whole.stats, &chunked.stats, sizeof(trc_vtx_parser_statistics)), 0);
}

// The flags are csv, ts, raw, dec, delta and real, in that order. Between them the four sets cover
// text and CSV with decimal, hexadecimal and real time, with and without the raw and delta
// columns.
INSTANTIATE_TEST_SUITE_P(Forms, ParserLong,
                         ::testing::Values(LongCase{"text", {0, 0, 0, 1, 0, 0}},
                                           LongCase{"csv_hex", {1, 1, 0, 0, 0, 0}},
                                           LongCase{"real_delta_raw", {0, 1, 1, 1, 1, 1}},
                                           LongCase{"csv_everything", {1, 1, 1, 0, 1, 1}}),
                         [](const ::testing::TestParamInfo<LongCase>& i) { return std::string(i.param.name); });

// Sends every long_words() event through both formatters in both forms and with three chooser
// values, and wants the same outcome: the same text, or a failure with the same message.
TEST_F(ParserWindow, PreparedTextIsThePlainFormattersText) {
    for (int csv : {0, 1}) {
        // A cache is prepared for one form, text or CSV, so each form gets its own.
        trc_fmt_cache* cache = trc_fmt_cache_create(db_, csv);
        ASSERT_NE(cache, nullptr);
        for (const trc_event& ev : long_words()) {
            // For event 1 the values 0 and 1 pick RD and WR, and 2 is too wide. For event 4 just 0
            // is defined, so 1 and 2 reach its two chooser errors.
            for (uint32_t cr_val : {0u, 1u, 2u}) {
                char plain[TRC_FORMATTED_EVENT_SIZE];
                // Both formatters get the same limit, but this buffer has 16 bytes of room beyond
                // it.
                char prepared[TRC_FORMATTED_EVENT_SIZE + 16];
                const long n = trc_format_event_text(db_, csv, &ev, cr_val, plain, TRC_FORMATTED_EVENT_SIZE - 1);
                // The plain formatter leaves its message in the library's shared error text, so it
                // is copied at once. The cached one returns its message through the pointer
                // argument.
                const std::string plain_error = n < 0 ? trc_get_err_msg() : "";
                const char* error = nullptr;
                const long m =
                    trc_format_event_cached(cache, &ev, cr_val, prepared, TRC_FORMATTED_EVENT_SIZE - 1, &error);
                const uint64_t word = trc_event_get_word(&ev);
                ASSERT_EQ(m < 0, n < 0) << std::hex << word << " " << cr_val << " csv " << csv;
                if (n < 0) {
                    EXPECT_EQ(std::string(error), plain_error) << std::hex << word << " " << cr_val << " csv " << csv;
                } else {
                    // Both texts are taken by the returned length, so a difference in length fails
                    // the test as well.
                    ASSERT_EQ(std::string(prepared, static_cast<size_t>(m)), std::string(plain, static_cast<size_t>(n)))
                        << std::hex << word << " " << cr_val << " csv " << csv;
                }
            }
        }
        trc_fmt_cache_destroy(cache);
    }
}

// Output goes through a buffered stream, so a failed write may show up well after the line that
// caused it. The parse as a whole must still report the error.
TEST_F(ParserWindow, AFailedWriteIsReported) {
    trc_vtx_parser* p = make(32);
    ASSERT_NE(p, nullptr);
    // Three of four events are packets, so 30000 lines are printed, far more than a stream buffer
    // holds, and the parser has to write to the device during the run.
    std::vector<trc_event> events(40000);
    for (size_t i = 0; i < events.size(); ++i) {
        // 0x1000 is a multiple of 128, so packet i completes to 0x1000 + i and the dump is already
        // in order.
        trc_event_init64(&events[i], i % 4 == 0 ? ts_event(0x1000 + i) : pkt(i & 0x7F, 1, 0), TRC_VTX_DEV_FERROX);
    }
    // A Linux device that can be opened for writing but fails each write with "No space left on
    // device".
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(trc_vtx_parser_parse_offline(p, events.data(), static_cast<uint32_t>(events.size()), full),
              TRC_RET_GENERAL_ERR);
    EXPECT_EQ(std::string(trc_get_err_msg()),
              "Failed to write parsed events to the output stream, Reason: No space left on device");
    fclose(full);
    trc_vtx_parser_destroy(p);
}

}  // namespace

namespace {

// Deferred entries keep their numbers and their place among the others.
TEST(RunLogDeferred, OrderAndNumbering) {
    // Mixes deferred and direct entries of both kinds and checks that the file holds them in the
    // order of the calls, numbered without a gap.
    const std::string dir = make_temp_dir("evtap_deferred");
    const std::string log = dir + "/trc_run.log";
    const trc_vtx_trace_lib_log_info before = trc_vtx_trace_lib_get_log_info();
    // Errors and warnings share one numbering that runs on through the whole process, so the first
    // number here depends on what other tests have logged.
    const uint32_t base = before.num_of_errors + before.num_of_warnings;
    trc_vtx_trace_lib_set_log_file(log.c_str());
    trc_vtx_trace_lib_push_log_deferred_text(TRC_LIB_ERROR, "first", "first", 5);
    trc_vtx_trace_lib_push_log_deferred(TRC_LIB_WARNING, "second %d", 2);
    // A direct entry between deferred ones: the two before it must reach the file first, or the
    // order would be lost.
    trc_vtx_trace_lib_push_log(TRC_LIB_ERROR, "third");
    trc_vtx_trace_lib_push_log_deferred_text(TRC_LIB_WARNING, "fourth", "fourth", 6);
    // Nothing is pushed after "fourth", so closing the log is what must bring that deferred entry
    // into the file.
    trc_vtx_trace_lib_close_log_file(0);
    char want[256];
    snprintf(want, sizeof(want), "-E- [%-4u]first\n-W- [%-4u]second 2\n-E- [%-4u]third\n-W- [%-4u]fourth\n", base,
             base + 1, base + 2, base + 3);
    EXPECT_EQ(read_file(log), want);
    const trc_vtx_trace_lib_log_info after = trc_vtx_trace_lib_get_log_info();
    // Deferred entries count like the direct ones: "first" and "third" are the errors, "second"
    // and "fourth" the warnings.
    EXPECT_EQ(after.num_of_errors, before.num_of_errors + 2);
    EXPECT_EQ(after.num_of_warnings, before.num_of_warnings + 2);
}

}  // namespace

namespace {

// The run log of events whose text does not format, released by the parser:
// ids the tables do not know, an id without a chooser for the recorded
// value, and data chooser values the tables do not define. Each entry is
// written for its first ten events and counted after, closing the log
// writes the counts, and one format keeps at most a thousand texts; the log
// is pinned line by line with its numbers.
const char* const kUnformattedEventCsv =
    "EventNum,EventName,EventDescription,Mode,EnableBitAddr,EnableBitOffset,FilterName,CR-CF_Name,CR-CF_Addr,"
    "CR-CF_Offset,CR-CF_Len,CR-CF_Val,CF_Name,CF_Offset,CF_Len,CF_Val,FieldName,Offset,Len,EnumType\n"
    "0,TIMESTAMP,t,fx1,0x100,0,,,,,,,,,,,ts,0,48,\n"
    "3,NA,n,fx1,0x100,3,,CHOSEN,0x200,4,2,2,,,,,v,0,8,\n"
    "4,PICK4,p,fx1,0x100,4,,S,0x200,8,1,0,ZERO,40,8,0,v,0,8,\n"
    "5,PICK5,p,fx1,0x100,5,,S,0x200,8,1,0,ZERO,40,8,0,v,0,8,\n"
    "6,PICK6,p,fx1,0x100,6,,S,0x200,8,1,0,ZERO,40,8,0,v,0,8,\n"
    "7,PICK7,p,fx1,0x100,7,,S,0x200,8,1,0,ZERO,40,8,0,v,0,8,\n";

// The log texts write the same id in lower case in one place and in upper case in another, so both
// forms are needed.
std::string hex_of(uint32_t v, bool upper) {
    char s[16];
    snprintf(s, sizeof(s), upper ? "%X" : "%x", v);
    return s;
}
// The message ends with its own line break and the log adds another, so such an entry is followed
// by an empty line.
std::string unknown_id(uint32_t id) {
    return "Can't find parsing for EventId[0x" + hex_of(id, false) + "]: Can't find the event id(0x" +
           hex_of(id, true) + ") in the EVENTS DB\n";
}
const std::string kNoChooser =
    "Can't find parsing for EventId[0x3]: The given crspace chooser field (0) was not defined in the EVENT DB for "
    "event id: 0x3";
// This message has no line break of its own, unlike the one for an unknown id.
std::string no_data_chooser(uint32_t id, uint32_t v) {
    return "Can't find parsing for EventId[0x" + hex_of(id, false) + "]: The event's data chooser field (" +
           std::to_string(v) + ") was not defined in the EVENT DB for event id: 0x" + hex_of(id, true);
}
// The entry that closing the log adds for a text that came more than ten times; n is the total and
// includes the ten written in full.
std::string occurred(int n, const std::string& text) {
    return "Occurred " + std::to_string(n) + " times in all: " + text;
}

// Events in release order: a word and how many times in a row.
typedef std::vector<std::pair<uint64_t, int>> Schedule;

// A run of events with the exact entries it must leave in the log. An empty events_after means
// that there is no second log.
struct UnformattedCase {
    const char* name;
    Schedule events;
    std::vector<std::string> written;  // the log's entries in order, closing ones included
    // Then the log is closed, a new one opened and the same parser goes on.
    Schedule events_after;
    std::vector<std::string> written_after;
};

std::ostream& operator<<(std::ostream& os, const UnformattedCase& c) { return os << c.name; }

std::vector<std::string> times(const std::string& text, int n) { return std::vector<std::string>(n, text); }
void append(std::vector<std::string>* v, const std::vector<std::string>& more) {
    v->insert(v->end(), more.begin(), more.end());
}

// Works out the expected entries by hand from the limits: ten full entries for a text, a count at
// the closing of the log for the rest, and a bound on how many different texts are kept.
std::vector<UnformattedCase> unformatted_cases() {
    // Ids 0x30-0x33 are unknown; id 3 has no chooser for the value 0.
    const Schedule repeats = {
        {w(0x30, 0, 0), 12}, {w(3, 0, 0), 11}, {w(0x31, 0, 0), 3}, {w(0x30, 0, 0), 2}, {w(0x32, 0, 0), 10},
    };
    // The first ten of each text in release order: 10 of the 12 for 0x30, 10 of the 11 for event
    // 3, all 3 for 0x31 and all 10 for 0x32. The two later 0x30 events add nothing here, as that
    // text has already reached ten.
    std::vector<std::string> repeats_written;
    append(&repeats_written, times(unknown_id(0x30), 10));
    append(&repeats_written, times(kNoChooser, 10));
    append(&repeats_written, times(unknown_id(0x31), 3));
    append(&repeats_written, times(unknown_id(0x32), 10));

    // After those four texts, 1020 data chooser texts: 996 more fit, the
    // last 24 (id 7, values 232-255) do not; then a text seen before is
    // counted and a new unknown id is left out too, each time it comes.
    Schedule bounded = repeats;
    std::vector<std::string> bounded_written = repeats_written;
    for (uint32_t id = 4; id <= 7; ++id) {
        // Starts at 1 because the value 0 is defined in the table and would format.
        for (uint32_t v = 1; v <= 255; ++v) {
            // The data chooser of these events is eight bits wide at offset 40 of the data.
            bounded.push_back({w(id, static_cast<uint64_t>(v) << 40, 0), 1});
            // 996 free places are three events of 255 values and 231 more, so event 7 is written
            // up to the value 231.
            if (id < 7 || v < 232) {
                bounded_written.push_back(no_data_chooser(id, v));
            }
        }
    }
    bounded.push_back({w(0x30, 0, 0), 1});
    bounded.push_back({w(0x33, 0, 0), 1});
    bounded.push_back({w(7, 240ull << 40, 0), 1});
    bounded.push_back({w(0x33, 0, 0), 1});
    bounded.push_back({w(3, 0, 0), 1});
    // 12, 2 and 1 make 15 for 0x30, and 11 and 1 make 12 for event 3. A text kept before the bound
    // was reached is still counted after it.
    bounded_written.push_back(occurred(15, unknown_id(0x30)));
    bounded_written.push_back(occurred(12, kNoChooser));
    // The 24 values of event 7, its value 240 once more and 0x33 twice make 27. Texts left out
    // aren't told apart, so a repeat counts again, and 0x33 came last.
    bounded_written.push_back("27 more entries of this kind were not written, the last of them: " + unknown_id(0x33));

    std::vector<std::string> counted = repeats_written;
    // 0x31 with 3 and 0x32 with exactly 10 get no closing entry, since all of theirs were written
    // in full.
    counted.push_back(occurred(14, unknown_id(0x30)));
    counted.push_back(occurred(11, kNoChooser));
    // A new log starts its counts over.
    std::vector<std::string> anew = times(unknown_id(0x30), 10);
    // In the new log 0x30 comes 11 times, which gives ten entries and a closing count of 11, not
    // 25. Event 3 comes twice and is written twice although the first log had stopped writing it.
    append(&anew, times(kNoChooser, 2));
    anew.push_back(occurred(11, unknown_id(0x30)));
    return {
        {"repeats_past_ten_and_several_ids", repeats, counted, {}, {}},
        {"distinct_texts_of_the_entry_bounded", bounded, bounded_written, {}, {}},
        {"log_opened_anew", repeats, counted, {{w(0x30, 0, 0), 11}, {w(3, 0, 0), 2}}, anew},
    };
}

// Keeps one parser for the whole test, so that a second parse shows what it carries over when the
// log is closed and opened again.
class ParserUnformatted : public ParserWindow, public ::testing::WithParamInterface<UnformattedCase> {
protected:
    const char* event_csv() const override { return kUnformattedEventCsv; }
    // The base class comes first because make() needs its database and configuration.
    void SetUp() override {
        ParserWindow::SetUp();
        parser_ = make(64);
        ASSERT_NE(parser_, nullptr) << trc_get_err_msg();
    }
    // The reverse of SetUp: the parser goes before the database it was given.
    void TearDown() override {
        trc_vtx_parser_destroy(parser_);
        ParserWindow::TearDown();
    }
    // The events parsed into a new log, closed after; the log's content.
    std::string parse_into_log(const Schedule& schedule, const std::string& name, const std::vector<std::string>& want,
                               std::string* expected) {
        // Timestamp events every 15 words: the events before one take its
        // full timestamp and stay in their order.
        std::vector<trc_event> events;
        uint64_t ts = 0x1000;
        // Puts a timestamp event into every sixteenth place and then adds the word. The schedule's
        // words have low timestamp bits 0, and the timestamps grow by 0x80, so their low bits are
        // 0 too.
        auto add = [&](uint64_t word) {
            if (events.size() % 16 == 0) {
                events.emplace_back();
                trc_event_init64(&events.back(), ts_event(ts), TRC_VTX_DEV_FERROX);
                ts += 0x80;
            }
            events.emplace_back();
            trc_event_init64(&events.back(), word, TRC_VTX_DEV_FERROX);
        };
        for (const auto& [word, n] : schedule) {
            for (int i = 0; i < n; ++i) {
                add(word);
            }
        }
        const std::string log = dir_ + "/" + name;
        const trc_vtx_trace_lib_log_info before = trc_vtx_trace_lib_get_log_info();
        // The expected entries are numbered ahead from the count before the run, closing entries
        // included, so an extra or missing entry shifts all the numbers after it.
        uint32_t num = before.num_of_errors + before.num_of_warnings;
        for (const std::string& text : want) {
            char prefix[16];
            snprintf(prefix, sizeof(prefix), "-E- [%-4u]", num++);
            *expected += prefix + text + "\n";
        }
        trc_vtx_trace_lib_set_log_file(log.c_str());
        const std::string out = capture_stream([&](FILE* f) {
            EXPECT_EQ(trc_vtx_parser_parse_offline(parser_, events.data(), static_cast<uint32_t>(events.size()), f),
                      TRC_RET_OK)
                << trc_get_err_msg();
        });
        // Closing writes the counts of the repeated texts, so it must come before the file is
        // read.
        trc_vtx_trace_lib_close_log_file(0);
        // No event of the schedule formats and print_ts is off, so the output stream stays empty
        // and the failures show in the log alone.
        EXPECT_EQ(out, "");
        return read_file(log);
    }
    trc_vtx_parser* parser_ = nullptr;
};

// Both parses use the fixture's one parser with a log file each. The second applies to the case
// that opens a new log.
TEST_P(ParserUnformatted, RunLog) {
    const UnformattedCase& c = GetParam();
    std::string expected;
    EXPECT_EQ(parse_into_log(c.events, "first.log", c.written, &expected), expected);
    if (!c.events_after.empty()) {
        std::string expected_after;
        EXPECT_EQ(parse_into_log(c.events_after, "second.log", c.written_after, &expected_after), expected_after);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParserUnformatted, ::testing::ValuesIn(unformatted_cases()),
                         [](const ::testing::TestParamInfo<UnformattedCase>& i) { return std::string(i.param.name); });

}  // namespace
