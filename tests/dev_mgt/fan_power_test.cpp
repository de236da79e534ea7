// Gorv fans and PWM, and the power rails read from the two PMBus
// controllers behind the switch's I2C-master gateway.
#include <errno.h>

#include "clock_regs.h"
#include "dm_fixture.h"
#include "models/i2c_bus.h"
#include "models/palisk.h"
#include "palisk_regs.h"
#include "power_lib.h"

using dmtest::DmTest;
namespace pk = devsim::palisk;

namespace {

using pk::kPwmWord;
// PWM 4 shares its word with the exponent in bits 12 to 15, so a write to it has to keep the other
// fields. PWMs 0 to 3 have a word of their own, the lowest index in the highest byte.
constexpr u_int32_t kPwm4Word = pk::kPwmExpWord, kEnables = pk::kTachoEnableWord;

// ---- fans ----

struct SpeedCase {
    const char* name;
    // A PLL word of 0 stands for a 312.5 MHz core.
    u_int32_t pll;  // core PLL word
    // The divisor uses count + 1, so a count of 0 is legal and gives the highest speed, and a
    // larger count means a slower fan.
    u_int32_t count;
    // Rounded to the nearest whole number: 2235.2 / 2 is 1117.6, which is expected as 1118.
    u_int32_t rpm;
};

class FanSpeed : public DmTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(FanSpeed, FromTheTachometerCount) {
    const SpeedCase& c = GetParam();
    open_dm("gorv");
    // The PLL word and the count both go into the result, so both are set before the fan is read.
    // Doubling the core to 625 MHz at count 99 doubles 2861.02 to 5722.05.
    dev->poke(0xf0200, c.pll);
    pk::set_tacho_count(*dev, 6, c.count);
    u_int32_t rpm = 0;
    ASSERT_EQ(dm_read_fan(dm, 6, &rpm), DM_RES_OK) << err();
    EXPECT_EQ(rpm, c.rpm);
}

// rpm = core / (2 x (count + 1) x 4^7) x 60 / 2, halves up.
INSTANTIATE_TEST_SUITE_P(Counts, FanSpeed,
                         ::testing::Values(SpeedCase{"pll_zero_count_99", 0, 99, 2861},    // 5722.05 / 2
                                           SpeedCase{"pll_zero_count_0", 0, 0, 286102},    // 572204.6 / 2
                                           SpeedCase{"pll_zero_count_255", 0, 255, 1118},  // 2235.2 / 2
                                           SpeedCase{"core_625_count_99", devsim::core_clock::pll_word(15, 3, 1), 99,
                                                     5722}),
                         [](const auto& info) { return dmtest::case_name(info); });

// The field is the inverted duty cycle, 255 x (100 - percent) / 100 with the fraction dropped: 30
// percent gives 178.5, stored as 178. Reading rounds instead: 178 / 255 is 69.8 percent, taken as
// 70, so 30 comes back.
TEST_F(DmTest, FanPwmRoundTrip) {
    open_dm("gorv");
    struct {
        int idx;
        u_int32_t percent, field;
        u_int32_t addr;
        int shift;
    } const cases[] = {
        {0, 30, 178, kPwmWord, 24}, {3, 50, 127, kPwmWord, 0}, {4, 100, 0, kPwm4Word, 24}, {1, 0, 255, kPwmWord, 16}};
    for (const auto& c : cases) {
        ASSERT_EQ(dm_set_pwm(dm, c.idx, c.percent), DM_RES_OK) << c.idx;
        EXPECT_EQ((dev->peek(c.addr) >> c.shift) & 0xff, c.field) << c.idx;
        // 999 is no possible percentage, so a call that reports success without filling in the
        // result is noticed.
        u_int32_t back = 999;
        ASSERT_EQ(dm_read_pwm(dm, c.idx, &back), DM_RES_OK);
        EXPECT_EQ(back, c.percent) << c.idx;
    }
    EXPECT_EQ((dev->peek(kPwm4Word) >> 12) & 0xf, 7u) << "the exponent beside PWM 4 is kept";
    u_int32_t all[FAN_MAX_PWMS];
    ASSERT_EQ(fan_read_all_pwms(dm->fan_dev, all), FAN_OK);
    EXPECT_EQ(all[0], 30u);
    EXPECT_EQ(all[1], 0u);
    // PWM 2 is not among the cases. Its byte lies between two that were written, so this value
    // also shows that writing one PWM leaves its neighbours alone.
    EXPECT_EQ(all[2], 50u) << "field 0x80: 100 - round(50.2)";
    EXPECT_EQ(all[3], 50u);
    EXPECT_EQ(all[4], 100u);
}

// A duty cycle above 100 would wrap into an unrelated one; it is refused.
TEST_F(DmTest, FanPwmOutOfRangeIsRefused) {
    open_dm("gorv");
    dev->clear_log();
    // By the duty formula 110 percent would give -25, whose low byte is 231 and reads back as 9
    // percent. The range therefore has to be checked before the field is computed, and nothing may
    // be written.
    EXPECT_EQ(dm_set_pwm(dm, 0, 110), DM_RES_FANS_ERR);
    EXPECT_EQ(err(), "Failed to set pwd level");
    EXPECT_EQ(dev->writes_of(kPwmWord), 0u);
    // Called directly, the fan module reports its own code, while the manager turns a fan failure
    // into DM_RES_FANS_ERR. Valid indexes are 0 to 4 for PWMs and 0 to 9 for tachometers.
    EXPECT_EQ(fan_set_pwm(dm->fan_dev, 5, 10), FAN_INVALID_PARAM);
    u_int32_t v = 0;
    EXPECT_EQ(fan_read_tacho(dm->fan_dev, 10, &v), FAN_INVALID_PARAM);
    EXPECT_EQ(fan_read_pwm(dm->fan_dev, -1, &v), FAN_INVALID_PARAM);
}

TEST_F(DmTest, FanBasicConfiguration) {
    open_dm("gorv");
    // Starts at the opposite of the expected answer, so an untouched result would fail the check.
    int answer = 1;
    ASSERT_EQ(fan_is_configured(dm->fan_dev, &answer), FAN_OK);
    EXPECT_EQ(answer, 0);
    // The upper half is filled with ones beforehand to show that configuring replaces only the low
    // 16 bits.
    dev->poke(pk::kGpioSetLock, 0xffff0000u);
    ASSERT_EQ(dm_configure_basic_fans(dm), DM_RES_OK);
    EXPECT_EQ(dev->peek(pk::kGpioSetLock), 0xffffd42fu) << "set-lock field, bits above kept";
    EXPECT_EQ(dev->peek(pk::kGpioMode1), 0x15000u);
    EXPECT_EQ(dev->peek(pk::kGpioDataOut), 0u);
    // The shift binds tighter than the bitwise or, so this is bit 31 plus the tachometer mask
    // 0x3aa, which selects tachometers 1, 3, 5, 7, 8 and 9. The fan state read below returns that
    // mask without bit 31.
    EXPECT_EQ(dev->peek(kEnables), 1u << 31 | 0x3aau);
    ASSERT_EQ(fan_is_configured(dm->fan_dev, &answer), FAN_OK);
    EXPECT_EQ(answer, 1);
    u_int64_t mask = 0;
    ASSERT_EQ(dm_get_fans_state(dm, &mask), DM_RES_OK);
    EXPECT_EQ(mask, 0x3aau);
    int en = 0;
    ASSERT_EQ(fan_fans_enabled(dm->fan_dev, &en), FAN_OK);
    EXPECT_EQ(en, 1);
    // One failed register access is enough to fail the whole configuration.
    dev->fail_address(pk::kGpioMode1, EIO);
    EXPECT_EQ(dm_configure_basic_fans(dm), DM_RES_FANS_ERR);
    EXPECT_EQ(err(), "Failed to configure fans");
}

TEST_F(DmTest, FanAllTachometersInOneBlockRead) {
    open_dm("gorv");
    dev->poke(0xf0200, 0);  // 312.5 MHz core
    for (int i = 0; i < 10; ++i) pk::set_tacho_count(*dev, i, i == 9 ? 255 : 99);
    // Runs after the loop, so it replaces the 99 set there. Tachometers 4 and 9 then differ from
    // the rest and from each other, which exposes results stored at the wrong index.
    pk::set_tacho_count(*dev, 4, 0);
    dev->clear_log();
    u_int32_t rpm[FAN_MAX_TACHOS];
    ASSERT_EQ(fan_read_all_tachos(dm->fan_dev, rpm), FAN_OK);
    EXPECT_EQ(rpm[0], 2861u);
    EXPECT_EQ(rpm[4], 286102u);
    EXPECT_EQ(rpm[8], 2861u);
    EXPECT_EQ(rpm[9], 1118u);
    // Ten counts are packed into three words, so three reads in total serve them all, where a read
    // per tachometer would need ten.
    EXPECT_EQ(dev->reads_of(pk::kTachoWord) + dev->reads_of(pk::kTachoWord + 4) + dev->reads_of(pk::kTachoWord + 8),
              3u);
    EXPECT_EQ(dev->reads_of(0xf01a4), 1u) << "one exponent for all";
}

TEST_F(DmTest, FansOnOtherKinds) {
    open_device("fenn");
    // Opening a fan handle works even on a kind without fan support; it is the calls on it that
    // refuse.
    fan_device_t f = fan_opend(mf);
    ASSERT_NE(f, nullptr);
    u_int32_t v = 0;
    int n = 0;
    EXPECT_EQ(fan_read_tacho(f, 0, &v), FAN_UNSUPPORTED_DEVICE);
    EXPECT_EQ(fan_set_pwm(f, 0, 10), FAN_UNSUPPORTED_DEVICE);
    EXPECT_EQ(fan_get_num_tachos(f, &n), FAN_UNSUPPORTED_DEVICE);
    EXPECT_EQ(fan_configure_basic(f), FAN_UNSUPPORTED_DEVICE);
    // The handle was opened on the current `mf`, so it is closed before the fixture moves on to
    // another device.
    fan_closed(f);
    open_dm("gorv");
    EXPECT_EQ(dm_get_number_of_fans(dm, &n), DM_RES_OK);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(dm_get_number_of_pwms(dm, &n), DM_RES_OK);
    EXPECT_EQ(n, 5);
}

// ---- power ----

TEST_F(DmTest, PowerRailsOfBothControllers) {
    open_dm("gorv");
    int n = 0;
    ASSERT_EQ(dm_power_ucd_num(dm, &n), DM_RES_OK);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(dm_power_rail_num_per_ucd(dm, 0, &n), DM_RES_OK);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(dm_power_rail_num_per_ucd(dm, 1, &n), DM_RES_OK);
    EXPECT_EQ(n, 1);
    double p = 0, v = 0, a = 0;
    ASSERT_EQ(dm_power_read(dm, 0, 0, &p, &v, &a), DM_RES_OK) << err();
    // The voltage word counts in steps of 1/4096 V, so 3686 is about 0.9 V. At 20 A that makes
    // about 18 W, the product expected below.
    EXPECT_DOUBLE_EQ(v, 3686.0 / 4096);
    EXPECT_DOUBLE_EQ(a, 20);
    EXPECT_DOUBLE_EQ(p, 20 * 3686.0 / 4096);
    ASSERT_EQ(dm_power_read(dm, 0, 1, &p, &v, &a), DM_RES_OK);
    EXPECT_DOUBLE_EQ(v, 4915.0 / 4096);
    EXPECT_DOUBLE_EQ(a, 5);
    // The page is the rail index and stays selected after the reading, so a reading has to select
    // its own page and cannot rely on the last one.
    EXPECT_EQ(pk::selected_page(*dev, pk::kUcd0), 1);
    EXPECT_EQ(pk::selected_phase(*dev, pk::kUcd0), 0xff);
    ASSERT_EQ(dm_power_read(dm, 1, 0, &p, &v, &a), DM_RES_OK);
    EXPECT_DOUBLE_EQ(v, 13517.0 / 4096);
    EXPECT_DOUBLE_EQ(a, 2);
    EXPECT_EQ(pk::selected_page(*dev, pk::kUcd1), 0);
}

// What goes over the bus for one rail: PAGE, PHASE, then each reading as
// its command code and a two-byte read after a repeated start.
TEST_F(DmTest, PowerReadingOnTheBus) {
    open_dm("gorv");
    devsim::i2c::Bus& bus = devsim::i2c::bus(*dev);
    // Drops whatever opening the manager put on the bus, so the string below holds one rail
    // reading only.
    bus.clear_events();
    double p = 0, v = 0, a = 0;
    ASSERT_EQ(dm_power_read(dm, 0, 1, &p, &v, &a), DM_RES_OK);
    std::string got;
    // Each event becomes a short token: S with address and direction for a start, two hex digits
    // for a byte written, a leading < for a byte read, and P for a stop.
    for (const devsim::i2c::Event& e : bus.events()) {
        char b[16];
        switch (e.ev) {
            case devsim::i2c::Ev::Start:
                snprintf(b, sizeof b, "S%02x%c ", e.addr, e.read ? 'r' : 'w');
                break;
            case devsim::i2c::Ev::Write:
                snprintf(b, sizeof b, "%02x ", e.byte);
                break;
            case devsim::i2c::Ev::Read:
                snprintf(b, sizeof b, "<%02x ", e.byte);
                break;
            case devsim::i2c::Ev::Stop:
                snprintf(b, sizeof b, "P ");
                break;
        }
        got += b;
    }
    // No P stands between the command code and S41r, which is the repeated start. Data bytes come
    // low byte first: <33 <13 is 0x1333, or 4915 / 4096 V. In 0xf014 the top five bits are -2 and
    // the rest is 20, so 20 / 4 = 5 A.
    EXPECT_EQ(got,
              "S41w 00 01 P "              // PAGE 1
              "S41w 04 ff P "              // PHASE all
              "S41w 8b S41r <33 <13 P "    // READ_VOUT 0x1333
              "S41w 8c S41r <14 <f0 P ");  // READ_IOUT 0xf014
}

// The data word holds a reply only once the read is done: after starting a
// read the status is polled before the data word is taken.
TEST_F(DmTest, PowerReadWaitsForTheTransferBeforeTakingTheData) {
    open_dm("gorv");
    dev->clear_log();
    double p = 0, v = 0, a = 0;
    ASSERT_EQ(dm_power_read(dm, 0, 0, &p, &v, &a), DM_RES_OK);
    int reads_started = 0;
    bool polled = false;
    for (const devsim::Access& x : dev->log()) {
        // Bit 29 set with bit 30 clear marks a read being started. It cancels earlier polling, so
        // a status read made before the start does not count for this transfer.
        if (x.op == devsim::Op::Write && x.addr == 0xf0850 && (x.value & 0x60000000u) == 0x20000000u) {
            ++reads_started;
            polled = false;
        } else if (x.op == devsim::Op::Read && x.addr == 0xf0850) {
            polled = true;
        } else if (x.op == devsim::Op::Read && x.addr == 0xf0854) {
            EXPECT_TRUE(polled) << "data taken before the read finished";
        }
    }
    // One read for the voltage and one for the current. Without this count the loop would also
    // pass on a log that held no transfers.
    EXPECT_EQ(reads_started, 2);
}

// The voltage word is unsigned and scaled by 2^-12. The current word holds a signed exponent N in
// its top five bits and a signed mantissa Y in the low eleven, worth Y x 2^N: 0xe8c8 is 200 x 2^-3
// = 25.
struct LinearCase {
    const char* name;
    u_int16_t vout, iout;
    double volts, amps;
};

class PmbusFormats : public DmTest, public ::testing::WithParamInterface<LinearCase> {};

TEST_P(PmbusFormats, Linear16VoltsLinear11Amps) {
    const LinearCase& c = GetParam();
    open_dm("gorv");
    pk::set_rail(*dev, pk::kUcd1, 0, c.vout, c.iout);
    double p = 0, v = 0, a = 0;
    ASSERT_EQ(dm_power_read(dm, 1, 0, &p, &v, &a), DM_RES_OK) << err();
    EXPECT_DOUBLE_EQ(v, c.volts);
    EXPECT_DOUBLE_EQ(a, c.amps);
    EXPECT_FLOAT_EQ(static_cast<float>(p), static_cast<float>(c.volts * c.amps));
    // The print helpers must return the same value from the raw word alone, so the two decoders
    // cannot drift apart.
    EXPECT_FLOAT_EQ(print_linear16(c.vout, 0), static_cast<float>(c.volts));
    EXPECT_FLOAT_EQ(print_linear11(c.iout, 0), static_cast<float>(c.amps));
}

// The rows reach the ends of both fields. 0x8400 is 10000 in the top five bits, N = -16, and 0x400
// below, Y = -1024, which gives -1/64 A.
INSTANTIATE_TEST_SUITE_P(
    Words, PmbusFormats,
    ::testing::Values(LinearCase{"three_volts", 0x3000, 0x0001, 3, 1},                  // 12288 x 2^-12
                      LinearCase{"one_lsb", 0x0001, 0xe8c8, 1.0 / 4096, 25},            // N -3, Y 200
                      LinearCase{"full_scale", 0xffff, 0x0bff, 65535.0 / 4096, 2046},   // N 1, Y 1023
                      LinearCase{"negative_current", 0x1000, 0xefff, 1, -0.125},        // N -3, Y -1
                      LinearCase{"most_negative", 0x1000, 0x8400, 1, -1024.0 / 65536},  // N -16, Y -1024
                      LinearCase{"zero", 0, 0, 0, 0}),
    [](const auto& info) { return dmtest::case_name(info); });

TEST(Pmbus, TwosComplement) {
    const struct {
        int raw, len, value;
    } cases[] = {{0x7ff, 11, -1}, {0x3ff, 11, 1023}, {0x400, 11, -1024}, {0x1d, 5, -3}, {0x0f, 5, 15}, {0x10, 5, -16}};
    for (const auto& c : cases) {
        // calc_2sc() returns the signed value and also writes it back through the pointer, so it
        // works on a copy and both are checked. With the top bit set, 2^len is subtracted: 0x1d in
        // 5 bits is 29 - 32 = -3.
        int v = c.raw;
        EXPECT_EQ(calc_2sc(&v, c.len), c.value) << c.raw;
        EXPECT_EQ(v, c.value);
    }
    int y = 0;
    double factor = 0;
    calc_l11(0xe8c8, &y, &factor);
    EXPECT_EQ(y, 200);
    EXPECT_DOUBLE_EQ(factor, 0.125);
}

TEST_F(DmTest, PowerArgumentsAndKinds) {
    open_dm("gorv");
    int n = 0;
    double p = 0, v = 0, a = 0;
    EXPECT_EQ(dm_power_rail_num_per_ucd(dm, 2, &n), DM_RES_ERR);
    EXPECT_EQ(err(), "ucd index must be 0 or 1, given: 2");
    EXPECT_EQ(dm_power_read(dm, -1, 0, &p, &v, &a), DM_RES_ERR);
    EXPECT_EQ(err(), "ucd index must be 0 or 1, given: -1");
    dev->clear_log();
    // The rail limit depends on the controller: index 1 is valid on controller 0 but not on
    // controller 1.
    EXPECT_EQ(dm_power_read(dm, 1, 1, &p, &v, &a), DM_RES_ERR) << "controller 1 has one rail";
    EXPECT_EQ(err(), "rail index of ucd 1 must be below 1, given: 1");
    EXPECT_EQ(dm_power_read(dm, 0, 2, &p, &v, &a), DM_RES_ERR);
    EXPECT_EQ(dev->total_accesses(), 0u) << "checked before the bus is touched";
    dm_close(dm);
    open_dm("fenn");
    // A kind without power measurement answers with a different code than a bad index does, so
    // callers can tell the two apart.
    EXPECT_EQ(dm_power_read(dm, 0, 0, &p, &v, &a), DM_RES_OP_NOT_SUPP);
    EXPECT_EQ(err(), "Power measurement isn't supported in this device");
    EXPECT_EQ(dm_power_ucd_num(dm, &n), DM_RES_OP_NOT_SUPP);
}

// A controller that does not answer, a gateway that stays busy and a failed
// register access are failures, and every wait on the gateway ends.
TEST_F(DmTest, PowerFailuresAreReported) {
    open_dm("gorv");
    double p = 0, v = 0, a = 0;
    devsim::i2c::bus(*dev).nack(pk::kUcd0, 1000);
    EXPECT_EQ(dm_power_read(dm, 0, 0, &p, &v, &a), DM_RES_ERR);
    EXPECT_EQ(err(), "Failed to read power data");
    devsim::i2c::bus(*dev).nack(pk::kUcd0, 0);
    // The failure before left the same text, so it is cleared to make the next check prove
    // something.
    set_err("");
    dev->clear_log();
    // Bits 16 to 18 of the gateway word hold the status, and from here they read 1 whatever the
    // gateway does.
    dev->answer_status(0xf0850, 7u << 16, 1u << 16);  // status 1: busy for ever
    EXPECT_EQ(dm_power_read(dm, 0, 0, &p, &v, &a), DM_RES_ERR);
    EXPECT_EQ(err(), "Failed to read power data");
    // Ten reads in total mean that the first wait used up its limit and the rest of the
    // transaction was given up. Going on to further waits would add ten each.
    EXPECT_EQ(dev->reads_of(0xf0850), 10u) << "at most 10 status reads per wait, and the first wait ends it";
    dev->clear_faults();
    dev->fail_address(0xf0854, EIO);
    EXPECT_EQ(dm_power_read(dm, 0, 0, &p, &v, &a), DM_RES_ERR);
    dev->clear_faults();
    // The same rail reads correctly once the faults are gone, so none of the three failures left
    // the bus or the gateway stuck.
    ASSERT_EQ(dm_power_read(dm, 0, 0, &p, &v, &a), DM_RES_OK) << "the bus is free again";
    EXPECT_DOUBLE_EQ(a, 20);
}

}  // namespace
