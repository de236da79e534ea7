// What the memory-side register models offer to tests and tools: the
// memory behind the gateways, the translation objects the devices resolve
// virtual addresses with, the QPC records, and a sparse regular file that
// stands for the host's "/dev/mem" and "/dev/emmap_range".
//
// Models: host_memory (the memory store and the host memory file),
// outbound_gw (the outbound gateway of Ferrox adapters and switches),
// qpc_gw (the QPC gateway of Ferrox adapters) and brask_gw (the TPT and PXT
// gateways of Brask devices).
//
// Gateway semaphores are read-to-take: a read of a control word that shows
// bit 31 clear takes it for the reader as soon as the reader writes any
// register of that gateway; writing the control word 0 releases it. So a
// request that stops half way leaves the semaphore taken for the next one.
// Fault injection of the core (hold_semaphore, keep_busy, answer_status,
// fail_next, fail_address) applies on top.
#ifndef DEVSIM_MODELS_MEMORY_MODELS_H
#define DEVSIM_MODELS_MEMORY_MODELS_H

#include <sys/types.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "devsim.h"

namespace devsim {

// State a model keeps per device; `reset` starts it afresh (a model's
// install does so, since a new device may reuse an old one's address).
template <class T>
T& model_state(const Device& dev, bool reset = false) {
    static std::mutex mu;
    static std::map<const Device*, std::unique_ptr<T>> all;
    std::lock_guard<std::mutex> g(mu);
    std::unique_ptr<T>& p = all[&dev];
    if (!p || reset) p = std::make_unique<T>();
    return *p;
}

// ---- memory behind the gateways ----

// One physical address space: addresses below the size of an attached host
// memory file are host memory (the file's bytes); every other address is
// sparse device memory that reads 0 until written.
class SimMemory {
public:
    static constexpr u_int64_t kPage = 4096;
    SimMemory() = default;
    ~SimMemory();
    void read(u_int64_t addr, u_int8_t* out, size_t n);
    void write(u_int64_t addr, const u_int8_t* in, size_t n);
    void fill(u_int64_t addr, u_int8_t byte, size_t n);
    // Host memory from `path` for [0, size); a null path detaches.
    bool attach_file(const char* path, u_int64_t size);

private:
    std::mutex mu_;
    std::unordered_map<u_int64_t, std::array<u_int8_t, kPage>> pages_;
    int fd_ = -1;
    u_int64_t file_size_ = 0;
};

SimMemory& memory(const Device& dev);

// A sparse regular file of `size` bytes that is both the device's host
// memory and, through the system-call table below the driver, what opens of
// "/dev/mem" and "/dev/emmap_range" reach. Create it after the SimDriver
// and destroy it before; other opens go to the table that was installed.
class HostMemoryFile {
public:
    HostMemoryFile(Device& dev, u_int64_t size);
    ~HostMemoryFile();
    HostMemoryFile(const HostMemoryFile&) = delete;
    HostMemoryFile& operator=(const HostMemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    u_int64_t size() const { return size_; }
    // Opens of `dev_path` reach the file too (a memory device named after
    // its CR device, say).
    void serve_path(const std::string& dev_path) { extra_paths_.push_back(dev_path); }
    const std::string& path() const { return path_; }
    // Direct access to the file, as a host program would see it.
    bool pread(u_int64_t off, void* buf, size_t n) const;
    bool pwrite(u_int64_t off, const void* buf, size_t n) const;

    // Seam counters and faults.
    int opens(const std::string& dev_path) const;
    u_int64_t maps() const { return maps_; }
    u_int64_t unmaps() const { return unmaps_; }
    std::vector<size_t> pwrite_sizes() const { return pwrite_sizes_; }
    void fail_open(bool on) { fail_open_ = on; }
    // The mapping after `k` successful ones fails (-1: none fails).
    void fail_map_after(int k) { fail_map_after_ = k; }

    // Entry points of the table (public for the table only).
    int sys_open(const char* path, int flags, mode_t mode);
    int sys_close(int fd);
    ssize_t sys_pread(int fd, void* buf, size_t count, off_t offset);
    ssize_t sys_pwrite(int fd, const void* buf, size_t count, off_t offset);
    void* sys_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
    int sys_munmap(void* addr, size_t length);
    const void* previous() const { return saved_; }

private:
    Device& dev_;
    std::string path_;
    int fd_ = -1;
    u_int64_t size_;
    const void* saved_ = nullptr;
    std::vector<std::string> extra_paths_;
    std::map<int, bool> fds_;
    std::map<std::string, int> opens_;
    u_int64_t maps_ = 0, unmaps_ = 0;
    std::vector<size_t> pwrite_sizes_;
    bool fail_open_ = false;
    int fail_map_after_ = -1;
};

// ---- translation objects ----

// A Ferrox memory key: the virtual range [va, va + length) through 4 KiB
// pages (pages[i] is the physical address of the i-th page from va, which
// is page aligned). The PD must match unless the request's configuration
// word has bit 6 set. Syndromes: 1 unknown key or PD mismatch, 2 outside
// the range, 3 bad command or byte count.
struct FerroxKey {
    u_int32_t key = 0;
    u_int32_t pd = 0;
    u_int32_t qpn = 0;
    u_int64_t va = 0;
    u_int64_t length = 0;
    std::vector<u_int64_t> pages;
};
void ferrox_add_key(Device& dev, const FerroxKey& k);

// A Brask region, reached through a memory key or an MTT pointer of one
// GVMI. A translation covers the bytes up to the first page whose physical
// address does not follow its predecessor's. Syndromes (TPT word 0 and PXT
// word 3): 1 unknown key or pointer, 2 outside the range.
struct BraskRegion {
    u_int16_t gvmi = 0;
    u_int64_t va = 0;
    u_int64_t length = 0;
    std::vector<u_int64_t> pages;
};
void brask_add_mkey(Device& dev, u_int32_t mkey, const BraskRegion& r);
void brask_add_mtt(Device& dev, u_int64_t mtt_ptr, const BraskRegion& r);
// The physical address of byte `va` of the region behind `mkey`; false when
// no region of that key and GVMI covers it.
bool brask_mkey_address(Device& dev, u_int16_t gvmi, u_int32_t mkey, u_int64_t va, u_int64_t* pa);

// ---- QPC records ----

// Record `index` of `source` behind the QPC gateway at `base`; record word
// k appears at base + 0x180 + 4k after a read.
using QpcRecord = std::array<u_int32_t, 32>;
QpcRecord& qpc_record(Device& dev, u_int32_t base, u_int32_t source, u_int32_t index);
// Requests the gateway completed, by opcode.
u_int64_t qpc_requests(Device& dev, u_int32_t opcode);

}  // namespace devsim

#endif
