// Word, block and buffer access over the driver seam: chunk sizes, partial
// blocks, alignment, VPD, I2C refusals, enumeration.
#include <errno.h>
#include <string.h>

#include <vector>

#include "dvio_ioctl.h"
#include "sim_fixture.h"

namespace {

// Common base of the tests below: it opens handles by path on the simulated driver and puts known
// words into the simulated devices. The devices and the driver hooks come from SimFixture.
class AccessTest : public SimFixture {
protected:
    // A failed open is reported but does not end the test, so the result may be null. A test that
    // must stop there has to assert on the handle itself.
    MfilePtr open(const char* name) {
        MfilePtr mf(mopen(name));
        EXPECT_NE(mf, nullptr) << name << ": " << strerror(errno);
        return mf;
    }
    // Each word tells its own index, so a misplaced or repeated word shows up: with base 0x4000,
    // index 3 puts 0xc0de0003 at 0x400c.
    void fill(devsim::Device& d, u_int32_t base, int words) {
        for (int i = 0; i < words; ++i) d.poke(base + 4 * i, 0xc0de0000u + i);
    }
};

TEST_F(AccessTest, WordReadAndWriteGoThroughTheDriver) {
    auto mf = open("/dev/fn_pciconf0");
    u_int32_t v = 0;
    ASSERT_EQ(mread4(mf.get(), 0xf0014, &v), 4);
    EXPECT_EQ(v, 0x00a001f5u);
    ASSERT_EQ(mwrite4(mf.get(), 0x1000, 0xdeadbeef), 4);
    EXPECT_EQ(fenn->peek(0x1000), 0xdeadbeefu);
    // The last argument limits the failure to one access, which is why the second read of 0x2000
    // succeeds. Without it, as in the partial block test, the failure outlasts one call.
    fenn->fail_address(0x2000, EIO, 1);
    EXPECT_EQ(mread4(mf.get(), 0x2000, &v), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(mread4(mf.get(), 0x2000, &v), 4) << "the handle stays usable";
}

class UnalignedTest : public AccessTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnalignedTest, FailsBeforeAnyAccess) {
    auto mf = open(GetParam());
    // Both devices are summed because the parameter decides which of them is behind the handle.
    // The counts are taken after the open, so accesses made by opening do not disturb the
    // comparison.
    const u_int64_t before = brask->total_accesses() + fenn->total_accesses();
    const u_int64_t ioctls = driver->ioctl_count(QDT_READ4) + driver->ioctl_count(QDT_WRITE4) +
                             driver->ioctl_count(MIF_READ4) + driver->ioctl_count(MIF_WRITE4);
    u_int32_t v;
    // 1, 2 and 3 are all the nonzero remainders modulo 4; 0x1002 has remainder 2 and shows that
    // the check looks at the low bits, not at the size of the offset.
    for (u_int32_t off : {1u, 2u, 3u, 0x1002u}) {
        // Cleared before each call, or the EINVAL of the previous one would satisfy the check.
        errno = 0;
        EXPECT_EQ(mread4(mf.get(), off, &v), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(mwrite4(mf.get(), off, 1), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(brask->total_accesses() + fenn->total_accesses(), before);
    EXPECT_EQ(driver->ioctl_count(QDT_READ4) + driver->ioctl_count(QDT_WRITE4) + driver->ioctl_count(MIF_READ4) +
                  driver->ioctl_count(MIF_WRITE4),
              ioctls);
}

INSTANTIATE_TEST_SUITE_P(Types, UnalignedTest,
                         ::testing::Values("/dev/fn_pci_cr0", "/dev/fn_pciconf0", "/dev/ppc0", "/dev/mif0"));

// One device path with the piece size expected of it, in bytes.
struct ChunkCase {
    const char* name;
    int chunk;
    unsigned long block_request;  // ioctl that moves one piece, 0: word by word
};

class ChunkTest : public AccessTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, BlocksMoveInPiecesOfTheChunkSize) {
    const ChunkCase& c = GetParam();
    auto mf = open(c.name);
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(get_chunk_size(mf.get()), c.chunk);
    // Both devices get the same pattern, so the expected data does not depend on which one the
    // path leads to.
    fill(*brask, 0x4000, 300);
    fill(*fenn, 0x4000, 300);
    // Paths with "fn_" belong to fenn; the other two in the table, ppc0 and mif0, belong to brask.
    devsim::Device& dev = strstr(c.name, "fn_") ? *fenn : *brask;
    // The log must start empty here, since its length is compared below with the words of the
    // block read alone.
    dev.clear_log();
    std::vector<u_int32_t> buf(300, 0);
    const int len = 1000;  // not a multiple of any chunk above 4
    const u_int64_t pieces_before = c.block_request ? driver->ioctl_count(c.block_request) : 0;
    ASSERT_EQ(mread4_block(mf.get(), 0x4000, buf.data(), len), len);
    for (int i = 0; i < len / 4; ++i) ASSERT_EQ(buf[i], 0xc0de0000u + i) << "word " << i;
    if (c.block_request) {
        // Rounds up, so the short tail counts as a piece: for mif0, (1000 + 63) / 64 = 16, which
        // is 15 full pieces of 64 bytes and one of 40.
        EXPECT_EQ(driver->ioctl_count(c.block_request) - pieces_before, (u_int64_t)(len + c.chunk - 1) / c.chunk);
    }
    // Reads in address order, one per word.
    auto log = dev.log();
    ASSERT_EQ(log.size(), (size_t)len / 4);
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].addr, 0x4000 + 4 * i);

    // The write goes to another range with another pattern, so words left over from the fill or
    // the read cannot pass for written ones.
    for (int i = 0; i < 250; ++i) buf[i] = 0x5a5a0000u + i;
    ASSERT_EQ(mwrite4_block(mf.get(), 0x8000, buf.data(), len), len);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(dev.peek(0x8000 + 4 * i), 0x5a5a0000u + i);
}

INSTANTIATE_TEST_SUITE_P(Types, ChunkTest,
                         ::testing::Values(ChunkCase{"/dev/fn_pci_cr0", 256, 0}, ChunkCase{"/dev/fn_pciconf0", 4, 0},
                                           ChunkCase{"/dev/ppc0", 4, 0}, ChunkCase{"/dev/mif0", 64, MIF_READ_BLOCK}));

TEST_F(AccessTest, I2cDeviceChunkSize) {
    auto mf = open("/dev/dev-i2c-3");
    EXPECT_EQ(get_chunk_size(mf.get()), 64);
}

TEST_F(AccessTest, PartialBlockCountsWholePiecesBeforeTheFailure) {
    auto mf = open("/dev/fn_pci_cr0");
    std::vector<u_int32_t> buf(256);
    // Byte 300 lies between 256 and 511. The words of that piece ahead of the failing one are not
    // counted, so both calls return 256 and not 300.
    fenn->fail_address(0x4000 + 300, EIO);  // inside the second 256-byte piece
    EXPECT_EQ(mread4_block(mf.get(), 0x4000, buf.data(), 1024), 256);
    EXPECT_EQ(mwrite4_block(mf.get(), 0x4000, buf.data(), 1024), 256);
    // With the very first piece failing the result is 0, not -1: a caller finds the failure by
    // comparing the result with the length it asked for.
    fenn->fail_address(0x4000, EIO);
    EXPECT_EQ(mread4_block(mf.get(), 0x4000, buf.data(), 1024), 0);
}

TEST_F(AccessTest, ZeroAndOddLengths) {
    auto mf = open("/dev/fn_pci_cr0");
    u_int32_t buf[4] = {0};
    fenn->clear_log();
    EXPECT_EQ(mread4_block(mf.get(), 0x4000, buf, 0), 0);
    EXPECT_EQ(fenn->total_accesses(), 0u);
    // A length of 6 returns 0 just like an empty block, so errno is the only thing that tells the
    // two apart. A negative length returns -1 instead.
    errno = 0;
    EXPECT_EQ(mread4_block(mf.get(), 0x4000, buf, 6), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fenn->total_accesses(), 0u);
    EXPECT_EQ(mwrite4_block(mf.get(), 0x4000, buf, 6), 0);
    EXPECT_EQ(mread4_block(mf.get(), 0x4000, buf, -4), -1);
}

TEST_F(AccessTest, BuffersAreBigEndianByteStreams) {
    auto mf = open("/dev/fn_pci_cr0");
    fenn->poke(0x100, 0x11223344);
    fenn->poke(0x104, 0x55667788);
    u_int8_t in[8] = {0};
    ASSERT_EQ(mread_buffer(mf.get(), 0x100, in, 8), 8);
    // The most significant byte of each word comes first, whatever the byte order of the host.
    const u_int8_t expect[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(memcmp(in, expect, 8), 0);

    u_int8_t out[8] = {0xaa, 0xbb, 0xcc, 0xdd, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(mwrite_buffer(mf.get(), 0x200, out, 8), 8);
    EXPECT_EQ(fenn->peek(0x200), 0xaabbccddu);
    EXPECT_EQ(fenn->peek(0x204), 0x01020304u);
    // The caller's buffer is left byte-swapped.
    const u_int8_t swapped[8] = {0xdd, 0xcc, 0xbb, 0xaa, 0x04, 0x03, 0x02, 0x01};
    // The swap is done in place, one word at a time. A caller has to refill the buffer before
    // sending it again: a second write would put 0xddccbbaa at 0x200.
    EXPECT_EQ(memcmp(out, swapped, 8), 0);

    // A failed read still swaps what it has.
    fenn->fail_address(0x104, EIO);
    // Both words fit in one 256-byte piece, so a failure at the second word gives 0 and not 4.
    u_int8_t part[8] = {0};
    EXPECT_EQ(mread_buffer(mf.get(), 0x100, part, 8), 0);
}

TEST_F(AccessTest, VpdWordsOnConfigurationDevicesOnly) {
    auto conf = open("/dev/fn_pciconf0");
    u_int8_t w[4] = {1, 2, 3, 4};
    // The VPD calls return 0 for success, not the number of bytes as mread4 and mwrite4 do.
    ASSERT_EQ(mvpd_write4(conf.get(), 8, w), 0);
    u_int32_t stored = fenn->vpd_read(8);
    EXPECT_EQ(memcmp(&stored, w, 4), 0) << "bytes copied unchanged";
    u_int8_t r[4] = {0};
    ASSERT_EQ(mvpd_read4(conf.get(), 8, r), 0);
    EXPECT_EQ(memcmp(r, w, 4), 0);

    auto cr = open("/dev/fn_pci_cr0");
    errno = 0;
    EXPECT_EQ(mvpd_read4(cr.get(), 8, r), -1);
    EXPECT_EQ(errno, EPERM);
    // A null handle or buffer gives 2, distinct from the -1 of a refused or failed request.
    EXPECT_EQ(mvpd_write4(nullptr, 8, r), 2);
    EXPECT_EQ(mvpd_read4(conf.get(), 8, nullptr), 2);
    driver->fail_ioctl(QDT_VPD_READ4, EIO);
    EXPECT_EQ(mvpd_read4(conf.get(), 8, r), -1);
}

TEST_F(AccessTest, OtherCallsRefuseOnDriverHandles) {
    auto mf = open("/dev/fn_pci_cr0");
    errno = 0;
    EXPECT_EQ(msw_reset(mf.get()), -1);
    EXPECT_EQ(errno, EPERM);
    u_int8_t data[4];
    EXPECT_EQ(maccess_reg_mad(mf.get(), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(maccess_reg_cmdif(mf.get(), REG_ACCESS_GET, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(maccess_reg_cmdif(mf.get(), REG_ACCESS_GET, data, 0), -1);
    u_int32_t flags = 0;
    EXPECT_EQ(mget_mdevs_flags(mf.get(), &flags), 0);
    EXPECT_EQ(flags, (u_int32_t)MDEVS_QUIST_CR);
    // Here a null argument is answered with 1, and success with 0.
    EXPECT_EQ(mget_mdevs_flags(nullptr, &flags), 1);
    EXPECT_EQ(mget_mdevs_flags(mf.get(), nullptr), 1);
}

TEST_F(AccessTest, I2cAddressingAndBlockLimits) {
    auto mf = open("/dev/ppc0");
    // No offset form is 3 bytes wide, so the call returns 1 and the handle keeps its 4-byte form,
    // as the next checks show.
    EXPECT_EQ(mset_i2c_addr_width(mf.get(), 3), 1);
    EXPECT_EQ(mf->dtype, QDT_QUIST);
    u_int8_t width = 0;
    EXPECT_EQ(mget_i2c_addr_width(mf.get(), &width), 0);
    EXPECT_EQ(width, 4);
    // The result is not the address just set; 0xff stands for a null handle.
    EXPECT_EQ(mset_i2c_slave(mf.get(), 0x51), 0x48);
    EXPECT_EQ(mset_i2c_slave(nullptr, 0x51), 0xff);
    u_int8_t data[65] = {0};
    errno = 0;
    EXPECT_EQ(mwrite_i2cblock(mf.get(), 0x50, 1, 0, data, 65), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x50, 3, 0, data, 4), -1);
    EXPECT_EQ(errno, EINVAL);
    // "ppc" devices have no I2C path; the addressing sticks all the same.
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x52, 2, 0, data, 4), -1);
    EXPECT_EQ(errno, ECANCELED);
    // Width 2 and slave 0x52 were stored in the handle before the transfer was refused, so a
    // failed call still changes the addressing that later calls find there.
    EXPECT_EQ(mf->dtype, QDT_TOLEK);
    EXPECT_EQ(mf->i2c_slave, 0x52);
    u_int8_t slv[128];
    EXPECT_EQ(mi2c_detect(mf.get(), slv), -1);
    EXPECT_EQ(errno, ENOSYS);
    // The null check comes first: the same handle gives EINVAL here and ENOSYS with a proper
    // array.
    EXPECT_EQ(mi2c_detect(mf.get(), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(AccessTest, InterfaceDeviceI2cUsesMifRequests) {
    auto mf = open("/dev/mif0");
    u_int8_t w[4] = {9, 8, 7, 6};
    const u_int64_t writes = driver->ioctl_count(MIF_WRITE_I2C);
    EXPECT_EQ(mwrite_i2cblock(mf.get(), 0x50, 4, 0x300, w, 4), 4);
    // Four bytes at a 4-byte offset take exactly one request.
    EXPECT_EQ(driver->ioctl_count(MIF_WRITE_I2C), writes + 1);
    u_int8_t r[4] = {0};
    EXPECT_EQ(mread_i2cblock(mf.get(), 0x50, 4, 0x300, r, 4), 4);
    EXPECT_EQ(memcmp(r, w, 4), 0);
}

TEST_F(AccessTest, OffsetBytesOfEachForm) {
    u_int8_t b[8];
    EXPECT_EQ(prepare_i2c_buf(b, QDT_QUIST, 0x01020304), 4);
    EXPECT_EQ(memcmp(b, "\x01\x02\x03\x04", 4), 0);
    // Narrower forms keep the low bytes of the offset, high byte first: two bytes of 0x01020304
    // are 03 04, and the upper half is dropped without an error.
    EXPECT_EQ(prepare_i2c_buf(b, QDT_TOLEK, 0x01020304), 2);
    EXPECT_EQ(memcmp(b, "\x03\x04", 2), 0);
    EXPECT_EQ(prepare_i2c_buf(b, QDT_DIMM, 0x01020304), 1);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(prepare_i2c_buf(b, QDT_NOADDR, 0x01020304), 0);
    // The payload follows the offset bytes and the result counts both: 2 + 2 = 4.
    EXPECT_EQ(prepare_i2c_data(b, QDT_TOLEK, 0x0a0b, "\xee\xff", 2), 4);
    EXPECT_EQ(memcmp(b, "\x0a\x0b\xee\xff", 4), 0);
}

// ---- enumeration ----

TEST_F(AccessTest, DevicesListsPathsByMask) {
    char buf[4096];
    int n = mdevices(buf, sizeof buf, MDEVS_IF | MDEVS_PPC);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(buf, "/dev/mif0");
    // The paths lie one after the other, each with its terminating zero, so the next one starts
    // one byte past the end of the last.
    EXPECT_STREQ(buf + strlen(buf) + 1, "/dev/ppc0");
    EXPECT_EQ(mdevices(buf, 5, MDEVS_ALL), -1) << "buffer too small for the first path";
    // "/dev/mif0" has 9 characters and needs a tenth byte for its terminator, so 10 is enough and
    // 9 is not.
    EXPECT_EQ(mdevices(buf, 10, MDEVS_IF), 1) << "exactly fits";
    EXPECT_EQ(mdevices(buf, 9, MDEVS_IF), -1);
    // A listing that fails reads as no devices, not as an error.
    driver->fail_listing(true);
    EXPECT_EQ(mdevices(buf, sizeof buf, MDEVS_ALL), 0);
}

TEST_F(AccessTest, DevicesInfoPairsCrAndConfigurationFiles) {
    ::testing::internal::CaptureStderr();
    int len = 0;
    dev_info* devs = mdevices_info(MDEVS_QUIST_CR, &len);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "hidden entries are skipped";
    ASSERT_NE(devs, nullptr);
    // vx (cr+conf), fn (cr+conf), lm (conf only); ubrix_pciconf0 carries
    // another flag too, so it is a record of its own flags.
    ASSERT_EQ(len, 4);
    EXPECT_EQ((u_int32_t)devs[3].type, (u_int32_t)(MDEVS_I2CM | MDEVS_QUIST_CR));
    EXPECT_STREQ(devs[3].dev_name, "/dev/ubrix_pciconf0");
    // The pair makes one record, named after its CR file, with both paths kept in the pci part.
    EXPECT_EQ(devs[0].type, MDEVS_QUIST_CR);
    EXPECT_STREQ(devs[0].dev_name, "/dev/vx_pci_cr0");
    EXPECT_STREQ(devs[0].pci.cr_dev, "/dev/vx_pci_cr0");
    EXPECT_STREQ(devs[0].pci.conf_dev, "/dev/vx_pciconf0");
    EXPECT_EQ(devs[0].pci.bus, 3);
    EXPECT_EQ(devs[0].pci.dev_id, 0x190);
    EXPECT_EQ(devs[0].pci.vend_id, 0x1eef);
    // Without a CR file the record takes the configuration path as its name and leaves cr_dev
    // empty.
    EXPECT_STREQ(devs[2].dev_name, "/dev/lm_pciconf0");
    EXPECT_STREQ(devs[2].pci.cr_dev, "");
    EXPECT_EQ(devs[2].pci.domain, 1);
    EXPECT_EQ(devs[2].pci.func, 1);

    auto mf = open("/dev/vx_pciconf0");
    // The record in the list is named /dev/vx_pci_cr0, yet it is found by its configuration path
    // too, and the handle's own dinfo then carries the path it was opened with.
    EXPECT_EQ(init_dev_info(mf.get(), "/dev/vx_pciconf0", devs, len), 0);
    ASSERT_NE(mf->dinfo, nullptr);
    EXPECT_STREQ(mf->dinfo->dev_name, "/dev/vx_pciconf0");
    EXPECT_EQ(mf->dinfo->pci.dev_id, 0x190);
    EXPECT_EQ(init_dev_info(mf.get(), "/dev/none", devs, len), 1);
    auto other = open("/dev/mif0");
    EXPECT_EQ(init_dev_info(other.get(), "/dev/mif0", devs, len), 0) << "no CR flag: nothing to do";
    EXPECT_EQ(other->dinfo, nullptr);
    mdevices_info_destroy(devs, len);
    mdevices_info_destroy(nullptr, 0);
}

TEST_F(AccessTest, DevicesInfoGrowsItsBufferAndSkipsFailures) {
    for (int i = 0; i < 300; ++i) {
        // With "/dev/" and the terminator each path takes 46 to 48 bytes, more than 14000 in all.
        // The entries share one device, as only their names matter.
        driver->add_file("mif_long_name_to_fill_the_first_buffer_" + std::to_string(i), sim.device("brask"));
    }
    driver->fail_ioctl(QDT_PARAMS, EIO);
    int len = 0;
    dev_info* devs = mdevices_info(MDEVS_ALL, &len);
    ASSERT_NE(devs, nullptr);
    int mif = 0, cr = 0;
    for (int i = 0; i < len; ++i) {
        // An exact comparison, so a record that carries a second flag, such as that of
        // ubrix_pciconf0, is not counted.
        if (devs[i].type == MDEVS_QUIST_CR) ++cr;
        if (devs[i].type == MDEVS_IF) ++mif;
    }
    // The 300 added here and the mif0 of the fixture; they are listed although the parameter
    // request fails.
    EXPECT_EQ(mif, 301);
    EXPECT_EQ(cr, 0) << "devices whose parameters cannot be read are left out";
    mdevices_info_destroy(devs, len);
}

}  // namespace
