// The Skelda IV switch module (device kind Kurren): port LEDs, the map
// from hardware ports to switch core (SNN) and InfiniBand port, the unicast
// and multicast forwarding tables through the FDB gateways, the SL-to-VL
// tables through the SL2VL gateways, and the four thermal diodes with their
// PLLs. Every operation takes the open device first and returns a qk4_err_t.
#ifndef DEV_MGT_QK4_MGT_H
#define DEV_MGT_QK4_MGT_H

#include <sys/types.h>

#include "dvio.h"

typedef enum qk4_err_t {
    QK4E_OK = 0,
    QK4E_BAD_PARAM = 1,
    QK4E_NOT_IMPLEMENTED = 2,
    QK4E_CR_ERROR = 3,
    QK4E_GW_LOCKED = 4,
    QK4E_GW_TIMEOUT = 5,
    QK4E_BAD_SNN = 6,
    QK4E_BAD_PORT = 7,
    QK4E_BAD_FW_CONF = 8,
    QK4E_MULTI_SNN_NOT_SUPPORTED = 9,
    QK4E_LAST = 10
} qk4_err_t;

typedef enum qk4_cr_data_t {
    QK4CRA_PORTS_DB_BASE_ADDR = 0x60068,
    QK4CRA_PORTS_DB_SIZE_ADDR = 0x6006c,
    QK4CRA_MC_FDB_GW = 0xb0ca0,
    QK4CRA_UC_FDB_GW = 0xb0d20,
    QK4CRS_FDB_GW = 16,
    QK4CRA_SL2VL_GW = 0xb0b00,
    QK4CRS_SL2VL_GW = 32,
    QK4CRA_PORT_LEDS = 0xf00f4,
    QK4CRA_PLL_CLUSTER1 = 0xb780,
    QK4CRA_PLL_CLUSTER4 = 0x23780,
    QK4CRA_TGU_TERMAL_DIODE = 0xf39b0,
    QK4CRA_MISC_TERMAL_DIODE = 0xf02c0,
    QK4CRO_TD_IN_PLL = 48
} qk4_cr_data_t;

enum {
    QK4_MAX_SNN = 6,
    QK4_NUM_PORTS = 36,     // external ports 1 to 36
    QK4_NUM_HW_PORTS = 37,  // hardware ports 0 to 36
    QK4_NUM_SL = 16,
    QK4_NUM_DIODES = 4
};

typedef struct term_diode_data {
    float temperature;
    int raw_temperature;
    float threshold;
    const char* name;
    u_int8_t thresh_en;
    u_int32_t shutdown_en;
    u_int8_t active;
} term_diode_data;

const char* qk4_err2str(int code);

qk4_err_t qk4_get_snn_num(mfile* mf, u_int32_t* snn_num);
qk4_err_t qk4_get_ports_per_snn(mfile* mf, u_int32_t* nums);
qk4_err_t qk4_portmap_ib2hw(mfile* mf, u_int32_t snn, u_int32_t ib_port, u_int32_t* hw_port);
qk4_err_t qk4_portmap_hw2ib(mfile* mf, u_int32_t hw_port, u_int32_t* snn, u_int32_t* ib_port);
qk4_err_t qk4_get_port_leds(mfile* mf, u_int64_t* phys_up, u_int64_t* log_up);

// `mc_uc` 1 multicast, 0 unicast; `rw` 1 read, 0 write.
qk4_err_t qk4_op_fdb_block(mfile* mf, int mc_uc, int rw, u_int32_t snn, u_int32_t base_lid, u_int64_t* gw_data);
qk4_err_t qk4_set_mcfdb_entry(mfile* mf, u_int32_t snn, u_int32_t base_lid, u_int64_t* mc_entry);
qk4_err_t qk4_get_mcfdb_entry(mfile* mf, u_int32_t snn, u_int32_t base_lid, u_int64_t* mc_entry);
// `block_size` LIDs from `base_lid`, a multiple of 4; one hardware port (0
// to 63) per LID.
qk4_err_t qk4_set_ucfdb_block(mfile* mf, u_int32_t snn, u_int32_t base_lid, u_int32_t block_size, u_int8_t* hw_ports);
qk4_err_t qk4_get_ucfdb_block(mfile* mf, u_int32_t snn, u_int32_t base_lid, u_int32_t block_size, u_int8_t* hw_ports);

// `vls`: one VL (0 to 15) per destination hardware port, QK4_NUM_HW_PORTS of them.
qk4_err_t qk4_sl2vl(mfile* mf, int rw, u_int32_t sl, u_int32_t hw_port, u_int8_t* vls, int is_first, int is_last);
qk4_err_t qk4_set_sl2vl(mfile* mf, u_int32_t sl, u_int32_t s_port, u_int8_t* ports_vl);
qk4_err_t qk4_get_sl2vl(mfile* mf, u_int32_t sl, u_int32_t s_port, u_int8_t* ports_vl);
// `vls`: one VL per SL, QK4_NUM_SL of them.
qk4_err_t qk4_set_sl2vl_per_port(mfile* mf, u_int32_t s_port, u_int32_t d_port, u_int8_t* vls);
qk4_err_t qk4_get_sl2vl_per_port(mfile* mf, u_int32_t s_port, u_int32_t d_port, u_int8_t* vls);
qk4_err_t qk4_set_sl2vl_all_ports(mfile* mf, u_int8_t* vls);

// In the order cluster_1, cluster_4, yu, tgu.
qk4_err_t qk4_term_diode_get(mfile* mf, term_diode_data arr[QK4_NUM_DIODES]);
qk4_err_t qk4_term_diode_activate_plls(mfile* mf);

#endif
