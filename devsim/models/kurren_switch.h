// The Skelda IV (Kurren) switch as the simulator shows it: the SNN count
// (0x6a874 bits 2..0), the ports database (0x60068 its base, 0x6006c the
// size of an entry; entry of hardware port p at base + p x size: InfiniBand
// port 21..16, SNN 24..22), the three port-LED words from 0xf00f4 (port p:
// physical bit 2p, logical bit 2p + 1), and the gateways:
//   FDB       multicast 0xb0ca0 + 16 g, unicast 0xb0d20 + 16 g (g 0..5):
//             command word, data high at +8, low at +12; index bits 28..18
//             (multicast) or 28..16 (unicast)
//   SL2VL     0xb0b00 + 32 c (c 0..6): command word, five data words from
//             +12; command field bits 28..22
// A command word written with bit 30 (busy) set runs at once: bit 29 reads
// the entry into the data words, else the data words are stored; busy then
// clears and bit 31 (in use) stays until the word is written 0. Stuck locks
// and busy bits come from fault injection (hold_semaphore, keep_busy).
// Defaults: one SNN, hardware port p is InfiniBand port p of SNN 0, ports 1
// to 4 up, every table entry 0.
#ifndef DEVSIM_MODELS_KURREN_SWITCH_H
#define DEVSIM_MODELS_KURREN_SWITCH_H

#include <sys/types.h>

#include <array>

#include "devsim.h"

namespace devsim {
namespace kurren {

constexpr u_int32_t kMcFdb = 0xb0ca0, kUcFdb = 0xb0d20, kFdbStride = 16;
constexpr u_int32_t kSl2vl = 0xb0b00, kSl2vlStride = 32;
constexpr u_int32_t kPortLeds = 0xf00f4;

void set_snn_count(Device& dev, u_int32_t n);
void set_port(Device& dev, u_int32_t hw_port, u_int32_t snn, u_int32_t ib_port);
void set_port_led(Device& dev, u_int32_t port, bool phys, bool logical);

// Table contents by gateway number and index (or command field).
u_int64_t fdb_entry(Device& dev, bool mc, u_int32_t gw, u_int32_t index);
void set_fdb_entry(Device& dev, bool mc, u_int32_t gw, u_int32_t index, u_int64_t value);
std::array<u_int32_t, 5> sl2vl_row(Device& dev, u_int32_t cluster, u_int32_t field);
void set_sl2vl_row(Device& dev, u_int32_t cluster, u_int32_t field, const std::array<u_int32_t, 5>& words);
// Commands run so far.
u_int32_t commands_run(Device& dev);

}  // namespace kurren
}  // namespace devsim

#endif
