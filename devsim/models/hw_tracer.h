// The simulated hardware event tracer of every traceable family (Ferrox
// adapters fx, the Skelda IV switch qk4, the Quenta bridge vq, the Palisk
// switch wz and the Norrel adapter nrl), as tests and scenarios drive it.
//
// What the model does (register map in regs/hw_tracer_regs.h):
// - records events only while the tracer is active (and, on wz and nrl,
//   its core array is powered); events routed to host memory leave the
//   FIFO for the chunk writer below, and each is also kept, whether the
//   writer stores or drops it (tracer_memory_events);
// - the FIFO is a ring of the family's size that overwrites its oldest
//   events when full (wz and nrl only with pop_on_full set, else new events
//   are dropped); the fill level and the write pointer read in event pairs;
// - the FIFO read gateway: lock bit 31 reads 1 while the gateway is free, a
//   request (bit 31 set with the entry address) takes it and fills the data
//   words at once, writing 0 frees it; reads never remove events. Entry
//   addressing and data-word order follow each family (fx: the pair's
//   second event first; qk4: entry e holds pair e + 1 and the last pair of a
//   chunk comes swapped unless its first event is a timestamp; nrl: entries
//   are 32-bit words, two requests per pair);
// - CR-space transaction filters: a write whose address matches an armed
//   filter ((address >> shift) equals the filter's address field) becomes a
//   CR-access event with the data in bits 0-31 and the low 16 bits of the
//   word address above; with timestamp_after_req set a full timestamp event
//   follows three cycles later. Writing the sync pattern into the sync word
//   so gives a sync event;
// - periodic timestamps every 2^code cycles while enabled (fx, qk4, vq:
//   timestamp_for_ever; wz, nrl: a non-zero period code);
// - a scripted event generator: a step emits its event only while every
//   enable bit that the family's built-in event table gives the event is set
//   and (fx, qk4, vq) its unit's bit of the unit mask is set; in overflow
//   mode every recorded event carries the lost bit;
// - the chunk writer of host memory: events go one by one into the chunk
//   that trc_ptr names, in the family's storage order (fx, wz, nrl
//   big-endian words, fx and wz with each pair swapped; qk4 and vq
//   little-endian), and trc_ptr moves on (modulo the buffer's chunks) when
//   a chunk is full. fx writes at its physical base address, qk4, vq and wz
//   through their translation table in memory (8-byte big-endian page
//   addresses), nrl through tracer_key: a buffer a test registered under
//   that key (VMEM) or the Brask memory key of that number. While the
//   write limit holds trc_ptr (wz: its page), or stop_addr is set (wz,
//   nrl), events meant for memory are dropped and counted;
// - bursts of scripted steps that run at the n-th read of one pointer word,
//   counting only reads while the burst's first event would be recorded,
//   so a collector's polls are the model's clock.
#ifndef DEVSIM_MODELS_HW_TRACER_H
#define DEVSIM_MODELS_HW_TRACER_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "devsim.h"

namespace devsim {

struct TracerStep {
    u_int32_t id;    // event id
    u_int32_t unit;  // unit that emits it (bit of the unit mask)
    u_int64_t data;  // event data (48 bits)
    u_int32_t gap;   // cycles since the previous step
};

enum class TracerKind { Scripted, CrAccess, Timestamp };

struct TracerRecord {
    TracerKind kind;
    u_int32_t id;
    u_int64_t word;  // the 64-bit event word as the tracer wrote it
};

// Whether the device has a tracer model (false for a kind without one).
bool tracer_present(Device& dev);
// The family member the model serves ("fx1" .. "fx3pro", "qk4", "ethoib",
// "fcoib", "fcoeth", "serdes", "wz", "nrl"), as the event tables name it.
std::string tracer_member(Device& dev);

// Runs the steps now, in order; returns how many events the tracer took
// (into the FIFO or towards host memory).
size_t tracer_run(Device& dev, const std::vector<TracerStep>& steps);
// Advances the tracer's clock (periodic timestamps fall due).
void tracer_advance(Device& dev, u_int64_t cycles);
void tracer_set_overflow(Device& dev, bool on);

// The FIFO: its slots in ring order, the number of events it holds and the
// slot the next event goes to.
std::vector<u_int64_t> tracer_fifo(Device& dev);
u_int32_t tracer_fifo_fill(Device& dev);
u_int32_t tracer_write_slot(Device& dev);
// Fixture: sets the FIFO's slots, fill level and next slot directly.
void tracer_load_fifo(Device& dev, const std::vector<u_int64_t>& slots, u_int32_t fill, u_int32_t next_slot);

// Every event recorded into the FIFO since the last clear, in order, and
// the events routed to host memory.
std::vector<TracerRecord> tracer_history(Device& dev);
void tracer_clear_history(Device& dev);
std::vector<u_int64_t> tracer_memory_events(Device& dev);
// Events refused because the FIFO was full and not cyclic.
u_int64_t tracer_dropped(Device& dev);

// The host-memory side.
// A buffer of this process that the nrl tracer writes into when tracer_key
// holds `key` (a registered memory region).
void tracer_add_host_buffer(Device& dev, u_int32_t key, void* addr, size_t len);
void tracer_remove_host_buffer(Device& dev, u_int32_t key);
// Events meant for memory that the writer dropped (limit, stop_addr, no
// buffer or an address it cannot resolve).
u_int64_t tracer_memory_dropped(Device& dev);
// The chunks of the host buffer as the registers size it.
u_int64_t tracer_memory_chunks(Device& dev);

// Bursts. `word` says which reads are the clock.
enum class PollWord { FifoFill, FifoWritePtr, MemPtr };
struct TracerBurst {
    u_int32_t at;  // the counted read (from 1) at which the steps run
    std::vector<TracerStep> steps;
    // Units (bits of the unit mask) that their owner, the firmware, switches
    // on just before the steps run (fx, qk4, vq).
    u_int32_t units = 0;
    // A full timestamp event follows the steps (as a periodic one would).
    bool timestamp_after = false;
};
// Replaces the schedule. `on_idle` runs once, at the `idle_after`-th counted
// read after the last burst (0: never).
void tracer_schedule(Device& dev, PollWord word, const std::vector<TracerBurst>& bursts, u_int32_t idle_after = 0,
                     std::function<void()> on_idle = {});
// Replaces what runs at the idle poll of the schedule.
void tracer_notify_idle(Device& dev, std::function<void()> on_idle);
// Counted reads so far.
u_int32_t tracer_polls(Device& dev);
// Called for every event the tracer takes (`to_memory`: for the chunk
// writer), with the device locked.
void tracer_observe(Device& dev, std::function<void(const TracerRecord&, bool to_memory)> observer);

// Event words of the model's family.
u_int64_t tracer_event_word(Device& dev, u_int32_t id, u_int64_t data, u_int64_t time, bool lost);
u_int64_t tracer_timestamp_word(Device& dev, u_int64_t time);
u_int32_t tracer_event_id_of(Device& dev, u_int64_t word);

}  // namespace devsim

#endif
