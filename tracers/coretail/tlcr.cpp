// Device and processor lookup: opens the CR space, checks that the device
// is a supported Ferrox adapter and that the named processor exists, opens
// the memory gateway, and reads what locates the processor's trace ring.
#include <errno.h>
#include <string.h>

#include "cmd_pars.h"
#include "coretail.h"
#include "dev_table.h"
#include "xtrace.h"

// clang-format off
constexpr zpu_data_t vexor_zpus[CT_VEXOR_ZPUS] = {
    {"sx0", 0x1ec10, 0x1f080, 0},
    {"sx1", 0x1ee10, 0x1f084, 1},
    {"rx0", 0x41410, 0x1f088, 2},
    {"rx1", 0x41210, 0x1f08c, 3},
    {"qpc", 0x36410, 0x1f094, 5},
};

// get_device_props picks a row by hardware id and keeps pointers to it and to one of its
// processors; the register reads below take their addresses from there. The three rows share one
// processor table.
constexpr device_data_t device_table[CT_DEVICE_TYPES] = {
    {"Ferrox",       dm_hw_id_of(DeviceVexor), 0x1f0b4, 0x1f07c, 0x1f074, 0x1f064, 1, 0xfffff000u, CT_VEXOR_ZPUS, vexor_zpus},
    {"Ferrox-3",     dm_hw_id_of(DeviceFenn),  0x1f0b4, 0x1f07c, 0x1f074, 0x1f064, 1, 0xfffff000u, CT_VEXOR_ZPUS, vexor_zpus},
    {"Ferrox-3 Pro", dm_hw_id_of(DeviceLomar), 0x1f0b4, 0x1f07c, 0x1f074, 0x1f064, 1, 0xfffff000u, CT_VEXOR_ZPUS, vexor_zpus},
};
// clang-format on

namespace {

// Every slot a processor row names must exist in the descriptor.
constexpr bool slots_fit() {
    // Checked at compile time, so cmd_if_query_debug_msg can index base_addr with dm_idx
    // unchecked. Only vexor_zpus is covered: another processor table would need its own loop here.
    for (const zpu_data_t& z : vexor_zpus) {
        if (z.dm_idx < 0 || z.dm_idx >= static_cast<int>(sizeof(query_debug_msg_t::base_addr) /
                                                         sizeof(query_debug_msg_t::base_addr[0]))) {
            return false;
        }
    }
    return true;
}
static_assert(slots_fit(), "a processor row names a descriptor slot that does not exist");

constexpr char kQdtMark[] = "@dev@qdt@";
constexpr char kMemMark[] = "@dev@mem";

}  // namespace

u_int32_t cr_word(u_int32_t addr) {
    u_int32_t v = 0;
    // Taken as 0, a word that cannot be read would pass for a firmware
    // size, a ring or a GMON state the device never showed.
    if (mread4(ct.mf_cr, addr, &v) != 4) {
        xtrace('E', 0, "Unable to read CR word 0x%x.\n", addr);
        ct_exit(1);
    }
    return v;
}

// Needs dev_id from get_device_props. Returns 1 for a device outside the family, otherwise the
// result of hma_opend, which init_tlcr prints as the reason when it is not 0.
int nsi_init() {
    const int id = ct.config.dev_id;
    if (!dm_hw_id_in_family(static_cast<u_int32_t>(id), DM_FAMILY_FERROX)) {
        xtrace('E', 0, "Unsupported device type: %d\n", id);
        return 1;
    }
    return hma_opend(&ct.g_hma, ct.mf_cr, HMO_HCA);
}

// Resolves the open device and the processor name in ir_name to table rows. A mismatch goes to
// ct_exit rather than back to the caller, so dd and id can be used unchecked afterwards.
void get_device_props() {
    config_t& c = ct.config;
    if (ct.mf_cr->dtype != QDT_QUIST) {
        xtrace('E', 0, "Unexpected target device type.\n");
        ct_exit(1);
    }
    u_int32_t word = 0;
    if (mread4(ct.mf_cr, CT_CR_HW_ID, &word) != 4) {
        xtrace('E', 0, "Unable to read device ID.\n");
        ct_exit(1);
    }
    // Only the low half is the id: 0x01a00190 gives 0x190, which is 400.
    c.dev_id = static_cast<int>(word & 0xffff);
    c.dev_n = -1;
    // device_types bounds the walk over device_table, so it must not exceed CT_DEVICE_TYPES.
    for (int i = 0; i < c.device_types; ++i) {
        if (device_table[i].dev_id == c.dev_id) {
            c.dev_n = i;
            break;
        }
    }
    if (c.dev_n < 0) {
        xtrace('E', 0, "Unexpected device id 0x%x.\n", c.dev_id);
        ct_exit(1);
    }
    c.dd = &device_table[c.dev_n];
    c.zpu_n = -1;
    for (int i = 0; i < c.dd->zpu_num; ++i) {
        // The match is exact and case-sensitive: "sx0" is found, "SX0" is not.
        if (strcmp(c.dd->zpu_table[i].name, c.ir_name) == 0) {
            c.zpu_n = i;
            break;
        }
    }
    if (c.zpu_n < 0) {
        xtrace('E', 0, "ZPU %s does not exist in device %s\n", c.ir_name, c.dd->name);
        ct_exit(1);
    }
    c.id = &c.dd->zpu_table[c.zpu_n];
}

int init_tlcr() {
    config_t& c = ct.config;
    ct.mf_cr = mopen(c.cr_dev);
    if (!ct.mf_cr) {
        // Saved first, because the output of the first message may change errno.
        const int err = errno;
        xtrace('E', 1, "Can't open CR device \"%s\"\n", c.cr_dev);
        xtrace('E', 1, " Reason : %s\n", strerror(err));
        return 1;
    }
    c.flags.is_memfree = 0;
    get_device_props();
    c.flags.is_memfree = 1;
    // I2C-master and remote devices have no physical memory of this host
    // behind them: they are always read through the gateway.
    if (ct.mf_cr->flags & (MDEVS_I2CM | MDEVS_REM)) c.flags.nomap = 1;
    if (!c.flags.nomap) {
        // The test is >= so that the terminator fits too; the strcpy below relies on it.
        if (strlen(c.cr_dev) >= sizeof ct.memdev_string) {
            xtrace('E', 0, "CR device name \"%s\" is too long for the memory mapping mode\n", c.cr_dev);
            return 1;
        }
        strcpy(ct.memdev_string, c.cr_dev);
        // A name x@dev@qdt@y becomes x@dev@mem: the terminator copied with the replacement cuts
        // off the rest.
        if (char* at = strstr(ct.memdev_string, kQdtMark)) {
            // The mark is longer than its replacement, so this stays in place.
            memcpy(at, kMemMark, sizeof kMemMark);
        } else {
            strcpy(ct.memdev_string, "/dev/mem");
        }
        c.mem_dev = ct.memdev_string;
    }
    // The gateway is opened in mapping mode as well. It must follow get_device_props, which sets
    // the device id that nsi_init checks.
    if (int rc = nsi_init()) {
        xtrace('E', 1, "Can't open HCA memaccess device \"%s\"\n", c.cr_dev);
        xtrace('E', 1, " Reason : %d\n", rc);
        return 1;
    }
    return 0;
}

u_int32_t get_fw_size() { return cr_word(ct.config.dd->ca_fw_size); }

// Builds the descriptor from CR words. Only the chosen processor's slot of base_addr is written;
// the others keep what the caller had there. The result is always 0, as a failed read ends in
// ct_exit inside cr_word.
int cmd_if_query_debug_msg(query_debug_msg_t* buf) {
    const device_data_t& dd = *ct.config.dd;
    const zpu_data_t& id = *ct.config.id;
    buf->buf_sz = cr_word(dd.ca_trc_size);
    buf->dbg_msk_h = cr_word(dd.ca_trc_mask);
    buf->dbg_msk_l = cr_word(dd.ca_trc_mask + 4);
    fs_base_addr_t& slot = buf->base_addr[id.dm_idx];
    slot.fs_base_addr_h = cr_word(id.ca_membase);
    slot.fs_base_addr_l = cr_word(id.ca_membase + 4) & dd.lsb_mask;
    // With two header words, display_msg finds the format address at byte 8 of a message and the
    // five arguments from byte 12.
    buf->trc_arg_num = 5;
    buf->trc_hdr_sz = 2;
    const u_int32_t offset = cr_word(id.ca_trc_offs);
    // The sum is made in 64 bits so that a carry reaches the high word: base 1:fffff000 plus
    // offset 0x2000 gives 2:00001000.
    const u_int64_t ring = ((static_cast<u_int64_t>(slot.fs_base_addr_h) << 32) | slot.fs_base_addr_l) + offset;
    buf->base_addr_h = static_cast<u_int32_t>(ring >> 32);
    buf->base_addr_l = static_cast<u_int32_t>(ring);
    return 0;
}

// Changes only the word that the query returns as dbg_msk_l; the high half of the mask stays as it
// is.
int cmd_if_set_debug_mask(u_int32_t new_debug_mask) {
    mwrite4(ct.mf_cr, ct.config.dd->ca_trc_mask + 4, new_debug_mask);
    return 0;
}

// Returns 1 when enabled and 0 when not, the reverse of the set-up functions, where 0 means
// success. The state is the top byte of the word.
int sys_enabled() {
    const u_int32_t state = cr_word(CT_CR_GMON) >> 24;
    if (state != CT_GMON_SYSTEM_ENABLED) {
        xtrace('E', 0, "Got GMON state %02x. Expecting 5E (\"System Enabled\")\n", state);
        return 0;
    }
    return 1;
}

void print_header() {
    print_version_string();
    const u_int32_t base = ct.config.dd->ca_fw_ver;
    u_int32_t w[4];
    for (u_int32_t i = 0; i < 4; ++i) w[i] = cr_word(base + 4 * i);
    // Words 0x00020000 and 0x00230bb8 print as 2.35.3000.
    fprintf(ct.out, "FW Version: %d.%d.%d", w[0] >> 16, w[1] >> 16, w[1] & 0xffff);
    // Hex output shows the packed digits as they stand: 0x20110704 prints as 04/07/2011.
    fprintf(ct.out, " %02x/%02x/%02x", w[3] & 0xff, (w[3] >> 8) & 0xff, w[3] >> 16);
    fprintf(ct.out, " %x:%x:%x\n", (w[2] >> 8) & 0xff, (w[2] >> 16) & 0xff, w[2] >> 24);
    fputs("\n", ct.out);
}

// Reads only the static table and device_types, so no device has to be open.
void print_zpu_table() {
    FILE* out = ct.out;
    fputs("\nZPU Names (per HCA): \n", out);
    for (int i = 0; i < ct.config.device_types; ++i) {
        const device_data_t& d = device_table[i];
        fprintf(out, "  %-15s: ", d.name);
        for (int z = 0; z < d.zpu_num; ++z) fprintf(out, " %-4s", d.zpu_table[z].name);
        fputs("\n", out);
    }
    fputs("\n", out);
}
