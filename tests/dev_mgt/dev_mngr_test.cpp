// Opening a device manager on every simulated kind, the presets it takes,
// the failures of opening, the configured core clock that the tracer puts in
// its dump header, and the simulator.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <set>

#include "dm_fixture.h"
#include "models/core_clock.h"
#include "models/thermal_diodes.h"
#include "support/loopback_server.h"

using dmtest::DmTest;

namespace {

// Opens device managers over simulated devices and checks what they report, how opening fails and
// which error text is left. A parameterised case names a personality; its test opens that device
// and compares the answers with the values in the case. Fixed tests put a fault or a register
// value in place between opening the device and opening the manager. Error texts come from one
// shared buffer, so a text is checked right after the call that sets it. TearDown closes the
// manager held in dm, while managers in local variables are closed by the test itself.
struct PresetCase {
    const char* name;  // personality
    // The kind the manager must report, which need not match the name: the talvi row expects
    // DeviceMarlo.
    dm_dev_id_t kind;
    u_int32_t caps;
    int diodes;
    // Must hold at least `diodes` entries, as the test indexes it up to that count without a
    // bounds check.
    std::vector<const char*> diode_names;
    // 0 means that the query must fail as not supported, not that it succeeds with a count of 0.
    int status_leds;
};

class Presets : public DmTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(Presets, OpenedManagerCarriesTheKindsPresets) {
    const PresetCase& c = GetParam();
    open_dm(c.name);
    // An ASSERT inside open_dm leaves only that helper, so this second check is what stops the
    // test before dm is dereferenced.
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(dm->dev_type, c.kind);
    u_int32_t caps = 0;
    EXPECT_EQ(dm_get_dev_cap(dm, &caps), DM_RES_OK);
    EXPECT_EQ(caps, c.caps);
    EXPECT_EQ(dm->num_of_diodes, c.diodes);
    for (int i = 0; i < c.diodes; ++i) {
        ASSERT_NE(dm_get_diode_name(dm, i), nullptr) << i;
        EXPECT_STREQ(dm_get_diode_name(dm, i), c.diode_names[i]) << i;
    }
    // One past the last diode must give null; for a kind without diodes this asks for index 0.
    EXPECT_EQ(dm_get_diode_name(dm, c.diodes), nullptr);
    int leds = -1;
    if (c.status_leds) {
        EXPECT_EQ(dm_get_status_leds_num(dm, &leds), DM_RES_OK);
        EXPECT_EQ(leds, c.status_leds);
    } else {
        EXPECT_EQ(dm_get_status_leds_num(dm, &leds), DM_RES_OP_NOT_SUPP);
        EXPECT_EQ(err(), "Failed to initialize status leds");
    }
    // Checked in both directions: the handle must exist on brask and be null on the other kinds
    // listed. The fan handle below is held to gorv in the same way.
    EXPECT_EQ(dm->cmdifc != nullptr, c.kind == DeviceBrask);
    EXPECT_EQ(dm->fan_dev != nullptr, c.kind == DeviceGorv);
}

// vexor and vexor-b0 share the mask 0x9b and differ in the third diode, so both have a row.
// case_name turns the dash into an underscore, so two names that differ only in such a character
// would clash.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Presets,
    ::testing::Values(
        PresetCase{"orvel", DeviceOrvel, 0, 0, {}, 0}, PresetCase{"quist", DeviceQuist, 0x0b, 0, {}, 10},
        PresetCase{"dremm", DeviceDremm, 0x8b, 0, {}, 10}, PresetCase{"orvel2", DeviceOrvel2, 0x80, 0, {}, 0},
        PresetCase{"pallo", DevicePallo, 0x8b, 0, {}, 6}, PresetCase{"vexor", DeviceVexor, 0x9b, 2, {"ib1", "ib2"}, 6},
        PresetCase{"vexor-b0", DeviceVexorB0, 0x9b, 3, {"ib1", "ib2", "tgu"}, 6},
        PresetCase{"kurren", DeviceKurren, 0x91, 4, {"tgu", "yu", "cluster1", "cluster4"}, 0},
        PresetCase{"trelle", DeviceTrelle, 0x90, 6, {"tgu", "yu", "s0pe", "s0pi", "s1pe", "s1pi"}, 0},
        PresetCase{"gorv", DeviceGorv, 0x1b9, 4, {"tgu", "yu", "cluster2", "cluster8"}, 4},
        PresetCase{"fenn", DeviceFenn, 0x9b, 2, {"tgu", "iop"}, 6},
        PresetCase{"brask", DeviceBrask, 0x9b, 3, {"yu", "iop", "iopx"}, 8},
        PresetCase{"lomar", DeviceLomar, 0x9b, 2, {"tgu", "iop"}, 6}, PresetCase{"marlo", DeviceMarlo, 0, 0, {}, 0},
        // Talvi's id word is Marlo's: it opens as Marlo.
        PresetCase{"talvi", DeviceMarlo, 0, 0, {}, 0}),
    [](const auto& info) { return dmtest::case_name(info); });

// The tracer opens a manager around one query of the configured core clock
// for the dump header of every family it traces; the simulated PLL words of
// each kind give these clocks.
struct ClockCase {
    const char* name;
    double mhz;
};

class TracerClock : public DmTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(TracerClock, OpenQueryCloseGivesTheConfiguredClockAndLeavesTheDeviceOpen) {
    // Opens only the device and keeps the manager in a local, so the test can close it and still
    // use mf afterwards.
    open_device(GetParam().name);
    dev_mngr h = dm_open(mf);
    ASSERT_NE(h, nullptr) << dm_err_str;
    double mhz = 0;
    EXPECT_EQ(dm_get_core_configured_freq(h, &mhz), DM_RES_OK) << dm_err_str;
    EXPECT_DOUBLE_EQ(mhz, GetParam().mhz);
    EXPECT_EQ(dm_close(h), DM_RES_OK);
    u_int32_t w = 0;
    // mread4 returns the number of bytes read, so 4 is success. TearDown still calls mclose on mf,
    // so dm_close must not have closed it.
    EXPECT_EQ(mread4(mf, 0xf0014, &w), 4) << "the device stays open";
}

// Each value is a reference clock times a multiplier over the product of two dividers. For vexor
// 156.25 x 32 / 16 gives 312.5 MHz, for fenn 200 x 10 / 4 gives 500.
INSTANTIATE_TEST_SUITE_P(
    Families, TracerClock,
    ::testing::Values(ClockCase{"vexor", 156.25 * 32 / (4 * 4)}, ClockCase{"vexor-b0", 156.25 * 48 / (4 * 4)},
                      ClockCase{"kurren", 156.25 / 3 * 96 / (2 * 8)}, ClockCase{"trelle", 156.25 * 40 / (2 * 8)},
                      ClockCase{"gorv", 312.5 * 16 / (4 * 2)}, ClockCase{"fenn", 200.0 * 10 / (2 * 2)},
                      ClockCase{"brask", 312.5 * 8 / (2 * 2)}, ClockCase{"lomar", 312.5 * 6 / (2 * 2)}),
    [](const auto& info) { return dmtest::case_name(info); });

// The same through the remote register-access protocol, as the tracer runs
// against the devsim program.
class TracerClockRemote : public ::testing::TestWithParam<ClockCase> {};

// Does not use the DmTest fixture, so there is no TearDown to close handles and the test must do
// it on its own paths.
TEST_P(TracerClockRemote, OpenQueryClose) {
    // Declared first so that it outlives the remote handle, which is closed before the test body
    // ends.
    test_support::LoopbackServer server;
    server.add_device("dut", std::make_shared<devsim::Device>(*devsim::find_personality(GetParam().name)));
    ASSERT_EQ(server.start(), 0) << server.error();
    ::testing::internal::CaptureStderr();
    // Standard error is captured only around this open and the text is dropped. Nothing may leave
    // the test between the two calls, or the capture would stay on.
    mfile* remote = mopen(server.device_name("dut").c_str());
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(remote, nullptr);
    if (remote) {
        dev_mngr h = dm_open(remote);
        // EXPECT with an if, not ASSERT: leaving here would skip mclose and keep the remote handle
        // open. Without a manager mhz stays 0 and the clock check below fails as well.
        EXPECT_NE(h, nullptr) << dm_err_str;
        double mhz = 0;
        if (h) {
            EXPECT_EQ(dm_get_core_configured_freq(h, &mhz), DM_RES_OK) << dm_err_str;
        }
        EXPECT_DOUBLE_EQ(mhz, GetParam().mhz);
        dm_close(h);
        mclose(remote);
    }
}

// The same clocks as the local cases for these kinds, written out: vexor-b0 is 156.25 x 48 / 16 =
// 468.75.
INSTANTIATE_TEST_SUITE_P(Families, TracerClockRemote,
                         ::testing::Values(ClockCase{"vexor-b0", 468.75}, ClockCase{"kurren", 312.5},
                                           ClockCase{"gorv", 625}, ClockCase{"brask", 625}, ClockCase{"lomar", 468.75}),
                         [](const auto& info) { return dmtest::case_name(info); });

TEST_F(DmTest, KindsWithoutAConfiguredClockFailWithAText) {
    open_dm("marlo");
    double mhz = -1;
    // Overwrites the buffer so that the check below passes only if the query writes its own text.
    set_err("stale");
    EXPECT_EQ(dm_get_core_configured_freq(dm, &mhz), DM_RES_ERR);
    EXPECT_EQ(err(), "Configured frequency isn't supported in this device") << "the tracer shows this text";
    // open_dm overwrites dm, so the first manager has to be closed here; TearDown would close only
    // the second.
    dm_close(dm);
    open_dm("dremm");
    // Same text as marlo but a different code, so a caller that tests for DM_RES_OP_NOT_SUPP alone
    // would miss marlo.
    EXPECT_EQ(dm_get_core_configured_freq(dm, &mhz), DM_RES_OP_NOT_SUPP);
    EXPECT_EQ(err(), "Configured frequency isn't supported in this device");
}

TEST_F(DmTest, OpenFailsWhenTheDeviceCannotBeIdentified) {
    open_device("fenn");
    // Set after open_device, so that mopen has already succeeded and the fault meets the manager's
    // own identification read.
    dev->fail_address(0xf0014, EIO);
    EXPECT_EQ(dm_open(mf), nullptr);
    EXPECT_EQ(err(), "Failed to get device type");
    open_device("unknown");
    // Both failures give the same text, so the first one is cleared to prove that the second open
    // writes it again.
    set_err("");
    EXPECT_EQ(dm_open(mf), nullptr);
    EXPECT_EQ(err(), "Failed to get device type");
    EXPECT_EQ(dm_open(nullptr), nullptr);
}

TEST_F(DmTest, BraskOpenFailsWithTheCommandInterfacesReason) {
    open_device("brask");
    // The top byte 0x02 is what comes back as version 2 in the text. It must be written before
    // dm_open, which checks the version while opening.
    ASSERT_EQ(mwrite4(mf, 0, 0x02000000u | 0x3e0000u), 4);
    EXPECT_EQ(dm_open(mf), nullptr);
    // The manager's prefix is followed by the command interface's own reason, whose trailing
    // newline is kept.
    EXPECT_EQ(err(),
              "Failed to initialize the command interface: Unsupported icmd version (2). Supported versions: 1\n");
}

TEST_F(DmTest, GorvOpensWhenItsPortMapCannotBeRead) {
    open_device("gorv");
    dev->fail_address(0x6001c, EIO);
    // Called directly because open_dm would leave no room to set the fault. A failed port map read
    // does not stop the open, and the text is the sign of it. Storing the result in dm lets
    // TearDown close it.
    dm = dm_open(mf);
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(err(), "Failed to read the port mapping");
}

TEST_F(DmTest, OpenFailsWhenTheDiodesCannotBeRead) {
    open_device("fenn");
    dev->fail_address(0xf2660, EIO);  // tgu control word
    EXPECT_EQ(dm_open(mf), nullptr);
    // The text is built in layers: the manager's prefix, the failing address, then the system's
    // words and number for EIO.
    EXPECT_EQ(err(), "Failed to get diodes data: cr read (0x000f2660) failed: Input/output error (5)");
}

TEST_F(DmTest, GorvOpenFailsWhenTheFanModuleCannotIdentifyTheDevice) {
    open_device("gorv");
    // The manager and the thermal library identify the device first; the
    // third identification (the fan module's) fails.
    auto reads = std::make_shared<int>(0);
    // The lambda holds a copy of the shared pointer, so the count lives as long as the hook does.
    dev->on_read(0xf0014, [reads](devsim::Device& d, u_int32_t, u_int32_t&) {
        // Counts reads of the identification word and, on the second, arms a fault good for one
        // read. Reads 1 and 2 pass and read 3 fails.
        if (++*reads == 2) d.fail_address(0xf0014, EIO, 1);
        return false;
    });
    EXPECT_EQ(dm_open(mf), nullptr);
    EXPECT_EQ(err(), "Failed to initialize the fans device");
}

TEST_F(DmTest, PortCounts) {
    struct {
        const char* personality;
        dm_result_t rc;
        int ports;
    } const cases[] = {
        {"trelle", DM_RES_ERR, 0}, {"gorv", DM_RES_OK, 64}, {"kurren", DM_RES_OK, 36}, {"pallo", DM_RES_OK, 1}};
    for (const auto& c : cases) {
        open_device(c.personality);
        dev_mngr h = dm_open(mf);
        ASSERT_NE(h, nullptr) << c.personality;
        // Neither expected result is -5, so the check shows that ports is written even on failure:
        // trelle returns an error and sets it to 0.
        int ports = -5;
        EXPECT_EQ(dm_get_ports_num(h, &ports), c.rc) << c.personality;
        EXPECT_EQ(ports, c.ports) << c.personality;
        dm_close(h);
    }
    // The simulator opens for this value too, with an empty capability mask. The port count is -1
    // although the code is DM_RES_OK, so a caller has to look at both.
    dev_mngr sim = dm_open_sim(static_cast<dm_dev_id_t>(20));
    ASSERT_NE(sim, nullptr);
    int ports = 0;
    EXPECT_EQ(dm_get_ports_num(sim, &ports), DM_RES_OK);
    EXPECT_EQ(ports, -1);
    EXPECT_EQ(sim->cap_mask, 0u);
    dm_close(sim);
}

TEST(ResultText, EveryCodeAndOthers) {
    // The codes are plain ints so that values such as 7 and -1 can be listed; those fall back to
    // the text of code 1.
    const std::pair<int, const char*> texts[] = {{0, "Ok"},
                                                 {1, "GeneralError"},
                                                 {2, "MemError"},
                                                 {3, "OperationNotSupportError"},
                                                 {4, "QdtAccessError"},
                                                 {5, "ThermalError"},
                                                 {6, "FansError"},
                                                 {7, "GeneralError"},
                                                 {-1, "GeneralError"}};
    for (const auto& t : texts) EXPECT_STREQ(dm_result_t2str(static_cast<dm_result_t>(t.first)), t.second) << t.first;
}

// Queries that need a sub-handle the kind lacks fail with a code and a text.
TEST_F(DmTest, QueriesWithoutTheirSubHandleFail) {
    // fenn has no fan handle, so both fan calls fail with the fans code and each with its own
    // text.
    open_dm("fenn");
    u_int32_t v = 0;
    EXPECT_EQ(dm_read_fan(dm, 0, &v), DM_RES_FANS_ERR);
    EXPECT_EQ(err(), "Failed to read fans speed");
    EXPECT_EQ(dm_configure_basic_fans(dm), DM_RES_FANS_ERR);
    EXPECT_EQ(err(), "Failed to configure fans");
    dm_close(dm);
    open_dm("orvel");
    int t = 0, a = 0, b = 0;
    EXPECT_EQ(dm_get_diode_name(dm, 0), nullptr);
    EXPECT_EQ(dm_read_diode(dm, 0, &t, &a, &b), DM_RES_THERM_ERR);
    // The text names the thermal library's function: the null thermal handle is refused there and
    // the manager adds its prefix.
    EXPECT_EQ(err(), "Failed to get temp: device argument is null (td_diode_read)");
    EXPECT_EQ(dm_get_num_of_diodes(dm, &t), DM_RES_THERM_ERR);
    EXPECT_EQ(err(), "Failed to get number of diodes: device argument is null (td_get_diode_cnt)");
}

// ---- the simulator ----

TEST_F(DmTest, SimulatorNeedsNoDevice) {
    // No device is opened, so mf is null in the manager, yet the mask and the diode count are
    // those of a real gorv.
    dm = dm_open_sim(DeviceGorv);
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(dm->mf, nullptr);
    EXPECT_EQ(dm->cap_mask, 0x1b9u);
    int n = 0;
    EXPECT_EQ(dm_get_num_of_diodes(dm, &n), DM_RES_OK);
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(dm_get_diode_name(dm, 0), "Diode Simulator");
    EXPECT_EQ(dm_get_number_of_fans(dm, &n), DM_RES_OK);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(dm_get_number_of_pwms(dm, &n), DM_RES_OK);
    EXPECT_EQ(n, 5);
    u_int32_t st = 0;
    EXPECT_EQ(dm_get_boot_status(dm, &st), DM_RES_OP_NOT_SUPP);
    EXPECT_EQ(err(), "Device Not Supported");
    EXPECT_EQ(dm_refresh_port_mapping(dm), DM_RES_OK);
    EXPECT_EQ(dm_configure_basic_fans(dm), DM_RES_OK);
    EXPECT_EQ(dm_set_pwm(dm, 0, 50), DM_RES_OK);
    // dm is reused for the fenn simulator, so the gorv one must be closed first.
    dm_close(dm);
    dm = dm_open_sim(DeviceFenn);
    // The simulated fans depend on the kind: gorv answers 10 fans and 5 pwms, while fenn fails
    // both queries.
    EXPECT_EQ(dm_get_number_of_fans(dm, &n), DM_RES_FANS_ERR);
    EXPECT_EQ(err(), "Failed to get number of simulator fans");
    EXPECT_EQ(dm_get_number_of_pwms(dm, &n), DM_RES_FANS_ERR);
    EXPECT_EQ(err(), "Failed to get number of simulator pwms");
    double p = 0, v = 0, a = 0;
    EXPECT_EQ(dm_power_read(dm, 0, 0, &p, &v, &a), DM_RES_OP_NOT_SUPP);
}

TEST_F(DmTest, SimulatorAnswersStayInTheirRanges) {
    dm = dm_open_sim(DeviceGorv);
    // A second kind is needed because the gorv simulator refuses the boot status, which fenn
    // answers.
    dev_mngr fenn = dm_open_sim(DeviceFenn);
    ASSERT_NE(fenn, nullptr);
    std::set<int> temps, ports;
    for (int i = 0; i < 300; ++i) {
        double f = -1;
        ASSERT_EQ(dm_get_core_configured_freq(dm, &f), DM_RES_OK);
        // Comparing with its own int cast demands a whole number, so the allowed values are 0 to
        // 99. The calculated clock below only has to be in range.
        EXPECT_TRUE(f >= 0 && f < 100 && f == static_cast<int>(f)) << f;
        ASSERT_EQ(dm_get_core_calculated_freq(dm, &f), DM_RES_OK);
        EXPECT_TRUE(f >= 0 && f < 100) << f;
        u_int64_t c = 0;
        ASSERT_EQ(dm_get_free_counter(dm, &c), DM_RES_OK);
        EXPECT_LE(c, static_cast<u_int64_t>(INT_MAX));
        u_int32_t boot = 999;
        ASSERT_EQ(dm_get_boot_status(fenn, &boot), DM_RES_OK);
        EXPECT_LE(boot, 255u);
        const dm_led_status_t* leds = dm_get_status_leds(dm);
        ASSERT_NE(leds, nullptr);
        // 4 is gorv's status led count in the presets, so the loop stays within the returned
        // array.
        for (int l = 0; l < 4; ++l)
            EXPECT_TRUE(leds[l] == DM_LED_ON || leds[l] == DM_LED_OFF || leds[l] == DM_LED_DISABLED);
        // Start at 1 so that the zeros expected below must have been written by the call.
        u_int64_t phy = 1, log = 1;
        ASSERT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OK);
        EXPECT_EQ(phy, 0u);
        EXPECT_EQ(log, 0u);
        int type = -1, num = -1;
        ASSERT_EQ(dm_get_port_mapping(fenn, 200, &type, &num), DM_RES_OK) << "any kind, any port";
        EXPECT_TRUE(type >= 0 && type < 4);
        EXPECT_TRUE(num >= 0 && num < 64);
        ports.insert(num);
        u_int32_t pwm = 999, rpm = 99999;
        ASSERT_EQ(dm_read_pwm(dm, 0, &pwm), DM_RES_OK);
        EXPECT_LE(pwm, 100u);
        ASSERT_EQ(dm_read_fan(dm, 0, &rpm), DM_RES_OK);
        EXPECT_LT(rpm, 30000u);
        u_int64_t mask = 0;
        ASSERT_EQ(dm_get_fans_state(dm, &mask), DM_RES_OK);
        EXPECT_EQ(mask, 0xffffffffu);
        double p = -1, v = -1, a = -1;
        ASSERT_EQ(dm_power_read(dm, 0, 1, &p, &v, &a), DM_RES_OK);
        for (double x : {p, v, a}) EXPECT_TRUE(x >= 0 && x < 100) << x;
        int t = -1, tm = -1, pm = -1;
        ASSERT_EQ(dm_read_diode(dm, 0, &t, &tm, &pm), DM_RES_OK);
        EXPECT_TRUE(t >= 0 && t < 120) << t;
        EXPECT_TRUE(tm == 0 || tm == 1);
        EXPECT_EQ(pm, 0);
        temps.insert(t);
    }
    // 300 even draws over 120 temperatures would give about 110 different ones, and over 64 ports
    // nearly all, so 20 leaves a wide margin against chance failures.
    EXPECT_GT(temps.size(), 20u) << "the answers vary";
    EXPECT_GT(ports.size(), 20u);
    dm_close(fenn);
}

TEST_F(DmTest, SimulatorLeavesTheProcessGeneratorAlone) {
    srand(1234);
    const int first = rand();
    // The same seed repeats the same sequence, so the next rand() must equal first. It would
    // differ if opening, querying or closing the simulator reseeded the generator or drew from it.
    srand(1234);
    dev_mngr h = dm_open_sim(DeviceGorv);
    double f = 0;
    dm_get_core_configured_freq(h, &f);
    dm_close(h);
    EXPECT_EQ(rand(), first) << "opening a simulator must not reseed rand()";
}

}  // namespace
