// Command-interface mailbox of Norrel adapters and the firmware side of its
// commands.
//
// The registers the host uses (interface word, readiness word, semaphore,
// the mailbox area and its control word) and the simulator control block
// with its knobs and fixture kinds are named in mailbox_regs.h. The control
// block is reachable over every front end, so that tests against the
// devsim program set the same knobs and fixtures as tests in process.
// A command runs on the write that sets busy; the firmware side then always
// writes the status field.
// Host memory is the device's one physical memory of the host_memory model
// (every gvmi sees the same bytes); a word of a host-memory reply is the
// four bytes at its address, the first one most significant, so a caller
// receives the bytes as they lie in memory.
// Defaults: heartbeat counts up from 0, boot stage 0x0f, port 1 links up,
// port 2 physical link only, firmware 12.28.1010.
#include <string.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "brask_layouts.h"
#include "devsim_model.h"
#include "mailbox_regs.h"
#include "memory_models.h"

namespace {

using namespace devsim::mbox;

// Bounds the byte image a command is unpacked from and packed into. words_to_bytes and
// bytes_to_words touch kCmdBytes / 4 entries of words, so it may not exceed that array's 1024
// bytes.
constexpr size_t kCmdBytes = kCommandBytes;
// Once 1048576 entries are held, note() drops new ones, so a full trace keeps its beginning, not
// its end.
constexpr size_t kTraceLimit = 1u << 20;
// Negative on purpose: the countdowns step only values above 0 and end only at 0, so this one
// neither changes nor expires.
constexpr int64_t kHoldForever = -1;

struct TraceEntry {
    bool write;
    u_int32_t addr;
    u_int32_t value;
};

// One queue's fixture. The size is a divisor for the entry index and so must stay nonzero; slots
// no fixture filled are absent from the map and read as zeros.
struct Ring {
    u_int32_t size = 1;
    std::map<u_int32_t, std::array<u_int32_t, 128>> entries;
};

// All state of one adapter's mailbox. The read and write hooks share it: register writes change
// words and the knobs, start() runs a command over words, and the stores below hold what commands
// look up, filled by commit_fixture() or by the commands that write.
struct Mailbox {
    std::array<u_int32_t, 256> words{};
    bool sem_taken = false;
    // Knobs.
    u_int32_t not_ready = 0;
    // While nonzero, semaphore reads are refused whether or not it is taken. A positive count
    // drops by one with each refused read.
    int64_t sem_hold = 0;
    // A template, not a countdown: start() copies it into busy_left, so it applies afresh to the
    // next command.
    int64_t busy_polls = 0;
    // When nonzero, start() reports this status without calling execute(), so neither the stores
    // nor the data words change.
    u_int32_t forced_status = 0;
    // Shown as the busy bit in control reads but not stored in words, so clearing the knob ends it
    // at once. Writes to the mailbox area meanwhile count as violations.
    u_int32_t busy_held = 0;
    // A running command keeps busy set for this many more control reads,
    // and until busy_until when busy_ms is set.
    int64_t busy_left = 0;
    u_int32_t busy_ms = 0;
    std::chrono::steady_clock::time_point busy_until;
    u_int32_t commands = 0;
    // Counts commands started without the semaphore and writes to the area while busy. One write
    // can add two: a restart of a running command without the semaphore does both.
    u_int32_t violations = 0;
    u_int32_t sem_refusals = 0;
    u_int8_t heartbeat = 0;
    u_int8_t boot_stage = 0x0f;
    // Port number to link bits: bit 0 is the physical link, bit 1 the logical one. A port without
    // an entry reports both down.
    std::map<u_int8_t, u_int8_t> leds;
    u_int32_t coretail_mask = 0;
    u_int8_t coretail_level = 0;
    bool tracing = false;
    std::vector<TraceEntry> trace;
    u_int32_t trace_select = 0;
    u_int32_t fixture_kind = 0;
    // Keys and window only stage a fixture; nothing reaches the stores before FixtureCommit. A
    // commit leaves them as they are, so a series of fixtures need rewrite only the values that
    // differ.
    std::array<u_int32_t, kFixtureKeys> keys{};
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
    // Kept in packed form, so that a fixture can replace it with raw bytes and kGetFwInfo can copy
    // it out unchanged.
    std::array<u_int8_t, 32> fw_info{};

    Mailbox() { reset(); }

    // Serves both the constructor and the Reset register, so a new field needs its default here
    // too. busy_until is left alone because it is consulted only for a running command, and
    // start() sets it; mem is left because the write hook refreshes it.
    void reset() {
        words.fill(0);
        sem_taken = false;
        not_ready = 0;
        sem_hold = 0;
        busy_polls = 0;
        forced_status = 0;
        busy_held = 0;
        busy_left = 0;
        busy_ms = 0;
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

    // True for a running command and for the held knob alike. The write hook judges violations by
    // it, after finish_timed_command() has retired a command whose time is up.
    bool busy() const { return (words[kCtrlIndex] & kCtrlBusy) || busy_held; }

    void note(bool write, u_int32_t addr, u_int32_t value) {
        if (tracing && trace.size() < kTraceLimit) trace.push_back(TraceEntry{write, addr, value});
    }

    // Most significant byte first, whatever the byte order of the machine: the word 0x0a0b0c0d
    // becomes the bytes 0a 0b 0c 0d, which the layout unpackers then read.
    void words_to_bytes(u_int8_t* bytes) const {
        for (size_t i = 0; i < kCmdBytes / 4; ++i) {
            u_int32_t w = words[i];
            bytes[4 * i] = static_cast<u_int8_t>(w >> 24);
            bytes[4 * i + 1] = static_cast<u_int8_t>(w >> 16);
            bytes[4 * i + 2] = static_cast<u_int8_t>(w >> 8);
            bytes[4 * i + 3] = static_cast<u_int8_t>(w);
        }
    }

    // The inverse of words_to_bytes. The casts come before the shifts because a byte promoted to
    // int and shifted by 24 could run into the sign bit.
    void bytes_to_words(const u_int8_t* bytes) {
        for (size_t i = 0; i < kCmdBytes / 4; ++i) {
            words[i] = static_cast<u_int32_t>(bytes[4 * i]) << 24 | static_cast<u_int32_t>(bytes[4 * i + 1]) << 16 |
                       static_cast<u_int32_t>(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
        }
    }

    // Runs the command whose opcode is already in the control word and whose input is in the other
    // words. The result is complete when this returns; the busy knobs delay only the clearing of
    // the busy bit, not the work.
    void start() {
        ++commands;
        // A missing semaphore is counted but does not stop the command.
        if (!sem_taken) ++violations;
        const u_int16_t opcode = static_cast<u_int16_t>(words[kCtrlIndex] >> kCtrlOpcodeShift);
        u_int8_t status = kOk;
        if (forced_status) {
            status = static_cast<u_int8_t>(forced_status);
        } else {
            u_int8_t bytes[kCmdBytes];
            words_to_bytes(bytes);
            status = execute(opcode, bytes);
            // A failed command leaves the data words as the host wrote them, even if execute() had
            // altered its byte copy.
            if (status == kOk) bytes_to_words(bytes);
        }
        // Rebuilds the whole control word from opcode and status, after the reply was copied back,
        // so other bits the host wrote there are dropped. Busy goes in first and is taken out
        // again below when no knob delays it.
        words[kCtrlIndex] = static_cast<u_int32_t>(opcode) << kCtrlOpcodeShift |
                            static_cast<u_int32_t>(status) << kCtrlStatusShift | kCtrlBusy;
        busy_left = busy_polls;
        busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_ms);
        // With neither knob set, busy is gone before the triggering write returns, and the host's
        // first poll already sees the status.
        if (busy_left == 0 && busy_ms == 0) words[kCtrlIndex] &= ~kCtrlBusy;
    }

    bool time_over() const { return busy_ms == 0 || std::chrono::steady_clock::now() >= busy_until; }

    // A command that runs for a time is done once it is over, whether or
    // not anybody polled meanwhile.
    void finish_timed_command() {
        // Waits for busy_left to reach 0 as well, so with both knobs set the later of the two ends
        // the command. A count of -1 does not reach 0, hence such a command stays busy however
        // much time passes.
        if (busy_ms && busy_left == 0 && (words[kCtrlIndex] & kCtrlBusy) && time_over()) {
            words[kCtrlIndex] &= ~kCtrlBusy;
        }
    }

    // Works in place on the kCmdBytes bytes at b: input is unpacked from it and the reply packed
    // over it. Returns the status; start() copies b back only on kOk.
    u_int8_t execute(u_int16_t opcode, u_int8_t* b);
    void commit_fixture();

    // The device's memory, set by the hooks before a command or fixture.
    devsim::SimMemory* mem = nullptr;
    // Needs mem, which is null until the first write hook call. Commands and fixtures both run
    // from inside that hook, so it is set by then.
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
        case kAccessIcmLine: {
            brask_icmd_access_icm_line r;
            brask_icmd_access_icm_line_unpack(&r, b);
            // A line is 16 words, 64 bytes, and the store is keyed by its start address: 0x1040 is
            // accepted, 0x1044 is refused.
            if (r.addr & 63) return kBadParam;
            // rw_ set means read. Reading uses find() so that an unwritten line yields zeros
            // without an entry being created; writing uses operator[] to create it.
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
        case kAccessContext: {  // by type, gvmi and number
            brask_icmd_access_icm_ctx r;
            brask_icmd_access_icm_ctx_unpack(&r, b);
            if (r.ctx_type > kLastContextType) return kBadParam;
            auto key = std::make_tuple(r.ctx_type, r.gvmi, r.ctx_num);
            if (r.rw_) {
                auto it = contexts.find(key);
                // An unknown context reads as zeros with kOk. The first 64 bytes of b are the
                // context data itself, so they are copied directly instead of through a pack call;
                // the bytes behind them keep the request's content.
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
        case kAccessHostMemory: {
            brask_icmd_access_host_mem r;
            brask_icmd_access_host_mem_unpack(&r, b);
            // At most 64 words, and a word-aligned address. A count of 0 passes and touches no
            // memory.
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
        case kReadQueueEntry: {  // the index wraps at the ring size
            brask_icmd_read_q_entry r;
            brask_icmd_read_q_entry_unpack(&r, b);
            auto it = rings.find(std::make_tuple(r.q_type, r.gvmi, r.q_num));
            // A queue no fixture defined is an error, whereas an empty slot of a defined queue
            // reads as zeros.
            if (it == rings.end()) return kBadParam;
            // With a ring size of 4, index 6 finds slot 2. commit_fixture() stores a size of at
            // least 1, so the modulo cannot divide by zero.
            auto e = it->second.entries.find(r.index % it->second.size);
            for (int i = 0; i < 128; ++i) r.data[i] = e == it->second.entries.end() ? 0 : e->second[i];
            brask_icmd_read_q_entry_pack(&r, b);
            return kOk;
        }
        case kGetHeartbeat: {
            brask_icmd_get_zpu_heart_beat r;
            // Replies with the value before the increment, so after the Heartbeat knob is set to 7
            // the next command returns 7. The 8-bit counter wraps from 255 to 0.
            r.zpu_heart_beat = heartbeat++;
            brask_icmd_get_zpu_heart_beat_pack(&r, b);
            return kOk;
        }
        case kGetBootStage: {
            brask_icmd_get_boot_stage r;
            r.boot_stage = boot_stage;
            brask_icmd_get_boot_stage_pack(&r, b);
            return kOk;
        }
        case kGetLinkLeds: {
            brask_icmd_get_link_leds r;
            brask_icmd_get_link_leds_unpack(&r, b);
            auto it = leds.find(r.port_number);
            u_int8_t bits = it == leds.end() ? 0 : it->second;
            r.physical_link = bits & 1;
            r.logical_link = (bits >> 1) & 1;
            brask_icmd_get_link_leds_pack(&r, b);
            return kOk;
        }
        case kGetFwInfo:
            memcpy(b, fw_info.data(), fw_info.size());
            return kOk;
        case kReadRxSlicePacket: {  // from a byte offset
            brask_icmd_read_rx_slice_packet r;
            brask_icmd_read_rx_slice_packet_unpack(&r, b);
            auto it = packets.find(r.slice);
            const std::vector<u_int8_t> none;
            const std::vector<u_int8_t>& p = it == packets.end() ? none : it->second;
            // The reply has room for 128 words, 512 bytes; a larger request is cut to that.
            u_int32_t size = r.size > 512 ? 512 : r.size;
            for (u_int32_t i = 0; i < 128; ++i) {
                u_int32_t w = 0;
                for (u_int32_t k = 0; k < 4; ++k) {
                    u_int32_t at = r.offset_dw + 4 * i + k;
                    // Bytes past the requested size or past the packet's end become zero. With
                    // offset 4 and size 6 on a long packet, word 1 takes p[8] and p[9] as its
                    // upper bytes and 00 00 as its lower ones.
                    u_int8_t byte = (4 * i + k < size && at < p.size()) ? p[at] : 0;
                    w = w << 8 | byte;
                }
                r.data[i] = w;
            }
            r.packet_size = static_cast<u_int16_t>(p.size() & 0xfff);
            brask_icmd_read_rx_slice_packet_pack(&r, b);
            return kOk;
        }
        case kReadRxSliceDesc: {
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
        case kReadSxWqBuffer: {
            brask_icmd_read_sx_wq_buffer r;
            brask_icmd_read_sx_wq_buffer_unpack(&r, b);
            auto it = wq_buffers.find(std::make_pair(r.ec, r.wqe_idx));
            for (int i = 0; i < 16; ++i) r.data[i] = it == wq_buffers.end() ? 0 : it->second[i];
            brask_icmd_read_sx_wq_buffer_pack(&r, b);
            return kOk;
        }
        case kReadIcmDummyAddress: {
            brask_icmd_read_icm_dummy_addr r;
            brask_icmd_read_icm_dummy_addr_unpack(&r, b);
            auto it = dummies.find(std::make_tuple(r.gvmi, r.dummy_idx, r.hop_num));
            r.dummy_addr = it == dummies.end() ? 0 : it->second;
            brask_icmd_read_icm_dummy_addr_pack(&r, b);
            return kOk;
        }
        case kGetIcmResourceProperties: {
            brask_icmd_get_icm_res_prop r;
            brask_icmd_get_icm_res_prop_unpack(&r, b);
            auto it = res_props.find(r.input_icm_type);
            // Unlike the stores that answer zeros for a miss, an unknown resource type fails the
            // command.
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
        case kSetCoretail: {
            brask_icmd_set_coretail r;
            brask_icmd_set_coretail_unpack(&r, b);
            // Only recorded, for the control block's CoretailMask and CoretailLevel to read back;
            // no other command depends on it.
            coretail_mask = r.unit_mask;
            coretail_level = r.log_level;
            return kOk;
        }
        default:
            return kInvalidOpcode;
    }
}

// Files the staged window under the staged keys in the store that fixture_kind selects. The
// meaning of the keys depends on the kind. Casts and masks cut them to the width of the matching
// command fields, since a wider key would not be found by execute(). An unknown kind changes
// nothing.
void Mailbox::commit_fixture() {
    const std::array<u_int32_t, kFixtureKeys>& k = keys;
    const auto& w = window;
    // Spreads window words into bytes, most significant first: byte 5 is w[1] >> 16. The caller
    // must keep n within 4 * kWindowWords.
    auto wire_bytes = [&](u_int8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<u_int8_t>(w[i / 4] >> (24 - 8 * (i % 4)));
    };
    auto u64 = [](u_int32_t hi, u_int32_t lo) { return static_cast<u_int64_t>(hi) << 32 | lo; };
    switch (fixture_kind) {
        case FxContext:
            wire_bytes(
                contexts[std::make_tuple(static_cast<u_int16_t>(k[0]), static_cast<u_int16_t>(k[1]), u64(k[2], k[3]))]
                    .data(),
                64);
            break;
        case FxIcmLine: {
            // The address is stored as given, but the command looks up only multiples of 64, so a
            // fixture has to use such an address to be visible.
            std::array<u_int32_t, 16>& line = icm[u64(k[0], k[1])];
            for (int i = 0; i < 16; ++i) line[i] = w[i];
            break;
        }
        case FxHostMem:
            // Goes straight to the device's memory instead of a store in Mailbox, so a Reset does
            // not undo it. Key 3 is a count of words, limited to what the window holds.
            for (u_int32_t i = 0; i < k[3] && i < kWindowWords; ++i) set_host_word(u64(k[1], k[2]) + 4ull * i, w[i]);
            break;
        case FxQueueEntry: {
            Ring& ring =
                rings[std::make_tuple(static_cast<u_int8_t>(k[0]), static_cast<u_int16_t>(k[1]), k[2] & 0xffffffu)];
            // A zero size becomes 1. A later commit for the same queue replaces the size but keeps
            // earlier slots under their old numbers.
            ring.size = k[3] ? k[3] : 1;
            std::array<u_int32_t, 128>& e = ring.entries[k[4] % ring.size];
            for (int i = 0; i < 128; ++i) e[i] = w[i];
            break;
        }
        case FxRxPacket: {
            std::vector<u_int8_t>& p = packets[static_cast<u_int8_t>(k[0] & 0x1f)];
            // Zero-fills to the new length, dropping the previous packet. At 4096 bytes,
            // wire_bytes reads 1024 window words, so the window must be at least that large.
            p.assign(k[1] > 4096 ? 4096 : k[1], 0);
            wire_bytes(p.data(), p.size());
            break;
        }
        case FxRxDesc:
            wire_bytes(descs[std::make_pair(static_cast<u_int8_t>(k[0] & 0x1f), static_cast<u_int8_t>(k[1]))].data(),
                       256);
            break;
        case FxWqBuffer: {
            std::array<u_int32_t, 16>& e =
                wq_buffers[std::make_pair(static_cast<u_int8_t>(k[0] & 0x1f), static_cast<u_int8_t>(k[1] & 0x1f))];
            for (int i = 0; i < 16; ++i) e[i] = w[i];
            break;
        }
        case FxDummyAddr:
            dummies[std::make_tuple(static_cast<u_int16_t>(k[0]), static_cast<u_int8_t>(k[1]),
                                    static_cast<u_int8_t>(k[2] & 7))] = u64(k[3], k[4]);
            break;
        case FxResProp: {
            std::array<u_int32_t, 8>& v = res_props[k[0]];
            for (int i = 0; i < 8; ++i) v[i] = w[i];
            break;
        }
        case FxFwInfo:
            wire_bytes(fw_info.data(), fw_info.size());
            break;
        default:
            break;
    }
}

// Translates the register's kForever to the negative marker. The signed 64-bit result keeps large
// counts positive: 0x80000000 stays 2147483648 and does not look like a hold without end.
// knob_count is the inverse for reading back.
int64_t count_knob(u_int32_t v) { return v == kForever ? kHoldForever : static_cast<int64_t>(v); }
u_int32_t knob_count(int64_t v) { return v == kHoldForever ? kForever : static_cast<u_int32_t>(v); }

// Reads one control block register, with off relative to kControlBlock. It changes no state and
// the hook returns before note(), so polling the knobs disturbs neither countdowns nor the trace.
bool sim_read(Mailbox& m, u_int32_t off, u_int32_t& v) {
    // There is no upper check here: the hook admits addresses up to kControlBlockLast only, and
    // that limit must not lie beyond the last window word.
    if (off >= Window) {
        v = m.window[(off - Window) / 4];
        return true;
    }
    switch (off) {
        case NotReady:
            v = m.not_ready;
            break;
        case SemHoldReads:
            v = knob_count(m.sem_hold);
            break;
        case BusyPolls:
            v = knob_count(m.busy_polls);
            break;
        case ForcedStatus:
            v = m.forced_status;
            break;
        case BusyHeld:
            v = m.busy_held;
            break;
        case Commands:
            v = m.commands;
            break;
        case Violations:
            v = m.violations;
            break;
        case Heartbeat:
            v = m.heartbeat;
            break;
        case BootStage:
            v = m.boot_stage;
            break;
        case CoretailMask:
            v = m.coretail_mask;
            break;
        case CoretailLevel:
            v = m.coretail_level;
            break;
        case SemState:
            v = m.sem_taken ? 1 : 0;
            break;
        case SemRefusals:
            v = m.sem_refusals;
            break;
        case BusyMs:
            v = m.busy_ms;
            break;
        case TraceCount:
            v = static_cast<u_int32_t>(m.trace.size());
            break;
        case TraceSelect:
            v = m.trace_select;
            break;
        case TraceOpAddr:
        case TraceValue: {
            // A selection past the end gives all ones for both trace words.
            if (m.trace_select >= m.trace.size()) {
                v = 0xffffffffu;
                break;
            }
            const TraceEntry& e = m.trace[m.trace_select];
            // The direction shares a word with the address: kTraceWriteBit replaces the address
            // bit in its position, which is therefore lost from the trace.
            v = off == TraceOpAddr ? ((e.write ? kTraceWriteBit : 0) | (e.addr & ~kTraceWriteBit)) : e.value;
            break;
        }
        case FixtureKind:
            v = m.fixture_kind;
            break;
        default:
            if (off >= FixtureKey0 && off < FixtureKey0 + 4 * kFixtureKeys) {
                v = m.keys[(off - FixtureKey0) / 4];
            } else {
                v = 0;
            }
    }
    return true;
}

// Applies a knob at once. Registers without a case here, such as the Commands and Violations
// counters, ignore the write yet still report it as handled.
bool sim_write(Mailbox& m, u_int32_t off, u_int32_t v) {
    if (off >= Window) {
        m.window[(off - Window) / 4] = v;
        return true;
    }
    switch (off) {
        case NotReady:
            m.not_ready = v;
            break;
        case SemHoldReads:
            m.sem_hold = count_knob(v);
            break;
        case BusyPolls:
            m.busy_polls = count_knob(v);
            break;
        case ForcedStatus:
            // Only the low byte counts, so 0x100 stores 0 and turns forcing off.
            m.forced_status = v & 0xff;
            break;
        case BusyHeld:
            m.busy_held = v;
            break;
        case BusyMs:
            m.busy_ms = v;
            break;
        case Reset:
            // Also frees the semaphore and drops fixtures and trace. The interface word lives in
            // the device, not in Mailbox, and keeps its value.
            m.reset();
            break;
        case Heartbeat:
            m.heartbeat = static_cast<u_int8_t>(v);
            break;
        case BootStage:
            m.boot_stage = static_cast<u_int8_t>(v);
            break;
        case LinkLeds:
            // Port in bits 8 to 15, link bits in 0 and 1: 0x0203 brings both links of port 2 up.
            m.leds[static_cast<u_int8_t>(v >> 8)] = static_cast<u_int8_t>(v & 3);
            break;
        case SemState:
            // Sets the semaphore without a semaphore read, so a test can play another holder and
            // no refusal is counted.
            m.sem_taken = v != 0;
            break;
        case TraceCtrl:
            m.tracing = v != 0;
            // A nonzero write begins a fresh trace; writing 0 stops recording but keeps the
            // entries for TraceSelect to read.
            if (v) m.trace.clear();
            break;
        case TraceSelect:
            m.trace_select = v;
            break;
        case FixtureKind:
            m.fixture_kind = v;
            break;
        case FixtureCommit:
            // Kind, keys and window must have been written before this.
            m.commit_fixture();
            break;
        default:
            if (off >= FixtureKey0 && off < FixtureKey0 + 4 * kFixtureKeys) m.keys[(off - FixtureKey0) / 4] = v;
            break;
    }
    return true;
}

}  // namespace

DEVSIM_MODEL(mailbox) {
    if (!devsim::is_norrel(dev.personality())) {
        return;
    }
    // Both hooks capture the pointer by value, so the state lives as long as either hook does.
    auto m = std::make_shared<Mailbox>();
    dev.poke(kInterfaceWord, kDefaultInterfaceWord);
    // Evaluated on each access that gets past the control block, so rewriting the interface word
    // moves the mailbox area from the next access on.
    auto base_of = [](devsim::Device& d) { return d.peek(kInterfaceWord) & kAddressMask; };

    // Covers the whole address range because the area's base can change at run time. The control
    // block is tested first and thus stays reachable wherever the base points.
    dev.on_read(0, 0xffffffffu, [m, base_of](devsim::Device& d, u_int32_t addr, u_int32_t& value) {
        if (addr >= kControlBlock && addr <= kControlBlockLast) return sim_read(*m, addr - kControlBlock, value);
        const u_int32_t base = base_of(d);
        if (addr == kInterfaceWord) {
            value = d.peek(kInterfaceWord);  // even when it names address 0
        } else if (addr >= base && addr < base + kAreaBytes) {
            const u_int32_t idx = (addr - base) / 4;
            // Has to precede the fetch below, so that a command whose time is up already shows as
            // done in this read.
            if (idx == kCtrlIndex) m->finish_timed_command();
            value = m->words[idx];
            if (idx == kCtrlIndex) {
                if (m->busy_held) value |= kCtrlBusy;
                if (m->words[idx] & kCtrlBusy) {
                    // Steps after value was taken, so a count of 2 gives two busy reads and the
                    // third shows the command done. If the time is not over when the count runs
                    // out, finish_timed_command() clears busy on a later access.
                    if (m->busy_left > 0 && --m->busy_left == 0 && m->time_over()) m->words[idx] &= ~kCtrlBusy;
                }
            }
        } else if (addr == kReadyWord) {
            value = m->not_ready ? kNotReadyBit : 0;
        } else if (addr == kSemaphore) {
            // Tested before sem_taken, so a hold refuses even a free semaphore and leaves its real
            // state alone.
            if (m->sem_hold != 0) {
                if (m->sem_hold > 0) --m->sem_hold;
                value = 1;
                ++m->sem_refusals;
            } else if (m->sem_taken) {
                value = 1;
                ++m->sem_refusals;
            } else {
                // Reading 0 is itself the taking; the next reader gets 1 until a 0 is written.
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
        // Must come before sim_write() and start(), since a host memory fixture or command uses
        // the pointer. It is borrowed from the device's memory model, not owned.
        m->mem = &devsim::memory(d);
        if (addr >= kControlBlock && addr <= kControlBlockLast) return sim_write(*m, addr - kControlBlock, value);
        const u_int32_t base = base_of(d);
        bool handled = true;
        if (addr != kInterfaceWord && addr >= base && addr < base + kAreaBytes) {
            m->note(true, addr, value);
            const u_int32_t idx = (addr - base) / 4;
            // Retires a timed command that has run out, so a host that waited without polling is
            // not charged with a violation.
            m->finish_timed_command();
            const bool was_busy = m->busy();
            if (was_busy) ++m->violations;
            if (idx != kCtrlIndex) {
                m->words[idx] = value;
            } else if (was_busy) {
                // Overwrites a running command; a set busy bit restarts it.
                m->words[idx] = (value & ~kCtrlBusy) | kCtrlBusy;
                if (value & kCtrlBusy) m->start();
            } else {
                // Stored without busy, but stored before start(), which takes the opcode from this
                // word and sets busy itself.
                m->words[idx] = value & ~kCtrlBusy;
                if (value & kCtrlBusy) m->start();
            }
            return handled;
        }
        if (addr == kSemaphore) {
            m->note(true, addr, value);
            m->sem_taken = value != 0;
            return true;
        }
        // Traced only: no copy is kept in Mailbox, and returning false leaves the write to the
        // device, where base_of looks the interface word up.
        if (addr == kInterfaceWord || addr == kReadyWord) m->note(true, addr, value);
        return false;
    });
}
