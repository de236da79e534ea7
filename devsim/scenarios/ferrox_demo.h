// The built-in Ferrox scenario: context-count registers, QPC records packed
// with the generated codecs, rings in device memory behind memory keys of
// the outbound gateway, the ring descriptors of event and completion queues
// and the port kinds. Filled the same way on any Ferrox personality (the
// devsim program offers it on Lomar and on Fenn).
//
// CR words
//   0x30108 0x30114 0x30120 0x3012C 0x30138 = 4   (16 contexts of each kind)
//   0x44240 = 0                                    (groups up to 66, no index shift)
//   0x78CC0 = 0x000115a0  event rings: key byte 0x5a, 64-byte entries, offset shift 2
//   0x78AA0 = 0x000013c0  completion rings: key byte 0x3c, 64-byte entries, shift 0
//   0x1c1d0 = 0           port 1: InfiniBand;  0x1c1f0 = 0x80000000  port 2: Ethernet
//
// Send side (QSnd)
//   QP 5:  RC, port 1, wqbb 2 (64 B), 16 blocks, page offset 0x1000, pair code 3
//          (ring at 0x1040, key 0x500), consumer index 21, pd 0x42. Ring: block 0
//          SEND with a pointer (2 x 16 B), blocks 1-14 NOP, block 15 an inline
//          SEND of 32 x 16 B (8 blocks, wrapping to block 6).
//   QP 9:  UD, port 1 (InfiniBand), ring at 0x3000 (key 0x900, 4 blocks of 64):
//          block 0 SEND_LSO with a 6-byte header 45 00 00 3c 1c 46 at byte 20.
//   QP 10: UD, port 2 (Ethernet), ring at 0x3000 (key 0xa00), the same entry.
//   QP 12: FCP, port 1.
// Receive side (QRcv)
//   QP 5:  RC, stride 2 (64 B), 8 blocks at 0x2000 (key 0x500), ci 2, pi 4.
//   QP 8:  RC, stride 7 (2048-byte blocks: more than an element may hold).
//   QP 11: RSS.
// Shared receive queue (QSrq) 2: stride 2, 4 blocks at 0x2800 (key 0x200).
// Completion queues (QCmp), ring first entry = line0.offset
//   CQ 3: 16 entries at 0x400 (key 0x33c), pi 2, ci 1: entry 0 of send QP 9,
//         entry 1 of send QP 10.
//   CQ 4: 4 entries at 0x800 (key 0x43c): entry 0 of send QP 10.
//   CQ 6: 2 entries at 0xc00 (key 0x63c): entries of send QP 0x77, which the
//         device refuses.
// Event queue (QEqe) 7: 64 entries, line0.offset 3 (ring at 0x300, key 0x75a),
//   pi 70, ci 66. Entry 0 holds an event (type 0x11) in bytes 0-31 and another
//   (type 0x22) in bytes 32-63.
// Multicast groups (B0_Mcg)
//   2: protocol 1 (Ethernet), no members, VEP 3, port 1, VLAN 0x64, MAC 00:02:c9:00:00:01
//   3: protocol 0, two members (QPs 5 and 9)
// Refused by the QPC gateway with status 0x23: send and receive QPs 0x1a and 0x77.
#ifndef DEVSIM_SCENARIOS_FERROX_DEMO_H
#define DEVSIM_SCENARIOS_FERROX_DEMO_H

#include <sys/types.h>

#include "devsim.h"

namespace devsim {

// Record `index` of `source` behind the main QPC gateway, from a 128-byte
// image as the register database reads it (word 0 first, each word most
// significant byte first).
void ferrox_put_record(Device& dev, u_int32_t source, u_int32_t index, const u_int8_t* image128);
// A memory key whose virtual range [0, 64 KiB) maps to device memory of its
// own (from 0x40000000 + key x 64 KiB on).
void ferrox_put_key(Device& dev, u_int32_t key);
// Bytes at virtual address `va` (below 64 KiB) of a key made by ferrox_put_key.
void ferrox_put_bytes(Device& dev, u_int32_t key, u_int64_t va, const u_int8_t* bytes, size_t n);
// The QPC gateway refuses record `index` of `source` with `status`.
void ferrox_refuse_record(Device& dev, u_int32_t source, u_int32_t index, u_int8_t status);

void fill_ferrox_demo(Device& dev);

}  // namespace devsim

#endif
