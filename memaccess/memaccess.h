// Memory gateway: byte access to host and on-device memory through the
// device's outbound gateway (or the Brask TPT/PXT gateways), the host-side
// memory modes over "/dev/mem" and "/dev/emmap_range", and a file mode over
// a dump file loaded into memory.
//
// Every call returns an HmaError code; nothing is printed except the few
// diagnostic lines the gateway protocol defines.
#ifndef MEMACCESS_MEMACCESS_H
#define MEMACCESS_MEMACCESS_H

#include <sys/types.h>

#include "dvio.h"
#include "tools_dev_types.h"

typedef enum HmaOpenOpt {
    HMO_HCA = 0,   // through the device's gateway
    HMO_MEM = 1,   // host memory, every page of the table mapped from "/dev/mem"
    HMO_FILE = 2,  // a dump file loaded whole into memory
    HMO_FMEM = 3,  // host memory with pread/pwrite on "/dev/mem"
    HMO_DMEM = 4   // the same on "/dev/emmap_range"
} HmaOpenOpt;

typedef enum HmaOpt {
    HMO_IGNORE_LOCK = 0,
    HMO_LOCK_RETRY = 1,
    HMO_BASE_OFFSET = 2,
    HMO_ATC_REQ = 3,
    HMO_VIRTUAL = 4,
    HMO_KEY = 5,
    HMO_CTL_KEY = 6,
    HMO_PD = 7,
    HMO_QPN = 8,
    HMO_FILE_BASE_OFFSET = 9,
    HMO_FREE_ON_CLOSE = 10,
    HMO_ENDIANNESS = 11,
    CLOSE_ON_EXIT = 12,
    HMO_IGNORE_PD = 13,
    HMO_OB_GW = 14,
    HMO_MKEY = 15,
    HMO_MTT_PTR = 16,
    HMO_MKEY_MODE = 17,
    HMO_GVMI = 18,
    HMO_LAST = 19
} HmaOpt;

enum { HMA_OPT_SLOTS = 20 };

typedef enum HmaObGw {
    HMGW_SXD = 0x1e800,
    HMGW_LDB = 0x36000,
    HMGW_TCU = 0x41c00,
    HMGW_TPT = 0x81c00,
    SMGW_KUR = 0x40400,
    SMGW_GORV = 0x40800
} HmaObGw;

typedef enum HmaOpc { HMO_READ = 1, HMO_WRITE = 4, HMO_TRASL = 8, HMO_MEMSET = 16 } HmaOpc;

typedef enum HmaError {
    HME_OK = 0,
    HME_BAD_PARAMS = 1,
    HME_CR_ERROR = 2,
    HME_INVAL = 3,
    HME_NOT_IMPLEMENTED = 4,
    HME_TIMEOUT = 5,
    HME_BAD_ALIGN = 6,
    HME_GW_LOCKED = 7,
    HME_MEMACCESS = 8,
    HME_ILLEGAL_DEV_ID = 9,
    HME_DEVICE_ERROR = 10,
    HME_FILE_ERROR = 11,
    HME_MEM_ALLOC_FAILURE = 12,
    HME_HW_SYNDROM = 13,
    HME_ILLEGAL_ACCESS_METHOD = 14,
    HME_LAST = 15
} HmaError;

// Gateway geometry and bounds.
enum {
    HMA_GW_WINDOW_BYTES = 512,  // data window of the outbound gateway
    HMA_GW_CTRL = 0x200,        // control and semaphore word
    HMA_BUSY_POLLS = 10000,     // reads of the control word while busy
    HMA_DEFAULT_LOCK_RETRY = 1000000
};

typedef struct HcaMemAccess {
    mfile* mf;
    u_int8_t* memarray;
    int arraysize;
    HmaOpenOpt openop;
    u_int64_t opt[HMA_OPT_SLOTS];
    u_int64_t* pa;
    u_int64_t ma_base;
    u_int64_t ma_size_pages;
    u_int32_t** mmap_res;
    u_int64_t page_size;
    int fd;
    u_int32_t last_status;
    dm_dev_id_t dev_type;
    // Set once HMO_OB_GW was given by the caller: a device kind without an
    // outbound gateway of its own is then driven at that address.
    int ob_gw_explicit;
    // Set while a command of this handle holds the outbound gateway's lock.
    int own_lock;
} HcaMemAccess;

int hma_opend(HcaMemAccess** hma, mfile* mf, HmaOpenOpt openop);
int hma_open(HcaMemAccess** hma, const char* file_dev, HmaOpenOpt openop);
int hma_close(HcaMemAccess* hma);

int hma_set_opt(HcaMemAccess* hma, HmaOpt opt, u_int64_t val);
int hma_get_opt(HcaMemAccess* hma, HmaOpt opt, u_int64_t* val);
int hma_get_last_status(HcaMemAccess* hma, u_int32_t* status);
// The name of a result code; "Unknown error" for a code outside the enumeration.
const char* hma_err2str(int err_code);
int hma_clear_semaphore(HcaMemAccess* hma);
// Frees the outbound gateway's lock only when a command of this handle took
// it and did not give it back (a command cut short by a signal);
// HME_OK when there was nothing to free.
int hma_release_own_semaphore(HcaMemAccess* hma);

// A request that waits for a gateway lock another agent holds gives up at
// once, without the lock, when the program asks for a stop (dvio_stop.h):
// HME_GW_LOCKED for the outbound gateway, HME_TIMEOUT for the TPT and PXT
// gateways of Brask devices.
int hma_read(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data);
int hma_write(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data);
int hma_memset(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t data);

int hma_init_table(HcaMemAccess* hma, u_int64_t ma_base, u_int64_t ma_size_bytes);
int hma_init_table_tlb(HcaMemAccess* hma, u_int64_t tlb_base, u_int64_t tlb_size_bytes);

// One outbound-gateway request; `pa` receives the result of HMO_TRASL.
int hma_command(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data, u_int32_t key, bool ctlkey,
                u_int32_t Pd, u_int32_t Qpn, HmaOpc Opcode, u_int64_t* pa);
// Starts one prepared command and waits for it.
int ActivateGw(HcaMemAccess* hma, u_int32_t active_obgw, u_int8_t cmd);
// One access in a memory mode, and in file mode.
int hma_command_mem(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data, bool Read);
int hma_file_command(HcaMemAccess* hma, u_int64_t addr, u_int64_t len, u_int8_t* data, bool Read);
// Size of a file in bytes; 0 when it cannot be opened.
int FileSize(const char* file_dev);

// Device groups of the gateway: the device table's Ferrox and switch families.
bool hma_is_ferrox(dm_dev_id_t t);
bool hma_is_switch(dm_dev_id_t t);

#endif
