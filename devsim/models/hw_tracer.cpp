// The hardware event tracer of the traceable families: control fields, the
// FIFO ring with its read gateway, unit gating, timestamps, the CR-space
// transaction filters and a scripted event generator (see hw_tracer.h).
#include "hw_tracer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devsim_model.h"
#include "hw_tracer_regs.h"
#include "memory_models.h"

namespace devsim {

namespace tracer_tables {
// Turns scripted steps, matching register writes and periodic timestamps into 64-bit words laid
// out for the device's family. They all pass through record, which uses the live control fields to
// send a word to the ring or to the chunk writer in memory. The clock is simulated and moves only
// when advance is called. install ties the model to the device by hooks: register reads show ring
// positions and drive scheduled bursts, and gateway writes copy ring entries to data registers.
// The public functions lock the device mutex and do nothing, or return an empty result, when the
// device has no tracer.
const char* event_table(const char* family);
}

namespace {

using tracer_regs::Field;
using tracer_regs::kMaps;
using tracer_regs::Map;

using tracer_regs::kGwBusy;
using tracer_regs::kGwLock;

// One instance per device. When present is false, map stays null and the ring empty, so outside
// code reaches the state through model_of, which checks present.
struct TracerState {
    bool present = false;
    tracer_regs::Family fam = tracer_regs::FX;
    const Map* map = nullptr;
    int kind = -1;
    std::vector<u_int64_t> ring;
    // fill counts the valid slots and stops at the ring size; next is the slot written next, which
    // is also the oldest event once the ring is full.
    u_int32_t fill = 0;
    u_int32_t next = 0;
    u_int64_t now = 0;
    bool gw_taken = false;
    bool overflow = false;
    std::vector<TracerRecord> history;
    // Holds each word directed to memory, even those the chunk writer then dropped; history holds
    // only what went into the ring.
    std::vector<u_int64_t> memory;
    u_int64_t dropped = 0;
    // The chunk writer: events written into the chunk trc_ptr names, and
    // buffers of this process registered under a memory key (VMEM).
    u_int32_t mem_pos = 0;
    // Counts losses of the chunk writer, while dropped counts events refused by a full ring.
    u_int64_t mem_dropped = 0;
    std::map<u_int32_t, std::pair<u_int8_t*, size_t>> host_buffers;
    // Bursts on the reads of one pointer word.
    PollWord poll_word = PollWord::FifoWritePtr;
    std::vector<TracerBurst> bursts;
    size_t next_burst = 0;
    // Not reset between bursts, so each burst's `at` is counted from tracer_schedule.
    u_int32_t polls = 0;
    u_int32_t idle_after = 0;
    u_int32_t polls_after_last = 0;
    std::function<void()> on_idle;
    std::function<void(const TracerRecord&, bool)> observer;
    // Enable bits of each event id, per family member of the event table.
    std::map<std::string, std::map<u_int32_t, std::vector<Field>>> enables;
};

TracerState& state(const Device& dev) { return model_state<TracerState>(dev); }

// A field the family lacks reads as 0, so callers for which 0 has a meaning test present() first.
u_int32_t field(const Device& d, const Field& f) { return f.present() ? f.get(d.peek(f.addr)) : 0; }

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(s);
    while (std::getline(in, cell, sep)) out.push_back(cell);
    // getline yields no cell after a final separator, so the empty one is added by hand: "a,b,"
    // gives "a", "b" and "". Column positions depend on this.
    if (!s.empty() && s.back() == sep) out.push_back("");
    return out;
}

// The family members a table row may name.
const char* const kMembers[] = {"fx1",   "fx2",    "fx3",    "fx3pro", "qk4", "ethoib",
                                "fcoib", "fcoeth", "serdes", "wz",     "nrl"};

// The tables' rule for a row's Mode cell: it names a member when the word
// stands in it with a blank before or after it, or is the whole cell; an
// fx3pro takes the fx3 rows too, and the families with one member take
// every row.
bool names_word(const std::string& mode, const std::string& w) {
    return mode == w || mode.find(w + " ") != std::string::npos || mode.find(" " + w) != std::string::npos;
}

bool row_applies(const std::string& mode, const std::string& member) {
    if (member == "qk4" || member == "wz" || member == "nrl") return true;
    if (member == "fx3pro") return names_word(mode, "fx3") || names_word(mode, "fx3pro");
    return names_word(mode, member);
}

// Enable bits per member and event id, from the rows of the event table
// that carry them (later rows of an id only add choosers).
void load_enables(TracerState& st) {
    const char* csv = tracer_tables::event_table(st.map->name);
    // Without a table, enables stays empty and step_enabled refuses all scripted events.
    if (csv == nullptr) return;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, 8, "EventNum") == 0) continue;
        const std::vector<std::string> c = split(line, ',');
        // Rows too short or with no address cell carry no enable bits and are skipped; an id that
        // appears in no other row stays disabled.
        if (c.size() < 6 || c[4].empty()) continue;
        const u_int32_t id = static_cast<u_int32_t>(strtoul(c[0].c_str(), nullptr, 0));
        const std::vector<std::string> addrs = split(c[4], ';');
        const std::vector<std::string> offs = split(c[5], ';');
        std::vector<Field> bits;
        // Addresses and bit offsets are parallel lists. "0x10;0x14" with "3;5" gives bit 3 of 0x10
        // and bit 5 of 0x14, each one bit wide.
        for (size_t i = 0; i < addrs.size() && i < offs.size(); ++i) {
            bits.push_back(Field{static_cast<u_int32_t>(strtoul(addrs[i].c_str(), nullptr, 0)),
                                 static_cast<u_int32_t>(strtoul(offs[i].c_str(), nullptr, 0)), 1});
        }
        for (const char* m : kMembers) {
            // emplace keeps the first entry for an id, so later rows with the same id do not
            // change its bits.
            if (row_applies(c[3], m)) st.enables[m].emplace(id, bits);
        }
    }
}

// Worked out on each call rather than stored, because for one kind the answer depends on registers
// that can change while the model runs.
std::string member_of(const Device& d, const TracerState& st) {
    switch (st.kind) {
        case kinds::Vexor:
            return "fx1";
        case kinds::VexorB0:
            return "fx2";
        case kinds::Fenn:
            return "fx3";
        case kinds::Lomar:
            return "fx3pro";
        case kinds::Kurren:
            return "qk4";
        case kinds::Gorv:
            return "wz";
        case kinds::Brask:
            return "nrl";
        case kinds::Trelle: {
            // The operation mode of slice 0 chooses the bridge's events.
            const u_int32_t in = field(d, tracer_regs::kVqIntPhy[0]);
            const u_int32_t ex = field(d, tracer_regs::kVqExtPhy[0]);
            if (ex == 4 && in == 0) return "fcoib";
            if (in >= 1 && in <= 3 && ex == 4) return "fcoeth";
            if (in == 0 && ex >= 1 && ex <= 3) return "ethoib";
            return "serdes";
        }
        default:
            return "";
    }
}

// Families without a programmable timestamp id use the fixed one from the map.
u_int32_t ts_id_of(const Device& d, const TracerState& st) {
    return st.map->ts_id.present() ? field(d, st.map->ts_id) : st.map->fixed_ts_id;
}

// Packs id, data, lost flag and the low 7 bits of the time; event_id_of and timestamp_word must
// agree on where the id sits. In the default layout, id 0x12 with data 0x34 at time 0x85 and
// nothing lost gives 0x1200000000003405. WZ has a 9-bit id and 47 bits of data, and NRL puts the
// flag and time above the id.
u_int64_t event_word(const TracerState& st, u_int32_t id, u_int64_t data, u_int64_t t, bool lost) {
    const u_int64_t ts = t & 0x7f;
    const u_int64_t l = lost ? 1 : 0;
    switch (st.fam) {
        case tracer_regs::WZ:
            return (u_int64_t(id & 0x1ff) << 55) | ((data & 0x7fffffffffffull) << 8) | (l << 7) | ts;
        case tracer_regs::NRL:
            return (l << 63) | (ts << 56) | (u_int64_t(id & 0xff) << 48) | (data & 0xffffffffffffull);
        default:
            return (u_int64_t(id & 0xff) << 56) | ((data & 0xffffffffffffull) << 8) | (l << 7) | ts;
    }
}

u_int64_t timestamp_word(const Device& d, const TracerState& st, u_int64_t t) {
    const u_int64_t id = ts_id_of(d, st);
    switch (st.fam) {
        case tracer_regs::WZ:
            return ((id & 0x1ff) << 55) | (t & ((1ull << 55) - 1));
        case tracer_regs::NRL:
            // The low 8 bits of the time go on top and the rest below the id: time 0x1234 with id
            // 5 gives 0x3405000000000012.
            return ((t & 0xff) << 56) | ((id & 0xff) << 48) | ((t >> 8) & 0xffffffffffffull);
        default:
            return ((id & 0xff) << 56) | (t & ((1ull << 56) - 1));
    }
}

u_int32_t event_id_of(const TracerState& st, u_int64_t word) {
    switch (st.fam) {
        case tracer_regs::WZ:
            return static_cast<u_int32_t>(word >> 55) & 0x1ff;
        case tracer_regs::NRL:
            return static_cast<u_int32_t>(word >> 48) & 0xff;
        default:
            // The shift leaves just 8 bits, so no mask is needed.
            return static_cast<u_int32_t>(word >> 56);
    }
}

// Needs the active field at 1 and, where the family can power off its core array, that bit at 0.
// install sets that bit, so such a device records nothing until it is cleared.
bool recording(const Device& d, const TracerState& st) {
    if (field(d, st.map->active) != 1) return false;
    return !st.map->core_array_off.present() || field(d, st.map->core_array_off) == 0;
}

// The polarity differs: WZ selects memory with a 1, while the other families select it by leaving
// a stop bit at 0.
bool to_memory(const Device& d, const TracerState& st) {
    switch (st.fam) {
        case tracer_regs::WZ:
            return field(d, st.map->pop_en) == 1;
        case tracer_regs::NRL:
            return field(d, st.map->pci_stop) == 0;
        default:
            return field(d, st.map->no_mem_write) == 0;
    }
}

// ---- the chunk writer ----

const tracer_regs::MemMap& mem_map(const TracerState& st) { return tracer_regs::kMemMaps[st.fam]; }

u_int64_t mem_chunks(const Device& d, const TracerState& st) {
    const tracer_regs::MemMap& mm = mem_map(st);
    const u_int64_t chunk = st.map->chunk_events;
    switch (st.fam) {
        case tracer_regs::FX:
        case tracer_regs::QK4: {
            const u_int32_t v = field(d, mm.buffer_log2);
            // A shift of 32 or more is taken as no buffer. mem_write drops events when the count
            // is 0.
            return v < 32 ? 1ull << v : 0;
        }
        case tracer_regs::VQ:
            return (4096 / chunk) * (field(d, mm.max_page_num) + 1ull) / chunk;
        default:
            // Buffer bytes divided by 8-byte events and then by events per chunk: a page_number of
            // 1 with 64-event chunks gives 8192 / 8 / 64 = 16.
            return (4096ull << field(d, mm.page_number)) / 8 / chunk;
    }
}

// The limit holds the writer at chunk `ptr`.
bool limit_holds(const Device& d, const TracerState& st, u_int32_t ptr) {
    const tracer_regs::MemMap& mm = mem_map(st);
    if (field(d, mm.limit_enable) != 1) return false;
    const u_int32_t limit = field(d, mm.ptr_limit);
    if (st.fam == tracer_regs::WZ) {
        // WZ limits by page, not by chunk, and holds on the page after the limit, wrapping at the
        // field's width. With 64-event chunks, chunk 32 starts page 4, so a limit of 3 stops the
        // writer there.
        const u_int32_t page = static_cast<u_int32_t>(u_int64_t(ptr) * st.map->chunk_events * 8 / 4096);
        return page == ((limit + 1) & ((1u << mm.ptr_limit.len) - 1));
    }
    return ptr == limit;
}

// The low field holds address bits from lsb.start upwards, so it is shifted back into place. With
// a start of 12, low 5 and high 1 give 0x100005000.
u_int64_t pair_address(const Device& d, const Field& lsb, const Field& msb) {
    return (u_int64_t(field(d, msb)) << 32) | (u_int64_t(field(d, lsb)) << lsb.start);
}

// Stores `bytes` at byte `off` of the host buffer; false when the family's
// way there does not resolve.
bool mem_store(Device& d, TracerState& st, u_int64_t off, const u_int8_t* bytes, size_t n) {
    const tracer_regs::MemMap& mm = mem_map(st);
    switch (st.fam) {
        case tracer_regs::FX:
            memory(d).write(pair_address(d, mm.base_lsb, mm.base_msb) + off, bytes, n);
            return true;
        case tracer_regs::NRL: {
            // Keys registered with tracer_add_host_buffer win over the device's own key
            // translation, so an event can land directly in this process's memory.
            const u_int32_t key = field(d, mm.tracer_key);
            auto b = st.host_buffers.find(key);
            if (b != st.host_buffers.end()) {
                // off is checked first, so the subtraction cannot wrap below zero.
                if (off > b->second.second || n > b->second.second - off) return false;
                memcpy(b->second.first + off, bytes, n);
                return true;
            }
            u_int64_t pa = 0;
            if (!brask_mkey_address(d, 0, key, off, &pa)) return false;
            memory(d).write(pa, bytes, n);
            return true;
        }
        default: {
            const u_int64_t table = pair_address(d, mm.tlb_lsb, mm.tlb_msb);
            u_int8_t e[8];
            // The buffer is reached through a table of 8-byte big-endian page addresses. Offset
            // kPage + 16 reads the entry at table + 8 and then writes 16 bytes into that page.
            memory(d).read(table + (off / SimMemory::kPage) * 8, e, 8);
            u_int64_t page = 0;
            for (u_int8_t b : e) page = (page << 8) | b;
            memory(d).write(page + off % SimMemory::kPage, bytes, n);
            return true;
        }
    }
}

// Writes one event into the current chunk; false when it was dropped.
bool mem_write(Device& d, TracerState& st, u_int64_t word) {
    const Map& m = *st.map;
    const u_int64_t chunks = mem_chunks(d, st);
    const u_int32_t ptr = field(d, m.mem_ptr);
    const bool stopped = m.stop_addr.present() && field(d, m.stop_addr) == 1;
    // These conditions are read from the registers for each event, so software can move the limit
    // or clear the stop and writing resumes at the same chunk position.
    if (chunks == 0 || ptr >= chunks || stopped || limit_holds(d, st, ptr)) {
        ++st.mem_dropped;
        return false;
    }
    const tracer_regs::MemMap& mm = mem_map(st);
    u_int64_t index = u_int64_t(ptr) * m.chunk_events + st.mem_pos;
    // Neighbours trade places: event 0 goes to slot 1 and event 1 to slot 0, then 2 and 3, and so
    // on.
    if (mm.pair_swapped) index ^= 1;
    u_int8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<u_int8_t>(mm.big_endian ? word >> (56 - 8 * i) : word >> (8 * i));
    }
    // A failed store leaves mem_pos as it is, so the next event tries the same slot.
    if (!mem_store(d, st, index * 8, bytes, 8)) {
        ++st.mem_dropped;
        return false;
    }
    // The pointer register moves only when a chunk is complete, so a reader that sees it change
    // can take the previous chunk as full. After the last chunk it wraps to 0, and put keeps the
    // other bits of the word.
    if (++st.mem_pos == m.chunk_events) {
        st.mem_pos = 0;
        const u_int32_t next = static_cast<u_int32_t>((ptr + 1) % chunks);
        d.poke(m.mem_ptr.addr, m.mem_ptr.put(d.peek(m.mem_ptr.addr), next));
    }
    return true;
}

// Returns whether the tracer took the event (into the FIFO or towards host
// memory).
bool record(Device& d, TracerState& st, TracerKind kind, u_int32_t id, u_int64_t word) {
    if (!recording(d, st)) return false;
    if (to_memory(d, st)) {
        st.memory.push_back(word);
        // The event counts as taken even if the writer drops it, but the observer hears only of
        // words that really reached memory.
        if (mem_write(d, st, word) && st.observer) st.observer(TracerRecord{kind, id, word}, true);
        return true;
    }
    const u_int32_t size = static_cast<u_int32_t>(st.ring.size());
    // A family without the pop_on_full field always overwrites the oldest event; the others do so
    // only when it is 1, and otherwise refuse new events once full.
    const bool cyclic = !st.map->pop_on_full.present() || field(d, st.map->pop_on_full) == 1;
    if (st.fill == size && !cyclic) {
        ++st.dropped;
        return false;
    }
    st.ring[st.next] = word;
    st.next = (st.next + 1) % size;
    if (st.fill < size) ++st.fill;
    st.history.push_back(TracerRecord{kind, id, word});
    if (st.observer) st.observer(st.history.back(), false);
    return true;
}

// Where there is no separate switch, a nonzero frequency code turns periodic timestamps on.
bool periodic_on(const Device& d, const TracerState& st) {
    if (st.map->ts_for_ever.present()) return field(d, st.map->ts_for_ever) == 1;
    return field(d, st.map->ts_freq) != 0;
}

// Moves the clock and records a timestamp at each multiple of the period on the way. From time 10
// with a period of 8, advancing 10 cycles stamps time 16 and ends at 20, since 24 is past the
// target.
void advance(Device& d, TracerState& st, u_int64_t cycles) {
    const u_int64_t target = st.now + cycles;
    if (periodic_on(d, st)) {
        const u_int32_t code = field(d, st.map->ts_freq);
        // The cap keeps the shift within 64 bits.
        const u_int64_t period = 1ull << (code < 56 ? code : 56);
        u_int64_t due = (st.now / period + 1) * period;
        // At most one FIFO's worth per call: older timestamps would be
        // overwritten anyway.
        for (size_t n = 0; due <= target && n < st.ring.size(); ++n, due += period) {
            st.now = due;
            record(d, st, TracerKind::Timestamp, ts_id_of(d, st), timestamp_word(d, st, due));
        }
    }
    // The clock reaches the target even when the loop stopped early at its limit.
    st.now = target;
}

// An event passes only if its id is listed for the current member, all its enable bits are 1 and
// its unit is in the mask. extra_units lets a caller ask as if more units were already on, without
// writing the register.
bool step_enabled(const Device& d, const TracerState& st, u_int32_t id, u_int32_t unit, u_int32_t extra_units = 0) {
    auto m = st.enables.find(member_of(d, st));
    if (m == st.enables.end()) return false;
    auto e = m->second.find(id);
    if (e == m->second.end() || e->second.empty()) return false;
    for (const Field& bit : e->second) {
        if (field(d, bit) != 1) return false;
    }
    if (st.map->unit_mask.present()) {
        // Testing the unit against the mask width first keeps the shift in range.
        return unit < st.map->unit_mask.len && (((field(d, st.map->unit_mask) | extra_units) >> unit) & 1) != 0;
    }
    return true;
}

bool filter_matches(const Device& d, const Field& en, const Field& cfg, const Field& shft, u_int32_t addr) {
    if (!cfg.present()) return false;
    const u_int32_t want = field(d, cfg);
    // A filter without an enable bit is armed while it holds an address.
    if (en.present() ? field(d, en) != 1 : want == 0) return false;
    const u_int32_t shift = field(d, shft);
    // The shift drops low address bits: with a shift of 4, addresses 0x120 to 0x12f all compare
    // equal.
    return ((addr >> shift) & tracer_regs::kFilterAddrMask) == want;
}

bool cr_events_pass(const Device& d, const TracerState& st) {
    const Map& m = *st.map;
    // All master bits must be set: for a 3-bit field the value has to be 7.
    if (m.cr_masters.present() && field(d, m.cr_masters) != (1u << m.cr_masters.len) - 1u) return false;
    // A negative cr_unit means that register events are not tied to a unit.
    if (m.cr_unit >= 0) return ((field(d, m.unit_mask) >> m.cr_unit) & 1) != 0;
    return true;
}

void on_cr_write(Device& d, TracerState& st, u_int32_t addr, u_int32_t value) {
    const Map& m = *st.map;
    // The second filter has no enable field, so an empty one is passed and it is armed by a
    // nonzero address alone.
    const bool hit = filter_matches(d, m.cr_en1, m.cr_cfg1, m.cr_shft1, addr) ||
                     filter_matches(d, Field{0, 0, 0}, m.cr_cfg2, m.cr_shft2, addr);
    if (!hit || !cr_events_pass(d, st)) return;
    advance(d, st, 1);
    // The dword address goes above the 32-bit value: writing 7 to 0x100 gives 0x4000000007.
    const u_int64_t data = (u_int64_t((addr >> 2) & 0xffff) << 32) | value;
    const u_int32_t id = tracer_regs::kCrAccessEventId;
    if (!record(d, st, TracerKind::CrAccess, id, event_word(st, id, data, st.now, st.overflow))) return;
    // Reached only when the event was recorded, so a refused one leaves no timestamp behind.
    if (field(d, m.ts_after_req) == 1) {
        advance(d, st, tracer_regs::kAfterReqCycles);
        record(d, st, TracerKind::Timestamp, ts_id_of(d, st), timestamp_word(d, st, st.now));
    }
}

// Whether a step's event would be stored now (enabled, and for memory not
// held by the writer's limit or stop).
bool would_store(const Device& d, const TracerState& st, const TracerStep& s, u_int32_t units) {
    // Repeats the gates of record and mem_write without changing state; on_poll uses it to hold a
    // burst back until its first event could be kept.
    if (!recording(d, st) || !step_enabled(d, st, s.id, s.unit, units)) return false;
    if (!to_memory(d, st)) return true;
    const Map& m = *st.map;
    if (m.stop_addr.present() && field(d, m.stop_addr) == 1) return false;
    return !limit_holds(d, st, field(d, m.mem_ptr));
}

u_int32_t poll_addr(const TracerState& st) {
    switch (st.poll_word) {
        case PollWord::FifoFill:
            return st.map->fill_pairs.addr;
        case PollWord::FifoWritePtr:
            return st.map->write_ptr_pairs.addr;
        default:
            return st.map->mem_ptr.addr;
    }
}

// Runs the steps now, in order; returns how many events the tracer took.
size_t run_steps(Device& d, TracerState& st, const std::vector<TracerStep>& steps) {
    size_t recorded = 0;
    for (const TracerStep& s : steps) {
        // The gap passes even if the step is disabled, so later steps keep their times.
        advance(d, st, s.gap);
        if (step_enabled(d, st, s.id, s.unit) &&
            record(d, st, TracerKind::Scripted, s.id, event_word(st, s.id, s.data, st.now, st.overflow))) {
            ++recorded;
        }
    }
    return recorded;
}

// A read of a pointer word: the clock of the bursts.
void on_poll(Device& d, TracerState& st, u_int32_t addr) {
    if (st.bursts.empty() || addr != poll_addr(st)) return;
    if (st.next_burst < st.bursts.size()) {
        const TracerBurst& b = st.bursts[st.next_burst];
        // Polls made before the first step could be stored are not counted, so a burst waits for
        // software to finish its setup.
        if (b.steps.empty() || !would_store(d, st, b.steps.front(), b.units)) return;
        // At most one burst runs per poll. Two bursts both set for poll 3 run on polls 3 and 4.
        if (++st.polls < b.at) return;
        ++st.next_burst;
        const Field& mask = st.map->unit_mask;
        if (b.units != 0 && mask.present()) {
            // The units stay enabled in the register after the burst; they are added to those
            // already on.
            d.poke(mask.addr, mask.put(d.peek(mask.addr), mask.get(d.peek(mask.addr)) | b.units));
        }
        run_steps(d, st, b.steps);
        if (b.timestamp_after) {
            advance(d, st, 1);
            record(d, st, TracerKind::Timestamp, ts_id_of(d, st), timestamp_word(d, st, st.now));
        }
        return;
    }
    ++st.polls;
    // The equality makes on_idle fire once, on the idle_after-th poll after the last burst. An
    // idle_after of 0 turns it off.
    if (st.idle_after != 0 && ++st.polls_after_last == st.idle_after && st.on_idle) st.on_idle();
}

// The data words of one gateway request for entry `e`.
void gateway_fill(Device& d, TracerState& st, u_int32_t e) {
    const u_int32_t size = static_cast<u_int32_t>(st.ring.size());
    const u_int32_t pairs = size / 2;
    auto ev = [&](u_int32_t slot) { return st.ring[slot % size]; };
    auto hi = [](u_int64_t w) { return static_cast<u_int32_t>(w >> 32); };
    auto lo = [](u_int64_t w) { return static_cast<u_int32_t>(w); };
    u_int32_t words[4] = {0, 0, 0, 0};
    u_int32_t count = 4;
    switch (st.fam) {
        case tracer_regs::FX: {
            const u_int32_t p = e % pairs;
            const u_int64_t first = ev(2 * p), second = ev(2 * p + 1);
            // FX returns the later event of the pair in the first two words.
            const u_int32_t w[4] = {hi(second), lo(second), hi(first), lo(first)};
            memcpy(words, w, sizeof w);
            break;
        }
        case tracer_regs::QK4: {
            // The entry number is one behind the pair: entry 0 returns pair 1, and the last entry
            // wraps round to pair 0.
            const u_int32_t p = (e + 1) % pairs;
            u_int64_t a = ev(2 * p), b = ev(2 * p + 1);
            // The last pair of each chunk comes out swapped unless its first event is a timestamp.
            // With 64-event chunks these are pairs 31, 63 and so on.
            if ((p + 1) % (st.map->chunk_events / 2) == 0 && event_id_of(st, a) != ts_id_of(d, st)) {
                const u_int64_t t = a;
                a = b;
                b = t;
            }
            const u_int32_t w[4] = {hi(a), lo(a), hi(b), lo(b)};
            memcpy(words, w, sizeof w);
            break;
        }
        case tracer_regs::NRL: {
            // Entries are the FIFO's 32-bit words, high word of each event first.
            auto word = [&](u_int32_t k) {
                // Entry 5 is the low half of event 2, and the word after it is the high half of
                // event 3.
                k %= 2 * size;
                return k % 2 == 0 ? hi(ev(k / 2)) : lo(ev(k / 2));
            };
            words[0] = word(e);
            words[1] = word(e + 1);
            count = 2;
            break;
        }
        default: {
            const u_int32_t p = e % pairs;
            const u_int64_t a = ev(2 * p), b = ev(2 * p + 1);
            const u_int32_t w[4] = {hi(a), lo(a), hi(b), lo(b)};
            memcpy(words, w, sizeof w);
            break;
        }
    }
    // Only count words are stored, so for NRL the third and fourth data registers keep their old
    // values.
    for (u_int32_t i = 0; i < count; ++i) d.poke(st.map->gw_data + 4 * i, words[i]);
}

void install(Device& dev, TracerState& st) {
    const Map& m = *st.map;
    // The ring must have its full size before any hook runs, because slot arithmetic divides by
    // it.
    st.ring.assign(m.fifo_events, 0);
    load_enables(st);
    // At reset the core array of wz and nrl is powered off.
    if (m.core_array_off.present()) {
        dev.poke(m.core_array_off.addr, m.core_array_off.put(dev.peek(m.core_array_off.addr), 1));
    }
    // Watches writes to the whole register space. Returning false leaves the write itself to be
    // carried out as usual.
    dev.on_write(0, 0xffffffffu, [](Device& d, u_int32_t addr, u_int32_t value) {
        on_cr_write(d, state(d), addr, value);
        return false;
    });
    // Fill level and write pointer, in event pairs; the rest of their words
    // is plain storage.
    dev.on_read(m.fill_pairs.addr, [](Device& d, u_int32_t addr, u_int32_t& value) {
        TracerState& s = state(d);
        value = s.map->fill_pairs.put(d.peek(addr), s.fill / 2);
        // When both counters share one word, this hook has to fill in both, as no second hook is
        // added for the write pointer.
        if (s.map->write_ptr_pairs.addr == addr) {
            value = s.map->write_ptr_pairs.put(value, (s.next / 2) % (s.ring.size() / 2));
        }
        return true;
    });
    if (m.write_ptr_pairs.present() && m.write_ptr_pairs.addr != m.fill_pairs.addr) {
        dev.on_read(m.write_ptr_pairs.addr, [](Device& d, u_int32_t addr, u_int32_t& value) {
            TracerState& s = state(d);
            value = s.map->write_ptr_pairs.put(d.peek(addr), (s.next / 2) % (s.ring.size() / 2));
            return true;
        });
    }
    // Writing the chunk index starts its chunk afresh.
    dev.on_write(m.mem_ptr.addr, [](Device& d, u_int32_t, u_int32_t) {
        // Otherwise software that moves the index would have the next event land part way into the
        // new chunk.
        state(d).mem_pos = 0;
        return false;
    });
    // The pointer words are the bursts' clock; the value read is the one
    // after the burst.
    std::vector<u_int32_t> words;
    for (u_int32_t a : {m.fill_pairs.addr, m.write_ptr_pairs.addr, m.mem_ptr.addr}) {
        // One hook per word: fx and qk4 keep the fill level and the chunk
        // index in one.
        if (a == 0 || std::find(words.begin(), words.end(), a) != words.end()) continue;
        words.push_back(a);
        dev.on_read(a, [](Device& d, u_int32_t addr, u_int32_t&) {
            on_poll(d, state(d), addr);
            return false;
        });
    }
    const u_int32_t gw = m.gw_addr.addr;
    dev.on_read(gw, [](Device& d, u_int32_t addr, u_int32_t& value) {
        TracerState& s = state(d);
        // The lock bit reads as 1 while the gateway is free and 0 once taken. Busy always reads as
        // 0, since a request finishes within the write that starts it.
        value = (d.peek(addr) & ~(kGwLock | kGwBusy)) | (s.gw_taken ? 0 : kGwLock);
        return true;
    });
    dev.on_write(gw, [](Device& d, u_int32_t addr, u_int32_t value) {
        TracerState& s = state(d);
        // A write with the lock bit takes the gateway and copies the chosen entry at once, so the
        // data words are ready when the write returns.
        if (value & kGwLock) {
            s.gw_taken = true;
            gateway_fill(d, s, s.map->gw_addr.get(value));
            d.poke(addr, value & ~kGwBusy);
        } else {
            // Only writing 0 releases the gateway; other values without the lock bit are just
            // stored.
            if (value == 0) s.gw_taken = false;
            d.poke(addr, value);
        }
        return true;
    });
}

TracerState* model_of(Device& dev) {
    TracerState& st = state(dev);
    return st.present ? &st : nullptr;
}

}  // namespace

bool tracer_present(Device& dev) {
    // The mutex is recursive, so a callback running under it may call these functions again on the
    // same thread.
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    return model_of(dev) != nullptr;
}

std::string tracer_member(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? member_of(dev, *st) : "";
}

// Returns the number of scripted events taken; timestamps recorded along the way are not included.
size_t tracer_run(Device& dev, const std::vector<TracerStep>& steps) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? run_steps(dev, *st, steps) : 0;
}

void tracer_advance(Device& dev, u_int64_t cycles) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (TracerState* st = model_of(dev)) advance(dev, *st, cycles);
}

// Stays in force until changed, and sets the lost bit in scripted and register events; timestamp
// words carry no such bit.
void tracer_set_overflow(Device& dev, bool on) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (TracerState* st = model_of(dev)) st->overflow = on;
}

std::vector<u_int64_t> tracer_fifo(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? st->ring : std::vector<u_int64_t>();
}

u_int32_t tracer_fifo_fill(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? st->fill : 0;
}

u_int32_t tracer_write_slot(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? st->next : 0;
}

// Replaces the ring contents without touching history. Missing slots become 0, extra ones are
// ignored, fill is capped at the ring size and next_slot wraps.
void tracer_load_fifo(Device& dev, const std::vector<u_int64_t>& slots, u_int32_t fill, u_int32_t next_slot) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    if (!st) return;
    const size_t size = st->ring.size();
    for (size_t i = 0; i < size; ++i) st->ring[i] = i < slots.size() ? slots[i] : 0;
    st->fill = fill < size ? fill : static_cast<u_int32_t>(size);
    st->next = static_cast<u_int32_t>(next_slot % size);
}

std::vector<TracerRecord> tracer_history(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? st->history : std::vector<TracerRecord>();
}

// Clears records and drop counts only; the ring, the clock and the position in the current chunk
// go on as they were.
void tracer_clear_history(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (TracerState* st = model_of(dev)) {
        st->history.clear();
        st->memory.clear();
        st->dropped = 0;
        st->mem_dropped = 0;
    }
}

std::vector<u_int64_t> tracer_memory_events(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? st->memory : std::vector<u_int64_t>();
}

u_int64_t tracer_dropped(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? st->dropped : 0;
}

// The buffer is not copied or owned, so it must stay valid until the key is removed. Adding the
// same key again replaces the entry.
void tracer_add_host_buffer(Device& dev, u_int32_t key, void* addr, size_t len) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (TracerState* st = model_of(dev)) st->host_buffers[key] = {static_cast<u_int8_t*>(addr), len};
}

void tracer_remove_host_buffer(Device& dev, u_int32_t key) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (TracerState* st = model_of(dev)) st->host_buffers.erase(key);
}

u_int64_t tracer_memory_dropped(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? st->mem_dropped : 0;
}

u_int64_t tracer_memory_chunks(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? mem_chunks(dev, *st) : 0;
}

// Replaces any earlier schedule and restarts the poll counts. With no bursts, polls are not
// counted and on_idle does not fire.
void tracer_schedule(Device& dev, PollWord word, const std::vector<TracerBurst>& bursts, u_int32_t idle_after,
                     std::function<void()> on_idle) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    if (!st) return;
    st->poll_word = word;
    st->bursts = bursts;
    st->next_burst = 0;
    st->polls = 0;
    st->polls_after_last = 0;
    st->idle_after = idle_after;
    st->on_idle = std::move(on_idle);
}

// Changes only the callback, not the counts: set after the idle poll has passed, it will not fire
// until a new schedule.
void tracer_notify_idle(Device& dev, std::function<void()> on_idle) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (TracerState* st = model_of(dev)) st->on_idle = std::move(on_idle);
}

u_int32_t tracer_polls(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? st->polls : 0;
}

// The flag passed to the observer is true for a word written to memory and false for one put in
// the ring. An empty function turns observing off.
void tracer_observe(Device& dev, std::function<void(const TracerRecord&, bool)> observer) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (TracerState* st = model_of(dev)) st->observer = std::move(observer);
}

// Builds the word the tracer would record, without recording it or moving the clock.
u_int64_t tracer_event_word(Device& dev, u_int32_t id, u_int64_t data, u_int64_t time, bool lost) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? event_word(*st, id, data, time, lost) : 0;
}

u_int64_t tracer_timestamp_word(Device& dev, u_int64_t time) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? timestamp_word(dev, *st, time) : 0;
}

u_int32_t tracer_event_id_of(Device& dev, u_int64_t word) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? event_id_of(*st, word) : 0;
}

}  // namespace devsim

DEVSIM_MODEL(hw_tracer) {
    using namespace devsim;
    TracerState& st = model_state<TracerState>(dev, true);
    st.kind = dev.personality().kind;
    st.fam = tracer_regs::family_of_kind(st.kind);
    // FAMILIES stands for a kind without a tracer; leaving here avoids indexing kMaps with it and
    // installs no hooks.
    if (st.fam == tracer_regs::FAMILIES) return;
    st.present = true;
    st.map = &kMaps[st.fam];
    install(dev, st);
}
