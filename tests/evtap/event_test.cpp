// Event words of the three layouts: fields, timestamp and sync events, full
// timestamps and the raw print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "evtap_support.h"
#include "trc_event.h"

namespace {

// One word with the values each getter must give for it. The same word is read both as an ordinary
// event and, for full_ts, as a timestamp event, so the two readings overlap.
struct LayoutCase {
    const char* name;
    trc_vtx_device_enum dev;
    uint64_t word;
    uint32_t ts;
    uint32_t lost;
    uint32_t id;
    uint32_t data_lo32;  // data field bits 0-31
    uint64_t full_ts;    // as a timestamp event
};

// Words built by hand from the three layouts.
const LayoutCase kLayouts[] = {
    // fx: ts 0-6, lost 7, data 8-55, id 56-63; full ts = bits 0-55.
    {"fx1", TRC_VTX_DEV_FERROX, 0x2A112233445566F5ull, 0x75, 1, 0x2A, 0x33445566u, 0x112233445566F5ull},
    {"qk4", TRC_VTX_DEV_QK4, 0x0100000000000102ull, 0x02, 0, 0x01, 0x00000001u, 0x00000000000102ull},
    {"vq_serdes", TRC_VTX_DEV_VQ_SERDES, 0xFF00000000000080ull, 0x00, 1, 0xFF, 0, 0x80},
    {"fx3pro", TRC_VTX_DEV_FERROX_PRO, 0x0807060504030201ull, 0x01, 0, 0x08, 0x05040302u, 0x07060504030201ull},
    // wz: id 55-63 shares bit 55 with the top data bit; full ts = bits 0-54.
    {"wz bit55", TRC_VTX_DEV_WZ, 0x0080000000000000ull, 0, 0, 0x01, 0, 0},
    {"wz id510", TRC_VTX_DEV_WZ, 0xFF7FFFFFFFFFFF7Full, 0x7F, 0, 0x1FE, 0xFFFFFFFFu, 0x7FFFFFFFFFFF7Full},
    // nrl: data 0-47, id 48-55, ts 56-62, lost 63; full ts = data << 8 | bits 56-63.
    {"nrl", TRC_VTX_DEV_NRL, 0x85FF123456789ABCull, 0x05, 1, 0xFF, 0x56789ABCu, 0x123456789ABC85ull},
};

class EventLayout : public ::testing::TestWithParam<LayoutCase> {};

// Decodes one word through each getter. For fx1 the low byte 0xF5 is 1111 0101, so the timestamp
// is 0x75 and the lost bit 1; the top byte gives id 0x2A, and the 48 bits between them hold the
// data, of which the low 32 are compared.
TEST_P(EventLayout, FieldsAndFullTimestamp) {
    const LayoutCase& c = GetParam();
    trc_event ev;
    trc_event_init64(&ev, c.word, c.dev);
    EXPECT_EQ(trc_event_get_device_type(&ev), c.dev);
    EXPECT_EQ(trc_event_get_ts(&ev), c.ts);
    EXPECT_EQ(trc_event_get_lost_bit(&ev), c.lost);
    EXPECT_EQ(trc_event_get_event_id(&ev), c.id);
    EXPECT_EQ(trc_event_get_data_field(&ev, 0, 32), c.data_lo32);
    EXPECT_EQ(trc_event_get_full_ts(&ev), c.full_ts);
    // The low 7 bits of a full timestamp are the event's own timestamp.
    EXPECT_EQ(trc_event_get_full_ts(&ev) & 0x7F, c.ts);
    EXPECT_EQ(trc_event_get_event_size(&ev), 8);
}

INSTANTIATE_TEST_SUITE_P(Families, EventLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) {
                             // Test names may hold only letters, digits and underscores, so "wz
                             // bit55" becomes "wz_bit55". Two names that differ only in
                             // punctuation would collide.
                             std::string n = i.param.name;
                             for (char& ch : n) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

// Data starts at word bit 8 in this layout, so data bit 47 is word bit 55, where the nine-bit id
// also begins. Setting that one bit must show up in both fields.
TEST(EventWord, WzDataBit47IsTheIdLowBit) {
    trc_event ev;
    trc_event_init64(&ev, 1ull << 55, TRC_VTX_DEV_WZ);
    EXPECT_EQ(trc_event_get_data_field(&ev, 47, 1), 1u);
    EXPECT_EQ(trc_event_get_event_id(&ev) & 1u, 1u);
}

// The low byte of the full timestamp is word bits 56-63, so bit 63, the lost bit, lands at 63 - 56
// = 7. The event's own timestamp stops at bit 62 and stays 0.
TEST(EventWord, NrlFullTimestampBit7IsWordBit63) {
    trc_event ev;
    trc_event_init64(&ev, 1ull << 63, TRC_VTX_DEV_NRL);
    EXPECT_EQ(trc_event_get_full_ts(&ev), 0x80u);
    EXPECT_EQ(trc_event_get_ts(&ev), 0u);
}

// The getter takes a bare full timestamp and no event, so it relies on the layout chosen by the
// latest trc_event_init64. Each init must therefore come right before its checks: 1ull << 55 gives
// 0 after WZ but 1 after NRL.
TEST(EventWord, UnreliableFlagPosition) {
    trc_event ev;
    trc_event_init64(&ev, 0, TRC_VTX_DEV_WZ);
    EXPECT_EQ(trc_event_get_ts_unrel_bit(1ull << 54), 1);
    EXPECT_EQ(trc_event_get_ts_unrel_bit(1ull << 55), 0);
    trc_event_init64(&ev, 0, TRC_VTX_DEV_NRL);
    EXPECT_EQ(trc_event_get_ts_unrel_bit(1ull << 55), 1);
    trc_event_init64(&ev, 0, TRC_VTX_DEV_FERROX);
    EXPECT_EQ(trc_event_get_ts_unrel_bit(1ull << 55), 1);
    EXPECT_EQ(trc_event_get_ts_unrel_bit(1ull << 54), 0);
}

// Covers the widths where a plain shift-based mask breaks: 64 bits, where shifting a 64-bit value
// by its full width is undefined, and 0 bits, which must give 0. The top bit alone and the upper
// half check the far end of the word.
TEST(EventWord, FieldExtractionLimits) {
    trc_event ev;
    trc_event_init64(&ev, 0x8000000000000001ull, TRC_VTX_DEV_FERROX);
    EXPECT_EQ(trc_event_get_field_64(&ev, 0, 64), 0x8000000000000001ull);
    EXPECT_EQ(trc_event_get_field_64(&ev, 0, 0), 0u);
    EXPECT_EQ(trc_event_get_field_64(&ev, 63, 1), 1u);
    EXPECT_EQ(trc_event_get_field(&ev, 32, 32), 0x80000000u);
}

// id is placed in the word, while ts_event_id is the id that the check is told stands for
// timestamps.
struct TsCase {
    const char* name;
    trc_vtx_device_enum dev;
    uint32_t id;
    uint32_t ts_event_id;
    bool is_ts;
};

// In WZ the lowest id bit is shared with the data, so recognition ignores it: 510 and 511 both
// match 510, while 509 differs in a higher bit. The other two layouts need the exact id.
TEST(EventWord, TimestampEventRecognition) {
    const TsCase cases[] = {
        {"wz even of pair", TRC_VTX_DEV_WZ, 510, 510, true}, {"wz odd of pair", TRC_VTX_DEV_WZ, 511, 510, true},
        {"wz other pair", TRC_VTX_DEV_WZ, 509, 510, false},  {"fx exact", TRC_VTX_DEV_FERROX3, 0, 0, true},
        {"fx neighbour", TRC_VTX_DEV_FERROX3, 1, 0, false},  {"nrl exact", TRC_VTX_DEV_NRL, 255, 255, true},
        {"nrl neighbour", TRC_VTX_DEV_NRL, 254, 255, false},
    };
    for (const TsCase& c : cases) {
        trc_event ev;
        // Puts the id where the device's layout keeps it, leaving the other bits 0. The cast comes
        // first because shifting a 32-bit value this far is undefined. WZ id 511 becomes
        // 0xFF80000000000000.
        uint64_t word = c.dev == TRC_VTX_DEV_WZ    ? static_cast<uint64_t>(c.id) << 55
                        : c.dev == TRC_VTX_DEV_NRL ? static_cast<uint64_t>(c.id) << 48
                                                   : static_cast<uint64_t>(c.id) << 56;
        trc_event_init64(&ev, word, c.dev);
        EXPECT_EQ(trc_event_is_ts(&ev, c.ts_event_id) != 0, c.is_ts) << c.name;
    }
}

// The invalid marker must win over an id match, including the highest eight-bit and nine-bit ids,
// 255 and 511.
TEST(EventWord, InvalidWordIsNeverATimestampEvent) {
    const trc_vtx_device_enum devs[] = {TRC_VTX_DEV_FERROX, TRC_VTX_DEV_WZ, TRC_VTX_DEV_NRL};
    for (trc_vtx_device_enum d : devs) {
        trc_event ev;
        trc_event_init_invalid(&ev, d);
        EXPECT_TRUE(trc_event_is_invalid(&ev));
        for (uint32_t id : {0u, 255u, 510u, 511u}) {
            EXPECT_FALSE(trc_event_is_ts(&ev, id)) << d << " " << id;
        }
        // Byte 3 lies inside the data field in all three layouts, so this shows that the marker
        // depends on more than the id and timestamp: one changed data byte ends it.
        ev.event_data[3] = 0xFE;
        EXPECT_FALSE(trc_event_is_invalid(&ev));
    }
}

// The id plays no part: QK4 words with data 0x19283746 match under id 0x33, and data ending in 47
// does not. The WZ word also has bit 55 set, the one shared with the id, and must still match.
TEST(EventWord, SyncEventsByTheirDataWord) {
    trc_event ev;
    trc_event_init64(&ev, 0x3300001928374655ull, TRC_VTX_DEV_QK4);
    EXPECT_TRUE(trc_abstract_hw_is_sync_event(&ev));
    trc_event_init64(&ev, 0x0100001928374755ull, TRC_VTX_DEV_QK4);
    EXPECT_FALSE(trc_abstract_hw_is_sync_event(&ev));
    trc_event_init64(&ev, 0x0001000019283746ull, TRC_VTX_DEV_NRL);
    EXPECT_TRUE(trc_abstract_hw_is_sync_event(&ev));
    trc_event_init64(&ev, 0xFF80001928374600ull, TRC_VTX_DEV_WZ);
    EXPECT_TRUE(trc_abstract_hw_is_sync_event(&ev));
}

TEST(EventWord, RawPrint) {
    // Byte 0 is the lowest byte of the word, so these print in reverse order, as sixteen digits
    // with no line end.
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    trc_event ev;
    trc_event_init(&ev, bytes, TRC_VTX_DEV_FERROX);
    EXPECT_EQ(trc_event_get_ts(&ev), 1);
    EXPECT_EQ(trc_event_get_lost_bit(&ev), 0);
    EXPECT_EQ(trc_event_get_event_id(&ev), 8u);
    int rc = -1;
    const std::string text = capture_stream([&](FILE* f) { rc = trc_event_print_raw_str(&ev, f); });
    ASSERT_EQ(rc, TRC_RET_OK);
    EXPECT_EQ(text, "0x0807060504030201");
    EXPECT_EQ(trc_event_print_raw_str(nullptr, stdout), TRC_RET_INVALID_OBJ_ERR);
    EXPECT_EQ(trc_event_print_raw_str(&ev, nullptr), TRC_RET_INVALID_OBJ_ERR);
}

// The steps build on each other: after the swap b holds the uneven word, whose byte reversal is
// visible, while 0x11 repeated would look unchanged. The copy then goes from the second argument
// to the first.
TEST(EventWord, SwapCopyAndByteOrder) {
    trc_event a;
    trc_event b;
    trc_event_init64(&a, 0x0102030405060708ull, TRC_VTX_DEV_FERROX);
    trc_event_init64(&b, 0x1111111111111111ull, TRC_VTX_DEV_FERROX);
    trc_event_swap(&a, &b);
    EXPECT_EQ(trc_event_get_word(&a), 0x1111111111111111ull);
    EXPECT_EQ(trc_event_get_word(&b), 0x0102030405060708ull);
    trc_event_change_endianess(&b);
    EXPECT_EQ(trc_event_get_word(&b), 0x0807060504030201ull);
    trc_event_cpy(&a, &b);
    EXPECT_EQ(trc_event_get_word(&a), 0x0807060504030201ull);
}

TEST(EventWord, DeviceEventSizes) {
    // Walks the enum by number, so a device added between these two ends must also have 8-byte
    // events. WDL has a size although initialising an event for it ends the process.
    for (int d = TRC_VTX_DEV_FERROX; d <= TRC_VTX_DEV_WDL; ++d) {
        EXPECT_EQ(trc_get_device_event_size(static_cast<trc_vtx_device_enum>(d)), 8) << d;
    }
    EXPECT_EQ(trc_get_device_event_size(TRC_VTX_DEV_UNKNOWN), 0);
    EXPECT_EQ(trc_get_device_event_size(static_cast<trc_vtx_device_enum>(40)), 0);
}

// EXPECT_EXIT runs its statement in a child process, so neither the exit nor the overwritten
// global device type reaches the other tests. The second case needs a valid init first, then
// breaks the device type to reach the sync check's own exit.
TEST(EventWordDeathTest, WdlEndsTheProcess) {
    trc_event ev;
    EXPECT_EXIT(trc_event_init64(&ev, 0, TRC_VTX_DEV_WDL), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            trc_event_init64(&ev, 0, TRC_VTX_DEV_FERROX);
            g_trc_event_format.g_device_type = TRC_VTX_DEV_UNKNOWN;
            trc_abstract_hw_is_sync_event(&ev);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
