// The hardware event tracer of the traceable families: control fields, the
// FIFO ring with its read gateway, unit gating, timestamps, the CR-space
// transaction filters and a scripted event generator (see hw_tracer.h).
#include "hw_tracer.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devsim_model.h"
#include "hw_tracer_regs.h"
#include "memory_models.h"

namespace devsim {

namespace tracer_tables {
const char* event_table(const char* family);
}

namespace {

using tracer_regs::Field;
using tracer_regs::Map;
using tracer_regs::kMaps;

enum Kind { Vexor = 6, VexorB0 = 7, Kurren = 8, Trelle = 9, Gorv = 10, Fenn = 11, Brask = 12, Lomar = 13 };

constexpr u_int32_t kLock = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;
constexpr u_int64_t kAfterReqDelay = 3;

struct TracerState {
    bool present = false;
    tracer_regs::Family fam = tracer_regs::FX;
    const Map* map = nullptr;
    int kind = -1;
    std::vector<u_int64_t> ring;
    u_int32_t fill = 0;
    u_int32_t next = 0;
    u_int64_t now = 0;
    bool gw_taken = false;
    bool overflow = false;
    std::vector<TracerRecord> history;
    std::vector<u_int64_t> memory;
    u_int64_t dropped = 0;
    // Enable bits of each event id, per family member of the event table.
    std::map<std::string, std::map<u_int32_t, std::vector<Field>>> enables;
};

TracerState& state(const Device& dev) { return model_state<TracerState>(dev); }

u_int32_t field(const Device& d, const Field& f) { return f.present() ? f.get(d.peek(f.addr)) : 0; }

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(s);
    while (std::getline(in, cell, sep)) out.push_back(cell);
    if (!s.empty() && s.back() == sep) out.push_back("");
    return out;
}

// The family members a table row may name.
const char* const kMembers[] = {"fx1", "fx2", "fx3", "fx3pro", "qk4", "ethoib", "fcoib", "fcoeth", "serdes", "wz", "nrl"};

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
    if (csv == nullptr) return;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, 8, "EventNum") == 0) continue;
        const std::vector<std::string> c = split(line, ',');
        if (c.size() < 6 || c[4].empty()) continue;
        const u_int32_t id = static_cast<u_int32_t>(strtoul(c[0].c_str(), nullptr, 0));
        const std::vector<std::string> addrs = split(c[4], ';');
        const std::vector<std::string> offs = split(c[5], ';');
        std::vector<Field> bits;
        for (size_t i = 0; i < addrs.size() && i < offs.size(); ++i) {
            bits.push_back(Field{static_cast<u_int32_t>(strtoul(addrs[i].c_str(), nullptr, 0)),
                                 static_cast<u_int32_t>(strtoul(offs[i].c_str(), nullptr, 0)), 1});
        }
        for (const char* m : kMembers) {
            if (row_applies(c[3], m)) st.enables[m].emplace(id, bits);
        }
    }
}

std::string member_of(const Device& d, const TracerState& st) {
    switch (st.kind) {
        case Vexor: return "fx1";
        case VexorB0: return "fx2";
        case Fenn: return "fx3";
        case Lomar: return "fx3pro";
        case Kurren: return "qk4";
        case Gorv: return "wz";
        case Brask: return "nrl";
        case Trelle: {
            // The operation mode of slice 0 chooses the bridge's events.
            const u_int32_t in = field(d, tracer_regs::kVqIntPhy[0]);
            const u_int32_t ex = field(d, tracer_regs::kVqExtPhy[0]);
            if (ex == 4 && in == 0) return "fcoib";
            if (in >= 1 && in <= 3 && ex == 4) return "fcoeth";
            if (in == 0 && ex >= 1 && ex <= 3) return "ethoib";
            return "serdes";
        }
        default: return "";
    }
}

u_int32_t ts_id_of(const Device& d, const TracerState& st) {
    return st.map->ts_id.present() ? field(d, st.map->ts_id) : st.map->fixed_ts_id;
}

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
            return ((t & 0xff) << 56) | ((id & 0xff) << 48) | ((t >> 8) & 0xffffffffffffull);
        default:
            return ((id & 0xff) << 56) | (t & ((1ull << 56) - 1));
    }
}

u_int32_t event_id_of(const TracerState& st, u_int64_t word) {
    switch (st.fam) {
        case tracer_regs::WZ: return static_cast<u_int32_t>(word >> 55) & 0x1ff;
        case tracer_regs::NRL: return static_cast<u_int32_t>(word >> 48) & 0xff;
        default: return static_cast<u_int32_t>(word >> 56);
    }
}

bool recording(const Device& d, const TracerState& st) {
    if (field(d, st.map->active) != 1) return false;
    return !st.map->core_array_off.present() || field(d, st.map->core_array_off) == 0;
}

bool to_memory(const Device& d, const TracerState& st) {
    switch (st.fam) {
        case tracer_regs::WZ: return field(d, st.map->pop_en) == 1;
        case tracer_regs::NRL: return field(d, st.map->pci_stop) == 0;
        default: return field(d, st.map->no_mem_write) == 0;
    }
}

// Returns whether the tracer took the event (into the FIFO or towards host
// memory).
bool record(Device& d, TracerState& st, TracerKind kind, u_int32_t id, u_int64_t word) {
    if (!recording(d, st)) return false;
    if (to_memory(d, st)) {
        st.memory.push_back(word);
        return true;
    }
    const u_int32_t size = static_cast<u_int32_t>(st.ring.size());
    const bool cyclic = !st.map->pop_on_full.present() || field(d, st.map->pop_on_full) == 1;
    if (st.fill == size && !cyclic) {
        ++st.dropped;
        return false;
    }
    st.ring[st.next] = word;
    st.next = (st.next + 1) % size;
    if (st.fill < size) ++st.fill;
    st.history.push_back(TracerRecord{kind, id, word});
    return true;
}

bool periodic_on(const Device& d, const TracerState& st) {
    if (st.map->ts_for_ever.present()) return field(d, st.map->ts_for_ever) == 1;
    return field(d, st.map->ts_freq) != 0;
}

void advance(Device& d, TracerState& st, u_int64_t cycles) {
    const u_int64_t target = st.now + cycles;
    if (periodic_on(d, st)) {
        const u_int32_t code = field(d, st.map->ts_freq);
        const u_int64_t period = 1ull << (code < 56 ? code : 56);
        u_int64_t due = (st.now / period + 1) * period;
        // At most one FIFO's worth per call: older timestamps would be
        // overwritten anyway.
        for (size_t n = 0; due <= target && n < st.ring.size(); ++n, due += period) {
            st.now = due;
            record(d, st, TracerKind::Timestamp, ts_id_of(d, st), timestamp_word(d, st, due));
        }
    }
    st.now = target;
}

bool step_enabled(const Device& d, const TracerState& st, u_int32_t id, u_int32_t unit) {
    auto m = st.enables.find(member_of(d, st));
    if (m == st.enables.end()) return false;
    auto e = m->second.find(id);
    if (e == m->second.end() || e->second.empty()) return false;
    for (const Field& bit : e->second) {
        if (field(d, bit) != 1) return false;
    }
    if (st.map->unit_mask.present()) {
        return unit < st.map->unit_mask.len && ((field(d, st.map->unit_mask) >> unit) & 1) != 0;
    }
    return true;
}

bool filter_matches(const Device& d, const Field& en, const Field& cfg, const Field& shft, u_int32_t addr) {
    if (!cfg.present()) return false;
    const u_int32_t want = field(d, cfg);
    // A filter without an enable bit is armed while it holds an address.
    if (en.present() ? field(d, en) != 1 : want == 0) return false;
    const u_int32_t shift = field(d, shft);
    return ((addr >> shift) & 0x3ffffu) == want;
}

bool cr_events_pass(const Device& d, const TracerState& st) {
    const Map& m = *st.map;
    if (m.cr_masters.present() && field(d, m.cr_masters) != (1u << m.cr_masters.len) - 1u) return false;
    if (m.cr_unit >= 0) return ((field(d, m.unit_mask) >> m.cr_unit) & 1) != 0;
    return true;
}

void on_cr_write(Device& d, TracerState& st, u_int32_t addr, u_int32_t value) {
    const Map& m = *st.map;
    const bool hit = filter_matches(d, m.cr_en1, m.cr_cfg1, m.cr_shft1, addr) ||
                     filter_matches(d, Field{0, 0, 0}, m.cr_cfg2, m.cr_shft2, addr);
    if (!hit || !cr_events_pass(d, st)) return;
    advance(d, st, 1);
    const u_int64_t data = (u_int64_t((addr >> 2) & 0xffff) << 32) | value;
    const u_int32_t id = tracer_regs::kCrAccessEventId;
    if (!record(d, st, TracerKind::CrAccess, id, event_word(st, id, data, st.now, st.overflow))) return;
    if (field(d, m.ts_after_req) == 1) {
        advance(d, st, kAfterReqDelay);
        record(d, st, TracerKind::Timestamp, ts_id_of(d, st), timestamp_word(d, st, st.now));
    }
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
            const u_int32_t w[4] = {hi(second), lo(second), hi(first), lo(first)};
            memcpy(words, w, sizeof w);
            break;
        }
        case tracer_regs::QK4: {
            const u_int32_t p = (e + 1) % pairs;
            u_int64_t a = ev(2 * p), b = ev(2 * p + 1);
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
    for (u_int32_t i = 0; i < count; ++i) d.poke(st.map->gw_data + 4 * i, words[i]);
}

void install(Device& dev, TracerState& st) {
    const Map& m = *st.map;
    st.ring.assign(m.fifo_events, 0);
    load_enables(st);
    // At reset the core array of wz and nrl is powered off.
    if (m.core_array_off.present()) {
        dev.poke(m.core_array_off.addr, m.core_array_off.put(dev.peek(m.core_array_off.addr), 1));
    }
    dev.on_write(0, 0xffffffffu, [](Device& d, u_int32_t addr, u_int32_t value) {
        on_cr_write(d, state(d), addr, value);
        return false;
    });
    // Fill level and write pointer, in event pairs; the rest of their words
    // is plain storage.
    dev.on_read(m.fill_pairs.addr, [](Device& d, u_int32_t addr, u_int32_t& value) {
        TracerState& s = state(d);
        value = s.map->fill_pairs.put(d.peek(addr), s.fill / 2);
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
    const u_int32_t gw = m.gw_addr.addr;
    dev.on_read(gw, [](Device& d, u_int32_t addr, u_int32_t& value) {
        TracerState& s = state(d);
        value = (d.peek(addr) & ~(kLock | kBusy)) | (s.gw_taken ? 0 : kLock);
        return true;
    });
    dev.on_write(gw, [](Device& d, u_int32_t addr, u_int32_t value) {
        TracerState& s = state(d);
        if (value & kLock) {
            s.gw_taken = true;
            gateway_fill(d, s, s.map->gw_addr.get(value));
            d.poke(addr, value & ~kBusy);
        } else {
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
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    return model_of(dev) != nullptr;
}

std::string tracer_member(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    return st ? member_of(dev, *st) : "";
}

size_t tracer_run(Device& dev, const std::vector<TracerStep>& steps) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    TracerState* st = model_of(dev);
    if (!st) return 0;
    size_t recorded = 0;
    for (const TracerStep& s : steps) {
        advance(dev, *st, s.gap);
        if (!step_enabled(dev, *st, s.id, s.unit)) continue;
        if (record(dev, *st, TracerKind::Scripted, s.id, event_word(*st, s.id, s.data, st->now, st->overflow))) {
            ++recorded;
        }
    }
    return recorded;
}

void tracer_advance(Device& dev, u_int64_t cycles) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (TracerState* st = model_of(dev)) advance(dev, *st, cycles);
}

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

void tracer_clear_history(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (TracerState* st = model_of(dev)) {
        st->history.clear();
        st->memory.clear();
        st->dropped = 0;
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
    switch (st.kind) {
        case Vexor:
        case VexorB0:
        case Fenn:
        case Lomar: st.fam = tracer_regs::FX; break;
        case Kurren: st.fam = tracer_regs::QK4; break;
        case Trelle: st.fam = tracer_regs::VQ; break;
        case Gorv: st.fam = tracer_regs::WZ; break;
        case Brask: st.fam = tracer_regs::NRL; break;
        default: return;
    }
    st.present = true;
    st.map = &kMaps[st.fam];
    install(dev, st);
}
