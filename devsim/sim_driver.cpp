/*
 * Answers open, close, ioctl and directory listing from tables in memory instead of the kernel.
 * Constructing a SimDriver swaps the system-call table, whose plain functions forward to the one
 * current object. An open turns a path into a made-up descriptor, and an ioctl goes from that
 * descriptor back to the path, then to the file's device, which does the reading or writing. Opens
 * and ioctls are counted, and tests can inject errors or replace the answer to a request.
 */
#include "sim_driver.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dvio_ioctl.h"
#include "dvio_os.h"

namespace devsim {

namespace {

// The table holds bare function pointers with no room for an object, so they reach the driver
// through this global.
SimDriver* g_current = nullptr;

int t_open(const char* path, int flags, mode_t) { return g_current->sys_open(path, flags); }
int t_close(int fd) { return g_current->sys_close(fd); }
int t_ioctl(int fd, unsigned long request, void* arg) { return g_current->sys_ioctl(fd, request, arg); }
int t_list_dir(const char* dir, std::vector<std::string>* names) { return g_current->sys_list_dir(dir, names); }

// The entries are positional and must follow the field order of dvio_os_ops. The last five calls
// go straight to libc.
const dvio_os_ops kSimOps = {t_open,
                             t_close,
                             t_ioctl,
                             t_list_dir,
                             dvio_os_libc.pread,
                             dvio_os_libc.pwrite,
                             dvio_os_libc.mmap,
                             dvio_os_libc.munmap,
                             dvio_os_libc.flock};

// Sets errno and returns -1, as a failing system call does, so callers can return its result
// directly.
int fail(int err) {
    errno = err;
    return -1;
}

// Words of CR space, host order, copied byte-wise for partial lengths.
int cr_copy_out(Device* dev, u_int32_t offset, u_int8_t* buf, int len) {
    // One device read per four bytes. With len 6, the first pass copies 4 bytes and the second
    // reads a full word but copies only 2, so buf is never overrun.
    for (int i = 0; i < len; i += 4) {
        u_int32_t v = 0;
        int err = dev->read(offset + i, &v);
        if (err) return fail(err);
        memcpy(buf + i, &v, len - i < 4 ? len - i : 4);
    }
    return len;
}

int cr_copy_in(Device* dev, u_int32_t offset, const u_int8_t* buf, int len) {
    for (int i = 0; i < len; i += 4) {
        u_int32_t v = 0;
        // A short last piece starts from the word already there, so the bytes past len keep their
        // value. With len 6, the second word takes 2 bytes from buf and 2 from the device.
        if (len - i < 4) v = dev->peek(offset + i);
        memcpy(&v, buf + i, len - i < 4 ? len - i : 4);
        int err = dev->write(offset + i, v);
        // Words written before the failing one stay written; nothing is rolled back.
        if (err) return fail(err);
    }
    return len;
}

}  // namespace

SimDriver::SimDriver() {
    // Set before the table is installed, so a call arriving through it finds an object.
    g_current = this;
    saved_ops_ = dvio_os_install(&kSimOps);
}

SimDriver::~SimDriver() {
    // The reverse order of the constructor: the old table returns before the pointer is cleared.
    dvio_os_install(static_cast<const dvio_os_ops*>(saved_ops_));
    g_current = nullptr;
}

SimDriver* SimDriver::current() { return g_current; }

void SimDriver::add_file(const std::string& entry, Device* dev, PciAddr addr) {
    listing_.push_back(entry);
    // Adding an entry again lists it twice, but the later device replaces the earlier one, also
    // for descriptors already open, since these are resolved by path.
    files_["/dev/" + entry] = File{"/dev/" + entry, dev, addr};
}

void SimDriver::add_listing_only(const std::string& entry) { listing_.push_back(entry); }

void SimDriver::add_pci_function(const std::string& base, Device* dev, PciAddr addr) {
    add_file(base + "_pci_cr0", dev, addr);
    add_file(base + "_pciconf0", dev, addr);
}

void SimDriver::add_rdma_device(const std::string& name, PciAddr addr) {
    char dir[96];
    snprintf(dir, sizeof dir, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/infiniband", addr.domain, addr.bus, addr.dev,
             addr.func);
    dirs_[dir].push_back(name);
}

void SimDriver::fail_open(const std::string& entry, int err) { open_errors_["/dev/" + entry] = err; }

// An injected error also hides a handler set with on_ioctl for the same request until it is
// cleared with 0.
void SimDriver::fail_ioctl(unsigned long request, int err) {
    if (err) {
        ioctl_errors_[request] = err;
    } else {
        ioctl_errors_.erase(request);
    }
}

int SimDriver::open_count(const std::string& path) const {
    auto it = open_counts_.find(path);
    return it == open_counts_.end() ? 0 : it->second;
}

// Gives -1 for a path nobody tried to open.
int SimDriver::last_open_flags(const std::string& path) const {
    auto it = open_flags_.find(path);
    return it == open_flags_.end() ? -1 : it->second;
}

u_int64_t SimDriver::ioctl_count(unsigned long request) const {
    auto it = ioctl_counts_.find(request);
    return it == ioctl_counts_.end() ? 0 : it->second;
}

// Looks up in two steps, descriptor to path and path to file; null if either is missing.
const SimDriver::File* SimDriver::file_of(int fd) const {
    auto it = fds_.find(fd);
    if (it == fds_.end()) return nullptr;
    auto f = files_.find(it->second);
    return f == files_.end() ? nullptr : &f->second;
}

int SimDriver::sys_open(const char* path, int flags) {
    std::string p = path;
    // Recorded before any check, so failed opens count too.
    ++open_counts_[p];
    open_flags_[p] = flags;
    auto e = open_errors_.find(p);
    if (e != open_errors_.end()) return fail(e->second);
    if (!files_.count(p)) return fail(ENOENT);
    // Numbers only go up, so a closed descriptor is not handed out again and later use of it gives
    // EBADF.
    int fd = next_fd_++;
    fds_[fd] = p;
    return fd;
}

int SimDriver::sys_close(int fd) {
    if (!fds_.erase(fd)) return fail(EBADF);
    return 0;
}

int SimDriver::sys_list_dir(const char* dir, std::vector<std::string>* names) {
    auto d = dirs_.find(dir);
    // Directories filled by add_rdma_device are found first and ignore fail_listing; without such
    // an entry only "/dev" can be listed. A failure leaves names untouched.
    if (d == dirs_.end() && (fail_listing_ || strcmp(dir, "/dev") != 0)) return fail(ENOENT);
    names->clear();
    names->push_back(".");
    names->push_back("..");
    for (const auto& n : d != dirs_.end() ? d->second : listing_) names->push_back(n);
    return 0;
}

int SimDriver::sys_ioctl(int fd, unsigned long request, void* arg) {
    const File* f = file_of(fd);
    if (!f) return fail(EBADF);
    // Counts requests on an open descriptor even if they then fail. After this, an injected error
    // wins over a handler, and a handler over the built-in answers.
    ++ioctl_counts_[request];
    auto e = ioctl_errors_.find(request);
    if (e != ioctl_errors_.end()) return fail(e->second);
    Device* dev = f->dev;
    auto h = handlers_.find(request);
    if (h != handlers_.end()) return h->second(dev, f->path, arg);
    switch (request) {
        case QDT_PARAMS: {
            auto* p = static_cast<qdt_params*>(arg);
            memset(p, 0, sizeof *p);
            p->domain = f->addr.domain;
            p->bus = f->addr.bus;
            p->slot = f->addr.dev;
            p->func = f->addr.func;
            p->device = dev->personality().pci_device;
            p->vendor = dev->personality().pci_vendor;
            return 0;
        }
        case QDT_READ4: {
            auto* r = static_cast<qdt_read4_st*>(arg);
            int err = dev->read(r->offset, &r->data);
            return err ? fail(err) : 0;
        }
        case QDT_WRITE4: {
            auto* w = static_cast<qdt_write4_st*>(arg);
            int err = dev->write(w->offset, w->data);
            return err ? fail(err) : 0;
        }
        case QDT_WA_SLOT:
            *static_cast<u_int32_t*>(arg) = dev->wa_slot();
            return 0;
        case QDT_VPD_READ4: {
            auto* r = static_cast<qdt_vpd_read4_st*>(arg);
            r->data = dev->vpd_read(r->offset);
            return 0;
        }
        case QDT_VPD_WRITE4: {
            auto* w = static_cast<qdt_vpd_write4_st*>(arg);
            dev->vpd_write(w->offset, w->data);
            return 0;
        }
        case MIF_READ4:
        case MIF_WRITE4:
        case MIF_READ_BLOCK:
        case MIF_WRITE_I2C: {
            auto* m = static_cast<mif_param_st*>(arg);
            // The command inside the structure must repeat the ioctl number. A length of 0 passes,
            // and the block requests then succeed without touching the device.
            if (m->cmd != static_cast<int>(request) || m->len < 0 || m->len > 4096 || !m->buf) return fail(EINVAL);
            auto* buf = static_cast<u_int8_t*>(m->buf);
            const u_int32_t off = static_cast<u_int32_t>(m->offset);
            // The single-word requests move 4 bytes whatever len says, so buf must have room for
            // them.
            if (request == MIF_READ4) return cr_copy_out(dev, off, buf, 4) == 4 ? 0 : -1;
            if (request == MIF_WRITE4) return cr_copy_in(dev, off, buf, 4) == 4 ? 0 : -1;
            // Like the driver: 0 once the whole block moved.
            if (request == MIF_READ_BLOCK) return cr_copy_out(dev, off, buf, m->len) < 0 ? -1 : 0;
            return cr_copy_in(dev, off, buf, m->len) < 0 ? -1 : 0;
        }
        default:
            // The usual errno for a request the device does not know.
            return fail(ENOTTY);
    }
}

}  // namespace devsim
