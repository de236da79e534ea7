// Firmware memory: the size and ring checks, the page-table walk and
// translation, gateway transfers (their size, their 4 KiB pages, their
// failures), and the mapping mode over a memory device named after the CR
// device, with its failures.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <utility>
#include <vector>

#include "ct_fixture.h"
#include "fw_mem.h"

namespace {

// Runs the tool against a simulated device whose firmware memory holds page tables, a trace ring
// and format strings, and checks how it validates, translates and reads them. Tests build a
// layout, add the ring, then change a register or inject a failure and compare status and output.
// Transfers are rebuilt from the device's access log, so a test clears that log right before the
// step it measures. The Mapping tests do the same reads through a file standing for host memory
// and count maps and unmaps. Looping tests call TearDown and SetUp in each pass to start from a
// fresh device.
constexpr u_int32_t kGw = 0x41c00;  // the outbound gateway the memory gateway drives on Ferrox kinds

// One started transfer: the full 64-bit physical address and the length in bytes.
struct GwCommand {
    u_int64_t pa;
    u_int32_t bytes;
};

// The gateway commands in the device's access log: the address and count
// words written before each start of the control word.
std::vector<GwCommand> gw_commands(const devsim::Device& d) {
    std::vector<GwCommand> out;
    // These keep the last value written, as the registers do, so a start that rewrites just some
    // of the words still gets the right address and count.
    u_int32_t lo = 0, hi = 0, count = 0;
    for (const devsim::Access& a : d.log()) {
        if (a.op != devsim::Op::Write) continue;
        if (a.addr == kGw + 0x21c) lo = a.value;
        if (a.addr == kGw + 0x218) hi = a.value;
        // The byte count is the ten-bit field starting at bit 16: 0x01000000 gives 0x100, a
        // transfer of 256 bytes.
        if (a.addr == kGw + 0x208) count = (a.value >> 16) & 0x3ff;
        // Bit 30 marks a start; other writes to the control word are not transfers and are
        // skipped. A high word of 1 and a low word of 0x00100abc give the address 0x100100abc.
        if (a.addr == kGw + 0x200 && (a.value & 0x40000000u))
            out.push_back({static_cast<u_int64_t>(hi) << 32 | lo, count});
    }
    return out;
}

class Memory : public CtFixture {
protected:
    // A ring with messages 1..n of one format at 0x180000.
    devsim::FwRing& ring_with_messages(const devsim::FwLayout& l, u_int32_t n) {
        // With n = 0 the ring still gets its format text but holds no message, which suits tests
        // that spoil the ring registers or fill the slots by hand.
        devsim::FwRing& r = add_ring(l);
        const u_int32_t fmt = r.put_text(0x180000, "message %u\n");
        for (u_int32_t i = 1; i <= n; ++i) r.log(0, fmt, {i});
        return r;
    }
    // Builds the expected output for messages first to last, both included. The number appears as
    // time stamp and as argument, so messages(2, 2) is "(00000002 00000000) message 2" and a line
    // end.
    static std::string messages(u_int32_t first, u_int32_t last) {
        std::string s;
        char line[64];
        for (u_int32_t i = first; i <= last; ++i) {
            snprintf(line, sizeof line, "(%08x 00000000) message %u\n", i, i);
            s += line;
        }
        return s;
    }
};

TEST_F(Memory, FirmwareSizes) {
    struct Case {
        u_int32_t size;
        bool good;
    };
    // The good sizes are 5 MiB and 16 MiB. 0x4ff000 is one page below the smaller, 0x580000 lies
    // between them but is not a whole number of MiB, and 0x1100000 is 1 MiB above the larger.
    const Case cases[] = {{0x500000, true},  {0x1000000, true},  {0x4ff000, false},
                          {0x580000, false}, {0x1100000, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TearDown();
        SetUp();
        add_device("fenn");
        ring_with_messages(small_layout(), 1);
        // Changed after the ring is built, so the memory contents stay valid and the reported size
        // is the one thing wrong.
        dev->poke(devsim::fwregs::kFwSize, c.size);
        const int status = run({"-d", cr_dev, "sx0"});
        if (c.good) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(body(), messages(1, 1));
        } else {
            char want[64];
            snprintf(want, sizeof want, "(E0) Error(0): Got bad fw size (0x%x).\n", c.size);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(out.text(), want);
        }
    }
}

TEST_F(Memory, RingsThatCannotBeRead) {
    struct Case {
        u_int32_t offset, size;
        bool mapping;
        const char* message;
    };
    // A slot is 0x20 bytes, so 0x20 is one slot and 0x3f one byte short of two. 0x4fff00 + 0x200
    // passes the end by 0x100. 0x100000 + 0xffffffe0 wraps to 0xfffe0 in 32 bits and would look as
    // if it fitted, so the check has to hold without that wrap.
    const Case cases[] = {
        {0x100000, 0x20, false, "Got bad trace buffer size (0x20).\n"},
        {0x100000, 0x3f, true, "Got bad trace buffer size (0x3f).\n"},
        {0x4fff00, 0x200, false, "Got bad trace buffer: offset 0x4fff00 size 0x200 beyond fw size 0x500000.\n"},
        {0x100000, 0xffffffe0, true,
         "Got bad trace buffer: offset 0x100000 size 0xffffffe0 beyond fw size 0x500000.\n"},
        {0xfffff000, 0x200, false, "Got bad trace buffer: offset 0xfffff000 size 0x200 beyond fw size 0x500000.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        add_device("fenn");
        if (c.mapping) add_host_memory(0x4000000);
        devsim::FwLayout l = small_layout();
        ring_with_messages(l, 0);
        // The ring is built with good values first; the registers then report the bad size and
        // offset to the program.
        dev->poke(devsim::fwregs::kRingSize, c.size);
        dev->poke(devsim::fwregs::kProcessors[0].ring_offset, c.offset);  // sx0
        std::vector<std::string> args = {"-d", cr_dev, "sx0"};
        if (c.mapping) args.push_back("--mmap");
        EXPECT_EQ(run(args), 1);
        EXPECT_EQ(out.text(), std::string("(E0) Error(0): ") + c.message);
    }
}

// Two slots are enough. A ring read to its end by the start-up scan goes
// on at slot 0 (not past the ring); what it held counts as read, and the
// next message shows.
TEST_F(Memory, TwoSlotRing) {
    add_device("fenn");
    devsim::FwLayout l = small_layout();
    l.ring_size = 0x40;
    devsim::FwRing& r = ring_with_messages(l, 1);
    // The same text is put again because ring_with_messages does not hand out the format value
    // that log needs.
    const u_int32_t fmt = r.put_text(0x180000, "message %u\n");
    // Message 2 is logged from inside the run, after the start-up scan has read the ring to its
    // end. Logged before the run, it would count as already read, as message 1 does.
    fw().at_look(6, [fmt](devsim::FwTrace& t) { t.ring("sx0")->log(0, fmt, {2}); });
    EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 0);
    EXPECT_EQ(body(), messages(2, 2));
}

TEST_F(Memory, SnapshotStartsAtTheAlignedAddressBelowTheRing) {
    add_device("fenn");
    devsim::FwLayout l = small_layout();
    l.ring_offset = 0x100008;
    l.ring_size = 0x1000;
    devsim::FwRing& r = ring_with_messages(l, 0);
    r.put_slot(0, {0x11111111, 0x22222222, 0, 0, 0, 0, 0, 0x33333333});
    dev->clear_log();
    ASSERT_EQ(run({"-d", cr_dev, "-D", "sx0"}), 0);
    // The ring begins 8 bytes into its block and the snapshot at the block's start, so the
    // snapshot holds 0x1000 + 8 bytes, while the 128 messages are counted from the ring size
    // alone, 0x1000 / 0x20.
    EXPECT_EQ(ct.zc.trc_ptr - ct.zc.snapshot.data(), 8);
    EXPECT_EQ(ct.zc.snapshot.size(), 0x1008u);
    EXPECT_EQ(ct.zc.msg_num, 128u);
    const std::vector<GwCommand> cmds = gw_commands(*dev);
    ASSERT_FALSE(cmds.empty());
    // The walk reads the tables first; the snapshot's first transfer starts
    // at the block's first byte, 8 below the ring.
    bool found = false;
    // Blocks are 4 KiB, so firmware offset 0x100000 is block 256.
    for (const GwCommand& c : cmds) found = found || c.pa == devsim::fw_block_address(l, 256);
    EXPECT_TRUE(found);
    // Row offsets count from the ring, not from the snapshot: row 0 opens with the first word of
    // slot 0, without the 8 bytes before it.
    EXPECT_NE(body().find("\n[0x00000000] 11111111 22222222 00000000 00000000 00000000 00000000 00000000 33333333 \n"
                          "[0x00000020] 00000000"),
              std::string::npos)
        << body();
}

TEST_F(Memory, DumpOfASixtyFourByteRing) {
    add_device("fenn");
    devsim::FwLayout l = small_layout();
    l.ring_size = 0x40;
    devsim::FwRing& r = add_ring(l);
    r.put_slot(0, {1, 2, 3, 4, 5, 6, 7, 8});
    r.put_slot(1, {9, 10, 11, 12, 13, 14, 15, 16});
    ASSERT_EQ(run({"-d", cr_dev, "--dump", "sx0"}), 0);
    // Each row is one slot of eight words. The line break comes before a row, so the dump starts
    // with an empty line and needs one more break at its end.
    EXPECT_EQ(body(),
              "\n[0x00000000] 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 "
              "\n[0x00000020] 00000009 0000000a 0000000b 0000000c 0000000d 0000000e 0000000f 00000010 \n");
}

// Every transfer stays inside one 4 KiB page; ring and format reads take
// at most 256 bytes (512 on the id-400 Ferrox), the tables 512 a window.
TEST_F(Memory, GatewayTransfersNeverCrossAPage) {
    for (const char* personality : {"fenn", "vexor"}) {
        SCOPED_TRACE(personality);
        TearDown();
        SetUp();
        add_device(personality);
        devsim::FwLayout l = small_layout();
        // The first page boundary comes 0xf0 bytes into the ring, so a full 256-byte read from its
        // start would cross it.
        l.ring_offset = 0x1fff10;  // across a block boundary
        l.ring_size = 0x1000;
        devsim::FwRing& r = add_ring(l);
        // A format that runs into the next page.
        const u_int32_t fmt = r.put_text(0x180ff8, "format across pages %u\n");
        // The ring has 128 slots, so 130 messages also make it wrap.
        for (u_int32_t i = 1; i <= 130; ++i) r.log(0, fmt, {i});
        dev->clear_log();
        ASSERT_EQ(run({"-d", cr_dev, "sx0"}), 0);
        const std::vector<GwCommand> cmds = gw_commands(*dev);
        // Guards against a loop over few or no commands, which would pass without testing
        // anything.
        ASSERT_GT(cmds.size(), 20u);
        const u_int32_t largest = std::string(personality) == "vexor" ? 512 : 256;
        // Nine pages cover the root and up to eight table pages. A table page translates 2 MiB, so
        // eight are enough for the largest firmware, 16 MiB.
        const u_int64_t tables_end = l.root + 9 * 4096;
        for (const GwCommand& c : cmds) {
            // Ending exactly on the boundary is allowed: 0xff0 + 16 = 0x1000.
            EXPECT_LE((c.pa & 0xfff) + c.bytes, 0x1000u) << std::hex << c.pa << " " << c.bytes;
            const bool table = c.pa >= l.root && c.pa < tables_end;
            EXPECT_LE(c.bytes, table ? 512u : largest) << std::hex << c.pa;
        }
    }
}

TEST_F(Memory, TenThousandBytesFromJustBelowAPageBoundaryOnATerminal) {
    add_device("fenn");
    add_ring(small_layout());
    // This run fills the translation table and sets ct.zc.ptr, both of which the direct read below
    // depends on.
    ASSERT_EQ(run({"-d", cr_dev, "--dump", "sx0"}), 0);
    std::string before = out.text();
    dev->clear_log();
    // Switched on after the run, so the progress bar belongs to the direct read alone.
    ct.out_is_tty = true;
    std::vector<u_int8_t> buf(10000);
    read_mem_by_nsigw(buf.data(), ct.zc.ptr + 0x100ff0, 10000);
    std::vector<u_int32_t> sizes;
    for (const GwCommand& c : gw_commands(*dev)) sizes.push_back(c.bytes);
    // From 0xff0 in a page 16 bytes are left, so the first transfer takes those; the remaining
    // 9984 bytes are 39 transfers of 256 that line up with the pages.
    std::vector<u_int32_t> want = {16};
    want.insert(want.end(), 39, 256);
    EXPECT_EQ(sizes, want);
    // 10000 / 2048 is 4 and a remainder, so the bar has four places. It is redrawn in place with a
    // carriage return, from empty to full.
    EXPECT_EQ(out.text().substr(before.size()),
              "coretail: read memory (10000 bytes), each dot denotes 2048 bytes:\n"
              "\r[    ]\r[.   ]\r[..  ]\r[... ]\r[....]\n");
}

TEST_F(Memory, TranslationFromTheFirstMegabyteOn) {
    add_device("fenn");
    devsim::FwLayout l = small_layout();
    // Block addresses above 4 GiB make a lost or swapped high word visible.
    l.blocks = 0x100000000ull;  // high word 1
    l.untranslated = {300};
    add_ring(l);
    ASSERT_EQ(run({"-d", cr_dev, "--dump", "sx0"}), 0);
    // Block 255 is the last one below the first megabyte and gets no translation although the
    // layout does not exclude it; block 300 is excluded.
    EXPECT_FALSE(ct.physad_valid[255]);
    EXPECT_TRUE(ct.physad_valid[256]);
    EXPECT_FALSE(ct.physad_valid[300]);
    EXPECT_EQ(ct.physad_h[256], 1u);
    // The table keeps page addresses. get_phys_addr adds the offset within the page, so 0x100abc
    // is block 256 plus 0xabc.
    EXPECT_EQ(ct.physad_l[256] & 0xfff, 0u);
    u_int32_t h = 0, lo = 0;
    get_phys_addr(ct.zc.ptr + 0x100abc, &h, &lo);
    const u_int64_t want = devsim::fw_block_address(l, 256) + 0xabc;
    EXPECT_EQ(h, static_cast<u_int32_t>(want >> 32));
    EXPECT_EQ(lo, static_cast<u_int32_t>(want));
}

TEST_F(Memory, UntranslatedRingEndsWithStatus3) {
    struct Case {
        u_int32_t ring_offset;
        std::vector<u_int32_t> untranslated;
        const char* message;
    };
    // Offset 0x100000 is block 256, which the layout leaves out. Offset 0x0ff000 is block 255,
    // which fails with nothing left out, because translation starts at block 256.
    const Case cases[] = {
        {0x100000, {256}, "(E0) Error(0): No physical address for FW offset 0x00100000\n"},
        {0x0ff000, {}, "(E0) Error(0): No physical address for FW offset 0x000ff000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        add_device("fenn");
        devsim::FwLayout l = small_layout();
        l.ring_offset = c.ring_offset;
        l.untranslated = c.untranslated;
        add_ring(l);
        EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 3);
        EXPECT_EQ(out.text(), c.message);
    }
}

// The tables of a 16 MiB firmware: blocks above 6 MiB sit behind root
// entries 3 to 7.
TEST_F(Memory, RingAndFormatsAboveSixMegabytes) {
    add_device("lomar");
    devsim::FwLayout l = small_layout();
    l.fw_size = 0x1000000;
    // At 2 MiB for each root entry, 0xf00000 (15 MiB) and the format at 0xff0000 both belong to
    // entry 7, the last one.
    l.ring_offset = 0xf00000;
    devsim::FwRing& r = add_ring(l);
    const u_int32_t fmt = r.put_text(0xff0000, "message %u\n");
    for (u_int32_t i = 1; i <= 3; ++i) r.log(0, fmt, {i});
    ASSERT_EQ(run({"-d", cr_dev, "sx0"}), 0);
    EXPECT_EQ(body(), messages(1, 3));
}

TEST_F(Memory, GatewayFailureEndsWithStatus3) {
    add_device("fenn");
    add_ring(small_layout());
    // The control word is what starts a transfer, so the very first table read fails. The message
    // names the whole request of 4096 bytes, not the smaller piece that was being moved.
    dev->fail_address(kGw + 0x200, EIO);
    EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 3);
    EXPECT_EQ(out.text(), "(E0) Error(0): GW Read failed. Addr 00000000:20000000, size 4096 : HME_CR_ERROR(2)\n");
}

// ---- the mapping mode ----

class Mapping : public Memory {
protected:
    // A device "/dev/sim@dev@qdt@fenn_pci_cr0" whose memory device is
    // "/dev/sim@dev@mem", a file of 64 MiB holding the host memory.
    void SetUp() override {
        // The base set-up has to come first. Since this overrides SetUp, a test that restarts
        // itself in a loop also gets the device and the host memory back.
        Memory::SetUp();
        add_device("fenn", "sim@dev@qdt@fenn_pci_cr0");
        add_host_memory(0x4000000, "/dev/sim@dev@mem");
    }
    static devsim::FwLayout layout() {
        devsim::FwLayout l = small_layout();
        // Tables and blocks both lie below 0x4000000, within the memory file; the addresses of the
        // default layout are not used here.
        l.root = 0x1000000;
        l.blocks = 0x1100000;
        return l;
    }
};

TEST_F(Mapping, ReadsThroughTheMemoryDevice) {
    ring_with_messages(layout(), 3);
    dev->clear_log();
    ASSERT_EQ(run({"--mmap", "-d", cr_dev, "sx0"}), 0);
    EXPECT_EQ(body(), messages(1, 3));
    EXPECT_EQ(host->opens("/dev/sim@dev@mem"), 1);
    EXPECT_EQ(host->opens("/dev/mem"), 0);
    // Later messages are read live, one slot at a time, none through the gateway.
    EXPECT_TRUE(gw_commands(*dev).empty());
    // The root and three table pages, mapped and given back, and the range
    // from the base up to the highest block.
    EXPECT_EQ(host->maps(), 5u);
    EXPECT_EQ(host->unmaps(), 4u);
    u_int64_t highest = 0;
    // The search covers the translated blocks, 256 up to 0x4ff for 5 MiB, and takes the maximum,
    // so it does not rely on the last block having the highest address.
    for (u_int32_t b = 256; b < 0x500; ++b) highest = std::max(highest, devsim::fw_block_address(layout(), b));
    EXPECT_EQ(ct.map_len, highest - 0x1000000);
}

TEST_F(Mapping, NothingToMapWhenTheBlocksLieBelowTheBase) {
    devsim::FwLayout l = layout();
    // With the tables above the blocks, no block lies past the base. The four maps are then the
    // root and its tables, and the messages are still read although no range is mapped.
    l.root = 0x3000000;
    l.blocks = 0x1000000;
    ring_with_messages(l, 2);
    ASSERT_EQ(run({"--mmap", "-d", cr_dev, "sx0"}), 0);
    EXPECT_EQ(body(), messages(1, 2));
    EXPECT_EQ(host->maps(), 4u);
    EXPECT_EQ(ct.map_addr, nullptr);
}

TEST_F(Mapping, MemoryDeviceCannotBeOpened) {
    ring_with_messages(layout(), 1);
    host->fail_open(true);
    EXPECT_EQ(run({"--mmap", "-d", cr_dev, "sx0"}), 2);
    EXPECT_EQ(out.text(),
              "(E1) Error(1): Can't open device file \"/dev/sim@dev@mem\"\n"
              "(E1) Error(1):  Reason : Permission denied\n");
}

TEST_F(Mapping, TablePageCannotBeMapped) {
    ring_with_messages(layout(), 1);
    // The root page maps and the first table page after it fails.
    host->fail_map_after(1);
    EXPECT_EQ(run({"--mmap", "-d", cr_dev, "sx0"}), 1);
    EXPECT_EQ(out.text(), "(E0) Error(0): tlbs[1] mapping of /dev/sim@dev@mem failed: Invalid argument\n");
    // Comparing the two counts shows that the root page is given back on the failure path too.
    EXPECT_EQ(host->unmaps(), host->maps());
}

TEST_F(Mapping, RangeCannotBeMapped) {
    ring_with_messages(layout(), 1);
    // Four maps succeed, the root and three tables, so the fifth, the range, is the one that
    // fails. Its errno becomes the exit status.
    host->fail_map_after(4);
    EXPECT_EQ(run({"--mmap", "-d", cr_dev, "sx0"}), EINVAL);
    EXPECT_EQ(out.text(), "(E2) Error(2): Can't mmap. Reason : Invalid argument\n");
}

// An errno an exit status cannot carry must not come out as 0 (512) or as
// another small number.
const dvio_os_ops* g_prev = nullptr;
// The replacement for mmap is a plain function without a context argument, so the errno and the
// previous table reach it through globals.
int g_map_errno = 0;
void* mmap_failing_large(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    // Table pages are 4096 bytes and go through to the previous mmap; just the larger range fails.
    // Without this the run would stop at the tables, with a different error.
    if (length > 4096) {
        errno = g_map_errno;
        return MAP_FAILED;
    }
    return g_prev->mmap(addr, length, prot, flags, fd, offset);
}

TEST_F(Mapping, ErrnoAboveTwoHundredFiftyFiveIsStatus1) {
    // An exit status keeps the low eight bits: 512 and 256 would become 0, a false success, and
    // 300 would become 44.
    for (int e : {512, 256, 300}) {
        SCOPED_TRACE(e);
        TearDown();
        SetUp();
        ring_with_messages(layout(), 1);
        // Taken after SetUp, so it is the table in force for this pass, and before the install, so
        // the replacement does not end up calling itself.
        g_prev = &dvio_os();
        g_map_errno = e;
        // A copy with one entry replaced leaves the other calls working as before.
        dvio_os_ops ops = *g_prev;
        ops.mmap = mmap_failing_large;
        dvio_os_install(&ops);
        const int status = run({"--mmap", "-d", cr_dev, "sx0"});
        // Put back before the status is checked and before ops goes out of scope.
        dvio_os_install(g_prev);
        EXPECT_EQ(status, 1);
    }
}

TEST_F(Mapping, ShortReadEndsWithStatus1OnStandardError) {
    devsim::FwLayout l = layout();
    // The tables stay inside the 64 MiB file, so the walk succeeds and the first read of ring
    // data, at 128 MiB or above, is what fails.
    l.blocks = 0x8000000;  // beyond the end of the memory file
    ring_with_messages(l, 1);
    EXPECT_EQ(run({"--mmap", "-d", cr_dev, "sx0"}), 1);
    char want[160];
    // Reading past the end of a file returns 0 bytes and sets no errno, which is why the reason
    // reads Success.
    snprintf(want, sizeof want,
             "cannot read /dev/mem data: Success\ncannot read /dev/mem data at %#llx: result 0 expected 4\n",
             static_cast<unsigned long long>(devsim::fw_block_address(l, 256)));
    EXPECT_EQ(err.text(), want);
    EXPECT_EQ(body(), "");
}

}  // namespace
