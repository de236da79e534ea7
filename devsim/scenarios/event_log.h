// A readable log of what a client did to a simulated Norrel device, built
// from the requests the server receives and its replies: sessions opened
// and closed, CR words read or written outside the command protocol, the
// command-interface semaphore taken, refused and released, and each mailbox
// command with its fields and completion status. Consecutive equal lines
// are folded into one with a repeat count ("semaphore held (x256)").
#ifndef DEVSIM_SCENARIOS_EVENT_LOG_H
#define DEVSIM_SCENARIOS_EVENT_LOG_H

#include <stdio.h>
#include <sys/types.h>

#include <array>
#include <string>

#include "mailbox_regs.h"

namespace devsim {

class EventLog {
public:
    // Lines go to `out` (flushed after every line); `mailbox` is the
    // address of the command area.
    EventLog(FILE* out, u_int32_t mailbox);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // One request of the remote protocol (without its NUL) and its reply.
    void observe(const std::string& request, const std::string& reply);

    // Ends a command left without completion and the repeat count; the
    // destructor does it too.
    void finish();

    // The first failure to write a line ("" while every line went out),
    // e.g. "No space left on device".
    const std::string& error() const { return error_; }

private:
    void line(const std::string& text);
    void flush_repeats();
    void finish_pending(const std::string& outcome);
    bool in_mailbox(u_int32_t addr) const { return addr >= mailbox_ && addr < mailbox_ + mbox::kAreaBytes; }
    void read_word(u_int32_t addr, u_int32_t value);
    void write_word(u_int32_t addr, u_int32_t value);
    std::string describe(u_int16_t opcode) const;

    FILE* out_;
    u_int32_t mailbox_;
    std::array<u_int32_t, mbox::kAreaBytes / 4> shadow_{};
    std::string pending_;
    std::string last_;
    unsigned repeats_ = 0;
    long last_pos_ = -1;
    std::string error_;
};

}  // namespace devsim

#endif
