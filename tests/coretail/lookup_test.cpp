// Device and processor lookup against a simulated device: every failure
// with its message and status, the CR words the descriptor is read from,
// the GMON state, the header, the mask, and the memory-device name.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "build_info.h"
#include "ct_fixture.h"

namespace {

// Drives the device and processor lookup against simulated devices and compares the status, the
// printed text and the resulting configuration with exact expected values. A test adds a device of
// some personality, overwrites a register or makes it fail, and then mostly calls lookup(), which
// turns a ct_exit_t thrown by init_tlcr into a plain status. Tests of the later steps use lookup()
// as preparation, or go through run() for the whole program. Where a test loops over cases, each
// pass calls TearDown and SetUp so that neither registers nor printed text carry over.
class Lookup : public CtFixture {
protected:
    // init_tlcr for `zpu` on the device; the status the program would end
    // with (ct_exit included).
    int lookup(const std::string& zpu, const std::string& device = "") {
        // The configuration receives raw pointers, so both strings live in members: tests go on
        // using the configuration after this call, when a temporary made from "sx0" is already
        // gone.
        name_ = zpu;
        dev_name_ = device.empty() ? cr_dev : device;
        ct.config.ir_name = name_.c_str();
        ct.config.cr_dev = dev_name_.c_str();
        try {
            return init_tlcr();
        } catch (const ct_exit_t& e) {
            return e.status;
        }
    }
    std::string name_, dev_name_;
};

TEST_F(Lookup, CrDeviceCannotBeOpened) {
    EXPECT_EQ(lookup("sx0", "/dev/none_pci_cr0"), 1);
    EXPECT_EQ(out.text(),
              "(E1) Error(1): Can't open CR device \"/dev/none_pci_cr0\"\n"
              "(E1) Error(1):  Reason : No such file or directory\n");
}

TEST_F(Lookup, UnexpectedAddressType) {
    add_device("fenn");
    ct.mf_cr = mopen(cr_dev.c_str());
    ASSERT_NE(ct.mf_cr, nullptr);
    // The type is changed after a successful open, so the open cannot be what fails; this is why
    // the test opens the device itself and calls get_device_props directly.
    ct.mf_cr->dtype = QDT_TOLEK;
    ct.config.ir_name = "sx0";
    try {
        get_device_props();
        // Reached when get_device_props returns instead of throwing, which would otherwise pass
        // unnoticed.
        FAIL() << "no exit";
    } catch (const ct_exit_t& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(out.text(), "(E0) Error(0): Unexpected target device type.\n");
}

TEST_F(Lookup, DeviceIdCannotBeRead) {
    add_device("fenn").fail_address(CT_CR_HW_ID, EIO);
    EXPECT_EQ(lookup("sx0"), 1);
    // The injected EIO does not show up in the text: unlike a failed open, this failure has no
    // reason line.
    EXPECT_EQ(out.text(), "(E0) Error(0): Unable to read device ID.\n");
}

TEST_F(Lookup, DeviceIdOutsideTheTable) {
    add_device("brask");
    EXPECT_EQ(lookup("sx0"), 1);
    EXPECT_EQ(out.text(), "(E0) Error(0): Unexpected device id 0x1ff.\n");
}

TEST_F(Lookup, ProcessorNamesAreCaseSensitive) {
    add_device("vexor");
    EXPECT_EQ(lookup("SX0"), 1);
    EXPECT_EQ(out.text(), "(E0) Error(0): ZPU SX0 does not exist in device Ferrox\n");
}

TEST_F(Lookup, GatewayOfAnotherKindIsRefused) {
    add_device("fenn");
    // The id is set by hand and nsi_init called without a lookup, because the lookup would refuse
    // 0x1ff first. The message gives the id in decimal, 511.
    ct.config.dev_id = 0x1ff;
    EXPECT_EQ(nsi_init(), 1);
    EXPECT_EQ(out.text(), "(E0) Error(0): Unsupported device type: 511\n");
}

TEST_F(Lookup, GatewayThatCannotIdentifyTheDevice) {
    // The lookup sees a Fenn; the gateway's own identification a stranger.
    devsim::Device& d = add_device("fenn");
    // Opening a device reads the id register too. One trial open measures how many reads that
    // takes, so the handler below does not depend on a fixed number.
    mclose(mopen(cr_dev.c_str()));
    const u_int64_t by_open = d.reads_of(CT_CR_HW_ID);
    auto reads = std::make_shared<u_int64_t>(0);
    d.on_read(CT_CR_HW_ID, [reads, by_open](devsim::Device&, u_int32_t, u_int32_t& v) {
        // The reads of one open plus the lookup's own read return 0x1f5, later ones 0x1234. If an
        // open takes one read, reads 1 and 2 show the Fenn and read 3 the stranger.
        v = ++*reads <= by_open + 1 ? 0x1f5 : 0x1234;
        return true;
    });
    EXPECT_EQ(lookup("sx0"), 1);
    EXPECT_EQ(out.text(),
              "(E1) Error(1): Can't open HCA memaccess device \"/dev/fenn_pci_cr0\"\n"
              "(E1) Error(1):  Reason : 9\n");
}

TEST_F(Lookup, KindsByTheLowHalfOfTheIdWord) {
    struct Case {
        const char* personality;
        u_int32_t id_word;
        const char* name;
    };
    // The upper half of the word must not matter: 0x00a001f5 and 0xffff01f5 both reduce to 0x1f5
    // and give the same name.
    const Case cases[] = {{"fenn", 0x00a001f5, "Ferrox-3"},
                          {"fenn", 0xffff01f5, "Ferrox-3"},
                          {"lomar", 0x00a001f7, "Ferrox-3 Pro"},
                          {"vexor-b0", 0x00b00190, "Ferrox"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id_word);
        TearDown();
        SetUp();
        add_device(c.personality).poke(CT_CR_HW_ID, c.id_word);
        // A failed lookup has to stop the test here, since the next lines follow the dd and id
        // pointers it sets.
        ASSERT_EQ(lookup("qpc"), 0);
        EXPECT_STREQ(ct.config.dd->name, c.name);
        EXPECT_EQ(ct.config.id->dm_idx, 5);
        EXPECT_TRUE(ct.config.flags.is_memfree);
        EXPECT_NE(ct.g_hma, nullptr);
    }
}

TEST_F(Lookup, DescriptorWordsInOrderAndBaseArithmetic) {
    devsim::Device& d = add_device("fenn");
    ASSERT_EQ(lookup("sx0"), 0);
    const devsim::fwregs::Processor& sx0 = devsim::fwregs::kProcessors[0];
    // The registers are changed after the lookup, so the values checked below can come only from
    // the query itself. Each word gets a different value, which makes a swapped pair visible.
    d.poke(devsim::fwregs::kRingSize, 0x1000);
    d.poke(devsim::fwregs::kMaskHigh, 0xaaaa0000);
    d.poke(devsim::fwregs::kMaskLow, 0x0000bbbb);
    d.poke(sx0.base_pair, 0x00000007);
    d.poke(sx0.base_pair + 4, 0xfffff9ab);  // base low, bits 11-0 not part of it
    d.poke(sx0.ring_offset, 0x00002000);    // carries into the high word
    d.clear_log();
    ASSERT_EQ(cmd_if_query_debug_msg(&ct.dm), 0);
    std::vector<u_int32_t> reads;
    for (const devsim::Access& a : d.log()) reads.push_back(a.addr);
    // The order is ring size, mask high and low, base high and low, ring offset.
    EXPECT_EQ(reads, (std::vector<u_int32_t>{0x1f07c, 0x1f074, 0x1f078, 0x1ec10, 0x1ec14, 0x1f080}));
    EXPECT_EQ(ct.dm.buf_sz, 0x1000u);
    EXPECT_EQ(ct.dm.dbg_msk_h, 0xaaaa0000u);
    EXPECT_EQ(ct.dm.dbg_msk_l, 0x0000bbbbu);
    EXPECT_EQ(ct.dm.base_addr[0].fs_base_addr_h, 7u);
    EXPECT_EQ(ct.dm.base_addr[0].fs_base_addr_l, 0xfffff000u);
    // Base low 0xfffff9ab loses its low 12 bits and becomes 0xfffff000; adding the offset 0x2000
    // gives 0x100001000, so the low word is 0x1000 and the carry turns 7 into 8.
    EXPECT_EQ(ct.dm.base_addr_h, 8u);
    EXPECT_EQ(ct.dm.base_addr_l, 0x00001000u);
    EXPECT_EQ(ct.dm.trc_hdr_sz, 2u);
    EXPECT_EQ(ct.dm.trc_arg_num, 5u);
}

TEST_F(Lookup, GmonStateIsTheTopByte) {
    devsim::Device& d = add_device("fenn");
    ASSERT_EQ(lookup("sx0"), 0);
    d.poke(CT_CR_GMON, 0x5e123456);
    EXPECT_EQ(sys_enabled(), 1);
    // Here 5e sits one byte too low, so the top byte is 00 and the state counts as not enabled.
    d.poke(CT_CR_GMON, 0x005e0000);
    EXPECT_EQ(sys_enabled(), 0);
    EXPECT_EQ(out.text(), "(E0) Error(0): Got GMON state 00. Expecting 5E (\"System Enabled\")\n");
}

// Every CR word the program reads after the device id: a read that fails
// is reported as such and ends the run with status 1, never taken as 0
// (a firmware size, a ring or a GMON state the device never showed).
TEST_F(Lookup, FailedCrReadEndsTheRunWithStatus1) {
    // clang-format off
    const u_int32_t words[] = {
        CT_CR_GMON,                               // before the set-up
        0x1f0b4,                                  // firmware size
        0x1f07c,                                  // ring size
        0x1f074, 0x1f078,                         // debug mask pair
        0x1ec10, 0x1ec14,                         // firmware base pair of sx0
        0x1f080,                                  // ring offset of sx0
        0x1f064, 0x1f068, 0x1f06c, 0x1f070,       // firmware version
    };
    // clang-format on
    for (u_int32_t w : words) {
        SCOPED_TRACE(::testing::Message() << "CR word 0x" << std::hex << w);
        TearDown();
        SetUp();
        add_device("fenn");
        add_ring(small_layout());
        dev->fail_address(w, EIO);
        EXPECT_EQ(run({"-d", cr_dev, "sx0"}), 1);
        char want[64];
        snprintf(want, sizeof want, "(E0) Error(0): Unable to read CR word 0x%x.\n", w);
        // The message is the last line, after whatever the run printed.
        const std::string text = out.text();
        const size_t n = strlen(want);
        // If the output is shorter than the message, the comparison starts at 0 and simply fails;
        // the unsigned subtraction would wrap and make substr throw.
        EXPECT_EQ(text.substr(text.size() >= n ? text.size() - n : 0), want);
    }
}

TEST_F(Lookup, HeaderWithTheFirmwareVersion) {
    devsim::Device& d = add_device("fenn");
    ASSERT_EQ(lookup("sx0"), 0);
    // Version numbers sit in 16-bit halves and print in decimal: 2, 10 and 800. The time in the
    // third word and the date in the fourth print as hex digits, so 0x15 shows as 15 and not 21.
    d.poke(devsim::fwregs::kVersion, 2u << 16);
    d.poke(devsim::fwregs::kVersion + 4, 10u << 16 | 800);
    d.poke(devsim::fwregs::kVersion + 8, 0x14u << 8 | 0x30u << 16);
    d.poke(devsim::fwregs::kVersion + 12, 0x02 | 0x15u << 8 | 0x99u << 16);
    print_header();
    EXPECT_EQ(out.text(),
              "ZPU Trace Viewer (Veltrane Harbal), " TOOLSET_NAME " " TOOLSET_VERSION ", built on " TOOLSET_BUILD_DATE
              ", " TOOLSET_BUILD_TIME ". Git SHA Hash: " TOOLSET_GIT_SHA "\nFW Version: 2.10.800 02/15/99 14:30:0\n\n");
}

TEST_F(Lookup, MaskGoesToTheLowWordBeforeTheGmonCheck) {
    devsim::Device& d = add_device("fenn");
    // No ring is added and the run ends with 5, so finding the mask in the register afterwards
    // proves it was written before that exit.
    EXPECT_EQ(run({"-d", cr_dev, "--mask=0x55", "sx0"}), 5);
    EXPECT_EQ(d.peek(0x1f078), 0x55u);
    // Counting writes is stricter than reading the word back, which could not tell a written 0
    // from no write.
    EXPECT_EQ(d.writes_of(0x1f074), 0u);
}

TEST_F(Lookup, MemoryDeviceNamedAfterTheCrDevice) {
    struct Case {
        const char* entry;
        // A null name means that no memory device is expected. In the second case the part up to
        // the last @ is kept and the rest replaced by mem.
        const char* mem_dev;
        bool nomap;
    };
    const Case cases[] = {
        {"fenn_pci_cr0", "/dev/mem", false},
        {"sim@dev@qdt@fenn_pci_cr0", "/dev/sim@dev@mem", false},
        // An I2C-master device is read through the gateway, whatever asked.
        {"fenn_i2cm_pci_cr0", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TearDown();
        SetUp();
        add_device("fenn", c.entry);
        // Cleared first, so that a 1 found afterwards was set by the lookup.
        ct.config.flags.nomap = 0;
        ASSERT_EQ(lookup("sx0"), 0);
        EXPECT_EQ(ct.config.flags.nomap, c.nomap ? 1u : 0u);
        if (c.mem_dev) {
            EXPECT_STREQ(ct.config.mem_dev, c.mem_dev);
        } else {
            EXPECT_EQ(ct.config.mem_dev, nullptr);
        }
    }
}

TEST_F(Lookup, NameTooLongForTheMemoryDeviceIsRefused) {
    // The entry has 308 characters. The device itself is found under that name; what fails is
    // building the memory device name, which is why nomap is cleared below.
    const std::string entry = std::string(300, 'a') + "_pci_cr0";
    add_device("fenn", entry);
    ct.config.flags.nomap = 0;
    EXPECT_EQ(lookup("sx0"), 1);
    EXPECT_EQ(out.text(), "(E0) Error(0): CR device name \"" + cr_dev + "\" is too long for the memory mapping mode\n");
}

}  // namespace
