// Status LEDs (bits of a status word, with the heart beats of the embedded
// processors) and port LEDs (physical and logical link up, a bit per port).
#include "dm_internal.h"
#include "nrl_cif.h"
#include "qk4_mgt.h"

namespace {

// Marks tables whose bits arrive through the command interface. It is never used as a read
// address, because dm_get_status_leds picks the command path by device kind, and being nonzero it
// still counts as a new address and triggers the fetch for the first LED.
constexpr u_int32_t kViaCmdIf = 0xffffffff;
// A heart beat that has not changed for this many polls has stopped.
constexpr u_int32_t kStalledPolls = 16;

// The 1 marks a heart beat, which is reported as disabled once it stops toggling. FIXED puts 0
// there, so a mode or result bit may hold its value indefinitely. The two trailing zeros start the
// poll history.
#define HEART(name, addr, bit) \
    { name, addr, bit, 1, 0, 0 }
#define FIXED(name, addr, bit) \
    { name, addr, bit, 0, 0, 0 }

// clang-format off
status_led_desc_t dm_quist_sts_led_db[] = {
    HEART("TCU zPU heart-led",                     0xf0140, 0),
    HEART("TPT zPU heart-led",                     0xf0140, 1),
    HEART("EXES zPU heart-led",                    0xf0140, 2),
    HEART("EXER zPU heart-led",                    0xf0140, 3),
    HEART("NTU zPU heart-led",                     0xf0140, 4),
    HEART("QPC zPU heart-led",                     0xf0140, 5),
    FIXED("BIST result (ON - completed & passed)", 0xf0140, 7),
    FIXED("Mode: HCA",                             0xf0140, 8),
    FIXED("Mode: remote memory",                   0xf0140, 9),
    FIXED("ON - PCIX / OFF - PCI",                 0xf0140, 15),
};

// The tables are writable because each row also carries its LED's last bit and unchanged-poll
// count. That history belongs to the process, so polls through different handles of one kind add
// to the same counts.
status_led_desc_t dm_pallo_sts_led_db[] = {
    HEART("TPT zPU heart-led",                     0xf0840, 1),
    HEART("EXE zPU heart-led",                     0xf0840, 2),
    FIXED("BIST result (ON - completed & passed)", 0xf0840, 7),
    FIXED("Mode: HCA",                             0xf0840, 8),
    FIXED("Mode: remote memory",                   0xf0840, 9),
    FIXED("ON - PCIX / OFF - PCI",                 0xf0840, 15),
};

status_led_desc_t dm_vexor_sts_led_db[] = {
    HEART("SX0 zPU heart-led", 0xf0018, 0),
    HEART("SX1 zPU heart-led", 0xf0018, 1),
    HEART("RX0 zPU heart-led", 0xf0018, 2),
    HEART("RX1 zPU heart-led", 0xf0018, 3),
    HEART("TPT zPU heart-led", 0xf0018, 4),
    HEART("LDB zPU heart-led", 0xf0018, 5),
};

// Same word as the Vexor table, but SX0 and SX1 sit at bits 6 and 7 instead of 0 and 1, so the two
// tables can't be merged.
status_led_desc_t dm_fenn_sts_led_db[] = {
    HEART("SX0 zPU heart-led", 0xf0018, 6),
    HEART("SX1 zPU heart-led", 0xf0018, 7),
    HEART("RX0 zPU heart-led", 0xf0018, 2),
    HEART("RX1 zPU heart-led", 0xf0018, 3),
    HEART("TPT zPU heart-led", 0xf0018, 4),
    HEART("LDB zPU heart-led", 0xf0018, 5),
};

status_led_desc_t dm_gorv_sts_led_db[] = {
    HEART("Core zPU heart-led",     0x60070, 0),
    HEART("Phy zPU heart-led",      0x60070, 1),
    HEART("Iron zPU heart-led",     0x60070, 2),
    HEART("RESERVED zPU heart-led", 0x60070, 3),
};

// Bit positions here index the heart-beat word returned by the command, not a register.
status_led_desc_t dm_brask_sts_led_db[] = {
    HEART(" ZPU0 heart-led", kViaCmdIf, 0),
    HEART("IRON heart-led",  kViaCmdIf, 1),
    HEART("ZPU2 heart-led",  kViaCmdIf, 2),
    HEART("ZPU3 heart-led",  kViaCmdIf, 3),
    HEART("ZPU4 heart-led",  kViaCmdIf, 4),
    HEART("ZPU5 heart-led",  kViaCmdIf, 5),
    HEART("ZPU6 heart-led",  kViaCmdIf, 6),
    HEART("ZPU7 heart-led",  kViaCmdIf, 7),
};
// clang-format on

#undef HEART
#undef FIXED

// Taking the array by reference lets the compiler deduce N, so adding a row to a table updates its
// length without a separate count to maintain.
template <size_t N>
status_led_desc_t* with_len(status_led_desc_t (&t)[N], int* len) {
    // dm_get_status_leds writes status_leds[i] for every row without a bounds check; this stops a
    // table that is too long at compile time.
    static_assert(N <= DM_MAX_STATUS_LEDS, "one state per LED in the handle");
    *len = static_cast<int>(N);
    return t;
}

// GMON bits of the two ports of an adapter.
constexpr u_int32_t kGmonPhy1 = 16, kGmonLog1 = 17, kGmonPhy2 = 18, kGmonLog2 = 19;

// Needs a non-null handle, so callers run dm_null_args first. Testing the table pointer also
// covers kinds without status LEDs.
bool valid_led(dev_mngr dm, int i) { return dm->sts_leds_db && i >= 0 && i < dm->sts_leds_db_len; }

}  // namespace

// Hands out the table itself, not a copy, so the poll history is updated in place. A new kind
// needs a case here; a value without one ends with length 0 and null, which the queries report as
// unsupported.
status_led_desc_t* dm_sts_leds_of(dm_sts_led_table which, int* len) {
    switch (which) {
        case DM_STS_LEDS_QUIST:
            return with_len(dm_quist_sts_led_db, len);
        case DM_STS_LEDS_PALLO:
            return with_len(dm_pallo_sts_led_db, len);
        case DM_STS_LEDS_VEXOR:
            return with_len(dm_vexor_sts_led_db, len);
        case DM_STS_LEDS_GORV:
            return with_len(dm_gorv_sts_led_db, len);
        case DM_STS_LEDS_FENN:
            return with_len(dm_fenn_sts_led_db, len);
        case DM_STS_LEDS_BRASK:
            return with_len(dm_brask_sts_led_db, len);
        case DM_STS_LEDS_NONE:
            break;
    }
    *len = 0;
    return nullptr;
}

dm_result_t dm_get_status_leds_num(dev_mngr dm, int* count) {
    if (dm_null_args(__func__, dm, count)) return DM_RES_ERR;
    if (!dm->sts_leds_db) {
        dm_set_err("Failed to initialize status leds");
        return DM_RES_OP_NOT_SUPP;
    }
    *count = dm->sts_leds_db_len;
    return DM_RES_OK;
}

// An index outside the table gives null without setting an error text; only a null handle sets
// one.
const char* dm_get_status_led_id_name(dev_mngr dm, int i) {
    if (dm_null_args(__func__, dm)) return nullptr;
    return valid_led(dm, i) ? dm->sts_leds_db[i].name : nullptr;
}

const char* dm_get_status_led_id_desc(dev_mngr dm, int i) { return dm_get_status_led_id_name(dm, i); }

// Each call is one poll and advances the stall counters, so the polling rate decides how soon a
// stopped heart beat shows. The result points into the handle and is overwritten by the next call.
// Within each table all LEDs share one address, so a single fetch serves the poll, and a failed
// one returns before any history changes.
dm_led_status_t* dm_get_status_leds(dev_mngr dm) {
    if (dm_null_args(__func__, dm)) return nullptr;
    if (!dm->sts_leds_db) {
        dm_set_err("Unsupported leds status");
        return nullptr;
    }
    u_int32_t last_addr = 0;
    u_int32_t word = 0;
    for (int i = 0; i < dm->sts_leds_db_len; ++i) {
        status_led_desc_t& led = dm->sts_leds_db[i];
        // Starting from 0 works because no table uses address 0, so the first LED forces a fetch.
        // Later rows with the same address reuse the word and see bits from the same moment.
        if (led.addr != last_addr) {
            if (!dm->mf) {
                word = static_cast<u_int32_t>(dm_sim_rand(dm));
            } else if (dm->dev_type == DeviceBrask) {
                brask_icmd_get_zpu_heart_beat hb;
                const int st = bcif_get_zpu_heartbeats(dm->cmdifc, &hb);
                if (st != BCIF_STATUS_SUCCESS) {
                    dm_set_err("Command failed, status: 0x%x", static_cast<unsigned>(st));
                    return nullptr;
                }
                word = hb.zpu_heart_beat;
            } else if (mread4(dm->mf, led.addr, &word) != 4) {
                dm_set_err("Failed to read from 0x%X", led.addr);
                return nullptr;
            }
            last_addr = led.addr;
        }
        const int bit = static_cast<int>((word >> led.s_bit) & 1);
        dm_led_status_t state = bit ? DM_LED_ON : DM_LED_OFF;
        // Example for a heart beat stuck at 1 with a stored bit of 0: the first poll sees a change
        // and reports on with count 0, the next 15 polls count 1 to 15 and still report on, and
        // the following one reaches 16 and reports disabled. One toggle resets the count.
        if (bit != led.old_val) {
            led.no_change_cnt = 0;
        } else {
            ++led.no_change_cnt;
            if (led.is_heart_bit && led.no_change_cnt >= kStalledPolls) state = DM_LED_DISABLED;
        }
        led.old_val = bit;
        dm->status_leds[i] = state;
    }
    return dm->status_leds;
}

// Bit 0 of each mask is port 1, bit 1 port 2 on the paths assembled here. Kinds with their own
// access method are handled in the switch; other adapters fall through to the GMON word.
dm_result_t dm_get_ports_leds(dev_mngr dm, u_int64_t* phy_leds, u_int64_t* log_leds) {
    if (dm_null_args(__func__, dm, phy_leds, log_leds)) return DM_RES_ERR;
    if (!dm->mf) {
        *phy_leds = *log_leds = 0;
        return DM_RES_OK;
    }
    switch (dm->dev_type) {
        case DeviceGorv:
            if (wz_get_port_leds(dm->mf, dm->port_mapping_db.wz_port_mapping_db, phy_leds, log_leds)) {
                dm_set_err("Failed to read leds status");
                return DM_RES_ERR;
            }
            return DM_RES_OK;
        case DeviceKurren: {
            const qk4_err_t rc = qk4_get_port_leds(dm->mf, phy_leds, log_leds);
            if (rc != QK4E_OK) {
                dm_set_err("%s", qk4_err2str(rc));
                return DM_RES_ERR;
            }
            return DM_RES_OK;
        }
        case DeviceBrask: {
            u_int64_t phy = 0, log = 0;
            // Masks are built in locals, so if port 2 fails the caller still receives port 1's
            // bits along with the error.
            for (int port = 1; port <= 2; ++port) {
                brask_icmd_get_link_leds rec;
                const int st = bcif_get_link_leds(dm->cmdifc, port, &rec);
                if (st != BCIF_STATUS_SUCCESS) {
                    dm_set_err("Get port %d link status command failed, status: 0x%x", port, static_cast<unsigned>(st));
                    *phy_leds = phy;
                    *log_leds = log;
                    return DM_RES_ERR;
                }
                phy |= static_cast<u_int64_t>(rec.physical_link) << (port - 1);
                log |= static_cast<u_int64_t>(rec.logical_link) << (port - 1);
            }
            *phy_leds = phy;
            *log_leds = log;
            return DM_RES_OK;
        }
        default:
            break;
    }
    if (!dm_dev_is_hca(dm->dev_type)) {
        dm_set_err("Port leds aren't supported in this device");
        return DM_RES_OP_NOT_SUPP;
    }
    if (dm->gmon_addr == 0) {
        // An adapter without a GMON word has no source for its port LEDs.
        dm_set_err("Port leds aren't supported in this device");
        return DM_RES_OP_NOT_SUPP;
    }
    u_int32_t g = 0;
    if (mread4(dm->mf, dm->gmon_addr, &g) != 4) {
        dm_set_err("Failed to read from qdt device");
        return DM_RES_ERR;
    }
    // Physical and logical bits alternate in the word, so they are regrouped per mask. With g =
    // 0xb0000, bits 16, 17 and 19 are set, giving phy_leds = 1 and log_leds = 3.
    auto bit = [g](u_int32_t b) { return static_cast<u_int64_t>((g >> b) & 1); };
    *phy_leds = bit(kGmonPhy1) | bit(kGmonPhy2) << 1;
    *log_leds = bit(kGmonLog1) | bit(kGmonLog2) << 1;
    return DM_RES_OK;
}
