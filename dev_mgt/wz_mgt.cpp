// The Palisk (Gorv) port map: the ports and module databases in firmware
// memory, the port LEDs they locate, the device manager's port-mapping
// queries, and the CR bit-field access the switch modules share.
#include "wz_mgt.h"

#include <vector>

#include "cr_access.h"
#include "dm_internal.h"

int cr_read_field(mfile* mf, u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t* value) {
    u_int32_t w = 0;
    if (mread4(mf, addr, &w) != 4) return 1;
    *value = bf_get(w, start, len);
    return 0;
}

int cr_write_field(mfile* mf, u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t value) {
    u_int32_t w = 0;
    if (mread4(mf, addr, &w) != 4) return 1;
    return mwrite4(mf, addr, bf_put(w, start, len, value)) == 4 ? 0 : 1;
}

namespace {

// The word that gives the ports database's start in firmware memory.
constexpr u_int32_t kPortsDbStart = 0x6001c;
constexpr u_int32_t kPortsEntryWords = 8;  // 256 bits
// The module database lies at a fixed address of firmware memory.
constexpr u_int32_t kModuleDb = 0x65768;
constexpr u_int32_t kModuleEntryWords = 32;  // 1024 bits
constexpr u_int32_t kLedBlock = 0xf00dc;
constexpr u_int32_t kLedBlockWords = 9;

// Bit b of a block read as words: bit b mod 32 of word b / 32.
u_int32_t bit_of(const std::vector<u_int32_t>& words, u_int32_t b) {
    return b / 32 < words.size() ? (words[b / 32] >> (b % 32)) & 1 : 0;
}

bool read_words(mfile* mf, u_int32_t addr, std::vector<u_int32_t>* out, u_int32_t n) {
    out->assign(n, 0);
    const int bytes = static_cast<int>(n * 4);
    return mread4_block(mf, addr, out->data(), bytes) == bytes;
}

}  // namespace

int wz_get_port_mapping(mfile* mf, wz_port_mapping_entry* ports) {
    if (dm_null_args(__func__, mf, ports)) return 1;
    u_int32_t start = 0;
    std::vector<u_int32_t> db;
    if (mread4(mf, kPortsDbStart, &start) != 4 || !read_words(mf, start, &db, WZ_PORT_MAP_ENTRIES * kPortsEntryWords)) {
        dm_set_err("Failed to read ports db start address");
        return 1;
    }
    for (u_int32_t i = 0; i < WZ_PORT_MAP_ENTRIES; ++i) {
        const u_int32_t* e = &db[i * kPortsEntryWords];
        wz_port_mapping_entry& p = ports[i];
        p.port_type = static_cast<int>(bf_get(e[0], 0, 4));
        p.swid = static_cast<int>(bf_get(e[0], 9, 4));
        if (p.port_type == DM_PORT_IB) {
            p.port_num = static_cast<int>(bf_get(e[4], 0, 7));
        } else if (p.port_type == DM_PORT_ETH) {
            p.port_num = static_cast<int>(bf_get(e[6], 0, 16));
        }
    }
    std::vector<u_int32_t> mods;
    if (!read_words(mf, kModuleDb, &mods, WZ_MODULE_ENTRIES * kModuleEntryWords)) {
        dm_set_err("Failed to read module DB");
        return 1;
    }
    for (u_int32_t m = 0; m < WZ_MODULE_ENTRIES; ++m) {
        const u_int32_t* e = &mods[m * kModuleEntryWords];
        const u_int32_t local = bf_get(e[3], 0, 7);
        if (local >= WZ_PORT_MAP_ENTRIES) continue;
        ports[local].phy_led_offs = static_cast<int>(bf_get(e[0], 8, 8));
        ports[local].log_led_offs = static_cast<int>(bf_get(e[0], 0, 8));
    }
    return 0;
}

int wz_get_port_leds(mfile* mf, const wz_port_mapping_entry* ports, u_int64_t* phy_leds, u_int64_t* log_leds) {
    if (dm_null_args(__func__, mf, ports, phy_leds, log_leds)) return 1;
    std::vector<u_int32_t> leds;
    if (!read_words(mf, kLedBlock, &leds, kLedBlockWords)) {
        dm_set_err("Failed to read the port led status");
        return 1;
    }
    // One mask bit per port-map entry; entry 64 has no bit of its own and is left out.
    for (u_int32_t i = 0; i < 64; ++i) {
        const u_int64_t bit = 1ull << i;
        *phy_leds = (*phy_leds & ~bit) | (static_cast<u_int64_t>(bit_of(leds, ports[i].phy_led_offs)) << i);
        *log_leds = (*log_leds & ~bit) | (static_cast<u_int64_t>(bit_of(leds, ports[i].log_led_offs)) << i);
    }
    return 0;
}

dm_result_t dm_refresh_port_mapping(dev_mngr dm) {
    if (dm_null_args(__func__, dm)) return DM_RES_ERR;
    if (!dm->mf || dm->dev_type != DeviceGorv) return DM_RES_OK;
    return wz_get_port_mapping(dm->mf, dm->port_mapping_db.wz_port_mapping_db) ? DM_RES_QDT_ERR : DM_RES_OK;
}

dm_result_t dm_get_port_mapping(dev_mngr dm, int local_port, int* port_type, int* port_num) {
    if (dm_null_args(__func__, dm, port_type, port_num)) return DM_RES_ERR;
    if (!dm->mf) {
        *port_type = dm_sim_rand(dm) % 4;
        *port_num = dm_sim_rand(dm) % 64;
        return DM_RES_OK;
    }
    if (dm->dev_type != DeviceGorv) {
        dm_set_err("Port mapping isn't supported in this device");
        return DM_RES_OP_NOT_SUPP;
    }
    if (local_port < 1 || local_port > 64) {
        dm_set_err("local port number out of range %d", local_port);
        return DM_RES_ERR;
    }
    const wz_port_mapping_entry& e = dm->port_mapping_db.wz_port_mapping_db[local_port];
    *port_type = e.port_type;
    *port_num = e.port_num;
    return DM_RES_OK;
}
