// Brask thermal diodes: each an A2D measurement block of 32 bytes in CR
// space (yu 0xf0080, iop 0xd3c60, iopx 0xcb760), read and written whole.
// The thermal library hands every Brask request to these operations; their
// results, records and texts are the library's.
#ifndef DEV_MGT_THERM_BRASK_H
#define DEV_MGT_THERM_BRASK_H

#include "td_thermal.h"

// 1 and the block's address, or 0 and 0xffffffff for a diode without one.
int get_brask_diode(td_diode_id_t id, u_int32_t* addr);
int brask_get_diode_cnt(td_device_t dev, td_diode_id_t id);
td_data* brask_diode_read(td_device_t dev, td_diode_id_t id, int* num_read, int ignore_fusing);
td_result_t diode_readinto(td_device_t dev, td_diode_id_t id, int ignore_fusing, td_data* rec);
td_result_t brask_select_data_src(td_device_t dev, td_diode_id_t id, td_probe_tgt_t src);
td_result_t brask_diode_activate(td_device_t dev, td_diode_id_t id);
td_result_t brask_enable_threshold(td_device_t dev, td_diode_id_t id, float value, int shutdown_en);
td_result_t brask_disable_threshold(td_device_t dev, td_diode_id_t id);
td_result_t brask_check_valid_bit(td_device_t dev, td_diode_id_t id);
td_result_t brask_activate_pll(td_device_t dev, td_diode_id_t id);
td_result_t brask_minmax_reset(td_device_t dev, td_diode_id_t id);
td_result_read_fusing _read_fusing_brask(td_device_t dev);
td_result_t helper_set_temp_flags(td_device_t dev, td_diode_id_t id, int val);

#endif
