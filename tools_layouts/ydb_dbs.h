// The register databases built into the programs: one per device
// generation and one of the tool's own queue-entry layouts. Each is stored
// as an envelope (xz-compressed XML, enciphered with AES-256-CBC under the
// build's default key) and opened into a new NUL-terminated text, which the
// caller loads with db_load_from_str and releases with free.
#ifndef TOOLS_LAYOUTS_YDB_DBS_H
#define TOOLS_LAYOUTS_YDB_DBS_H

#include <stdint.h>
#include <sys/types.h>

#include "tools_dev_types.h"

// Opens db_size bytes of an envelope. Returns the text as a new string, or
// null when the envelope does not open or memory runs out.
char* get_ydb_str(const u_int8_t* db, uint32_t db_size);

char* get_ydb_vexor_str(void);
char* get_ydb_vexor_b0_str(void);
char* get_ydb_fenn_str(void);
char* get_ydb_lomar_str(void);
char* get_ydb_brask_str(void);
char* get_ydb_gorv_str(void);
char* get_ydb_nrlfw_str(void);
char* get_ydb_wexo_str(void);
char* get_ydb_tools_str(void);

// The device database of a device kind: Vexor, Vexor B0, Gorv, Fenn, Brask
// and Lomar have one; every other kind gives null.
char* get_ydb_str_by_dev_id(dm_dev_id_t dev_id);

#endif  // TOOLS_LAYOUTS_YDB_DBS_H
