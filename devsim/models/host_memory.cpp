// Memory behind the gateways: sparse device memory, and host memory that is
// a sparse regular file standing for "/dev/mem" and "/dev/emmap_range", so
// a gateway access and a direct host access see the same bytes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "devsim_model.h"
#include "dvio_os.h"
#include "memory_models.h"

namespace devsim {

// Routes each byte of a device's address space to one of two stores: addresses below file_size_ go
// to an attached file, the rest to pages created on first write. HostMemoryFile makes that file,
// attaches it to the device's SimMemory and installs a table of OS calls, so that opens of the
// host memory paths land on the same bytes. The t_ functions reach the live object through g_file,
// which must therefore be set while the table is installed. Opens of other paths and I/O on other
// descriptors go on to the table installed before.
SimMemory::~SimMemory() {
    if (fd_ >= 0) ::close(fd_);
}

// A null path detaches the file. A failed open leaves the same state, with file_size_ at 0, so all
// addresses then fall to the sparse pages; pages written earlier are kept.
bool SimMemory::attach_file(const char* path, u_int64_t size) {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    file_size_ = 0;
    if (!path) return true;
    fd_ = ::open(path, O_RDWR);
    if (fd_ < 0) return false;
    file_size_ = size;
    return true;
}

void SimMemory::read(u_int64_t addr, u_int8_t* out, size_t n) {
    std::lock_guard<std::mutex> g(mu_);
    while (n) {
        // The range is served piece by piece, so one call may cross from the file into the pages.
        // With file_size_ 0x1000, reading 0x20 bytes at 0xff0 takes 0x10 from the file and 0x10
        // from the pages.
        if (addr < file_size_) {
            size_t m = file_size_ - addr < n ? static_cast<size_t>(file_size_ - addr) : n;
            ssize_t got = ::pread(fd_, out, m, static_cast<off_t>(addr));
            if (got < 0) got = 0;
            // A failed or short read is padded with zeros, so the caller gets defined bytes for
            // the whole range.
            if (static_cast<size_t>(got) < m) memset(out + got, 0, m - static_cast<size_t>(got));
            addr += m;
            out += m;
            n -= m;
            continue;
        }
        u_int64_t page = addr / kPage;
        size_t in = static_cast<size_t>(addr % kPage);
        size_t m = kPage - in < n ? kPage - in : n;
        auto it = pages_.find(page);
        // A page that was never written reads as zeros, and the read does not create it.
        if (it == pages_.end()) {
            memset(out, 0, m);
        } else {
            memcpy(out, it->second.data() + in, m);
        }
        addr += m;
        out += m;
        n -= m;
    }
}

void SimMemory::write(u_int64_t addr, const u_int8_t* in, size_t n) {
    std::lock_guard<std::mutex> g(mu_);
    while (n) {
        if (addr < file_size_) {
            size_t m = file_size_ - addr < n ? static_cast<size_t>(file_size_ - addr) : n;
            if (::pwrite(fd_, in, m, static_cast<off_t>(addr)) < 0) return;
            addr += m;
            in += m;
            n -= m;
            continue;
        }
        u_int64_t page = addr / kPage;
        size_t off = static_cast<size_t>(addr % kPage);
        size_t m = kPage - off < n ? kPage - off : n;
        auto it = pages_.find(page);
        if (it == pages_.end()) {
            // The new page is zeroed so that the bytes around a partial write still read as 0.
            it = pages_.emplace(page, std::array<u_int8_t, kPage>()).first;
            it->second.fill(0);
        }
        memcpy(it->second.data() + off, in, m);
        addr += m;
        in += m;
        n -= m;
    }
}

void SimMemory::fill(u_int64_t addr, u_int8_t byte, size_t n) {
    // write takes mu_ itself and std::mutex is not recursive, so this method must not hold the
    // lock.
    std::vector<u_int8_t> buf(n, byte);
    write(addr, buf.data(), n);
}

SimMemory& memory(const Device& dev) { return model_state<SimMemory>(dev); }

// ---- the host memory file and its seam ----

namespace {

HostMemoryFile* g_file = nullptr;

const dvio_os_ops& prev() { return *static_cast<const dvio_os_ops*>(g_file->previous()); }

int t_open(const char* path, int flags, mode_t mode) { return g_file->sys_open(path, flags, mode); }
int t_close(int fd) { return g_file->sys_close(fd); }
int t_ioctl(int fd, unsigned long request, void* arg) { return prev().ioctl(fd, request, arg); }
int t_list_dir(const char* dir, std::vector<std::string>* names) { return prev().list_dir(dir, names); }
ssize_t t_pread(int fd, void* buf, size_t count, off_t offset) { return g_file->sys_pread(fd, buf, count, offset); }
ssize_t t_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    return g_file->sys_pwrite(fd, buf, count, offset);
}
void* t_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return g_file->sys_mmap(addr, length, prot, flags, fd, offset);
}
int t_munmap(void* addr, size_t length) { return g_file->sys_munmap(addr, length); }
int t_flock(int fd, int operation) { return prev().flock(fd, operation); }

// Entries are positional: their order has to match dvio_os_ops.
const dvio_os_ops kHostMemOps = {t_open, t_close, t_ioctl, t_list_dir, t_pread, t_pwrite, t_mmap, t_munmap, t_flock};

bool is_host_memory_path(const char* path) {
    return strcmp(path, "/dev/mem") == 0 || strcmp(path, "/dev/emmap_range") == 0;
}

}  // namespace

// On failure fd_ ends up negative and no table is installed; the destructor tests the same value
// and then has nothing to undo.
HostMemoryFile::HostMemoryFile(Device& dev, u_int64_t size) : dev_(dev), size_(size) {
    char tmpl[] = "/tmp/devsim_hostmem_XXXXXX";
    fd_ = mkstemp(tmpl);
    if (fd_ < 0) return;
    path_ = tmpl;
    // Sparse: only the pages that get written take space.
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0 || !memory(dev).attach_file(path_.c_str(), size)) {
        ::close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
        return;
    }
    // Set before the install, because the t_ functions dereference g_file as soon as the table is
    // in use.
    g_file = this;
    saved_ = dvio_os_install(&kHostMemOps);
}

HostMemoryFile::~HostMemoryFile() {
    if (fd_ < 0) return;
    // The old table goes back first, so no call can enter a t_ function once g_file is null.
    dvio_os_install(static_cast<const dvio_os_ops*>(saved_));
    g_file = nullptr;
    memory(dev_).attach_file(nullptr, 0);
    ::close(fd_);
    unlink(path_.c_str());
}

// True only for a full transfer: a range running past the end of the file comes back short and
// gives false.
bool HostMemoryFile::pread(u_int64_t off, void* buf, size_t n) const {
    return ::pread(fd_, buf, n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
}

bool HostMemoryFile::pwrite(u_int64_t off, const void* buf, size_t n) const {
    return ::pwrite(fd_, buf, n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
}

int HostMemoryFile::opens(const std::string& dev_path) const {
    auto it = opens_.find(dev_path);
    return it == opens_.end() ? 0 : it->second;
}

int HostMemoryFile::sys_open(const char* path, int flags, mode_t mode) {
    const bool extra = std::find(extra_paths_.begin(), extra_paths_.end(), path) != extra_paths_.end();
    if (!extra && !is_host_memory_path(path)) {
        return static_cast<const dvio_os_ops*>(saved_)->open(path, flags, mode);
    }
    // Counted before the forced failure, so opens() reports attempts, not successes.
    ++opens_[path];
    if (fail_open_) {
        errno = EACCES;
        return -1;
    }
    // All opens share one backing file, so truncating it here would wipe what the device sees.
    int fd = ::open(path_.c_str(), flags & ~(O_CREAT | O_TRUNC));
    if (fd >= 0) fds_[fd] = true;
    return fd;
}

int HostMemoryFile::sys_close(int fd) {
    // Forgetting the descriptor matters: the system may hand out the same number later for an
    // unrelated file.
    if (fds_.erase(fd)) return ::close(fd);
    return static_cast<const dvio_os_ops*>(saved_)->close(fd);
}

ssize_t HostMemoryFile::sys_pread(int fd, void* buf, size_t count, off_t offset) {
    if (fds_.count(fd)) return ::pread(fd, buf, count, offset);
    return static_cast<const dvio_os_ops*>(saved_)->pread(fd, buf, count, offset);
}

ssize_t HostMemoryFile::sys_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (fds_.count(fd)) {
        // Records the size asked for, whether or not the write then succeeds.
        pwrite_sizes_.push_back(count);
        return ::pwrite(fd, buf, count, offset);
    }
    return static_cast<const dvio_os_ops*>(saved_)->pwrite(fd, buf, count, offset);
}

void* HostMemoryFile::sys_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (!fds_.count(fd)) return static_cast<const dvio_os_ops*>(saved_)->mmap(addr, length, prot, flags, fd, offset);
    // A negative limit means no forced failure. With a limit of 2, two maps succeed and the third
    // fails with EINVAL.
    if (fail_map_after_ >= 0 && maps_ >= static_cast<u_int64_t>(fail_map_after_)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* m = ::mmap(addr, length, prot, flags, fd, offset);
    if (m != MAP_FAILED) ++maps_;
    return m;
}

int HostMemoryFile::sys_munmap(void* addr, size_t length) {
    // munmap carries no descriptor, so this counts calls whatever was mapped.
    ++unmaps_;
    return ::munmap(addr, length);
}

}  // namespace devsim

// Every device starts with empty memory.
DEVSIM_MODEL(host_memory) { devsim::model_state<devsim::SimMemory>(dev, true); }
