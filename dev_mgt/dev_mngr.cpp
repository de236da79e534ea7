// The device manager: opening a manager on a device or as a simulator,
// closing it, the capability queries, the result texts and the simulator's
// generator.
#include "dev_mngr.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dm_internal.h"
#include "dm_time.h"
#include "nrl_cif.h"

char dm_err_str[DM_ERR_STR_LEN];

// Longer texts are cut to fit DM_ERR_STR_LEN, terminator included. The text is formatted straight
// into dm_err_str, so no argument may point into that buffer.
void dm_set_err(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dm_err_str, sizeof dm_err_str, fmt, ap);
    va_end(ap);
}

// Sets the text and returns the matching code, so a caller can fail in one return statement.
dm_result_t dm_qdt_err() {
    dm_set_err("Failed to read from qdt device");
    return DM_RES_QDT_ERR;
}

namespace {

// splitmix64: each handle draws from its own sequence, so a simulator
// leaves the process's rand() alone.
u_int64_t next_u64(u_int64_t* state) {
    // The state only advances by an odd constant, so it passes through every 64-bit value before
    // repeating, whatever the seed. The mixing below works on a copy and never feeds back.
    u_int64_t z = (*state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

u_int64_t time_seed(const void* handle) {
    // Counts the opens, so two handles made within one clock tick at a reused address still get
    // different seeds. Each open shifts the seed by 2^40, about 18 minutes in nanoseconds.
    static u_int64_t opened = 0;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<u_int64_t>(ts.tv_sec) * 1000000000ull + static_cast<u_int64_t>(ts.tv_nsec) + (++opened << 40) +
           reinterpret_cast<uintptr_t>(handle);
}

// Closes a manager that failed to open; null for the caller to return.
dev_mngr abandon(dev_mngr dm) {
    dm_close(dm);
    return nullptr;
}

}  // namespace

// Dropping 33 bits leaves 31, so the int is never negative and a caller's % 100 yields 0 to 99.
int dm_sim_rand(dev_mngr dm) { return static_cast<int>(next_u64(&dm->rng_state) >> 33); }

dev_mngr dm_open_sim(dm_dev_id_t dev_type) {
    // Zeroed memory is what lets dm_close take a half-built handle: owned members not yet opened
    // are null.
    auto* dm = static_cast<dev_mngr>(calloc(1, sizeof(dev_mngr_t)));
    if (!dm) {
        dm_set_err("Failed to allocate memory for dev_mng");
        return nullptr;
    }
    dm->rng_state = time_seed(dm);
    const dm_kind_facts* k = dm_kind_facts_of(dev_type);
    dm->mf = nullptr;
    dm->dev_type = dev_type;
    dm->cap_mask = k->caps;
    dm->gmon_addr = k->gmon_addr;
    dm->sts_leds_db = dm_sts_leds_of(k->sts_leds, &dm->sts_leds_db_len);
    if (dm->cap_mask & DM_CAP_THERM) {
        dm->temp_dev = td_opend_manual(dev_type);
        if (!dm->temp_dev) {
            dm_set_err("Failed to initialize the thermal device");
            return abandon(dm);
        }
    }
    dm->last_ts = dm_now_us();
    return dm;
}

dev_mngr dm_open(mfile* mf) {
    dm_dev_id_t kind = DeviceEndMarker;
    u_int32_t hw_id = 0, rev = 0;
    // The null test comes first, so the id query never gets a null device.
    if (!mf || dm_get_device_id(mf, &kind, &hw_id, &rev)) {
        dm_set_err("Failed to get device type");
        return nullptr;
    }
    // A real handle starts as a simulator of the same kind, which fills in the capability mask,
    // LED table and seed. Setting mf afterwards turns it into a device handle, and has to precede
    // the queries below that take dm.
    dev_mngr dm = dm_open_sim(kind);
    if (!dm) return nullptr;
    dm->mf = mf;
    dm->hw_dev_id = hw_id;
    dm->hw_rev = rev;
    if (kind == DeviceBrask) {
        dm->cmdifc = bcif_open(mf);
        if (!dm->cmdifc) {
            dm_set_err("Failed to initialize the command interface: %s", bcif_get_last_err());
            return abandon(dm);
        }
    }
    // A failed port map does not stop the open. A text in dm_err_str is thus no sign of failure;
    // test the returned handle.
    if ((dm->cap_mask & DM_CAP_PORT_LEDS) && dm_refresh_port_mapping(dm) != DM_RES_OK) {
        dm_set_err("Failed to read the port mapping");
    }
    if (dm->cap_mask & DM_CAP_THERM) {
        // The simulator's thermal device must be closed before its pointer is overwritten, or it
        // would leak.
        td_closed(&dm->temp_dev);
        dm->temp_dev = td_opend(mf);
        if (!dm->temp_dev) {
            dm_set_err("Failed to initialize the thermal device: %s", td_err_str);
            return abandon(dm);
        }
        int n = 0;
        const td_data* recs = td_diode_read(dm->temp_dev, TD_ALL_DIODES, &n, 0);
        if (!recs) {
            dm_set_err("Failed to get diodes data: %s", td_err_str);
            return abandon(dm);
        }
        // With no diodes one record is still allocated, because calloc of size 0 may return null
        // and would look like a lack of memory.
        dm->static_diode_data = static_cast<td_data*>(calloc(n > 0 ? static_cast<size_t>(n) : 1u, sizeof(td_data)));
        if (!dm->static_diode_data) {
            dm_set_err("Failed to allocate memory for diodes static data");
            return abandon(dm);
        }
        memcpy(dm->static_diode_data, recs, static_cast<size_t>(n) * sizeof(td_data));
        dm->num_of_diodes = n;
    }
    if (dm->cap_mask & DM_CAP_FANS) {
        dm->fan_dev = fan_opend(mf);
        if (!dm->fan_dev) {
            dm_set_err("Failed to initialize the fans device");
            return abandon(dm);
        }
    }
    return dm;
}

// Accepts null and handles that failed halfway through opening. mf and the LED table are borrowed
// and stay as they are, so closing mf remains the caller's task.
dm_result_t dm_close(dev_mngr dm) {
    if (!dm) return DM_RES_OK;
    td_closed(&dm->temp_dev);
    free(dm->static_diode_data);
    if (dm->fan_dev) fan_closed(dm->fan_dev);
    if (dm->cmdifc) bcif_close(dm->cmdifc);
    free(dm);
    return DM_RES_OK;
}

dm_result_t dm_get_dev_cap(dev_mngr dm, u_int32_t* mask) {
    if (dm_null_args(__func__, dm, mask)) return DM_RES_ERR;
    *mask = dm->cap_mask;
    return DM_RES_OK;
}

dm_result_t dm_get_ports_num(dev_mngr dm, int* ports) {
    if (dm_null_args(__func__, dm, ports)) return DM_RES_ERR;
    *ports = dm_get_hw_ports_num(dm->dev_type);
    // The 0 has already been stored in *ports when the error is returned.
    if (*ports == 0) {
        dm_set_err("The device has no ports");
        return DM_RES_ERR;
    }
    return DM_RES_OK;
}

const char* dm_result_t2str(dm_result_t res) {
    switch (res) {
        case DM_RES_OK:
            return "Ok";
        case DM_RES_ERR:
            return "GeneralError";
        case DM_RES_MEM_ERR:
            return "MemError";
        case DM_RES_OP_NOT_SUPP:
            return "OperationNotSupportError";
        case DM_RES_QDT_ERR:
            return "QdtAccessError";
        case DM_RES_THERM_ERR:
            return "ThermalError";
        case DM_RES_FANS_ERR:
            return "FansError";
    }
    // Reached by values outside the enum. The results are string literals and must not be freed.
    return "GeneralError";
}
