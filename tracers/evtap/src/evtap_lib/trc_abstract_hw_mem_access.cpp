// Host-memory set-up of MEM mode: learns the buffer's size (and, for fx, its
// address) from the tracer's registers and prepares one way to read it:
// through the memory gateway (outbound gateway or a direct host-memory
// path), or, for VMEM, a buffer of this process registered with libibverbs
// that the nrl tracer writes into through the region's key.
#include <dlfcn.h>
#include <infiniband/verbs.h>

#include <cstdlib>
#include <cstring>

#include "trc_abstract_hw_internal.h"
#include "trc_qdt.h"
#include "trc_utils.h"

namespace {

// The VMEM buffer: 2 MiB of events, page aligned inside its allocation.
constexpr uint32_t trc_vmem_events = 0x40000;
constexpr size_t trc_vmem_alloc = 0x201000;
constexpr uintptr_t trc_vmem_align = 4096;
constexpr uint32_t trc_vmem_page_number = 9;  // 4096 << 9 bytes
constexpr int trc_vmem_access = IBV_ACCESS_LOCAL_WRITE;
// An InfiniBand device name longer than this does not fit the name buffer.
constexpr size_t trc_ib_name_max = 15;
constexpr const char* trc_ibverbs_lib = "libibverbs.so.1";
// The address-phase machine of the nrl tracer: reset value of the low three
// bits of its word (state 0, write enable 1) and the state it hangs in.
constexpr uint32_t trc_addr_ps_reset = 0x4;
constexpr uint32_t trc_addr_ps_mask = 0x7;
constexpr uint32_t trc_addr_ps_stuck = 3;
constexpr uint32_t trc_invalid_mkey = 0xFFFFFFFFu;

trc_return_code trc_read_reg(trc_abstract_hw_t* hw, const trc_hw_register& reg, uint32_t* v) {
    return trc_qdt_read_register(hw->qdt_dev, reg, v) == TRC_RET_OK ? TRC_RET_OK : TRC_RET_GENERAL_ERR;
}

// Buffer size and address of the gateway methods (steps 1 to 3).
trc_return_code trc_gw_buffer_geometry(trc_abstract_hw_t* hw, trc_hw_family fam, uint32_t* mkey) {
    const trc_hw_layout& l = hw->hw_layout;
    uint32_t v = 0;
    switch (fam) {
        case TRC_HW_FX:
        case TRC_HW_QK4:
            if (trc_read_reg(hw, l.trc_buffer_size, &v) != TRC_RET_OK) {
                return TRC_RET_GENERAL_ERR;
            }
            hw->kernel_buf_size = v < 32 ? hw->chunk_size << v : 0;
            break;
        case TRC_HW_VQ:
            if (trc_read_reg(hw, l.cfg_trc_max_page_num, &v) != TRC_RET_OK) {
                return TRC_RET_GENERAL_ERR;
            }
            hw->kernel_buf_size = (4096u / hw->chunk_size) * (v + 1u);
            break;
        case TRC_HW_WZ:
        case TRC_HW_NRL:
            if (trc_read_reg(hw, l.page_number, &v) != TRC_RET_OK) {
                return TRC_RET_GENERAL_ERR;
            }
            hw->kernel_buf_size = (4096u << v) / 8u;
            break;
        default:
            break;
    }
    hw->trc_base_addr = 0;
    if (fam == TRC_HW_FX) {
        uint32_t lsb = 0;
        uint32_t msb = 0;
        if (trc_read_reg(hw, l.trc_base_addr_lsb, &lsb) != TRC_RET_OK ||
            trc_read_reg(hw, l.trc_base_addr_msb, &msb) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
        if (lsb == 0 && msb == 0) {
            trc_set_err_msg("Kernel buffer address wasn't initialized by FW, check FW status");
            return TRC_RET_GENERAL_ERR;
        }
        hw->trc_base_addr =
            (static_cast<uint64_t>(msb) << 32) | (static_cast<uint64_t>(lsb) << l.trc_base_addr_lsb.start_bit);
    }
    if (fam == TRC_HW_NRL) {
        if (trc_read_reg(hw, l.tracer_key, mkey) != TRC_RET_OK) {
            return TRC_RET_GENERAL_ERR;
        }
        if (*mkey == trc_invalid_mkey) {
            trc_set_err_msg("Tracer buffer isn't allocated/configured (invalid mkey = 0x%x)", trc_invalid_mkey);
            return TRC_RET_GENERAL_ERR;
        }
    }
    return TRC_RET_OK;
}

// The translation table of the buffer, for the families whose tracer writes
// it through one (qk4, vq, wz).
trc_return_code trc_tlb_address(trc_abstract_hw_t* hw, uint64_t* addr) {
    const trc_hw_layout& l = hw->hw_layout;
    uint32_t msb = 0;
    uint32_t lsb = 0;
    if (trc_read_reg(hw, l.cfg_trc_tlb_start_addr_msb, &msb) != TRC_RET_OK ||
        trc_read_reg(hw, l.cfg_trc_tlb_start_addr_lsb, &lsb) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    *addr = (static_cast<uint64_t>(msb) << 32) | (static_cast<uint64_t>(lsb) << l.cfg_trc_tlb_start_addr_lsb.start_bit);
    return TRC_RET_OK;
}

trc_return_code trc_init_gw_mem_access(trc_abstract_hw_t* hw, trc_mem_access_enum mem_access) {
    const trc_hw_family fam = trc_hw_family_of(hw->vtx_dev_type);
    uint32_t mkey = 0;
    if (trc_gw_buffer_geometry(hw, fam, &mkey) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    HmaOpenOpt open_mode;
    switch (mem_access) {
        case TRC_MEM_ACCESS_OBGW_DEV:
            open_mode = HMO_HCA;
            break;
        case TRC_MEM_ACCESS_MEM_DEV:
            open_mode = HMO_MEM;
            break;
        case TRC_MEM_ACCESS_DMEM_DEV:
            open_mode = HMO_DMEM;
            break;
        case TRC_MEM_ACCESS_FMEM_DEV:
            open_mode = HMO_FMEM;
            break;
        default:
            trc_set_err_msg("Unsupported/Unknown memory access method: %s", TRC_MEM_access_str(mem_access));
            return TRC_RET_GENERAL_ERR;
    }
    const int rc = hma_opend(&hw->hma, hw->qdt_dev, open_mode);
    if (rc != HME_OK) {
        hw->hma = nullptr;
        trc_set_err_msg("Failed to initialize the memory access module, Reason: %s", hma_err2str(rc));
        return TRC_RET_GENERAL_ERR;
    }
    const uint64_t bytes = static_cast<uint64_t>(hw->kernel_buf_size) * 8u;
    if (fam == TRC_HW_NRL) {
        // The nrl buffer is the virtual range from 0 of the tracer's key,
        // whichever way it is read: the direct paths translate it through
        // the key too, page by page, to find the host pages.
        hma_set_opt(hw->hma, HMO_VIRTUAL, 1);
        hma_set_opt(hw->hma, HMO_MKEY_MODE, 1);
        hma_set_opt(hw->hma, HMO_MKEY, mkey);
    }
    if (mem_access == TRC_MEM_ACCESS_OBGW_DEV) {
        switch (fam) {
            case TRC_HW_FX:
                hma_set_opt(hw->hma, HMO_ATC_REQ, 1);
                return TRC_RET_OK;
            case TRC_HW_NRL:
                return TRC_RET_OK;
            default: {
                uint64_t tlb = 0;
                if (trc_tlb_address(hw, &tlb) != TRC_RET_OK) {
                    return TRC_RET_GENERAL_ERR;
                }
                hma_set_opt(hw->hma, HMO_VIRTUAL, 1);
                if (hma_init_table_tlb(hw->hma, tlb, bytes) != HME_OK) {
                    trc_set_err_msg("Failed to initialize the memoty access TLB");
                    return TRC_RET_GENERAL_ERR;
                }
                return TRC_RET_OK;
            }
        }
    }
    int table_rc;
    if (fam == TRC_HW_FX) {
        hma_set_opt(hw->hma, HMO_ATC_REQ, 1);
        table_rc = hma_init_table(hw->hma, hw->trc_base_addr, bytes);
    } else if (fam == TRC_HW_NRL) {
        table_rc = hma_init_table(hw->hma, 0, bytes);
    } else {
        trc_set_err_msg("Direct Host Memory access isn't supported in: %s", trc_vtx_device_str(hw->vtx_dev_type));
        return TRC_RET_GENERAL_ERR;
    }
    if (table_rc != HME_OK) {
        trc_set_err_msg("Failed to initialize the memory access TABLE");
        return TRC_RET_GENERAL_ERR;
    }
    return TRC_RET_OK;
}

// Stops the nrl tracer's writing into a buffer that is not (or no longer)
// there; the failure's text stands unless parking fails too.
trc_return_code trc_vmem_park(trc_abstract_hw_t* hw) {
    char saved[TRC_ERR_MSG_SIZE];
    memcpy(saved, trc_get_err_msg(), sizeof(saved));
    if (trc_qdt_write_register(hw->qdt_dev, hw->hw_layout.stop_addr, 1) != TRC_RET_OK ||
        trc_qdt_write_register(hw->qdt_dev, hw->hw_layout.tracer_key, trc_invalid_mkey) != TRC_RET_OK) {
        return TRC_RET_QDT_ERR;
    }
    trc_set_err_msg("%s", saved);
    return TRC_RET_MEM_ERR;
}

// Looks up one libibverbs function; the loader's text, when it has one,
// becomes the error text.
template <class Fn>
bool trc_ibv_lookup(void* lib, const char* name, Fn* out) {
    dlerror();
    void* sym = dlsym(lib, name);
    const char* err = dlerror();
    if (err != nullptr) {
        trc_set_err_msg("%s", err);
        return false;
    }
    if (sym == nullptr) {
        trc_set_err_msg("%s: symbol %s is empty", trc_ibverbs_lib, name);
        return false;
    }
    *out = reinterpret_cast<Fn>(sym);
    return true;
}

// The steps that touch the tracer (or may have): the address machine's
// reset, the library, the buffer, the device and the region. Failures are
// parked by the caller.
trc_return_code trc_vmem_steps(trc_abstract_hw_t* hw, const char* ib_name, bool* park) {
    const trc_hw_layout& l = hw->hw_layout;
    *park = true;
    uint32_t word = 0;
    if (trc_qdt_read_dword(hw->qdt_dev, l.addr_ps.addr, &word) != TRC_RET_OK ||
        trc_qdt_write_dword(hw->qdt_dev, l.addr_ps.addr, (word & ~trc_addr_ps_mask) | trc_addr_ps_reset) !=
            TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    uint32_t state = 0;
    if (trc_qdt_read_register(hw->qdt_dev, l.addr_ps, &state) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    if (state == trc_addr_ps_stuck) {
        trc_set_err_msg("HW-Tracer is stuck, maybe due to brutal evtap exit!!!!!\n");
        return TRC_RET_GENERAL_ERR;
    }
    hw->ibverbs_lib_handle = dlopen(trc_ibverbs_lib, RTLD_LAZY);
    if (hw->ibverbs_lib_handle == nullptr) {
        const char* err = dlerror();
        trc_set_err_msg("Ib verbs lib open failure: %s", err != nullptr ? err : trc_ibverbs_lib);
        return TRC_RET_GENERAL_ERR;
    }
    void* lib = hw->ibverbs_lib_handle;
    if (!trc_ibv_lookup(lib, "ibv_get_device_list", &hw->ibv_get_device_list) ||
        !trc_ibv_lookup(lib, "ibv_get_device_name", &hw->ibv_get_device_name) ||
        !trc_ibv_lookup(lib, "ibv_free_device_list", &hw->ibv_free_device_list) ||
        !trc_ibv_lookup(lib, "ibv_open_device", &hw->ibv_open_device) ||
        !trc_ibv_lookup(lib, "ibv_close_device", &hw->ibv_close_device) ||
        !trc_ibv_lookup(lib, "ibv_alloc_pd", &hw->ibv_alloc_pd) ||
        !trc_ibv_lookup(lib, "ibv_dealloc_pd", &hw->ibv_dealloc_pd) ||
        !trc_ibv_lookup(lib, "ibv_reg_mr", &hw->ibv_reg_mr) ||
        !trc_ibv_lookup(lib, "ibv_dereg_mr", &hw->ibv_dereg_mr)) {
        return TRC_RET_GENERAL_ERR;
    }
    hw->kernel_buf_size = trc_vmem_events;
    hw->vbuff_org = static_cast<uint8_t*>(malloc(trc_vmem_alloc));
    if (hw->vbuff_org == nullptr) {
        trc_set_err_msg("Failed to allocate memory for the VMEM buffer (%zu bytes)", trc_vmem_alloc);
        return TRC_RET_GENERAL_ERR;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(hw->vbuff_org);
    hw->vbuff = hw->vbuff_org + ((start / trc_vmem_align + 1) * trc_vmem_align - start);

    int num = 0;
    hw->dev_list = hw->ibv_get_device_list(&num);
    if (hw->dev_list == nullptr) {
        trc_set_err_msg("failed to get IB devices list, consider running in \"FIFO\" mode\n");
        return TRC_RET_GENERAL_ERR;
    }
    if (num == 0) {
        trc_set_err_msg("found %d ib device(s), consider running in \"FIFO\" mode\n", 0);
        return TRC_RET_GENERAL_ERR;
    }
    ibv_device* found = nullptr;
    for (int i = 0; i < num && hw->dev_list[i] != nullptr; ++i) {
        const char* n = hw->ibv_get_device_name(hw->dev_list[i]);
        if (n != nullptr && strcmp(n, ib_name) == 0) {
            found = hw->dev_list[i];
            break;
        }
    }
    if (found == nullptr) {
        trc_set_err_msg("IB device %s wasn't found, consider running in \"FIFO\" mode\n", ib_name);
        return TRC_RET_GENERAL_ERR;
    }
    // Opening the device and its protection domain changes nothing in the
    // tracer, so their failures leave it as it is.
    *park = false;
    hw->ib_ctx = hw->ibv_open_device(found);
    if (hw->ib_ctx == nullptr) {
        trc_set_err_msg("failed to open ib device %s\n", ib_name);
        return TRC_RET_INVALID_OBJ_ERR;
    }
    hw->pd = hw->ibv_alloc_pd(hw->ib_ctx);
    if (hw->pd == nullptr) {
        trc_set_err_msg("ibv_alloc_pd failed\n");
        return TRC_RET_INVALID_OBJ_ERR;
    }
    *park = true;
    // Called through the entry: the library's header defines the name as a
    // macro for direct calls.
    hw->mr = (hw->ibv_reg_mr)(hw->pd, hw->vbuff, static_cast<size_t>(hw->kernel_buf_size) * 8u, trc_vmem_access);
    if (hw->mr == nullptr) {
        trc_set_err_msg("ibv_reg_mr failed with mr_flags=0x%x\n", trc_vmem_access);
        return TRC_RET_GENERAL_ERR;
    }
    if (trc_qdt_write_register(hw->qdt_dev, l.tracer_key, hw->mr->lkey) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    hw->vmem_key_set = 1;
    if (trc_qdt_write_register(hw->qdt_dev, l.page_number, trc_vmem_page_number) != TRC_RET_OK ||
        trc_qdt_write_register(hw->qdt_dev, l.stop_addr, 0) != TRC_RET_OK) {
        return TRC_RET_GENERAL_ERR;
    }
    return TRC_RET_OK;
}

trc_return_code trc_abstract_hw_init_virtual_mem(trc_abstract_hw_t* hw) {
    if (trc_hw_family_of(hw->vtx_dev_type) != TRC_HW_NRL) {
        trc_set_err_msg("%s isn't supported in: %s", TRC_MEM_access_str(TRC_MEM_ACCESS_VMEM),
                        trc_vtx_device_str(hw->vtx_dev_type));
        return TRC_RET_DEV_ERR;
    }
    const dev_info* info = hw->qdt_dev->dinfo;
    if (info == nullptr || info->type != MDEVS_QUIST_CR) {
        trc_set_err_msg("Given qdt device isn't pci, can't work in VMEM mode");
        return TRC_RET_DEV_ERR;
    }
    if (info->pci.ib_devs == nullptr || info->pci.ib_devs[0] == nullptr) {
        trc_set_err_msg("Can't find ib device attached to the given qdt device");
        return TRC_RET_DEV_ERR;
    }
    const char* ib_name = info->pci.ib_devs[0];
    if (strlen(ib_name) > trc_ib_name_max) {
        trc_set_err_msg("IB device name %s is longer than %zu characters", ib_name, trc_ib_name_max);
        return TRC_RET_DEV_ERR;
    }
    bool park = false;
    const trc_return_code rc = trc_vmem_steps(hw, ib_name, &park);
    if (rc == TRC_RET_OK || !park) {
        return rc;
    }
    return trc_vmem_park(hw);
}

}  // namespace

trc_return_code trc_abstract_hw_init_mem_access(trc_abstract_hw_t* hw, trc_mem_access_enum mem_access) {
    if (mem_access == TRC_MEM_ACCESS_VMEM) {
        return trc_abstract_hw_init_virtual_mem(hw);
    }
    return trc_init_gw_mem_access(hw, mem_access);
}
