// The simulated driver below the access library, with simulated devices of
// its own, for tests that open devices by name in process. The driver is
// installed for the object's lifetime (one at a time per process) and goes
// before the devices it serves.
#ifndef TESTS_SUPPORT_SIM_DEVICES_H
#define TESTS_SUPPORT_SIM_DEVICES_H

#include <memory>
#include <string>
#include <vector>

#include "devsim.h"
#include "sim_driver.h"
#include "support/mfile_ptr.h"

namespace test_support {

class SimDevices {
public:
    SimDevices();
    ~SimDevices();
    SimDevices(const SimDevices&) = delete;
    SimDevices& operator=(const SimDevices&) = delete;

    // A new device of the personality, not yet behind any file; null (and
    // a test failure) for a personality devsim does not know.
    devsim::Device* device(const std::string& personality);
    // ...served as "/dev/<entry>" ("<personality>_pci_cr0" by default).
    devsim::Device* add_file(const std::string& personality, const std::string& entry = "",
                             devsim::PciAddr addr = devsim::PciAddr());
    // Opens "/dev/<entry>" through the access library; null when it fails.
    static MfilePtr open(const std::string& entry);

    devsim::SimDriver& driver() { return *driver_; }

private:
    std::vector<std::unique_ptr<devsim::Device>> devices_;
    std::unique_ptr<devsim::SimDriver> driver_;  // declared last: destroyed first
};

}  // namespace test_support

#endif
