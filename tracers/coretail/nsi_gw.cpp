// Firmware memory through the device's memory gateway: the set-up, the
// page-table walk over gateway reads, and the reads themselves.
#include <stdint.h>
#include <string.h>

#include <new>

#include "coretail.h"
#include "fw_mem.h"
#include "xtrace.h"

namespace {

// Bytes per gateway transfer: the Ferrox (id 400) window takes 512.
u_int32_t max_chunk() { return ct.config.dev_id == 400 ? 512 : 256; }

// No status comes back: a failed read is reported here and goes to ct_exit with 3, so both readers
// below carry on without a check.
void gw_read(u_int8_t* dest, u_int32_t h, u_int32_t l, u_int32_t size) {
    const int rc = hma_read(ct.g_hma, static_cast<u_int64_t>(h) << 32 | l, size, dest);
    if (rc != HME_OK) {
        xtrace('E', 0, "GW Read failed. Addr %08x:%08x, size %d : %s(%d)\n", h, l, static_cast<int>(size),
               hma_err2str(rc), rc);
        ct_exit(3);
    }
}

}  // namespace

void read_mem_by_nsigw_physical(u_int8_t* dest, u_int64_t phys_addr, u_int32_t size) {
    const u_int32_t h = static_cast<u_int32_t>(phys_addr >> 32), l = static_cast<u_int32_t>(phys_addr);
    xtrace('D', 4, "Going to hma_read(  , %08x:%08x, %d, dest);\n", h, l, static_cast<int>(size));
    gw_read(dest, h, l, size);
}

// Translates the address again for each chunk, because neighbouring firmware blocks can lie at
// unrelated physical addresses. The per-block tables must therefore be filled first, as
// mmap_zpu_nsi does. A size of 0 reads nothing.
void read_mem_by_nsigw(u_int8_t* dest, u_int64_t addr, u_int32_t size) {
    const u_int32_t largest = max_chunk();
    const bool progress = ct.out_is_tty && size > 4096;
    const u_int32_t positions = size / 2048;
    if (progress)
        fprintf(ct.out, "coretail: read memory (%d bytes), each dot denotes 2048 bytes:\n", static_cast<int>(size));
    u_int32_t left = size;
    u_int32_t chunks = 0;
    while (left) {
        u_int32_t h = 0, l = 0;
        get_phys_addr(addr, &h, &l);
        u_int32_t chunk = left < largest ? left : largest;
        // A transfer never crosses a 4 KiB physical page.
        const u_int32_t in_page = l & (CT_BLOCK_SIZE - 1);
        // With l ending in 0xf80 only 128 bytes remain in the page, so a 256-byte chunk is cut to
        // 128 and the next one starts on a page boundary. There in_page is 0 and no cut is needed,
        // as the largest chunk is 512.
        if (in_page && chunk > CT_BLOCK_SIZE - in_page) chunk = CT_BLOCK_SIZE - in_page;
        xtrace('D', 7, "Going to hma_read(  , %08x:%08x, %d, desr);\n", h, l, static_cast<int>(chunk));
        gw_read(dest, h, l, chunk);
        dest += chunk;
        addr += chunk;
        left -= chunk;
        ++chunks;
        // The bar is redrawn at chunks 1, 9, 17 and so on, with 0, 1, 2 dots.
        if (progress && (chunks - 1) % 8 == 0) {
            const u_int32_t dots = chunks / 8;
            fputs("\r[", ct.out);
            for (u_int32_t i = 0; i < dots; ++i) fputc('.', ct.out);
            for (u_int32_t i = dots; i < positions; ++i) fputc(' ', ct.out);
            fputs("]", ct.out);
            fflush(ct.out);
        }
    }
    if (progress) fputs("\n", ct.out);
}

// Uses physical reads because the translation does not exist until fw_fill_physad has run.
u_int64_t load_physad_tables_nsi(u_int32_t fw_size) {
    const unsigned n = 1 + fw_second_level_pages(fw_size);
    std::vector<u_int8_t> pages(static_cast<size_t>(n) * CT_BLOCK_SIZE);
    u_int64_t phys[CT_MAX_TABLES] = {};
    const u_int8_t* tables[CT_MAX_TABLES] = {};
    phys[0] = ct.zc.mem_base & ~static_cast<u_int64_t>(CT_BLOCK_SIZE - 1);
    for (unsigned i = 0; i < n; ++i) {
        u_int8_t* page = pages.data() + static_cast<size_t>(i) * CT_BLOCK_SIZE;
        read_mem_by_nsigw_physical(page, phys[i], CT_BLOCK_SIZE);
        tables[i] = page;
        // Pass 0 has loaded the root page, so its entry i can name the page that pass i + 1 reads.
        // The mask drops the low 12 bits: 0x12345007 gives 0x12345000.
        if (i + 1 < n) phys[i + 1] = fw_table_entry(tables[0], i) & ~static_cast<u_int64_t>(CT_BLOCK_SIZE - 1);
    }
    fw_print_walk(phys, tables);
    return fw_fill_physad(fw_size, tables, n);
}

int mmap_zpu_nsi() {
    zpu_context_t& zc = ct.zc;
    if (int rc = fw_setup_descriptor()) return rc;
    zc.ptr = ct.dm.base_addr[ct.config.id->dm_idx].fs_base_addr_l;
    load_physad_tables_nsi(ct.fw_size);
    fw_print_setup_line();

    const u_int64_t a = zc.ptr + fw_ring_offset();
    // The read starts on a 16-byte boundary: a ring at 0x1238 gives pad 8, so reading begins at
    // 0x1230, takes 8 bytes more, and trc_ptr skips them.
    const u_int32_t pad = static_cast<u_int32_t>(a & 15);
    try {
        zc.snapshot.assign(static_cast<size_t>(zc.buf_sz) + pad, 0);
    } catch (const std::bad_alloc&) {
        xtrace('E', 2, "Can't allocate local buffer\n");
        return -1;
    }
    read_mem_by_nsigw(zc.snapshot.data(), a - pad, zc.buf_sz + pad);
    // Points into snapshot, which must not be resized or reassigned while trc_ptr is in use.
    zc.trc_ptr = zc.snapshot.data() + pad;
    zc.msg_num = zc.buf_sz / ct.trc_msg_size;
    xtrace('T', 5, "Trace Buf VirtPtr 0x%08x, Max %d messages\n",
           static_cast<u_int32_t>(reinterpret_cast<uintptr_t>(zc.trc_ptr)), zc.msg_num);
    return fw_alloc_local();
}
