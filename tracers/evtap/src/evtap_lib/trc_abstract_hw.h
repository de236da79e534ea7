// The hardware abstraction of the on-chip event tracer: the register map of
// each device family, the family's fixed properties, and the operations the
// tracer object drives it with (construction, activation and event enabling,
// FIFO and host-memory event access). No other code reads the record.
#ifndef EVTAP_TRC_ABSTRACT_HW_H
#define EVTAP_TRC_ABSTRACT_HW_H

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "dvio.h"
#include "memaccess.h"
#include "trc_event.h"
#include "trc_types.h"

// The register map of one family; a field the family lacks has address
// TRC_HW_REGISTER_UNINITIALIZED (and start bit and length the same).
struct trc_hw_layout {
    trc_hw_register trc_active;
    trc_hw_register trc_flush_traces;
    trc_hw_register trc_no_mem_write;
    trc_hw_register timestamp_freq;
    trc_hw_register timestamp_for_ever;
    trc_hw_register timestamp_after_req;
    trc_hw_register timestamp_id;
    trc_hw_register cluster_req_mask;
    trc_hw_register trc_size;
    trc_hw_register trc_ptr;
    trc_hw_register trc_buffer_size;
    trc_hw_register trc_limit_enable;
    trc_hw_register trc_ptr_limit;
    trc_hw_register unreliable_en;
    trc_hw_register trc_gw_addr;
    trc_hw_register trc_gw_rw_busy_lock;
    trc_hw_register data_127_96;
    trc_hw_register data_95_64;
    trc_hw_register data_63_32;
    trc_hw_register data_31_0;
    trc_hw_register trc_base_addr_lsb;
    trc_hw_register trc_base_addr_msb;
    trc_hw_register ir_cov_mode;
    trc_hw_register sxd_zpu0;
    trc_hw_register sxd_zpu1;
    trc_hw_register tcu_zpu0;
    trc_hw_register tcu_zpu1;
    trc_hw_register ldb_zpu;
    trc_hw_register tpt_zpu;
    trc_hw_register cfg_trc_tlb_start_addr_lsb;
    trc_hw_register cfg_trc_tlb_start_addr_msb;
    trc_hw_register cfg_raw_header;
    trc_hw_register ibt_sl;
    trc_hw_register ibt_vl;
    trc_hw_register ibt_dlid;
    trc_hw_register ibt_slid;
    trc_hw_register second_row_plength;
    trc_hw_register cfg_trc_vl;
    trc_hw_register cfg_trc_send_ib;
    trc_hw_register cfg_zpu0;
    trc_hw_register cfg_zpu1;
    trc_hw_register cfg_trc_max_page_num;
    trc_hw_register pop_en;
    trc_hw_register pop_on_full;
    trc_hw_register timestamp_after_block;
    trc_hw_register packet_len;
    trc_hw_register send_pex;
    trc_hw_register limit_page_index;
    trc_hw_register page_number;
    trc_hw_register fifo_write_ptr;
    trc_hw_register page_index;
    trc_hw_register page_offset;
    trc_hw_register pci_stop;
    trc_hw_register stop_addr;
    trc_hw_register tracer_key;
    trc_hw_register addr_ps;
    trc_hw_register addr_fsm_write_en;
    trc_hw_register cr_event_enable1;
    trc_hw_register cr_event_addr_cfg1;
    trc_hw_register cr_event_addr_shft1;
    trc_hw_register cr_event_enable2;
    trc_hw_register cr_event_addr_cfg2;
    trc_hw_register cr_event_addr_shft2;
    trc_hw_register sync_even_addr;
};

#define TRC_HW_LAYOUT_FIELDS 64
static_assert(sizeof(trc_hw_layout) == TRC_HW_LAYOUT_FIELDS * sizeof(trc_hw_register), "64 register fields");

// The libibverbs objects of the VMEM method, used through the library's
// published functions only (the library is loaded at run time).
struct ibv_device;
struct ibv_context;
struct ibv_pd;
struct ibv_mr;
typedef ibv_device** (*trc_ibv_get_device_list_fn)(int* num_devices);
typedef const char* (*trc_ibv_get_device_name_fn)(ibv_device* device);
typedef void (*trc_ibv_free_device_list_fn)(ibv_device** list);
typedef ibv_context* (*trc_ibv_open_device_fn)(ibv_device* device);
typedef int (*trc_ibv_close_device_fn)(ibv_context* context);
typedef ibv_pd* (*trc_ibv_alloc_pd_fn)(ibv_context* context);
typedef int (*trc_ibv_dealloc_pd_fn)(ibv_pd* pd);
typedef ibv_mr* (*trc_ibv_reg_mr_fn)(ibv_pd* pd, void* addr, size_t length, int access);
typedef int (*trc_ibv_dereg_mr_fn)(ibv_mr* mr);

struct trc_abstract_hw_t {
    trc_hw_layout hw_layout;
    mfile* qdt_dev;        // borrowed from the tracer object
    const char* dev_name;  // borrowed
    trc_vtx_device_enum vtx_dev_type;
    uint32_t fifo_size;        // events
    uint32_t kernel_buf_size;  // events; 0 unless memory access was set up
    uint64_t trc_base_addr;
    HcaMemAccess* hma;  // owned
    uint32_t ts_id;
    uint32_t chunk_size;  // events
    trc_mem_access_enum mem_access;
    trc_trace_mode_enum trace_mode;
    void* ibverbs_lib_handle;  // owned
    trc_ibv_get_device_list_fn ibv_get_device_list;
    trc_ibv_get_device_name_fn ibv_get_device_name;
    trc_ibv_free_device_list_fn ibv_free_device_list;
    trc_ibv_open_device_fn ibv_open_device;
    trc_ibv_close_device_fn ibv_close_device;
    trc_ibv_alloc_pd_fn ibv_alloc_pd;
    trc_ibv_dealloc_pd_fn ibv_dealloc_pd;
    trc_ibv_reg_mr_fn ibv_reg_mr;
    trc_ibv_dereg_mr_fn ibv_dereg_mr;
    ibv_device** dev_list;  // owned
    ibv_context* ib_ctx;    // owned
    ibv_pd* pd;             // owned
    ibv_mr* mr;             // owned
    uint8_t* vbuff;         // 4096-byte aligned start inside vbuff_org
    uint8_t* vbuff_org;     // owned
    // The owner's stop flag (raised from a signal handler), tested while
    // the FIFO gateway's lock is held by another agent and between the
    // pieces of a buffer fill; none when nobody can ask for a stop.
    const volatile sig_atomic_t* stop_flag;
    // 1 when the last FIFO gateway transaction ended in its lock wait on a
    // stop request: the gateway was never taken and nothing was read.
    int gw_stopped;
    // 1 once the VMEM set-up has written this run's key into tracer_key:
    // only then does the teardown invalidate it again.
    int vmem_key_set;
};

// ---- construction, fixed properties ----

trc_abstract_hw_t* trc_abstract_hw_init(mfile* qdt_dev, const char* dev_name, trc_trace_mode_enum trace_mode,
                                        trc_mem_access_enum mem_access);
trc_return_code trc_abstract_hw_destroy(trc_abstract_hw_t* hw);
void trc_abstract_hw_set_stop_flag(trc_abstract_hw_t* hw, const volatile sig_atomic_t* stop_flag);
trc_return_code trc_abstract_hw_get_fifo_size(const trc_abstract_hw_t* hw, uint32_t* fifo_size);
trc_return_code trc_abstract_hw_get_kernel_buf_size(const trc_abstract_hw_t* hw, uint32_t* kernel_buf_size);
trc_return_code trc_abstract_hw_get_ts_event_id(const trc_abstract_hw_t* hw, uint32_t* ts_id);
trc_return_code trc_abstract_hw_get_chunk_size(const trc_abstract_hw_t* hw, uint32_t* chunk_size);
int trc_abstract_hw_is_fifo_write_ptr_supported(const trc_abstract_hw_t* hw);
trc_return_code trc_abstract_hw_is_slow_access(const trc_abstract_hw_t* hw, int* is_slow);
// The configured core clock in MHz through the device manager; a failed
// query reports 0 with TRC_RET_OK and leaves the manager's text as the
// error text.
trc_return_code trc_abstract_hw_get_dev_freq(trc_abstract_hw_t* hw, uint32_t* freq);

// Host-memory set-up of MEM mode, run by the construction.
trc_return_code trc_abstract_hw_init_mem_access(trc_abstract_hw_t* hw, trc_mem_access_enum mem_access);

// ---- activation, routing, unit enablers, timestamps, sync events ----

trc_return_code trc_abstract_hw_activate_tracer(trc_abstract_hw_t* hw);
trc_return_code trc_abstract_hw_deactivate_tracer(trc_abstract_hw_t* hw);
trc_return_code trc_abstract_hw_set_mem_write(trc_abstract_hw_t* hw, int enable_mem);
trc_return_code trc_abstract_hw_get_tracing_mode(trc_abstract_hw_t* hw, trc_trace_mode_enum* mode);
trc_return_code trc_abstract_hw_enable_unrel_bit(trc_abstract_hw_t* hw, int en);
trc_return_code trc_abstract_hw_set_unit_enablers(trc_abstract_hw_t* hw, uint32_t unit_mask);
trc_return_code trc_abstract_hw_get_unit_enablers(trc_abstract_hw_t* hw, uint32_t* unit_mask);
trc_return_code trc_abstract_hw_set_ts_for_ever(trc_abstract_hw_t* hw, int enable, uint32_t freq);
trc_return_code trc_abstract_hw_pause_resume_events(trc_abstract_hw_t* hw, int pause);
trc_return_code trc_abstract_hw_limit_mem_write(trc_abstract_hw_t* hw, int is_limit, uint32_t chunk_idx);
trc_return_code trc_abstract_hw_close_open_mem_write(trc_abstract_hw_t* hw, int close);
int trc_abstract_hw_is_ts_sync_bug(const trc_abstract_hw_t* hw);
trc_return_code trc_abstract_hw_init_for_sync_event(trc_abstract_hw_t* hw);
trc_return_code trc_abstract_hw_insert_sync_event(trc_abstract_hw_t* hw);
trc_return_code trc_abstract_hw_stop_sync_event(trc_abstract_hw_t* hw);

// The sync-event data pattern, written into the sync word and found in data
// bits 0 to 31 of the recorded event (trc_abstract_hw_is_sync_event).
static_assert(TRC_SYNC_PATTERN == 0x19283746u, "sync pattern");

// ---- FIFO and host-memory event access ----

// Bounds of the FIFO read gateway's waits: reads of the lock bit until it
// shows the gateway free, and reads of the busy bit per request.
#define TRC_GW_LOCK_POLLS 1000000u
#define TRC_GW_BUSY_POLLS 10000u

trc_return_code trc_abstract_hw_gw_read_event_pair(trc_abstract_hw_t* hw, uint32_t index, trc_event events[2]);
// The FIFO reads: `events_read`, when given, receives the number of events
// read before the first failed pair (all of them on success).
trc_return_code trc_abstract_hw_read_fifo_events(trc_abstract_hw_t* hw, uint32_t event_idx, uint32_t events_num,
                                                 trc_event* events, uint32_t* events_read = nullptr);
trc_return_code trc_abstract_hw_read_fifo_chunk(trc_abstract_hw_t* hw, uint32_t chunk_index, trc_event* events,
                                                uint32_t* events_read = nullptr);
trc_return_code trc_abstract_hw_get_fifo_event_count(trc_abstract_hw_t* hw, uint32_t* count);
trc_return_code trc_abstract_hw_get_fifo_write_ptr(trc_abstract_hw_t* hw, uint32_t* write_ptr);
trc_return_code trc_abstract_hw_get_chunk_index(trc_abstract_hw_t* hw, uint32_t* chunk_index);
trc_return_code trc_abstract_hw_set_chunk_index(trc_abstract_hw_t* hw, uint32_t chunk_index);
trc_return_code trc_abstract_hw_is_mem_valid(trc_abstract_hw_t* hw, int* is_valid);
// Fills the host buffer with 0xFF bytes piece by piece; a raised stop flag
// (tested before each piece) ends the fill early with TRC_RET_OK, and the
// caller tells a skipped fill from the flag.
trc_return_code trc_abstract_hw_invalidate_mem(trc_abstract_hw_t* hw, const volatile sig_atomic_t* ptr_stop_flag);
// One chunk, or one event, of the host buffer in the event order of the
// family (the storage order undone); TRC_RET_DEV_ERR when the read fails.
trc_return_code trc_abstract_hw_read_mem_chunk(trc_abstract_hw_t* hw, uint32_t chunk_idx, trc_event* events);
trc_return_code trc_abstract_hw_read_mem_event(trc_abstract_hw_t* hw, uint32_t event_idx, trc_event* event);
// Text dumps of the whole FIFO and of the whole host buffer. The file is
// created with mode 0644 (or emptied); a symbolic link in its place is
// refused.
trc_return_code trc_abstract_hw_fifo_dump(trc_abstract_hw_t* hw, const char* dump_file_path);
trc_return_code trc_abstract_hw_mem_dump(trc_abstract_hw_t* hw, const char* dump_file_path);

#endif
