// The simulated command-interface mailbox of Norrel adapters: the device's
// registers as the simulator models them, the opcodes its firmware answers,
// and the simulator control block through which tests, scenarios and
// benchmarks set knobs and fixtures over any front end (the simulated
// driver in process, or a devsim program over the remote protocol).
//
// This is the simulator's own transcription of the device, kept apart from
// the command interface's names on purpose: one typo cannot then pass both.
#ifndef DEVSIM_REGS_MAILBOX_REGS_H
#define DEVSIM_REGS_MAILBOX_REGS_H

#include <sys/types.h>

namespace devsim {
namespace mbox {

// ---- the device's registers ----

// CR word 0: the interface version in bits 31-24, the mailbox address in
// bits 23-0.
constexpr u_int32_t kInterfaceWord = 0;
constexpr u_int32_t kVersionShift = 24;
constexpr u_int32_t kAddressMask = 0xffffffu;
constexpr u_int32_t kVersion = 1;
constexpr u_int32_t kDefaultMailbox = 0x3e0000;
constexpr u_int32_t kDefaultInterfaceWord = kVersion << kVersionShift | kDefaultMailbox;

// Readiness word: bit 31 set means not ready.
constexpr u_int32_t kReadyWord = 0xb0004;
constexpr u_int32_t kNotReadyBit = 0x80000000u;

// Semaphore: a read of 0 has taken it, another value means it is held;
// writing 0 releases it.
constexpr u_int32_t kSemaphore = 0xe27f8;

// The mailbox area: 768 bytes of command (words most significant byte
// first) and the control word at the end of its 1 KiB.
constexpr u_int32_t kAreaBytes = 0x400;
constexpr u_int32_t kCommandBytes = 768;
constexpr u_int32_t kCtrlOffset = 0x3fc;
constexpr u_int32_t kCtrlIndex = kCtrlOffset / 4;
// Control word: opcode in bits 31-16, status in 15-8, busy in bit 0. A
// command runs on the write that sets busy.
constexpr u_int32_t kCtrlOpcodeShift = 16;
constexpr u_int32_t kCtrlStatusShift = 8;
constexpr u_int32_t kCtrlStatusMask = 0xff00u;
constexpr u_int32_t kCtrlBusy = 1u;

constexpr u_int32_t ctrl_word(u_int32_t mailbox) { return mailbox + kCtrlOffset; }

// ---- what the firmware answers ----

enum Opcode : u_int16_t {
    kAccessIcmLine = 0x8000,
    kAccessContext = 0x8001,
    kAccessHostMemory = 0x8002,
    kReadQueueEntry = 0x8003,
    kGetHeartbeat = 0x8004,
    kGetBootStage = 0x8005,
    kGetLinkLeds = 0x8006,
    kGetFwInfo = 0x8007,
    kReadRxSlicePacket = 0x8008,
    kReadRxSliceDesc = 0x8009,
    kReadSxWqBuffer = 0x8010,
    kReadIcmDummyAddress = 0x8012,
    kGetIcmResourceProperties = 0x8015,
    kSetCoretail = 0xf003
};

enum Status : u_int8_t { kOk = 0, kInvalidOpcode = 1, kBadParam = 4 };

// Context types of the context command (and of a context fixture).
enum ContextType : u_int32_t {
    kQpCommon = 7,
    kRequestor = 8,
    kResponder = 9,
    kMkey = 10,
    kSrq = 11,
    kCq = 12,
    kSxdc = 17,
    kEq = 21,
    kLastContextType = 51
};

// Queue types of the queue-entry command (and of a queue-entry fixture).
enum QueueType : u_int8_t { kSendQueue = 0, kReceiveQueue = 1, kCompletionQueue = 2, kEventQueue = 4, kSharedRq = 6 };

// ---- the simulator control block ----

constexpr u_int32_t kControlBlock = 0xfe0000;
constexpr u_int32_t kControlBlockLast = kControlBlock + 0x1fff;

// Offsets in the control block.
enum Knob : u_int32_t {
    NotReady = 0x00,      // nonzero sets readiness bit 31
    SemHoldReads = 0x04,  // semaphore held by another agent for this many reads (kForever: for ever)
    BusyPolls = 0x08,     // busy stays set for this many control reads after a start (kForever: for ever)
    ForcedStatus = 0x0c,  // nonzero: every command completes with its low byte
    BusyHeld = 0x10,      // nonzero: the control word reads busy, another command runs
    Reset = 0x14,         // write: reset knobs, stores, counters and trace
    Commands = 0x18,      // read: commands started
    Violations = 0x1c,    // read: mailbox writes while busy, and starts without the semaphore
    Heartbeat = 0x20,     // the next heartbeat value
    BootStage = 0x24,
    LinkLeds = 0x28,       // write (port << 8 | leds): bit 0 physical, bit 1 logical link
    CoretailMask = 0x2c,   // read
    CoretailLevel = 0x30,  // read
    SemState = 0x34,       // 1 taken; writable
    SemRefusals = 0x38,    // read: semaphore reads that found it held
    BusyMs = 0x3c,         // busy stays set this many milliseconds after a start, polled or not
    TraceCtrl = 0x40,      // write 1: clear and start the trace of mailbox accesses, 0: stop
    TraceCount = 0x44,
    TraceSelect = 0x48,
    TraceOpAddr = 0x4c,  // the selected entry: bit 31 write, 30-0 address
    TraceValue = 0x50,
    FixtureKind = 0x80,
    FixtureKey0 = 0x84,  // keys 0-7, one word each
    FixtureCommit = 0xa4,
    Window = 0x1000  // 1024 data words of the fixture
};
constexpr u_int32_t kFixtureKeys = 8;
constexpr u_int32_t kWindowWords = 1024;
constexpr u_int32_t kForever = 0xffffffffu;
constexpr u_int32_t kTraceWriteBit = 0x80000000u;

// CR address of a knob.
constexpr u_int32_t knob(Knob k) { return kControlBlock + k; }
constexpr u_int32_t fixture_key(u_int32_t i) { return kControlBlock + FixtureKey0 + 4 * i; }
constexpr u_int32_t window_word(u_int32_t i) { return kControlBlock + Window + 4 * i; }

// Fixture kinds, with their keys and window contents.
enum Fixture : u_int32_t {
    FxContext = 1,     // type, gvmi, number hi, number lo; 16 wire words
    FxIcmLine = 2,     // address hi, lo; 16 words
    FxHostMem = 3,     // gvmi, address hi, lo, count <= 1024; count words, each most significant byte first
    FxQueueEntry = 4,  // queue type, gvmi, queue number, ring size, index; 128 words
    FxRxPacket = 5,    // slice, size in bytes <= 4096; the packet as wire words
    FxRxDesc = 6,      // slice, descriptor type; 64 wire words
    FxWqBuffer = 7,    // ec, wqe index; 16 words
    FxDummyAddr = 8,   // gvmi, dummy index, hop, address hi, lo
    FxResProp = 9,     // resource type; the other 8 words
    FxFwInfo = 10      // 8 wire words of the reply
};

}  // namespace mbox
}  // namespace devsim

#endif
