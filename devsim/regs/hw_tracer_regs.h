// Register map of the simulated hardware event tracer, one column per
// family. This is the simulator's own copy of the map, kept apart from the
// tracer library's so that one typo cannot pass both.
#ifndef DEVSIM_REGS_HW_TRACER_REGS_H
#define DEVSIM_REGS_HW_TRACER_REGS_H

#include <sys/types.h>

#include "identity_regs.h"

namespace devsim {
namespace tracer_regs {

// A bit field of one CR word; addr 0 marks a field the family lacks.
struct Field {
    u_int32_t addr;
    u_int32_t start;
    u_int32_t len;
    bool present() const { return addr != 0; }
    u_int32_t get(u_int32_t word) const { return bf_get(word, start, len); }
    u_int32_t put(u_int32_t word, u_int32_t v) const { return bf_put(word, start, len, v); }
};

enum Family { FX = 0, QK4, VQ, WZ, NRL, FAMILIES };

// The tracer family of each device kind; FAMILIES: the kind has no tracer.
// clang-format off
constexpr Family kFamilyOfKind[kinds::kCount] = {
    FAMILIES,  // Orvel
    FAMILIES,  // Quist
    FAMILIES,  // Dremm
    FAMILIES,  // DremmMF
    FAMILIES,  // Orvel2
    FAMILIES,  // Pallo
    FX,        // Vexor
    FX,        // VexorB0
    QK4,       // Kurren
    VQ,        // Trelle
    WZ,        // Gorv
    FX,        // Fenn
    NRL,       // Brask
    FX,        // Lomar
    FAMILIES,  // Marlo
    FAMILIES,  // Talvi
};
// clang-format on

constexpr Family family_of_kind(int kind) { return kind >= 0 && kind < kinds::kCount ? kFamilyOfKind[kind] : FAMILIES; }

struct Map {
    const char* name;
    u_int32_t fifo_events;
    u_int32_t chunk_events;
    Field active, flush, no_mem_write;
    Field ts_freq, ts_for_ever, ts_after_req, ts_id;
    Field unit_mask;
    Field fill_pairs, mem_ptr;
    Field gw_addr;      // entry address; bits 31 (lock, 1 = free), 30 (busy), 29 of its word
    u_int32_t gw_data;  // four consecutive data words (nrl: two)
    Field pop_en, pop_on_full, send_pex, write_ptr_pairs, pci_stop, stop_addr;
    Field cr_en1, cr_cfg1, cr_shft1, cr_cfg2, cr_shft2;
    u_int32_t fixed_ts_id;  // wz, nrl: the timestamp event id (no register)
    // Units: the unit that records CR-space transactions, or -1 when they do
    // not pass the unit mask.
    int cr_unit;
    // Power and master enables outside the tracer block (wz, nrl): the core
    // array's off bit (1 at reset) and the CR-space event enables that must
    // all be set for transactions to be recorded.
    Field core_array_off, cr_masters;
};

// The FIFO read gateway's word: the lock bit reads 1 while the gateway is
// free and, written with the entry address, requests it; the busy bit clears
// when the data words are filled.
constexpr u_int32_t kGwLock = 1u << 31;
constexpr u_int32_t kGwBusy = 1u << 30;

constexpr Field F(u_int32_t a, u_int32_t s, u_int32_t l) { return Field{a, s, l}; }
constexpr Field NONE = {0, 0, 0};

// clang-format off
constexpr Map kMaps[FAMILIES] = {
    {"fx", 256, 32,
     F(0x81a84, 0, 1), F(0x81a84, 1, 1), F(0x81a84, 2, 1),
     F(0x81a84, 8, 6), F(0x81a84, 14, 1), F(0x81a84, 15, 1), F(0x81a84, 16, 8),
     F(0x81a88, 16, 9),
     F(0x81a90, 0, 8), F(0x81a90, 8, 24),
     F(0x81ac0, 22, 7), 0x81ad0,
     NONE, NONE, NONE, NONE, NONE, NONE,
     NONE, F(0xf3448, 0, 18), F(0xf3448, 24, 5), NONE, NONE,
     0, 1, NONE, NONE},
    {"qk4", 1024, 32,
     F(0x70204, 0, 1), F(0x70204, 1, 1), F(0x70204, 2, 1),
     F(0x70204, 8, 6), F(0x70204, 14, 1), F(0x70204, 15, 1), F(0x70204, 16, 8),
     F(0x70208, 16, 9),
     F(0x70210, 0, 10), F(0x70210, 10, 22),
     F(0x70240, 20, 9), 0x70250,
     NONE, NONE, NONE, NONE, NONE, NONE,
     NONE, F(0x7022c, 0, 18), F(0x7022c, 24, 5), F(0x70230, 0, 18), F(0x70230, 24, 5),
     0, -1, NONE, NONE},
    {"vq", 1024, 32,
     F(0x70204, 0, 1), F(0x70204, 1, 1), F(0x70204, 2, 1),
     F(0x70204, 8, 6), F(0x70204, 14, 1), F(0x70204, 15, 1), F(0x70204, 16, 8),
     F(0x70238, 0, 12),
     F(0x70228, 0, 10), F(0x70224, 0, 24),
     F(0x70300, 20, 9), 0x70310,
     NONE, NONE, NONE, F(0x70304, 0, 9), NONE, NONE,
     F(0x41804, 28, 1), F(0x41808, 0, 18), F(0x41808, 24, 5), NONE, NONE,
     0, 11, NONE, NONE},
    {"wz", 1024, 32,
     F(0x70200, 0, 1), F(0x70200, 2, 1), NONE,
     F(0x70200, 8, 6), NONE, F(0x70200, 14, 1), NONE,
     NONE,
     F(0x70220, 0, 10), F(0x70260, 8, 13),
     F(0x70280, 19, 9), 0x70290,
     F(0x70200, 3, 1), F(0x70200, 7, 1), F(0x70200, 26, 1), F(0x70224, 0, 9), NONE, F(0x70234, 31, 1),
     F(0x70300, 1, 1), F(0x70314, 0, 18), F(0x70314, 24, 5), F(0x70318, 0, 18), F(0x70318, 24, 5),
     510, -1, F(0x58138, 10, 1), F(0x70320, 0, 5)},
    {"nrl", 512, 16,
     F(0x66534, 0, 1), F(0x66534, 1, 1), NONE,
     F(0x66500, 8, 6), NONE, F(0x66500, 14, 1), NONE,
     NONE,
     F(0x66520, 1, 9), F(0x66530, 7, 14),
     F(0x66570, 18, 10), 0x66578,
     NONE, F(0x66500, 7, 1), NONE, F(0x66524, 1, 8), F(0x66514, 31, 1), F(0x66510, 31, 1),
     F(0xe2430, 25, 1), F(0xe2438, 2, 18), F(0xe2438, 24, 5), NONE, NONE,
     255, -1, F(0x66138, 8, 1), F(0xe2438, 20, 4)},
};
// clang-format on

// The host-memory side of each family: where the buffer's size, address
// (fx), translation table (qk4, vq, wz) or memory key (nrl) and the write
// limit sit, and how events are stored (fx, wz, nrl: big-endian words; fx
// and wz: the two events of each 16-byte pair swapped).
struct MemMap {
    Field buffer_log2;              // fx, qk4: the buffer holds 2^value chunks
    Field max_page_num;             // vq: pages minus 1 of (4096 / chunk) events each
    Field page_number;              // wz, nrl: the buffer holds 4096 << value bytes
    Field base_lsb, base_msb;       // fx: physical base address
    Field tlb_lsb, tlb_msb;         // qk4, vq, wz: table of big-endian page addresses
    Field tracer_key;               // nrl: memory key of the buffer
    Field limit_enable, ptr_limit;  // wz: the limit counts pages, minus 1
    bool big_endian;
    bool pair_swapped;
};

// clang-format off
constexpr MemMap kMemMaps[FAMILIES] = {
    {F(0x81a9c, 0, 5), NONE, NONE, F(0x81a9c, 8, 24), F(0x81a98, 0, 32), NONE, NONE, NONE,
     F(0x81aa0, 7, 1), F(0x81aa0, 8, 24), true, true},
    {F(0x70224, 16, 10), NONE, NONE, NONE, NONE, F(0x7026c, 0, 32), F(0x70268, 0, 32), NONE,
     F(0x70220, 7, 1), F(0x70220, 8, 24), false, false},
    {NONE, F(0x7022c, 16, 9), NONE, NONE, NONE, F(0x70234, 12, 20), F(0x70230, 0, 32), NONE,
     F(0x70220, 7, 1), F(0x70220, 8, 24), false, false},
    {NONE, NONE, F(0x7022c, 0, 4), NONE, NONE, F(0x7022c, 12, 20), F(0x70228, 0, 32), NONE,
     F(0x70218, 21, 1), F(0x70218, 12, 9), true, true},
    {NONE, NONE, F(0x6652c, 0, 4), NONE, NONE, NONE, NONE, F(0x66528, 0, 32),
     F(0x66518, 21, 1), F(0x66518, 8, 13), true, false},
};
// clang-format on

// The word whose writing the tracer turns into a sync event when a filter
// matches it: fx has its own; every other family uses its first gateway
// data word.
constexpr u_int32_t kFxSyncWord = 0x100a4;
constexpr u_int32_t kSyncPattern = 0x19283746u;
// The event id of a recorded CR-space transaction.
constexpr u_int32_t kCrAccessEventId = 1;
// A CR-space filter compares bits 17..0 of the shifted address with its
// address field.
constexpr u_int32_t kFilterAddrMask = 0x3ffff;
// With timestamp_after_req set, the full timestamp event follows the
// CR-access event this many cycles later.
constexpr u_int64_t kAfterReqCycles = 3;

// Bridge operation mode registers (slice 0, slice 1): internal and external
// PHY types.
constexpr Field kVqIntPhy[2] = {F(0xbb00, 4, 2), F(0x2bb00, 4, 2)};
constexpr Field kVqExtPhy[2] = {F(0x4600, 4, 3), F(0x24600, 4, 3)};

}  // namespace tracer_regs
}  // namespace devsim

#endif
