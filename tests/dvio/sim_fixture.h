// A simulated driver with a few devices under "/dev", shared by the dvio
// tests.
#ifndef TESTS_DVIO_SIM_FIXTURE_H
#define TESTS_DVIO_SIM_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "devsim.h"
#include "dvio.h"
#include "sim_driver.h"

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"DVIO_I2C_SLV", "DVIO_VEXOR_WA", "DVIO_REMOTE_WARN"}) unsetenv(v);
        driver = std::make_unique<devsim::SimDriver>();
        vexor = make("vexor");
        fenn = make("fenn");
        lomar = make("lomar");
        brask = make("brask");
        // 0000:03:00.0 has both files; 0001:05:00.1 only a configuration file.
        driver->add_listing_only(".hidden_pci_cr0");
        driver->add_pci_function("vx", vexor.get(), {0, 3, 0, 0});
        driver->add_pci_function("fn", fenn.get(), {0, 4, 0, 0});
        driver->add_file("lm_pciconf0", lomar.get(), {1, 5, 0, 1});
        driver->add_file("mif0", brask.get());
        driver->add_file("ppc0", brask.get());
        driver->add_file("dev-i2c-3", brask.get());
        driver->add_file("ubrix0", brask.get());
        driver->add_file("Pubrix0", brask.get());
        driver->add_file("ubrix_pciconf0", brask.get());
        driver->add_file("zv21108_pci_cr0", brask.get());
        driver->add_file("zv47396_pci_cr0", brask.get());
    }
    void TearDown() override {
        driver.reset();
        for (const char* v : {"DVIO_I2C_SLV", "DVIO_VEXOR_WA", "DVIO_REMOTE_WARN"}) unsetenv(v);
    }
    std::unique_ptr<devsim::Device> make(const char* personality) {
        return std::make_unique<devsim::Device>(*devsim::find_personality(personality));
    }

    std::unique_ptr<devsim::SimDriver> driver;
    std::unique_ptr<devsim::Device> vexor, fenn, lomar, brask;
};

struct MfileCloser {
    void operator()(mfile* mf) const {
        if (mf) mclose(mf);
    }
};
using MfilePtr = std::unique_ptr<mfile, MfileCloser>;

#endif
