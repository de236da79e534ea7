// Command interface of Norrel devices: the mailbox protocol through which a
// host tool asks the device firmware to read or write hardware contexts,
// queue entries, ICM lines and host memory, and to report LEDs, boot stage,
// heartbeats and firmware information.
//
// Every function but bcif_get_last_err and bcif_err_str takes the handle
// first and returns a status: 0, a firmware status (1 to 255) or one of the
// negative BCIF_STATUS_* codes below. Nothing is printed; callers turn codes
// into text with bcif_err_str. The module is not re-entrant: the last-error
// text is one buffer per process and a handle runs one command at a time.
#ifndef CMDIF_NRL_CIF_H
#define CMDIF_NRL_CIF_H

#include <sys/types.h>

#include "brask_layouts.h"
#include "dvio.h"

typedef u_int8_t bcif_bool;

enum {
    BCIF_STATUS_SUCCESS = 0,
    BCIF_STATUS_INVALID_OPCODE = 1,
    BCIF_STATUS_INVALID_CMD = 2,
    BCIF_STATUS_OPERATIONAL_ERROR = 3,
    BCIF_STATUS_BAD_PARAM = 4,
    BCIF_STATUS_CR_FAIL = -256,
    BCIF_STATUS_BAD_OPCODE = -255,
    BCIF_STATUS_SEMAPHORE_TO = -254,
    BCIF_STATUS_EXECUTE_TO = -253,
    BCIF_STATUS_IFC_BUSY = -252,
    BCIF_STATUS_BAD_PARAMETERS = -251,
    BCIF_STATUS_GENERAL_ERROR = -250,
    BCIF_STATUS_ICMD_NOT_READY = -249
};

// Context kinds of the context command (`ctx_type` of brask_icmd_access_icm_ctx).
typedef enum {
    BCIF_CTYPE_MTT = 0,
    BCIF_CTYPE_SQ_QP_LIST_REQ = 1,
    BCIF_CTYPE_SQ_QP_LIST_RES = 2,
    BCIF_CTYPE_BSF = 3,
    BCIF_CTYPE_RDB = 4,
    BCIF_CTYPE_EXT_RDB = 5,
    BCIF_CTYPE_ICM_CRC = 6,
    BCIF_CTYPE_QP_COMMON = 7,
    BCIF_CTYPE_REQUESTOR_QPC = 8,
    BCIF_CTYPE_RESPONDER_QPC = 9,
    BCIF_CTYPE_MKEY = 10,
    BCIF_CTYPE_SRQ = 11,
    BCIF_CTYPE_CQ = 12,
    BCIF_CTYPE_TRANS_STATUS_BSF = 13,
    BCIF_CTYPE_TRANS_STATUS_KLM = 14,
    BCIF_CTYPE_PSV = 15,
    BCIF_CTYPE_EXT_PSV = 16,
    BCIF_CTYPE_SXDC = 17,
    BCIF_CTYPE_PIPA = 18,
    BCIF_CTYPE_TIMER = 19,
    BCIF_CTYPE_COUNTERS_QP = 20,
    BCIF_CTYPE_EQ = 21,
    BCIF_CTYPE_MSIX = 22,
    BCIF_CTYPE_SXD_GVMI_RATE_LIMITER = 23,
    BCIF_CTYPE_PORT0_PKEY = 24,
    BCIF_CTYPE_PORT0_GUID = 25,
    BCIF_CTYPE_PORT0_INFO = 26,
    BCIF_CTYPE_PORT0_COUNTERS_GVMI = 27,
    BCIF_CTYPE_PORT1_PKEY = 28,
    BCIF_CTYPE_PORT1_GUID = 29,
    BCIF_CTYPE_PORT1_INFO = 30,
    BCIF_CTYPE_PORT1_COUNTERS_GVMI = 31,
    BCIF_CTYPE_STEERING = 32,
    BCIF_CTYPE_LDB_CACHE = 33,
    BCIF_CTYPE_REQ_SL_CACHE = 34,
    BCIF_CTYPE_ZPU = 35,
    BCIF_CTYPE_SCRATCHPAD = 36,
    BCIF_CTYPE_SQ_POINTERS = 37,
    BCIF_CTYPE_SQ_TOKENS = 38,
    BCIF_CTYPE_TOC = 39,
    BCIF_CTYPE_FW_GVMI_CTX = 40,
    BCIF_CTYPE_FW_QPC = 41,
    BCIF_CTYPE_FW_MALLOC = 42,
    BCIF_CTYPE_FW_PD = 43,
    BCIF_CTYPE_FW_UAR = 44,
    BCIF_CTYPE_FW_EQ = 45,
    BCIF_CTYPE_FW_CQ = 46,
    BCIF_CTYPE_FW_MKEY = 47,
    BCIF_CTYPE_FW_SRQ = 48,
    BCIF_CTYPE_FW_GLOBAL = 49,
    BCIF_CTYPE_FW_SQ = 50,
    BCIF_CTYPE_GLOBAL_FW_GVMI_CTX = 51
} bcif_context_type_t;

// Queue kinds of the queue-entry command (`q_type` of brask_icmd_read_q_entry);
// 3 has no name.
typedef enum {
    BCIF_QTYPE_SQ = 0,
    BCIF_QTYPE_RQ = 1,
    BCIF_QTYPE_CQ = 2,
    BCIF_QTYPE_EQ = 4,
    BCIF_QTYPE_RDB = 5,
    BCIF_QTYPE_SRQ = 6
} bcif_q_type_t;

// Opcodes, written to the upper half of the control word.
enum {
    ACCESS_ICM_LINE_OPCODE = 0x8000,
    ACCESS_ICM_CTX_OPCODE = 0x8001,
    ACCESS_HOST_MEM = 0x8002,
    READ_Q_ENTRY_OPCODE = 0x8003,
    GET_ZPU_HEARTBEATS = 0x8004,
    GET_BOOT_STAGE = 0x8005,
    GET_LINK_LEDS = 0x8006,
    GET_FW_INFO = 0x8007,
    READ_RX_SLICE_PACKET = 0x8008,
    READ_RX_SLICE_DESC = 0x8009,
    READ_WQ_BUFFER = 0x8010,
    READ_ICM_DUMMY_ADDRESS = 0x8012,
    GET_ICM_RES_PROP = 0x8015,
    FLASH_REG_ACCESS = 0x9001,
    SET_CORETAIL = 0xf003
};

// Largest command area of the mailbox, in bytes.
enum { BCIF_MAX_CMD_SIZE = 768 };
// Largest context (bytes), host-memory read (words) and receive-slice packet
// (bytes) one call moves.
enum { BCIF_MAX_CONTEXT_SIZE = 64, BCIF_MAX_HOST_MEM_DWORDS = 64, BCIF_MAX_RX_PACKET_SIZE = 4096 };

typedef struct bcif_dev_t bcif_dev_t;

// Handle and errors.
bcif_dev_t* bcif_open(mfile* mf);
void bcif_close(bcif_dev_t* dev);
char* bcif_get_last_err(void);
const char* bcif_err_str(int rc);
// Takes the semaphore; a stop the program asked for (dvio_stop.h) ends the
// wait for one that another agent holds at once, with
// BCIF_STATUS_SEMAPHORE_TO and nothing taken.
int bcif_take_semaphore(bcif_dev_t* dev);
// Frees the semaphore whoever holds it (for a tool that clears a semaphore
// another process left taken).
int bcif_clear_semaphore(bcif_dev_t* dev);
// Frees the semaphore only when this handle took it and still holds it (a
// command cut short); 0 when there was nothing to free, with nothing
// written, so that it never frees a semaphore another agent holds.
int bcif_release_semaphore(bcif_dev_t* dev);

// Running a command. Sizes are multiples of 4 from 0 to BCIF_MAX_CMD_SIZE;
// `data` holds at least the larger of the two. A stop the program asked for
// does not end the wait for a started command: the semaphore guards the
// mailbox until the command is done (or its time limit is reached), so
// that the next user finds it free and not busy with a command nobody
// reads.
int bcif_send_command_int(bcif_dev_t* dev, int opcode, void* data, int write_data_size, int read_data_size,
                          int skip_write);
int bcif_send_command(bcif_dev_t* dev, int opcode, void* data, int data_size, int skip_write);

// Commands on a layout record: on success every field holds the reply.
int bcif_access_icm_line(bcif_dev_t* dev, struct brask_icmd_access_icm_line* rec);
int bcif_read_q_entry(bcif_dev_t* dev, struct brask_icmd_read_q_entry* rec);
int bcif_read_rx_slice_packet_from_offset(bcif_dev_t* dev, struct brask_icmd_read_rx_slice_packet* rec);
int bcif_read_rx_slice_desc(bcif_dev_t* dev, struct brask_icmd_read_rx_slice_desc* rec);
int bcif_read_wq_buffer(bcif_dev_t* dev, struct brask_icmd_read_sx_wq_buffer* rec);
int bcif_read_icm_dummy_address(bcif_dev_t* dev, struct brask_icmd_read_icm_dummy_addr* rec);
int bcif_read_icm_res_prop(bcif_dev_t* dev, struct brask_icmd_get_icm_res_prop* rec);
int bcif_set_coretail(bcif_dev_t* dev, struct brask_icmd_set_coretail* rec);
int bcif_get_link_leds(bcif_dev_t* dev, int port_num, struct brask_icmd_get_link_leds* rec);
int bcif_get_boot_stage(bcif_dev_t* dev, struct brask_icmd_get_boot_stage* rec);
int bcif_get_zpu_heartbeats(bcif_dev_t* dev, struct brask_icmd_get_zpu_heart_beat* rec);
int bcif_get_fw_info(bcif_dev_t* dev, struct brask_icmd_get_fw_info* rec);

// Contexts: `context_size` is at most BCIF_MAX_CONTEXT_SIZE bytes, in wire
// order (each 32-bit word most significant byte first).
int bcif_read_context(bcif_dev_t* dev, bcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                      u_int32_t context_size, u_int8_t* context);
int bcif_write_context(bcif_dev_t* dev, bcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                       u_int32_t context_size, u_int8_t* context);
// `length` bytes of ICM (address and length multiples of 64) as host-order
// 32-bit values.
int bcif_read_icm(bcif_dev_t* dev, u_int64_t address, u_int64_t length, u_int8_t* data);
// `length` words (at most BCIF_MAX_HOST_MEM_DWORDS) of host memory at `pa`
// as `gvmi` sees it, each most significant byte first.
int bcif_read_host_mem(bcif_dev_t* dev, u_int16_t gvmi, u_int64_t pa, u_int64_t length, u_int8_t* data);
// A whole packet of a receive slice as host-order 32-bit values. `data`
// must hold BCIF_MAX_RX_PACKET_SIZE (4096) bytes: the device reports the
// packet size (at most 4095, a 12-bit field) and the call writes it rounded
// up to a multiple of 512 (at least 512 bytes), never more than 4096.
int bcif_read_rx_slice_packet(bcif_dev_t* dev, u_int32_t slice_id, u_int32_t* packet_size, u_int8_t* data);

// Pauses of the module, process-wide: `poll` between reads of a running
// command's control word, `backoff` between attempts to take the semaphore
// (0 to 19 ms each, drawn from a generator of the module's own). A null
// function restores the real sleep. Tests install functions that record
// the pauses instead of waiting.
typedef void (*bcif_sleep_fn)(u_int32_t ms, void* arg);
void bcif_set_poll_sleep(bcif_sleep_fn fn, void* arg);
void bcif_set_backoff_sleep(bcif_sleep_fn fn, void* arg);

#endif
