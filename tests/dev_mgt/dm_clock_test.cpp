// Configured core clock from the PLL words of each kind, the free-running
// counter's hi-lo-hi read, the measured clock on the virtual clock, the up
// time and the boot status.
#include <errno.h>

#include "clock_regs.h"
#include "dm_fixture.h"
#include "mailbox_regs.h"
#include "models/core_clock.h"
#include "models/status_word.h"

using dmtest::DmTest;
namespace cc = devsim::core_clock;
namespace mbox = devsim::mbox;  // the simulated mailbox's control block

namespace {

constexpr u_int32_t kNone = 0xffffffff;

struct PllCase {
    const char* name;
    const char* personality;
    u_int32_t select;      // kNone: leave as it is
    u_int32_t pll;         // the PLL word (0xf0200 or 0x1fb78)
    u_int32_t correction;  // kNone: leave
    double measured;       // a measured clock taken before, 0: none
    double mhz;
};

class ConfiguredClock : public DmTest, public ::testing::WithParamInterface<PllCase> {};

TEST_P(ConfiguredClock, FromThePllWords) {
    const PllCase& c = GetParam();
    open_dm(c.personality);
    const cc::Words w = cc::words_of(dev->personality().kind);
    if (c.select != kNone) dev->poke(w.select, c.select);
    dev->poke(w.pll, c.pll);
    if (c.correction != kNone) dev->poke(w.correction, c.correction);
    dm->last_measured_freq = c.measured;
    dev->clear_log();
    double mhz = 0;
    ASSERT_EQ(dm_get_core_configured_freq(dm, &mhz), DM_RES_OK) << err();
    EXPECT_DOUBLE_EQ(mhz, c.mhz);
    if (c.select != kNone && (c.select & cc::kSelectIsPll)) {
        EXPECT_EQ(dev->reads_of(w.pll), 0u) << "the select word carries the fields";
    }
}

const u_int32_t kBit24 = cc::kHalfRefBit, kBit25 = cc::kRef200Bit, kBit30 = cc::kSelectIsPll;
using cc::correction_word;

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConfiguredClock,
    ::testing::Values(
        // 156.25 x 32 / (2 x 2)
        PllCase{"vexor_f31_r1_od1", "vexor", kNone, cc::pll_word(31, 1, 1), kNone, 0, 1250},
        PllCase{"vexor_b0", "vexor-b0", kNone, cc::pll_word(23, 1, 2), kNone, 0, 156.25 * 24 / 8},
        // 156.25 / 3 x 48 / 4
        PllCase{"kurren", "kurren", kNone, cc::pll_word(47, 0, 2), kNone, 0, 625},
        PllCase{"trelle", "trelle", kNone, cc::pll_word(3, 0, 0), kNone, 0, 625},
        // Bit 30: the select word is the PLL word; 0xf0200 holds something else.
        PllCase{"gorv_select", "gorv", kBit30 | cc::pll_word(15, 1, 1), cc::pll_word(1, 0, 0), kNone, 0, 1250},
        PllCase{"gorv_pll", "gorv", 0, cc::pll_word(9, 1, 1), kNone, 0, 781.25},
        PllCase{"fenn_ref_200", "fenn", 0, kBit25 | cc::pll_word(9, 1, 1), kNone, 0, 500},
        PllCase{"fenn_ref_312", "fenn", 0, cc::pll_word(9, 1, 1), kNone, 0, 781.25},
        PllCase{"fenn_select_ref_200", "fenn", kBit30 | kBit25 | cc::pll_word(3, 0, 0), 0, kNone, 0, 800},
        // Correction on, multiplier 1, divisor 2.
        PllCase{"fenn_correction_halves", "fenn", 0, cc::pll_word(9, 1, 1), correction_word(true, 1, 2), 0, 390.625},
        PllCase{"fenn_correction_off", "fenn", 0, cc::pll_word(9, 1, 1), correction_word(false, 1, 2), 0, 781.25},
        // A divisor of 0 would divide by zero: no correction.
        PllCase{"fenn_correction_divisor_0", "fenn", 0, cc::pll_word(9, 1, 1), correction_word(true, 3, 0), 0, 781.25},
        PllCase{"lomar_select", "lomar", kBit30 | cc::pll_word(7, 1, 1), 0, 0, 0, 625},
        PllCase{"lomar_correction_3_of_4", "lomar", 0, cc::pll_word(7, 1, 1), correction_word(true, 3, 4), 0, 468.75},
        PllCase{"brask", "brask", kNone, cc::pll_word(7, 1, 1), kNone, 0, 625},
        PllCase{"brask_ref_200", "brask", kNone, kBit25 | cc::pll_word(7, 1, 1), kNone, 0, 400},
        // Bit 24: half the 312.5 MHz reference whatever the dividers say.
        PllCase{"brask_half_ref", "brask", kNone, kBit24 | cc::pll_word(99, 3, 3), kNone, 0, 156.25},
        PllCase{"brask_half_ref_keeps_312", "brask", kNone, kBit24 | kBit25 | cc::pll_word(7, 1, 1), kNone, 0, 156.25},
        // More than 1.5 times the measured clock: the core runs at half rate.
        PllCase{"gorv_above_measured", "gorv", 0, cc::pll_word(0, 1, 0), kNone, 100, 78.125},
        PllCase{"gorv_near_measured", "gorv", 0, cc::pll_word(14, 31, 0), kNone, 100, 312.5 * 15 / 32},
        PllCase{"fenn_160_after_100", "fenn", 0, kBit25 | cc::pll_word(3, 4, 0), kNone, 100, 80},
        PllCase{"fenn_150_after_100", "fenn", 0, kBit25 | cc::pll_word(2, 3, 0), kNone, 100, 150},
        PllCase{"brask_after_measured", "brask", kNone, cc::pll_word(7, 1, 1), kNone, 400, 312.5},
        PllCase{"vexor_has_no_half_rate_rule", "vexor", kNone, cc::pll_word(31, 1, 1), kNone, 100, 1250}),
    [](const auto& info) { return dmtest::case_name(info); });

TEST_F(DmTest, ConfiguredClockReadFailure) {
    open_dm("gorv");
    dev->fail_address(0xf0294, EIO);
    double mhz = 0;
    EXPECT_EQ(dm_get_core_configured_freq(dm, &mhz), DM_RES_QDT_ERR);
    EXPECT_EQ(err(), "Failed to read from qdt device");
    dm_close(dm);
    open_dm("fenn");
    dev->fail_address(0xf107c, EIO);
    EXPECT_EQ(dm_get_core_configured_freq(dm, &mhz), DM_RES_QDT_ERR);
}

TEST_F(DmTest, ConfiguredClockSupport) {
    const std::pair<dm_dev_id_t, int> kinds[] = {{DeviceDremm, 0}, {DevicePallo, 0}, {DeviceVexor, 1},
                                                 {DeviceLomar, 1}, {DeviceMarlo, 0}, {DeviceTalvi, 0}};
    for (const auto& k : kinds) {
        dev_mngr h = dm_open_sim(k.first);
        EXPECT_EQ(dm_is_core_configured_freq_supported(h), k.second) << k.first;
        dm_close(h);
    }
}

// ---- the free-running counter ----

struct CounterCase {
    const char* name;
    const char* personality;
    u_int32_t hi_addr, lo_addr;
};

class CounterWords : public DmTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterWords, HighLowHigh) {
    const CounterCase& c = GetParam();
    open_dm(c.personality);
    cc::set_counter(*dev, 0x0000001234567890ull);
    dev->clear_log();
    u_int64_t v = 0;
    ASSERT_EQ(dm_get_free_counter(dm, &v), DM_RES_OK) << err();
    EXPECT_EQ(v, 0x0000001234567890ull);
    std::vector<u_int32_t> order;
    for (const devsim::Access& a : dev->log()) order.push_back(a.addr);
    EXPECT_EQ(order, (std::vector<u_int32_t>{c.hi_addr, c.lo_addr, c.hi_addr}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CounterWords,
    ::testing::Values(CounterCase{"dremm", "dremm", 0xf0134, 0xf0138},
                      CounterCase{"orvel2", "orvel2-direct", 0x60128, 0x6012c},
                      CounterCase{"pallo", "pallo", 0xf02c8, 0xf02cc}, CounterCase{"vexor", "vexor", 0xf00b8, 0xf00bc},
                      CounterCase{"lomar", "lomar", 0xf00b8, 0xf00bc},
                      CounterCase{"kurren", "kurren", 0xf0128, 0xf012c}, CounterCase{"gorv", "gorv", 0xf0128, 0xf012c},
                      CounterCase{"brask", "brask", 0xe2600, 0xe2604}, CounterCase{"marlo", "marlo", 0x12028, 0x1202c}),
    [](const auto& info) { return dmtest::case_name(info); });

TEST_F(DmTest, CounterLowWordWrapsBetweenTheReads) {
    open_dm("vexor");
    // Each read moves the counter 9 ticks on: hi 5, lo 0xfffffff7, hi 6,
    // so the low word is read again (9).
    cc::advance_per_read(*dev, 9);
    cc::set_counter(*dev, 0x5ffffffeeull);
    u_int64_t v = 0;
    ASSERT_EQ(dm_get_free_counter(dm, &v), DM_RES_OK);
    EXPECT_EQ(v, 0x600000009ull);
    EXPECT_EQ(dev->reads_of(0xf00bc), 2u);
}

TEST_F(DmTest, CounterTwoWrapsAreAnError) {
    open_dm("vexor");
    cc::advance_per_read(*dev, 0x100000000ull);  // hi 5, lo, hi 7
    cc::set_counter(*dev, 0x500000010ull);
    u_int64_t v = 1;
    EXPECT_EQ(dm_get_free_counter(dm, &v), DM_RES_QDT_ERR);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(err(), "Can't read free counter, 2 wraparunds while reading can't be handeled");
}

TEST_F(DmTest, CounterFailures) {
    open_dm("orvel");
    u_int64_t v = 0;
    EXPECT_EQ(dm_get_free_counter(dm, &v), DM_RES_OP_NOT_SUPP);
    EXPECT_EQ(err(), "Core frequency calculator isn't supported in this device");
    dm_close(dm);
    open_dm("brask");
    dev->fail_address(0xe2604, EIO);
    EXPECT_EQ(dm_get_free_counter(dm, &v), DM_RES_QDT_ERR);
    EXPECT_EQ(err(), "Failed to read from qdt device");
    // Talvi's counter words are an address the access layer refuses.
    dm->dev_type = DeviceTalvi;
    dev->clear_faults();
    set_err("");
    EXPECT_EQ(dm_get_free_counter(dm, &v), DM_RES_QDT_ERR);
    EXPECT_EQ(err(), "Failed to read from qdt device");
}

// ---- measured clock and up time ----

TEST_F(DmTest, MeasuredClockOverTheIntervalSinceTheLastCall) {
    open_dm("gorv");  // counts at 625 ticks per microsecond
    double mhz = -1;
    ASSERT_EQ(dm_get_core_calculated_freq(dm, &mhz), DM_RES_OK);
    EXPECT_EQ(mhz, 0) << "the first call arms the measurement";
    advance_us(1000);
    ASSERT_EQ(dm_get_core_calculated_freq(dm, &mhz), DM_RES_OK);
    EXPECT_DOUBLE_EQ(mhz, 625);
    cc::set_rate(*dev, 250);
    advance_us(4000);
    ASSERT_EQ(dm_get_core_calculated_freq(dm, &mhz), DM_RES_OK);
    EXPECT_DOUBLE_EQ(mhz, 250);
    // A failed counter read changes nothing: the next call measures from the last good one.
    dev->fail_address(0xf0128, EIO, 1);
    advance_us(1000);
    EXPECT_EQ(dm_get_core_calculated_freq(dm, &mhz), DM_RES_QDT_ERR);
    advance_us(1000);
    ASSERT_EQ(dm_get_core_calculated_freq(dm, &mhz), DM_RES_OK);
    EXPECT_DOUBLE_EQ(mhz, 250);
    EXPECT_DOUBLE_EQ(dm->last_measured_freq, 250);
}

// A host clock that has not moved since the last call gives no interval to
// divide by: the clock reads 0, not a division by zero, and the next call
// with time between measures again.
TEST_F(DmTest, MeasuredClockWithoutTimePassingIsZero) {
    open_dm("gorv");  // counts at 625 ticks per microsecond
    double mhz = -1;
    ASSERT_EQ(dm_get_core_calculated_freq(dm, &mhz), DM_RES_OK);
    mhz = -1;
    ASSERT_EQ(dm_get_core_calculated_freq(dm, &mhz), DM_RES_OK);
    EXPECT_EQ(mhz, 0);
    EXPECT_EQ(dm->last_measured_freq, 0);
    advance_us(1000);
    ASSERT_EQ(dm_get_core_calculated_freq(dm, &mhz), DM_RES_OK);
    EXPECT_DOUBLE_EQ(mhz, 625);
}

TEST_F(DmTest, UpTimeFromTheConfiguredClock) {
    open_dm("vexor");  // 312.5 MHz, one hour of counting at time 0
    u_int64_t up = 0;
    ASSERT_EQ(dm_get_up_time_us(dm, &up), DM_RES_OK);
    EXPECT_EQ(up, 3600000000ull);
    advance_us(2000000);
    ASSERT_EQ(dm_get_up_time_us(dm, &up), DM_RES_OK);
    EXPECT_EQ(up, 3602000000ull);
}

TEST_F(DmTest, UpTimeOnAMeasuredClockNeedsTwoMeasurements) {
    open_dm("dremm");  // no PLL: 100 ticks per microsecond
    u_int64_t up = 7;
    set_err("");
    EXPECT_EQ(dm_get_up_time_us(dm, &up), DM_RES_ERR) << "a fresh handle has no clock to divide by";
    EXPECT_EQ(err(), "core frequency not measured yet");
    EXPECT_EQ(up, 7u);
    advance_us(1000);
    ASSERT_EQ(dm_get_up_time_us(dm, &up), DM_RES_OK);
    EXPECT_EQ(up, 3600001000ull);
}

// ---- boot status ----

TEST_F(DmTest, BootStageFromTheGmonWord) {
    const std::pair<const char*, u_int32_t> gmon[] = {
        {"quist", 0xf0140}, {"dremm", 0xf0140}, {"pallo", 0xf0840}, {"vexor", 0xf0018}, {"fenn", 0xf0018}};
    for (const auto& g : gmon) {
        open_device(g.first);
        dev_mngr h = dm_open(mf);
        ASSERT_NE(h, nullptr);
        dev->poke(g.second, 0x2a0d0000);
        u_int32_t st = 0;
        EXPECT_EQ(dm_get_boot_status(h, &st), DM_RES_OK) << g.first;
        EXPECT_EQ(st, 0x2au) << g.first;
        dev->fail_address(g.second, EIO);
        EXPECT_EQ(dm_get_boot_status(h, &st), DM_RES_QDT_ERR) << g.first;
        EXPECT_EQ(err(), "Failed to read from qdt device");
        dm_close(h);
    }
    for (const char* p : {"kurren", "trelle", "gorv"}) {
        open_device(p);
        dev_mngr h = dm_open(mf);
        u_int32_t st = 0;
        EXPECT_EQ(dm_get_boot_status(h, &st), DM_RES_OP_NOT_SUPP) << p;
        EXPECT_EQ(err(), "Device Not Supported");
        dm_close(h);
    }
}

TEST_F(DmTest, BraskBootStageThroughTheCommandInterface) {
    open_dm("brask");
    ASSERT_EQ(mwrite4(mf, mbox::knob(mbox::BootStage), 0x33), 4);  // the mailbox model's boot stage
    u_int32_t st = 0;
    ASSERT_EQ(dm_get_boot_status(dm, &st), DM_RES_OK) << err();
    EXPECT_EQ(st, 0x33u);
    ASSERT_EQ(mwrite4(mf, mbox::knob(mbox::ForcedStatus), 3), 4);  // every command fails with status 3
    EXPECT_EQ(dm_get_boot_status(dm, &st), DM_RES_ERR);
    EXPECT_EQ(err(), "Get boot stage command failed, status: 0x3");
}

}  // namespace
