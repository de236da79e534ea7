// A simulated device of one personality behind the simulated driver,
// opened as an mfile, with a device manager on it. The library's clock is a
// virtual one: time moves only when a test moves it (or when the library
// sleeps, which is recorded and takes no real time).
#ifndef TESTS_DEV_MGT_DM_FIXTURE_H
#define TESTS_DEV_MGT_DM_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dev_mngr.h"
#include "devsim.h"
#include "dm_time.h"
#include "dvio.h"
#include "models/core_clock.h"
#include "nrl_cif.h"
#include "support/sim_devices.h"

namespace dmtest {

struct VirtualClock {
    static u_int64_t now;
    static std::vector<u_int64_t> sleeps;
    static u_int64_t now_us() { return now; }
    static void sleep_us(u_int64_t us) {
        sleeps.push_back(us);
        now += us;
    }
    static const dm_time_ops* ops() {
        static const dm_time_ops o = {now_us, sleep_us};
        return &o;
    }
};

inline u_int64_t VirtualClock::now = 0;
inline std::vector<u_int64_t> VirtualClock::sleeps;

class DmTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("DVIO_VEXOR_WA");
        VirtualClock::now = 0;  // the devices' counters start at virtual time 0 too
        VirtualClock::sleeps.clear();
        dm_time_install(VirtualClock::ops());
        bcif_set_poll_sleep([](u_int32_t, void*) {}, nullptr);
        bcif_set_backoff_sleep([](u_int32_t, void*) {}, nullptr);
    }
    void TearDown() override {
        if (dm) dm_close(dm);
        dm = nullptr;
        for (mfile* m : mfs) mclose(m);
        mfs.clear();
        bcif_set_poll_sleep(nullptr, nullptr);
        bcif_set_backoff_sleep(nullptr, nullptr);
        dm_time_install(nullptr);
    }

    // A new device of this personality; `dev` and `mf` name the newest.
    void open_device(const std::string& personality) {
        const std::string entry = personality + std::to_string(mfs.size() + 1) + "_pci_cr0";
        dev = sim.add_file(personality, entry);
        ASSERT_NE(dev, nullptr) << personality;
        mf = mopen(("/dev/" + entry).c_str());
        ASSERT_NE(mf, nullptr) << personality;
        mfs.push_back(mf);
    }

    // ...and a manager on it, which must open.
    void open_dm(const std::string& personality) {
        open_device(personality);
        if (::testing::Test::HasFatalFailure()) return;
        dm = dm_open(mf);
        ASSERT_NE(dm, nullptr) << personality << ": " << dm_err_str;
    }

    // Moves the virtual time of the library and of the device's counter.
    void advance_us(u_int64_t us) {
        VirtualClock::now += us;
        devsim::core_clock::set_time_us(*dev, VirtualClock::now);
    }

    std::vector<u_int64_t> sleeps() const { return VirtualClock::sleeps; }

    std::string err() const { return dm_err_str; }
    void set_err(const char* s) { snprintf(dm_err_str, sizeof dm_err_str, "%s", s); }

    test_support::SimDevices sim;
    std::vector<mfile*> mfs;
    devsim::Device* dev = nullptr;
    mfile* mf = nullptr;
    dev_mngr dm = nullptr;
};

// Names of value-parameterised cases: the case's `name`, with characters a
// test name cannot hold replaced.
template <class Info>
std::string case_name(const Info& info) {
    std::string n = info.param.name;
    for (char& c : n) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return n;
}

}  // namespace dmtest

namespace {
// Case records of the tests print as their name when a case fails.
template <class T>
auto operator<<(std::ostream& os, const T& c) -> decltype(static_cast<void>(c.name), os) {
    return os << c.name;
}
}  // namespace

#endif
