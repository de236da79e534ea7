// The PCI configuration layouts: byte positions of the header, the
// capability registers and the assembled image, and a check of the decoded
// fields against pciutils (setpci register reads, lspci's own decoding) for
// a recorded adapter configuration space and for this machine's devices.
#include <gtest/gtest.h>

#include <dirent.h>

#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brask_layouts.h"
#include "layout_test_util.h"
#include "pack_test_util.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using namespace pack_test;
using test_support::capture_stream;

// The fixture holds no state of its own. Each row of kPciPack becomes a separate test, so one
// wrong layout fails under its own name while the other rows still run.
class PciPack : public ::testing::TestWithParam<PackCase> {};

// The row carries everything the shared runner needs, so a new layout is covered by adding a row
// to kPciPack and not by writing another test body.
TEST_P(PciPack, WireBytes) { run_pack_case(GetParam()); }

// Each row gives a test name, the layout's size function, the byte the buffer is filled with
// beforehand, the packing call, and runs of expected bytes as {wire offset, bytes}. The non-zero
// fills show which bits packing leaves alone. In command_reserved_bits_kept the fill is 0xff and
// no field is set, so the result 0xfa 0xb8 has zeros just at register bits 10, 8, 6, 2, 1 and 0,
// the six command fields. An expected value follows from the register: PBA_Offset 0x600 and
// PBA_BIR 5 give 0x600 << 3 | 5 = 0x3005, seen on the wire as 00 00 30 05.
const PackCase kPciPack[] = {
    // configuration dword d is wire bytes 4d..4d+3, most significant first
    {"header_first_dwords", brask_pci_cfg_hdr_size, 0x00,
     PACK(brask_pci_cfg_hdr, s.device_id = 0x1234, s.vendor_id = 0xabcd, s.status.capabilities_list = 1,
          s.cmd.memory_space = 1, s.cmd.bus_master_en = 1, s.class_code = 0x020000, s.rev_id = 0xa0, s.bist = 0x80,
          s.hdr_type = 0x01, s.latency = 0x20, s.cache_line = 0x10),
     {{0, {0x12, 0x34, 0xab, 0xcd, 0x00, 0x10, 0x00, 0x06, 0x02, 0x00, 0x00, 0xa0, 0x80, 0x01, 0x20, 0x10}}}},
    {"header_bars_low_first", brask_pci_cfg_hdr_size, 0x00,
     PACK(brask_pci_cfg_hdr, s.reg4.addr_31_4 = 0xfe00000, s.reg4.type = 2, s.reg4.prefetchable = 1,
          s.reg5.addr_63_32 = 0x7f, s.reg6.memory_or_io = 1, s.reg7.addr_63_32 = 0x01020304,
          s.reg8.addr_31_4 = 0x0000001, s.reg9.addr_63_32 = 0xffffffff),
     {{16, {0xfe, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x7f, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04,
            0x00, 0x00, 0x00, 0x10, 0xff, 0xff, 0xff, 0xff}}}},
    // the CardBus pointer and the bytes beside the capabilities pointer
    // belong to no member
    {"header_tail", brask_pci_cfg_hdr_size, 0x5a,
     PACK(brask_pci_cfg_hdr, s.sub_vendor_id = 0x1234, s.subsystem_id = 0x0007, s.reg12.exp_rom_en = 1,
          s.reg12.addr_31_11 = 0x1fffff, s.cap_ptr = 0x40, s.interrupt_line = 0x0b, s.interrupt_pin = 0x01,
          s.min_gnt_max_lat = 0x0402),
     {{0, {0, 0, 0, 0, 0x02, 0x42, 0x5a, 0x18}},  // reserved status/command bits keep the fill
      {8, std::vector<u_int8_t>(8, 0x00)},
      {16, std::vector<u_int8_t>(24, 0x00)},
      {44, {0x00, 0x07, 0x12, 0x34, 0xff, 0xff, 0xfa, 0x5b}},  // ROM bits 10-1 reserved
      {55, {0x40}},
      {60, {0x04, 0x02, 0x01, 0x0b}}}},
    {"header_values_cut_to_width", brask_pci_cfg_hdr_size, 0x00,
     PACK(brask_pci_cfg_hdr, s.class_code = 0xffffffff, s.reg4.addr_31_4 = 0xffffffff, s.reg12.addr_31_11 = 0xffffffff),
     {{8, {0xff, 0xff, 0xff}}, {16, {0xff, 0xff, 0xff, 0xf0}}, {48, {0xff, 0xff, 0xf8, 0x00}}}},
    {"command_reserved_bits_kept", brask_cmd_reg1_size, 0xff, PACK(brask_cmd_reg1), {{0, {0xfa, 0xb8}}}},
    {"command_bits", brask_cmd_reg1_size, 0x00,
     PACK(brask_cmd_reg1, s.io_space = 1, s.perr_enable = 1, s.serr_enable = 1, s.int_disable = 1),
     {{0, {0x05, 0x41}}}},
    {"status_reserved_bits_kept", brask_stat_reg1_size, 0xff, PACK(brask_stat_reg1), {{0, {0x06, 0xe7}}}},
    {"status_bits", brask_stat_reg1_size, 0x00,
     PACK(brask_stat_reg1, s.int_status = 1, s.detected_perr = 1, s.received_ma = 1), {{0, {0xa0, 0x08}}}},
    // Slot Implemented is register bit 8, Interrupt Message Number bits 13-9
    {"pciex_cap_standard_positions", brask_pciex_cap_size, 0x00,
     PACK(brask_pciex_cap, s.version = 2, s.device_port_type = 4, s.slot = 1, s.int_message_num = 0x1f),
     {{0, {0x3f, 0x42}}}},
    {"pciex_cap_slot_alone", brask_pciex_cap_size, 0x00, PACK(brask_pciex_cap, s.slot = 1), {{0, {0x01, 0x00}}}},
    {"pciex_cap_int_message_one", brask_pciex_cap_size, 0x00, PACK(brask_pciex_cap, s.int_message_num = 1),
     {{0, {0x02, 0x00}}}},
    // each register pair sharing a dword: the higher configuration offset first
    {"pciex_block_register_bytes", brask_pciex_cap_block_size, 0x00,
     PACK(brask_pciex_cap_block, s.pciex_cap_id = 0x10, s.nxt_ptr = 0x9c, s.pciex_cap.version = 2,
          s.device_caps.function_level_reset_capability = 1, s.device_stat.transactions_pending = 1,
          s.device_ctl.initiate_function_level_reset = 1, s.link_caps.port_number = 0xab, s.link_stat.link_speed = 3,
          s.link_ctl.aspm_control = 3, s.device_caps2.extended_fmt_field_supported = 1,
          s.device_ctl2.completion_timeout_value = 6, s.link_caps2.cross_link_supported = 1,
          s.link_stat2.current_de_emphasis_level = 1, s.link_ctl2.compliance_preset_de_emphasis = 0xf),
     {{0, {0x00, 0x02, 0x9c, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00, 0x20, 0x80, 0x00, 0xab, 0x00, 0x00, 0x00,
           0x00, 0x03, 0x00, 0x03}},
      {36, {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xf0, 0x00}}}},
    {"link_caps_width_and_port", brask_link_caps_size, 0x00,
     PACK(brask_link_caps, s.max_link_width = 16, s.port_number = 0xab, s.max_link_speed = 3),
     {{0, {0xab, 0x00, 0x01, 0x03}}}},
    {"link_caps2_whole_register", brask_link_caps2_size, 0x00,
     PACK(brask_link_caps2, s.supported_link_speed_vector = 0x7f, s.cross_link_supported = 1),
     {{0, {0x00, 0x00, 0x01, 0xfe}}}},
    {"device_caps2_ari_three_bits", brask_device_caps2_size, 0x00,
     PACK(brask_device_caps2, s.ari_forwarding_supported = 7, s.obff_supported = 3), {{0, {0x00, 0x0c, 0x00, 0xe0}}}},
    {"device_stat2_empty", brask_device_stat2_size, 0x5a, PACK(brask_device_stat2), {}},
    {"power_management_fields", brask_pci_power_management_cap_size, 0x00,
     PACK(brask_pci_power_management_cap, s.cap_id = 1, s.nxt_ptr = 0x48, s.version = 3, s.pme_support = 0x19,
          s.aux_current = 1, s.power_state = 3, s.pme_status = 1, s.pmcsr_bse = 0x40, s.data = 0x77),
     {{0, {0xc8, 0x43, 0x48, 0x01, 0x77, 0x40, 0x80, 0x03}}}},
    {"vpd_flag_and_address", brask_vpd_cap_size, 0x00,
     PACK(brask_vpd_cap, s.vpd_cap_id = 3, s.nxt_ptr = 0x60, s.F = 1, s.vpd_address = 0x10, s.vpd_data = 0x12345678),
     {{0, {0x80, 0x10, 0x60, 0x03, 0x12, 0x34, 0x56, 0x78}}}},
    {"msix_offsets_and_bir", brask_msix_cap_size, 0x00,
     PACK(brask_msix_cap, s.msix_cap_id = 0x11, s.message_control.table_size = 0x7ff, s.message_control.msix_en = 1,
          s.Table_Offset = 0x1fffffff, s.Table_BIR = 2, s.PBA_Offset = 0x600, s.PBA_BIR = 5),
     {{0, {0x87, 0xff, 0x00, 0x11, 0xff, 0xff, 0xff, 0xfa, 0x00, 0x00, 0x30, 0x05}}}},
    {"secondary_pciex_lanes", brask_secondary_pciex_ext_cap_size, 0x00,
     PACK(brask_secondary_pciex_ext_cap, s.cap_id = 0x19, s.version = 1, s.nxt_ptr = 0x12c,
          s.pciex_link_ctl3.perform_equalization = 1, s.lane_err_bits = 0x8001,
          s.lane_eql_ctl[0].downstream_port_transmitter_preset0 = 0xf,
          s.lane_eql_ctl[7].upstream_port_receiver_preset_hint1 = 7),
     {{0, {0x12, 0xc1, 0x00, 0x19, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x0f}},
      {40, {0x70, 0x00, 0x00, 0x00}}}},
    {"ari_registers", brask_ari_cap_size, 0x00,
     PACK(brask_ari_cap, s.cap_id = 0x0e, s.nxt_ptr = 0x134, s.version = 1, s.ari_capabilities.next_func_num = 1,
          s.ari_capabilities.acs = 1, s.ari_control.func_group = 7, s.ari_control.mfvc_en = 1),
     {{0, {0x13, 0x41, 0x00, 0x0e, 0x00, 0x71, 0x01, 0x02}}}},
    {"sriov_counts", brask_sriov_cap_size, 0x00,
     PACK(brask_sriov_cap, s.initial_vfs = 0x0102, s.total_vfs = 0x0304, s.num_vfs = 0x0506,
          s.func_dependency_list = 0x0708, s.first_vf_offset = 0x090a, s.vf_stride = 0x0b0c, s.vf_device_id = 0x0d0e,
          s.ctrl.vf_enable = 1, s.status.vf_mig_status = 1, s.capabilities.vf_mig_int_msg_num = 0x7ff,
          s.capabilities.vf_mig_capable = 1, s.vf_bar0.addr_31_4 = 0xfc00000, s.vf_bar5.addr_63_32 = 0x11,
          s.vf_migstate_arrayofst = 0x22),
     {{4, {0xff, 0xe0, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x03, 0x04, 0x01, 0x02, 0x07, 0x08, 0x05, 0x06,
           0x0b, 0x0c, 0x09, 0x0a, 0x0d, 0x0e, 0x00, 0x00}},
      {36, {0xfc, 0x00, 0x00, 0x00}},
      {56, {0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x22}}}},
    {"serial_number_low_first", brask_dev_serial_num_cap_size, 0x00,
     PACK(brask_dev_serial_num_cap, s.cap_id = 3, s.version = 1, s.serial_number_31_0 = 0x44332211,
          s.serial_number_63_32 = 0x88776655),
     {{0, {0x00, 0x01, 0x00, 0x03, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}}}},
    {"aer_mask_bits", brask_uncorrectable_error_mask_size, 0x00,
     PACK(brask_uncorrectable_error_mask, s.training_error_mask = 1, s.data_link_protocol_error = 1,
          s.unsupported_request_error = 1),
     {{0, {0x00, 0x10, 0x00, 0x11}}}},
    {"aer_severity_reserved_fields", brask_uncorrectable_error_severity_size, 0x00,
     PACK(brask_uncorrectable_error_severity, s.reserved1 = 1, s.reserved3 = 1, s.reserved5 = 1, s.reserved11 = 1),
     {{0, {0x00, 0x00, 0x08, 0x2a}}}},
    {"aer_header_log_order", brask_header_log_size, 0x00,
     PACK(brask_header_log, s.hdr_127_96 = 0x01020304, s.hdr_31_0 = 0x0d0e0f10),
     {{0, {1, 2, 3, 4}}, {12, {0x0d, 0x0e, 0x0f, 0x10}}}},
    {"aer_block_positions", brask_advanced_error_reporting_size, 0x00,
     PACK(brask_advanced_error_reporting, s.cap_id = 1, s.version = 2,
          s.correctable_error_mask.advisory_non_fatal_err_mask = 1, s.advanced_error_cap_ctl.ecrc_check_enable = 1,
          s.header_log.hdr_31_0 = 0xaabbccdd),
     {{0, {0x00, 0x02, 0x00, 0x01}}, {20, {0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00}}, {40, {0xaa, 0xbb, 0xcc, 0xdd}}}},
    // the extended part follows the conventional 192 bytes directly
    {"pci_cfg_image_positions", brask_pci_cfg_size, 0x00,
     [](u_int8_t* b) {
         brask_pci_cfg s;
         // The packer reads the whole structure, while just a few marker fields are set below.
         // Without the zeroing the remaining bytes would come from indeterminate stack contents.
         memset(&s, 0, sizeof s);
         // The device ID is the upper half of configuration dword 0, so its two bytes come first
         // on the wire, at 0 and 1.
         s.pci_cfg_space.cfg_hdr.device_id = 0x1003;
         // An 8-bit capability ID is the lowest byte of its dword and so the last of the four wire
         // bytes. This capability starts at configuration offset 64, which puts the ID at wire
         // byte 64 + 3 = 67. The VPD, PCI Express and MSI-X markers follow the same rule: starts
         // of 72, 96 and 156 give 75, 99 and 159.
         s.pci_cfg_space.power_management.cap_id = 0x01;
         s.pci_cfg_space.vpd.vpd_cap_id = 0x03;
         // This register and the next two fill whole dwords, so their bytes appear in written
         // order, most significant first, at 80, 88 and 92.
         s.pci_cfg_space.image_status = 0x11223344;
         s.pci_cfg_space.cr_addr = 0x55667788;
         s.pci_cfg_space.cr_data = 0x99aabbcc;
         s.pci_cfg_space.pciex_cap_block.pciex_cap_id = 0x10;
         s.pci_cfg_space.msix.msix_cap_id = 0x11;
         // Extended capability IDs are 16 bits wide and take the lower half of the first dword,
         // that is wire bytes 2 and 3. The blocks are packed back to back from 192: 192 + 44 = 236
         // for ARI, + 8 = 244 for SR-IOV, + 64 = 308 for the serial number, + 12 = 320 for error
         // reporting. Adding 2 to each start gives the expected positions 194, 238, 246, 310 and
         // 322. Changing the size of one block moves all those behind it.
         s.pciex_ext_cfg_space.secondary_pciex_ext_cap.cap_id = 0x0019;
         s.pciex_ext_cfg_space.ari.cap_id = 0x000e;
         s.pciex_ext_cfg_space.sriov.cap_id = 0x0010;
         s.pciex_ext_cfg_space.device_serial_number.cap_id = 0x0003;
         s.pciex_ext_cfg_space.advanced_error_reporting.cap_id = 0x0001;
         brask_pci_cfg_pack(&s, b);
     },
     {{0, {0x10, 0x03}}, {67, {0x01}}, {75, {0x03}}, {80, {0x11, 0x22, 0x33, 0x44}}, {88, {0x55, 0x66, 0x77, 0x88,
                                                                                        0x99, 0xaa, 0xbb, 0xcc}},
      {99, {0x10}}, {159, {0x11}}, {194, {0x00, 0x19}}, {238, {0x00, 0x0e}}, {246, {0x00, 0x10}}, {310, {0x00, 0x03}},
      {322, {0x00, 0x01}}}},
    {"pci_cfg_regs_words", brask_pci_cfg_regs_size, 0x00,
     PACK(brask_pci_cfg_regs, s.reg[0] = 0x01020304, s.reg[95] = 0xa1a2a3a4),
     {{0, {1, 2, 3, 4}}, {380, {0xa1, 0xa2, 0xa3, 0xa4}}}},
};

// Googletest requires parameterised test names to be unique and to consist of ASCII letters,
// digits and underscores. Keep to that when naming a new row.
INSTANTIATE_TEST_SUITE_P(Layouts, PciPack, ::testing::ValuesIn(kPciPack), pack_case_name);

// Covers what the byte table can't show well: the sizes of some layouts, a register without any
// fields, and how array elements are labelled in the text output.
TEST(PciLayouts, EmptyRegisterAndSizes) {
    // The register has no members but still takes up its two bytes. It shares a dword with
    // device_ctl2, so a size of 0 would shift the registers behind it in the PCI Express block.
    EXPECT_EQ(brask_device_stat2_size(), 2);
    EXPECT_EQ(brask_link_caps2_size(), 4);
    EXPECT_EQ(brask_device_caps2_size(), 4);
    // 384 bytes are 96 dwords, the same span that brask_pci_cfg_regs exposes as reg[0] to reg[95].
    EXPECT_EQ(brask_pci_cfg_size(), 384);
    EXPECT_EQ(brask_pciex_ext_cfg_space_size(), 188);
    brask_device_stat2 s;
    // With no members to print, the title line is the whole output, so the structure can stay
    // uninitialised. The final argument 1 is the indent, which shows up as the single leading tab.
    EXPECT_EQ(capture_stream([&](FILE* f) { brask_device_stat2_print(&s, f, 1); }),
              "\t======== device_stat2 ========\n");
    const std::string lanes = capture_stream([&](FILE* f) {
        brask_secondary_pciex_ext_cap c;
        memset(&c, 0, sizeof c);
        brask_secondary_pciex_ext_cap_dump(&c, f);
    });
    // Looks for the last of the eight lane entries, which proves that the loop over the array
    // reaches its end. The index is padded to three columns, and the nested title is indented by
    // one tab more than its label.
    EXPECT_NE(lanes.find("\nlane_eql_ctl[  7]:\n\t======== lane_eql_ctl ========\n"), std::string::npos);
    const std::string regs = capture_stream([&](FILE* f) {
        brask_pci_cfg_regs r;
        memset(&r, 0, sizeof r);
        // A value in the last element, with zeros elsewhere, makes the search below fail if the
        // dump stops early or prints the wrong index.
        r.reg[95] = 0xdeadbeef;
        brask_pci_cfg_regs_dump(&r, f);
    });
    EXPECT_NE(regs.find("\nreg[ 95]             : 0xdeadbeef\n"), std::string::npos);
}

// ---------------------------------------------------------------- pciutils

// Bytes of a configuration space as lspci -x prints them ("00: f4 1a ...").
std::vector<u_int8_t> parse_hex_dump(const std::string& text) {
    // Collects the bytes of one function's dump and skips every line that isn't the next row of
    // it. The text should hold a single function, since rows are recognised by their offset alone.
    // If no row matches, the result is empty.
    std::vector<u_int8_t> out;
    std::istringstream is(text);
    std::string line;
    while (std::getline(is, line)) {
        const size_t colon = line.find(": ");
        // A row offset has two or three hex digits, because the last row of a 4096-byte space is
        // ff0. A ": " further to the right belongs to descriptive text such as the device title.
        if (colon == std::string::npos || colon > 3) continue;
        char* end = nullptr;
        const unsigned long off = strtoul(line.c_str(), &end, 16);
        // The hex number must end exactly at the colon and must equal the count of bytes collected
        // so far. The row "10:" is therefore accepted just when 16 bytes are held, which keeps the
        // index in the result equal to the configuration offset and rules out gaps and repeated
        // rows.
        if (end != line.c_str() + colon || off != out.size()) continue;
        std::istringstream ls(line.substr(colon + 2));
        std::string tok;
        while (ls >> tok) out.push_back(static_cast<u_int8_t>(strtoul(tok.c_str(), nullptr, 16)));
    }
    return out;
}

bool run(const std::string& cmd, std::string* out) {
    // The command goes through a shell, so callers have to quote paths and other arguments
    // themselves. The output is stored even when the command fails, which leaves it available to
    // the caller.
    test_support::ProcessResult r = test_support::run_process("/bin/sh", {"-c", cmd});
    *out = r.out;
    return r.exit_code == 0;
}

bool have_pciutils() {
    std::string out;
    // Both tools are needed, as setpci supplies the register values and lspci the dumps and the
    // decoded text. The version output is thrown away; a tool that is missing makes the shell
    // return a non-zero status.
    return run("setpci --version", &out) && run("lspci --version", &out);
}

// The configuration wire image of `len` bytes at configuration offset `off`:
// configuration byte 4d+k is wire byte 4d+3-k.
std::vector<u_int8_t> wire_image(const std::vector<u_int8_t>& cfg, size_t off, size_t len) {
    std::vector<u_int8_t> w(len, 0);
    // The index is rounded down to its dword and the byte order reversed inside it. For i = 5 this
    // gives off + 4 + 3 - 1 = off + 6. Whole dwords are read, so len should be a multiple of 4 and
    // off + len must lie within cfg; there is no bounds check here.
    for (size_t i = 0; i < len; ++i) w[i] = cfg[off + (i & ~size_t(3)) + 3 - (i & 3)];
    return w;
}

// One field compared with a register that setpci reads: the register is
// `reg` (a setpci name, or the offset from the capability), its bits
// shift..shift+width-1 are the field. A leaf written "name@N" is compared
// from its bit N up (a member that spans two registers).
struct RegField {
    // Path of the member inside the layout, with dots for nested structures and an index for
    // arrays. With "class_code@8" the 16 bits of CLASS_DEVICE are compared with bits 8 to 23 of
    // class_code, while a separate row checks bits 0 to 7 against CLASS_PROG.
    const char* leaf;
    const char* reg;  // setpci name, or null to use `off`
    // Needed even when `reg` names the register, because the comparison also reads the same
    // register from our own bytes at this offset.
    unsigned off;     // byte offset of the register from the capability
    // For a register given by name, setpci picks the width itself and this letter just controls
    // how many of our own bytes are read. It has to match the natural width of that register or
    // the two values will differ.
    char size;        // 'b', 'w' or 'l'
    // Counted from bit 0 of the register as read with `size`, not from the start of the dword.
    // Link status fields, for instance, are counted from offset 0x12 and not from 0x10. Shift plus
    // width must not exceed the register's width.
    unsigned shift;
    unsigned width;
};

// Ties one register block to the layout that describes it: how setpci addresses it, how find_cap
// locates it, and which fields are compared. A block that a device lacks is skipped, so one table
// serves devices with different capabilities.
struct CapCheck {
    // Appears in failure messages only and has no influence on the comparison.
    const char* what;
    const char* setpci_cap;  // "" for the header
    // A value of -2 also stands for the header, but its row applies only to functions whose header
    // type is 0. Extended IDs are raised by 0x100 because the two ID spaces overlap: 0x03 is vital
    // product data, while 0x103 is the device serial number.
    int cap_id;              // -1: the header; < 0x100 capability, else extended capability id - 0x100
    const char* layout;
    // Compared with the wire size the layout itself reports, and also used to check that the block
    // lies completely inside the bytes that were read.
    size_t size;  // bytes of the layout
    // The order matters within a run: setpci prints its values in the order of the requests, and
    // the values are matched to these entries by position.
    std::vector<RegField> fields;
};

const std::vector<CapCheck>& cap_checks() {
    // Built on the first call and then shared by the later ones. The header comes as two rows
    // because offsets from 0x10 on mean something else in bridges, whereas the first row holds
    // registers common to the header types. The extended capabilities read their first dword as
    // one 32-bit register: ID in bits 0 to 15, version in 16 to 19 and next pointer in 20 to 31.
    static const std::vector<CapCheck> checks = {
        {"type-0 header",
         "",
         -1,
         "brask_pci_cfg_hdr",
         64,
         {{"vendor_id", "VENDOR_ID", 0x00, 'w', 0, 16},
          {"device_id", "DEVICE_ID", 0x02, 'w', 0, 16},
          {"cmd.io_space", "COMMAND", 0x04, 'w', 0, 1},
          {"cmd.memory_space", "COMMAND", 0x04, 'w', 1, 1},
          {"cmd.bus_master_en", "COMMAND", 0x04, 'w', 2, 1},
          {"cmd.perr_enable", "COMMAND", 0x04, 'w', 6, 1},
          {"cmd.serr_enable", "COMMAND", 0x04, 'w', 8, 1},
          {"cmd.int_disable", "COMMAND", 0x04, 'w', 10, 1},
          {"status.int_status", "STATUS", 0x06, 'w', 3, 1},
          {"status.capabilities_list", "STATUS", 0x06, 'w', 4, 1},
          {"status.master_data_perr", "STATUS", 0x06, 'w', 8, 1},
          {"status.signaled_ta", "STATUS", 0x06, 'w', 11, 1},
          {"status.received_ta", "STATUS", 0x06, 'w', 12, 1},
          {"status.received_ma", "STATUS", 0x06, 'w', 13, 1},
          {"status.signaled_serr", "STATUS", 0x06, 'w', 14, 1},
          {"status.detected_perr", "STATUS", 0x06, 'w', 15, 1},
          {"rev_id", "REVISION", 0x08, 'b', 0, 8},
          {"class_code", "CLASS_PROG", 0x09, 'b', 0, 8},
          {"class_code@8", "CLASS_DEVICE", 0x0a, 'w', 0, 16},
          {"cache_line", "CACHE_LINE_SIZE", 0x0c, 'b', 0, 8},
          {"latency", "LATENCY_TIMER", 0x0d, 'b', 0, 8},
          {"hdr_type", "HEADER_TYPE", 0x0e, 'b', 0, 8},
          {"bist", "BIST", 0x0f, 'b', 0, 8},
          {"cap_ptr", "CAPABILITIES", 0x34, 'b', 0, 8},
          {"interrupt_line", "INTERRUPT_LINE", 0x3c, 'b', 0, 8},
          {"interrupt_pin", "INTERRUPT_PIN", 0x3d, 'b', 0, 8}}},
        // the part of the header that only a type-0 function has
        {"type-0 registers",
         "",
         -2,
         "brask_pci_cfg_hdr",
         64,
         {{"reg4.memory_or_io", "BASE_ADDRESS_0", 0x10, 'l', 0, 1},
          {"reg4.type", "BASE_ADDRESS_0", 0x10, 'l', 1, 2},
          {"reg4.prefetchable", "BASE_ADDRESS_0", 0x10, 'l', 3, 1},
          {"reg4.addr_31_4", "BASE_ADDRESS_0", 0x10, 'l', 4, 28},
          {"reg5.addr_63_32", "BASE_ADDRESS_1", 0x14, 'l', 0, 32},
          {"reg6.addr_31_4", "BASE_ADDRESS_2", 0x18, 'l', 4, 28},
          {"reg6.memory_or_io", "BASE_ADDRESS_2", 0x18, 'l', 0, 1},
          {"reg7.addr_63_32", "BASE_ADDRESS_3", 0x1c, 'l', 0, 32},
          {"reg8.addr_31_4", "BASE_ADDRESS_4", 0x20, 'l', 4, 28},
          {"reg8.type", "BASE_ADDRESS_4", 0x20, 'l', 1, 2},
          {"reg9.addr_63_32", "BASE_ADDRESS_5", 0x24, 'l', 0, 32},
          {"sub_vendor_id", "SUBSYSTEM_VENDOR_ID", 0x2c, 'w', 0, 16},
          {"subsystem_id", "SUBSYSTEM_ID", 0x2e, 'w', 0, 16},
          {"reg12.exp_rom_en", "ROM_ADDRESS", 0x30, 'l', 0, 1},
          {"reg12.addr_31_11", "ROM_ADDRESS", 0x30, 'l', 11, 21},
          {"min_gnt_max_lat", "MIN_GNT", 0x3e, 'b', 0, 8},
          {"min_gnt_max_lat@8", "MAX_LAT", 0x3f, 'b', 0, 8}}},
        {"power management",
         "CAP_PM",
         0x01,
         "brask_pci_power_management_cap",
         8,
         {{"cap_id", nullptr, 0, 'b', 0, 8},
          {"nxt_ptr", nullptr, 1, 'b', 0, 8},
          {"version", nullptr, 2, 'w', 0, 3},
          {"pme_clock", nullptr, 2, 'w', 3, 1},
          {"device_specific", nullptr, 2, 'w', 5, 1},
          {"aux_current", nullptr, 2, 'w', 6, 1},
          {"d1_support", nullptr, 2, 'w', 9, 1},
          {"d2_support", nullptr, 2, 'w', 10, 1},
          {"pme_support", nullptr, 2, 'w', 11, 5},
          {"power_state", nullptr, 4, 'w', 0, 2},
          {"pme_enable", nullptr, 4, 'w', 8, 1},
          {"data_select", nullptr, 4, 'w', 9, 4},
          {"data_scale", nullptr, 4, 'w', 13, 2},
          {"pme_status", nullptr, 4, 'w', 15, 1},
          {"pmcsr_bse", nullptr, 6, 'b', 0, 8},
          {"data", nullptr, 7, 'b', 0, 8}}},
        {"vital product data",
         "CAP_VPD",
         0x03,
         "brask_vpd_cap",
         8,
         {{"vpd_cap_id", nullptr, 0, 'b', 0, 8},
          {"nxt_ptr", nullptr, 1, 'b', 0, 8},
          {"vpd_address", nullptr, 2, 'w', 0, 15},
          {"F", nullptr, 2, 'w', 15, 1},
          {"vpd_data", nullptr, 4, 'l', 0, 32}}},
        {"PCI Express",
         "CAP_EXP",
         0x10,
         "brask_pciex_cap_block",
         60,
         {{"pciex_cap_id", nullptr, 0x00, 'b', 0, 8},
          {"nxt_ptr", nullptr, 0x01, 'b', 0, 8},
          {"pciex_cap.version", nullptr, 0x02, 'w', 0, 4},
          {"pciex_cap.device_port_type", nullptr, 0x02, 'w', 4, 4},
          {"pciex_cap.slot", nullptr, 0x02, 'w', 8, 1},
          {"pciex_cap.int_message_num", nullptr, 0x02, 'w', 9, 5},
          {"device_caps.max_payload_size_supported", nullptr, 0x04, 'l', 0, 3},
          {"device_caps.phantom_funcs", nullptr, 0x04, 'l', 3, 2},
          {"device_caps.extended_tag_field_sup", nullptr, 0x04, 'l', 5, 1},
          {"device_caps.l0s_acceptable_latency", nullptr, 0x04, 'l', 6, 3},
          {"device_caps.l1_acceptable_latency", nullptr, 0x04, 'l', 9, 3},
          {"device_caps.role_based_error_reporting", nullptr, 0x04, 'l', 15, 1},
          {"device_caps.captured_slot_power_limit_value", nullptr, 0x04, 'l', 18, 8},
          {"device_caps.captured_slot_power_limit_scale", nullptr, 0x04, 'l', 26, 2},
          {"device_caps.function_level_reset_capability", nullptr, 0x04, 'l', 28, 1},
          {"device_ctl.correctable_error_report", nullptr, 0x08, 'w', 0, 1},
          {"device_ctl.non_fatal_error_report", nullptr, 0x08, 'w', 1, 1},
          {"device_ctl.fatal_error_report", nullptr, 0x08, 'w', 2, 1},
          {"device_ctl.unsupported_request_report", nullptr, 0x08, 'w', 3, 1},
          {"device_ctl.relaxed_ordering", nullptr, 0x08, 'w', 4, 1},
          {"device_ctl.max_payload_size", nullptr, 0x08, 'w', 5, 3},
          {"device_ctl.extended_tag_field_en", nullptr, 0x08, 'w', 8, 1},
          {"device_ctl.phantom_funcs", nullptr, 0x08, 'w', 9, 1},
          {"device_ctl.aux_power", nullptr, 0x08, 'w', 10, 1},
          {"device_ctl.no_snoop", nullptr, 0x08, 'w', 11, 1},
          {"device_ctl.max_read_request_size", nullptr, 0x08, 'w', 12, 3},
          {"device_ctl.initiate_function_level_reset", nullptr, 0x08, 'w', 15, 1},
          {"device_stat.correctable_error", nullptr, 0x0a, 'w', 0, 1},
          {"device_stat.non_fatal_error", nullptr, 0x0a, 'w', 1, 1},
          {"device_stat.fatal_error", nullptr, 0x0a, 'w', 2, 1},
          {"device_stat.unsupported_request", nullptr, 0x0a, 'w', 3, 1},
          {"device_stat.aux_power", nullptr, 0x0a, 'w', 4, 1},
          {"device_stat.transactions_pending", nullptr, 0x0a, 'w', 5, 1},
          {"link_caps.max_link_speed", nullptr, 0x0c, 'l', 0, 4},
          {"link_caps.max_link_width", nullptr, 0x0c, 'l', 4, 6},
          {"link_caps.aspm_support", nullptr, 0x0c, 'l', 10, 2},
          {"link_caps.l0s_exit_latency", nullptr, 0x0c, 'l', 12, 3},
          {"link_caps.l1_exit_latency", nullptr, 0x0c, 'l', 15, 3},
          {"link_caps.clock_power_management", nullptr, 0x0c, 'l', 18, 1},
          {"link_caps.surprise_down_error_reporting_cap", nullptr, 0x0c, 'l', 19, 1},
          {"link_caps.link_active_reporting_cap", nullptr, 0x0c, 'l', 20, 1},
          {"link_caps.link_bw_notification_cap", nullptr, 0x0c, 'l', 21, 1},
          {"link_caps.aspm_optionality_compliance", nullptr, 0x0c, 'l', 22, 1},
          {"link_caps.port_number", nullptr, 0x0c, 'l', 24, 8},
          {"link_ctl.aspm_control", nullptr, 0x10, 'w', 0, 2},
          {"link_ctl.rcb", nullptr, 0x10, 'w', 3, 1},
          {"link_ctl.common_clock_configuration", nullptr, 0x10, 'w', 6, 1},
          {"link_ctl.extended_synch", nullptr, 0x10, 'w', 7, 1},
          {"link_ctl.enable_clock_power_management", nullptr, 0x10, 'w', 8, 1},
          {"link_stat.link_speed", nullptr, 0x12, 'w', 0, 4},
          {"link_stat.negotiated_link_width", nullptr, 0x12, 'w', 4, 6},
          {"link_stat.training_error", nullptr, 0x12, 'w', 10, 1},
          {"link_stat.link_training", nullptr, 0x12, 'w', 11, 1},
          {"link_stat.slot_clock_cfg", nullptr, 0x12, 'w', 12, 1},
          {"device_caps2.completion_timeout_ranges_supported", nullptr, 0x24, 'l', 0, 4},
          {"device_caps2.completion_timeout_disable_supported", nullptr, 0x24, 'l', 4, 1},
          {"device_caps2.ari_forwarding_supported", nullptr, 0x24, 'l', 5, 3},
          {"device_caps2.obff_supported", nullptr, 0x24, 'l', 18, 2},
          {"device_caps2.extended_fmt_field_supported", nullptr, 0x24, 'l', 20, 1},
          {"device_ctl2.completion_timeout_value", nullptr, 0x28, 'w', 0, 4},
          {"device_ctl2.completion_timeout_disable", nullptr, 0x28, 'w', 4, 1},
          {"device_ctl2.ari_forwarding_enable", nullptr, 0x28, 'w', 5, 1},
          {"device_ctl2.obff_enable", nullptr, 0x28, 'w', 13, 2},
          {"link_caps2.supported_link_speed_vector", nullptr, 0x2c, 'l', 1, 7},
          {"link_caps2.cross_link_supported", nullptr, 0x2c, 'l', 8, 1},
          {"link_ctl2.target_link_speed", nullptr, 0x30, 'w', 0, 4},
          {"link_ctl2.enter_compliance", nullptr, 0x30, 'w', 4, 1},
          {"link_ctl2.hardware_autonomus_speed_disable", nullptr, 0x30, 'w', 5, 1},
          {"link_ctl2.selectable_de_emphasis", nullptr, 0x30, 'w', 6, 1},
          {"link_ctl2.transmit_margin", nullptr, 0x30, 'w', 7, 3},
          {"link_ctl2.modified_compliance", nullptr, 0x30, 'w', 10, 1},
          {"link_ctl2.compliance_sos", nullptr, 0x30, 'w', 11, 1},
          {"link_ctl2.compliance_preset_de_emphasis", nullptr, 0x30, 'w', 12, 4},
          {"link_stat2.current_de_emphasis_level", nullptr, 0x32, 'w', 0, 1},
          {"link_stat2.equalization_complete", nullptr, 0x32, 'w', 1, 1},
          {"link_stat2.equalization_phase1_successful", nullptr, 0x32, 'w', 2, 1},
          {"link_stat2.equalization_phase2_successful", nullptr, 0x32, 'w', 3, 1},
          {"link_stat2.equalization_phase3_successful", nullptr, 0x32, 'w', 4, 1},
          {"link_stat2.link_equalization_request", nullptr, 0x32, 'w', 5, 1}}},
        {"MSI-X",
         "CAP_MSIX",
         0x11,
         "brask_msix_cap",
         12,
         {{"msix_cap_id", nullptr, 0, 'b', 0, 8},
          {"nxt_ptr", nullptr, 1, 'b', 0, 8},
          {"message_control.table_size", nullptr, 2, 'w', 0, 11},
          {"message_control.function_mask", nullptr, 2, 'w', 14, 1},
          {"message_control.msix_en", nullptr, 2, 'w', 15, 1},
          {"Table_BIR", nullptr, 4, 'l', 0, 3},
          {"Table_Offset", nullptr, 4, 'l', 3, 29},
          {"PBA_BIR", nullptr, 8, 'l', 0, 3},
          {"PBA_Offset", nullptr, 8, 'l', 3, 29}}},
        {"secondary PCI Express",
         "ECAP_SECPCI",
         0x100 + 0x19,
         "brask_secondary_pciex_ext_cap",
         44,
         {{"cap_id", nullptr, 0, 'l', 0, 16},
          {"version", nullptr, 0, 'l', 16, 4},
          {"nxt_ptr", nullptr, 0, 'l', 20, 12},
          {"pciex_link_ctl3.perform_equalization", nullptr, 4, 'l', 0, 1},
          {"pciex_link_ctl3.link_equalization_req_int_en", nullptr, 4, 'l', 1, 1},
          {"lane_err_bits", nullptr, 8, 'l', 0, 16},
          {"lane_eql_ctl[0].downstream_port_transmitter_preset0", nullptr, 0x0c, 'l', 0, 4},
          {"lane_eql_ctl[0].downstream_port_receiver_preset_hint0", nullptr, 0x0c, 'l', 4, 3},
          {"lane_eql_ctl[0].upstream_port_transmitter_preset0", nullptr, 0x0c, 'l', 8, 4},
          {"lane_eql_ctl[0].upstream_port_receiver_preset_hint0", nullptr, 0x0c, 'l', 12, 3},
          {"lane_eql_ctl[0].downstream_port_transmitter_preset1", nullptr, 0x0c, 'l', 16, 4},
          {"lane_eql_ctl[0].downstream_port_receiver_preset_hint1", nullptr, 0x0c, 'l', 20, 3},
          {"lane_eql_ctl[0].upstream_port_transmitter_preset1", nullptr, 0x0c, 'l', 24, 4},
          {"lane_eql_ctl[0].upstream_port_receiver_preset_hint1", nullptr, 0x0c, 'l', 28, 3}}},
        {"ARI",
         "ECAP_ARI",
         0x100 + 0x0e,
         "brask_ari_cap",
         8,
         {{"cap_id", nullptr, 0, 'l', 0, 16},
          {"version", nullptr, 0, 'l', 16, 4},
          {"nxt_ptr", nullptr, 0, 'l', 20, 12},
          {"ari_capabilities.mfvc", nullptr, 4, 'w', 0, 1},
          {"ari_capabilities.acs", nullptr, 4, 'w', 1, 1},
          {"ari_capabilities.next_func_num", nullptr, 4, 'w', 8, 8},
          {"ari_control.mfvc_en", nullptr, 6, 'w', 0, 1},
          {"ari_control.acs_en", nullptr, 6, 'w', 1, 1},
          {"ari_control.func_group", nullptr, 6, 'w', 4, 3}}},
        {"SR-IOV",
         "ECAP_SRIOV",
         0x100 + 0x10,
         "brask_sriov_cap",
         64,
         {{"cap_id", nullptr, 0, 'l', 0, 16},
          {"nxt_ptr", nullptr, 0, 'l', 20, 12},
          {"capabilities.vf_mig_capable", nullptr, 0x04, 'l', 0, 1},
          {"capabilities.vf_mig_int_msg_num", nullptr, 0x04, 'l', 21, 11},
          {"ctrl.vf_enable", nullptr, 0x08, 'w', 0, 1},
          {"ctrl.vf_migration_en", nullptr, 0x08, 'w', 1, 1},
          {"ctrl.vf_migration_int_en", nullptr, 0x08, 'w', 2, 1},
          {"ctrl.vf_mse", nullptr, 0x08, 'w', 3, 1},
          {"ctrl.ari_capable_hierarchy", nullptr, 0x08, 'w', 4, 1},
          {"status.vf_mig_status", nullptr, 0x0a, 'w', 0, 1},
          {"initial_vfs", nullptr, 0x0c, 'w', 0, 16},
          {"total_vfs", nullptr, 0x0e, 'w', 0, 16},
          {"num_vfs", nullptr, 0x10, 'w', 0, 16},
          {"func_dependency_list", nullptr, 0x12, 'w', 0, 16},
          {"first_vf_offset", nullptr, 0x14, 'w', 0, 16},
          {"vf_stride", nullptr, 0x16, 'w', 0, 16},
          {"vf_device_id", nullptr, 0x1a, 'w', 0, 16},
          {"supported_page_sizes", nullptr, 0x1c, 'l', 0, 32},
          {"system_page_size", nullptr, 0x20, 'l', 0, 32},
          {"vf_bar0.prefetchable", nullptr, 0x24, 'l', 3, 1},
          {"vf_bar0.addr_31_4", nullptr, 0x24, 'l', 4, 28},
          {"vf_bar1.addr_63_32", nullptr, 0x28, 'l', 0, 32},
          {"vf_bar5.addr_63_32", nullptr, 0x38, 'l', 0, 32},
          {"vf_migstate_arrayofst", nullptr, 0x3c, 'l', 0, 32}}},
        {"device serial number",
         "ECAP_DSN",
         0x100 + 0x03,
         "brask_dev_serial_num_cap",
         12,
         {{"cap_id", nullptr, 0, 'l', 0, 16},
          {"version", nullptr, 0, 'l', 16, 4},
          {"serial_number_31_0", nullptr, 4, 'l', 0, 32},
          {"serial_number_63_32", nullptr, 8, 'l', 0, 32}}},
        {"advanced error reporting",
         "ECAP_AER",
         0x100 + 0x01,
         "brask_advanced_error_reporting",
         56,
         {{"cap_id", nullptr, 0, 'l', 0, 16},
          {"version", nullptr, 0, 'l', 16, 4},
          {"nxt_ptr", nullptr, 0, 'l', 20, 12},
          {"uncorrectable_error_status.data_link_protocol_error_status", nullptr, 0x04, 'l', 4, 1},
          {"uncorrectable_error_status.poisoned_tlp_status", nullptr, 0x04, 'l', 12, 1},
          {"uncorrectable_error_status.completion_timeout_status", nullptr, 0x04, 'l', 14, 1},
          {"uncorrectable_error_status.unsupported_request_error_status", nullptr, 0x04, 'l', 20, 1},
          {"uncorrectable_error_mask.training_error_mask", nullptr, 0x08, 'l', 0, 1},
          {"uncorrectable_error_mask.data_link_protocol_error", nullptr, 0x08, 'l', 4, 1},
          {"uncorrectable_error_mask.reserved5", nullptr, 0x08, 'l', 5, 1},
          {"uncorrectable_error_mask.unsupported_request_error", nullptr, 0x08, 'l', 20, 1},
          {"uncorrectable_error_severity.data_link_protocol_error", nullptr, 0x0c, 'l', 4, 1},
          {"uncorrectable_error_severity.reserved5", nullptr, 0x0c, 'l', 5, 1},
          {"uncorrectable_error_severity.flow_control_protocol_error", nullptr, 0x0c, 'l', 13, 1},
          {"uncorrectable_error_severity.receiver_overflow", nullptr, 0x0c, 'l', 17, 1},
          {"uncorrectable_error_severity.malformed_tlp", nullptr, 0x0c, 'l', 18, 1},
          {"correctable_error_status.receiver_error_status", nullptr, 0x10, 'l', 0, 1},
          {"correctable_error_status.bad_tlp_status", nullptr, 0x10, 'l', 6, 1},
          {"correctable_error_status.advisory_nonftl_err_status", nullptr, 0x10, 'l', 13, 1},
          {"correctable_error_mask.bad_dllp_mask", nullptr, 0x14, 'l', 7, 1},
          {"correctable_error_mask.replay_timer_timeout_mask", nullptr, 0x14, 'l', 12, 1},
          {"correctable_error_mask.advisory_non_fatal_err_mask", nullptr, 0x14, 'l', 13, 1},
          {"advanced_error_cap_ctl.first_error_pointer", nullptr, 0x18, 'l', 0, 5},
          {"advanced_error_cap_ctl.ecrc_generation_cap", nullptr, 0x18, 'l', 5, 1},
          {"advanced_error_cap_ctl.ecrc_generation_enable", nullptr, 0x18, 'l', 6, 1},
          {"advanced_error_cap_ctl.ecrc_check_cap", nullptr, 0x18, 'l', 7, 1},
          {"advanced_error_cap_ctl.ecrc_check_enable", nullptr, 0x18, 'l', 8, 1},
          {"header_log.hdr_127_96", nullptr, 0x1c, 'l', 0, 32},
          {"header_log.hdr_31_0", nullptr, 0x28, 'l', 0, 32}}},
    };
    return checks;
}

// Where a capability starts in the configuration bytes, or 0.
size_t find_cap(const std::vector<u_int8_t>& cfg, int cap_id) {
    // The header starts at offset 0, which is also the value for "not found". Callers therefore
    // treat 0 as a missing capability only when cap_id isn't negative.
    if (cap_id < 0) return 0;
    if (cap_id < 0x100) {
        // Bit 4 of the status register at offset 6 says whether a capability list exists. Without
        // it the pointer at 0x34 has no meaning and must not be followed.
        if (cfg.size() < 64 || !(cfg[6] & 0x10)) return 0;
        // The two lowest pointer bits are reserved and are masked out, since capabilities start on
        // dword boundaries.
        size_t p = cfg[0x34] & 0xfc;
        // A pointer below 0x40, usually 0, ends the list, as capabilities lie behind the 64-byte
        // header. The area from 0x40 to 0xff has room for (256 - 64) / 4 = 48 dword-aligned
        // entries, so the hop limit stops a list that loops back on itself without cutting short a
        // valid one. The size test keeps both the ID and the next pointer readable.
        for (int hops = 0; p >= 0x40 && p + 2 <= cfg.size() && hops < 48; ++hops) {
            if (cfg[p] == cap_id) return p;
            p = cfg[p + 1] & 0xfc;
        }
        return 0;
    }
    // Extended capabilities have no start pointer; their list begins at the fixed offset 0x100.
    // With only 256 bytes of configuration data the loop isn't entered and the result is 0.
    size_t p = 0x100;
    // The same loop guard as for the conventional list: (4096 - 256) / 4 = 960 dword positions
    // exist in the extended space.
    for (int hops = 0; p >= 0x100 && p + 4 <= cfg.size() && hops < 960; ++hops) {
        // Builds the little-endian dword. The cast on the top byte matters, because a byte is
        // promoted to a signed int and shifting a value of 0x80 or more by 24 would reach the sign
        // bit.
        const u_int32_t h = cfg[p] | (cfg[p + 1] << 8) | (cfg[p + 2] << 16) | (u_int32_t(cfg[p + 3]) << 24);
        // A header of zero means the function has no extended capabilities, and all ones is what
        // reads of an absent register return. Neither may be decoded as an entry.
        if (h == 0 || h == 0xffffffff) return 0;
        if (static_cast<int>(h & 0xffff) == cap_id - 0x100) return p;
        // The next offset is in the top 12 bits, and the mask clears its two reserved bits. For
        // the header 0x12c10019 the ID is 0x19, the version 1 and the next entry is at 0x12c. A
        // next offset of 0 ends the loop.
        p = (h >> 20) & 0xffc;
    }
    return 0;
}

// Assembles a register of 1, 2 or 4 bytes in little-endian order, so that the bytes 34 12 read as
// 'w' give 0x1234. Any letter other than 'b' and 'w' counts as 'l'. The caller has to make sure
// that the offset plus the width fits into cfg.
u_int32_t cfg_reg(const std::vector<u_int8_t>& cfg, size_t off, char size) {
    const unsigned n = size == 'b' ? 1 : size == 'w' ? 2 : 4;
    u_int32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= u_int32_t(cfg[off + i]) << (8 * i);
    return v;
}

// Compares every field of the checks with setpci's register reads for one
// configuration space; `access` selects the device for setpci ("-s SLOT" or
// a dump file). Fields whose register changed between two reads of a live
// device (`stable` false) are left out. Counts the compared fields.
void compare_with_setpci(const std::string& what, const std::string& access, const std::vector<u_int8_t>& cfg,
                         const std::function<bool(size_t)>& stable, int* compared) {
    for (const CapCheck& c : cap_checks()) {
        // The low seven bits at 0x0e are the header type, and bit 7 marks a multi-function device,
        // so it is masked out. A bridge, with type 1, skips this row because it has other
        // registers at the same offsets.
        if (c.cap_id == -2 && (cfg.size() < 64 || (cfg[0x0e] & 0x7f) != 0)) continue;
        const size_t base = find_cap(cfg, c.cap_id);
        if (c.cap_id >= 0 && base == 0) continue;
        // A shortened configuration space may include the start of a capability but not its end.
        // Such a block is skipped, which also keeps wire_image and cfg_reg within bounds.
        if (base + c.size > cfg.size()) continue;
        const layout_info& info = layout_test::layout(c.layout);
        // A fatal assertion leaves just this function and not the test that called it. The caller
        // continues, and its own minimum for the number of compared fields still applies.
        ASSERT_EQ(static_cast<size_t>(info.wire_size), c.size) << c.layout;
        // The layouts expect the most significant byte of each dword first, while configuration
        // bytes are little-endian, so the block is converted before it is unpacked.
        const std::vector<u_int8_t> wire = wire_image(cfg, base, c.size);
        layout_test::HostObject host(info, 0xa5);
        info.unpack(host.get(), wire.data());

        // All registers of the block are requested in one command, which saves starting a process
        // for every field. The arguments carry no "=value", so setpci reads the registers and
        // doesn't write to the device.
        std::string cmd = "setpci " + access;
        for (const RegField& f : c.fields) {
            char reg[64];
            // Header registers are requested by name. The others are given relative to the
            // capability, such as " CAP_MSIX+4.l" for the table register, so setpci walks the
            // capability list itself and confirms the base that find_cap returned.
            if (f.reg)
                snprintf(reg, sizeof reg, " %s", f.reg);
            else
                snprintf(reg, sizeof reg, " %s+%x.%c", c.setpci_cap, f.off, f.size);
            cmd += reg;
        }
        std::string out;
        ASSERT_TRUE(run(cmd, &out)) << what << ": " << cmd;
        std::istringstream is(out);
        // Goes through the fields in the same order as the loop that built the command, which is
        // what links a value to its field.
        for (const RegField& f : c.fields) {
            std::string tok;
            // The value is taken before the stability test below. If an unstable field were
            // skipped first, its value would stay in the stream and be matched to the next field.
            ASSERT_TRUE(static_cast<bool>(is >> tok)) << what << ": setpci gave too few values for " << cmd;
            const u_int32_t reg = static_cast<u_int32_t>(strtoul(tok.c_str(), nullptr, 16));
            const size_t off = base + f.off;
            if (!stable(off)) continue;
            // setpci and our bytes read the same register
            EXPECT_EQ(reg, cfg_reg(cfg, off, f.size)) << what << " " << c.what << " " << f.leaf;
            std::string name = f.leaf;
            unsigned from = 0;
            const size_t at = name.find('@');
            if (at != std::string::npos) {
                // The number after '@' is the lowest bit of the member that this register covers,
                // and cutting the name there leaves the plain path for the lookup. "class_code@8"
                // gives from = 8 and the name "class_code".
                from = static_cast<unsigned>(atoi(name.c_str() + at + 1));
                name.resize(at);
            }
            // Cuts the field out of the register. With a message control value of 0x87ff,
            // table_size (shift 0, width 11) is 0x7ff and msix_en (shift 15, width 1) is 1.
            const u_int64_t want = (reg >> f.shift) & layout_test::width_mask(f.width);
            // The decoded member is masked to the same width, because a member spread over two
            // registers still holds bits that another row checks. Without the mask, the CLASS_PROG
            // row would compare all 24 bits of class_code with 8.
            const u_int64_t got =
                (layout_test::get_leaf(host, layout_test::leaf(info, name)) >> from) & layout_test::width_mask(f.width);
            EXPECT_EQ(got, want) << what << ": " << c.what << " field " << f.leaf << " (register " << tok << ")";
            // Counts comparisons that were made, whether they matched or not, so callers can tell
            // a full run from one in which nearly everything was skipped.
            ++*compared;
        }
    }
}

std::string data_file(const char* name) {
    // The data directory is found through the path of this source file as the compiler saw it, so
    // the source tree must be reachable at run time. If that path has no slash, rfind returns
    // npos, npos + 1 wraps to 0, and the result is relative to the current directory.
    std::string dir = __FILE__;
    dir.resize(dir.rfind('/') + 1);
    return dir + "data/" + name;
}

// A recorded configuration space of a PCI Express adapter (header, power
// management, VPD, PCI Express, MSI-X, secondary PCI Express, ARI, SR-IOV,
// serial number, advanced error reporting), read by pciutils through its
// dump-file access method.
TEST(PciConfig, RecordedAdapterMatchesPciutils) {
    if (!have_pciutils()) GTEST_SKIP() << "pciutils (setpci, lspci) not installed";
    const std::string path = data_file("pcie_adapter.lspci");
    // The path is placed between single quotes in the shell commands below, so a quote inside it
    // would end the argument early.
    ASSERT_EQ(path.find('\''), std::string::npos);
    const std::vector<u_int8_t> cfg = parse_hex_dump(test_support::read_file(path));
    // The full 4096 bytes are needed because five of the checked capabilities are in the extended
    // space from 0x100 on. A shorter file would make their checks drop out silently.
    ASSERT_EQ(cfg.size(), 4096u);
    // Makes setpci take its registers from the file instead of from hardware. The slot has to be
    // the one under which the function is recorded in the file.
    const std::string access = "-A dump -O dump.name='" + path + "' -s 00:00.0";
    int n = 0;
    // A file can't change between two reads, so every register counts as stable.
    compare_with_setpci(
        "recorded adapter", access, cfg, [](size_t) { return true; }, &n);
    // Absent or truncated blocks are skipped without a failure, so the minimum guards against a
    // run that compares next to nothing.
    EXPECT_GT(n, 200);
    // Each capability has to be found in the recording, otherwise its row would have been left out
    // above. Values from 0x100 up are extended IDs with the offset that find_cap expects, so 0x119
    // is ID 0x19.
    for (int id : {0x01, 0x03, 0x10, 0x11, 0x119, 0x10e, 0x110, 0x103, 0x101})
        EXPECT_NE(find_cap(cfg, id), 0u) << "capability " << id;

    // lspci's own decoding of the same bytes names the same field values
    std::string text;
    // The option -n keeps vendor, device and class numeric, so the expected text doesn't depend on
    // the installed ID database, and -vvv prints the capability details that are searched for
    // below.
    ASSERT_TRUE(run("lspci -n -vvv -F '" + path + "'", &text));
    // Unpacks one block at a given offset into a host object owned by the returned pointer. The
    // size has to be the wire size of the layout, which compare_with_setpci asserts for the same
    // layouts.
    auto decode = [&](const char* layout, size_t off, size_t size) {
        const layout_info& info = layout_test::layout(layout);
        auto host = std::make_unique<layout_test::HostObject>(info);
        const std::vector<u_int8_t> wire = wire_image(cfg, off, size);
        info.unpack(host->get(), wire.data());
        return host;
    };
    // Narrowing to unsigned loses nothing here, as the members read through it are at most 32 bits
    // wide. The 64-bit serial number is fetched as two halves for that reason.
    auto val = [](const std::unique_ptr<layout_test::HostObject>& h, const char* layout, const char* leaf) {
        return static_cast<unsigned>(layout_test::get_leaf(*h, layout_test::leaf(layout_test::layout(layout), leaf)));
    };
    char line[256];
    const auto hdr = decode("brask_pci_cfg_hdr", 0, 64);
    // Only the IDs and the revision come from the decoded header. The class 0200 is fixed text
    // that belongs to this recording, as are "Endpoint" and "Speed 8GT/s" further down, so another
    // recording would need other strings.
    snprintf(line, sizeof line, "0200: %04x:%04x (rev %02x)", val(hdr, "brask_pci_cfg_hdr", "vendor_id"),
             val(hdr, "brask_pci_cfg_hdr", "device_id"), val(hdr, "brask_pci_cfg_hdr", "rev_id"));
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    const char* E = "brask_pciex_cap_block";
    const auto exp = decode(E, find_cap(cfg, 0x10), 60);
    snprintf(line, sizeof line, "Express (v%u) Endpoint, MSI %02x", val(exp, E, "pciex_cap.version"),
             val(exp, E, "pciex_cap.int_message_num"));
    EXPECT_NE(text.find(line), std::string::npos) << line;
    snprintf(line, sizeof line, "LnkCap:\tPort #%u, Speed 8GT/s, Width x%u", val(exp, E, "link_caps.port_number"),
             val(exp, E, "link_caps.max_link_width"));
    EXPECT_NE(text.find(line), std::string::npos) << line;
    // Both sizes are stored as a power-of-two code starting at 128 bytes: code 0 means 128, code 2
    // means 512 and code 5 means 4096.
    snprintf(line, sizeof line, "MaxPayload %u bytes, MaxReadReq %u bytes",
             128u << val(exp, E, "device_ctl.max_payload_size"),
             128u << val(exp, E, "device_ctl.max_read_request_size"));
    EXPECT_NE(text.find(line), std::string::npos) << line;

    const char* M = "brask_msix_cap";
    const auto msix = decode(M, find_cap(cfg, 0x11), 12);
    // The register holds the number of table entries minus one, so a stored 0x7ff stands for 2048
    // vectors. lspci prints the real count, hence the + 1.
    snprintf(line, sizeof line, "MSI-X: Enable%c Count=%u Masked%c",
             val(msix, M, "message_control.msix_en") ? '+' : '-', val(msix, M, "message_control.table_size") + 1,
             val(msix, M, "message_control.function_mask") ? '+' : '-');
    EXPECT_NE(text.find(line), std::string::npos) << line;
    // The offset member leaves out the three low register bits, which hold the BAR number.
    // Shifting it left by 3 restores the byte offset: a register value of 0x3005 gives offset
    // 0x3000 in BAR 5.
    snprintf(line, sizeof line, "Vector table: BAR=%u offset=%08x", val(msix, M, "Table_BIR"),
             val(msix, M, "Table_Offset") << 3);
    EXPECT_NE(text.find(line), std::string::npos) << line;

    const char* S = "brask_sriov_cap";
    const auto sriov = decode(S, find_cap(cfg, 0x110), 64);
    // VF counts, offset and stride are plain 16-bit values that share dwords in pairs. Checking
    // them against labelled text catches two neighbours that have been swapped.
    snprintf(line, sizeof line, "Initial VFs: %u, Total VFs: %u, Number of VFs: %u", val(sriov, S, "initial_vfs"),
             val(sriov, S, "total_vfs"), val(sriov, S, "num_vfs"));
    EXPECT_NE(text.find(line), std::string::npos) << line;
    snprintf(line, sizeof line, "VF offset: %u, stride: %u, Device ID: %04x", val(sriov, S, "first_vf_offset"),
             val(sriov, S, "vf_stride"), val(sriov, S, "vf_device_id"));
    EXPECT_NE(text.find(line), std::string::npos) << line;

    const char* D = "brask_dev_serial_num_cap";
    const auto dsn = decode(D, find_cap(cfg, 0x103), 12);
    // The upper half must be widened before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    const u_int64_t sn = (u_int64_t(val(dsn, D, "serial_number_63_32")) << 32) | val(dsn, D, "serial_number_31_0");
    // lspci prints the number from its most significant byte down. Halves of 0x88776655 and
    // 0x44332211 would read 88-77-66-55-44-33-22-11.
    snprintf(line, sizeof line, "Device Serial Number %02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x",
             unsigned(sn >> 56) & 0xff, unsigned(sn >> 48) & 0xff, unsigned(sn >> 40) & 0xff, unsigned(sn >> 32) & 0xff,
             unsigned(sn >> 24) & 0xff, unsigned(sn >> 16) & 0xff, unsigned(sn >> 8) & 0xff, unsigned(sn) & 0xff);
    EXPECT_NE(text.find(line), std::string::npos) << line;

    const char* A = "brask_advanced_error_reporting";
    const auto aer = decode(A, find_cap(cfg, 0x101), 56);
    // Includes the two middle dwords of the log, which have no row in cap_checks, so this line is
    // what compares their values with pciutils.
    snprintf(line, sizeof line, "HeaderLog: %08x %08x %08x %08x", val(aer, A, "header_log.hdr_127_96"),
             val(aer, A, "header_log.hdr_95_64"), val(aer, A, "header_log.hdr_63_32"),
             val(aer, A, "header_log.hdr_31_0"));
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Reads a sysfs configuration file whole (up to 4096 bytes).
std::vector<u_int8_t> read_config(const std::string& path) {
    std::vector<u_int8_t> v(4096);
    FILE* f = fopen(path.c_str(), "rb");
    // A file that can't be opened gives an empty vector, which the caller's minimum size then
    // filters out.
    if (!f) return {};
    // The count may be well below 4096, since the kernel limits what it returns by the device's
    // configuration size and the reader's privileges. Resizing to it keeps the vector's size equal
    // to the number of valid bytes, which the later bounds checks rely on.
    const size_t n = fread(v.data(), 1, v.size(), f);
    fclose(f);
    v.resize(n);
    return v;
}

// Accepts names of the form 0000:01:00.0 in lowercase hex, with a function number from 0 to 7.
// This drops "." and ".." and also guarantees that a slot holds no shell metacharacters, as it
// goes into commands unquoted. Names with a domain longer than four digits aren't taken.
bool valid_slot(const char* name) {
    regex_t re;
    // No pattern is allocated when compilation fails, so returning without regfree is correct on
    // this path.
    if (regcomp(&re, "^[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]$", REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool ok = regexec(&re, name, 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

// This machine's PCI functions: the bytes we read from sysfs are the bytes
// lspci shows, and the decoded fields are those setpci reads.
TEST(PciConfig, ThisMachinesDevicesMatchPciutils) {
    if (!have_pciutils()) GTEST_SKIP() << "pciutils (setpci, lspci) not installed";
    const char* root = "/sys/bus/pci/devices";
    DIR* d = opendir(root);
    if (!d) GTEST_SKIP() << "no " << root << " on this machine";
    std::vector<std::string> slots;
    while (struct dirent* e = readdir(d))
        if (valid_slot(e->d_name)) slots.push_back(e->d_name);
    closedir(d);
    // Directory order is unspecified, so sorting makes the order of devices and messages the same
    // from run to run.
    std::sort(slots.begin(), slots.end());

    int devices = 0, compared = 0;
    for (const std::string& slot : slots) {
        const std::string path = std::string(root) + "/" + slot + "/config";
        // The file is read once before and once after lspci. Registers that differ between these
        // reads, such as counters or status bits, can then be told apart from decoding errors.
        const std::vector<u_int8_t> before = read_config(path);
        if (before.size() < 64) continue;  // unreadable (or only a partial header without root)
        std::string dump;
        ASSERT_TRUE(run("lspci -xxxx -s " + slot, &dump)) << slot;
        const std::vector<u_int8_t> shown = parse_hex_dump(dump);
        const std::vector<u_int8_t> after = read_config(path);
        // The lambda below checks its bounds against `before` only but indexes `after` as well, so
        // the two sizes have to be equal.
        ASSERT_EQ(after.size(), before.size());
        // Accepts a register when its whole dword is present, is the same in both reads and, as
        // far as lspci printed it, also agrees with the dump. An offset of 0x0a is judged by the
        // dword at 0x08, so a change in one half leaves out the fields of the other half too.
        auto stable = [&](size_t off) {
            const size_t dw = off & ~size_t(3);
            return dw + 4 <= before.size() && memcmp(&before[dw], &after[dw], 4) == 0 &&
                   (dw + 4 > shown.size() || memcmp(&before[dw], &shown[dw], 4) == 0);
        };
        // One of the two sources may return fewer bytes than the other, so only the shared part is
        // examined. The full header must be in it.
        const size_t common = std::min(shown.size(), before.size());
        EXPECT_GE(common, 64u) << slot;
        for (size_t dw = 0; dw + 4 <= common; dw += 4) {
            if (stable(dw)) continue;
            // a register that changed under us is only reported, not compared
            printf("[ note ] %s: configuration dword 0x%03zx changed while reading\n", slot.c_str(), dw);
        }
        int fields = 0;
        compare_with_setpci(slot, "-s " + slot, before, stable, &fields);
        // The header row that applies to every function has 26 fields, so even a device without a
        // single known capability passes the minimum, as long as no more than five of them were
        // unstable.
        EXPECT_GT(fields, 20) << slot;
        compared += fields;
        ++devices;
    }
    // Reports the test as skipped if no device could be read, because passing would suggest that a
    // comparison had taken place.
    if (devices == 0) GTEST_SKIP() << "no readable PCI configuration space under " << root;
    printf("[ info ] compared %d fields of %d PCI functions with pciutils\n", compared, devices);
}

}  // namespace
