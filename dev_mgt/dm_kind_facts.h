// What the device-management library knows of each device kind: its
// capabilities, its GMON status word, its status-LED table, its free-running
// counter, the source of its configured core clock, its thermal-register
// generation and its fan counts. The values are columns of the device table
// (tools_dev_types.h), so a kind's facts stand in one row.
#ifndef DEV_MGT_DM_KIND_FACTS_H
#define DEV_MGT_DM_KIND_FACTS_H

#include "tools_dev_types.h"

// The facts of a kind; kinds outside the table get a row of nothing (no
// capabilities, no counter, no clock).
const dm_kind_facts* dm_kind_facts_of(dm_dev_id_t type);

#endif
