// Opening the embedded register databases.
#include "ydb_dbs.h"

#include "tools_envelope.h"

#include "brask_layouts_db.h"
#include "fenn_layouts_db.h"
#include "gorv_layouts_db.h"
#include "lomar_layouts_db.h"
#include "nrlfw_layouts_db.h"
#include "tools_layouts_db.h"
#include "vexor_b0_layouts_db.h"
#include "vexor_layouts_db.h"
#include "wexo_layouts_db.h"

// Turns each embedded byte array into its text by passing it, with its size, through get_ydb_str
// to tools_envelope_open. Nothing is cached: every call deciphers and decompresses again and gives
// a separate buffer to free. get_ydb_str_by_dev_id picks a getter by device kind; the nrlfw, wexo
// and tools databases have no case there and are reached through their own getters.
char* get_ydb_str(const u_int8_t* db, uint32_t db_size) { return tools_envelope_open(db, db_size); }

char* get_ydb_vexor_str(void) { return get_ydb_str(vexor_layouts_db, vexor_layouts_db_size); }

char* get_ydb_vexor_b0_str(void) { return get_ydb_str(vexor_b0_layouts_db, vexor_b0_layouts_db_size); }

char* get_ydb_fenn_str(void) { return get_ydb_str(fenn_layouts_db, fenn_layouts_db_size); }

char* get_ydb_lomar_str(void) { return get_ydb_str(lomar_layouts_db, lomar_layouts_db_size); }

char* get_ydb_brask_str(void) { return get_ydb_str(brask_layouts_db, brask_layouts_db_size); }

char* get_ydb_gorv_str(void) { return get_ydb_str(gorv_layouts_db, gorv_layouts_db_size); }

char* get_ydb_nrlfw_str(void) { return get_ydb_str(nrlfw_layouts_db, nrlfw_layouts_db_size); }

char* get_ydb_wexo_str(void) { return get_ydb_str(wexo_layouts_db, wexo_layouts_db_size); }

char* get_ydb_tools_str(void) { return get_ydb_str(tools_layouts_db, tools_layouts_db_size); }

char* get_ydb_str_by_dev_id(dm_dev_id_t dev_id) {
    switch (dev_id) {
        case DeviceVexor:
            return get_ydb_vexor_str();
        case DeviceVexorB0:
            return get_ydb_vexor_b0_str();
        case DeviceGorv:
            return get_ydb_gorv_str();
        case DeviceFenn:
            return get_ydb_fenn_str();
        case DeviceBrask:
            return get_ydb_brask_str();
        case DeviceLomar:
            return get_ydb_lomar_str();
        // No envelope is opened here, so errno keeps its former value, whereas a database that
        // fails to open sets it.
        default:
            return NULL;
    }
}
