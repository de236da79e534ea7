// CR-space helpers and tracer family detection against the simulated driver.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "devsim.h"
#include "dvio.h"
#include "sim_driver.h"
#include "support/mfile_ptr.h"
#include "trc_qdt.h"
#include "trc_utils.h"

namespace {

using test_support::MfilePtr;

// Each test picks a simulated device through open_as and then works on two sides of it: the code
// under test goes through mf_, while dev_ pokes words, injects faults and counts accesses
// directly.
class QdtTest : public ::testing::Test {
protected:
    void open_as(const char* personality) {
        // The old handle is released first, before the device and driver behind it are replaced.
        mf_.reset();
        dev_ = std::make_unique<devsim::Device>(*devsim::find_personality(personality), false);
        driver_ = std::make_unique<devsim::SimDriver>();
        driver_->add_pci_function("trc", dev_.get(), {0, 3, 0, 0});
        mf_.reset(mopen("/dev/trc_pci_cr0"));
        ASSERT_NE(mf_, nullptr) << strerror(errno);
    }
    // Teardown runs from user to provider: the handle was opened while the driver was registered,
    // and the driver was given a raw pointer to the device, so the device goes last.
    void TearDown() override {
        mf_.reset();
        driver_.reset();
        dev_.reset();
    }
    std::unique_ptr<devsim::Device> dev_;
    std::unique_ptr<devsim::SimDriver> driver_;
    MfilePtr mf_;
};

TEST_F(QdtTest, FieldReads) {
    open_as("fenn");
    // A field is the word shifted right by start and masked to len bits: 0x12345678 with start 8
    // gives 0x123456, and 16 bits of that are 0x3456. The edge rows pin len 32 as the whole word,
    // where a plain 1 << len mask would be undefined, and len 0 as zero.
    struct Case {
        u_int32_t word, start, len, want;
    } const cases[] = {
        {0x75, 4, 3, 7},       {0x75, 0, 32, 0x75},    {0xdeadbeef, 0, 32, 0xdeadbeef},
        {0xffffffff, 0, 0, 0}, {0x80000000, 31, 1, 1}, {0x12345678, 8, 16, 0x3456},
    };
    for (const Case& c : cases) {
        dev_->poke(0x1000, c.word);
        // A nonzero seed, so the len 0 row passes only if the call really stores 0.
        u_int32_t v = 0xbad;
        EXPECT_EQ(trc_qdt_read_field(mf_.get(), 0x1000, c.start, c.len, &v), TRC_RET_OK);
        EXPECT_EQ(v, c.want) << std::hex << c.word << " " << c.start << ":" << c.len;
    }
    trc_hw_register reg = {0x1000, 8, 16};
    u_int32_t v = 0;
    EXPECT_EQ(trc_qdt_read_register(mf_.get(), reg, &v), TRC_RET_OK);
    EXPECT_EQ(v, 0x3456u);
}

TEST_F(QdtTest, FieldWritesAreReadModifyWrite) {
    open_as("fenn");
    // Bits outside the field must survive and data wider than the field is cut. In the first row 5
    // is cut to two bits, giving 1; 0xff with bits 4-5 cleared is 0xcf, and adding 0x10 gives
    // 0xdf. Likewise 0x1ab becomes 0xab in an 8-bit field, and len 0 leaves the word unchanged.
    struct Case {
        u_int32_t old_word, start, len, data, want;
    } const cases[] = {
        {0xff, 4, 2, 5, 0xdf},    {0x12345678, 0, 32, 0xcafe, 0xcafe}, {0xffffffff, 31, 1, 0, 0x7fffffff},
        {0, 8, 8, 0x1ab, 0xab00}, {0xabcd, 4, 0, 0xf, 0xabcd},
    };
    for (const Case& c : cases) {
        dev_->poke(0x2000, c.old_word);
        // All rows use the same address, so the log is emptied to make the counts below cover a
        // single call.
        dev_->clear_log();
        EXPECT_EQ(trc_qdt_write_field(mf_.get(), 0x2000, c.start, c.len, c.data), TRC_RET_OK);
        EXPECT_EQ(dev_->peek(0x2000), c.want) << std::hex << c.old_word << " " << c.start << ":" << c.len;
        // One read and one write are expected in every row, even when the field spans the whole
        // word or has no bits.
        EXPECT_EQ(dev_->reads_of(0x2000), 1u);
        EXPECT_EQ(dev_->writes_of(0x2000), 1u);
    }
    trc_hw_register reg = {0x2000, 0, 4};
    dev_->poke(0x2000, 0xf0);
    EXPECT_EQ(trc_qdt_write_register(mf_.get(), reg, 0xa), TRC_RET_OK);
    EXPECT_EQ(dev_->peek(0x2000), 0xfau);
}

TEST_F(QdtTest, FailureMessages) {
    open_as("fenn");
    u_int32_t v = 0;
    dev_->fail_address(0x3000, EIO);
    EXPECT_EQ(trc_qdt_read_dword(mf_.get(), 0x3000, &v), TRC_RET_QDT_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Failed to read from crspace addr=0x3000");
    EXPECT_EQ(trc_qdt_read_field(mf_.get(), 0x3000, 0, 4, &v), TRC_RET_QDT_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Failed to read from crspace addr=0x3000");
    // The field write fails in its read step, hence the longer message; the plain dword write
    // below reports its own data instead.
    EXPECT_EQ(trc_qdt_write_field(mf_.get(), 0x3000, 0, 4, 1), TRC_RET_QDT_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Failed to read from crspace addr=0x3000 for read modify write");
    EXPECT_EQ(trc_qdt_write_dword(mf_.get(), 0x3000, 0x55), TRC_RET_QDT_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Failed to write data=0x55 to crspace addr=0x3000");
    u_int32_t buf[8];
    // Eight dwords from 0x2ff0 reach 0x300f, so the fault sits on the fifth. The message still
    // names the start of the buffer and its length in bytes, not the failing address.
    EXPECT_EQ(trc_qdt_read_buf(mf_.get(), 0x2ff0, 8, buf), TRC_RET_QDT_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Failed to read buffer from crspace addr=0x2ff0, len=32 bytes");
    dev_->clear_faults();
    for (u_int32_t i = 0; i < 8; ++i) {
        dev_->poke(0x4000 + 4 * i, 0x100 + i);
    }
    EXPECT_EQ(trc_qdt_read_buf(mf_.get(), 0x4000, 8, buf), TRC_RET_OK);
    EXPECT_EQ(buf[7], 0x107u);
}

TEST_F(QdtTest, AbsentRegisterStopsTheProcess) {
    open_as("fenn");
    trc_hw_register absent = {TRC_HW_REGISTER_UNINITIALIZED, 0, 1};
    u_int32_t v = 0;
    // The uninitialized address ends the process instead of returning a code, so the call runs in
    // a death-test child and is matched by its error output.
    EXPECT_DEATH(trc_qdt_read_register(mf_.get(), absent, &v), "Accessing\\(Read\\) uninitialized hw address");
    EXPECT_DEATH(trc_qdt_write_register(mf_.get(), absent, 1), "Accessing\\(Write\\) uninitialized hw address");
}

struct FamilyCase {
    const char* personality;
    trc_return_code rc;
    trc_vtx_device_enum family;
    const char* message;  // nullptr: not looked at
};

std::ostream& operator<<(std::ostream& os, const FamilyCase& c) { return os << c.personality; }

// QdtTest already derives from ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class QdtFamily : public QdtTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(QdtFamily, Detect) {
    const FamilyCase& c = GetParam();
    open_as(c.personality);
    trc_vtx_device_enum fam = static_cast<trc_vtx_device_enum>(-1);
    EXPECT_EQ(trc_qdt_get_vtx_dev_type(mf_.get(), &fam), c.rc);
    // A rejected device id must set the family to UNKNOWN, but after a failed id read the output
    // is not compared, so FERROX in the "unknown" row has no effect.
    if (c.rc == TRC_RET_OK || c.family == TRC_VTX_DEV_UNKNOWN) {
        EXPECT_EQ(fam, c.family);
    }
    if (c.message != nullptr) {
        EXPECT_STREQ(trc_get_err_msg(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, QdtFamily,
    ::testing::Values(FamilyCase{"vexor", TRC_RET_OK, TRC_VTX_DEV_FERROX, nullptr},
                      FamilyCase{"vexor-b0", TRC_RET_OK, TRC_VTX_DEV_FERROX2, nullptr},
                      FamilyCase{"kurren", TRC_RET_OK, TRC_VTX_DEV_QK4, nullptr},
                      FamilyCase{"gorv", TRC_RET_OK, TRC_VTX_DEV_WZ, nullptr},
                      FamilyCase{"fenn", TRC_RET_OK, TRC_VTX_DEV_FERROX3, nullptr},
                      FamilyCase{"brask", TRC_RET_OK, TRC_VTX_DEV_NRL, nullptr},
                      FamilyCase{"lomar", TRC_RET_OK, TRC_VTX_DEV_FERROX_PRO, nullptr},
                      FamilyCase{"marlo", TRC_RET_OK, TRC_VTX_DEV_WDL, nullptr},
                      FamilyCase{"trelle", TRC_RET_OK, TRC_VTX_DEV_VQ_SERDES, nullptr},
                      FamilyCase{"quist", TRC_RET_DEV_ERR, TRC_VTX_DEV_UNKNOWN, "Unknown/Unsupported device id: 0x1"},
                      FamilyCase{"pallo", TRC_RET_DEV_ERR, TRC_VTX_DEV_UNKNOWN, "Unknown/Unsupported device id: 0x5"},
                      FamilyCase{"unknown", TRC_RET_QDT_ERR, TRC_VTX_DEV_FERROX,
                                 "Failed to get veltrane device id, cr-space read error"}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "vexor-b0"
        // becomes "vexor_b0".
        std::string n = info.param.personality;
        for (char& ch : n) {
            if (ch == '-') {
                ch = '_';
            }
        }
        return n;
    });

TEST_F(QdtTest, BridgeOperationModes) {
    open_as("trelle");
    // slice 0: internal type 0, external type 2; slice 1 alike
    dev_->poke(0xBB00, 0 << 4);
    dev_->poke(0x4600, 2 << 4);
    dev_->poke(0x2BB00, 0x0F0F);  // internal bits 4-5 = 0
    // Slice 1 has its registers 0x20000 above those of slice 0. The word is 0xaf: bits 4-6 hold 2,
    // and the set bits around them must be ignored.
    dev_->poke(0x24600, (2 << 4) | 0x8F);
    trc_vtx_device_enum fam = TRC_VTX_DEV_UNKNOWN;
    EXPECT_EQ(trc_qdt_get_vtx_dev_type(mf_.get(), &fam), TRC_RET_OK);
    EXPECT_EQ(fam, TRC_VTX_DEV_VQ_ETHOIB);

    // Slice 1 now has the pair (0, 4), which is FCoIB, while slice 0 stays at (0, 2), EthoIB.
    // Differing slices are an error, and fam is expected to read EthoIB afterwards.
    dev_->poke(0x24600, 4 << 4);
    EXPECT_EQ(trc_qdt_get_vtx_dev_type(mf_.get(), &fam), TRC_RET_QDT_ERR);
    EXPECT_EQ(fam, TRC_VTX_DEV_VQ_ETHOIB);
    EXPECT_STREQ(trc_get_err_msg(),
                 "Error while getting VQ operation mode: The two slices of the Quenta aren't configured to same "
                 "operation mode: slice[0]:vq_ethoib, slice[1]: vq_fcoib");

    // A read failure in slice 1 keeps its low-level text, appended to the operation mode prefix.
    dev_->fail_address(0x2BB00, EIO);
    EXPECT_EQ(trc_qdt_get_vtx_dev_type(mf_.get(), &fam), TRC_RET_QDT_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Error while getting VQ operation mode: Failed to read from crspace addr=0x2bb00");
}

// The arguments are the internal type, then the external one. External 4 selects FCoIB for
// internal 0 and FCoE for 1-3; internal 0 with external 1-3 selects EthoIB. Equal types give
// SerDes, and so does the pair (0, 5), without an error.
TEST(QdtVqMode, Rules) {
    EXPECT_EQ(trc_calc_vq_operation_mode(0, 4), TRC_VTX_DEV_VQ_FCOIB);
    for (u_int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(trc_calc_vq_operation_mode(i, 4), TRC_VTX_DEV_VQ_FCOE);
        EXPECT_EQ(trc_calc_vq_operation_mode(0, i), TRC_VTX_DEV_VQ_ETHOIB);
        EXPECT_EQ(trc_calc_vq_operation_mode(i, i), TRC_VTX_DEV_VQ_SERDES);
    }
    EXPECT_EQ(trc_calc_vq_operation_mode(0, 0), TRC_VTX_DEV_VQ_SERDES);
    EXPECT_EQ(trc_calc_vq_operation_mode(0, 5), TRC_VTX_DEV_VQ_SERDES);
}

}  // namespace
