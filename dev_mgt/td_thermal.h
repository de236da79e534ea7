// The thermal library: the on-chip thermal diodes of adapters and switches
// from Vexor on. Reading (current value, minimum, maximum, threshold,
// activity and shutdown settings), the per-kind temperature formulas and
// their calibrated forms, the control operations (data source, activation,
// PLL, thresholds, valid bit) with the inverse formulas, and the fused
// calibration values. Brask diodes are A2D measurement blocks, handled by
// the same interface.
//
// Results are td_result_t codes; the reason of the last failure is in
// td_err_str (process-wide). The library is single-threaded.
#ifndef DEV_MGT_TD_THERMAL_H
#define DEV_MGT_TD_THERMAL_H

#include <sys/types.h>

#include "dvio.h"
#include "tools_dev_types.h"

typedef enum td_diode_id {
    TD_ALL_DIODES = -1,
    TD_IB1 = 0,
    TD_IB2 = 1,
    TD_TGU = 2,
    TD_MISC = 3,  // "yu"
    TD_CLUSTER1 = 4,
    TD_CLUSTER2 = 5,
    TD_CLUSTER4 = 6,
    TD_CLUSTER8 = 7,
    TD_S0PE = 8,
    TD_S0PI = 9,
    TD_S1PE = 10,
    TD_S1PI = 11,
    TD_IOP = 12,
    TD_IOPX = 13,
    _TD_NUM_DIODES = 14
} td_diode_id_t;

typedef enum td_probe_tgt {
    TD_TEMP = 0,
    TD_REFCM = 1,
    TD_VDD_CORE0 = 2,
    TD_VSS_CORE0 = 3,
    TD_VDD_CORE1 = 4,
    TD_VSS_CORE1 = 5,
    TD_VDD_SERDES = 6,
    TD_VSS_SERDES = 7
} td_probe_tgt_t;

typedef enum td_result {
    TDW_DEVICE_NOTSUPPORTS = -2,
    TDW_UNSUPPORTED = -1,
    TD_SUCCESS = 0,
    TDE_INV_ARG = 1,
    TDE_CR = 2
} td_result_t;

typedef enum td_result_read_fusing {
    TDW_RF_NO_FUSE_VAL = -2,  // a fuse is not programmed
    TDW_RF_DELTA = -1,        // a calibration failed the plausibility check and was dropped
    TD_RF_SUCCESS = 0,
    TDE_RF_FAILURE = 1,
    TDE_RF_DEVICE_NOT_SUPPORTED = 2
} td_result_read_fusing;

typedef enum td_dr {
    TDW_DR_DEVICE_NOTSUPPORTS = -2,
    TDW_DR_UNSUPPORTED = -1,
    TD_DR_VALID = 0,
    TD_DR_NOT_VALID = 1,
    TDE_DR_INV_ARG = 2,
    TDE_DR_CR = 3
} td_dr_t;

// Formula types, combinable: which results a conversion may give.
enum {
    TD_TEMP_GENERIC = 1,
    TD_TEMP_CALIBRATED = 2,
    TD_TEMP_HYBRID = 4,
    TD_TEMP_ADAPTIVE = 8,
    TD_TEMP_MAIN = TD_TEMP_GENERIC | TD_TEMP_CALIBRATED | TD_TEMP_HYBRID,
    TD_TEMP_ALL = TD_TEMP_MAIN | TD_TEMP_ADAPTIVE
};

// One diode reading.
typedef struct td_data {
    td_diode_id_t id;
    int data_valid;
    int data;  // degrees, or a voltage code in voltage mode
    int max_data;
    int min_data;
    int threshold;  // 0: none
    u_int8_t thresh_en;
    u_int8_t shutdown_en;
    u_int8_t active;
    u_int8_t calibrated;  // 2 when the calibrated formula applied
    u_int8_t accuracy;    // always 0
    td_probe_tgt_t src;
    int generic_temp;
    int calib_temp;
    int hybrid_temp;
    int adaptive_temp;
    u_int8_t valid_fields;  // TD_TEMP_* bits of the valid results
} td_data;

typedef struct td_device_t_ {
    mfile* mf;  // borrowed; null for a handle of td_opend_manual
    dm_dev_id_t device_kind;
    u_int32_t chip_rev;
    u_int16_t fuse25[_TD_NUM_DIODES];  // fused raw code at 25 degrees; 0: not fused
    u_int16_t fuse70[_TD_NUM_DIODES];  // fused raw code at 70 degrees; 0: not fused
    td_data* allocated;                // buffer of the last td_diode_read
} td_device_t_, *td_device_t;

// Reason of the last failure (100 characters, "General error" at start).
extern char td_err_str[100];

// Clock select of new-generation diodes: 0 chooses it automatically, 1
// forces select 1, any other value select 5. Applies to every handle.
extern u_int8_t td_clock_sel;

td_device_t td_opend(mfile* mf);
td_device_t td_opend_manual(dm_dev_id_t kind);
void td_closed(td_device_t* dev);

int td_get_diode_cnt(td_device_t dev, td_diode_id_t id);
int td_get_diode_cnt_noqdt(dm_dev_id_t kind, td_diode_id_t id);
td_data* td_diode_read(td_device_t dev, td_diode_id_t id, int* num_read, int ignore_fusing);
const char* td_diode_id2str(td_device_t dev, td_diode_id_t id);
const char* td_err2str(td_result_t res);

td_result_t td_select_data_src(td_device_t dev, td_diode_id_t id, td_probe_tgt_t src);
// `value` in degrees, or in volts when the diode measures a voltage.
td_result_t td_enable_threshold(td_device_t dev, td_diode_id_t id, float value, int shutdown_en);
td_result_t td_disable_threshold(td_device_t dev, td_diode_id_t id);
td_result_t td_diode_activate(td_device_t dev, td_diode_id_t id);
td_result_t td_activate_pll(td_device_t dev, td_diode_id_t id);
td_result_t td_check_valid_bit(td_device_t dev, td_diode_id_t id);
td_dr_t td_check_dr(td_device_t dev, td_diode_id_t id);
td_result_t td_minmax_reset(td_device_t dev, td_diode_id_t id);
td_result_read_fusing td_check_fusing(td_device_t dev);

// The formulas: raw code to degrees (truncated toward zero; `*valid` 0 when
// none of `types` applies) and degrees to raw code.
int _calc_temp_from_value(td_device_t dev, td_diode_id_t id, u_int32_t raw, int types, int* valid);
u_int32_t _calc_raw_temp(td_device_t dev, td_diode_id_t id, double deg, int types);

#endif
