// Name to access type, flags, offset form, generation, I2C target and errno
// for every family of device names.
#include <errno.h>
#include <string.h>

#include <memory>
#include <string>

#include "sim_fixture.h"
#include "support/loopback_server.h"

namespace {

// One expected outcome of mopen. For a row with err set, the fields tp, flags, is_i2cm and itype
// are not compared and just fill the row. For remote rows tp, is_i2cm and itype are likewise not
// compared.
struct NameCase {
    // Becomes part of the gtest name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* label;
    std::string name;  // "{port}" is replaced by the test server's port
    int err;           // 0: the open succeeds
    MType tp;
    u_int32_t flags;
    int is_i2cm;
    DType itype;
    const char* opened;  // device file the driver saw opened, or null
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.label; }

const u_int32_t kCr = MDEVS_QUIST_CR;

// A PCI address stands for the driver files of that function: 03:00.0 leads to vx, 04:00.0 to fn
// and 0001:05:00.1 to lm, which has no CR file, so the plain address falls back to the conf file
// while pcicr- fails. Without a domain, 0 is meant, so 05:00.1 finds nothing. In the remote path
// row everything up to the last '/' is dropped, which is why the device path is written with '@'.
// The last two rows frame the length limit: 511 characters are looked up, 512 are refused.
const NameCase kNames[] = {
    {"driver_cr_path", "/dev/vx_pci_cr0", 0, QDT_PCI, kCr, 0, QDT_QUIST, "/dev/vx_pci_cr0"},
    {"driver_conf_path", "/dev/vx_pciconf0", 0, QDT_PCICONF, kCr, 0, QDT_QUIST, "/dev/vx_pciconf0"},
    {"pci_three_fields", "03:00.0", 0, QDT_PCI, kCr, 0, QDT_QUIST, "/dev/vx_pci_cr0"},
    {"pci_four_fields", "0000:04:00.0", 0, QDT_PCI, kCr, 0, QDT_QUIST, "/dev/fn_pci_cr0"},
    {"pci_prefix", "pci-04:00.0", 0, QDT_PCI, kCr, 0, QDT_QUIST, "/dev/fn_pci_cr0"},
    {"pci_prefix_domain", "pci-0000:03:00.0", 0, QDT_PCI, kCr, 0, QDT_QUIST, "/dev/vx_pci_cr0"},
    {"pciconf_prefix", "pciconf-03:00.0", 0, QDT_PCICONF, kCr, 0, QDT_QUIST, "/dev/vx_pciconf0"},
    {"pciconf_prefix_domain", "pciconf-0001:05:00.1", 0, QDT_PCICONF, kCr, 0, QDT_QUIST, "/dev/lm_pciconf0"},
    {"pcicr_prefix", "pcicr-0000:04:00.0", 0, QDT_PCI, kCr, 0, QDT_QUIST, "/dev/fn_pci_cr0"},
    {"pcicr_missing_cr_file", "pcicr-0001:05:00.1", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"pci_only_conf_file", "0001:05:00.1", 0, QDT_PCICONF, kCr, 0, QDT_QUIST, "/dev/lm_pciconf0"},
    {"pci_no_function", "07:00.0", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"pci_three_fields_means_domain_0", "05:00.1", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"mif", "/dev/mif0", 0, QDT_IF, MDEVS_IF, 0, QDT_QUIST, "/dev/mif0"},
    {"ppc", "/dev/ppc0", 0, QDT_PPC, MDEVS_PPC, 0, QDT_QUIST, "/dev/ppc0"},
    {"dev_i2c", "/dev/dev-i2c-3", 0, QDT_DEV_I2C, MDEVS_DEV_I2C, 0, QDT_QUIST, "/dev/dev-i2c-3"},
    {"pubrix", "/dev/Pubrix0", 0, QDT_PCICONF, MDEVS_I2CM, 1, QDT_QUIST, "/dev/Pubrix0"},
    {"pciconf_and_ubrix", "/dev/ubrix_pciconf0", 0, QDT_PCICONF, MDEVS_I2CM | kCr, 0, QDT_QUIST, "/dev/ubrix_pciconf0"},
    {"ubrix_refused", "/dev/ubrix0", EINVAL, QDT_USB, 0, 0, QDT_TOLEK, "/dev/ubrix0"},
    {"tolek_generation", "/dev/zv21108_pci_cr0", 0, QDT_PCI, MDEVS_TOLEK, 0, QDT_TOLEK, "/dev/zv21108_pci_cr0"},
    {"zv47396_is_quist_generation", "/dev/zv47396_pci_cr0", 0, QDT_PCI, 0, 0, QDT_QUIST, "/dev/zv47396_pci_cr0"},
    {"no_rule_matches", "/dev/tty0", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"missing_driver_file", "/dev/nothere_pci_cr7", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, "/dev/nothere_pci_cr7"},
    {"rdma", "rdma-dev0", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"vtx4", "vtx4_0", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"vtx5", "vtx5_1", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"net", "net-eth0", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    // In-band names open through the management-datagram library: see
    // ib_test.cpp, which runs them against the stand-in library.
    {"switch_os", "vltnsw-0", EOPNOTSUPP, QDT_VLTNOS, 0, 0, QDT_TOLEK, nullptr},
    {"remote_tcp", "127.0.0.1:{port},fenn", 0, QDT_PCI, MDEVS_REM, 0, QDT_TOLEK, nullptr},
    {"remote_path_with_at", "some/dir/127.0.0.1:{port},@dev@fenn", 0, QDT_PCI, MDEVS_REM, 0, QDT_TOLEK, nullptr},
    {"remote_pci_text_still_remote", "127.0.0.1:{port},pciconf-03:00.0", ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    // UDP binds the server's own port, which the server holds in this
    // namespace: the failed bind shows that UDP was chosen.
    {"remote_uboot_is_udp", "127.0.0.1:{port},uboot-fenn", EADDRINUSE, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"remote_connection_refused", "127.0.0.1:1,fenn", ECONNREFUSED, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"remote_without_comma", "127.0.0.1:{port}", EINVAL, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"remote_unknown_host", "no-such-host.invalid:{port},fenn", EINVAL, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"too_long", std::string(512, 'p'), ENAMETOOLONG, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
    {"longest_accepted", "/dev/" + std::string(506, 'q'), ENOENT, QDT_PCI, 0, 0, QDT_TOLEK, nullptr},
};

class NameTest : public SimFixture, public ::testing::WithParamInterface<NameCase> {
protected:
    // Each case gets its own server, whether or not its name is remote. The port is known only
    // once the server runs, which is why the table holds "{port}" and the test body fills it in.
    void SetUp() override {
        SimFixture::SetUp();
        server.add_device("fenn", std::make_shared<devsim::Device>(*devsim::find_personality("fenn")));
        // The target of the row that writes the path as "@dev@fenn".
        server.add_device("/dev/fenn", std::make_shared<devsim::Device>(*devsim::find_personality("fenn")));
        ASSERT_EQ(server.start(), 0) << server.error();
    }
    void TearDown() override {
        server.stop();
        SimFixture::TearDown();
    }
    test_support::LoopbackServer server;
};

TEST_P(NameTest, Opens) {
    const NameCase& c = GetParam();
    std::string name = c.name;
    size_t at = name.find("{port}");
    // 6 is the length of "{port}".
    if (at != std::string::npos) name.replace(at, 6, std::to_string(server.port()));
    ::testing::internal::CaptureStderr();
    errno = 0;
    MfilePtr mf(mopen(name.c_str()));
    // Saved at once, because ending the capture works with files and may change errno.
    int err = errno;
    ::testing::internal::GetCapturedStderr();
    // Checked before the error branch, since some failing rows, such as ubrix_refused, must still
    // have tried to open the file.
    if (c.opened) {
        // At least one, not exactly one: every mopen also scans the CR devices, as the last test
        // in the file shows, so a file may be opened more than once.
        EXPECT_GE(driver->open_count(c.opened), 1) << "device file not opened";
        EXPECT_EQ(driver->last_open_flags(c.opened), 0x1002) << "open flags";
    }
    if (c.err) {
        EXPECT_EQ(mf, nullptr);
        EXPECT_EQ(err, c.err) << strerror(err);
        // No descriptor may be left after a failure, including for names that are refused after
        // their file was opened.
        EXPECT_EQ(driver->open_files(), 0) << "a failed open leaves a file open";
        return;
    }
    ASSERT_NE(mf, nullptr) << strerror(err);
    EXPECT_EQ(mf->flags, c.flags);
    // mopen takes no offset form, and QDT_QUIST is what it picks. SlaveTest uses mopend to choose
    // another.
    EXPECT_EQ(mf->dtype, QDT_QUIST);
    // A remote handle works through its socket, so the checks of the local access type below do
    // not apply to it.
    if (c.flags & MDEVS_REM) {
        EXPECT_NE(mf->sock, -1);
        EXPECT_EQ(mf->proto_type, PT_TCP);
        EXPECT_EQ(get_chunk_size(mf.get()), 512);
        return;
    }
    EXPECT_EQ(mf->sock, -1);
    EXPECT_EQ(mf->tp, c.tp);
    EXPECT_EQ(mf->is_i2cm, c.is_i2cm);
    EXPECT_EQ(mf->itype, c.itype);
    EXPECT_EQ(mf->is_vm, 1);
    // The default target for QDT_QUIST; SlaveTest covers the other offset form and the variable.
    EXPECT_EQ(mf->i2c_slave, 0x48);
    EXPECT_EQ(mf->map_size, 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, NameTest, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.label); });

// Flags of a name, by substring.
struct FlagCase {
    const char* name;
    u_int32_t flags;
};

// Needs no simulated driver, because the flags are worked out from the text of the name alone.
class FlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagTest, Derived) {
    EXPECT_EQ((u_int32_t)get_device_flags(GetParam().name), GetParam().flags) << GetParam().name;
}

// Flags add up when several substrings match, as in "h:1,mif_pci_cr" with three of them. A name
// with 21108 or 47396 gets no CR or DDR flag from its _pci_ part, yet 47396 with pciconf does get
// the CR flag. A lid- name counts as in-band only with a complete number after the prefix, so
// "lid-" and "lid-5x" give 0, while a comma may follow the number.
INSTANTIATE_TEST_SUITE_P(
    Names, FlagTest,
    ::testing::Values(FlagCase{"zv21108", MDEVS_TOLEK}, FlagCase{"dorl0", MDEVS_I2CM}, FlagCase{"dorsel", MDEVS_I2CM},
                      FlagCase{"i2cm", MDEVS_I2CM}, FlagCase{"vtop", MDEVS_MEM},
                      FlagCase{"x_pci_ddr0", MDEVS_QUIST_DDR}, FlagCase{"x_pci_uar0", MDEVS_QUIST_UAR},
                      FlagCase{"x_pci_cr0", MDEVS_QUIST_CR}, FlagCase{"21108_pci_cr0", 0}, FlagCase{"47396_pci_ddr", 0},
                      FlagCase{"47396_pciconf", MDEVS_QUIST_CR}, FlagCase{"mif", MDEVS_IF}, FlagCase{"a:b", MDEVS_REM},
                      FlagCase{"ppc", MDEVS_PPC}, FlagCase{"dev-i2c-1", MDEVS_DEV_I2C}, FlagCase{"ibdr-", MDEVS_IB},
                      FlagCase{"lid-5", MDEVS_IB}, FlagCase{"lid-0x1f,3", MDEVS_IB}, FlagCase{"lid-017", MDEVS_IB},
                      FlagCase{"lid-", 0}, FlagCase{"lid-5x", 0}, FlagCase{"vltnsw-1", MDEVS_VLTN_OS},
                      FlagCase{"ubrix_pci_cr0", MDEVS_I2CM | MDEVS_QUIST_CR},
                      FlagCase{"h:1,mif_pci_cr", MDEVS_REM | MDEVS_IF | MDEVS_QUIST_CR}));

// The I2C target address at open, from the offset form and DVIO_I2C_SLV.
struct SlaveCase {
    const char* label;
    const char* env;  // null: unset
    // Decides the default target: 0x48 for QDT_QUIST, 0x5a for QDT_TOLEK.
    DType dtype;
    u_int8_t slave;
    // True when the value cannot be used; the default for dtype then applies.
    bool warns;
};

class SlaveTest : public SimFixture, public ::testing::WithParamInterface<SlaveCase> {};

TEST_P(SlaveTest, FromEnvironment) {
    const SlaveCase& c = GetParam();
    // Has to come before the open, which is where the target address is set.
    if (c.env) setenv("DVIO_I2C_SLV", c.env, 1);
    ::testing::internal::CaptureStderr();
    MfilePtr mf(mopend("/dev/vx_pciconf0", c.dtype));
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(mf->i2c_slave, c.slave);
    EXPECT_EQ(mf->dtype, c.dtype);
    if (c.warns) {
        // The whole output is compared, so the message must appear once and quote the value as it
        // was given.
        EXPECT_EQ(err, std::string("Failed to parse env var DVIO_I2C_SLV (") + c.env + "). Ignoring\n");
    } else {
        // A usable value is taken over silently, in contrast to the reset timer of in-band
        // handles.
        EXPECT_EQ(err, "");
    }
}

// The value is read as hexadecimal with or without a prefix, so "50" means 0x50 and not decimal
// 50. I2C addresses have 7 bits: 0x7f is accepted, and "80" is refused as 0x80. "50g" is refused
// as a whole and not cut down to 0x50.
INSTANTIATE_TEST_SUITE_P(Env, SlaveTest,
                         ::testing::Values(SlaveCase{"quist_default", nullptr, QDT_QUIST, 0x48, false},
                                           SlaveCase{"tolek_default", nullptr, QDT_TOLEK, 0x5a, false},
                                           SlaveCase{"hex_without_prefix", "50", QDT_QUIST, 0x50, false},
                                           SlaveCase{"hex_with_prefix", "0x7f", QDT_TOLEK, 0x7f, false},
                                           SlaveCase{"trailing_text", "50g", QDT_QUIST, 0x48, true},
                                           SlaveCase{"not_hex", "zz", QDT_TOLEK, 0x5a, true},
                                           SlaveCase{"empty", "", QDT_QUIST, 0x48, true},
                                           SlaveCase{"above_7_bits", "80", QDT_QUIST, 0x48, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RemoteName, LongerThanTheRemoteBufferIsRefused) {
    mfile mf;
    memset(&mf, 0, sizeof mf);
    // After the memset sock would be 0, which is a valid descriptor. Starting from -1 lets the
    // check below show that no socket was stored.
    mf.sock = -1;
    std::string name = "127.0.0.1:1," + std::string(1011, 'd');  // 1023 characters
    errno = 0;
    EXPECT_EQ(remote_open(name.c_str(), &mf, QDT_QUIST), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(mf.sock, -1);
    // Only the part after the last '/' counts.
    std::string with_dir = std::string(2000, '/') + "nohost.invalid:1,d";
    // This name is longer than the one refused above, but the directory part is cut off before the
    // length is checked. It gets as far as the host lookup, which fails with EINVAL because names
    // under .invalid never resolve.
    EXPECT_EQ(remote_open(with_dir.c_str(), &mf, QDT_QUIST), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SimFixture, EveryOpenEnumeratesAndReportsUnopenableCrDevices) {
    // Makes a device fail that neither of the two names below refers to.
    driver->fail_open("fn_pci_cr0", EACCES);
    for (const char* name : {"/dev/mif0", "/dev/vx_pci_cr0"}) {
        ::testing::internal::CaptureStderr();
        MfilePtr mf(mopen(name));
        std::string err = ::testing::internal::GetCapturedStderr();
        // A device that cannot be opened during the scan is reported but does not stop the open of
        // another one. This holds for /dev/mif0 too, which is no CR device.
        EXPECT_NE(mf, nullptr) << name;
        // Searches for the line instead of comparing all output, so other messages of the scan do
        // not matter.
        EXPECT_NE(err.find("-E- Failed to open (/dev/fn_pci_cr0) for reading: Permission denied\n"), std::string::npos)
            << name << ": " << err;
    }
}

}  // namespace
