// Thermal diodes on every kind that has them: the forward formulas (generic,
// calibrated, hybrid, adaptive) through the manager's diode query, the
// record fields of each register layout, the inverse formulas through the
// thresholds, the control sequences with their waits, and the fuse readers.
#include <errno.h>

#include "dm_fixture.h"
#include "identity_regs.h"
#include "models/thermal_diodes.h"
#include "therm_brask.h"
#include "thermal_regs.h"

using dmtest::DmTest;
using dmtest::VirtualClock;
namespace dd = devsim::diodes;

namespace {

// Index of a diode in the records a manager read at open.
int index_of(dev_mngr dm, td_diode_id_t id) {
    // The manager's query takes a position in its records and not a diode id, so tests translate
    // here. An id the device does not have gives -1.
    for (int i = 0; i < dm->num_of_diodes; ++i) {
        if (dm->static_diode_data[i].id == id) return i;
    }
    return -1;
}

// Fixture for the diode tests. open_kind opens the device alone, so that fuses, codes and the
// revision can be set before dm_open; tests that need no preparation use open_dm. The helpers then
// read records through the library or registers straight from the device.
class Thermal : public DmTest {
protected:
    // A device of this personality, optionally of another chip revision.
    void open_kind(const char* personality, int rev = -1) {
        open_device(personality);
        if (rev >= 0) {
            // The id in the low 16 bits is kept and only the revision replaced. Callers run
            // dm_open afterwards, so the manager sees the changed revision.
            const u_int32_t id = dev->peek(devsim::idregs::kHwIdWord) & 0xffff;
            dev->poke(devsim::idregs::kHwIdWord, devsim::idregs::hw_id_word(static_cast<u_int32_t>(rev), id));
        }
    }
    // The cast relies on td_diode_id_t and dd::Diode giving the same number to the same diode; a
    // change in one enumeration must be made in the other.
    u_int32_t base(td_diode_id_t id) const { return dd::base(dev->personality().kind, static_cast<dd::Diode>(id)); }
    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. On
    // a failed read the failure is recorded and an empty record returned, so the caller does not
    // follow a null pointer.
    td_data read_one(td_diode_id_t id) {
        int n = 0;
        td_data* r = td_diode_read(dm->temp_dev, id, &n, 0);
        EXPECT_NE(r, nullptr) << td_err_str;
        EXPECT_EQ(n, 1);
        return r ? *r : td_data();
    }
    // len must stay below 32, since the mask is built with 1u << len.
    u_int32_t field(u_int32_t addr, int start, int len) const { return (dev->peek(addr) >> start) & ((1u << len) - 1); }
    // Counts the writes to any address in the log, so clear the log first to count those of a
    // single call.
    u_int64_t writes() const {
        u_int64_t n = 0;
        for (const devsim::Access& a : dev->log()) n += a.op == devsim::Op::Write;
        return n;
    }
};

// ---- forward formulas ----

struct TempCase {
    const char* name;
    const char* personality;
    int rev;  // chip revision, -1: the personality's
    td_diode_id_t diode;
    u_int32_t f25, f70;  // fused codes, 0: not fused
    u_int32_t raw;
    // data is the value the library reports; the others are the results of the single formulas. A
    // 0 may just mean that the formula does not apply, so these are compared only where
    // valid_fields has their bit.
    int data, generic, calib, hybrid, adaptive;
    // Bit 1 stands for generic, 2 for calibrated, 4 for hybrid and 8 for adaptive: 3 is a
    // calibrated reading on most kinds, 15 one with the hybrid and adaptive results too.
    u_int8_t valid_fields;
};

class Formula : public Thermal, public ::testing::WithParamInterface<TempCase> {};

TEST_P(Formula, RawCodeToDegrees) {
    const TempCase& c = GetParam();
    open_kind(c.personality, c.rev);
    const dd::Diode d = static_cast<dd::Diode>(c.diode);
    if (c.f25 || c.f70) dd::set_fuses(*dev, d, c.f25, c.f70);
    dd::set_raw(*dev, d, c.raw);
    dm = dm_open(mf);
    ASSERT_NE(dm, nullptr) << err();
    // The fuses take effect once td_check_fusing has read them into the handle, so it must run
    // before the reading. Unfused cases skip it.
    if (c.f25 || c.f70) td_check_fusing(dm->temp_dev);
    const td_data r = read_one(c.diode);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.data_valid, 1);
    EXPECT_EQ(r.valid_fields, c.valid_fields);
    // The field carries the mask bit itself, so a calibrated reading has 2 here and not 1.
    EXPECT_EQ(r.calibrated, c.valid_fields & 2);
    const struct {
        u_int8_t bit;
        int got, want;
    } results[] = {{1, r.generic_temp, c.generic},
                   {2, r.calib_temp, c.calib},
                   {4, r.hybrid_temp, c.hybrid},
                   {8, r.adaptive_temp, c.adaptive}};
    for (const auto& x : results) {
        if (c.valid_fields & x.bit) {
            EXPECT_EQ(x.got, x.want) << "formula type " << int(x.bit);
        }
    }
    // The mode flags start at the opposite of what is expected, so a query that leaves them
    // unwritten fails. It takes a position, hence index_of, and must agree with the direct reading
    // above.
    int temp = 0, temp_mode = 0, prot = 1;
    ASSERT_EQ(dm_read_diode(dm, index_of(dm, c.diode), &temp, &temp_mode, &prot), DM_RES_OK) << err();
    EXPECT_EQ(temp, c.data);
    EXPECT_EQ(temp_mode, 1);
    EXPECT_EQ(prot, 0);
}

// Results are cut toward zero: 75.61 becomes 75. Which formula ends up in data depends on the
// kind: for code 440 on vexor-b0 the generic gives 44, the calibrated 83 and the hybrid 116, and
// the hybrid is reported; on fenn the calibrated value is reported unless it strays too far from
// the generic one.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Formula,
    ::testing::Values(
        // trunc(511 x -0.5336 + 365) = trunc(92.33)
        TempCase{"vexor_ib1", "vexor", -1, TD_IB1, 0, 0, 0x1ff, 92, 92, 0, 0, 0, 1},
        // 600 x -0.512 + 382.808 = 75.61
        TempCase{"vexor_b0_tgu", "vexor-b0", -1, TD_TGU, 0, 0, 600, 75, 75, 0, 0, 0, 1},
        // 300 x -0.772 + 384.292 = 152.69
        TempCase{"vexor_b0_ib2", "vexor-b0", -1, TD_IB2, 0, 0, 300, 152, 152, 0, 0, 0, 1},
        // (440 - 700) x 45 / (500 - 700) + 25 = 83.5; above 70 the hybrid
        // 70 - 0.772 x (440 - 500) = 116.32; adaptive 116.32 - 5.
        TempCase{"vexor_b0_ib1_calibrated_hot", "vexor-b0", -1, TD_IB1, 700, 500, 440, 116, 44, 83, 116, 111, 15},
        // (560 - 700) x 45 / -200 + 25 = 56.5: below 70 no hybrid; adaptive loses 1.
        TempCase{"vexor_b0_ib1_calibrated_warm", "vexor-b0", -1, TD_IB1, 700, 500, 560, 56, -48, 56, 56, 55, 15},
        // The adaptive bands meet at 80: raw 487 gives the hybrid 70 + 0.772 x 13
        // = 80.04, which loses 3; raw 488 the hybrid 79.26, which loses 1.
        TempCase{"vexor_b0_ib1_adaptive_just_above_80", "vexor-b0", -1, TD_IB1, 700, 500, 487, 80, 8, 72, 80, 77, 15},
        TempCase{"vexor_b0_ib1_adaptive_just_below_80", "vexor-b0", -1, TD_IB1, 700, 500, 488, 79, 7, 72, 79, 78, 15},
        // 600 x -0.515 + 384.6 = 75.6
        TempCase{"kurren_cluster1", "kurren", -1, TD_CLUSTER1, 0, 0, 600, 75, 75, 0, 0, 0, 1},
        TempCase{"kurren_yu", "kurren", -1, TD_MISC, 0, 0, 600, 75, 75, 0, 0, 0, 1},
        TempCase{"trelle_tgu", "trelle", -1, TD_TGU, 0, 0, 600, 75, 75, 0, 0, 0, 1},
        // 300 x -0.7725 + 384.6 = 152.85
        TempCase{"trelle_s0pe", "trelle", -1, TD_S0PE, 0, 0, 300, 152, 152, 0, 0, 0, 1},
        TempCase{"trelle_yu", "trelle", -1, TD_MISC, 0, 0, 300, 152, 152, 0, 0, 0, 1},
        // 373 - 300 x 0.3271484375 = 274.86; revision 0: 373 - 300 x 0.3138021 = 278.86
        TempCase{"gorv_yu", "gorv", -1, TD_MISC, 0, 0, 300, 274, 274, 0, 0, 0, 1},
        TempCase{"gorv_yu_revision_0", "gorv", 0, TD_MISC, 0, 0, 300, 278, 278, 0, 0, 0, 1},
        // 362 - 1200 x 0.2353515625 = 79.58
        TempCase{"gorv_tgu", "gorv", -1, TD_TGU, 0, 0, 1200, 79, 79, 0, 0, 0, 1},
        // (1300 - 1440) x 45 / (1250 - 1440) + 25 = 58.16; generic 56.04
        TempCase{"gorv_tgu_calibrated", "gorv", -1, TD_TGU, 1440, 1250, 1300, 58, 56, 58, 0, 0, 3},
        // Revision 0 yu: 60 x (900 - 0.75 x 1400) / (1230 - 1400) + 25 = 77.94; generic 90.58
        TempCase{"gorv_yu_revision_0_calibrated", "gorv", 0, TD_MISC, 1400, 1230, 900, 77, 90, 77, 0, 0, 3},
        // -244.5 + 378 = 133.5
        TempCase{"fenn_tgu", "fenn", -1, TD_TGU, 0, 0, 1000, 133, 133, 0, 0, 0, 1},
        // 1200 x -0.2445 + 378 = 84.6
        TempCase{"lomar_iop", "lomar", -1, TD_IOP, 0, 0, 1200, 84, 84, 0, 0, 0, 1},
        // (1300 - 1400) x 45 / (1200 - 1400) + 25 = 47.5; generic 60.15
        TempCase{"fenn_tgu_calibrated", "fenn", -1, TD_TGU, 1400, 1200, 1300, 47, 60, 47, 0, 0, 3},
        // Below 25 degrees the quotient is negative: (1450 - 1400) x 45 / -200 =
        // -11.25, so 13.75 and not the 14 that an integer division would give.
        TempCase{"fenn_tgu_calibrated_below_25", "fenn", -1, TD_TGU, 1400, 1200, 1450, 13, 23, 13, 0, 0, 3},
        // Calibrated 160 is more than 20 from the generic 182.4: the generic value stands.
        TempCase{"fenn_tgu_calibration_far_off", "fenn", -1, TD_TGU, 1400, 1200, 800, 182, 182, 160, 0, 0, 3},
        // Fuses whose difference has the wrong sign, or none, calibrate nothing.
        TempCase{"fenn_tgu_fuses_wrong_sign", "fenn", -1, TD_TGU, 1200, 1400, 1300, 60, 60, 0, 0, 0, 1},
        TempCase{"fenn_tgu_fuses_equal", "fenn", -1, TD_TGU, 1300, 1300, 1300, 60, 60, 0, 0, 0, 1},
        TempCase{"brask_yu", "brask", -1, TD_MISC, 0, 0, 1000, 133, 133, 0, 0, 0, 1},
        // (1300 - 1400) x 45 / (1250 - 1400) + 25 = 55: fuses near 25 and 70 degrees.
        TempCase{"brask_yu_calibrated", "brask", -1, TD_MISC, 1400, 1250, 1300, 55, 60, 55, 0, 0, 3},
        // (1405 - 1400) x 45 / -150 + 25 = 23.5; an integer division gives 24.
        TempCase{"brask_yu_calibrated_below_25", "brask", -1, TD_MISC, 1400, 1250, 1405, 23, 34, 23, 0, 0, 3},
        // Fuses far from their temperatures: only the bare calibrated result
        // uses them, (1300 - 1000) x 45 / (900 - 1000) + 25 = -110.
        TempCase{"brask_iop_implausible_fuses", "brask", -1, TD_IOP, 1000, 900, 1300, 60, 60, -110, 0, 0, 3}),
    [](const auto& info) { return dmtest::case_name(info); });

// ---- what a reading holds, per register layout ----

TEST_F(Thermal, NewLayoutWithAThresholdSetShowsTheThreshold) {
    open_dm("fenn");
    const u_int32_t d = base(TD_TGU);
    // The bit works in reverse: clear means the threshold is on. The code in the reading's field
    // then belongs to the threshold, so data stays 0 and invalid, and 1137 comes back as 100
    // degrees.
    dev->poke(d, dev->peek(d) & ~(1u << 8));  // threshold on
    dd::set_raw(*dev, dd::TGU, 1137);
    td_data r = read_one(TD_TGU);
    EXPECT_EQ(r.thresh_en, 1);
    EXPECT_EQ(r.data, 0);
    EXPECT_EQ(r.data_valid, 0);
    EXPECT_EQ(r.threshold, 100);  // trunc(1137 x -0.2445 + 378) = trunc(100.0035)
    EXPECT_EQ(r.shutdown_en, 0);
    int temp = 0, tm = 1, pm = 0;
    // Temperature mode is off and protect mode on, and the manager returns the threshold in place
    // of a temperature.
    ASSERT_EQ(dm_read_diode(dm, 0, &temp, &tm, &pm), DM_RES_OK);
    EXPECT_EQ(tm, 0);
    EXPECT_EQ(pm, 1);
    EXPECT_EQ(temp, 100);
    dev->poke(dd::kShutdownWord, 1u << 19);  // tgu's fatal shutdown
    EXPECT_EQ(read_one(TD_TGU).shutdown_en, 1);
    // The shutdown bit in the shared word is still set; shutdown_en drops because it needs the
    // threshold as well.
    dev->poke(d, dev->peek(d) | 1u << 8);  // threshold off: nothing to shut down on
    EXPECT_EQ(read_one(TD_TGU).shutdown_en, 0);
}

TEST_F(Thermal, GorvYuShutdownStandsOnTheFusedThreshold) {
    open_dm("gorv");
    dev->poke(dd::kShutdownWord, 1u << 21);
    dev->poke(dd::kFusedThreshold, 500);
    EXPECT_EQ(read_one(TD_MISC).shutdown_en, 1);
    // The shutdown bit stays set from above, so only the fused threshold changes the result.
    // 0xfffff800 has ones in bits 31..11 and zero in the code itself, which shows that the upper
    // bits do not count as a threshold.
    dev->poke(dd::kFusedThreshold, 0xfffff800u);  // bits 10..0 clear
    EXPECT_EQ(read_one(TD_MISC).shutdown_en, 0);
}

TEST_F(Thermal, NewLayoutValidityVoltageAndExtremes) {
    open_dm("fenn");
    const u_int32_t d = base(TD_TGU);
    // The word holds a usable code but not its valid bit, so neither data_valid nor a formula bit
    // may be set.
    dev->poke(d + 8, 1000);  // valid bit 11 clear
    td_data r = read_one(TD_TGU);
    EXPECT_EQ(r.data_valid, 0);
    EXPECT_EQ(r.valid_fields, 0);
    // The codes fall as the temperature rises, so the minimum temperature has the larger code,
    // 1400, and the maximum the smaller, 1200.
    dd::set_min_max(*dev, dd::TGU, 1400, 1200);
    r = read_one(TD_TGU);
    EXPECT_EQ(r.min_data, 35);             // 1400 x -0.2445 + 378 = 35.7
    EXPECT_EQ(r.max_data, 84);             // 84.6
    dev->poke(d, dev->peek(d) | 2u << 4);  // source: VDD core 0
    dd::set_raw(*dev, dd::TGU, 1000);
    r = read_one(TD_TGU);
    // With a voltage source the same code goes through the volt factor: 1000 x 0.001172 = 1.172
    // volts, cut to 1. The extremes use that factor too, so they are no longer degrees.
    EXPECT_EQ(r.src, TD_VDD_CORE0);
    EXPECT_EQ(r.data, 1);      // trunc(1000 x 0.001172)
    EXPECT_EQ(r.min_data, 1);  // 1400 x 0.001172 = 1.64
    int temp = 5, tm = 1, pm = 1;
    ASSERT_EQ(dm_read_diode(dm, 0, &temp, &tm, &pm), DM_RES_OK);
    EXPECT_EQ(tm, 0);
    EXPECT_EQ(pm, 0);
    EXPECT_EQ(temp, 0) << "outside temperature mode the threshold is reported";
    dev->poke(d, 0);
    EXPECT_EQ(read_one(TD_TGU).active, 0);
}

TEST_F(Thermal, OldLayoutFields) {
    open_dm("trelle");
    const u_int32_t d = base(TD_S0PE);
    // In this layout the threshold code and the shutdown enable share the word at +12, and bit 6
    // of the first word turns the threshold on when set, the opposite sense to bit 8 of the new
    // layout. Reading and threshold have separate words, so both are present at once.
    dev->poke(d + 12, 368 | 1u << 10);
    dev->poke(d, dev->peek(d) | 1u << 6);
    dd::set_min_max(*dev, dd::S0PE, 400, 300);
    td_data r = read_one(TD_S0PE);
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(r.thresh_en, 1);
    EXPECT_EQ(r.threshold, 100);  // 368 x -0.7725 + 384.6 = 100.32
    EXPECT_EQ(r.shutdown_en, 1);
    EXPECT_EQ(r.max_data, 152);  // code 300
    EXPECT_EQ(r.min_data, 75);   // code 400
    EXPECT_EQ(r.data_valid, 1);
    // The source field is in the word at +24 from bit 3 upward, not in the first word as in the
    // new layout.
    dev->poke(d + 24, 2u << 3);  // source: VDD core 0
    dd::set_raw(*dev, dd::S0PE, 1000);
    r = read_one(TD_S0PE);
    EXPECT_EQ(r.src, TD_VDD_CORE0);
    EXPECT_EQ(r.data, 1);  // trunc(1000 x 0.001342)
    // The tgu never measures a voltage and has no extremes.
    dev->poke(base(TD_TGU) + 24, 2u << 3);
    r = read_one(TD_TGU);
    EXPECT_EQ(r.src, TD_TEMP);
    EXPECT_EQ(r.min_data, 0);
    EXPECT_EQ(r.max_data, 0);
}

TEST_F(Thermal, OldLayoutValidityFromThePllWords) {
    open_dm("vexor-b0");
    // This layout takes validity from the PLL words and not from a bit beside the code. Clearing
    // the word of one PLL invalidates its own diode; on kurren the word at +16 plays that part,
    // and cluster 1 stays valid.
    dev->poke(dd::pll_base(dev->personality().kind, dd::IB1), 0);
    td_data r = read_one(TD_IB1);
    EXPECT_EQ(r.data_valid, 0);
    EXPECT_EQ(r.valid_fields, 0);
    dm_close(dm);
    open_dm("kurren");
    dev->poke(dd::pll_base(dev->personality().kind, dd::CLUSTER4) + 16, 0);
    EXPECT_EQ(read_one(TD_CLUSTER4).data_valid, 0);
    EXPECT_EQ(read_one(TD_CLUSTER1).data_valid, 1);
    EXPECT_EQ(read_one(TD_MISC).data_valid, 1) << "yu has no PLL";
}

TEST_F(Thermal, VexorActiveNeedsBothPowerBits) {
    open_dm("vexor");
    // 0x4 has bit 2 alone and 0xc has bits 3 and 2, in the word 8 bytes before the diode's base.
    // One of the two is not enough.
    dev->poke(base(TD_IB2) - 8, 0x4);
    EXPECT_EQ(read_one(TD_IB2).active, 0);
    dev->poke(base(TD_IB2) - 8, 0xc);
    EXPECT_EQ(read_one(TD_IB2).active, 1);
}

TEST_F(Thermal, ReadingAllDiodesAndFailures) {
    open_dm("trelle");
    int n = 0;
    const td_data* all = td_diode_read(dm->temp_dev, TD_ALL_DIODES, &n, 0);
    ASSERT_NE(all, nullptr);
    // An ASSERT, because the loop below indexes six records.
    ASSERT_EQ(n, 6);
    const td_diode_id_t order[] = {TD_TGU, TD_MISC, TD_S0PE, TD_S0PI, TD_S1PE, TD_S1PI};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(all[i].id, order[i]) << i;
    EXPECT_EQ(td_diode_read(dm->temp_dev, TD_IB1, &n, 0), nullptr) << "no such diode";
    // S1PE is fifth in the reading order, so four diodes have been read well by then. The whole
    // reading must still fail instead of returning a partial set.
    dev->fail_address(base(TD_S1PE) + 8, EIO);
    EXPECT_EQ(td_diode_read(dm->temp_dev, TD_ALL_DIODES, &n, 0), nullptr);
    char want[100];
    snprintf(want, sizeof want, "cr read (0x%08x) failed: Input/output error (5)", base(TD_S1PE) + 8);
    EXPECT_STREQ(td_err_str, want);
    int temp = 0, a = 0, b = 0;
    // Index 0 is the tgu, whose own registers are fine, yet the query fails: the manager reads the
    // whole set of diodes and then picks one.
    EXPECT_EQ(dm_read_diode(dm, 0, &temp, &a, &b), DM_RES_THERM_ERR);
    EXPECT_EQ(err(), std::string("Failed to get temp: ") + want);
    dev->clear_faults();
    // The valid positions are 0 to 5, so 6 is the first outside. The faults are lifted beforehand,
    // so the reading itself succeeds and the index check is what fails.
    EXPECT_EQ(dm_read_diode(dm, 6, &temp, &a, &b), DM_RES_THERM_ERR);
    EXPECT_EQ(err(), "Failed to get temp: diode index 6 out of range");
}

TEST_F(Thermal, OpeningTheLibrary) {
    open_device("pallo");
    EXPECT_EQ(td_opend(mf), nullptr);
    EXPECT_STREQ(td_err_str, "unknown or unsupported device: id 00006274 revision 000000a0");
    EXPECT_EQ(td_opend(nullptr), nullptr);
    EXPECT_STREQ(td_err_str, "mfile argument is null (td_opend)");
    EXPECT_EQ(td_opend_manual(DeviceDremm), nullptr);
    EXPECT_STREQ(td_err_str, "illegal device type (td_opend_manual)");
    EXPECT_EQ(td_get_diode_cnt_noqdt(DeviceGorv, TD_ALL_DIODES), 4);
    EXPECT_EQ(td_get_diode_cnt_noqdt(DeviceBrask, TD_ALL_DIODES), 3);
    // A kind without diodes gives a count of 0, not an error code. The count on a null handle
    // below is also 0, so there the error text is what tells the two apart.
    EXPECT_EQ(td_get_diode_cnt_noqdt(DeviceMarlo, TD_ALL_DIODES), 0);
    EXPECT_EQ(td_get_diode_cnt_noqdt(DeviceGorv, TD_TGU), 1);
    EXPECT_EQ(td_get_diode_cnt(nullptr, TD_ALL_DIODES), 0);
    EXPECT_STREQ(td_err_str, "device argument is null (td_get_diode_cnt)");
    EXPECT_STREQ(td_diode_id2str(nullptr, TD_MISC), "yu");
    EXPECT_STREQ(td_diode_id2str(nullptr, TD_ALL_DIODES), "all diodes");
    EXPECT_STREQ(td_diode_id2str(nullptr, TD_IOPX), "iopx");
    EXPECT_STREQ(td_err2str(TDW_DEVICE_NOTSUPPORTS), "device does not support this operation");
    EXPECT_STREQ(td_err2str(TDE_CR), "cr-space error");
    // Opened by device type, the handle knows its diodes but has no device to read, and the read
    // is refused before the null count pointer matters.
    td_device_t h = td_opend_manual(DeviceGorv);
    EXPECT_EQ(td_diode_read(h, TD_TGU, nullptr, 0), nullptr) << "a handle without a device reads nothing";
    EXPECT_STREQ(td_err_str, "device argument is null (td_diode_read)");
    // Takes the address of the handle, so that the caller's copy becomes null.
    td_closed(&h);
    EXPECT_EQ(h, nullptr);
}

// ---- inverse formulas: thresholds ----

struct ThresholdCase {
    const char* name;
    const char* personality;
    td_diode_id_t diode;
    u_int32_t f25, f70;
    u_int32_t voltage_src;  // 0: temperature
    float value;
    u_int32_t offset, start, len;  // where the code goes, from the diode's base
    u_int32_t raw;
};

class Threshold : public Thermal, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(Threshold, DegreesToTheRawCode) {
    const ThresholdCase& c = GetParam();
    open_device(c.personality);
    const dd::Diode d = static_cast<dd::Diode>(c.diode);
    if (c.f25 || c.f70) dd::set_fuses(*dev, d, c.f25, c.f70);
    const u_int32_t b = base(c.diode);
    const dd::Layout layout = dd::layout_of(dev->personality().kind);
    // The source must be in the registers before the threshold is set, because the conversion
    // depends on it. The two layouts keep it in different places: bits 7..4 of the first word, or
    // from bit 3 of the word at +24.
    if (c.voltage_src) {
        if (layout == dd::Layout::New) dev->poke(b, dev->peek(b) | c.voltage_src << 4);
        if (layout == dd::Layout::Old) dev->poke(b + 24, c.voltage_src << 3);
    }
    dm = dm_open(mf);
    ASSERT_NE(dm, nullptr) << err();
    if (c.f25 || c.f70) td_check_fusing(dm->temp_dev);
    ASSERT_EQ(td_enable_threshold(dm->temp_dev, c.diode, c.value, 0), TD_SUCCESS) << td_err_str;
    EXPECT_EQ(field(b + c.offset, static_cast<int>(c.start), static_cast<int>(c.len)), c.raw);
    // Turning the threshold on looks different in each layout: bit 8 cleared, bit 6 set, or in the
    // A2D block thermal_protect_en set together with measure mode 0.
    switch (layout) {
        case dd::Layout::New:
            EXPECT_EQ(field(b, 8, 1), 0u) << "threshold on";
            break;
        case dd::Layout::Old:
            EXPECT_EQ(field(b, 6, 1), 1u) << "threshold on";
            break;
        case dd::Layout::A2d: {
            const devsim::a2d::Block blk = devsim::a2d::read(*dev, b);
            EXPECT_EQ(blk.thermal_protect_en, 1u);
            EXPECT_EQ(blk.measure_mode, 0u);
            break;
        }
        default:
            break;
    }
    // Apart from the old layout, yu's threshold is kept twice, in its own field and in the fused
    // threshold word. Both must get the same code, since reading yu's threshold or shutdown
    // consults the second.
    if (c.diode == TD_MISC && layout != dd::Layout::Old) {
        EXPECT_EQ(field(dd::kFusedThreshold, 0, 11), c.raw) << "yu's fused threshold follows";
    }
}

// The calibrated rows solve the forward formula for the code. Putting 366.67 back gives (366.67 -
// 700) x 45 / (500 - 700) + 25 = 100 degrees. The code is cut to an integer, and since codes fall
// with heat, the stored 366 stands for 100.15 degrees.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Threshold,
    ::testing::Values(
        // trunc(100 x -4.09 + 1546.0124)
        ThresholdCase{"fenn_tgu", "fenn", TD_TGU, 0, 0, 0, 100, 8, 0, 11, 1137},
        ThresholdCase{"lomar_iop", "lomar", TD_IOP, 0, 0, 0, 100, 8, 0, 11, 1137},
        // 100 x -4.255 + 1540.426 = 1114.9
        ThresholdCase{"gorv_tgu", "gorv", TD_TGU, 0, 0, 0, 100, 8, 0, 11, 1114},
        ThresholdCase{"gorv_cluster8", "gorv", TD_CLUSTER8, 0, 0, 0, 100, 8, 0, 11, 1114},
        // 100 x -3.0581 + 1140.67 = 834.86
        ThresholdCase{"gorv_yu", "gorv", TD_MISC, 0, 0, 0, 100, 8, 0, 11, 834},
        // Only the 70-degree fuse: 800 + (100 - 70) / -0.3019 = 700.6
        ThresholdCase{"gorv_yu_fused_at_70_only", "gorv", TD_MISC, 0, 800, 0, 100, 8, 0, 11, 700},
        // 100 x -1.2945 + 497.865 = 368.4
        ThresholdCase{"trelle_s0pe", "trelle", TD_S0PE, 0, 0, 0, 100, 12, 0, 10, 368},
        // 100 x -1.94 + 746.8 = 552.8
        ThresholdCase{"trelle_tgu", "trelle", TD_TGU, 0, 0, 0, 100, 12, 0, 10, 552},
        ThresholdCase{"kurren_cluster4", "kurren", TD_CLUSTER4, 0, 0, 0, 100, 12, 0, 10, 552},
        // 100 x -1.2953 + 497.789 = 368.26; tgu 100 x -1.9531 + 747.67 = 552.36
        ThresholdCase{"vexor_b0_ib1", "vexor-b0", TD_IB1, 0, 0, 0, 100, 12, 0, 10, 368},
        ThresholdCase{"vexor_b0_tgu", "vexor-b0", TD_TGU, 0, 0, 0, 100, 12, 0, 10, 552},
        // (100 x (500 - 700) - 25 x 500 + 70 x 700) / 45 = 366.7
        ThresholdCase{"vexor_b0_ib1_calibrated", "vexor-b0", TD_IB1, 700, 500, 0, 100, 12, 0, 10, 366},
        // Volts: x 853.242321 (new layout), x 745.156 (old layout)
        ThresholdCase{"fenn_tgu_volts", "fenn", TD_TGU, 0, 0, 2, 1.0f, 8, 0, 11, 853},
        ThresholdCase{"trelle_s0pe_volts", "trelle", TD_S0PE, 0, 0, 2, 1.0f, 12, 0, 10, 745},
        // Brask: trunc((378 - 100) x 4.08998) into protect_value (word 6)
        ThresholdCase{"brask_yu", "brask", TD_MISC, 0, 0, 0, 100, 24, 0, 11, 1137},
        // (-25 x 1250 + (1250 - 1400) x 100 + 70 x 1400) / 45 = 1150
        ThresholdCase{"brask_iop_calibrated", "brask", TD_IOP, 1400, 1250, 0, 100, 24, 0, 11, 1150}),
    [](const auto& info) { return dmtest::case_name(info); });

// A value whose code the threshold field cannot hold is refused before
// anything is written (cut to the field, -200 degrees would program a
// shutdown threshold near -100 degrees).
struct RangeCase {
    const char* name;
    const char* personality;
    td_diode_id_t diode;
    u_int32_t voltage_src;
    float value;
};

class ThresholdRange : public Thermal, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ThresholdRange, RefusedWithoutAWrite) {
    const RangeCase& c = GetParam();
    open_device(c.personality);
    // Writes the source in the new layout's place, which suits the one voltage case, on fenn. A
    // voltage case for another layout would need its own branch here.
    if (c.voltage_src) dev->poke(base(c.diode), dev->peek(base(c.diode)) | c.voltage_src << 4);
    dm = dm_open(mf);
    ASSERT_NE(dm, nullptr);
    // Opening may write registers of its own; clearing the log afterwards leaves the writes of the
    // refused call alone to be counted.
    dev->clear_log();
    // The last argument asks for the shutdown as well, so an accepted value would also have
    // touched the shutdown word.
    EXPECT_EQ(td_enable_threshold(dm->temp_dev, c.diode, c.value, 1), TDE_INV_ARG);
    EXPECT_EQ(writes(), 0u);
    EXPECT_NE(std::string(td_err_str).find("outside the range"), std::string::npos) << td_err_str;
}

// The limits are 0 and the largest code of the field: 2047 for the 11-bit fields of fenn and
// brask, 1023 for the 10-bit ones of trelle and kurren. 1037.8 is just over the second.
INSTANTIATE_TEST_SUITE_P(Kinds, ThresholdRange,
                         ::testing::Values(RangeCase{"fenn_minus_200", "fenn", TD_TGU, 0, -200},           // code 2364
                                           RangeCase{"fenn_400", "fenn", TD_TGU, 0, 400},                  // code -90
                                           RangeCase{"fenn_3_volts", "fenn", TD_TGU, 2, 3.0f},             // code 2559
                                           RangeCase{"trelle_400", "trelle", TD_S0PE, 0, 400},             // code -19.9
                                           RangeCase{"kurren_minus_150", "kurren", TD_CLUSTER1, 0, -150},  // 1037.8
                                           RangeCase{"brask_minus_200", "brask", TD_MISC, 0, -200}),       // 2364
                         [](const auto& info) { return dmtest::case_name(info); });

// ---- control sequences ----

TEST_F(Thermal, NewLayoutThresholdSequenceAndItsWaits) {
    open_dm("lomar");
    const u_int32_t d = base(TD_IOP);
    ASSERT_EQ(td_enable_threshold(dm->temp_dev, TD_IOP, 100, 1), TD_SUCCESS);
    // sleeps() keeps growing through the test: two waits for enabling, then a third entry after
    // disabling.
    EXPECT_EQ(sleeps(), (std::vector<u_int64_t>{10000, 10000}));
    EXPECT_EQ(dev->peek(dd::kShutdownWord), 1u << 18 | 1u << 14) << "iop's fatal and GPIO shutdown";
    ASSERT_EQ(td_disable_threshold(dm->temp_dev, TD_IOP), TD_SUCCESS);
    EXPECT_EQ(sleeps(), (std::vector<u_int64_t>{10000, 10000, 10000}));
    EXPECT_EQ(dev->peek(dd::kShutdownWord), 0u);
    EXPECT_EQ(field(d, 8, 1), 1u) << "threshold off";
}

TEST_F(Thermal, OldLayoutThresholdSequence) {
    open_dm("trelle");
    const u_int32_t d = base(TD_S1PI);
    ASSERT_EQ(td_enable_threshold(dm->temp_dev, TD_S1PI, 100, 1), TD_SUCCESS);
    // The code and the shutdown bit land in one word, 368 with bit 10. Enabling needs no wait in
    // this layout, while disabling waits once.
    EXPECT_EQ(dev->peek(d + 12), 368u | 1u << 10);
    EXPECT_TRUE(sleeps().empty());
    ASSERT_EQ(td_disable_threshold(dm->temp_dev, TD_S1PI), TD_SUCCESS);
    EXPECT_EQ(field(d + 12, 10, 1), 0u);
    EXPECT_EQ(field(d, 6, 1), 0u);
    EXPECT_EQ(sleeps(), (std::vector<u_int64_t>{10000}));
    // TD_ALL_DIODES must reach all six, the tgu included. The earlier disabling of S1PI cleared
    // its bit 6, so finding it set again proves this call.
    EXPECT_EQ(td_enable_threshold(dm->temp_dev, TD_ALL_DIODES, 100, 0), TD_SUCCESS);
    for (td_diode_id_t id : {TD_TGU, TD_MISC, TD_S0PE, TD_S0PI, TD_S1PE, TD_S1PI}) {
        EXPECT_EQ(field(base(id), 6, 1), 1u) << id;
    }
}

TEST_F(Thermal, VexorHasNoThresholds) {
    open_dm("vexor");
    // vexor answers its control calls with warnings and not errors. Activation uses
    // TDW_UNSUPPORTED, the others TDW_DEVICE_NOTSUPPORTS, and a null handle is an invalid
    // argument.
    EXPECT_EQ(td_enable_threshold(dm->temp_dev, TD_IB1, 100, 0), TDW_DEVICE_NOTSUPPORTS);
    EXPECT_EQ(td_disable_threshold(dm->temp_dev, TD_IB1), TDW_DEVICE_NOTSUPPORTS);
    EXPECT_EQ(td_diode_activate(dm->temp_dev, TD_ALL_DIODES), TDW_UNSUPPORTED);
    EXPECT_EQ(td_select_data_src(dm->temp_dev, TD_IB1, TD_TEMP), TDW_DEVICE_NOTSUPPORTS);
    EXPECT_EQ(td_enable_threshold(nullptr, TD_IB1, 100, 0), TDE_INV_ARG);
}

TEST_F(Thermal, DataSourceSelection) {
    open_dm("gorv");
    const u_int32_t d = base(TD_TGU);
    // Two fields of the second word are filled beforehand: 5 in bits 12..10 and 3 in bits 9..7. A
    // SerDes source replaces the second and must keep the first; going back to temperature clears
    // both, along with the source.
    dev->poke(d + 4, 5u << 10 | 3u << 7);
    ASSERT_EQ(td_select_data_src(dm->temp_dev, TD_TGU, TD_VDD_SERDES), TD_SUCCESS);
    EXPECT_EQ(field(d, 4, 4), 6u);
    EXPECT_EQ(field(d + 4, 7, 3), 2u);
    EXPECT_EQ(field(d + 4, 10, 3), 5u) << "kept for a SerDes source";
    ASSERT_EQ(td_select_data_src(dm->temp_dev, TD_TGU, TD_TEMP), TD_SUCCESS);
    EXPECT_EQ(field(d, 4, 4), 0u);
    EXPECT_EQ(field(d + 4, 7, 3), 0u);
    EXPECT_EQ(field(d + 4, 10, 3), 0u);
    dm_close(dm);
    dm = nullptr;
    // The revision has to be in the id word before the manager opens, so the device and the
    // manager are opened in separate steps here.
    open_kind("gorv", 0);
    dm = dm_open(mf);
    ASSERT_EQ(td_select_data_src(dm->temp_dev, TD_MISC, TD_TEMP), TD_SUCCESS);
    // The source setting in bits 9..7 depends on the revision: yu of revision 0 needs 1 there for
    // temperature, where the tgu above got 0.
    EXPECT_EQ(field(base(TD_MISC) + 4, 7, 3), 1u) << "yu of revision 0";
    dm_close(dm);
    open_dm("trelle");
    ASSERT_EQ(td_select_data_src(dm->temp_dev, TD_S0PI, TD_VSS_CORE1), TD_SUCCESS);
    EXPECT_EQ(field(base(TD_S0PI) + 24, 3, 5), 5u);
    EXPECT_EQ(td_select_data_src(dm->temp_dev, TD_TGU, TD_VSS_CORE1), TDW_DEVICE_NOTSUPPORTS);
    dm_close(dm);
    open_dm("kurren");
    // kurren has no source to select, so even temperature, which its diodes do measure, is
    // refused.
    EXPECT_EQ(td_select_data_src(dm->temp_dev, TD_ALL_DIODES, TD_TEMP), TDW_DEVICE_NOTSUPPORTS);
    EXPECT_EQ(td_select_data_src(dm->temp_dev, TD_CLUSTER1, TD_TEMP), TDW_DEVICE_NOTSUPPORTS);
}

TEST_F(Thermal, ActivationChoosesTheClockSelect) {
    open_dm("gorv");
    const u_int32_t tgu = base(TD_TGU), c2 = base(TD_CLUSTER2);
    const u_int32_t lock = dd::pll0_lock_word(dev->personality().kind);
    // 0xe has the active bit clear and the three bits above it set; activation must turn this into
    // 1. The clock select in bits 12..10 is checked separately, because for the tgu it follows the
    // lock of PLL 0: 1 when locked, 0 when not.
    dev->poke(tgu, 0xe);  // bits 3..1 set, inactive
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_TGU), TD_SUCCESS);
    EXPECT_EQ(field(tgu, 0, 4), 1u) << "active, bits 3..1 clear";
    EXPECT_EQ(field(tgu, 10, 3), 1u) << "PLL 0 locked";
    dev->poke(lock, 0);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_TGU), TD_SUCCESS);
    EXPECT_EQ(field(tgu, 10, 3), 0u);
    // Other diodes switch clocks while their data is not valid.
    dev->poke(c2 + 8, 0);
    // Starts from clock 1 with invalid data. Activating twice gives 5 and then 1 again: the select
    // alternates between two clocks until a reading becomes valid, after which it must stay.
    dev->poke(c2, 1u << 10);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_CLUSTER2), TD_SUCCESS);
    EXPECT_EQ(field(c2, 10, 3), 5u);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_CLUSTER2), TD_SUCCESS);
    EXPECT_EQ(field(c2, 10, 3), 1u);
    dev->poke(c2 + 8, 1u << 11);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_CLUSTER2), TD_SUCCESS);
    EXPECT_EQ(field(c2, 10, 3), 1u) << "kept while valid";
    // yu ends at 0 whatever it held before; 7 is a value that activation would not choose, so
    // leaving the field alone would show.
    dev->poke(base(TD_MISC), 7u << 10);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_MISC), TD_SUCCESS);
    EXPECT_EQ(field(base(TD_MISC), 10, 3), 0u);
    // td_clock_sel overrides the choice above: 2 forces select 5, and 1 forces select 1 even on
    // yu, which otherwise gets 0.
    td_clock_sel = 2;
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_TGU), TD_SUCCESS);
    EXPECT_EQ(field(tgu, 10, 3), 5u) << "forced";
    td_clock_sel = 1;
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_MISC), TD_SUCCESS);
    EXPECT_EQ(field(base(TD_MISC), 10, 3), 1u);
    // The override is a global variable, shared with the other tests in this program, so it goes
    // back to 0, the automatic choice.
    td_clock_sel = 0;
}

TEST_F(Thermal, OldLayoutActivation) {
    open_dm("trelle");
    const u_int32_t yu = base(TD_MISC);
    // All eleven low bits are set, so kept and cleared bits can be told apart: 0x7ff becomes
    // 0x6f1, with bits 8 and 3..1 cleared.
    dev->poke(yu, 0x7ff);
    dev->poke(yu + 24, 7u << 3);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_MISC), TD_SUCCESS);
    EXPECT_EQ(dev->peek(yu), 0x640u | 0xb1u) << "bits 10, 9 and 6 kept; 7, 5, 4, 0 set";
    EXPECT_EQ(field(yu + 24, 3, 5), 0u) << "measures temperature";
    // For the tgu, 0x1ff becomes 0xe1: bit 4, set for yu, is cleared here. Its source cannot be
    // selected, and that refusal must not turn the activation into a failure.
    dev->poke(base(TD_TGU), 0x1ff);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_TGU), TD_SUCCESS) << "fixed source is no failure";
    EXPECT_EQ(dev->peek(base(TD_TGU)), 0x40u | 0xa1u);
}

TEST_F(Thermal, PllPowerUp) {
    open_dm("gorv");
    const u_int32_t pll = dev->peek(0xf0200);
    // Sets the power-down bit on top of the word's starting value. Getting exactly that value back
    // shows that the activation cleared this bit and nothing else.
    dev->poke(0xf0200, pll | 1u << 4);
    ASSERT_EQ(td_activate_pll(dm->temp_dev, TD_TGU), TD_SUCCESS);
    EXPECT_EQ(dev->peek(0xf0200), pll) << "only the tgu's power-down bit of the core PLL word";
    EXPECT_EQ(td_activate_pll(dm->temp_dev, TD_MISC), TDW_DEVICE_NOTSUPPORTS);
    // With all ones in the word, the two bits cleared for cluster2 and cluster8 stand out. The
    // call for all diodes succeeds although yu, asked for alone, is not supported.
    dev->poke(0xf00b0, 0xffffffff);
    ASSERT_EQ(td_activate_pll(dm->temp_dev, TD_ALL_DIODES), TD_SUCCESS);
    EXPECT_EQ(dev->peek(0xf00b0), ~(1u << 6 | 1u << 13)) << "cluster2 and cluster8";
    dm_close(dm);
    open_dm("vexor-b0");
    const u_int32_t p = dd::pll_base(dev->personality().kind, dd::IB2);
    // The low ten bits hold 7 and must become 1, not be combined with it, while the 22 bits above
    // are kept.
    dev->poke(p + 28, 0xfffffc00u | 7);
    ASSERT_EQ(td_activate_pll(dm->temp_dev, TD_IB2), TD_SUCCESS);
    EXPECT_EQ(field(p, 1, 1), 1u);
    EXPECT_EQ(dev->peek(p + 28), 0xfffffc01u);
    dm_close(dm);
    open_dm("brask");
    EXPECT_EQ(td_activate_pll(dm->temp_dev, TD_MISC), TDW_DEVICE_NOTSUPPORTS);
}

TEST_F(Thermal, ValidBitAndDataReady) {
    open_dm("gorv");
    ASSERT_EQ(td_check_dr(dm->temp_dev, TD_ALL_DIODES), TD_DR_VALID);
    // Clears the valid bit and waits 15000 for a new conversion to set it. The simulated device
    // does not convert by itself, so the bit stays clear, which the next checks use.
    ASSERT_EQ(td_check_valid_bit(dm->temp_dev, TD_TGU), TD_SUCCESS);
    EXPECT_EQ(field(base(TD_TGU) + 8, 11, 1), 0u);
    EXPECT_EQ(sleeps(), (std::vector<u_int64_t>{15000}));
    EXPECT_EQ(td_check_dr(dm->temp_dev, TD_TGU), TD_DR_NOT_VALID);
    EXPECT_EQ(td_check_dr(dm->temp_dev, TD_CLUSTER2), TD_DR_VALID);
    // One diode without valid data is enough to make the answer for the whole set not valid.
    EXPECT_EQ(td_check_dr(dm->temp_dev, TD_ALL_DIODES), TD_DR_NOT_VALID);
    EXPECT_EQ(td_check_dr(dm->temp_dev, TD_IB1), TDW_DR_DEVICE_NOTSUPPORTS);
    EXPECT_EQ(td_check_dr(nullptr, TD_TGU), TDE_DR_INV_ARG);
    dev->fail_address(base(TD_CLUSTER8) + 8, EIO);
    EXPECT_EQ(td_check_dr(dm->temp_dev, TD_CLUSTER8), TDE_DR_CR);
    dm_close(dm);
    open_dm("fenn");
    // The two calls are supported on different kinds: fenn can clear its valid bits but has no
    // data-ready check, and trelle refuses to clear the valid bit.
    EXPECT_EQ(td_check_dr(dm->temp_dev, TD_TGU), TDW_DR_DEVICE_NOTSUPPORTS);
    EXPECT_EQ(td_check_valid_bit(dm->temp_dev, TD_ALL_DIODES), TD_SUCCESS);
    dm_close(dm);
    open_dm("trelle");
    EXPECT_EQ(td_check_valid_bit(dm->temp_dev, TD_TGU), TDW_DEVICE_NOTSUPPORTS);
}

TEST_F(Thermal, MinMaxResetIsNotImplemented) {
    open_dm("gorv");
    EXPECT_EQ(td_minmax_reset(dm->temp_dev, TD_TGU), TDW_UNSUPPORTED);
    EXPECT_STREQ(td_err_str, "this feature is currently not implemented (td_minmax_reset)");
    dm_close(dm);
    open_dm("brask");
    // The gorv part left a text behind. Emptying it first makes sure that brask sets its own.
    td_err_str[0] = 0;
    EXPECT_EQ(td_minmax_reset(dm->temp_dev, TD_MISC), TDW_UNSUPPORTED);
    EXPECT_NE(td_err_str[0], 0) << "a failure has a text";
}

TEST_F(Thermal, ControlWriteFailure) {
    open_dm("fenn");
    // The threshold is asked for without a shutdown, yet the shutdown word is still accessed, so a
    // fault there must fail the call. The error text names that word's address.
    dev->fail_address(dd::kShutdownWord, EIO);
    EXPECT_EQ(td_enable_threshold(dm->temp_dev, TD_TGU, 100, 0), TDE_CR);
    EXPECT_STREQ(td_err_str, "cr read (0x000f0204) failed: Input/output error (5)");
}

// ---- Brask: A2D blocks ----

class BraskDiodes : public Thermal {
protected:
    void SetUp() override {
        Thermal::SetUp();
        open_dm("brask");
    }
    devsim::a2d::Block block(td_diode_id_t id) { return devsim::a2d::read(*dev, base(id)); }
    void set_block(td_diode_id_t id, const devsim::a2d::Block& b) { devsim::a2d::write(*dev, base(id), b); }
};

TEST_F(BraskDiodes, TemperatureProbe) {
    devsim::a2d::Block b = block(TD_IOP);
    b.measure_value = 1000;
    // Without this flag the code is still converted to 133 degrees, but the reading is marked as
    // not valid; callers must look at data_valid before using data.
    b.circuit_binary_done = 0;
    b.protect_value = 1137;
    b.measure_min = 1400;
    b.measure_max = 1200;
    set_block(TD_IOP, b);
    td_data r = read_one(TD_IOP);
    EXPECT_EQ(r.data, 133);  // trunc(-244.5 + 378)
    EXPECT_EQ(r.data_valid, 0) << "the conversion is not done";
    EXPECT_EQ(r.threshold, 100);
    EXPECT_EQ(r.min_data, 35);
    EXPECT_EQ(r.max_data, 84);
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(r.src, TD_TEMP);
    b.circuit_binary_done = 1;
    // In mode 3 a finished temperature reading is valid but has no threshold, although
    // protect_value still holds 1137. In mode 1, below, the reading is not valid even with the
    // conversion done.
    b.measure_mode = 3;
    set_block(TD_IOP, b);
    r = read_one(TD_IOP);
    EXPECT_EQ(r.data_valid, 1);
    EXPECT_EQ(r.threshold, 0) << "no threshold in measure mode 3";
    b.measure_mode = 1;
    set_block(TD_IOP, b);
    EXPECT_EQ(read_one(TD_IOP).data_valid, 0);
}

TEST_F(BraskDiodes, YuThresholdIsTheFusedOne) {
    devsim::a2d::Block b = block(TD_MISC);
    // Clearing the block's own threshold shows where the result comes from: the 100 degrees are
    // from code 1137 in the fused word.
    b.protect_value = 0;
    set_block(TD_MISC, b);
    dev->poke(dd::kFusedThreshold, 1137);
    dev->poke(dd::kShutdownWord, 1u << 20);
    td_data r = read_one(TD_MISC);
    EXPECT_EQ(r.threshold, 100);
    EXPECT_EQ(r.shutdown_en, 1);
    // Code 0 is the top of the scale, not "none".
    dev->poke(dd::kFusedThreshold, 0);
    // (378 - 0 x 0.2445) = 378, so a fused code of 0 is converted like any other one. This differs
    // from gorv, where a zero code there means that yu has no shutdown.
    EXPECT_EQ(read_one(TD_MISC).threshold, 378);
    // Measure mode 3 has no threshold: with no fused one either, nothing shuts down.
    b.measure_mode = 3;
    set_block(TD_MISC, b);
    r = read_one(TD_MISC);
    EXPECT_EQ(r.threshold, 0);
    EXPECT_EQ(r.shutdown_en, 0);
}

TEST_F(BraskDiodes, VoltageProbe) {
    devsim::a2d::Block b = block(TD_IOPX);
    b.probe_sel = 2;
    // A voltage is reported by its source alone: no value, threshold or extremes are converted,
    // although protect_value is filled. Mode 2 is valid; 3, which is valid for a temperature
    // probe, is not.
    b.measure_mode = 2;
    b.protect_value = 1137;
    set_block(TD_IOPX, b);
    td_data r = read_one(TD_IOPX);
    EXPECT_EQ(r.src, TD_VDD_CORE0);
    EXPECT_EQ(r.data, 0);
    EXPECT_EQ(r.data_valid, 1);
    EXPECT_EQ(r.threshold, 0);
    EXPECT_EQ(r.min_data, 0);
    EXPECT_EQ(r.max_data, 0);
    b.measure_mode = 3;
    set_block(TD_IOPX, b);
    EXPECT_EQ(read_one(TD_IOPX).data_valid, 0);
    b.measure_mode = 1;
    set_block(TD_IOPX, b);
    EXPECT_EQ(read_one(TD_IOPX).data_valid, 0);
}

TEST_F(BraskDiodes, ActivationTakesTheClockOfTheFirstEnabledPll) {
    // iop: the second PLL is the first enabled one; its field (bits 5..3) holds 1.
    dev->poke(devsim::a2d::kIopPllEnable[0], 0);
    // Bit 2 of an enable word marks its PLL as enabled. The second and third are both on, so the
    // order decides: the clock field of the second holds 1, the third's holds 2.
    dev->poke(devsim::a2d::kIopPllEnable[1], 1u << 2);
    dev->poke(devsim::a2d::kIopPllEnable[2], 1u << 2);
    dev->poke(devsim::a2d::kIopClockFields, 1u << 3 | 2u << 6);
    dev->poke(base(TD_IOP) + 28, 0xabcdef12);  // no field the library uses
    devsim::a2d::Block b{};
    // These members start at values that activation must replace, so a member it forgets is seen
    // below. power_up and measure_polarity start at 0 and must become 1.
    b.thermal_protect_en = 1;
    b.spike_detect = 1;
    b.probe_sel = 3;
    b.dynamic_range = 2;
    b.clock_div = 7;
    b.measure_mode = 3;
    set_block(TD_IOP, b);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_IOP), TD_SUCCESS) << td_err_str;
    b = block(TD_IOP);
    // The clock field is translated, not copied: 1 selects clock 5, 0 selects clock 1 and 2
    // selects clock 0. The iopx steps below go through the same three values.
    EXPECT_EQ(b.clock_sel, 5u);
    EXPECT_EQ(b.power_up, 1u);
    EXPECT_EQ(b.clock_div, 0u);
    EXPECT_EQ(b.thermal_protect_en, 0u);
    EXPECT_EQ(b.measure_mode, 2u);
    EXPECT_EQ(b.measure_polarity, 1u);
    EXPECT_EQ(b.spike_detect, 0u);
    EXPECT_EQ(b.probe_sel, 0u);
    EXPECT_EQ(b.dynamic_range, 0u);
    EXPECT_EQ(dev->peek(base(TD_IOP) + 28), 0xabcdef12u) << "bits no field covers go back as read";
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_IOPX), TD_SUCCESS);
    EXPECT_EQ(block(TD_IOPX).clock_sel, 5u) << "iopx field 1";
    dev->poke(devsim::a2d::kIopxClockFields, 2);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_IOPX), TD_SUCCESS);
    EXPECT_EQ(block(TD_IOPX).clock_sel, 0u) << "field 2";
    dev->poke(devsim::a2d::kIopxClockFields, 0);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_IOPX), TD_SUCCESS);
    EXPECT_EQ(block(TD_IOPX).clock_sel, 1u) << "field 0";
    // With no enabled PLL the select falls back to 0, although the clock field still holds 0,
    // which would otherwise give 1.
    dev->poke(devsim::a2d::kIopxPllEnable[0], 0);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_IOPX), TD_SUCCESS);
    EXPECT_EQ(block(TD_IOPX).clock_sel, 0u) << "no PLL enabled";
    b = block(TD_MISC);
    b.clock_sel = 7;
    set_block(TD_MISC, b);
    ASSERT_EQ(td_diode_activate(dm->temp_dev, TD_MISC), TD_SUCCESS);
    EXPECT_EQ(block(TD_MISC).clock_sel, 0u) << "yu has no PLL";
    dev->fail_address(devsim::a2d::kIopPllEnable[0], EIO);
    // A failed read of an enable word must not be taken for a disabled PLL, which would quietly
    // pick another clock.
    EXPECT_EQ(td_diode_activate(dm->temp_dev, TD_IOP), TDE_CR);
    EXPECT_NE(std::string(td_err_str).find("0x000d3c98"), std::string::npos) << td_err_str;
}

TEST_F(BraskDiodes, SourceThresholdsAndValidBit) {
    ASSERT_EQ(td_select_data_src(dm->temp_dev, TD_IOP, TD_VDD_CORE1), TD_SUCCESS);
    // A voltage source changes the dynamic range together with the probe, and going back to
    // temperature must restore both.
    EXPECT_EQ(block(TD_IOP).probe_sel, 4u);
    EXPECT_EQ(block(TD_IOP).dynamic_range, 2u);
    ASSERT_EQ(td_select_data_src(dm->temp_dev, TD_IOP, TD_TEMP), TD_SUCCESS);
    EXPECT_EQ(block(TD_IOP).probe_sel, 0u);
    EXPECT_EQ(block(TD_IOP).dynamic_range, 0u);

    ASSERT_EQ(td_enable_threshold(dm->temp_dev, TD_MISC, 100, 1), TD_SUCCESS);
    // Four waits here, against two for the same call on the new layout: the A2D block takes more
    // steps.
    EXPECT_EQ(sleeps(), (std::vector<u_int64_t>{10000, 10000, 10000, 10000}));
    EXPECT_EQ(dev->peek(dd::kShutdownWord), 1u << 20 | 1u << 16) << "yu's fatal and GPIO shutdown";
    ASSERT_EQ(td_disable_threshold(dm->temp_dev, TD_MISC), TD_SUCCESS);
    EXPECT_EQ(dev->peek(dd::kShutdownWord), 0u);
    EXPECT_EQ(block(TD_MISC).thermal_protect_en, 0u);
    // Disabling leaves the block in mode 3, in which a temperature is still measured but no
    // threshold applies.
    EXPECT_EQ(block(TD_MISC).measure_mode, 3u);

    // The waits of the threshold calls are dropped, so that the list below holds just the 15000 of
    // td_check_valid_bit.
    VirtualClock::sleeps.clear();
    ASSERT_EQ(td_check_valid_bit(dm->temp_dev, TD_IOPX), TD_SUCCESS);
    EXPECT_EQ(block(TD_IOPX).circuit_binary_done, 0u);
    EXPECT_EQ(sleeps(), (std::vector<u_int64_t>{15000}));
}

TEST_F(BraskDiodes, DiodesWithoutABlock) {
    int n = 0;
    EXPECT_EQ(td_diode_read(dm->temp_dev, TD_IB1, &n, 0), nullptr);
    EXPECT_STREQ(td_err_str, "Tried to read from unsupported diode (diode id=0)");
    EXPECT_EQ(td_enable_threshold(dm->temp_dev, TD_TGU, 100, 0), TDW_DEVICE_NOTSUPPORTS);
    EXPECT_EQ(td_check_valid_bit(dm->temp_dev, TD_CLUSTER1), TDW_DEVICE_NOTSUPPORTS);
    EXPECT_EQ(td_select_data_src(dm->temp_dev, TD_ALL_DIODES, TD_TEMP), TD_SUCCESS) << "the three blocks";
    u_int32_t addr = 0;
    // Returns 1 and the block's address for a diode that has a block. For others it returns 0 and
    // sets the address to all ones, so the result must be checked before the address is used.
    EXPECT_EQ(get_brask_diode(TD_IOPX, &addr), 1);
    EXPECT_EQ(addr, 0xcb760u);
    EXPECT_EQ(get_brask_diode(TD_TGU, &addr), 0);
    EXPECT_EQ(addr, 0xffffffffu);
}

TEST_F(BraskDiodes, BlockReadFailure) {
    // The fault is on the third word, but the text names the start of the block and its 32 bytes,
    // because a block is read in one piece.
    dev->fail_address(base(TD_IOP) + 8, EIO);
    int n = 0;
    EXPECT_EQ(td_diode_read(dm->temp_dev, TD_ALL_DIODES, &n, 0), nullptr);
    EXPECT_STREQ(td_err_str, "cr read (0x000d3c60) of 32 bytes failed: Input/output error (5)");
}

// ---- fuse readers ----

TEST_F(Thermal, FuseReadersPerKind) {
    open_dm("vexor-b0");
    // Without programmed fuses the version check fails before any diode is looked at. That is an
    // error; a diode lacking its fuses, further down, is just a warning.
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TDE_RF_FAILURE);
    EXPECT_STREQ(td_err_str, "Invalid fuse version");
    dd::set_fuses(*dev, dd::IB2, 720, 510);
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TDW_RF_NO_FUSE_VAL) << "tgu not fused";
    // The warning concerns the tgu alone. The values of ib2 have been stored all the same and can
    // calibrate it.
    EXPECT_EQ(dm->temp_dev->fuse25[TD_IB2], 720);
    EXPECT_EQ(dm->temp_dev->fuse70[TD_IB2], 510);
    dd::set_fuses(*dev, dd::TGU, 600, 398);
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TD_RF_SUCCESS);
    EXPECT_EQ(dm->temp_dev->fuse25[TD_TGU], 600);
    EXPECT_EQ(dm->temp_dev->fuse70[TD_TGU], 398);
    dm_close(dm);

    open_dm("lomar");
    dd::set_fuse_revision(*dev, 1);
    dd::set_fuses(*dev, dd::TGU, 1400, 1200);
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TDW_RF_NO_FUSE_VAL) << "iop not fused";
    dd::set_fuses(*dev, dd::IOP, 1302, 1100);
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TD_RF_SUCCESS);
    EXPECT_EQ(dm->temp_dev->fuse25[TD_IOP], 1302);
    EXPECT_EQ(dm->temp_dev->fuse70[TD_TGU], 1200);
    dd::set_fuse_revision(*dev, 0);
    // Ten ones in the field mean that it was not programmed. On this kind the 1400 stored by the
    // earlier reading is replaced by 0, unlike gorv and brask below, where the stored value stays.
    dev->poke(0xf0688, 0x3ffu << 20);  // tgu at 25 degrees: the unprogrammed value
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TDW_RF_NO_FUSE_VAL);
    EXPECT_EQ(dm->temp_dev->fuse25[TD_TGU], 0);
    dm_close(dm);

    open_dm("kurren");
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TDE_RF_DEVICE_NOT_SUPPORTED);
}

TEST_F(Thermal, GorvCalibrationMustBePlausibleAtNinetyDegrees) {
    open_dm("gorv");
    // Code of 90 degrees: trunc(90 x -4.255 + 1540.426) = 1157.
    dd::set_fuses(*dev, dd::TGU, 1000, 900);  // (1157 - 1000) x 45 / -100 + 25 = -45.6
    // yu has its own generic line: (865 - 1064) x 45 / (926 - 1064) + 25 = 89.9.
    dd::set_fuses(*dev, dd::YU, 1064, 926);
    for (dd::Diode d : {dd::CLUSTER2, dd::CLUSTER8}) dd::set_fuses(*dev, d, 1440, 1250);
    // Each pair is tried on the generic code of 90 degrees and must give a result near 90. The
    // tgu's -45.6 fails and both its fuses go back to 0, while the other diodes keep theirs. The
    // warning tells that at least one pair was dropped.
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TDW_RF_DELTA);
    EXPECT_EQ(dm->temp_dev->fuse25[TD_TGU], 0) << "dropped";
    EXPECT_EQ(dm->temp_dev->fuse70[TD_TGU], 0);
    EXPECT_EQ(dm->temp_dev->fuse25[TD_CLUSTER2], 1440);
    dd::set_fuses(*dev, dd::TGU, 1440, 1250);  // (1157 - 1440) x 45 / -190 + 25 = 92
    dev->poke(0xf0664, 0);                     // yu at 25 degrees unprogrammed: the stored one stays
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TD_RF_SUCCESS);
    EXPECT_EQ(dm->temp_dev->fuse25[TD_MISC], 1064);
    dd::set_fuses(*dev, dd::TGU, 1250, 1440);  // the wrong sign: no calibration
    // A reversed pair is treated like an implausible one: the good 1440 and 1250 stored before
    // must not survive, or the diode would go on with a calibration its fuses no longer support.
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TDW_RF_DELTA);
    EXPECT_EQ(dm->temp_dev->fuse25[TD_TGU], 0);
}

TEST_F(Thermal, BraskFuses) {
    open_dm("brask");
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TDW_RF_NO_FUSE_VAL);
    for (dd::Diode d : {dd::YU, dd::IOP, dd::IOPX}) dd::set_fuses(*dev, d, 1400, 1250);
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TD_RF_SUCCESS);
    dd::set_fuses(*dev, dd::IOP, 0x7ff, 0);  // all ones and zero: unprogrammed, the stored ones stay
    // The iop fuses now read as unprogrammed, yet the result is success, because the values from
    // the reading before still give it a full pair.
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TD_RF_SUCCESS);
    EXPECT_EQ(dm->temp_dev->fuse25[TD_IOP], 1400);
    EXPECT_EQ(dm->temp_dev->fuse70[TD_IOP], 1250);
}

// A fuse word that cannot be read fails the reading, and a diode's two
// fuses are stored together or not at all: the 70-degree fuse, read first,
// waits for its 25-degree one.
struct FusePairCase {
    const char* name;
    const char* personality;
    dd::Diode first, second;  // in reading order
    u_int32_t second_w25;     // fails
};

class FusePair : public Thermal, public ::testing::WithParamInterface<FusePairCase> {};

TEST_P(FusePair, AFailedReadStoresNoHalfPair) {
    const FusePairCase& c = GetParam();
    open_dm(c.personality);
    // Both diodes are fused correctly, so the injected fault is the only reason for a missing
    // value. The first pair must be complete, which shows that the failure stops the reading
    // without undoing what was stored.
    for (dd::Diode d : {c.first, c.second}) dd::set_fuses(*dev, d, 1440, 1250);
    dev->fail_address(c.second_w25, EIO);
    EXPECT_EQ(td_check_fusing(dm->temp_dev), TDE_RF_FAILURE);
    char want[100];
    snprintf(want, sizeof want, "cr read (0x%08x) failed: Input/output error (5)", c.second_w25);
    EXPECT_STREQ(td_err_str, want);
    EXPECT_EQ(dm->temp_dev->fuse25[c.first], 1440);
    EXPECT_EQ(dm->temp_dev->fuse70[c.first], 1250);
    // The 70-degree fuse of this diode was read without error before the failure. Stored alone, it
    // would count as a calibration point with no partner.
    EXPECT_EQ(dm->temp_dev->fuse70[c.second], 0) << "not stored without its pair";
    EXPECT_EQ(dm->temp_dev->fuse25[c.second], 0);
}

// Index 1 in either table is the second diode of the case, so the address belongs to the diode
// named second. Reordering a table means changing these rows.
INSTANTIATE_TEST_SUITE_P(Kinds, FusePair,
                         ::testing::Values(FusePairCase{"gorv_yu", "gorv", dd::TGU, dd::YU, dd::kGorvFuses[1].w25},
                                           FusePairCase{"brask_iop", "brask", dd::YU, dd::IOP, dd::kA2d[1].w25}),
                         [](const auto& info) { return dmtest::case_name(info); });

TEST_F(Thermal, FuseReadFailureIsAFailure) {
    for (const char* p : {"vexor-b0", "fenn", "brask"}) {
        open_dm(p);
        // Set after the manager has opened, so the failing access is the first one of
        // td_check_fusing, at whatever address the kind starts with. The result must be the
        // failure code and not the warning for missing fuses.
        dev->fail_next(1, EIO);
        EXPECT_EQ(td_check_fusing(dm->temp_dev), TDE_RF_FAILURE) << p;
        dm_close(dm);
        dm = nullptr;
    }
}

}  // namespace
