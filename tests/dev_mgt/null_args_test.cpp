// Every device-management entry point refuses a null handle, and a null
// pointer for any one of its results, before it touches the device: the
// call returns its module's failure code and nothing is read or written.
#include <string.h>

#include <functional>
#include <string>

#include "dm_fixture.h"
#include "fan_mgt.h"
#include "power_lib.h"
#include "wz_mgt.h"

using dmtest::DmTest;

namespace {

// Result storage for a call, with the outputs named in `nulls` (bit k: the
// k-th output) passed as null pointers.
struct Outs {
    // With 0 all the outputs are given, which is what the null handle tests rely on.
    unsigned nulls = 0;
    // Room for the largest result: the port map's 65 entries.
    alignas(8) unsigned char slot[4][2048] = {};
    // With nulls = 2, output 0 is given and output 1 is null.
    bool given(int k) const { return !((nulls >> k) & 1); }
    template <class T>
    T* p(int k) {
        // This checks the size of a single T. Calls that fill an array through the pointer depend
        // on the 2048 bytes of the slot, so a larger result needs a larger slot even though this
        // still compiles.
        static_assert(sizeof(T) <= sizeof slot[0], "slot too small");
        return given(k) ? reinterpret_cast<T*>(slot[k]) : nullptr;
    }
};

// ---- the device manager ----

struct DmCase {
    // Compared letter for letter with the name inside the error text, so it must match what the
    // call itself reports.
    const char* name;  // the entry point, as its refusal text names it
    // Must equal the number of o.p() indexes the lambda uses, counted from 0. Too low leaves an
    // output untested; too high expects a refusal when no pointer is null.
    int outs;          // how many result pointers it takes
    // Calls that hand back a status refuse with DM_RES_ERR. Those that return a pointer or a
    // yes/no answer have no code to give and refuse with 0.
    long refused;      // what it returns when it refuses
    // The lambda passes plain valid values for the other arguments, such as index 0 or 50 percent,
    // so a null is the only thing to refuse.
    std::function<long(dev_mngr, Outs&)> call;
};

// Turns a returned pointer into 0 or 1, so that null fits the `refused` value 0 and pointer calls
// can share the table with the rest.
long ptr(const void* p) { return p != nullptr; }

// clang-format off
const DmCase kDmCases[] = {
    {"dm_get_dev_cap",                       1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_dev_cap(d, o.p<u_int32_t>(0)); }},
    {"dm_get_ports_num",                     1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_ports_num(d, o.p<int>(0)); }},
    {"dm_is_core_configured_freq_supported", 0, 0,          [](dev_mngr d, Outs&) { return dm_is_core_configured_freq_supported(d); }},
    {"dm_get_core_configured_freq",          1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_core_configured_freq(d, o.p<double>(0)); }},
    {"dm_get_free_counter",                  1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_free_counter(d, o.p<u_int64_t>(0)); }},
    {"dm_get_core_calculated_freq",          1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_core_calculated_freq(d, o.p<double>(0)); }},
    {"dm_get_up_time_us",                    1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_up_time_us(d, o.p<u_int64_t>(0)); }},
    {"dm_get_boot_status",                   1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_boot_status(d, o.p<u_int32_t>(0)); }},
    {"dm_get_status_leds_num",               1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_status_leds_num(d, o.p<int>(0)); }},
    {"dm_get_status_led_id_name",            0, 0,          [](dev_mngr d, Outs&) { return ptr(dm_get_status_led_id_name(d, 0)); }},
    {"dm_get_status_leds",                   0, 0,          [](dev_mngr d, Outs&) { return ptr(dm_get_status_leds(d)); }},
    {"dm_get_ports_leds",                    2, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_ports_leds(d, o.p<u_int64_t>(0), o.p<u_int64_t>(1)); }},
    {"dm_get_num_of_diodes",                 1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_num_of_diodes(d, o.p<int>(0)); }},
    {"dm_get_diode_name",                    0, 0,          [](dev_mngr d, Outs&) { return ptr(dm_get_diode_name(d, 0)); }},
    {"dm_read_diode",                        3, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_read_diode(d, 0, o.p<int>(0), o.p<int>(1), o.p<int>(2)); }},
    {"dm_configure_basic_fans",              0, DM_RES_ERR, [](dev_mngr d, Outs&) { return dm_configure_basic_fans(d); }},
    {"dm_set_pwm",                           0, DM_RES_ERR, [](dev_mngr d, Outs&) { return dm_set_pwm(d, 0, 50); }},
    {"dm_read_pwm",                          1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_read_pwm(d, 0, o.p<u_int32_t>(0)); }},
    {"dm_read_fan",                          1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_read_fan(d, 0, o.p<u_int32_t>(0)); }},
    {"dm_get_fans_state",                    1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_fans_state(d, o.p<u_int64_t>(0)); }},
    {"dm_get_number_of_pwms",                1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_number_of_pwms(d, o.p<int>(0)); }},
    {"dm_get_number_of_fans",                1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_number_of_fans(d, o.p<int>(0)); }},
    {"dm_power_ucd_num",                     1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_power_ucd_num(d, o.p<int>(0)); }},
    {"dm_power_rail_num_per_ucd",            1, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_power_rail_num_per_ucd(d, 0, o.p<int>(0)); }},
    {"dm_power_read",                        3, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_power_read(d, 0, 0, o.p<double>(0), o.p<double>(1), o.p<double>(2)); }},
    {"dm_refresh_port_mapping",              0, DM_RES_ERR, [](dev_mngr d, Outs&) { return dm_refresh_port_mapping(d); }},
    {"dm_get_port_mapping",                  2, DM_RES_ERR, [](dev_mngr d, Outs& o) { return dm_get_port_mapping(d, 1, o.p<int>(0), o.p<int>(1)); }},
};
// clang-format on

class DmNullArgs : public DmTest, public ::testing::WithParamInterface<DmCase> {
protected:
    // Each result pointer null in turn: refused with the text, and the
    // device (when there is one) not touched.
    void expect_each_output_refused(const DmCase& c) {
        // One output is null per round and the others are valid, which shows that each pointer is
        // checked by itself. For entries with no outputs the loop does not run and the test passes
        // without a call.
        for (int k = 0; k < c.outs; ++k) {
            Outs o;
            o.nulls = 1u << k;
            // A simulated manager comes without a device, so `dev` may be null and there is then
            // nothing to count.
            const u_int64_t before = dev ? dev->total_accesses() : 0;
            // Clears the text left by the previous output, which would be identical and would hide
            // a refusal that sets none.
            set_err("");
            EXPECT_EQ(c.call(dm, o), c.refused) << "output " << k;
            EXPECT_EQ(err(), std::string("argument is null (") + c.name + ")") << "output " << k;
            if (dev) {
                EXPECT_EQ(dev->total_accesses(), before) << "output " << k << ": the device was accessed";
            }
        }
    }
};

// The results are all valid here, so the null handle is the sole ground for refusal. No device is
// opened, as the call has to return before it needs one.
TEST_P(DmNullArgs, NullHandleIsRefused) {
    const DmCase& c = GetParam();
    Outs o;
    set_err("");
    EXPECT_EQ(c.call(nullptr, o), c.refused);
    EXPECT_EQ(err(), std::string("argument is null (") + c.name + ")");
}

TEST_P(DmNullArgs, NullResultIsRefusedOnADevice) {
    // Gorv has fans, power controllers and a port map, so those entries are not turned down for
    // their kind and the null check is what answers.
    open_dm("gorv");
    ASSERT_NE(dm, nullptr);
    expect_each_output_refused(GetParam());
}

// With no device behind the handle a call could also fail for that reason. The null result has to
// be noticed first, with the same code and text as on a device.
TEST_P(DmNullArgs, NullResultIsRefusedBySimulator) {
    dm = dm_open_sim(DeviceGorv);
    ASSERT_NE(dm, nullptr) << err();
    expect_each_output_refused(GetParam());
}

// Each table row yields one test for each of the three bodies above, so a new entry point needs
// only a new row.
INSTANTIATE_TEST_SUITE_P(EntryPoints, DmNullArgs, ::testing::ValuesIn(kDmCases),
                         [](const auto& info) { return dmtest::case_name(info); });

// ---- the fan module: a null handle is an unsupported device, a null result
// an invalid parameter ----

struct FanCase {
    // Only labels the test. Unlike the manager's entries it is not compared with an error text,
    // because these tests check return codes alone.
    const char* name;
    int outs;
    // There is no field for the refusal code, since it does not vary by entry: a null handle gives
    // FAN_UNSUPPORTED_DEVICE and a null result FAN_INVALID_PARAM.
    std::function<int(fan_device_t, Outs&)> call;
};

// clang-format off
const FanCase kFanCases[] = {
    {"fan_get_num_pwm",       1, [](fan_device_t f, Outs& o) { return fan_get_num_pwm(f, o.p<int>(0)); }},
    {"fan_get_num_tachos",    1, [](fan_device_t f, Outs& o) { return fan_get_num_tachos(f, o.p<int>(0)); }},
    {"fan_read_tacho",        1, [](fan_device_t f, Outs& o) { return fan_read_tacho(f, 0, o.p<u_int32_t>(0)); }},
    {"fan_read_all_tachos",   1, [](fan_device_t f, Outs& o) { return fan_read_all_tachos(f, o.p<u_int32_t>(0)); }},
    {"fan_read_pwm",          1, [](fan_device_t f, Outs& o) { return fan_read_pwm(f, 0, o.p<u_int32_t>(0)); }},
    {"fan_read_all_pwms",     1, [](fan_device_t f, Outs& o) { return fan_read_all_pwms(f, o.p<u_int32_t>(0)); }},
    {"fan_read_tachos_state", 1, [](fan_device_t f, Outs& o) { return fan_read_tachos_state(f, o.p<u_int64_t>(0)); }},
    {"fan_fans_enabled",      1, [](fan_device_t f, Outs& o) { return fan_fans_enabled(f, o.p<int>(0)); }},
    {"fan_is_configured",     1, [](fan_device_t f, Outs& o) { return fan_is_configured(f, o.p<int>(0)); }},
    {"util_gorv_freq_calc",   1, [](fan_device_t f, Outs& o) { return util_gorv_freq_calc(f, 99, 7, o.p<u_int32_t>(0)); }},
    {"fan_set_pwm",           0, [](fan_device_t f, Outs&) { return fan_set_pwm(f, 0, 50); }},
    {"fan_set_tachos_state",  0, [](fan_device_t f, Outs&) { return fan_set_tachos_state(f, 0x3ff); }},
    {"fan_setup_fans",        0, [](fan_device_t f, Outs&) { return fan_setup_fans(f, 1); }},
    {"fan_configure_basic",   0, [](fan_device_t f, Outs&) { return fan_configure_basic(f); }},
};
// clang-format on

class FanNullArgs : public DmTest, public ::testing::WithParamInterface<FanCase> {};

// A null handle has no kind to look up, so it gets the same code as a kind without fans.
TEST_P(FanNullArgs, NullHandleIsAnUnsupportedDevice) {
    Outs o;
    EXPECT_EQ(GetParam().call(nullptr, o), FAN_UNSUPPORTED_DEVICE);
}

TEST_P(FanNullArgs, NullResultIsAnInvalidParameter) {
    const FanCase& c = GetParam();
    open_device("gorv");
    ASSERT_NE(mf, nullptr);
    // The handle is released on each way out of the test, including a failed ASSERT. It is a
    // local, so it goes before the fixture tears down the `mf` it was opened on.
    std::unique_ptr<fan_device_t_s, void (*)(fan_device_t)> fan(fan_opend(mf), fan_closed);
    ASSERT_NE(fan, nullptr);
    for (int k = 0; k < c.outs; ++k) {
        Outs o;
        o.nulls = 1u << k;
        // Taken inside the loop after opening, so the accesses made by fan_opend() are not blamed
        // on the call under test.
        const u_int64_t before = dev->total_accesses();
        EXPECT_EQ(c.call(fan.get(), o), FAN_INVALID_PARAM) << "output " << k;
        EXPECT_EQ(dev->total_accesses(), before) << "output " << k << ": the device was accessed";
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, FanNullArgs, ::testing::ValuesIn(kFanCases),
                         [](const auto& info) { return dmtest::case_name(info); });

// These variants take a kind and no handle. Fenn with a null result gives FAN_UNSUPPORTED_DEVICE
// and not FAN_INVALID_PARAM, which fixes the order of the two checks: kind first, pointer second.
TEST(FanNullArgsByKind, CountsOfAKindRefuseANullResult) {
    EXPECT_EQ(fan_get_num_pwm_sim(DeviceGorv, nullptr), FAN_INVALID_PARAM);
    EXPECT_EQ(fan_get_num_tachos_sim(DeviceGorv, nullptr), FAN_INVALID_PARAM);
    EXPECT_EQ(fan_get_num_pwm_sim(DeviceFenn, nullptr), FAN_UNSUPPORTED_DEVICE) << "the kind decides first";
}

// ---- the switch port map and the power controllers, on the device handle ----

struct DevCase {
    const char* name;
    // Because index 0 is the mfile, the real result pointers start at o.p(1), and slot 0 is not
    // used for storage.
    int outs;  // the mfile counts as output 0: a null one is refused alike
    // Differs by module, 1 for the port map calls and -1 for ucd_read, so each row carries its
    // own.
    int refused;
    std::function<int(mfile*, Outs&)> call;
};

// clang-format off
const DevCase kDevCases[] = {
    {"wz_get_port_mapping", 2, 1,  [](mfile* m, Outs& o) { return wz_get_port_mapping(o.given(0) ? m : nullptr, o.p<wz_port_mapping_entry>(1)); }},
    {"wz_get_port_leds",    4, 1,  [](mfile* m, Outs& o) { return wz_get_port_leds(o.given(0) ? m : nullptr, o.p<wz_port_mapping_entry>(1), o.p<u_int64_t>(2), o.p<u_int64_t>(3)); }},
    {"ucd_read",            2, -1, [](mfile* m, Outs& o) { return ucd_read(o.given(0) ? m : nullptr, UCD_SLAVE_0, 1, o.p<ucd_result_t>(1)); }},
};
// clang-format on

class DevNullArgs : public DmTest, public ::testing::WithParamInterface<DevCase> {};

TEST_P(DevNullArgs, NullHandleOrResultIsRefused) {
    const DevCase& c = GetParam();
    // These calls work on the device handle alone, so no manager is opened.
    open_device("gorv");
    ASSERT_NE(mf, nullptr);
    for (int k = 0; k < c.outs; ++k) {
        Outs o;
        // For k = 0 this bit makes the lambda replace the handle by null; for higher k it makes
        // p() return null. One loop therefore covers handle and results, eight refusals over the
        // three rows.
        o.nulls = 1u << k;
        const u_int64_t before = dev->total_accesses();
        set_err("");
        // `mf` is passed in each round, and the lambda alone decides from o.given(0) whether the
        // call sees it.
        EXPECT_EQ(c.call(mf, o), c.refused) << "argument " << k;
        EXPECT_EQ(err(), std::string("argument is null (") + c.name + ")") << "argument " << k;
        EXPECT_EQ(dev->total_accesses(), before) << "argument " << k << ": the device was accessed";
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, DevNullArgs, ::testing::ValuesIn(kDevCases),
                         [](const auto& info) { return dmtest::case_name(info); });

}  // namespace
