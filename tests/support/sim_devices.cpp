/*
 * Owns simulated devices and the driver that serves them under file names. Making a device and
 * putting it behind a file are separate steps, and add_file() does both.
 */
#include "support/sim_devices.h"

#include <gtest/gtest.h>

namespace test_support {

SimDevices::SimDevices() : driver_(std::make_unique<devsim::SimDriver>()) {}

SimDevices::~SimDevices() = default;

devsim::Device* SimDevices::device(const std::string& personality) {
    const devsim::Personality* p = devsim::find_personality(personality);
    if (p == nullptr) {
        ADD_FAILURE() << "no simulated personality " << personality;
        return nullptr;
    }
    // Each device has its own allocation, so pointers handed out earlier stay valid when the
    // vector grows.
    devices_.push_back(std::make_unique<devsim::Device>(*p));
    return devices_.back().get();
}

devsim::Device* SimDevices::add_file(const std::string& personality, const std::string& entry, devsim::PciAddr addr) {
    devsim::Device* dev = device(personality);
    if (dev != nullptr) {
        // With no entry given, a personality "abc" is served as "abc_pci_cr0".
        driver_->add_file(entry.empty() ? personality + "_pci_cr0" : entry, dev, addr);
    }
    return dev;
}

MfilePtr SimDevices::open(const std::string& entry) { return MfilePtr(mopen(("/dev/" + entry).c_str())); }

}  // namespace test_support
