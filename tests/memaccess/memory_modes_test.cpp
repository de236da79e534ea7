// The memory modes against a sparse file that stands for "/dev/mem" and
// "/dev/emmap_range" and is also the device's host memory, so a read in a
// memory mode and a read through the gateway must agree; and file mode.
#include <errno.h>
#include <string.h>

#include <memory>
#include <string>

#include "dvio_os.h"
#include "gw_fixture.h"
#include "support/files.h"

namespace {

// Bounds the physical addresses the tests use: the highest page in a table is 0x10000 plus three
// pages, far below 16 MiB.
constexpr u_int64_t kHostSize = 16 << 20;
constexpr u_int64_t kVa = 0x7f0000000000ull;

// Each byte is the seed XORed with the low eight bits of i * 13 + (i >> 8). The product alone
// repeats every 256 bytes; the shifted term makes neighbouring blocks differ, so swapped or
// repeated pages show up. For example, byte 0 is the seed, byte 256 is seed ^ 1 and byte 4096 is
// seed ^ 16.
std::vector<u_int8_t> pattern(size_t n, u_int8_t seed) {
    std::vector<u_int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u_int8_t>(seed ^ (i * 13 + (i >> 8)));
    return v;
}

// `path` is the device file whose opens are counted when a table is built; two of the modes share
// one path.
struct ModeCase {
    const char* label;
    HmaOpenOpt mode;
    const char* path;
};
std::ostream& operator<<(std::ostream& os, const ModeCase& c) { return os << c.label; }

// A Ferrox adapter with host memory; `gw` reads through the gateway with
// the same key, `hma` works in the mode under test over a table of the
// same virtual range.
class MemModeTest : public DeviceFixture, public ::testing::WithParamInterface<ModeCase> {
protected:
    // The key has to be registered with the device before either handle uses it. Both handles sit
    // on the same `mf`, so they differ only in access mode.
    void SetUp() override {
        DeviceFixture::SetUp();
        open_device("fenn");
        add_host_memory(kHostSize);
        devsim::FerroxKey k;
        k.key = 0x42;
        k.va = kVa;
        k.length = 4 * 4096;
        // The physical pages are deliberately out of order and not contiguous: kVa + 0x1000 maps
        // to 0x2000, below the 0x5000 of page 0. Code that translated only the first page and then
        // ran on would reach the wrong bytes.
        k.pages = {0x5000, 0x2000, 0x9000, 0x3000};
        devsim::ferrox_add_key(*dev, k);
        ASSERT_EQ(hma_opend(&gw, mf, HMO_HCA), HME_OK);
        set_key(gw);
        ASSERT_EQ(hma_opend(&hma, mf, GetParam().mode), HME_OK);
        set_key(hma);
    }
    // `gw` must be closed before the base TearDown, which closes `hma` and then the `mf` both
    // handles use.
    void TearDown() override {
        if (gw) hma_close(gw);
        DeviceFixture::TearDown();
    }
    static void set_key(HcaMemAccess* h) {
        hma_set_opt(h, HMO_VIRTUAL, 1);
        hma_set_opt(h, HMO_KEY, 0x42);
    }
    HcaMemAccess* gw = nullptr;
};

TEST_P(MemModeTest, SameBytesAsTheGateway) {
    ASSERT_EQ(hma_init_table(hma, kVa, 4 * 4096), HME_OK);
    EXPECT_EQ(host->opens(GetParam().path), 1);
    EXPECT_EQ(hma->pa[1], 0x2000u);
    // From offset 100, 12288 bytes run up to offset 12388, so the transfer crosses three page
    // boundaries and leaves its last 100 bytes in page 3.
    std::vector<u_int8_t> bytes = pattern(3 * 4096, 0x3c);
    // Written through the gateway, read in the mode, across three pages.
    ASSERT_EQ(hma_write(gw, kVa + 100, bytes.size(), bytes.data()), HME_OK);
    std::vector<u_int8_t> got(bytes.size());
    ASSERT_EQ(hma_read(hma, kVa + 100, got.size(), got.data()), HME_OK);
    EXPECT_EQ(got, bytes);
    // And the other way round.
    std::vector<u_int8_t> back = pattern(5000, 0x81);
    // Starting 12 bytes before a page boundary splits the 5000 bytes into 12 in page 0, 4096 in
    // page 1 and 892 in page 2.
    ASSERT_EQ(hma_write(hma, kVa + 4096 - 12, back.size(), back.data()), HME_OK);
    std::vector<u_int8_t> via_gw(back.size());
    ASSERT_EQ(hma_read(gw, kVa + 4096 - 12, via_gw.size(), via_gw.data()), HME_OK);
    EXPECT_EQ(via_gw, back);
    // Direct host view: page 1 of the range is physical 0x2000.
    u_int8_t direct[16];
    ASSERT_TRUE(host->pread(0x2000, direct, sizeof direct));
    // The first 12 bytes of `back` went to the end of page 0, so physical 0x2000 starts with
    // back[12].
    EXPECT_EQ(0, memcmp(direct, back.data() + 12, sizeof direct));
}

TEST_P(MemModeTest, UnalignedStartReadsTheExactAddress) {
    ASSERT_EQ(hma_init_table(hma, kVa, 4 * 4096), HME_OK);
    std::vector<u_int8_t> bytes = pattern(64, 0x11);
    ASSERT_EQ(hma_write(gw, kVa + 0x40, 64, bytes.data()), HME_OK);
    u_int8_t got[7];
    // Seven bytes from 0x41 end just before 0x48: a start that is not on a 4-byte boundary must
    // not be rounded down to 0x40, which would shift the data by one.
    ASSERT_EQ(hma_read(hma, kVa + 0x41, 7, got), HME_OK);
    EXPECT_EQ(0, memcmp(got, bytes.data() + 1, 7));
    u_int8_t w[3] = {0xA1, 0xA2, 0xA3};
    ASSERT_EQ(hma_write(hma, kVa + 0x45, 3, w), HME_OK);
    std::vector<u_int8_t> after(64);
    ASSERT_EQ(hma_read(gw, kVa + 0x40, 64, after.data()), HME_OK);
    // The write covered indexes 5 to 7 only. Index 4 shares its aligned 4-byte word with them and
    // index 8 starts the next one, so both must keep their old values.
    EXPECT_EQ(after[4], bytes[4]);
    EXPECT_EQ(0, memcmp(&after[5], w, 3));
    EXPECT_EQ(after[8], bytes[8]);
}

TEST_P(MemModeTest, WriteTailKeepsItsLength) {
    ASSERT_EQ(hma_init_table(hma, kVa, 4 * 4096), HME_OK);
    std::vector<u_int8_t> bytes(16, 0x99);
    ASSERT_EQ(hma_write(gw, kVa, 16, bytes.data()), HME_OK);
    // Exactly six bytes of caller buffer, nothing after them.
    std::unique_ptr<u_int8_t[]> six(new u_int8_t[6]{1, 2, 3, 4, 5, 6});
    ASSERT_EQ(hma_write(hma, kVa, 6, six.get()), HME_OK);
    u_int8_t direct[8];
    ASSERT_TRUE(host->pread(0x5000, direct, 8));
    // Page 0 of the range is physical 0x5000. The 0x99 filler behind the six bytes shows whether
    // the tail was widened to a full 4-byte word.
    EXPECT_EQ(0, memcmp(direct, six.get(), 6));
    EXPECT_EQ(direct[6], 0x99);
    EXPECT_EQ(direct[7], 0x99);
    // The modes that write through the file split six bytes into a word of 4 and a tail of 2.
    // Mapped mode is left out because it works through mappings, not pwrite calls.
    if (GetParam().mode != HMO_MEM) {
        EXPECT_EQ(host->pwrite_sizes(), (std::vector<size_t>{4, 2}));
    }
}

// An address and length pair, shared by the refusal tests of the memory modes and of file mode.
struct Range {
    const char* label;
    u_int64_t addr;
    u_int64_t len;
};

TEST_P(MemModeTest, AddressesOutsideTheTableAreRefused) {
    ASSERT_EQ(hma_init_table(hma, kVa + 4096, 2 * 4096), HME_OK);
    // The table covers kVa + 0x1000 up to, but not including, kVa + 0x3000. In the last two cases
    // address plus length overflows 64 bits: "wraps" ends at 4, and "huge_length" ends at kVa +
    // 4095, which lies below the table's end, so comparing the sum alone would accept it. The
    // refusal must also come before any copying, since `buf` holds just 64 bytes.
    const Range cases[] = {{"below", kVa, 16},
                           {"past_end", kVa + 3 * 4096, 4},
                           {"runs_past_end", kVa + 3 * 4096 - 8, 16},
                           {"wraps", ~0ull - 3, 8},
                           {"huge_length", kVa + 4096, ~0ull}};
    std::vector<u_int8_t> buf(64);
    for (const Range& r : cases) {
        EXPECT_EQ(hma_read(hma, r.addr, r.len, buf.data()), HME_BAD_PARAMS) << r.label;
        EXPECT_EQ(hma_write(hma, r.addr, r.len, buf.data()), HME_BAD_PARAMS) << r.label;
    }
    EXPECT_EQ(hma_read(hma, kVa + 3 * 4096 - 16, 16, buf.data()), HME_OK) << "last bytes of the table";
}

TEST_P(MemModeTest, NoTableNoAccess) {
    u_int8_t buf[4];
    EXPECT_EQ(hma_read(hma, kVa, 4, buf), HME_BAD_PARAMS);
    // A zero length succeeds even without a table, as there is no address to translate.
    EXPECT_EQ(hma_read(hma, kVa, 0, buf), HME_OK);
}

TEST_P(MemModeTest, FillCoversTheWholeLength) {
    ASSERT_EQ(hma_init_table(hma, kVa, 4 * 4096), HME_OK);
    ASSERT_EQ(hma_memset(hma, kVa + 8, 1500, 0xC3), HME_OK);
    std::vector<u_int8_t> got(1520);
    ASSERT_EQ(hma_read(gw, kVa, got.size(), got.data()), HME_OK);
    for (size_t i = 0; i < got.size(); ++i) {
        // The fill ends at 8 + 1500 = 1508. The bytes on both sides are still zero because nothing
        // has written to this host memory before.
        ASSERT_EQ(got[i], (i >= 8 && i < 1508) ? 0xC3 : 0) << i;
    }
}

TEST_P(MemModeTest, MemoryDeviceThatCannotBeOpened) {
    host->fail_open(true);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(hma_init_table(hma, kVa, 4096), HME_MEMACCESS);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The text is compared exactly, newline included, and depends on the mode because the device
    // file does.
    EXPECT_EQ(out, GetParam().mode == HMO_DMEM ? "can not access /dev/emmap_rang\n" : "can not access /dev/mem\n");
}

TEST_P(MemModeTest, SecondTableReplacesTheFirst) {
    ASSERT_EQ(hma_init_table(hma, kVa, 4 * 4096), HME_OK);
    ASSERT_EQ(hma_init_table(hma, kVa + 4096, 4096), HME_OK);
    EXPECT_EQ(hma->ma_size_pages, 1u);
    // The new table starts one page into the range, so its entry 0 is what entry 1 was before.
    EXPECT_EQ(hma->pa[0], 0x2000u);
    if (GetParam().mode == HMO_MEM) {
        // Four mappings for the first table plus one for the second; the remaining one is released
        // by the close below.
        EXPECT_EQ(host->maps(), 5u);
        EXPECT_EQ(host->unmaps(), 4u) << "the first table's pages are unmapped";
    }
    // Closed here rather than in TearDown so the effects can be checked; clearing the pointer
    // keeps TearDown from closing it again.
    ASSERT_EQ(hma_close(hma), HME_OK);
    hma = nullptr;
    if (GetParam().mode == HMO_MEM) {
        EXPECT_EQ(host->unmaps(), 5u);
    }
    // Every memory device opened was closed again: the path can be removed
    // and no descriptor of it stays open.
    std::string fds = "/proc/self/fd";
    int open_of_file = 0;
    char target[512];
    // readlink fails for numbers that are not open descriptors, and those are skipped. It does not
    // terminate its result, hence the spare byte in `target`.
    for (int fd = 0; fd < 1024; ++fd) {
        std::string link = fds + "/" + std::to_string(fd);
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (host->path() == target) ++open_of_file;
    }
    EXPECT_EQ(open_of_file, 2) << "the file's own descriptor and the simulated memory's";
}

INSTANTIATE_TEST_SUITE_P(Modes, MemModeTest,
                         ::testing::Values(ModeCase{"mem", HMO_MEM, "/dev/mem"}, ModeCase{"fmem", HMO_FMEM, "/dev/mem"},
                                           ModeCase{"dmem", HMO_DMEM, "/dev/emmap_range"}),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.label); });

// ---- mapped mode: failures in the middle of a table ----

class MappedModeTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        open_device("fenn");
        add_host_memory(kHostSize);
        ASSERT_EQ(hma_opend(&hma, mf, HMO_MEM), HME_OK);
    }
};

TEST_F(MappedModeTest, FailedMappingLeavesOnlyMappedPagesToUnmap) {
    // Two mappings succeed and the third fails, halfway through a table of four pages. Closing
    // must then unmap exactly those two and not touch entries that were never filled.
    host->fail_map_after(2);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(hma_init_table(hma, 0x10000, 4 * 4096), HME_MEMACCESS);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "-D- HME_MEMACCESS = 8\n");
    EXPECT_EQ(host->maps(), 2u);
    ASSERT_EQ(hma_close(hma), HME_OK);
    hma = nullptr;
    EXPECT_EQ(host->unmaps(), 2u);
}

TEST_F(MappedModeTest, FileHandleGetsNoTable) {
    test_support::TempFile file("hma_file", "abcdefgh");
    ASSERT_FALSE(file.path().empty());
    HcaMemAccess* f = nullptr;
    ASSERT_EQ(hma_open(&f, file.c_str(), HMO_FILE), HME_OK);
    EXPECT_EQ(hma_init_table(f, 0, 4096), HME_ILLEGAL_ACCESS_METHOD);
    EXPECT_EQ(f->pa, nullptr);
    // The fixture's own handle is already open in mapped mode, yet the count is zero: the memory
    // device is opened when a table is built, not with the handle.
    EXPECT_EQ(host->opens("/dev/mem"), 0);
    EXPECT_EQ(hma_close(f), HME_OK);
}

// ---- closing after a failed mclose ----

// A system-call table whose close of the device fails after doing its work.
const dvio_os_ops* g_prev = nullptr;
bool g_fail_close = false;
// Really closes the descriptor first, so nothing leaks, and then reports EIO if asked to. The
// table holds plain function pointers, so the previous table and the switch have to be globals.
int failing_close(int fd) {
    int rc = g_prev->close(fd);
    if (g_fail_close) {
        errno = EIO;
        return -1;
    }
    return rc;
}

TEST_F(DeviceFixture, FailedMcloseLeavesNoDanglingDevice) {
    open_hma("fenn");
    hma_set_opt(hma, CLOSE_ON_EXIT, 1);
    // Keeps the handle's memory after hma_close, so its `mf` field can be inspected and a second
    // close tried. The test must then free it itself.
    hma_set_opt(hma, HMO_FREE_ON_CLOSE, 0);
    mf = nullptr;  // the handle owns it now
    dvio_os_ops ops = dvio_os();
    // Installing returns the table that was active, so this swap only fetches it and the next line
    // puts it back.
    g_prev = dvio_os_install(nullptr);
    dvio_os_install(g_prev);
    ops.close = failing_close;
    dvio_os_install(&ops);
    g_fail_close = true;
    EXPECT_EQ(hma_close(hma), HME_FILE_ERROR);
    g_fail_close = false;
    // `ops` is a local variable, so the previous table has to be back in place before the test
    // returns.
    dvio_os_install(g_prev);
    EXPECT_EQ(hma->mf, nullptr);
    // A second close has no device left to close.
    EXPECT_EQ(hma_close(hma), HME_OK);
    free(hma);
    hma = nullptr;
}

// ---- file mode ----

class FileModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        bytes = pattern(3000, 0x5e);
        // The string is built from iterators because the pattern can contain zero bytes, which
        // would cut short a C string.
        file = std::make_unique<test_support::TempFile>("hma_dump", std::string(bytes.begin(), bytes.end()));
        ASSERT_FALSE(file->path().empty());
        ASSERT_EQ(hma_open(&hma, file->c_str(), HMO_FILE), HME_OK);
    }
    void TearDown() override {
        if (hma) hma_close(hma);
    }
    std::unique_ptr<test_support::TempFile> file;
    std::vector<u_int8_t> bytes;
    HcaMemAccess* hma = nullptr;
};

TEST_F(FileModeTest, ReadsWritesAndFillsTheImage) {
    EXPECT_EQ(hma->arraysize, 3000);
    std::vector<u_int8_t> got(100);
    ASSERT_EQ(hma_read(hma, 1001, 100, got.data()), HME_OK);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 1001));
    // The offset is truncated to 1000 and added to the address, so reading at 1 gives the same
    // bytes as the earlier read at 1001.
    hma_set_opt(hma, HMO_FILE_BASE_OFFSET, 0x100000000ull + 1000);  // low 32 bits count
    ASSERT_EQ(hma_read(hma, 1, 100, got.data()), HME_OK);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 1001));
    u_int8_t w[3] = {9, 8, 7};
    ASSERT_EQ(hma_write(hma, 0, 3, w), HME_OK);
    EXPECT_EQ(0, memcmp(hma->memarray + 1000, w, 3));
    hma_set_opt(hma, HMO_FILE_BASE_OFFSET, 0);
    // The fill covers 100 up to 1299; the bytes at 99 and 1300 are checked as its untouched
    // neighbours.
    ASSERT_EQ(hma_memset(hma, 100, 1200, 0xEE), HME_OK);
    EXPECT_EQ(hma->memarray[99], bytes[99]);
    EXPECT_TRUE(std::all_of(hma->memarray + 100, hma->memarray + 1300, [](u_int8_t b) { return b == 0xEE; }));
    EXPECT_EQ(hma->memarray[1300], bytes[1300]);
}

TEST_F(FileModeTest, OutsideTheImageIsRefused) {
    std::vector<u_int8_t> buf(64);
    // The image ends at 3000, so 2990 + 11 is one byte too many. "wraps" overflows to 5, which
    // would look valid if only the sum were compared.
    const Range cases[] = {
        {"past_end", 3000, 1}, {"runs_past_end", 2990, 11}, {"wraps", ~0ull - 2, 8}, {"huge", 0, ~0ull}};
    for (const Range& r : cases) {
        EXPECT_EQ(hma_read(hma, r.addr, r.len, buf.data()), HME_BAD_PARAMS) << r.label;
        EXPECT_EQ(hma_write(hma, r.addr, r.len, buf.data()), HME_BAD_PARAMS) << r.label;
    }
    EXPECT_EQ(hma_read(hma, 2990, 10, buf.data()), HME_OK);
    // The base offset counts towards the limit: 2000 + 990 + 10 is exactly 3000 and passes, 991
    // goes one byte over, and the fill would end at 3100.
    hma_set_opt(hma, HMO_FILE_BASE_OFFSET, 2000);
    EXPECT_EQ(hma_read(hma, 990, 10, buf.data()), HME_OK);
    EXPECT_EQ(hma_read(hma, 991, 10, buf.data()), HME_BAD_PARAMS);
    EXPECT_EQ(hma_memset(hma, 900, 200, 0), HME_BAD_PARAMS);
}

TEST(FileMode, EmptyOrMissingFile) {
    test_support::TempFile empty("hma_empty");
    ASSERT_FALSE(empty.path().empty());
    HcaMemAccess* h = nullptr;
    // Both opens fail, so there is no handle to close afterwards.
    EXPECT_EQ(hma_open(&h, empty.c_str(), HMO_FILE), HME_FILE_ERROR);
    EXPECT_EQ(hma_open(&h, "/nonexistent/dump.bin", HMO_FILE), HME_FILE_ERROR);
    EXPECT_EQ(FileSize("/nonexistent/dump.bin"), 0);
}

}  // namespace
