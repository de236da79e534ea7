// Memory access on Brask devices: the TPT gateway translates an address
// (through a memory key, an MTT pointer, or as a physical address) and the
// PXT gateway moves up to 256 bytes per command between memory and its data
// words. The memory-gateway handle sends every HMO_HCA request of a Brask
// device here.
#ifndef MEMACCESS_BRASK_MEMACCESS_H
#define MEMACCESS_BRASK_MEMACCESS_H

#include <sys/types.h>

#include "memaccess.h"

enum {
    TPT_GW_CTRL = 0xa1d00,
    TPT_GW_STATUS = 0xa1d04,
    TPT_GW_DATA = 0xa1d18,
    TPT_GW_WORDS = 26,
    PXT_GW_CTRL = 0xc2600,
    PXT_GW_STATUS = 0xc2604,
    PXT_GW_DATA = 0xc26ec,
    PXT_GW_DATA_WORD = 5,  // first data word of a transfer
    PXT_GW_MAX_BYTES = 256,
    BRASK_GW_BUSY_POLLS = 21,
    PXT_OP_READ = 1,
    PXT_OP_WRITE = 2
};

// Address types of a TPT request.
enum { TPT_ADDR_MKEY = 0, TPT_ADDR_MTT = 1, TPT_ADDR_PHYS = 2 };
// Access types of a TPT request.
enum { TPT_ACCESS_PXT_READ = 0, TPT_ACCESS_TRANSLATE = 1 };

int get_tpt_addr_type(bool virt, bool mkey_mode);

int brask_hma_command(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data, u_int32_t mkey,
                      u_int64_t mtt_ptr, bool mkey_mode, HmaOpc opcode, u_int64_t* pa);

int brask_hma_command_read(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data,
                           u_int32_t mkey, u_int64_t mtt_ptr, bool mkey_mode);
int brask_hma_command_write(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data,
                            u_int32_t mkey, u_int64_t mtt_ptr, bool mkey_mode);
int brask_hma_command_memset(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int8_t* data,
                             u_int32_t mkey, u_int64_t mtt_ptr, bool mkey_mode);
int brask_hma_command_translate(HcaMemAccess* hma, u_int16_t gvmi, u_int64_t addr, u_int64_t len, u_int32_t mkey,
                                u_int64_t mtt_ptr, bool mkey_mode, u_int64_t* pa);

int brask_lock_gws(HcaMemAccess* hma);
int brask_unlock_gws(HcaMemAccess* hma);
int brask_lock_gw(HcaMemAccess* hma, u_int32_t address);
int brask_unlock_gw(HcaMemAccess* hma, u_int32_t address);

int tpt_gw_write_data(HcaMemAccess* hma, u_int32_t dw_index, u_int32_t dw);
int tpt_gw_read_data(HcaMemAccess* hma, u_int32_t dw_index, u_int32_t* dw);
int pxt_gw_write_data(HcaMemAccess* hma, u_int32_t dw_index, u_int32_t dw);
int pxt_gw_read_data(HcaMemAccess* hma, u_int32_t dw_index, u_int32_t* dw);
int pxt_gw_write_data_block(HcaMemAccess* hma, u_int32_t start_dw_index, u_int32_t* data, int len);
int pxt_gw_read_data_block(HcaMemAccess* hma, u_int32_t start_dw_index, u_int32_t* data, int len);
int write_tpt_gw_params(HcaMemAccess* hma, const u_int32_t* tpt_gw_data);
int write_tpt_gw_addr_params(HcaMemAccess* hma, const u_int32_t* tpt_gw_data);

void set_tpt_gw_params(u_int32_t* tpt_gw_data, int addr_type, int tpt_access_type, u_int16_t gvmi, u_int32_t mkey,
                       u_int64_t mtt_ptr);
void set_tpt_addr_params(u_int32_t* tpt_gw_data, int addr_type, u_int64_t addr, u_int64_t len);

int tpt_gw_activate(HcaMemAccess* hma);
int pxt_gw_activate_non_blocking(HcaMemAccess* hma, u_int32_t opcode, u_int32_t len);
int pxt_gw_wait(HcaMemAccess* hma);
int pxt_gw_activate(HcaMemAccess* hma, u_int32_t opcode, u_int32_t len);

#endif
