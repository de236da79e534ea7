// The only way dvio reaches the operating system's device files: a table of
// functions that defaults to libc. Tests install a simulated driver here.
#ifndef DVIO_DVIO_OS_H
#define DVIO_DVIO_OS_H

#include <sys/types.h>

#include <string>
#include <vector>

struct dvio_os_ops {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    // Entry names of a directory in directory order (with "." entries);
    // 0, or -1 with errno set.
    int (*list_dir)(const char* dir, std::vector<std::string>* names);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    void* (*mmap)(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void* addr, size_t length);
    int (*flock)(int fd, int operation);
};

// The table of the plain system calls.
extern const dvio_os_ops dvio_os_libc;

// The table in use.
const dvio_os_ops& dvio_os();

// Installs `ops` (null restores libc); returns the table that was in use.
const dvio_os_ops* dvio_os_install(const dvio_os_ops* ops);

#endif
