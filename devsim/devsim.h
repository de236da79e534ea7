// The simulated adapter: a CR space of 32-bit words with read and write
// hooks per register, a personality per device kind, an ordered access log
// with per-address counters, fault injection, and I2C targets.
#ifndef DEVSIM_DEVSIM_H
#define DEVSIM_DEVSIM_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace devsim {

class Device;

// One device kind: the hardware-id words identification reads and the PCI
// identity the driver reports.
struct Personality {
    std::string name;      // e.g. "fenn", "vexor-b0", "orvel2-alt"
    int kind;              // the device kind it identifies as (dm_dev_id value)
    u_int32_t hw_id_word;  // the words of regs/identity_regs.h
    u_int32_t alt_id_word;
    u_int32_t dremm_word;
    bool vexor_family;     // has the write-confirm slot
    u_int16_t pci_device;  // PCI device id reported by the driver
    u_int16_t pci_vendor;
};

// Every personality: one per device kind, and the fallback variants.
const std::vector<Personality>& personalities();
// Null when no personality has that name.
const Personality* find_personality(const std::string& name);

enum class Op { Read, Write };

struct Access {
    Op op;
    u_int32_t addr;
    u_int32_t value;  // value read or written
    int err;          // 0, or the errno the access failed with
};

// A read hook sets `value` and returns true when it handled the read; a
// write hook returns true when it handled the write (the word is then not
// stored). Hooks run with the device locked; they may use peek/poke.
using ReadHook = std::function<bool(Device& dev, u_int32_t addr, u_int32_t& value)>;
using WriteHook = std::function<bool(Device& dev, u_int32_t addr, u_int32_t value)>;

class Device {
public:
    // Installs every register model registered for devsim (see models/).
    explicit Device(const Personality& p, bool with_models = true);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const Personality& personality() const { return personality_; }

    // Storage without hooks, faults or log.
    u_int32_t peek(u_int32_t addr) const;
    void poke(u_int32_t addr, u_int32_t value);

    // Bus accesses: faults, hooks, log. Return 0 or an errno value.
    int read(u_int32_t addr, u_int32_t* value);
    int write(u_int32_t addr, u_int32_t value);

    // Hooks on one word, or on every word of [first, last].
    void on_read(u_int32_t addr, ReadHook hook) { on_read(addr, addr, std::move(hook)); }
    void on_write(u_int32_t addr, WriteHook hook) { on_write(addr, addr, std::move(hook)); }
    void on_read(u_int32_t first, u_int32_t last, ReadHook hook);
    void on_write(u_int32_t first, u_int32_t last, WriteHook hook);

    // Access log (in order) and counters per address.
    std::vector<Access> log() const;
    void clear_log();
    void set_log_enabled(bool on);
    u_int64_t reads_of(u_int32_t addr) const;
    u_int64_t writes_of(u_int32_t addr) const;
    u_int64_t total_accesses() const;

    // Fault injection. A count of -1 means for ever.
    void fail_next(int k, int err);                                       // next k bus accesses fail
    void fail_address(u_int32_t addr, int err, int k = -1);               // next k accesses of addr fail
    void hold_semaphore(u_int32_t addr, int reads);                       // bit 31 reads set
    void keep_busy(u_int32_t addr, u_int32_t mask, int polls);            // `mask` reads set
    void answer_status(u_int32_t addr, u_int32_t mask, u_int32_t value);  // field forced
    void clear_faults();
    // `value`, stored at `addr`, as a read would show it now with the
    // injected overrides; counts no read.
    u_int32_t as_read(u_int32_t addr, u_int32_t value) const;

    // Write-confirm slot of Vexor-family adapters: the slot index the driver
    // reports and how many nonzero reads each confirmation sees (-1: never 0).
    void set_wa_slot(u_int32_t slot) { wa_slot_ = slot; }
    u_int32_t wa_slot() const { return wa_slot_; }
    void set_wa_nonzero_reads(int n) { wa_nonzero_reads_ = n; }
    int wa_nonzero_reads() const { return wa_nonzero_reads_; }

    // VPD words.
    u_int32_t vpd_read(u_int32_t offset) const;
    void vpd_write(u_int32_t offset, u_int32_t value);

    // I2C targets: 7-bit address to its bytes.
    void add_i2c_target(u_int8_t addr, size_t size = 0x10000);
    std::vector<u_int8_t> i2c_targets() const;
    // 0, or an errno value (ENXIO: no target, EINVAL: out of range).
    int i2c_read(u_int8_t addr, u_int32_t offset, u_int8_t* data, size_t len);
    int i2c_write(u_int8_t addr, u_int32_t offset, const u_int8_t* data, size_t len);

    std::recursive_mutex& mutex() const { return mu_; }

private:
    struct Override {
        u_int32_t mask;
        u_int32_t value;
        int remaining;  // -1: for ever
    };
    struct RangeRead {
        u_int32_t first, last;
        ReadHook hook;
    };
    struct RangeWrite {
        u_int32_t first, last;
        WriteHook hook;
    };

    void record(Op op, u_int32_t addr, u_int32_t value, int err);
    void apply_overrides(u_int32_t addr, u_int32_t* value);

    Personality personality_;
    mutable std::recursive_mutex mu_;
    std::unordered_map<u_int32_t, u_int32_t> cr_;
    std::vector<RangeRead> read_hooks_;
    std::vector<RangeWrite> write_hooks_;
    std::vector<Access> log_;
    bool log_enabled_ = true;
    std::unordered_map<u_int32_t, u_int64_t> reads_, writes_;
    u_int64_t total_ = 0;
    int fail_left_ = 0;
    int fail_err_ = 0;
    std::multimap<u_int32_t, Override> overrides_;
    std::map<u_int32_t, std::pair<int, int>> addr_faults_;  // addr -> (remaining, errno)
    int take_fault(u_int32_t addr);
    u_int32_t wa_slot_ = 0;
    int wa_nonzero_reads_ = 0;
    std::map<u_int32_t, u_int32_t> vpd_;
    std::map<u_int8_t, std::vector<u_int8_t>> i2c_;
};

}  // namespace devsim

#endif
