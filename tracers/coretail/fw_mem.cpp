// Firmware memory: the checks and the page-table walk both paths share,
// translation of firmware addresses, the mapping path over the memory
// device, and the ring read.
#include "fw_mem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "coretail.h"
#include "dvio_os.h"
#include "xtrace.h"

namespace {

// Accepted image sizes run from 5 MiB to 16 MiB in whole MiB: 0x600000 passes, 0x580000 fails the
// step test, and 0 passes the step test but fails the minimum.
constexpr u_int32_t kMinFwSize = 0x500000;
constexpr u_int32_t kMaxFwSize = 0x1000000;
constexpr u_int32_t kFwSizeStep = 0x100000;
// Selects the offset within a block, and its complement the block's start; this works only while
// CT_BLOCK_SIZE is a power of two.
constexpr u_int64_t kPageMask = CT_BLOCK_SIZE - 1;

// Refers into ct.dm, so its fields mean something only after cmd_if_query_debug_msg has filled
// that structure, and ct.config.id must be set before the call.
const fs_base_addr_t& base_slot() { return ct.dm.base_addr[ct.config.id->dm_idx]; }

}  // namespace

// ---- shared set-up ----

u_int32_t fw_ring_offset() { return ct.dm.base_addr_l - base_slot().fs_base_addr_l; }

// Fills the sizes and bases that the rest of the set-up derives from, so it must succeed before
// the table walk, the local allocation or any ring arithmetic. Returns 0, 1 for a value it
// rejects, or the query's own non-zero result, which mmap_zpu passes on.
int fw_setup_descriptor() {
    ct.fw_size = get_fw_size();
    const u_int32_t fw = ct.fw_size;
    if (fw % kFwSizeStep || fw < kMinFwSize || fw > kMaxFwSize) {
        xtrace('E', 0, "Got bad fw size (0x%x).\n", fw);
        return 1;
    }
    if (int rc = cmd_if_query_debug_msg(&ct.dm)) return rc;
    zpu_context_t& zc = ct.zc;
    zc.buf_sz = ct.dm.buf_sz;
    zc.mem_base = static_cast<u_int64_t>(base_slot().fs_base_addr_h) << 32 | base_slot().fs_base_addr_l;
    // Counted in bytes, with 4-byte words: a header of 2 words and 7 arguments give 4 * 9 + 4 =
    // 40, so the ring must then hold at least 80 bytes.
    ct.trc_msg_size = 4 * (ct.dm.trc_hdr_sz + ct.dm.trc_arg_num) + 4;
    // The reader needs a slot and its following one; the ring's bytes and
    // every slot it addresses must lie inside the firmware image.
    if (zc.buf_sz < 2 * ct.trc_msg_size) {
        xtrace('E', 0, "Got bad trace buffer size (0x%x).\n", zc.buf_sz);
        return 1;
    }
    const u_int32_t ring = fw_ring_offset();
    // The sum is taken in 64 bits so it cannot wrap. A ring that starts below the image base makes
    // the 32-bit offset wrap to a huge value, such as 0xfffff000, and this same test rejects it.
    if (static_cast<u_int64_t>(ring) + zc.buf_sz > fw) {
        xtrace('E', 0, "Got bad trace buffer: offset 0x%x size 0x%x beyond fw size 0x%x.\n", ring, zc.buf_sz, fw);
        return 1;
    }
    return 0;
}

void fw_print_setup_line() {
    xtrace('D', 4, "ZPU(%s): Base 0x%08x,0x%08x, Trace Offset 0x%08x Size 0x%08x(%d) FW Size 0x%x\n", ct.config.ir_name,
           base_slot().fs_base_addr_h, base_slot().fs_base_addr_l, fw_ring_offset(), ct.zc.buf_sz, ct.zc.buf_sz,
           ct.fw_size);
}

// Sizes both local buffers from ct.fw_size, so fw_setup_descriptor must have run. Returns -1 when
// memory runs out, which mmap_zpu turns into its status 255.
int fw_alloc_local() {
    zpu_context_t& zc = ct.zc;
    try {
        zc.page_table_sz = ct.fw_size / CT_BLOCK_SIZE + 1;
        // Zeroed, so a format string never runs on into bytes never copied.
        zc.local_ptr.assign(ct.fw_size, 0);
        zc.page_table.assign(zc.page_table_sz, 0);
    } catch (const std::bad_alloc&) {
        xtrace('E', 2, "Can't allocate local buffer\n");
        return -1;
    }
    return 0;
}

// Rounds up twice, bytes to blocks and blocks to table pages: 0x1000000 bytes in 4 KiB blocks are
// 4096 blocks, or 8 pages of 512 entries. The upper clamp leaves room for the root page in arrays
// of CT_MAX_TABLES.
unsigned fw_second_level_pages(u_int32_t fw_size) {
    const u_int32_t blocks = (fw_size + CT_BLOCK_SIZE - 1) / CT_BLOCK_SIZE;
    unsigned n = (blocks + CT_TABLE_ENTRIES - 1) / CT_TABLE_ENTRIES;
    if (n < CT_MIN_ROOT_ENTRIES) n = CT_MIN_ROOT_ENTRIES;
    if (n > CT_MAX_TABLES - 1) n = CT_MAX_TABLES - 1;
    return n;
}

// Entries are 8 bytes, most significant first, whatever the host's byte order: 00 00 00 01 23 45
// 60 01 reads as 0x123456001. The index is not checked against the page.
u_int64_t fw_table_entry(const u_int8_t* page, unsigned index) {
    const u_int8_t* e = page + 8 * index;
    u_int64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | e[i];
    return v;
}

// Reads phys and tables at indexes 0 to 3, so at least four pages must be loaded, and still
// mapped, when it is called.
void fw_print_walk(const u_int64_t* phys, const u_int8_t* const* tables) {
    auto addr = [](const u_int8_t* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); };
    xtrace('D', 3, "phys =0x%016llx,0x%016llx,0x%016llx,0x%016llx\n", static_cast<unsigned long long>(phys[0]),
           static_cast<unsigned long long>(phys[1]), static_cast<unsigned long long>(phys[2]),
           static_cast<unsigned long long>(phys[3]));
    for (unsigned i = 0; i < 3; ++i) {
        xtrace('D', 3, "entry   %u=0x%016llx ptr=0x%08lx\n", i,
               static_cast<unsigned long long>(fw_table_entry(tables[0], i)), addr(tables[i]));
    }
    xtrace('D', 3, "entry 511=0x%016llx ptr=0x%08lx\n", static_cast<unsigned long long>(fw_table_entry(tables[0], 511)),
           addr(tables[3]));
}

// Builds the block-to-physical tables that translation uses. tables[0] is the root and tables[1 +
// r] the page behind root entry r. Returns the start address, not the end, of the highest block
// found, or 0 when no block translates.
u_int64_t fw_fill_physad(u_int32_t fw_size, const u_int8_t* const* tables, unsigned ntables) {
    const u_int32_t blocks = (fw_size + CT_BLOCK_SIZE - 1) / CT_BLOCK_SIZE;
    ct.physad_h.assign(blocks, 0);
    ct.physad_l.assign(blocks, 0);
    ct.physad_valid.assign(blocks, 0);
    u_int64_t highest = 0;
    // Blocks below CT_FIRST_MAPPED_BLOCK keep their cleared valid flag, so asking for one later
    // counts as untranslated.
    for (u_int32_t b = CT_FIRST_MAPPED_BLOCK; b < blocks; ++b) {
        const unsigned root = (b / CT_TABLE_ENTRIES) & 0x1ff;
        // A block whose second-level page was not loaded stays untranslated.
        if (1 + root >= ntables) continue;
        // With 512 entries a page, block 1027 has root 2 and is entry 3 of tables[3].
        const u_int64_t e = fw_table_entry(tables[1 + root], b & 0x1ff);
        // Bit 0 marks an entry in use; the mask below drops it together with the other low bits,
        // so 0x123456001 gives 0x123456000 with 4 KiB blocks, stored as high 1 and low 0x23456000.
        if (!(e & 1)) continue;
        const u_int64_t a = e & ~kPageMask;
        ct.physad_h[b] = static_cast<u_int32_t>(a >> 32);
        ct.physad_l[b] = static_cast<u_int32_t>(a);
        ct.physad_valid[b] = 1;
        if (a > highest) highest = a;
    }
    // Set only once the arrays are complete, because both translation functions take this flag as
    // leave to use them.
    ct.have_tables = true;
    return highest;
}

// ---- translation ----

bool fw_translated(u_int64_t addr) {
    // An address below zc.ptr wraps to a huge block number, so the size test refuses it before the
    // vector is indexed.
    const u_int64_t b = (addr - ct.zc.ptr) / CT_BLOCK_SIZE;
    return ct.have_tables && b < ct.physad_valid.size() && ct.physad_valid[b];
}

// Turns an address counted from zc.ptr into the two halves of a physical one. The outputs are also
// read on entry, for the log lines, so the caller must initialise them.
void get_phys_addr(u_int64_t addr, u_int32_t* pphys_addr_h, u_int32_t* pphys_addr_l) {
    xtrace('D', 9, "get_phys_addr %p => %08x:%08x\n", reinterpret_cast<void*>(static_cast<uintptr_t>(addr)),
           *pphys_addr_h, *pphys_addr_l);
    const u_int32_t in_h = *pphys_addr_h, in_l = *pphys_addr_l;
    if (!ct.have_tables) {
        fputs("Error: Requesting physical address before table setup!!!\n", ct.out);
        *pphys_addr_h = 0;
        *pphys_addr_l = 0;
    } else {
        const u_int64_t d = addr - ct.zc.ptr;
        const u_int64_t b = d / CT_BLOCK_SIZE;
        // Reading physical address 0 in place of firmware data would show
        // garbage as trace text; an untranslated block of the ring ends the
        // run (format pages are checked before they are read).
        if (!fw_translated(addr)) {
            xtrace('E', 0, "No physical address for FW offset 0x%08llx\n", static_cast<unsigned long long>(d));
            // The lines after this index the arrays with b, so they depend on this call not
            // returning.
            ct_exit(3);
        }
        *pphys_addr_h = ct.physad_h[b];
        *pphys_addr_l = ct.physad_l[b] | static_cast<u_int32_t>(d & kPageMask);
    }
    xtrace('D', 7, "get_phys_addr %08x:%08x => %08x:%08x\n", in_h, in_l, *pphys_addr_h, *pphys_addr_l);
}

// ---- the mapping path ----

void get_buf_physical(u_int8_t* local_ptr, u_int64_t pa, u_int32_t xfr_size) {
    // A short read does not set errno; without the reset the message could blame an older failure.
    // Anything but the full count ends the run, so callers need no result.
    errno = 0;
    const ssize_t got = dvio_os().pread(ct.f_mem, local_ptr, xfr_size, static_cast<off_t>(pa));
    if (got != static_cast<ssize_t>(xfr_size)) {
        fprintf(ct.err, "cannot read /dev/mem data: %s\n", strerror(errno));
        fprintf(ct.err, "cannot read /dev/mem data at %#llx: result %d expected %d\n",
                static_cast<unsigned long long>(pa), static_cast<int>(got), static_cast<int>(xfr_size));
        ct_exit(1);
    }
}

// Neighbouring firmware blocks may lie far apart in physical memory, so each piece is translated
// anew and stops at its block's end. With 4 KiB blocks, 0x40 bytes from offset 0x5ff0 are read as
// 0x10 and then 0x30. A size of 0 reads nothing.
void get_buf(u_int8_t* local_ptr, u_int64_t ptr, u_int32_t size) {
    while (size) {
        u_int32_t h = 0, l = 0;
        get_phys_addr(ptr, &h, &l);
        u_int32_t part = CT_BLOCK_SIZE - (l & kPageMask);
        if (part > size) part = size;
        get_buf_physical(local_ptr, static_cast<u_int64_t>(h) << 32 | l, part);
        local_ptr += part;
        ptr += part;
        size -= part;
    }
}

// Loads the root page and the second-level pages, by mapping or by reading, and fills the
// translation arrays from them. It needs ct.f_mem open and zc.mem_base set, and passes physical
// addresses directly because translation is not ready yet.
u_int64_t load_physad_tables(u_int32_t fw_size) {
    const unsigned n = 1 + fw_second_level_pages(fw_size);
    u_int64_t phys[CT_MAX_TABLES] = {};
    const u_int8_t* tables[CT_MAX_TABLES] = {};
    void* maps[CT_MAX_TABLES] = {};
    std::vector<u_int8_t> read_pages;
    // Sized once for all pages: growing it inside the loop could move the storage and leave the
    // earlier table pointers dangling.
    if (!ct.config.flags.have_ddr) read_pages.resize(static_cast<size_t>(n) * CT_BLOCK_SIZE);
    auto unmap_all = [&]() {
        for (void*& m : maps) {
            if (m) dvio_os().munmap(m, CT_BLOCK_SIZE);
            m = nullptr;
        }
    };
    phys[0] = ct.zc.mem_base & ~kPageMask;
    for (unsigned i = 0; i < n; ++i) {
        if (ct.config.flags.have_ddr) {
            void* m =
                dvio_os().mmap(nullptr, CT_BLOCK_SIZE, PROT_READ, MAP_SHARED, ct.f_mem, static_cast<off_t>(phys[i]));
            if (m == MAP_FAILED) {
                // Saved first, since the unmapping may change errno before the message is printed.
                const int err = errno;
                unmap_all();
                xtrace('E', 0, "tlbs[%u] mapping of %s failed: %s\n", i, ct.config.mem_dev, strerror(err));
                ct_exit(1);
            }
            maps[i] = m;
            tables[i] = static_cast<const u_int8_t*>(m);
        } else {
            u_int8_t* page = read_pages.data() + static_cast<size_t>(i) * CT_BLOCK_SIZE;
            get_buf_physical(page, phys[i], CT_BLOCK_SIZE);
            tables[i] = page;
        }
        // Root entry i locates page i + 1. The root is loaded in the first pass, so its entries
        // are readable before any other page is needed; the last pass has no successor to look up.
        if (i + 1 < n) phys[i + 1] = fw_table_entry(tables[0], i) & ~kPageMask;
    }
    fw_print_walk(phys, tables);
    const u_int64_t highest = fw_fill_physad(fw_size, tables, n);
    // The printing and the filling above read through the mapped pages, so they must come before
    // this.
    unmap_all();
    return highest;
}

// Runs the set-up in dependency order: device, descriptor, page tables, mapping, then local
// buffers. Returns 0 or a non-zero status: 2 when the device does not open, the descriptor's
// result, the errno of a failed mapping, or 255 when allocation fails.
int mmap_zpu() {
    config_t& c = ct.config;
    zpu_context_t& zc = ct.zc;
    ct.f_mem = dvio_os().open(c.mem_dev, O_RDONLY | O_DSYNC, 0);
    if (ct.f_mem < 0) {
        const int err = errno;
        xtrace('E', 1, "Can't open device file \"%s\"\n", c.mem_dev);
        xtrace('E', 1, " Reason : %s\n", strerror(err));
        return 2;
    }
    if (int rc = fw_setup_descriptor()) return rc;
    const u_int64_t max_phys_addr = load_physad_tables(ct.fw_size);
    fw_print_setup_line();

    const long ps = sysconf(_SC_PAGESIZE);
    const u_int32_t page_size = ps > 0 ? static_cast<u_int32_t>(ps) : CT_BLOCK_SIZE;
    const u_int32_t base_l = base_slot().fs_base_addr_l;
    // A mapping offset must be a multiple of the host's page size, so the base is split:
    // 0x12345678 with 4 KiB pages gives 0x678 here and a mapping offset of 0x12345000.
    const u_int32_t in_page_offs = base_l % page_size;
    const u_int32_t map_offs = base_l - in_page_offs;
    // In 64 bits: the highest block may lie far above the base.
    const u_int64_t map_size = max_phys_addr > map_offs ? max_phys_addr - map_offs : 0;
    xtrace('D', 5, "Mapping:  Offset 0x%08x  Size 0x%08llx(%llu)\n", map_offs,
           static_cast<unsigned long long>(map_size), static_cast<unsigned long long>(map_size));
    // Nothing reads the mapping (every read is translated and positioned);
    // an empty or inverted range is not mapped at all.
    u_int64_t mapping = 0;
    if (map_size) {
        void* m = dvio_os().mmap(nullptr, static_cast<size_t>(map_size), PROT_READ, MAP_SHARED, ct.f_mem,
                                 static_cast<off_t>(map_offs));
        if (m == MAP_FAILED) {
            const int err = errno;
            xtrace('E', 2, "Can't mmap. Reason : %s\n", strerror(err));
            // An exit status holds 8 bits: an errno it cannot carry is 1.
            return err >= 1 && err <= 255 ? err : 1;
        }
        ct.map_addr = m;
        ct.map_len = static_cast<size_t>(map_size);
        mapping = reinterpret_cast<uintptr_t>(m);
    }
    // The origin of every firmware address on this path. With no mapping it is just the small
    // in-page offset, which still serves because translation uses only the distance from it.
    zc.ptr = mapping + in_page_offs;
    zc.trc_addr = zc.ptr + fw_ring_offset();
    // Whole slots only: 4096 bytes with 40-byte messages give 102. The size check in
    // fw_setup_descriptor makes this at least 2.
    zc.msg_num = zc.buf_sz / ct.trc_msg_size;
    xtrace('T', 5, "Trace Buf VirtPtr 0x%08x, Max %d messages\n", static_cast<u_int32_t>(zc.trc_addr), zc.msg_num);
    if (fw_alloc_local()) return 255;
    return 0;
}

// ---- reads ----

void read_fw_mem(u_int8_t* dest, u_int64_t addr, u_int32_t size) {
    // Only this combination of flags goes through the translation tables; otherwise the address is
    // handed to the other reader as it is.
    if (ct.config.flags.is_memfree && !ct.config.flags.nomap) {
        get_buf(dest, addr, size);
    } else {
        read_mem_by_nsigw(dest, addr, size);
    }
}

// Copies from the ring by one of three routes. Nothing here wraps at the ring's end or checks the
// range, so offs + size must stay within zc.buf_sz.
void get_trc_buf(u_int8_t* local_ptr, u_int32_t offs, u_int32_t size) {
    const zpu_context_t& zc = ct.zc;
    if (ct.config.flags.is_memfree && !ct.config.flags.nomap) {
        get_buf(local_ptr, zc.trc_addr + offs, size);
    } else if (!zc.is_wrapped) {
        memcpy(local_ptr, zc.trc_ptr + offs, size);
    } else {
        // The cast keeps the low half of mem_base, which fw_setup_descriptor took from the same
        // base slot, so this equals fw_ring_offset().
        const u_int32_t ring = ct.dm.base_addr_l - static_cast<u_int32_t>(zc.mem_base);
        read_mem_by_nsigw(local_ptr, zc.ptr + ring + offs, size);
    }
}
