// The Skelda IV (Kurren) switch as the simulator shows it (the registers
// are in regs/kurren_regs.h). A command word written with the busy bit set
// runs at once: the read bit reads the entry into the data words, else the
// data words are stored; busy then clears and the in-use bit stays until
// the word is written 0. Stuck locks and busy bits come from fault
// injection (hold_semaphore, keep_busy). Defaults: one SNN, hardware port p
// is InfiniBand port p of SNN 0, ports 1 to 4 up, every table entry 0.
#ifndef DEVSIM_MODELS_KURREN_SWITCH_H
#define DEVSIM_MODELS_KURREN_SWITCH_H

#include <sys/types.h>

#include <array>

#include "devsim.h"
#include "kurren_regs.h"

namespace devsim {
namespace kurren {

void set_snn_count(Device& dev, u_int32_t n);
void set_port(Device& dev, u_int32_t hw_port, u_int32_t snn, u_int32_t ib_port);
void set_port_led(Device& dev, u_int32_t port, bool phys, bool logical);

// Table contents by gateway number and index (or command field).
u_int64_t fdb_entry(Device& dev, bool mc, u_int32_t gw, u_int32_t index);
void set_fdb_entry(Device& dev, bool mc, u_int32_t gw, u_int32_t index, u_int64_t value);
std::array<u_int32_t, 5> sl2vl_row(Device& dev, u_int32_t cluster, u_int32_t field);
// Commands run so far.
u_int32_t commands_run(Device& dev);

}  // namespace kurren
}  // namespace devsim

#endif
