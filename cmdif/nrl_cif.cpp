// Mailbox protocol of the command interface: readiness check, semaphore,
// opcode and request write, start, polling, status and reply read.
#include "nrl_cif.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <random>

#include "dvio_stop.h"

// Runs firmware commands through a mailbox in the device's register space. A handle from bcif_open
// holds the mailbox addresses; typed calls pack a record into wire bytes, and
// bcif_send_command_int checks readiness, takes the semaphore, lets run_locked carry out the
// exchange and frees the semaphore again. The reply comes back in the same buffer and is unpacked
// into the caller's record. Error text and the two sleep hooks are process-wide, while the
// semaphore flag belongs to the handle.
struct bcif_dev_t {
    // Borrowed: bcif_close frees the handle but leaves this open, so it must outlive the handle.
    mfile* mf;
    // Set once the device grants the semaphore and cleared only after a successful freeing write,
    // so a failed write leaves it set and a later release tries again.
    int took_semaphore;
    int ctrl_addr;
    // Start of the data area that carries both request and reply; the control word sits
    // kCtrlOffset bytes above it.
    int cmd_addr;
};

namespace {

constexpr u_int32_t kInterfaceWord = 0x0;
constexpr u_int32_t kReadyWord = 0xb0004;
constexpr u_int32_t kSemaphore = 0xe27f8;
// At 1020 bytes this lies beyond the largest data area of 768 bytes, so a full-size request cannot
// overwrite the control word.
constexpr u_int32_t kCtrlOffset = 0x3fc;
constexpr u_int32_t kNotReadyBit = 0x80000000u;
constexpr u_int32_t kBusyBit = 0x1;
constexpr int kSemaphoreAttempts = 256;
// Limits control word reads per command. With the pauses in run_locked (1, 2, 4, then 8 ms, 1019
// of them) a command gets about 8.1 seconds plus the time of the reads.
constexpr int kMaxPolls = 1024;
constexpr int kPollsWithoutPause = 5;
constexpr u_int32_t kMaxPollPause = 8;
constexpr int kIcmLine = 64;
constexpr int kRxChunk = 512;

enum { RW_WRITE = 0, RW_READ = 1 };

// Filled only by failures in bcif_open; a failing command reports through its status code and
// leaves this text as it was.
char last_err[256] = "General error";

// Messages without a conversion ignore the extra argument; longer text is cut to the buffer and
// stays terminated.
void set_last_err(const char* fmt, int arg = 0) { snprintf(last_err, sizeof last_err, fmt, arg); }

// Splits milliseconds for nanosleep, so 1500 becomes 1 second and 500000000 nanoseconds.
void real_sleep(u_int32_t ms, void*) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep stores the remaining time back into ts when a signal interrupts it, so the loop
    // resumes the rest and does not start the full pause again.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// A pause function with its caller's argument. The setters replace a null function with
// real_sleep, so calling needs no check.
struct Sleeper {
    bcif_sleep_fn fn = real_sleep;
    void* arg = nullptr;
    void operator()(u_int32_t ms) const { fn(ms, arg); }
};
// Two separate hooks, shared by all handles and not locked, so one kind of pause can be replaced
// without the other.
Sleeper poll_sleep, backoff_sleep;

// The back-off draws from a generator of its own, so that callers of the
// shared rand() keep their sequences.
u_int32_t backoff_ms() {
    // Seeded once per thread. Mixing in the process id and the time keeps processes apart even
    // where random_device repeats its values; in step, they would keep colliding on the semaphore.
    thread_local std::minstd_rand gen([] {
        std::random_device rd;
        return static_cast<std::minstd_rand::result_type>(rd() ^ static_cast<u_int32_t>(getpid()) ^
                                                          static_cast<u_int32_t>(time(nullptr)));
    }());
    return static_cast<u_int32_t>(gen() % 20);
}

bool read_cr(bcif_dev_t* dev, u_int32_t addr, u_int32_t* value) { return mread4(dev->mf, addr, value) == 4; }
bool write_cr(bcif_dev_t* dev, u_int32_t addr, u_int32_t value) { return mwrite4(dev->mf, addr, value) == 4; }

// Accepts 0, 4 and 768 but rejects 766 and 772: transfers are whole 32-bit words within the
// command area.
bool size_ok(int size) { return size >= 0 && size <= BCIF_MAX_CMD_SIZE && size % 4 == 0; }

// Keeps a failed register read apart from a device that answered but has the not-ready bit set.
int is_cmd_ifc_ready(bcif_dev_t* dev) {
    u_int32_t word = 0;
    if (!read_cr(dev, kReadyWord, &word)) return BCIF_STATUS_CR_FAIL;
    return (word & kNotReadyBit) ? BCIF_STATUS_ICMD_NOT_READY : BCIF_STATUS_SUCCESS;
}

// Everything between taking and releasing the semaphore. The control word
// is read before anything is written: while another command runs, nothing
// of it may be touched, and the opcode goes out with busy clear so that only
// the start write sets it.
int run_locked(bcif_dev_t* dev, int opcode, u_int8_t* data, int write_size, int read_size, int skip_write) {
    const u_int32_t ctrl_addr = static_cast<u_int32_t>(dev->ctrl_addr);
    const u_int32_t cmd_addr = static_cast<u_int32_t>(dev->cmd_addr);
    u_int32_t ctrl = 0;
    if (!read_cr(dev, ctrl_addr, &ctrl)) return BCIF_STATUS_CR_FAIL;
    // Nothing has been written yet, so backing out here leaves the running command's opcode and
    // data intact.
    if (ctrl & kBusyBit) return BCIF_STATUS_IFC_BUSY;
    // The opcode replaces the upper half and the lower half is kept with busy clear: opcode 0x8001
    // over a control word of 0x00000300 gives 0x80010300.
    ctrl = (static_cast<u_int32_t>(opcode) & 0xffffu) << 16 | (ctrl & 0xffffu & ~kBusyBit);
    if (!write_cr(dev, ctrl_addr, ctrl)) return BCIF_STATUS_CR_FAIL;
    if (!skip_write && write_size > 0) {
        if (mwrite_buffer(dev->mf, cmd_addr, data, write_size) != write_size) return BCIF_STATUS_CR_FAIL;
    }
    // Start.
    if (!read_cr(dev, ctrl_addr, &ctrl)) return BCIF_STATUS_CR_FAIL;
    // Checked again on a fresh read, since something may have started a command while the opcode
    // and request were being written.
    if (ctrl & kBusyBit) return BCIF_STATUS_IFC_BUSY;
    // The request must already be in the mailbox, because this write hands it to the firmware.
    // Or-ing into the value just read keeps the opcode.
    if (!write_cr(dev, ctrl_addr, ctrl | kBusyBit)) return BCIF_STATUS_CR_FAIL;
    u_int32_t pause = 1;
    for (int i = 1;;) {
        if (!read_cr(dev, ctrl_addr, &ctrl)) return BCIF_STATUS_CR_FAIL;
        if (!(ctrl & kBusyBit)) break;
        // i counts the next read, so 1024 reads are made before giving up. The first five follow
        // one another without a pause, which keeps short commands fast.
        if (++i > kMaxPolls) return BCIF_STATUS_EXECUTE_TO;
        if (i > kPollsWithoutPause) {
            // A stop waits here too: released while the firmware still runs
            // the command, the semaphore would hand a busy mailbox to the
            // next user.
            poll_sleep(pause);
            // Doubles from 1 up to 8 ms: quick answers are noticed early and long commands cost
            // few register reads.
            if (pause < kMaxPollPause) pause *= 2;
        }
    }
    // Status, then the reply.
    if (!read_cr(dev, ctrl_addr, &ctrl)) return BCIF_STATUS_CR_FAIL;
    // Bits 8 to 15 hold the firmware status: 0x80010300 yields 3, an operational error. These
    // values are positive and the module's own codes negative, so both share one return value.
    int status = static_cast<int>((ctrl >> 8) & 0xffu);
    // A failed command returns before the reply is read, leaving the caller's buffer as it was.
    if (status) return status;
    if (read_size > 0) {
        if (mread_buffer(dev->mf, cmd_addr, data, read_size) != read_size) return BCIF_STATUS_CR_FAIL;
    }
    return BCIF_STATUS_SUCCESS;
}

// Packs `rec`, runs the command over the layout's whole wire image and
// unpacks the reply into `rec`.
template <typename Rec>
int record_command(bcif_dev_t* dev, int opcode, Rec* rec, int (*size)(void), void (*pack)(const Rec*, u_int8_t*),
                   void (*unpack)(Rec*, const u_int8_t*), bool with_request) {
    // Both pointers are checked before pack reads the record, so the thin wrappers below can pass
    // theirs on unchecked.
    if (!dev || !rec) return BCIF_STATUS_BAD_PARAMETERS;
    u_int8_t buf[BCIF_MAX_CMD_SIZE];
    const int n = size();
    // Clears the image first, so bytes that pack leaves alone do not send stack contents to the
    // device.
    memset(buf, 0, sizeof buf);
    if (with_request) pack(rec, buf);
    // Without a request the write is skipped, yet n bytes of reply are still read.
    int rc = bcif_send_command(dev, opcode, buf, n, with_request ? 0 : 1);
    // On failure the record keeps what the caller put there.
    if (rc == BCIF_STATUS_SUCCESS) unpack(rec, buf);
    return rc;
}

int readwrite_context(bcif_dev_t* dev, int rw, bcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                      u_int32_t context_size, u_int8_t* context) {
    // The size limit guards the copies into and out of the record; a null buffer is accepted only
    // with size 0.
    if (!dev || context_size > BCIF_MAX_CONTEXT_SIZE || (context_size && !context)) {
        return BCIF_STATUS_BAD_PARAMETERS;
    }
    struct brask_icmd_access_icm_ctx rec;
    memset(&rec, 0, sizeof rec);
    rec.rw_ = static_cast<u_int8_t>(rw);
    rec.gvmi = gvmi;
    rec.ctx_type = static_cast<u_int16_t>(type);
    rec.ctx_num = context_index;
    if (rw == RW_WRITE && context_size) memcpy(&rec.ctx, context, context_size);
    int rc = record_command(dev, ACCESS_ICM_CTX_OPCODE, &rec, brask_icmd_access_icm_ctx_size,
                            brask_icmd_access_icm_ctx_pack, brask_icmd_access_icm_ctx_unpack, true);
    if (rc != BCIF_STATUS_SUCCESS) return rc;
    // Runs after writes too, so a caller's write buffer ends up holding the context from the
    // reply.
    if (context_size) memcpy(context, &rec.ctx, context_size);
    return BCIF_STATUS_SUCCESS;
}

}  // namespace

// Returns null with a reason in last_err when allocation, a register read or the version check
// fails, and frees the handle on each of those paths.
bcif_dev_t* bcif_open(mfile* mf) {
    bcif_dev_t* dev = new (std::nothrow) bcif_dev_t;
    if (!dev) {
        set_last_err("Failed to allocate memory for the command interface handle\n");
        return nullptr;
    }
    dev->mf = mf;
    dev->took_semaphore = 0;
    u_int32_t word = 0;
    if (mread4(mf, kInterfaceWord, &word) != 4) {
        set_last_err("Could not read device icmd version (crspace read error)\n");
        delete dev;
        return nullptr;
    }
    // The top byte is the version and the low 24 bits are the mailbox address: 0x01080000 means
    // version 1, data at 0x80000 and control at 0x803fc.
    int version = static_cast<int>(word >> 24);
    if (version != 1) {
        set_last_err("Unsupported icmd version (%d). Supported versions: 1\n", version);
        delete dev;
        return nullptr;
    }
    if (mread4(mf, kInterfaceWord, &word) != 4) {
        set_last_err("Could not read device icmd address (crspace read error)\n");
        delete dev;
        return nullptr;
    }
    dev->cmd_addr = static_cast<int>(word & 0xffffffu);
    dev->ctrl_addr = dev->cmd_addr + static_cast<int>(kCtrlOffset);
    return dev;
}

void bcif_close(bcif_dev_t* dev) {
    if (!dev) return;
    // Must precede the delete, as it reads the handle. It writes to the device only if this handle
    // still holds the semaphore.
    bcif_release_semaphore(dev);
    delete dev;
}

char* bcif_get_last_err(void) { return last_err; }

const char* bcif_err_str(int rc) {
    switch (rc) {
        case BCIF_STATUS_SUCCESS:
            return "OK";
        case BCIF_STATUS_INVALID_OPCODE:
            return "Invalid opcode";
        case BCIF_STATUS_INVALID_CMD:
            return "Invalid cmd";
        case BCIF_STATUS_OPERATIONAL_ERROR:
            return "Operational error";
        case BCIF_STATUS_BAD_PARAM:
            return "command interface bad param";
        case BCIF_STATUS_CR_FAIL:
            return "cr-space access failure";
        case BCIF_STATUS_BAD_OPCODE:
            return "unsupported opcode was used";
        case BCIF_STATUS_SEMAPHORE_TO:
            return "timed out while trying to take semaphore";
        case BCIF_STATUS_EXECUTE_TO:
            return "timed out while waiting for command to execute";
        case BCIF_STATUS_IFC_BUSY:
            return "command-interface is busy executing another command";
        case BCIF_STATUS_BAD_PARAMETERS:
            return "bad parameter";
        case BCIF_STATUS_GENERAL_ERROR:
            // Unlike the fixed texts, this points at the shared buffer, whose contents change with
            // the next failed open.
            return last_err;
        case BCIF_STATUS_ICMD_NOT_READY:
            return "command interface not ready";
        default:
            return "Unknown error";
    }
}

// The device grants the semaphore by answering a read with 0, so only that
// answer makes it this handle's: a read answered otherwise found it held by
// another agent, and a read that got no answer leaves the device's choice
// unknown. Writing 0 frees the semaphore whoever holds it, so neither of
// those may lead to a release; a semaphore the device granted to an answer
// that was lost stays taken until --clear_semaphore.
int bcif_take_semaphore(bcif_dev_t* dev) {
    if (!dev) return BCIF_STATUS_BAD_PARAMETERS;
    // With pauses of at most 19 ms, 256 attempts wait no more than about 4.9 seconds in total.
    for (int attempt = 1; attempt <= kSemaphoreAttempts; ++attempt) {
        u_int32_t word = 0;
        if (!read_cr(dev, kSemaphore, &word)) return BCIF_STATUS_CR_FAIL;
        if (word == 0) {
            dev->took_semaphore = 1;
            return BCIF_STATUS_SUCCESS;
        }
        // Held by another agent: a stop ends the wait without it.
        if (dvio_stop_requested()) return BCIF_STATUS_SEMAPHORE_TO;
        backoff_sleep(backoff_ms());
    }
    return BCIF_STATUS_SEMAPHORE_TO;
}

int bcif_clear_semaphore(bcif_dev_t* dev) {
    if (!dev) return BCIF_STATUS_BAD_PARAMETERS;
    // If this write fails the flag stays as it was, so a handle that took the semaphore can retry
    // through bcif_release_semaphore or bcif_close.
    if (!write_cr(dev, kSemaphore, 0)) return BCIF_STATUS_CR_FAIL;
    dev->took_semaphore = 0;
    return BCIF_STATUS_SUCCESS;
}

int bcif_release_semaphore(bcif_dev_t* dev) {
    if (!dev) return BCIF_STATUS_BAD_PARAMETERS;
    if (!dev->took_semaphore) return BCIF_STATUS_SUCCESS;
    return bcif_clear_semaphore(dev);
}

int bcif_send_command_int(bcif_dev_t* dev, int opcode, void* data, int write_data_size, int read_data_size,
                          int skip_write) {
    if (!dev || !size_ok(write_data_size) || !size_ok(read_data_size)) return BCIF_STATUS_BAD_PARAMETERS;
    // Null data is fine only when no bytes move either way, as for a bare opcode with both sizes
    // 0.
    if (!data && (read_data_size > 0 || (!skip_write && write_data_size > 0))) return BCIF_STATUS_BAD_PARAMETERS;
    // Asked before taking the semaphore, so a device that is not ready costs no wait and leaves
    // nothing to free.
    int rc = is_cmd_ifc_ready(dev);
    if (rc != BCIF_STATUS_SUCCESS) return rc;
    rc = bcif_take_semaphore(dev);
    if (rc != BCIF_STATUS_SUCCESS) return rc;
    rc = run_locked(dev, opcode, static_cast<u_int8_t*>(data), write_data_size, read_data_size, skip_write);
    // Reached on every outcome of run_locked, timeouts included. Its own result is dropped so that
    // the caller sees the command's status.
    bcif_clear_semaphore(dev);
    return rc;
}

int bcif_send_command(bcif_dev_t* dev, int opcode, void* data, int data_size, int skip_write) {
    return bcif_send_command_int(dev, opcode, data, data_size, data_size, skip_write);
}

int bcif_access_icm_line(bcif_dev_t* dev, struct brask_icmd_access_icm_line* rec) {
    return record_command(dev, ACCESS_ICM_LINE_OPCODE, rec, brask_icmd_access_icm_line_size,
                          brask_icmd_access_icm_line_pack, brask_icmd_access_icm_line_unpack, true);
}

int bcif_read_q_entry(bcif_dev_t* dev, struct brask_icmd_read_q_entry* rec) {
    return record_command(dev, READ_Q_ENTRY_OPCODE, rec, brask_icmd_read_q_entry_size, brask_icmd_read_q_entry_pack,
                          brask_icmd_read_q_entry_unpack, true);
}

int bcif_read_rx_slice_packet_from_offset(bcif_dev_t* dev, struct brask_icmd_read_rx_slice_packet* rec) {
    return record_command(dev, READ_RX_SLICE_PACKET, rec, brask_icmd_read_rx_slice_packet_size,
                          brask_icmd_read_rx_slice_packet_pack, brask_icmd_read_rx_slice_packet_unpack, true);
}

int bcif_read_rx_slice_desc(bcif_dev_t* dev, struct brask_icmd_read_rx_slice_desc* rec) {
    return record_command(dev, READ_RX_SLICE_DESC, rec, brask_icmd_read_rx_slice_desc_size,
                          brask_icmd_read_rx_slice_desc_pack, brask_icmd_read_rx_slice_desc_unpack, true);
}

int bcif_read_wq_buffer(bcif_dev_t* dev, struct brask_icmd_read_sx_wq_buffer* rec) {
    return record_command(dev, READ_WQ_BUFFER, rec, brask_icmd_read_sx_wq_buffer_size,
                          brask_icmd_read_sx_wq_buffer_pack, brask_icmd_read_sx_wq_buffer_unpack, true);
}

int bcif_read_icm_dummy_address(bcif_dev_t* dev, struct brask_icmd_read_icm_dummy_addr* rec) {
    return record_command(dev, READ_ICM_DUMMY_ADDRESS, rec, brask_icmd_read_icm_dummy_addr_size,
                          brask_icmd_read_icm_dummy_addr_pack, brask_icmd_read_icm_dummy_addr_unpack, true);
}

int bcif_read_icm_res_prop(bcif_dev_t* dev, struct brask_icmd_get_icm_res_prop* rec) {
    return record_command(dev, GET_ICM_RES_PROP, rec, brask_icmd_get_icm_res_prop_size,
                          brask_icmd_get_icm_res_prop_pack, brask_icmd_get_icm_res_prop_unpack, true);
}

int bcif_set_coretail(bcif_dev_t* dev, struct brask_icmd_set_coretail* rec) {
    return record_command(dev, SET_CORETAIL, rec, brask_icmd_set_coretail_size, brask_icmd_set_coretail_pack,
                          brask_icmd_set_coretail_unpack, true);
}

int bcif_get_link_leds(bcif_dev_t* dev, int port_num, struct brask_icmd_get_link_leds* rec) {
    // Needed here because port_number is stored before record_command makes its own check.
    if (!rec) return BCIF_STATUS_BAD_PARAMETERS;
    rec->port_number = static_cast<u_int8_t>(port_num & 0xff);
    return record_command(dev, GET_LINK_LEDS, rec, brask_icmd_get_link_leds_size, brask_icmd_get_link_leds_pack,
                          brask_icmd_get_link_leds_unpack, true);
}

// Sends only the opcode: whatever the record holds beforehand is ignored and then replaced by the
// reply.
int bcif_get_boot_stage(bcif_dev_t* dev, struct brask_icmd_get_boot_stage* rec) {
    return record_command(dev, GET_BOOT_STAGE, rec, brask_icmd_get_boot_stage_size, brask_icmd_get_boot_stage_pack,
                          brask_icmd_get_boot_stage_unpack, false);
}

int bcif_get_zpu_heartbeats(bcif_dev_t* dev, struct brask_icmd_get_zpu_heart_beat* rec) {
    return record_command(dev, GET_ZPU_HEARTBEATS, rec, brask_icmd_get_zpu_heart_beat_size,
                          brask_icmd_get_zpu_heart_beat_pack, brask_icmd_get_zpu_heart_beat_unpack, false);
}

int bcif_get_fw_info(bcif_dev_t* dev, struct brask_icmd_get_fw_info* rec) {
    return record_command(dev, GET_FW_INFO, rec, brask_icmd_get_fw_info_size, brask_icmd_get_fw_info_pack,
                          brask_icmd_get_fw_info_unpack, false);
}

int bcif_read_context(bcif_dev_t* dev, bcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                      u_int32_t context_size, u_int8_t* context) {
    return readwrite_context(dev, RW_READ, type, gvmi, context_index, context_size, context);
}

int bcif_write_context(bcif_dev_t* dev, bcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                       u_int32_t context_size, u_int8_t* context) {
    return readwrite_context(dev, RW_WRITE, type, gvmi, context_index, context_size, context);
}

int bcif_read_icm(bcif_dev_t* dev, u_int64_t address, u_int64_t length, u_int8_t* data) {
    // Masking with 63 tests for multiples of 64, which works because the line size is a power of
    // two.
    if ((address & (kIcmLine - 1)) || (length & (kIcmLine - 1))) return BCIF_STATUS_BAD_PARAMETERS;
    if (!dev || (length && !data)) return BCIF_STATUS_BAD_PARAMETERS;
    // Each line is a full command with its own semaphore cycle, so other agents may run commands
    // in between. Address 0x1000 with length 128 reads 0x1000 and 0x1040; length 0 succeeds
    // without touching the device.
    for (u_int64_t line = 0; line < length / kIcmLine; ++line) {
        struct brask_icmd_access_icm_line rec;
        memset(&rec, 0, sizeof rec);
        rec.rw_ = RW_READ;
        rec.addr = address + kIcmLine * line;
        int rc = bcif_access_icm_line(dev, &rec);
        // Lines read before the failure remain in data.
        if (rc != BCIF_STATUS_SUCCESS) return rc;
        memcpy(data + kIcmLine * line, rec.data, kIcmLine);
    }
    return BCIF_STATUS_SUCCESS;
}

int bcif_read_host_mem(bcif_dev_t* dev, u_int16_t gvmi, u_int64_t pa, u_int64_t length, u_int8_t* data) {
    if (!dev || length > BCIF_MAX_HOST_MEM_DWORDS || (length && !data)) return BCIF_STATUS_BAD_PARAMETERS;
    struct brask_icmd_access_host_mem rec;
    memset(&rec, 0, sizeof rec);
    rec.gvmi = gvmi;
    rec.rw_ = RW_READ;
    rec.num_dwords = static_cast<u_int32_t>(length);
    rec.addr = pa;
    u_int8_t buf[BCIF_MAX_CMD_SIZE];
    memset(buf, 0, sizeof buf);
    brask_icmd_access_host_mem_pack(&rec, buf);
    int rc = bcif_send_command(dev, ACCESS_HOST_MEM, buf, brask_icmd_access_host_mem_size(), 0);
    // The reply is taken raw from the start of the buffer, where it has overwritten the request,
    // and is not unpacked, which keeps the wire byte order. The length counts words, hence the
    // factor 4.
    if (rc == BCIF_STATUS_SUCCESS && length) memcpy(data, buf, static_cast<size_t>(length) * 4);
    return rc;
}

int bcif_read_rx_slice_packet(bcif_dev_t* dev, u_int32_t slice_id, u_int32_t* packet_size, u_int8_t* data) {
    if (!dev || !packet_size || !data) return BCIF_STATUS_BAD_PARAMETERS;
    u_int32_t offset = 0;
    // The first chunk is fetched unconditionally because only a reply tells the packet size. A
    // size of 1300 takes chunks at 0, 512 and 1024, then stops at offset 1536.
    do {
        struct brask_icmd_read_rx_slice_packet rec;
        memset(&rec, 0, sizeof rec);
        rec.slice = static_cast<u_int8_t>(slice_id & 0xff);
        rec.size = kRxChunk;
        rec.offset_dw = static_cast<u_int16_t>(offset);
        int rc = bcif_read_rx_slice_packet_from_offset(dev, &rec);
        if (rc != BCIF_STATUS_SUCCESS) return rc;
        // Copies a full chunk even when the packet ends inside it, so data needs room for the
        // rounded-up size.
        memcpy(data + offset, rec.data, kRxChunk);
        *packet_size = rec.packet_size;
        offset += kRxChunk;
    } while (offset < *packet_size && offset < BCIF_MAX_RX_PACKET_SIZE);
    return BCIF_STATUS_SUCCESS;
}

void bcif_set_poll_sleep(bcif_sleep_fn fn, void* arg) {
    poll_sleep.fn = fn ? fn : real_sleep;
    // Restoring the real sleep also drops the old argument, so no pointer to a caller's finished
    // test state lingers.
    poll_sleep.arg = fn ? arg : nullptr;
}

// Affects only the waits in bcif_take_semaphore; polling of a running command keeps its own hook.
void bcif_set_backoff_sleep(bcif_sleep_fn fn, void* arg) {
    backoff_sleep.fn = fn ? fn : real_sleep;
    backoff_sleep.arg = fn ? arg : nullptr;
}
