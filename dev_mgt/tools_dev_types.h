// Identification of an open device by its hardware-id register, and the
// device table's queries (the table itself is in dev_types/dev_table.h).
#ifndef DEV_MGT_TOOLS_DEV_TYPES_H
#define DEV_MGT_TOOLS_DEV_TYPES_H

#include <sys/types.h>

#include "dev_table.h"
#include "dvio.h"

int dm_get_device_id(mfile* mf, dm_dev_id_t* ptr_dm_dev_id, u_int32_t* ptr_hw_dev_id, u_int32_t* ptr_hw_rev);
int dm_get_device_id_offline(u_int32_t devid, u_int32_t chip_rev, dm_dev_id_t* ptr_dev_type);
const char* dm_dev_type2str(dm_dev_id_t type);
const char* dm_dev_type2str_ext(dm_dev_id_t type);
int dm_get_hw_ports_num(dm_dev_id_t type);
int dm_dev_is_hca(dm_dev_id_t type);
int dm_dev_is_switch(dm_dev_id_t type);
int dm_dev_is_bridge(dm_dev_id_t type);
u_int32_t dm_get_hw_dev_id(dm_dev_id_t type);
u_int32_t dm_get_hw_rev_id(dm_dev_id_t type);

#endif
