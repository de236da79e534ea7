// The firmware of a Ferrox adapter as a trace viewer meets it: the CR words
// the firmware publishes (GMON state, firmware size, ring size, debug mask,
// version words and, per embedded processor, the firmware base and the
// trace ring's offset), the processor's firmware memory in host memory
// behind the firmware's own two-level page tables, and a ring writer that
// fills the trace ring the way the firmware does.
//
// Time is counted in looks: every read of the GMON word is one look (a
// viewer reads it before each polling pass), and actions scheduled for a
// look run just before that read is answered. So a scenario says "after the
// viewer's twelfth look" rather than "after 240 ms", and a run against the
// model is the same every time.
//
// The CR words, the page-table entries and the ring slots are in
// regs/fw_trace_regs.h.
#ifndef DEVSIM_MODELS_FW_TRACE_H
#define DEVSIM_MODELS_FW_TRACE_H

#include <sys/types.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim.h"
#include "fw_trace_regs.h"

namespace devsim {

// Where one processor's firmware lives.
struct FwLayout {
    std::string zpu = "sx0";
    u_int32_t fw_size = 0x500000;         // what the firmware-size word shows
    u_int64_t root = 0x10000000;          // host physical address of the table root (the firmware base)
    u_int32_t base_low_bits = 0;          // bits 11-0 the base's low CR word shows besides the address
    u_int64_t blocks = 0x10100000;        // host physical area the firmware blocks are spread over
    u_int32_t ring_offset = 0x100000;     // firmware offset of the trace ring
    u_int32_t ring_size = 0x200;          // bytes
    unsigned tables = 8;                  // second-level pages the root points to
    std::vector<u_int32_t> untranslated;  // blocks whose entry has the valid bit clear

    static FwLayout of(const std::string& zpu, u_int32_t fw_size, u_int64_t root, u_int64_t blocks,
                       u_int32_t ring_offset, u_int32_t ring_size) {
        FwLayout l;
        l.zpu = zpu;
        l.fw_size = fw_size;
        l.root = root;
        l.blocks = blocks;
        l.ring_offset = ring_offset;
        l.ring_size = ring_size;
        return l;
    }
};

// Host physical address of firmware block `b` under `l` (the blocks are
// spread over the area in a scrambled order, so that a reader that does not
// translate reads the wrong bytes).
u_int64_t fw_block_address(const FwLayout& l, u_int32_t b);

// One processor's firmware memory and trace ring.
class FwRing {
public:
    FwRing(Device& dev, const FwLayout& l);

    const FwLayout& layout() const { return layout_; }
    u_int32_t slots() const { return layout_.ring_size / fwregs::kSlotBytes; }

    // Firmware memory by firmware offset (through the page tables).
    void write(u_int32_t offset, const void* bytes, size_t n);
    void read(u_int32_t offset, void* bytes, size_t n) const;
    // A NUL-terminated text at `offset`; returns the offset.
    u_int32_t put_text(u_int32_t offset, const std::string& text);

    // Raw slots, host-order words written big-endian.
    void put_slot(u_int32_t slot, const std::array<u_int32_t, fwregs::kSlotWords>& words);
    void put_msn(u_int32_t slot, u_int32_t msn);
    std::array<u_int32_t, fwregs::kSlotWords> slot(u_int32_t slot) const;

    // The writer: the next message gets `next_msn` in slot `next_slot`; the
    // slot after it then shows the same MSN (the firmware's mark of its
    // newest message). Missing arguments are 0.
    void start_at(u_int32_t msn, u_int32_t slot);
    void log(u_int32_t header, u_int32_t format, std::initializer_list<u_int32_t> args);
    u_int32_t next_msn() const { return next_msn_; }
    u_int32_t next_slot() const { return next_slot_; }

private:
    // Runs fn(host address, bytes done, piece size) for each piece of
    // [offset, offset + n) that lies in one block.
    template <typename Fn>
    void each_piece(u_int32_t offset, size_t n, Fn fn) const;

    Device& dev_;
    FwLayout layout_;
    u_int32_t next_msn_ = 1;
    u_int32_t next_slot_ = 1;
};

// The trace side of one Ferrox device.
class FwTrace {
public:
    static FwTrace& of(Device& dev);

    // Publishes a processor's CR words, writes its page tables and an empty
    // ring (every slot 0, so slot 0 shows MSN 0); returns the processor's ring.
    FwRing& setup(const FwLayout& l);
    FwRing* ring(const std::string& zpu);

    void set_gmon(u_int8_t state, u_int32_t low_bits = 0);
    // The version words as the firmware writes them: major in w0's high half,
    // minor and sub-minor in w1's halves, hour, minute, second in w2's bytes
    // 1, 2 and 3, and day, month, year in w3's byte 0, byte 1 and high half.
    void set_version(u_int16_t major, u_int16_t minor, u_int16_t subminor, u_int8_t day, u_int8_t month, u_int16_t year,
                     u_int8_t hour, u_int8_t minute, u_int8_t second);

    u_int64_t looks() const { return looks_; }
    // Runs `action` just before look `n` (1 is the first) is answered.
    void at_look(u_int64_t n, std::function<void(FwTrace&)> action);
    // Runs `action` before every look that is a multiple of `period`.
    void every_looks(u_int64_t period, std::function<void(FwTrace&)> action);

    // Called by the model's GMON hook.
    void look();
    void attach(Device* dev) { dev_ = dev; }

private:
    Device* dev_ = nullptr;
    u_int64_t looks_ = 0;
    std::map<std::string, std::unique_ptr<FwRing>> rings_;
    std::multimap<u_int64_t, std::function<void(FwTrace&)>> once_;
    std::vector<std::pair<u_int64_t, std::function<void(FwTrace&)>>> periodic_;
};

}  // namespace devsim

#endif
