/*
 * Keeps a simulated device's registers as a sparse map of words, where an absent word reads as 0.
 * A bus access holds one recursive lock and passes through fixed stages: an injected fault may end
 * it, then hooks from newest to oldest may handle it, then plain storage does. Reads finish with
 * the forced-bit overrides, and failed accesses are recorded too. peek and poke reach storage
 * directly, so hooks can use them without re-entering these stages. VPD words and I2C targets are
 * separate stores that bus faults don't affect.
 */
#include "devsim.h"

#include <errno.h>
#include <string.h>

#include "devsim_model.h"
#include "identity_regs.h"

namespace devsim {

Device::Device(const Personality& p, bool with_models) : personality_(p) {
    cr_[idregs::kHwIdWord] = p.hw_id_word;
    if (p.alt_id_word) cr_[idregs::kAltIdWord] = p.alt_id_word;
    if (p.dremm_word) cr_[idregs::kDremmWord] = p.dremm_word;
    // Models install last, so their install code finds the identity words already stored.
    if (with_models) {
        for (const ModelInfo& m : models()) {
            m.install(*this);
        }
    }
}

u_int32_t Device::peek(u_int32_t addr) const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = cr_.find(addr);
    return it == cr_.end() ? 0 : it->second;
}

void Device::poke(u_int32_t addr, u_int32_t value) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    cr_[addr] = value;
}

// Takes no lock itself: the caller must hold mu_. The counters advance even while the log is
// disabled.
void Device::record(Op op, u_int32_t addr, u_int32_t value, int err) {
    ++total_;
    if (op == Op::Read) {
        ++reads_[addr];
    } else {
        ++writes_[addr];
    }
    if (log_enabled_) {
        log_.push_back(Access{op, addr, value, err});
    }
}

// The value is formed from all current overrides before any count drops, so an override still acts
// on its last read. With a count of 2, two successful reads show the forced bits and the third
// doesn't; -1 fails the test for a positive count and stays.
void Device::apply_overrides(u_int32_t addr, u_int32_t* value) {
    *value = as_read(addr, *value);
    auto range = overrides_.equal_range(addr);
    for (auto it = range.first; it != range.second;) {
        Override& o = it->second;
        if (o.remaining > 0 && --o.remaining == 0) {
            it = overrides_.erase(it);
        } else {
            ++it;
        }
    }
}

// The device-wide fault comes first, and while it lasts the per-address counts aren't used up. A
// negative count is never decremented, so it lasts until replaced or cleared.
int Device::take_fault(u_int32_t addr) {
    if (fail_left_ != 0) {
        if (fail_left_ > 0) --fail_left_;
        return fail_err_;
    }
    auto it = addr_faults_.find(addr);
    if (it != addr_faults_.end()) {
        int err = it->second.second;
        if (it->second.first > 0 && --it->second.first == 0) addr_faults_.erase(it);
        return err;
    }
    return 0;
}

int Device::read(u_int32_t addr, u_int32_t* value) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // A failed read leaves the caller's value untouched and uses up no override count.
    if (int err = take_fault(addr)) {
        record(Op::Read, addr, 0, err);
        return err;
    }
    u_int32_t v = 0;
    bool handled = false;
    // The newest hook wins, so a model can refine what an older one does.
    for (auto it = read_hooks_.rbegin(); it != read_hooks_.rend() && !handled; ++it) {
        // A hook that returns false passes the read to the next older match; if none handles it,
        // storage overwrites whatever was left in v. Hooks must not register hooks here, as
        // push_back can invalidate the iterators.
        if (addr >= it->first && addr <= it->last) {
            handled = it->hook(*this, addr, v);
        }
    }
    if (!handled) {
        auto c = cr_.find(addr);
        v = c == cr_.end() ? 0 : c->second;
    }
    apply_overrides(addr, &v);
    record(Op::Read, addr, v, 0);
    *value = v;
    return 0;
}

int Device::write(u_int32_t addr, u_int32_t value) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (int err = take_fault(addr)) {
        record(Op::Write, addr, value, err);
        return err;
    }
    bool handled = false;
    for (auto it = write_hooks_.rbegin(); it != write_hooks_.rend() && !handled; ++it) {
        if (addr >= it->first && addr <= it->last) {
            handled = it->hook(*this, addr, value);
        }
    }
    if (!handled) {
        // Overrides act on reads only, so a word written under a forced bit shows its stored value
        // once the override ends.
        cr_[addr] = value;
    }
    record(Op::Write, addr, value, 0);
    return 0;
}

void Device::on_read(u_int32_t first, u_int32_t last, ReadHook hook) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    read_hooks_.push_back(RangeRead{first, last, std::move(hook)});
}

void Device::on_write(u_int32_t first, u_int32_t last, WriteHook hook) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    write_hooks_.push_back(RangeWrite{first, last, std::move(hook)});
}

std::vector<Access> Device::log() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return log_;
}

void Device::clear_log() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    log_.clear();
    reads_.clear();
    writes_.clear();
    total_ = 0;
}

void Device::set_log_enabled(bool on) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    log_enabled_ = on;
}

u_int64_t Device::reads_of(u_int32_t addr) const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = reads_.find(addr);
    return it == reads_.end() ? 0 : it->second;
}

u_int64_t Device::writes_of(u_int32_t addr) const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = writes_.find(addr);
    return it == writes_.end() ? 0 : it->second;
}

u_int64_t Device::total_accesses() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return total_;
}

void Device::fail_next(int k, int err) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    fail_left_ = k;
    fail_err_ = err;
}

void Device::fail_address(u_int32_t addr, int err, int k) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // A stored count of 0 would never reach the erase in take_fault and would fail for ever, so 0
    // removes the fault instead.
    if (k == 0) {
        addr_faults_.erase(addr);
    } else {
        addr_faults_[addr] = {k, err};
    }
}

void Device::hold_semaphore(u_int32_t addr, int reads) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // A count of 0 is dropped here because apply_overrides would never expire it.
    if (reads != 0) overrides_.emplace(addr, Override{0x80000000u, 0x80000000u, reads});
}

void Device::keep_busy(u_int32_t addr, u_int32_t mask, int polls) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (polls != 0) overrides_.emplace(addr, Override{mask, mask, polls});
}

void Device::answer_status(u_int32_t addr, u_int32_t mask, u_int32_t value) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    overrides_.emplace(addr, Override{mask, value, -1});
}

// Overrides of one address apply in insertion order, so the latest wins where masks overlap. For
// example, 0x01 under mask 0xf0 and value 0x30 reads as 0x31. apply_overrides calls this with mu_
// already held, which needs the recursive mutex.
u_int32_t Device::as_read(u_int32_t addr, u_int32_t value) const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto range = overrides_.equal_range(addr);
    for (auto it = range.first; it != range.second; ++it) {
        value = (value & ~it->second.mask) | (it->second.value & it->second.mask);
    }
    return value;
}

void Device::clear_faults() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    overrides_.clear();
    addr_faults_.clear();
    fail_left_ = 0;
}

u_int32_t Device::vpd_read(u_int32_t offset) const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = vpd_.find(offset);
    return it == vpd_.end() ? 0 : it->second;
}

void Device::vpd_write(u_int32_t offset, u_int32_t value) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    vpd_[offset] = value;
}

void Device::add_i2c_target(u_int8_t addr, size_t size) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Adding an existing target again replaces its contents with zeros.
    i2c_[addr & 0x7f].assign(size, 0);
}

std::vector<u_int8_t> Device::i2c_targets() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    std::vector<u_int8_t> out;
    for (const auto& t : i2c_) out.push_back(t.first);
    return out;
}

int Device::i2c_read(u_int8_t addr, u_int32_t offset, u_int8_t* data, size_t len) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = i2c_.find(addr);
    if (it == i2c_.end()) return ENXIO;
    // Testing offset first keeps the subtraction from wrapping. With 0x100 bytes, offset 0xff and
    // length 2 exceed the 1 byte left and give EINVAL.
    if (offset > it->second.size() || len > it->second.size() - offset) return EINVAL;
    if (len) memcpy(data, it->second.data() + offset, len);
    return 0;
}

int Device::i2c_write(u_int8_t addr, u_int32_t offset, const u_int8_t* data, size_t len) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = i2c_.find(addr);
    if (it == i2c_.end()) return ENXIO;
    if (offset > it->second.size() || len > it->second.size() - offset) return EINVAL;
    if (len) memcpy(it->second.data() + offset, data, len);
    return 0;
}

}  // namespace devsim
