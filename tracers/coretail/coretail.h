// coretail: follows the firmware trace ring of one embedded processor (ZPU)
// of a Ferrox adapter and prints each message with the firmware's own
// format string.
//
// The program's state lives in one run record, `ct`, shared by its units:
// the command line (cmd_pars), diagnostics (xtrace), device and processor
// lookup (tlcr), firmware memory through the memory gateway (nsi_gw) or a
// mapping of physical memory (fw_mem), and the ring reader (trace_ring).
// Where the program ends with a given status deep inside a unit, the unit
// calls ct_exit, which unwinds to coretail_main (or to a test) with it.
#ifndef CORETAIL_CORETAIL_H
#define CORETAIL_CORETAIL_H

#include <signal.h>
#include <stdio.h>
#include <sys/types.h>

#include <vector>

#include "dvio.h"
#include "memaccess.h"

// ---- constant tables (tlcr) ----

struct zpu_data_t {
    const char* name;
    u_int32_t ca_membase;   // firmware-base pair: high word, low word 4 bytes above
    u_int32_t ca_trc_offs;  // word holding the ring's offset from the firmware base
    int dm_idx;             // slot in the descriptor's base_addr array
};

struct device_data_t {
    const char* name;
    int dev_id;
    u_int32_t ca_fw_size;
    u_int32_t ca_trc_size;
    u_int32_t ca_trc_mask;  // debug-mask pair: high word, low word 4 bytes above
    u_int32_t ca_fw_ver;    // four firmware-version words
    int fw_ver_format;
    u_int32_t lsb_mask;  // applied to the low word of the firmware base
    int zpu_num;
    const zpu_data_t* zpu_table;
};

extern const device_data_t device_table[];
extern const zpu_data_t vexor_zpus[];
enum { CT_DEVICE_TYPES = 3, CT_VEXOR_ZPUS = 5 };

// Fixed CR words.
enum : u_int32_t {
    CT_CR_HW_ID = 0xf0014,  // bits 15-0: hardware device id
    CT_CR_GMON = 0xf0018,   // bits 31-24: GMON state
};
enum { CT_GMON_SYSTEM_ENABLED = 0x5e };

// ---- the run ----

struct config_flags_t {
    unsigned dump_trc_buf : 1;  // --dump
    unsigned set_mask : 1;      // --mask given
    unsigned wait : 1;          // --wait
    unsigned no_propeller : 1;  // --no-propel
    unsigned nomap : 1;         // read firmware memory through the memory gateway
    unsigned nolock : 1;        // --nolock (nothing consults it)
    unsigned now : 1;           // --start=now
    unsigned start_valid : 1;   // --start with a number
    unsigned is_memfree : 1;    // the firmware lives in host memory behind its page tables
    unsigned have_ddr : 1;      // map (not read) the page-table pages in the mapping mode
};

struct config_t {
    int zpu_n;
    int dev_n;
    int dev_id;
    const char* ir_name;
    const char* cr_dev;
    const char* mem_dev;
    const device_data_t* dd;
    const zpu_data_t* id;
    config_flags_t flags;
    u_int32_t trace_mask;
    u_int32_t start_no;
    int device_types;
};

// The debug-message descriptor, filled from CR words.
struct fs_base_addr_t {
    u_int32_t fs_base_addr_h;
    u_int32_t fs_base_addr_l;
};
struct query_debug_msg_t {
    u_int32_t base_addr_h;
    u_int32_t base_addr_l;
    u_int32_t buf_sz;
    u_int32_t reserved1;
    u_int32_t trc_hdr_sz;
    u_int32_t trc_arg_num;
    u_int32_t reserved2[6];
    u_int32_t dbg_msk_h;
    u_int32_t dbg_msk_l;
    u_int32_t reserved3[2];
    fs_base_addr_t base_addr[6];
    u_int32_t reserved4[24];
};

// Firmware memory access and the reader's state.
struct zpu_context_t {
    u_int32_t buf_sz;
    // Anchor of firmware addresses: firmware offset o is address ptr + o
    // (the base's low word in gateway mode, the mapping plus the base's
    // in-page offset in the mapping mode).
    u_int64_t ptr;
    // Gateway mode: the snapshot of the ring (trc_ptr points into it);
    // mapping mode: the ring's address, ptr plus the ring offset.
    std::vector<u_int8_t> snapshot;
    const u_int8_t* trc_ptr;
    u_int64_t trc_addr;
    std::vector<u_int8_t> local_ptr;   // local image of firmware memory, fw_size bytes
    std::vector<u_int8_t> page_table;  // 1 per page of the image once it is copied
    u_int32_t page_table_sz;
    u_int32_t msg_num;
    u_int32_t next_msg;
    u_int32_t is_wrapped;
    u_int32_t last_msn;
    u_int32_t skip;
    u_int32_t good_after_skip;
    unsigned long usleep_delay;
    u_int64_t mem_base;
};

// Thrown by ct_exit: the program ends with `status`.
struct ct_exit_t {
    int status;
};
[[noreturn]] void ct_exit(int status);

struct ct_run_t {
    config_t config;
    int inform_flag;
    query_debug_msg_t dm;
    mfile* mf_cr;
    HcaMemAccess* g_hma;
    char memdev_string[256];
    zpu_context_t zc;
    u_int32_t fw_size;
    u_int32_t trc_msg_size;
    // Per 4 KiB block of firmware memory: its host physical address and
    // whether the page tables gave it one.
    std::vector<u_int32_t> physad_h;
    std::vector<u_int32_t> physad_l;
    std::vector<u_int8_t> physad_valid;
    bool have_tables;
    int f_mem;
    void* map_addr;
    size_t map_len;
    unsigned p_ind;
    int out_errno;  // the first failed write of the output

    // Where the program's text goes, and the waits; tests replace them.
    FILE* out;
    FILE* err;
    int notice_fd;
    bool out_is_tty;
    void (*sleep_us)(unsigned long usec);
};

extern ct_run_t ct;
extern volatile sig_atomic_t received_signal;

// Back to the state the program starts in (the handles are not closed).
void ct_reset();

// ---- entry and loop (coretail.cpp) ----
int coretail_main(int argc, char** argv);
// Start-up after the descriptors and the output are in order; returns the
// exit status.
int coretail_run(int argc, char** argv);
// The check of the output after the last write: a failed write is reported
// on the error stream and turns status 0 into 1. Returns the status.
int coretail_finish(int status);
void sigint_func(int signum);

// ---- device and processor lookup (tlcr.cpp) ----
int init_tlcr();
// The checks of the open device: its address type, its id in the device
// table and the processor in the device's table; ends the program with
// status 1 on a failure.
void get_device_props();
int nsi_init();
u_int32_t get_fw_size();
int cmd_if_query_debug_msg(query_debug_msg_t* buf);
int cmd_if_set_debug_mask(u_int32_t new_debug_mask);
int sys_enabled();
void print_header();
void print_zpu_table();
// A CR word; a read that fails is reported and ends the program with
// status 1, as the device-id read does.
u_int32_t cr_word(u_int32_t addr);

// ---- firmware memory (nsi_gw.cpp, fw_mem.cpp) ----
int mmap_zpu_nsi();
int mmap_zpu();
u_int64_t load_physad_tables_nsi(u_int32_t fw_size);
u_int64_t load_physad_tables(u_int32_t fw_size);
void get_phys_addr(u_int64_t addr, u_int32_t* pphys_addr_h, u_int32_t* pphys_addr_l);
// Whether the page tables give firmware address `addr` a physical address.
bool fw_translated(u_int64_t addr);
void read_mem_by_nsigw_physical(u_int8_t* dest, u_int64_t phys_addr, u_int32_t size);
void read_mem_by_nsigw(u_int8_t* dest, u_int64_t addr, u_int32_t size);
void get_buf_physical(u_int8_t* local_ptr, u_int64_t pa, u_int32_t xfr_size);
void get_buf(u_int8_t* local_ptr, u_int64_t ptr, u_int32_t size);
void get_trc_buf(u_int8_t* local_ptr, u_int32_t offs, u_int32_t size);
// Reads firmware memory at `addr` through the path in force.
void read_fw_mem(u_int8_t* dest, u_int64_t addr, u_int32_t size);

// ---- the ring (trace_ring.cpp) ----
int trace_start();
int trace();
void display_msg(const u_int8_t* msg_buf);
void dump_trace_buf();

#endif
