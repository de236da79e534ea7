// Pieces of the firmware-memory set-up that the gateway path (nsi_gw.cpp)
// and the mapping path (fw_mem.cpp) share.
#ifndef CORETAIL_FW_MEM_H
#define CORETAIL_FW_MEM_H

#include <sys/types.h>

enum : u_int32_t {
    CT_BLOCK_SIZE = 4096,         // firmware memory and table pages come in 4 KiB blocks
    CT_TABLE_ENTRIES = 512,       // 8-byte entries per table page
    CT_FIRST_MAPPED_BLOCK = 256,  // the first megabyte is never translated
    CT_MIN_ROOT_ENTRIES = 3,      // second-level pages always loaded (6 MiB)
    CT_MAX_TABLES = 1 + 8,        // root and second-level pages of a 16 MiB firmware
};

// The firmware-size check, the descriptor and the ring's checks, and the
// message size: 0, or 1 after a reported refusal.
int fw_setup_descriptor();
// The ring's offset from the firmware base.
u_int32_t fw_ring_offset();
// The set-up line of the D code with the base, ring and firmware size.
void fw_print_setup_line();
// The local image and its page flags; 0, or -1 after "Can't allocate".
int fw_alloc_local();
// Number of second-level pages the firmware size needs.
unsigned fw_second_level_pages(u_int32_t fw_size);
// The walk over the table pages, however they were fetched: `tables[0]` is
// the root page, `tables[1 + i]` the page of root entry i (`ntables` - 1 of
// them). Fills the per-block arrays; returns the highest valid address.
u_int64_t fw_fill_physad(u_int32_t fw_size, const u_int8_t* const* tables, unsigned ntables);
// The table entry at `index` of a page, decoded.
u_int64_t fw_table_entry(const u_int8_t* page, unsigned index);
// The walk's debug lines (D3).
void fw_print_walk(const u_int64_t* phys, const u_int8_t* const* tables);

#endif
