// The simulated device driver, installed below dvio's system calls: it
// pretends to have device files under "/dev" and answers the driver's
// ioctl requests for them from simulated devices. One at a time per
// process; the constructor installs it, the destructor restores libc.
#ifndef DEVSIM_SIM_DRIVER_H
#define DEVSIM_SIM_DRIVER_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim.h"

namespace devsim {

struct PciAddr {
    u_int16_t domain = 0;
    u_int8_t bus = 0;
    u_int8_t dev = 0;
    u_int8_t func = 0;
};

class SimDriver {
public:
    SimDriver();
    ~SimDriver();
    SimDriver(const SimDriver&) = delete;
    SimDriver& operator=(const SimDriver&) = delete;

    // A device file "/dev/<entry>" served by `dev` (which must outlive the
    // driver). Entries are listed in the order they are added.
    void add_file(const std::string& entry, Device* dev, PciAddr addr = PciAddr());
    // A directory entry that no open can reach (e.g. a hidden or stray name).
    void add_listing_only(const std::string& entry);
    // The CR and configuration files of one PCI function:
    // "<base>_pci_cr0" and "<base>_pciconf0".
    void add_pci_function(const std::string& base, Device* dev, PciAddr addr);
    // An RDMA device of the PCI function at `addr`, listed where the system
    // lists them ("/sys/bus/pci/devices/DDDD:BB:DD.F/infiniband").
    void add_rdma_device(const std::string& name, PciAddr addr);

    // A request the built-in ones do not cover (or one to answer otherwise):
    // the handler gets the file's device and path and returns the ioctl's
    // result, setting errno when it fails.
    using IoctlHandler = std::function<int(Device* dev, const std::string& path, void* arg)>;
    void on_ioctl(unsigned long request, IoctlHandler handler) { handlers_[request] = std::move(handler); }

    // Opens of this entry fail with `err`.
    void fail_open(const std::string& entry, int err);
    // Ioctl requests with this number fail with `err` (0 clears).
    void fail_ioctl(unsigned long request, int err);
    // "/dev" cannot be listed.
    void fail_listing(bool on) { fail_listing_ = on; }

    // What the library did.
    int open_count(const std::string& path) const;
    int last_open_flags(const std::string& path) const;
    int open_files() const { return static_cast<int>(fds_.size()); }
    u_int64_t ioctl_count(unsigned long request) const;

    static SimDriver* current();

    // Entry points of the system-call table (public for the table only).
    int sys_open(const char* path, int flags);
    int sys_close(int fd);
    int sys_ioctl(int fd, unsigned long request, void* arg);
    int sys_list_dir(const char* dir, std::vector<std::string>* names);

private:
    struct File {
        std::string path;
        Device* dev;
        PciAddr addr;
    };
    const File* file_of(int fd) const;

    const void* saved_ops_;
    std::vector<std::string> listing_;
    std::map<std::string, std::vector<std::string>> dirs_;
    std::map<std::string, File> files_;
    std::map<std::string, int> open_errors_;
    std::map<unsigned long, int> ioctl_errors_;
    std::map<unsigned long, IoctlHandler> handlers_;
    std::map<std::string, int> open_counts_;
    std::map<std::string, int> open_flags_;
    std::map<unsigned long, u_int64_t> ioctl_counts_;
    std::map<int, std::string> fds_;
    int next_fd_ = 100000;
    bool fail_listing_ = false;
};

}  // namespace devsim

#endif
