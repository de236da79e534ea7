// The memory-side gateways of the simulated adapters as the simulator
// models them: the outbound memory gateway, the QPC gateway of Ferrox
// adapters and the TPT and PXT gateways of Brask devices. Shared by the
// register models, the scenarios that fill them and the tests that look
// into them.
//
// This is the simulator's own transcription of the device, kept apart from
// the access library's names on purpose: one typo cannot then pass both.
#ifndef DEVSIM_REGS_GATEWAY_REGS_H
#define DEVSIM_REGS_GATEWAY_REGS_H

#include <sys/types.h>

namespace devsim {

// Every gateway's control word: the read that shows the semaphore clear takes
// it (the word reads with it set from then on, for every reader); writing 0
// releases it, whoever writes it.
namespace gw {
constexpr u_int32_t kSem = 0x80000000u;
constexpr u_int32_t kBusy = 0x40000000u;
}  // namespace gw

// ---- outbound memory gateway ----
namespace obgw {
// Blocks: Ferrox adapters have the first four, switches one each.
constexpr u_int32_t kFerroxBlocks[] = {0x41c00, 0x36000, 0x81c00, 0x1e800};
constexpr u_int32_t kKurrenTrelleBlock = 0x40400;
constexpr u_int32_t kGorvBlock = 0x40800;
// Offsets from the block; the data window is [0, kWindowBytes).
enum : u_int32_t {
    kCtl = 0x200,
    kConfig = 0x204,
    kCount = 0x208,  // Ferrox: byte count in bits 25-16
    kPd = 0x20c,
    kQpn = 0x210,
    kKey = 0x214,
    kPaHi = 0x218,
    kPaLo = 0x21c,
    kVaHi = 0x224,
    kVaLo = 0x228
};
constexpr u_int32_t kWindowBytes = 512;
constexpr u_int32_t kConfigPhysical = 0x8;  // configuration word: physical address
constexpr u_int32_t kConfigIgnorePd = 0x40;
// Control word: Ferrox command code in bits 29-25 and syndrome in 2-0;
// switches a read bit 29, the byte count in 19-10 and a syndrome in 7-0.
constexpr u_int32_t kFerroxCmdShift = 25;
constexpr u_int32_t kFerroxSyndromeMask = 0x7u;
constexpr u_int32_t kSwitchReadBit = 0x20000000u;
constexpr u_int32_t kSwitchCountShift = 10;
constexpr u_int32_t kSwitchSyndromeMask = 0xffu;
enum FerroxCmd : u_int32_t { kCmdRead = 1, kCmdWrite = 4, kCmdTranslate = 8 };
// Syndromes: unknown key or PD mismatch, outside the key's range, bad
// command or byte count.
enum Syndrome : u_int32_t { kUnknownKey = 1, kOutOfRange = 2, kBadCommand = 3 };
}  // namespace obgw

// ---- QPC gateway of Ferrox adapters ----
namespace qpcgw {
constexpr u_int32_t kMainBase = 0x34800;
constexpr u_int32_t kBases[] = {kMainBase, 0x68800, 0x1e600};
// Offsets from the base.
enum : u_int32_t {
    kIndex = 0x000,  // record number, source in bits 27-24
    kCommand = 0x004,
    kCtl = 0x100,
    kWindow = 0x180,  // record word k at kWindow + 4k (data word i at 0x1fc - 4i)
    kLast = 0x1fc
};
constexpr u_int32_t kRecordWords = 32;
constexpr u_int32_t kSourceShift = 24;
constexpr u_int32_t kSourceMask = 0xf;
constexpr u_int32_t kNumberMask = 0xF0FFFFFFu;
constexpr u_int32_t kCommandLeShift = 16;  // 4 bits: write groups of 8 words
// Control word: read bit 29, opcode in bits 27-20, status in 7-0.
constexpr u_int32_t kReadBit = 0x20000000u;
constexpr u_int32_t kOpcodeShift = 20;
constexpr u_int32_t kStatusMask = 0xffu;
enum Opcode : u_int32_t { kRead = 0x41, kWrite = 0x81 };
// Sources of a record.
enum Source : u_int32_t { kSnd = 0, kRcv = 1, kCmp = 2, kSrq = 3, kEqe = 4, kRdb = 5, kMcg = 6 };
// Status: unknown source, unsupported opcode.
enum Status : u_int32_t { kUnknownSource = 1, kBadOpcode = 2 };
// The multicast-group index shift (bits 4-0).
constexpr u_int32_t kMcgShiftWord = 0x44240;
}  // namespace qpcgw

// ---- TPT and PXT gateways of Brask devices ----
namespace brgw {
constexpr u_int32_t kTptCtl = 0xa1d00;
constexpr u_int32_t kTptStatus = 0xa1d04;  // bit 30 busy
constexpr u_int32_t kTptData = 0xa1d18;    // words 0-25
constexpr u_int32_t kTptWords = 26;
constexpr u_int32_t kPxtCtl = 0xc2600;
constexpr u_int32_t kPxtStatus = 0xc2604;  // bit 30 busy
constexpr u_int32_t kPxtData = 0xc26ec;
constexpr u_int32_t kPxtWords = 5 + 64;  // header words and 256 bytes of data
constexpr u_int32_t kPxtMaxBytes = 256;
// TPT words.
enum TptWord : u_int32_t {
    kTptSyndrome = 0,   // result
    kTptCovered = 3,    // result: bytes translated
    kTptPaHi = 5,       // result
    kTptPaLo = 6,       // result
    kTptAddrType = 18,  // bits 25-24
    kTptAccess = 19,    // bits 26-24: 1 translate, 0 feed a PXT read
    kTptGvmi = 20,      // bits 15-0
    kTptKey = 22,       // memory key; MTT addressing: address bits 30-0
    kTptLength = 23,
    kTptHi = 24,  // address bits 63-32; MTT addressing: pointer bits 47-32
    kTptLo = 25
};
enum AddrType : u_int32_t { kThroughMkey = 0, kThroughMtt = 1, kPhysical = 2 };
enum Access : u_int32_t { kFeedPxtRead = 0, kTranslate = 1 };
// PXT data words.
enum PxtWord : u_int32_t { kPxtPaHi = 3, kPxtSyndrome = 3, kPxtPaLo = 4, kPxtFirstData = 5 };
// PXT start word: opcode in bits 29-28, length in 27-19.
constexpr u_int32_t kPxtOpcodeShift = 28;
constexpr u_int32_t kPxtLengthShift = 19;
constexpr u_int32_t kPxtLengthMask = 0x1ff;
enum PxtOpcode : u_int32_t { kPxtRead = 1, kPxtWrite = 2 };
// Syndromes: unknown key or pointer, outside the range, a TPT read request
// with no PXT read waiting for it.
enum Syndrome : u_int32_t { kUnknownKey = 1, kOutOfRange = 2, kNoPxtRead = 3 };

constexpr u_int32_t tpt_word(u_int32_t i) { return kTptData + 4 * i; }
constexpr u_int32_t pxt_word(u_int32_t i) { return kPxtData + 4 * i; }
}  // namespace brgw

}  // namespace devsim

#endif
