// Command-interface mailbox of Norrel adapters and the firmware side of its
// commands.
//
// Registers the host uses:
//   CR 0        interface word: version 1 in bits 31-24, mailbox address in
//               bits 23-0 (0x3e0000 unless a test writes another word)
//   0xb0004     readiness word: bit 31 set means not ready
//   0xe27f8     semaphore: a read of 0 has taken it, other values mean it
//               is held; writing 0 releases it
//   mailbox     768-byte command area (words most significant byte first),
//               control word at +0x3fc: opcode 31-16, status 15-8, busy 0.
//               A command runs on the write that sets busy; the firmware
//               side then always writes the status field.
//
// Simulator control block at 0xfe0000, reachable over every front end, so
// that tests against the devsim program set the same knobs and fixtures as
// tests in process (offsets from 0xfe0000):
//   0x00 not ready (nonzero sets readiness bit 31)
//   0x04 semaphore held by another agent for this many reads (~0: for ever)
//   0x08 busy stays set for this many control reads after a start (~0: for ever)
//   0x0c forced status (nonzero: every command completes with its low byte)
//   0x10 busy held (nonzero: the control word reads busy, another command runs)
//   0x14 write: reset knobs, stores, counters and trace
//   0x18 commands started (read)      0x1c violations (read): writes into
//        the mailbox while busy, and starts without the semaphore taken
//   0x20 heartbeat (next value)       0x24 boot stage
//   0x28 write (port << 8 | leds): bit 0 physical, bit 1 logical link
//   0x2c coretail unit mask (read)    0x30 coretail log level (read)
//   0x34 semaphore state (1 taken; writable)
//   0x38 semaphore reads that found it held (read)
//   0x40 write 1: clear and start the trace of mailbox accesses, 0: stop
//   0x44 trace length  0x48 select entry  0x4c entry: bit 31 write, 30-0
//        address  0x50 entry value
//   0x80 fixture kind, 0x84-0xa0 keys 0-7, 0xa4 write: commit the fixture
//   0x1000-0x1fff window of 1024 data words for the fixture
// Fixture kinds (keys; window):
//   1 context (type, gvmi, number hi, number lo; 16 wire words)
//   2 ICM line (address hi, lo; 16 words)
//   3 host memory (gvmi, address hi, lo, count <= 1024; count words, each
//     stored most significant byte first)
//   4 queue entry (queue type, gvmi, queue number, ring size, index; 128 words)
//   5 receive-slice packet (slice, size in bytes <= 4096; the packet as wire words)
//   6 receive-slice descriptor (slice, descriptor type; 64 wire words)
//   7 SX work-queue buffer (ec, wqe index; 16 words)
//   8 ICM dummy address (gvmi, dummy index, hop, address hi, lo)
//   9 ICM resource properties (resource type; the other 8 words)
//   10 firmware information (8 wire words of the reply)
// Host memory is the device's one physical memory of the host_memory model
// (every gvmi sees the same bytes); a word of a host-memory reply is the
// four bytes at its address, the first one most significant, so a caller
// receives the bytes as they lie in memory.
// Defaults: heartbeat counts up from 0, boot stage 0x0f, port 1 links up,
// port 2 physical link only, firmware 12.28.1010.
#include <string.h>

#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "brask_layouts.h"
#include "devsim_model.h"
#include "memory_models.h"

namespace {

constexpr u_int32_t kDefaultMailbox = 0x3e0000;
constexpr u_int32_t kReadyWord = 0xb0004;
constexpr u_int32_t kSemaphore = 0xe27f8;
constexpr u_int32_t kSim = 0xfe0000;
constexpr u_int32_t kSimLast = kSim + 0x1fff;
constexpr size_t kWindowWords = 1024;
constexpr size_t kCmdBytes = 768;
constexpr u_int32_t kCtrlIndex = 255;
constexpr size_t kTraceLimit = 1u << 20;
constexpr int64_t kForever = -1;

enum Status : u_int8_t { kOk = 0, kInvalidOpcode = 1, kBadParam = 4 };

struct TraceEntry {
    bool write;
    u_int32_t addr;
    u_int32_t value;
};

struct Ring {
    u_int32_t size = 1;
    std::map<u_int32_t, std::array<u_int32_t, 128>> entries;
};

struct Mailbox {
    std::array<u_int32_t, 256> words{};
    bool sem_taken = false;
    // Knobs.
    u_int32_t not_ready = 0;
    int64_t sem_hold = 0;
    int64_t busy_polls = 0;
    u_int32_t forced_status = 0;
    u_int32_t busy_held = 0;
    // A running command keeps busy set for this many more control reads.
    int64_t busy_left = 0;
    u_int32_t commands = 0;
    u_int32_t violations = 0;
    u_int32_t sem_refusals = 0;
    u_int8_t heartbeat = 0;
    u_int8_t boot_stage = 0x0f;
    std::map<u_int8_t, u_int8_t> leds;
    u_int32_t coretail_mask = 0;
    u_int8_t coretail_level = 0;
    bool tracing = false;
    std::vector<TraceEntry> trace;
    u_int32_t trace_select = 0;
    u_int32_t fixture_kind = 0;
    std::array<u_int32_t, 8> keys{};
    std::array<u_int32_t, kWindowWords> window{};
    // Stores.
    std::map<std::tuple<u_int16_t, u_int16_t, u_int64_t>, std::array<u_int8_t, 64>> contexts;
    std::map<u_int64_t, std::array<u_int32_t, 16>> icm;
    std::map<std::tuple<u_int8_t, u_int16_t, u_int32_t>, Ring> rings;
    std::map<u_int8_t, std::vector<u_int8_t>> packets;
    std::map<std::pair<u_int8_t, u_int8_t>, std::array<u_int8_t, 256>> descs;
    std::map<std::pair<u_int8_t, u_int8_t>, std::array<u_int32_t, 16>> wq_buffers;
    std::map<std::tuple<u_int16_t, u_int8_t, u_int8_t>, u_int64_t> dummies;
    std::map<u_int32_t, std::array<u_int32_t, 8>> res_props;
    std::array<u_int8_t, 32> fw_info{};

    Mailbox() { reset(); }

    void reset() {
        words.fill(0);
        sem_taken = false;
        not_ready = 0;
        sem_hold = 0;
        busy_polls = 0;
        forced_status = 0;
        busy_held = 0;
        busy_left = 0;
        commands = 0;
        violations = 0;
        sem_refusals = 0;
        heartbeat = 0;
        boot_stage = 0x0f;
        leds = {{1, 3}, {2, 1}};
        coretail_mask = 0;
        coretail_level = 0;
        tracing = false;
        trace.clear();
        trace_select = 0;
        fixture_kind = 0;
        keys.fill(0);
        window.fill(0);
        contexts.clear();
        icm.clear();
        rings.clear();
        packets.clear();
        descs.clear();
        wq_buffers.clear();
        dummies.clear();
        res_props.clear();
        brask_icmd_get_fw_info info;
        memset(&info, 0, sizeof info);
        info.fw_version.MAJOR = 12;
        info.fw_version.MINOR = 28;
        info.fw_version.SUBMINOR = 1010;
        info.fw_version.Year = 0x2026;
        info.fw_version.Month = 0x12;
        info.fw_version.Day = 0x01;
        info.fw_version.Hour = 0x10;
        info.hash_signature = 0x5eed;
        fw_info.fill(0);
        brask_icmd_get_fw_info_pack(&info, fw_info.data());
    }

    bool busy() const { return (words[kCtrlIndex] & 1) || busy_held; }

    void note(bool write, u_int32_t addr, u_int32_t value) {
        if (tracing && trace.size() < kTraceLimit) trace.push_back(TraceEntry{write, addr, value});
    }

    void words_to_bytes(u_int8_t* bytes) const {
        for (size_t i = 0; i < kCmdBytes / 4; ++i) {
            u_int32_t w = words[i];
            bytes[4 * i] = static_cast<u_int8_t>(w >> 24);
            bytes[4 * i + 1] = static_cast<u_int8_t>(w >> 16);
            bytes[4 * i + 2] = static_cast<u_int8_t>(w >> 8);
            bytes[4 * i + 3] = static_cast<u_int8_t>(w);
        }
    }

    void bytes_to_words(const u_int8_t* bytes) {
        for (size_t i = 0; i < kCmdBytes / 4; ++i) {
            words[i] = static_cast<u_int32_t>(bytes[4 * i]) << 24 | static_cast<u_int32_t>(bytes[4 * i + 1]) << 16 |
                       static_cast<u_int32_t>(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
        }
    }

    void start() {
        ++commands;
        if (!sem_taken) ++violations;
        const u_int16_t opcode = static_cast<u_int16_t>(words[kCtrlIndex] >> 16);
        u_int8_t status = kOk;
        if (forced_status) {
            status = static_cast<u_int8_t>(forced_status);
        } else {
            u_int8_t bytes[kCmdBytes];
            words_to_bytes(bytes);
            status = execute(opcode, bytes);
            if (status == kOk) bytes_to_words(bytes);
        }
        words[kCtrlIndex] = static_cast<u_int32_t>(opcode) << 16 | static_cast<u_int32_t>(status) << 8 | 1u;
        busy_left = busy_polls;
        if (busy_left == 0) words[kCtrlIndex] &= ~1u;
    }

    u_int8_t execute(u_int16_t opcode, u_int8_t* b);
    void commit_fixture();

    // The device's memory, set by the hooks before a command or fixture.
    devsim::SimMemory* mem = nullptr;
    u_int32_t host_word(u_int64_t addr) {
        u_int8_t b[4];
        mem->read(addr, b, 4);
        return static_cast<u_int32_t>(b[0]) << 24 | static_cast<u_int32_t>(b[1]) << 16 |
               static_cast<u_int32_t>(b[2]) << 8 | b[3];
    }
    void set_host_word(u_int64_t addr, u_int32_t w) {
        const u_int8_t b[4] = {static_cast<u_int8_t>(w >> 24), static_cast<u_int8_t>(w >> 16),
                               static_cast<u_int8_t>(w >> 8), static_cast<u_int8_t>(w)};
        mem->write(addr, b, 4);
    }
};

u_int8_t Mailbox::execute(u_int16_t opcode, u_int8_t* b) {
    switch (opcode) {
        case 0x8000: {  // ICM line
            brask_icmd_access_icm_line r;
            brask_icmd_access_icm_line_unpack(&r, b);
            if (r.addr & 63) return kBadParam;
            if (r.rw_) {
                auto it = icm.find(r.addr);
                for (int i = 0; i < 16; ++i) r.data[i] = it == icm.end() ? 0 : it->second[i];
            } else {
                std::array<u_int32_t, 16>& line = icm[r.addr];
                for (int i = 0; i < 16; ++i) line[i] = r.data[i];
            }
            brask_icmd_access_icm_line_pack(&r, b);
            return kOk;
        }
        case 0x8001: {  // context by type, gvmi and number
            brask_icmd_access_icm_ctx r;
            brask_icmd_access_icm_ctx_unpack(&r, b);
            if (r.ctx_type > 51) return kBadParam;
            auto key = std::make_tuple(r.ctx_type, r.gvmi, r.ctx_num);
            if (r.rw_) {
                auto it = contexts.find(key);
                if (it == contexts.end()) {
                    memset(b, 0, 64);
                } else {
                    memcpy(b, it->second.data(), 64);
                }
            } else {
                memcpy(contexts[key].data(), b, 64);
            }
            return kOk;
        }
        case 0x8002: {  // host memory
            brask_icmd_access_host_mem r;
            brask_icmd_access_host_mem_unpack(&r, b);
            if (r.num_dwords > 64 || (r.addr & 3)) return kBadParam;
            for (u_int32_t i = 0; i < r.num_dwords; ++i) {
                if (r.rw_) {
                    r.data[i] = host_word(r.addr + 4ull * i);
                } else {
                    set_host_word(r.addr + 4ull * i, r.data[i]);
                }
            }
            brask_icmd_access_host_mem_pack(&r, b);
            return kOk;
        }
        case 0x8003: {  // queue entry; the index wraps at the ring size
            brask_icmd_read_q_entry r;
            brask_icmd_read_q_entry_unpack(&r, b);
            auto it = rings.find(std::make_tuple(r.q_type, r.gvmi, r.q_num));
            if (it == rings.end()) return kBadParam;
            auto e = it->second.entries.find(r.index % it->second.size);
            for (int i = 0; i < 128; ++i) r.data[i] = e == it->second.entries.end() ? 0 : e->second[i];
            brask_icmd_read_q_entry_pack(&r, b);
            return kOk;
        }
        case 0x8004: {
            brask_icmd_get_zpu_heart_beat r;
            r.zpu_heart_beat = heartbeat++;
            brask_icmd_get_zpu_heart_beat_pack(&r, b);
            return kOk;
        }
        case 0x8005: {
            brask_icmd_get_boot_stage r;
            r.boot_stage = boot_stage;
            brask_icmd_get_boot_stage_pack(&r, b);
            return kOk;
        }
        case 0x8006: {
            brask_icmd_get_link_leds r;
            brask_icmd_get_link_leds_unpack(&r, b);
            auto it = leds.find(r.port_number);
            u_int8_t bits = it == leds.end() ? 0 : it->second;
            r.physical_link = bits & 1;
            r.logical_link = (bits >> 1) & 1;
            brask_icmd_get_link_leds_pack(&r, b);
            return kOk;
        }
        case 0x8007:
            memcpy(b, fw_info.data(), fw_info.size());
            return kOk;
        case 0x8008: {  // receive-slice packet from a byte offset
            brask_icmd_read_rx_slice_packet r;
            brask_icmd_read_rx_slice_packet_unpack(&r, b);
            auto it = packets.find(r.slice);
            const std::vector<u_int8_t> none;
            const std::vector<u_int8_t>& p = it == packets.end() ? none : it->second;
            u_int32_t size = r.size > 512 ? 512 : r.size;
            for (u_int32_t i = 0; i < 128; ++i) {
                u_int32_t w = 0;
                for (u_int32_t k = 0; k < 4; ++k) {
                    u_int32_t at = r.offset_dw + 4 * i + k;
                    u_int8_t byte = (4 * i + k < size && at < p.size()) ? p[at] : 0;
                    w = w << 8 | byte;
                }
                r.data[i] = w;
            }
            r.packet_size = static_cast<u_int16_t>(p.size() & 0xfff);
            brask_icmd_read_rx_slice_packet_pack(&r, b);
            return kOk;
        }
        case 0x8009: {
            brask_icmd_read_rx_slice_desc r;
            brask_icmd_read_rx_slice_desc_unpack(&r, b);
            auto it = descs.find(std::make_pair(r.slice, r.desc_type));
            if (it == descs.end()) {
                memset(b, 0, 256);
            } else {
                memcpy(b, it->second.data(), 256);
            }
            return kOk;
        }
        case 0x8010: {
            brask_icmd_read_sx_wq_buffer r;
            brask_icmd_read_sx_wq_buffer_unpack(&r, b);
            auto it = wq_buffers.find(std::make_pair(r.ec, r.wqe_idx));
            for (int i = 0; i < 16; ++i) r.data[i] = it == wq_buffers.end() ? 0 : it->second[i];
            brask_icmd_read_sx_wq_buffer_pack(&r, b);
            return kOk;
        }
        case 0x8012: {
            brask_icmd_read_icm_dummy_addr r;
            brask_icmd_read_icm_dummy_addr_unpack(&r, b);
            auto it = dummies.find(std::make_tuple(r.gvmi, r.dummy_idx, r.hop_num));
            r.dummy_addr = it == dummies.end() ? 0 : it->second;
            brask_icmd_read_icm_dummy_addr_pack(&r, b);
            return kOk;
        }
        case 0x8015: {
            brask_icmd_get_icm_res_prop r;
            brask_icmd_get_icm_res_prop_unpack(&r, b);
            auto it = res_props.find(r.input_icm_type);
            if (it == res_props.end()) return kBadParam;
            const std::array<u_int32_t, 8>& v = it->second;
            r.table_base_hi = v[0];
            r.table_base_lo = v[1];
            r.offset = v[2];
            r.log2_stride = v[3];
            r.log2_size = v[4];
            r.log2_table_size = v[5];
            r.dummy_idx = v[6];
            r.sw_type = v[7];
            brask_icmd_get_icm_res_prop_pack(&r, b);
            return kOk;
        }
        case 0xf003: {
            brask_icmd_set_coretail r;
            brask_icmd_set_coretail_unpack(&r, b);
            coretail_mask = r.unit_mask;
            coretail_level = r.log_level;
            return kOk;
        }
        default:
            return kInvalidOpcode;
    }
}

void Mailbox::commit_fixture() {
    const std::array<u_int32_t, 8>& k = keys;
    const auto& w = window;
    auto wire_bytes = [&](u_int8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<u_int8_t>(w[i / 4] >> (24 - 8 * (i % 4)));
    };
    auto u64 = [](u_int32_t hi, u_int32_t lo) { return static_cast<u_int64_t>(hi) << 32 | lo; };
    switch (fixture_kind) {
        case 1:
            wire_bytes(contexts[std::make_tuple(static_cast<u_int16_t>(k[0]), static_cast<u_int16_t>(k[1]),
                                                u64(k[2], k[3]))]
                           .data(),
                       64);
            break;
        case 2: {
            std::array<u_int32_t, 16>& line = icm[u64(k[0], k[1])];
            for (int i = 0; i < 16; ++i) line[i] = w[i];
            break;
        }
        case 3:
            for (u_int32_t i = 0; i < k[3] && i < kWindowWords; ++i) set_host_word(u64(k[1], k[2]) + 4ull * i, w[i]);
            break;
        case 4: {
            Ring& ring = rings[std::make_tuple(static_cast<u_int8_t>(k[0]), static_cast<u_int16_t>(k[1]),
                                               k[2] & 0xffffffu)];
            ring.size = k[3] ? k[3] : 1;
            std::array<u_int32_t, 128>& e = ring.entries[k[4] % ring.size];
            for (int i = 0; i < 128; ++i) e[i] = w[i];
            break;
        }
        case 5: {
            std::vector<u_int8_t>& p = packets[static_cast<u_int8_t>(k[0] & 0x1f)];
            p.assign(k[1] > 4096 ? 4096 : k[1], 0);
            wire_bytes(p.data(), p.size());
            break;
        }
        case 6:
            wire_bytes(descs[std::make_pair(static_cast<u_int8_t>(k[0] & 0x1f), static_cast<u_int8_t>(k[1]))].data(),
                       256);
            break;
        case 7: {
            std::array<u_int32_t, 16>& e =
                wq_buffers[std::make_pair(static_cast<u_int8_t>(k[0] & 0x1f), static_cast<u_int8_t>(k[1] & 0x1f))];
            for (int i = 0; i < 16; ++i) e[i] = w[i];
            break;
        }
        case 8:
            dummies[std::make_tuple(static_cast<u_int16_t>(k[0]), static_cast<u_int8_t>(k[1]),
                                    static_cast<u_int8_t>(k[2] & 7))] = u64(k[3], k[4]);
            break;
        case 9: {
            std::array<u_int32_t, 8>& v = res_props[k[0]];
            for (int i = 0; i < 8; ++i) v[i] = w[i];
            break;
        }
        case 10:
            wire_bytes(fw_info.data(), fw_info.size());
            break;
        default:
            break;
    }
}

int64_t count_knob(u_int32_t v) { return v == 0xffffffffu ? kForever : static_cast<int64_t>(v); }

bool sim_read(Mailbox& m, u_int32_t off, u_int32_t& v) {
    if (off >= 0x1000) {
        v = m.window[(off - 0x1000) / 4];
        return true;
    }
    switch (off) {
        case 0x00: v = m.not_ready; break;
        case 0x04: v = m.sem_hold == kForever ? 0xffffffffu : static_cast<u_int32_t>(m.sem_hold); break;
        case 0x08: v = m.busy_polls == kForever ? 0xffffffffu : static_cast<u_int32_t>(m.busy_polls); break;
        case 0x0c: v = m.forced_status; break;
        case 0x10: v = m.busy_held; break;
        case 0x18: v = m.commands; break;
        case 0x1c: v = m.violations; break;
        case 0x20: v = m.heartbeat; break;
        case 0x24: v = m.boot_stage; break;
        case 0x2c: v = m.coretail_mask; break;
        case 0x30: v = m.coretail_level; break;
        case 0x34: v = m.sem_taken ? 1 : 0; break;
        case 0x38: v = m.sem_refusals; break;
        case 0x44: v = static_cast<u_int32_t>(m.trace.size()); break;
        case 0x48: v = m.trace_select; break;
        case 0x4c:
        case 0x50: {
            if (m.trace_select >= m.trace.size()) {
                v = 0xffffffffu;
                break;
            }
            const TraceEntry& e = m.trace[m.trace_select];
            v = off == 0x4c ? ((e.write ? 0x80000000u : 0) | (e.addr & 0x7fffffffu)) : e.value;
            break;
        }
        case 0x80: v = m.fixture_kind; break;
        default:
            if (off >= 0x84 && off <= 0xa0) {
                v = m.keys[(off - 0x84) / 4];
            } else {
                v = 0;
            }
    }
    return true;
}

bool sim_write(Mailbox& m, u_int32_t off, u_int32_t v) {
    if (off >= 0x1000) {
        m.window[(off - 0x1000) / 4] = v;
        return true;
    }
    switch (off) {
        case 0x00: m.not_ready = v; break;
        case 0x04: m.sem_hold = count_knob(v); break;
        case 0x08: m.busy_polls = count_knob(v); break;
        case 0x0c: m.forced_status = v & 0xff; break;
        case 0x10: m.busy_held = v; break;
        case 0x14: m.reset(); break;
        case 0x20: m.heartbeat = static_cast<u_int8_t>(v); break;
        case 0x24: m.boot_stage = static_cast<u_int8_t>(v); break;
        case 0x28: m.leds[static_cast<u_int8_t>(v >> 8)] = static_cast<u_int8_t>(v & 3); break;
        case 0x34: m.sem_taken = v != 0; break;
        case 0x40:
            m.tracing = v != 0;
            if (v) m.trace.clear();
            break;
        case 0x48: m.trace_select = v; break;
        case 0x80: m.fixture_kind = v; break;
        case 0xa4: m.commit_fixture(); break;
        default:
            if (off >= 0x84 && off <= 0xa0) m.keys[(off - 0x84) / 4] = v;
            break;
    }
    return true;
}

}  // namespace

DEVSIM_MODEL(mailbox) {
    if (!devsim::is_norrel(dev.personality())) {
        return;
    }
    auto m = std::make_shared<Mailbox>();
    dev.poke(0, 0x01000000u | kDefaultMailbox);
    auto base_of = [](devsim::Device& d) { return d.peek(0) & 0xffffffu; };

    dev.on_read(0, 0xffffffffu, [m, base_of](devsim::Device& d, u_int32_t addr, u_int32_t& value) {
        if (addr >= kSim && addr <= kSimLast) return sim_read(*m, addr - kSim, value);
        const u_int32_t base = base_of(d);
        if (addr == 0) {
            value = d.peek(0);  // the interface word, even when it names address 0
        } else if (addr >= base && addr < base + 0x400) {
            const u_int32_t idx = (addr - base) / 4;
            value = m->words[idx];
            if (idx == kCtrlIndex) {
                if (m->busy_held) value |= 1;
                if (m->words[idx] & 1) {
                    if (m->busy_left > 0 && --m->busy_left == 0) m->words[idx] &= ~1u;
                }
            }
        } else if (addr == kReadyWord) {
            value = m->not_ready ? 0x80000000u : 0;
        } else if (addr == kSemaphore) {
            if (m->sem_hold != 0) {
                if (m->sem_hold > 0) --m->sem_hold;
                value = 1;
                ++m->sem_refusals;
            } else if (m->sem_taken) {
                value = 1;
                ++m->sem_refusals;
            } else {
                m->sem_taken = true;
                value = 0;
            }
        } else {
            return false;
        }
        m->note(false, addr, value);
        return true;
    });

    dev.on_write(0, 0xffffffffu, [m, base_of](devsim::Device& d, u_int32_t addr, u_int32_t value) {
        m->mem = &devsim::memory(d);
        if (addr >= kSim && addr <= kSimLast) return sim_write(*m, addr - kSim, value);
        const u_int32_t base = base_of(d);
        bool handled = true;
        if (addr != 0 && addr >= base && addr < base + 0x400) {
            m->note(true, addr, value);
            const u_int32_t idx = (addr - base) / 4;
            const bool was_busy = m->busy();
            if (was_busy) ++m->violations;
            if (idx != kCtrlIndex) {
                m->words[idx] = value;
            } else if (was_busy) {
                // Overwrites a running command; a set busy bit restarts it.
                m->words[idx] = (value & ~1u) | 1u;
                if (value & 1) m->start();
            } else {
                m->words[idx] = value & ~1u;
                if (value & 1) m->start();
            }
            return handled;
        }
        if (addr == kSemaphore) {
            m->note(true, addr, value);
            m->sem_taken = value != 0;
            return true;
        }
        if (addr == 0 || addr == kReadyWord) m->note(true, addr, value);
        return false;
    });
}
