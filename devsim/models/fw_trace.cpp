// The firmware trace side of Ferrox adapters (see fw_trace.h): CR words,
// firmware memory behind two-level page tables in host memory, the trace
// ring and its writer, and the look counter on the GMON word.
#include "fw_trace.h"

#include <string.h>

#include <algorithm>

#include "devsim_model.h"
#include "memory_models.h"

namespace devsim {

using namespace fwregs;

namespace {

const Processor* processor(const std::string& name) {
    for (const Processor& p : kProcessors) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

void put_be64(u_int8_t* p, u_int64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<u_int8_t>(v >> (56 - 8 * i));
}

void put_be32(u_int8_t* p, u_int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u_int8_t>(v >> (24 - 8 * i));
}

u_int32_t get_be32(const u_int8_t* p) {
    return static_cast<u_int32_t>(p[0]) << 24 | static_cast<u_int32_t>(p[1]) << 16 | static_cast<u_int32_t>(p[2]) << 8 |
           p[3];
}

// At least 1, because fw_block_address divides by it; a trailing partial block is not counted.
u_int32_t block_count(const FwLayout& l) { return std::max<u_int32_t>(1, l.fw_size / kBlock); }

}  // namespace

// With the default layout of 1280 blocks, block 1 lands in place 17 and block 76 in place 1292 %
// 1280 = 12. Block numbers from the count upwards wrap onto the places of lower blocks, so keep
// offsets inside the firmware size.
u_int64_t fw_block_address(const FwLayout& l, u_int32_t b) {
    // 17 shares no factor with any block count of a 1 to 16 MiB firmware
    // (256 to 4096 blocks times a factor below 17), so this is a permutation.
    return l.blocks + (static_cast<u_int64_t>(b) * 17 % block_count(l)) * kBlock;
}

// ---- one processor ----

FwRing::FwRing(Device& dev, const FwLayout& l) : dev_(dev), layout_(l) {}

// Neighbouring firmware blocks are not neighbours in host memory, so an access is cut at each
// block boundary: 8 bytes at offset 0xffc become 4 at the end of block 0 and 4 at the start of
// block 1.
template <typename Fn>
void FwRing::each_piece(u_int32_t offset, size_t n, Fn fn) const {
    size_t done = 0;
    while (done < n) {
        const u_int32_t in_block = offset % kBlock;
        const size_t m = std::min<size_t>(n - done, kBlock - in_block);
        fn(fw_block_address(layout_, offset / kBlock) + in_block, done, m);
        offset += static_cast<u_int32_t>(m);
        done += m;
    }
}

// The host address is computed from the layout, without walking the page tables, so a block listed
// as untranslated can still be filled here.
void FwRing::write(u_int32_t offset, const void* bytes, size_t n) {
    const u_int8_t* in = static_cast<const u_int8_t*>(bytes);
    each_piece(offset, n, [&](u_int64_t pa, size_t at, size_t m) { memory(dev_).write(pa, in + at, m); });
}

void FwRing::read(u_int32_t offset, void* bytes, size_t n) const {
    u_int8_t* out = static_cast<u_int8_t*>(bytes);
    each_piece(offset, n, [&](u_int64_t pa, size_t at, size_t m) { memory(dev_).read(pa, out + at, m); });
}

u_int32_t FwRing::put_text(u_int32_t offset, const std::string& text) {
    // The extra byte is the terminating NUL that c_str() provides.
    write(offset, text.c_str(), text.size() + 1);
    return offset;
}

void FwRing::put_slot(u_int32_t slot, const std::array<u_int32_t, kSlotWords>& words) {
    u_int8_t b[kSlotBytes];
    for (u_int32_t i = 0; i < kSlotWords; ++i) put_be32(b + 4 * i, words[i]);
    write(layout_.ring_offset + slot * kSlotBytes, b, sizeof b);
}

// The MSN is word 0 of a slot, so only its first four bytes change and the older words behind it
// stay.
void FwRing::put_msn(u_int32_t slot, u_int32_t msn) {
    u_int8_t b[4];
    put_be32(b, msn);
    write(layout_.ring_offset + slot * kSlotBytes, b, sizeof b);
}

std::array<u_int32_t, kSlotWords> FwRing::slot(u_int32_t slot) const {
    u_int8_t b[kSlotBytes];
    read(layout_.ring_offset + slot * kSlotBytes, b, sizeof b);
    std::array<u_int32_t, kSlotWords> w{};
    for (u_int32_t i = 0; i < kSlotWords; ++i) w[i] = get_be32(b + 4 * i);
    return w;
}

void FwRing::start_at(u_int32_t msn, u_int32_t slot) {
    next_msn_ = msn;
    // The slot count is the divisor here and in log(), so the ring must hold at least one slot.
    next_slot_ = slot % slots();
}

// Logging MSN 5 in slot 2 fills slot 2 and puts 5 into word 0 of slot 3; the next call overwrites
// slot 3 with MSN 6 and marks slot 4. After the last slot the writer goes on at slot 0.
void FwRing::log(u_int32_t header, u_int32_t format, std::initializer_list<u_int32_t> args) {
    std::array<u_int32_t, kSlotWords> w{};
    w[0] = next_msn_;
    w[1] = header;
    w[2] = format;
    u_int32_t i = 3;
    for (u_int32_t a : args) {
        // Arguments beyond the slot's last word are dropped.
        if (i < kSlotWords) w[i++] = a;
    }
    put_slot(next_slot_, w);
    const u_int32_t following = (next_slot_ + 1) % slots();
    put_msn(following, next_msn_);
    ++next_msn_;
    next_slot_ = following;
}

// ---- the device ----

FwTrace& FwTrace::of(Device& dev) { return model_state<FwTrace>(dev); }

// Needs attach() first, since it works through dev_. The returned ring belongs to rings_: another
// setup for the same name destroys it, and references to it end there.
FwRing& FwTrace::setup(const FwLayout& l) {
    std::lock_guard<std::recursive_mutex> g(dev_->mutex());
    const Processor* p = processor(l.zpu);
    // An unknown name uses the CR words of the first processor, but its ring is still filed under
    // the name given.
    if (!p) p = &kProcessors[0];
    // The root is rounded down to a block boundary, which frees the low bits of the base word for
    // base_low_bits.
    const u_int64_t root = l.root & ~static_cast<u_int64_t>(kBlock - 1);
    dev_->poke(kFwSize, l.fw_size);
    dev_->poke(kRingSize, l.ring_size);
    dev_->poke(p->base_pair, static_cast<u_int32_t>(root >> 32));
    dev_->poke(p->base_pair + 4, static_cast<u_int32_t>(root) | (l.base_low_bits & (kBlock - 1)));
    dev_->poke(p->ring_offset, l.ring_offset);

    // The root page, then one second-level page per root entry in use.
    std::vector<u_int8_t> page(kBlock);
    // Second-level pages follow the root directly: with the default root 0x10000000, entry 0
    // points to 0x10001000 and entry 7 to 0x10008000. Unused entries stay 0, without the valid
    // bit.
    for (unsigned i = 0; i < l.tables && i < kEntries; ++i) {
        put_be64(page.data() + 8 * i, (root + kBlock * (i + 1)) | kValid);
    }
    memory(*dev_).write(root, page.data(), page.size());
    const u_int32_t nblocks = block_count(l);
    for (unsigned i = 0; i < l.tables && i < kEntries; ++i) {
        // The buffer is reused, so clear it, or a hole would keep the entry of the page before.
        std::fill(page.begin(), page.end(), 0);
        for (u_int32_t j = 0; j < kEntries; ++j) {
            const u_int32_t b = kEntries * i + j;
            const bool hole = std::find(l.untranslated.begin(), l.untranslated.end(), b) != l.untranslated.end();
            // The same address function serves FwRing, so a reader that walks these tables finds
            // the bytes written there. Blocks past the end and listed holes keep a zero entry.
            if (b < nblocks && !hole) put_be64(page.data() + 8 * j, fw_block_address(l, b) | kValid);
        }
        memory(*dev_).write(root + kBlock * (i + 1), page.data(), page.size());
    }

    auto ring = std::make_unique<FwRing>(*dev_, l);
    std::vector<u_int8_t> zeros(l.ring_size);
    ring->write(l.ring_offset, zeros.data(), zeros.size());
    // Moving the unique_ptr into the map does not move the ring itself, so this reference stays
    // good.
    FwRing& r = *ring;
    rings_[l.zpu] = std::move(ring);
    return r;
}

FwRing* FwTrace::ring(const std::string& zpu) {
    auto it = rings_.find(zpu);
    return it == rings_.end() ? nullptr : it->second.get();
}

void FwTrace::set_gmon(u_int8_t state, u_int32_t low_bits) {
    // The mask keeps low_bits from spilling into the state field.
    dev_->poke(kGmon, static_cast<u_int32_t>(state) << kGmonStateShift | (low_bits & bf_mask(kGmonStateShift)));
}

void FwTrace::set_version(u_int16_t major, u_int16_t minor, u_int16_t subminor, u_int8_t day, u_int8_t month,
                          u_int16_t year, u_int8_t hour, u_int8_t minute, u_int8_t second) {
    // The fields are stored as plain binary: 13:45:30 gives 0x1e2d0d00 in the third word.
    dev_->poke(kVersion, static_cast<u_int32_t>(major) << 16);
    dev_->poke(kVersion + 4, static_cast<u_int32_t>(minor) << 16 | subminor);
    dev_->poke(kVersion + 8, static_cast<u_int32_t>(second) << 24 | static_cast<u_int32_t>(minute) << 16 |
                                 static_cast<u_int32_t>(hour) << 8);
    dev_->poke(kVersion + 12, static_cast<u_int32_t>(year) << 16 | static_cast<u_int32_t>(month) << 8 | day);
}

// Only an exact match with the look count fires, so an action for a look already past, or for look
// 0, does not run.
void FwTrace::at_look(u_int64_t n, std::function<void(FwTrace&)> action) { once_.emplace(n, std::move(action)); }

void FwTrace::every_looks(u_int64_t period, std::function<void(FwTrace&)> action) {
    // A period of 0 is ignored, as look() takes the remainder by it.
    if (period) periodic_.emplace_back(period, std::move(action));
}

void FwTrace::look() {
    // Counting comes first, so the first read is look 1. Periodic actions then run before the
    // one-time ones.
    ++looks_;
    for (auto& p : periodic_) {
        if (looks_ % p.first == 0) p.second(*this);
    }
    // Actions may schedule further ones; take this look's out first.
    std::vector<std::function<void(FwTrace&)>> due;
    // An action that schedules another for this same look comes too late, as the due ones are
    // already collected; the next look is the earliest that works.
    auto range = once_.equal_range(looks_);
    for (auto it = range.first; it != range.second; ++it) due.push_back(std::move(it->second));
    once_.erase(range.first, range.second);
    for (auto& a : due) a(*this);
}

}  // namespace devsim

// Every Ferrox device counts the looks at its GMON word; a scenario or test
// fills in the rest through FwTrace.
DEVSIM_MODEL(fw_trace) {
    if (!devsim::is_ferrox(dev.personality())) return;
    devsim::model_state<devsim::FwTrace>(dev, true).attach(&dev);
    // The actions run before the stored word is fetched, so a set_gmon() in one of them already
    // shows in this read.
    dev.on_read(devsim::fwregs::kGmon, [](devsim::Device& d, u_int32_t, u_int32_t&) {
        devsim::FwTrace::of(d).look();
        return false;  // the stored word answers
    });
}
