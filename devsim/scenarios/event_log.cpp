/*
 * Turns a stream of request and reply pairs into log lines. The observer splits each request by
 * its first letter and breaks reads and writes, single or block, into words that go through one
 * read path and one write path. Those two share the shadow copy of the mailbox and the text of the
 * command in progress: mailbox writes fill the shadow, a control write with the busy bit set turns
 * it into a description, and a later control read with that bit clear completes the line. Pairs
 * must therefore arrive in the order the device handled them.
 */
#include "event_log.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "brask_layouts.h"
#include "mailbox_regs.h"

namespace devsim {

namespace {

using namespace mbox;

std::string hex(u_int64_t v) {
    char b[24];
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// Numbers of a request or reply after its first letter: "0x.." or decimal.
std::vector<u_int64_t> numbers(const std::string& s) {
    // Parsing stops at the first text that is not a number and keeps the values found before it.
    std::vector<u_int64_t> out;
    const char* p = s.c_str() + 1;
    while (*p) {
        while (*p == ' ') ++p;
        // Trailing spaces end the list here.
        if (!*p) break;
        char* e = nullptr;
        unsigned long long v = strtoull(p, &e, 0);
        // Without this exit, p would stay on the same character and the loop would not end.
        if (e == p) break;
        out.push_back(v);
        p = e;
    }
    return out;
}

const char* context_name(u_int32_t type) {
    switch (type) {
        case kQpCommon:
            return "QP_COMMON";
        case kRequestor:
            return "REQUESTOR_QPC";
        case kResponder:
            return "RESPONDER_QPC";
        case kMkey:
            return "MKEY";
        case kSrq:
            return "SRQ";
        case kCq:
            return "CQ";
        case kSxdc:
            return "SXDC";
        case kEq:
            return "EQ";
        default:
            // The caller prints the type number instead.
            return nullptr;
    }
}

}  // namespace

EventLog::EventLog(FILE* out, u_int32_t mailbox) : out_(out), mailbox_(mailbox) {}

// May still write a line, so the FILE must stay open for as long as the log exists.
EventLog::~EventLog() { finish(); }

void EventLog::finish() {
    if (!pending_.empty()) finish_pending("no completion");
    flush_repeats();
}

// Writes nothing itself: forgetting the last text makes an equal line that follows start afresh
// with a count of one.
void EventLog::flush_repeats() {
    last_.clear();
    repeats_ = 0;
}

// Every line is written as it happens; a repeat rewrites the last line in
// place with its count (where the output cannot seek, the line is repeated).
void EventLog::line(const std::string& text) {
    int rc;
    // Three equal lines in a row leave "semaphore held (x3)". The count only grows, so the new
    // text covers the old one completely. On a pipe ftell gives -1, so the text is written again
    // in full.
    if (text == last_ && last_pos_ >= 0 && fseek(out_, last_pos_, SEEK_SET) == 0) {
        ++repeats_;
        rc = fprintf(out_, "%s (x%u)\n", text.c_str(), repeats_);
    } else {
        last_pos_ = ftell(out_);
        last_ = text;
        repeats_ = 1;
        rc = fprintf(out_, "%s\n", text.c_str());
    }
    // A line that did not reach the file is kept as the log's error: the
    // log is what a test or a user reads afterwards, so it must not go
    // short in silence.
    if ((fflush(out_) != 0 || rc < 0 || ferror(out_)) && error_.empty()) {
        error_ = strerror(errno ? errno : EIO);
    }
}

// The description waits in pending_ until its outcome is known, giving one line such as "icm line
// read 0x40: status 0x0".
void EventLog::finish_pending(const std::string& outcome) {
    std::string p = pending_;
    pending_.clear();
    line(p + ": " + outcome);
}

std::string EventLog::describe(u_int16_t opcode) const {
    // The unpack functions take a byte image with the most significant byte of each word first:
    // 0x11223344 becomes 11 22 33 44. The shadow is not cleared between commands, so a word the
    // client did not rewrite keeps its earlier value.
    u_int8_t bytes[1024];
    for (size_t i = 0; i < shadow_.size(); ++i) {
        bytes[4 * i] = static_cast<u_int8_t>(shadow_[i] >> 24);
        bytes[4 * i + 1] = static_cast<u_int8_t>(shadow_[i] >> 16);
        bytes[4 * i + 2] = static_cast<u_int8_t>(shadow_[i] >> 8);
        bytes[4 * i + 3] = static_cast<u_int8_t>(shadow_[i]);
    }
    switch (opcode) {
        case kAccessContext: {
            brask_icmd_access_icm_ctx r;
            brask_icmd_access_icm_ctx_unpack(&r, bytes);
            const char* name = context_name(r.ctx_type);
            return std::string("context ") + (r.rw_ ? "read " : "write ") +
                   (name ? name : ("type " + std::to_string(r.ctx_type))) + " gvmi " + hex(r.gvmi) + " number " +
                   hex(r.ctx_num);
        }
        case kAccessIcmLine: {
            brask_icmd_access_icm_line r;
            brask_icmd_access_icm_line_unpack(&r, bytes);
            return std::string("icm line ") + (r.rw_ ? "read " : "write ") + hex(r.addr);
        }
        case kAccessHostMemory: {
            brask_icmd_access_host_mem r;
            brask_icmd_access_host_mem_unpack(&r, bytes);
            return std::string("host memory ") + (r.rw_ ? "read " : "write ") + "gvmi " + hex(r.gvmi) + " address " +
                   hex(r.addr) + " dwords " + std::to_string(r.num_dwords);
        }
        case kReadQueueEntry: {
            brask_icmd_read_q_entry r;
            brask_icmd_read_q_entry_unpack(&r, bytes);
            return "queue entry read type " + std::to_string(r.q_type) + " gvmi " + hex(r.gvmi) + " queue " +
                   hex(r.q_num) + " index " + hex(r.index);
        }
        default:
            return "command " + hex(opcode);
    }
}

void EventLog::read_word(u_int32_t addr, u_int32_t value) {
    if (addr >= kControlBlock && addr <= kControlBlockLast) return;
    // A read that returns 0 has won the semaphore; another value means it is already held.
    if (addr == kSemaphore) {
        line(value == 0 ? "semaphore taken" : "semaphore held");
        return;
    }
    if (addr == mailbox_ + kCtrlOffset) {
        // Polls that still see the busy bit log nothing, and neither does an idle read with no
        // command pending.
        if (!pending_.empty() && !(value & kCtrlBusy)) {
            finish_pending("status " + hex((value & kCtrlStatusMask) >> kCtrlStatusShift));
        }
        return;
    }
    if (addr == kReadyWord || in_mailbox(addr)) return;
    line("read " + hex(addr));
}

void EventLog::write_word(u_int32_t addr, u_int32_t value) {
    if (addr >= kControlBlock && addr <= kControlBlockLast) return;
    if (addr == kSemaphore) {
        // Closes the open command first, so that its line stands before the semaphore line.
        if (!pending_.empty()) finish_pending("no completion");
        line(value == 0 ? "semaphore released" : "semaphore written " + hex(value));
        return;
    }
    if (addr == mailbox_ + kCtrlOffset) {
        if (value & kCtrlBusy) {
            // The assignment below would otherwise lose the earlier command's text.
            if (!pending_.empty()) finish_pending("no completion");
            // Described at once from the shadow, so the fields must have been written before the
            // control word.
            pending_ = describe(static_cast<u_int16_t>(value >> kCtrlOpcodeShift));
        }
        return;
    }
    if (in_mailbox(addr)) {
        // The range check above keeps this index inside the array.
        shadow_[(addr - mailbox_) / 4] = value;
        return;
    }
    line("write " + hex(addr) + " " + hex(value));
}

void EventLog::observe(const std::string& req, const std::string& reply) {
    if (req.empty()) return;
    const bool ok = reply.size() >= 1 && reply[0] == 'O';
    switch (req[0]) {
        case 'O':
            if (req.size() > 1 && req[1] == ' ') {
                // The name follows the second space: "O 1 dev" logs "open dev".
                size_t name = req.find(' ', 2);
                line("open " + (name == std::string::npos ? std::string() : req.substr(name + 1)));
            }
            break;
        case 'C':
            if (!pending_.empty()) finish_pending("no completion");
            line("close");
            // Keeps equal lines of two sessions from being folded together.
            flush_repeats();
            break;
        case 'R': {
            std::vector<u_int64_t> a = numbers(req), v = numbers(reply);
            if (ok && a.size() == 1 && v.size() == 1)
                read_word(static_cast<u_int32_t>(a[0]), static_cast<u_int32_t>(v[0]));
            break;
        }
        case 'W': {
            std::vector<u_int64_t> a = numbers(req);
            if (ok && a.size() == 2) write_word(static_cast<u_int32_t>(a[0]), static_cast<u_int32_t>(a[1]));
            break;
        }
        case 'B': {
            std::vector<u_int64_t> a = numbers(req), v = numbers(reply);
            if (ok && a.size() == 2) {
                // The reply's values decide how many words are logged; the request's second number
                // is not used.
                for (size_t i = 0; i < v.size(); ++i)
                    read_word(static_cast<u_int32_t>(a[0] + 4 * i), static_cast<u_int32_t>(v[i]));
            }
            break;
        }
        case 'U': {
            std::vector<u_int64_t> a = numbers(req);
            if (ok && a.size() >= 2) {
                // Values start at the third number: "U 0x100 8 1 2" writes 1 to 0x100 and 2 to
                // 0x104.
                for (size_t i = 2; i < a.size(); ++i)
                    write_word(static_cast<u_int32_t>(a[0] + 4 * (i - 2)), static_cast<u_int32_t>(a[i]));
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace devsim
