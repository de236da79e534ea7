// Identification of every simulated personality, its fallbacks and failed
// reads, and the device-table queries.
#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devsim.h"
#include "dvio.h"
#include "support/sim_devices.h"
#include "tools_dev_types.h"

namespace {

// Feeds simulated devices to the identification call and compares the answer with a table of
// expected rows, then queries the lookup functions with no device at all. Ident registers a new
// simulated device on each open, returns the handle for it and leaves the raw Device pointer in
// dev, through which a test counts reads or injects failures. Personality runs one row per case on
// that fixture. The order matters: dev is usable only after open, and the log is cleared between
// opening and identifying so that the counts cover the identification alone.
class Ident : public ::testing::Test {
protected:
    // The pre-increment gives the first device bus 1. A failed open is recorded with EXPECT
    // because ASSERT cannot be used in a function that returns a value, so the caller has to check
    // for null. After a second call dev points at the newer device.
    test_support::MfilePtr open(const char* personality) {
        const std::string entry = std::string(personality) + "_pciconf0";
        dev = sim.add_file(personality, entry, {0, ++buses, 0, 0});
        test_support::MfilePtr mf = sim.open(entry);
        EXPECT_NE(mf, nullptr);
        return mf;
    }
    test_support::SimDevices sim;
    u_int8_t buses = 0;  // each device on a bus of its own
    devsim::Device* dev = nullptr;
};

// rc is 0 when a kind was found and 1 when not. kind is compared only for rc 0, while hw_id and
// rev must be right in both cases. The last two fields are the exact number of reads expected at
// those addresses.
struct IdCase {
    const char* personality;
    int rc;
    dm_dev_id_t kind;
    u_int32_t hw_id, rev;
    int reads_60014, reads_82600;
};

class Personality : public Ident, public ::testing::WithParamInterface<IdCase> {};

TEST_P(Personality, Identified) {
    const IdCase& c = GetParam();
    auto mf = open(c.personality);
    // Stops the case here, because the calls below would otherwise be given a null handle.
    ASSERT_NE(mf, nullptr);
    dev->clear_log();
    dm_dev_id_t kind = DeviceEndMarker;
    u_int32_t id = 0, rev = 0;
    EXPECT_EQ(dm_get_device_id(mf.get(), &kind, &id, &rev), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(kind, c.kind) << dm_dev_type2str(kind);
    }
    // Also holds when identification fails: vexor-c0 returns 1 but still reports 0x190 and 0xc0.
    EXPECT_EQ(id, c.hw_id);
    EXPECT_EQ(rev, c.rev);
    EXPECT_EQ(dev->reads_of(0xf0014), 1u);
    // Checks that the extra reads happen just for the personalities that need them. orvel2 takes
    // one read here and orvel2-direct none, though both end as the same kind with the same id.
    EXPECT_EQ(dev->reads_of(0x60014), (u_int64_t)c.reads_60014);
    EXPECT_EQ(dev->reads_of(0x82600), (u_int64_t)c.reads_82600);
}

// Id 0x190 is split by revision: 0xa0 gives DeviceVexor, 0xb0 gives DeviceVexorB0, and 0xc0
// matches neither. dremm-mf is expected to come out as DeviceDremm, since both kinds carry 0x6278.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Personality,
    ::testing::Values(
        IdCase{"orvel", 0, DeviceOrvel, 0xa87c, 0xa0, 0, 0}, IdCase{"quist", 0, DeviceQuist, 0x5a44, 0xa1, 0, 0},
        IdCase{"dremm", 0, DeviceDremm, 0x6278, 0xb0, 0, 1}, IdCase{"dremm-mf", 0, DeviceDremm, 0x6278, 0xb0, 0, 1},
        IdCase{"orvel2", 0, DeviceOrvel2, 0xb924, 0xa1, 1, 0},
        IdCase{"orvel2-direct", 0, DeviceOrvel2, 0xb924, 0xa1, 0, 0},
        IdCase{"pallo", 0, DevicePallo, 0x6274, 0xa0, 0, 0}, IdCase{"pallo-alt", 0, DevicePallo, 0x5e8c, 0xa0, 0, 0},
        IdCase{"vexor", 0, DeviceVexor, 0x190, 0xa0, 0, 0}, IdCase{"vexor-b0", 0, DeviceVexorB0, 0x190, 0xb0, 0, 0},
        IdCase{"kurren", 0, DeviceKurren, 0x1b3, 0xa0, 0, 0}, IdCase{"trelle", 0, DeviceTrelle, 0x17d4, 0xa0, 0, 0},
        IdCase{"gorv", 0, DeviceGorv, 0x245, 0xa0, 0, 0}, IdCase{"fenn", 0, DeviceFenn, 0x1f5, 0xa0, 0, 0},
        IdCase{"brask", 0, DeviceBrask, 0x1ff, 0x00, 0, 0}, IdCase{"lomar", 0, DeviceLomar, 0x1f7, 0xa0, 0, 0},
        IdCase{"marlo", 0, DeviceMarlo, 0xdead, 0xa0, 0, 0},
        // Both placeholder rows carry 0xdead; the first one wins.
        IdCase{"talvi", 0, DeviceMarlo, 0xdead, 0xa0, 0, 0}, IdCase{"vexor-c0", 1, DeviceEndMarker, 0x190, 0xc0, 1, 0},
        IdCase{"unknown", 1, DeviceEndMarker, 0x1234, 0x00, 1, 0}),
    [](const auto& info) {
        // Test names may not contain a dash, so orvel2-direct becomes orvel2_direct.
        std::string n = info.param.personality;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// Each scope picks a personality that depends on the read being failed, and closes its handle
// before the next device is opened.
TEST_F(Ident, FailedReadsFailIdentification) {
    dm_dev_id_t kind = DeviceEndMarker;
    u_int32_t id = 0, rev = 0;
    {
        auto mf = open("fenn");
        dev->fail_address(0xf0014, EIO);
        EXPECT_EQ(dm_get_device_id(mf.get(), &kind, &id, &rev), 1);
    }
    {
        auto mf = open("dremm");
        dev->fail_address(0x82600, EIO);
        EXPECT_EQ(dm_get_device_id(mf.get(), &kind, &id, &rev), 1);
        EXPECT_EQ(id, 0x6278u) << "the id is stored before the second read";
    }
    {
        auto mf = open("orvel2");
        dev->fail_address(0x60014, EIO);
        EXPECT_EQ(dm_get_device_id(mf.get(), &kind, &id, &rev), 1);
    }
}

TEST(Offline, TableLookupOnly) {
    dm_dev_id_t kind = DeviceEndMarker;
    EXPECT_EQ(dm_get_device_id_offline(0xdead, 0, &kind), 0);
    EXPECT_EQ(kind, DeviceMarlo);
    EXPECT_EQ(dm_get_device_id_offline(0x190, 0xa0, &kind), 0);
    EXPECT_EQ(kind, DeviceVexor);
    EXPECT_EQ(dm_get_device_id_offline(0x190, 0xb0, &kind), 0);
    EXPECT_EQ(kind, DeviceVexorB0);
    // The revision is ignored for this id, so even 0x77 matches.
    EXPECT_EQ(dm_get_device_id_offline(0x1ff, 0x77, &kind), 0);
    EXPECT_EQ(kind, DeviceBrask);
    EXPECT_EQ(dm_get_device_id_offline(0x6278, 1, &kind), 0);
    EXPECT_EQ(kind, DeviceDremm);
    // No lookup yields this kind, because Marlo wins for the shared id. It therefore serves as a
    // marker: if one of the three misses below stored a kind, the last check would see it.
    kind = DeviceTalvi;
    EXPECT_EQ(dm_get_device_id_offline(0x190, 0xc0, &kind), 1);
    EXPECT_EQ(dm_get_device_id_offline(0x5e8c, 0, &kind), 1) << "no fallbacks offline";
    // The value is 0x1b924. A lookup that compared only the low 16 bits would wrongly find Orvel2.
    EXPECT_EQ(dm_get_device_id_offline(0xb924 | 0x10000, 0, &kind), 1);
    EXPECT_EQ(kind, DeviceTalvi) << "nothing stored on a miss";
}

struct Row {
    dm_dev_id_t kind;
    const char* name;
    const char* ext;
    int ports;
    int type;  // 0 adapter, 1 switch, 2 bridge
    u_int32_t hw_id, rev;
};

class Table : public ::testing::TestWithParam<Row> {};

TEST_P(Table, Queries) {
    const Row& r = GetParam();
    EXPECT_STREQ(dm_dev_type2str(r.kind), r.name);
    EXPECT_STREQ(dm_dev_type2str_ext(r.kind), r.ext);
    EXPECT_EQ(dm_get_hw_ports_num(r.kind), r.ports);
    // All three predicates are checked for each row, so a kind that answered to two types would
    // fail.
    EXPECT_EQ(dm_dev_is_hca(r.kind), r.type == 0);
    EXPECT_EQ(dm_dev_is_switch(r.kind), r.type == 1);
    EXPECT_EQ(dm_dev_is_bridge(r.kind), r.type == 2);
    EXPECT_EQ(dm_get_hw_dev_id(r.kind), r.hw_id);
    EXPECT_EQ(dm_get_hw_rev_id(r.kind), r.rev);
}

// The revision reported for kinds whose row is not tied to one; only the two 0x190 rows name a
// revision.
const u_int32_t kAny = 0xffffffff;

INSTANTIATE_TEST_SUITE_P(Rows, Table,
                         ::testing::Values(Row{DeviceOrvel, "Orvel", "Skelda", 8, 1, 0xa87c, kAny},
                                           Row{DeviceQuist, "Quist", "Harbal", 2, 0, 0x5a44, kAny},
                                           Row{DeviceDremm, "Dremm", "HarbalIIIEx", 2, 0, 0x6278, kAny},
                                           Row{DeviceDremmMF, "DremmMF", "HarbalIIIEx_MF", 2, 0, 0x6278, kAny},
                                           Row{DeviceOrvel2, "Orvel2", "SkeldaIII", 24, 1, 0xb924, kAny},
                                           Row{DevicePallo, "Pallo", "HarbalIIILx", 1, 0, 0x6274, kAny},
                                           Row{DeviceVexor, "Vexor", "Ferrox", 2, 0, 0x190, 0xa0},
                                           Row{DeviceVexorB0, "VexorB0", "Ferrox2", 2, 0, 0x190, 0xb0},
                                           Row{DeviceKurren, "Kurren", "SkeldaIV", 36, 1, 0x1b3, kAny},
                                           Row{DeviceTrelle, "Trelle", "Quenta", 0, 2, 0x17d4, kAny},
                                           Row{DeviceGorv, "Gorv", "Palisk", 64, 1, 0x245, kAny},
                                           Row{DeviceFenn, "Fenn", "Ferrox3", 2, 0, 0x1f5, kAny},
                                           Row{DeviceBrask, "Brask", "Norrel", 2, 0, 0x1ff, kAny},
                                           Row{DeviceLomar, "Lomar", "Ferrox3Pro", 2, 0, 0x1f7, kAny},
                                           Row{DeviceMarlo, "Marlo", "Rundel", 2, 1, 0xdead, kAny},
                                           Row{DeviceTalvi, "Talvi", "Ferrox4", 2, 0, 0xdead, kAny}));

// The parameterised cases run under the suite name Rows/Table, so this plain test can share the
// name Table.
TEST(Table, OutsideTheTable) {
    // 16 is the first value after the sixteen kinds, and the negative values catch a check that
    // tests the upper end alone.
    for (int v : {16, -1, 100, -100}) {
        dm_dev_id_t k = static_cast<dm_dev_id_t>(v);
        EXPECT_STREQ(dm_dev_type2str(k), "Unknown Device") << v;
        EXPECT_STREQ(dm_dev_type2str_ext(k), "Unknown Device") << v;
        // The answer is -1 rather than 0 because 0 is a real port count, as for Trelle.
        EXPECT_EQ(dm_get_hw_ports_num(k), -1) << v;
        EXPECT_EQ(dm_dev_is_hca(k), 0) << v;
        EXPECT_EQ(dm_dev_is_switch(k), 0) << v;
        EXPECT_EQ(dm_dev_is_bridge(k), 0) << v;
        EXPECT_EQ(dm_get_hw_dev_id(k), 0u) << v;
        EXPECT_EQ(dm_get_hw_rev_id(k), 0u) << v;
    }
}

}  // namespace
