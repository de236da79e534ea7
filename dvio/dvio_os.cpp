/*
 * Forwards each device-file operation to the matching system call and keeps one process-wide
 * pointer to the table in use. Callers fetch that table through dvio_os() and call its members;
 * dvio_os_install swaps the pointer atomically.
 */
#include "dvio_os.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace {

int os_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int os_close(int fd) { return ::close(fd); }
int os_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

int os_list_dir(const char* dir, std::vector<std::string>* names) {
    DIR* d = ::opendir(dir);
    if (!d) {
        return -1;
    }
    names->clear();
    while (struct dirent* e = ::readdir(d)) {
        names->emplace_back(e->d_name);
    }
    ::closedir(d);
    return 0;
}

ssize_t os_pread(int fd, void* buf, size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }
ssize_t os_pwrite(int fd, const void* buf, size_t count, off_t offset) { return ::pwrite(fd, buf, count, offset); }
void* os_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return ::mmap(addr, length, prot, flags, fd, offset);
}
int os_munmap(void* addr, size_t length) { return ::munmap(addr, length); }
int os_flock(int fd, int operation) { return ::flock(fd, operation); }

// Constant-initialized, so dvio_os() already works while other files' static objects are being
// constructed.
std::atomic<const dvio_os_ops*> g_ops{&dvio_os_libc};

}  // namespace

const dvio_os_ops dvio_os_libc = {os_open,   os_close, os_ioctl,  os_list_dir, os_pread,
                                  os_pwrite, os_mmap,  os_munmap, os_flock};

const dvio_os_ops& dvio_os() { return *g_ops.load(); }

// Only the pointer is kept, so an installed table must outlive its use. Passing the returned table
// back in restores the previous state.
const dvio_os_ops* dvio_os_install(const dvio_os_ops* ops) { return g_ops.exchange(ops ? ops : &dvio_os_libc); }
