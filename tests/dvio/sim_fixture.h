// A simulated driver with a few devices under "/dev", shared by the dvio
// tests.
#ifndef TESTS_DVIO_SIM_FIXTURE_H
#define TESTS_DVIO_SIM_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include "devsim.h"
#include "dvio.h"
#include "support/mfile_ptr.h"
#include "support/sim_devices.h"

// Gives each test its own simulated driver, with the devices listed under file names of different
// styles. The pointers are null until SetUp has run, so a derived fixture that overrides SetUp
// must call this one before using them.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Values inherited from the shell must not influence the tests.
        for (const char* v : {"DVIO_I2C_SLV", "DVIO_VEXOR_WA", "DVIO_REMOTE_WARN"}) unsetenv(v);
        driver = &sim.driver();
        vexor = sim.device("vexor");
        fenn = sim.device("fenn");
        lomar = sim.device("lomar");
        brask = sim.device("brask");
        // 0000:03:00.0 has both files; 0001:05:00.1 only a configuration file.
        driver->add_listing_only(".hidden_pci_cr0");
        driver->add_pci_function("vx", vexor, {0, 3, 0, 0});
        driver->add_pci_function("fn", fenn, {0, 4, 0, 0});
        driver->add_file("lm_pciconf0", lomar, {1, 5, 0, 1});
        // One device stands behind all the names from here on, so only the name differs between
        // them.
        driver->add_file("mif0", brask);
        driver->add_file("ppc0", brask);
        driver->add_file("dev-i2c-3", brask);
        driver->add_file("ubrix0", brask);
        driver->add_file("Pubrix0", brask);
        driver->add_file("ubrix_pciconf0", brask);
        driver->add_file("zv21108_pci_cr0", brask);
        driver->add_file("zv47396_pci_cr0", brask);
    }
    void TearDown() override {
        // Cleared again so that a variable set by one test does not reach the next in the same
        // process.
        for (const char* v : {"DVIO_I2C_SLV", "DVIO_VEXOR_WA", "DVIO_REMOTE_WARN"}) unsetenv(v);
    }

    test_support::SimDevices sim;
    devsim::SimDriver* driver = nullptr;
    devsim::Device *vexor = nullptr, *fenn = nullptr, *lomar = nullptr, *brask = nullptr;
};

using test_support::MfilePtr;

#endif
