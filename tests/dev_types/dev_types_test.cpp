// The bit-field helpers at the edges of a 32-bit word, and the families of
// the device table as the gateways and the tools use them.
#include <gtest/gtest.h>

#include <set>

#include "bitfield.h"
#include "dev_table.h"

namespace {

struct FieldCase {
    const char* name;
    u_int32_t word, start, len;
    u_int32_t get;         // bf_get(word, start, len)
    u_int32_t value, put;  // bf_put(word, start, len, value)
};

// clang-format off
const FieldCase kFields[] = {
    {"inside",             0x12345678, 8,  7,  0x56,       0x7f,       0x12347f78},
    {"value_wider",        0x00000000, 4,  4,  0x0,        0xfff,      0x000000f0},
    {"top_bit",            0x80000001, 31, 1,  0x1,        0x0,        0x00000001},
    {"runs_past_bit_31",   0xabcdef01, 28, 8,  0xa,        0x35,       0x5bcdef01},
    {"whole_word",         0xdeadbeef, 0,  32, 0xdeadbeef, 0x01020304, 0x01020304},
    {"longer_than_a_word", 0xdeadbeef, 0,  40, 0xdeadbeef, 0x01020304, 0x01020304},
    {"no_bits",            0xdeadbeef, 5,  0,  0x0,        0xffffffff, 0xdeadbeef},
    {"start_past_word",    0xdeadbeef, 32, 4,  0x0,        0xf,        0xdeadbeef},
    {"start_far_past",     0xdeadbeef, 40, 32, 0x0,        0xf,        0xdeadbeef},
};
// clang-format on

class Field : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Field, GetAndPut) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(bf_get(c.word, c.start, c.len), c.get);
    EXPECT_EQ(bf_put(c.word, c.start, c.len, c.value), c.put);
}

INSTANTIATE_TEST_SUITE_P(Edges, Field, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Field, Masks) {
    EXPECT_EQ(bf_mask(0), 0u);
    EXPECT_EQ(bf_mask(1), 1u);
    EXPECT_EQ(bf_mask(31), 0x7fffffffu);
    EXPECT_EQ(bf_mask(32), 0xffffffffu);
    EXPECT_EQ(bf_mask(64), 0xffffffffu);
    static_assert(bf_get(0xf0, 4, 4) == 0xf && bf_put(0, 0, 32, 7) == 7, "usable in constant expressions");
}

// The groups that were spelled out kind by kind where they are used: the
// memory gateway's Ferrox family and switches, the work-queue dump tool's
// supported families, and the trace viewer's hardware ids.
TEST(Family, GroupsOfKinds) {
    const std::set<int> ferrox = {DeviceVexor, DeviceVexorB0, DeviceFenn, DeviceLomar};
    const std::set<int> sw = {DeviceKurren, DeviceTrelle, DeviceGorv};
    for (int k = -2; k <= DeviceEndMarker + 2; ++k) {
        const dm_dev_family f = dm_family_of(static_cast<dm_dev_id_t>(k));
        EXPECT_EQ(f == DM_FAMILY_FERROX, ferrox.count(k) == 1) << "kind " << k;
        EXPECT_EQ(f == DM_FAMILY_SWITCH, sw.count(k) == 1) << "kind " << k;
        EXPECT_EQ(f == DM_FAMILY_NORREL, k == DeviceBrask) << "kind " << k;
    }
    EXPECT_EQ(dm_family_of(static_cast<dm_dev_id_t>(1000)), DM_FAMILY_NONE);
}

TEST(Family, HardwareIdsOfTheFerroxAdapters) {
    // 0x190 whatever its revision, 0x1f5 and 0x1f7; not Talvi's placeholder.
    for (u_int32_t id : {400u, 501u, 503u}) EXPECT_TRUE(dm_hw_id_in_family(id, DM_FAMILY_FERROX)) << id;
    for (u_int32_t id : {0x1ffu, 0xdeadu, 0x245u, 0x6278u, 0u, 0x10190u}) {
        EXPECT_FALSE(dm_hw_id_in_family(id, DM_FAMILY_FERROX)) << std::hex << id;
    }
    EXPECT_TRUE(dm_hw_id_in_family(0x1ff, DM_FAMILY_NORREL));
    EXPECT_FALSE(dm_hw_id_in_family(0, DM_FAMILY_NONE)) << "the end marker is not a row";
}

}  // namespace
