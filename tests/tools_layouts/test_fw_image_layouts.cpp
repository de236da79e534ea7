// Byte-level behaviour of the firmware-image layouts: table of contents,
// configuration root and sections, node and port records, serdes, link and
// adaptation settings, board settings, and the setting words of the PCI
// Express configuration; plus the text members and a section's print.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

namespace {

using namespace pack_test;
using test_support::capture_stream;

// Checks the brask layout functions against bytes and text written out by hand. Single-record
// packing is table driven: a row of kFwImagePack reaches WireBytes as its parameter and goes on to
// run_pack_case, so most new layouts need only a row. The separate tests cover what a row cannot
// express: bytes that must survive a pack, unpacking, printed text, and unions that read the same
// bytes in several ways. They build their own structs and buffers and share no state, so they can
// run in any order. The fixture itself adds nothing to the parameter support of GoogleTest.
class FwImagePack : public ::testing::TestWithParam<PackCase> {};

// The body stays free of assertions of its own, so what is compared, and how a mismatch is
// reported, is decided in run_pack_case for the whole table at once.
TEST_P(FwImagePack, WireBytes) { run_pack_case(GetParam()); }

// A row holds a name, the layout size, the byte the buffer is filled with, the field assignments,
// and pairs of offset and expected bytes. Words are big-endian and bits count from the top: a
// 22-bit size of 0x3fffff sits in bits 8-29 and gives 00 ff ff fc. Neighbours share bytes:
// flash_addr 0x1fffffff shifted by 3, joined with relative_addr in bit 29, gives ff ff ff fc. A
// non-zero fill exposes bits no field owns: gpio_config with all fields zero over 0xff leaves
// 0x60, so those two bits must not be cleared.
const PackCase kFwImagePack[] = {
    // table of contents, boot record
    {"boot_record_flash_div",
     brask_boot_record_size,
     0x00,
     PACK(brask_boot_record, s.flash_div = 0xf),
     {{0, {0x00, 0x00, 0x00, 0x0f}}}},
    {"boot_record_parity0",
     brask_boot_record_size,
     0x00,
     PACK(brask_boot_record, s.parity_reserved0 = 1),
     {{0, {0x80}}}},
    {"boot_record_lbist_pattern",
     brask_boot_record_size,
     0x00,
     PACK(brask_boot_record, s.lbist_pat_cnt_lsb = 0x1234),
     {{14, {0x12, 0x34}}}},
    {"boot_record_second_word",
     brask_boot_record_size,
     0x00,
     PACK(brask_boot_record, s.temp_gpio_mask = 7, s.temp_fatal_mask = 7, s.gpio_pull_en = 3, s.pll_debug = 0x7f,
          s.parity_reserved1 = 1),
     {{4, {0xff, 0xdd, 0xc0}}}},  // bits 42, 46 and 50-55 belong to no field
    {"itoc_entry_size_22_bits",
     brask_itoc_entry_size,
     0x00,
     PACK(brask_itoc_entry, s.size = 0x3fffff),
     {{0, {0x00, 0xff, 0xff, 0xfc}}}},
    {"itoc_entry_type", brask_itoc_entry_size, 0x00, PACK(brask_itoc_entry, s.type = 0xab), {{0, {0xab}}}},
    {"itoc_entry_flash_and_crc",
     brask_itoc_entry_size,
     0x00,
     PACK(brask_itoc_entry, s.relative_addr = 1, s.flash_addr = 0x1fffffff, s.section_crc = 0xbeef, s.no_crc = 1,
          s.cache_line_crc = 1, s.itoc_entry_crc = 0x1234),
     {{20, {0xff, 0xff, 0xff, 0xfc, 0x00, 0x05, 0xbe, 0xef}}, {30, {0x12, 0x34}}}},
    // image, device and manufacturing information
    {"tripple_version",
     brask_TRIPPLE_VERSION_size,
     0x00,
     PACK(brask_TRIPPLE_VERSION, s.MAJOR = 1, s.SUBMINOR = 2, s.MINOR = 3),
     {{0, {0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02}}}},
    {"device_info_versions",
     brask_device_info_size,
     0x00,
     PACK(brask_device_info, s.major_version = 0x1ff, s.minor_version = 0x12),
     {{17, {0x01, 0xff, 0x12}}}},
    {"device_info_arrays",
     brask_device_info_size,
     0x00,
     PACK(brask_device_info, s.keys[3].key = 0x0102030405060708ULL, s.keys[3].key_modifier = 0xabcd,
          s.guids.macs[1].uid = 0x1112131415161718ULL, s.vsd_vendor_id = 0x1234, memcpy(s.vsd, "ab", 2)),
     {{32 + 48, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}},
      {110, {0x12, 0x34, 'a', 'b'}},
      {400, {0x00, 0x00, 0xab, 0xcd, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}}},
    {"guids_macs_element_1",
     brask_guids_size,
     0x00,
     PACK(brask_guids, s.macs[1].num_allocated = 8, s.macs[1].step = 1, s.guids[0].uid = 0xff),
     {{15, {0xff}}, {50, {0x01, 0x08}}}},
    {"mfg_info_override", brask_mfg_info_size, 0x00, PACK(brask_mfg_info, s.guids_override_en = 1), {{31, {0x01}}}},
    // a short text with leftovers after its NUL writes the leftovers too
    {"image_info_text_leftovers",
     brask_image_info_size,
     0x00,
     PACK(brask_image_info, memcpy(s.psid, "AB\0DEFGHIJKLMNOP", 16), memcpy(s.prod_ver, "1.2.3", 5),
          s.supported_hw_id[3] = 0x01020304, s.ini_file_num = 7, s.FW_VERSION.MAJOR = 0x10, s.mic_version.MINOR = 9),
     {{4, {0x00, 0x10}},
      {24, {0x00, 0x09}},
      {36, {'A', 'B', 0, 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
      {292, {1, 2, 3, 4, 0, 0, 0, 7}},
      {448, {'1', '.', '2', '.', '3'}}}},
    // boot and main configuration sections
    {"fw_main_config_rdbs",
     brask_fw_main_config_size,
     0x00,
     PACK(brask_fw_main_config, s.log_max_num_rdbs = 7),
     {{7, {0x07}}}},
    {"fw_main_config_eqs",
     brask_fw_main_config_size,
     0x00,
     PACK(brask_fw_main_config, s.log_max_num_of_eqs = 0xf),
     {{6, {0x0f}}}},
    {"led_blink_pattern",
     brask_led_port_blink_pattern_size,
     0x00,
     PACK(brask_led_port_blink_pattern, s.phy_pattern = 0x1234, s.log_pattern = 0xabcd, s.length = 5),
     {{0, {0xab, 0xcd, 0x12, 0x34, 0x00, 0x00, 0x00, 0x05}}}},
    {"hw_boot_config_addresses",
     brask_hw_boot_config_size,
     0x00,
     PACK(brask_hw_boot_config, s.manufacture_info_address = 0xffffffff, s.vpd_info_address_2 = 0x010203,
          s.vpd_eeprom.vpd_size = 0x1234, s.pcie_cfg.static_width_reduction_en = 1, s.fw_image.itoc_ptr = 0xabcdef,
          s.fw_image.jump_addresses.plastic = 0x123456),
     {{1, {0xff, 0xff, 0xff}},
      {13, {0x01, 0x02, 0x03}},
      {18, {0x12, 0x34}},
      {32, {0x80}},
      {225, {0xab, 0xcd, 0xef}},
      {229, {0x12, 0x34, 0x56}}}},
    {"leds_reserved_pattern_14",
     brask_leds_blink_patterns_size,
     0x00,
     PACK(brask_leds_blink_patterns, s.reserved_pattern[14].log_pattern = 0xa1a2, s.reserved_pattern[14].length = 9,
          s.error.length = 3),
     {{39, {0x03}}, {152, {0xa1, 0xa2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09}}}},
    {"hw_main_config_members",
     brask_hw_main_config_size,
     0x00,
     PACK(brask_hw_main_config, s.gpios.functions.logical_led_p2.masked = 1,
          s.ports_serdes.port[0].serdes_param_mask.encode_8_10.rx = 0x01020304, s.port_led.dummy = 0x05060708,
          s.thermal.gpio_enable = 1, s.power.fuse_dvfs_force = 1, s.i2c.device[0].slave_addr = 0x50),
     {{4, {0x80}}, {136, {1, 2, 3, 4}}, {1536, {5, 6, 7, 8}}, {1552, {0x80}}, {1568, {0x80}}, {1587, {0x50}}}},
    {"fw_boot_config_members",
     brask_fw_boot_config_size,
     0x00,
     PACK(brask_fw_boot_config, s.fw_version.MAJOR = 0x0102, s.multi_function.vf_dev_id = 0x0304,
          s.pcie_transaction.aer.aer_en = 1, s.pcie_cfg_data.pci_cfg_space.cfg_hdr.device_id = 0x0506,
          s.pcie_cfg_mask.reg[95] = 0x0708090a),
     {{0, {0x01, 0x02}}, {22, {0x03, 0x04, 0x80}}, {32, {0x05, 0x06}}, {796, {0x07, 0x08, 0x09, 0x0a}}}},
    {"static_config_bits",
     brask_static_config_size,
     0x00,
     PACK(brask_static_config, s.dwrr_en = 1, s.ifarm_en = 1, s.ffser_en = 1, s.log_flashdev_size = 0x3f,
          s.log_flash_sector_size = 0x10),
     {{2, {0x01, 0x03, 0x00, 0x00, 0x10, 0x3f}}}},
    {"host_management_thresholds",
     brask_host_management_size,
     0x00,
     PACK(brask_host_management, s.ocsd_config.enable = 1, s.ocsd_config.external_max_cont_threshold = 0x11,
          s.ibm_thermal_config.enable = 1, s.ibm_thermal_config.thermal_threshold_tcritical_low = 0x22),
     {{3, {0x01}}, {16, {0x00, 0x00, 0x00, 0x11}}, {23, {0x01}}, {44, {0x00, 0x00, 0x00, 0x22}}}},
    // node and port records
    {"node_info_first_word",
     brask_node_info_size,
     0x00,
     PACK(brask_node_info, s.num_of_ports = 2, s.node_type = 1, s.class_version = 1, s.base_version = 1),
     {{0, {0x01, 0x01, 0x01, 0x02}}}},
    {"node_info_vendor_and_port",
     brask_node_info_size,
     0x5a,
     PACK(brask_node_info, s.vendor_id = 0x345, s.local_port_num = 1),
     {{0, std::vector<u_int8_t>(36, 0x00)}, {36, {0x01, 0x00, 0x03, 0x45}}}},
    {"port_info_lids",
     brask_ib_port_info_size,
     0x00,
     PACK(brask_ib_port_info, s.lid = 1, s.master_sm_lid = 2),
     {{16, {0x00, 0x01, 0x00, 0x02}}}},
    {"port_info_speed_nibble",
     brask_ib_port_info_size,
     0x00,
     PACK(brask_ib_port_info, s.link_speed_sup = 0xf),
     {{32, {0xf0}}}},
    {"port_info_state_nibble",
     brask_ib_port_info_size,
     0x00,
     PACK(brask_ib_port_info, s.port_state = 4),
     {{32, {0x04}}}},
    {"port_info_ext_speed",
     brask_ib_port_info_size,
     0x00,
     PACK(brask_ib_port_info, s.link_speed_ext_ena = 0x1f),
     {{63, {0x1f}}}},
    // the capability mask is a union: its four bytes travel as they are
    {"port_info_cap_mask_image",
     brask_ib_port_info_size,
     0x00,
     PACK(brask_ib_port_info, s.cap_mask.raw[0] = 0x12, s.cap_mask.raw[3] = 0x02),
     {{20, {0x12, 0x00, 0x00, 0x02}}}},
    {"cap_mask_fields_ends",
     brask_cap_mask_fields_size,
     0x00,
     PACK(brask_cap_mask_fields, s.is_sm = 1, s.is_link_speed_width_pairs_table_supported = 1),
     {{0, {0x08, 0x00, 0x00, 0x02}}}},
    {"jump_addresses_plastic",
     brask_jump_addresses_size,
     0xee,
     PACK(brask_jump_addresses, s.plastic = 0x123456),
     {{1, {0x12, 0x34, 0x56}}}},
    {"management_switches",
     brask_management_size,
     0x00,
     PACK(brask_management, s.eeprom_read_disable_p1 = 1, s.eeprom_read_disable_p2 = 1, s.fw_stamping_override = 1,
          s.cable_speed_override = 1, s.qp1_pkey_check_en = 1, s.valid_i2c_address[0] = 0x50,
          s.valid_i2c_address[3] = 0x53, s.port_info_read_only_mask.lid = 0xffff, s.extended_port_info.llr = 1),
     {{144, {0xff, 0xff}}, {194, {0x01, 0x0f}}, {197, {0x01}}, {200, {0x50, 0x00, 0x00, 0x53}}}},
    {"extended_port_info",
     brask_extended_port_info_ini_size,
     0x00,
     PACK(brask_extended_port_info_ini, s.link_speed_supported = 0x11, s.link_speed_enabled = 0x22, s.llr = 1),
     {{0, {0x00, 0x01, 0x22, 0x11}}}},
    // PCI Express setting words
    {"gen3_tx_setting_ends",
     brask_GEN3_TRANSMITTER_SETTING_size,
     0x00,
     PACK(brask_GEN3_TRANSMITTER_SETTING, s.use_preset = 1, s.post = 0x3f),
     {{0, {0x80, 0x00, 0x00, 0x3f}}}},
    {"eq_and_eye_positions",
     brask_pcie_equalization_and_eye_size,
     0x00,
     PACK(brask_pcie_equalization_and_eye, s.gen3_preset[0] = 0x01020304, s.gen3_preset[10] = 0xa0b0c0d0,
          s.eye_center_mixer_offset = 0x1f, s.phase_err_wait_time = 0x42, s.phase_stabilize_time = 0xf,
          s.first_offset_phase_second = 1, s.fast_x1_eql_for_compliance = 1),
     {{0, {0x80}}, {4, {1, 2, 3, 4}}, {44, {0xa0, 0xb0, 0xc0, 0xd0}}, {49, {0x0f, 0x42, 0x9f}}}},
    {"pcie_transaction_positions",
     brask_pcie_transaction_size,
     0x00,
     PACK(brask_pcie_transaction, s.global_read_task_limit = 0x1ff, s.ari_cap_en = 1, s.aer.aer_en = 1,
          s.aer.aer_anf_by_cfg_type_1_en = 1),
     {{0, {0x80, 0x00, 0x00, 0x01, 0x80, 0x00, 0x01, 0xff}}}},
    {"multi_function_device_id",
     brask_multi_function_size,
     0x5a,
     PACK(brask_multi_function, s.vf_dev_id = 0x1003, s.num_pfs = 0x1f, s.total_vfs = 0x3ff,
          s.pf_msix_table_size = 0x40, s.vf_msix_table_size = 0x20),
     {{0, {0x20, 0x40, 0x7f, 0xff}}, {6, {0x10, 0x03}}}},  // bit 16 keeps the fill
    {"pcie_debug_cap",
     brask_pcie_debug_cap_size,
     0x00,
     PACK(brask_pcie_debug_cap, s.internal_cause_mask = 0x1fff, s.internal_cause_en = 1),
     {{0, {0x80, 0x00, 0x1f, 0xff}}}},
    {"pcie_cfg_first_words",
     brask_pcie_cfg_size,
     0x00,
     PACK(brask_pcie_cfg, s.pcie_max_speed_supported = 0xf, s.static_width_reduction_en = 1,
          s.do_mixer0_calibration_optimized = 1, s.do_mixer0_calibration_delta = 0x3f),
     {{0, {0x80, 0x00, 0x00, 0x0f, 0x00, 0x00, 0x00, 0x7f}}}},
    {"pcie_cfg_embedded_at",
     brask_pcie_cfg_size,
     0x00,
     PACK(brask_pcie_cfg, s.serdes_cfg.sdr_preemp_main = 0x11,
          s.pcie_equalization_and_eye.fast_x1_eql_for_compliance = 1, s.pcie_debug_cap.internal_cause_en = 1,
          s.tx_adaptation_cfg.tx_adaptation_config_num = 3, s.rx_adaptation_cfg.redo_calibration = 1),
     {{8, {0x11}}, {40, {0x80}}, {92, {0x80}}, {99, {0x03}}, {112, {0x80}}}},
    {"pcie_serdes_preemp_sets",
     brask_pcie_serdes_cfg_size,
     0x00,
     PACK(brask_pcie_serdes_cfg, s.sdr_preemp = 7, s.sdr_preemp_pre = 0x11, s.sdr_preemp_post = 0x22,
          s.sdr_preemp_main = 0x33, s.ddr_3_dot_5_db_preemp = 5, s.ddr_3_dot_5_db_preemp_main = 0x44,
          s.gen3_def_tx_preset.use_preset = 1, s.slicer_ind_en = 0x55, s.signal_detect_en = 1,
          s.default_ffe_tap_set.ffe_tap4 = 0x66),
     {{0, {0x33, 0x22, 0x11, 0x07}}, {8, {0x44, 0x00, 0x00, 0x05, 0x80}}, {19, {0x55}}, {23, {0x80}}, {31, {0x66}}}},
    // serdes sets
    {"rx_set_bytes",
     brask_serdes_conf_rx_set_ini_size,
     0x5a,
     PACK(brask_serdes_conf_rx_set_ini, s.ffe_tap1 = 1, s.ffe_tap0 = 2, s.slicer2_enable = 3, s.slicer1_enable = 4,
          s.slicer_ind_en = 5, s.ffe_tap4 = 6, s.ffe_tap3 = 7, s.ffe_tap2 = 8),
     {{0, {0x01, 0x02, 0x34, 0x05}}, {5, {0x06, 0x07, 0x08}}}},
    {"tx_set_bytes",
     brask_serdes_conf_tx_set_ini_size,
     0x00,
     PACK(brask_serdes_conf_tx_set_ini, s.ob_preemp_pre = 0x7f, s.pre_polarity = 1, s.ob_bias = 0xf),
     {{0, {0x3c, 0x00, 0x00, 0xff}}}},
    {"force_sets_strides",
     brask_serdes_force_sets_ini_size,
     0x00,
     PACK(brask_serdes_force_sets_ini, s.rx.set[9].ffe_tap2 = 0x99, s.tx.set[9].ob_preemp_pre = 0x19),
     {{79, {0x99}}, {119, {0x19}}}},
    {"serdes_conf_groups",
     brask_serdes_conf_ini_size,
     0x00,
     PACK(brask_serdes_conf_ini, s.nego.tx.set[31].ob_preemp_pre = 1, s.aba.rx.set[0].ffe_tap1 = 2,
          s.force.rx.set[0].ffe_tap1 = 3, s.active.rx.set[0].ffe_tap1 = 4, s.preset_tx_fdr.tx.set[0].ob_preemp_pre = 5,
          s.preset_tx_qdr.tx.set[15].ob_preemp_pre = 6),
     {{383, {0x01}}, {384, {0x02}}, {768, {0x03}}, {888, {0x04}}, {939, {0x05}}, {1063, {0x06}}}},
    {"serdes_param_masks",
     brask_serdes_param_mask_ini_size,
     0x00,
     PACK(brask_serdes_param_mask_ini, s.encode_kr.rx = 0x01020304, s.fdr.rx = 0x05060708),
     {{8, {1, 2, 3, 4, 5, 6, 7, 8}}}},
    // port serdes and PHY
    {"port_serdes_exist_bits",
     brask_port_serdes_size,
     0x00,
     PACK(brask_port_serdes, s.port0_exist = 1, s.port1_exist = 1),
     {{1354, {0x01, 0x01}}}},
    {"port_serdes_members",
     brask_port_serdes_size,
     0x00,
     PACK(brask_port_serdes, s.port[1].qorn_enhanced_database.as_bits.qdr_ddr_ts3_rev = 1,
          s.pll_params.enable_phy_varactor_calibration = 1, s.ib.disable_llr_on_long_optic = 1,
          s.rx_adapt_ini.offset_weight = 0x77, s.logic_serdes_mapping_node_ini.rx.logic_to_serdes[0] = 0x0a0b0c0d,
          s.serdes_conf.nego.rx.set[0].ffe_tap1 = 0x12),
     {{32 + 25, {0x02}},
      {64, {0x12}},
      {1247, {0x01}},
      {1264, {0x77}},
      {1304, {0x0a, 0x0b, 0x0c, 0x0d}},
      {1356, {0x80}}}},
    {"qorn_bits_fdr_8_10",
     brask_qorn_database_all_protocol_bits_ini_size,
     0x00,
     PACK(brask_qorn_database_all_protocol_bits_ini, s.fdr_8_10 = 1),
     {{0, {0x00, 0x00, 0x00, 0x01}}}},
    {"qorn_bits_128b_llr",
     brask_qorn_database_all_protocol_bits_ini_size,
     0x00,
     PACK(brask_qorn_database_all_protocol_bits_ini, s.ib_128b_llr = 1),
     {{0, {0x20, 0x00, 0x00, 0x00}}}},
    {"qorn_bits_ib_protocol",
     brask_qorn_database_all_protocol_bits_ini_size,
     0x00,
     PACK(brask_qorn_database_all_protocol_bits_ini, s.ib_protocol = 1),
     {{0, {0x08, 0x00, 0x00, 0x00}}}},
    {"pll_params_positions",
     brask_pll_params_size,
     0x00,
     PACK(brask_pll_params, s.enable_phy_varactor_calibration = 1, s.pll_fctrl_th = 0xabcd,
          s.pll_fctrl_var[0] = 0x01020304, s.pll_fctrl_val[3] = 0x05060708),
     {{0, {0x80, 0x00, 0xab, 0xcd, 0x01, 0x02, 0x03, 0x04}}, {32, {5, 6, 7, 8}}}},
    {"lane_mapping_tables",
     brask_logic_serdes_mapping_node_ini_size,
     0x00,
     PACK(brask_logic_serdes_mapping_node_ini, s.tx.logic_to_serdes[7] = 0x11223344,
          s.rx.logic_to_serdes[0] = 0x55667788),
     {{28, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}}},
    {"enhanced_equal_bits",
     brask_vltn_enhanced_equal_info_ini_size,
     0x00,
     PACK(brask_vltn_enhanced_equal_info_ini, s.qorn_100kr4_extended_time_sup = 1, s.edr_rx_atten = 0x1f,
          s.fdr_rx_atten = 0x1f),
     {{0, {0x00, 0x01, 0xf7, 0xc1}}}},
    // InfiniBand link settings
    {"ib_ini_time_to_clear",
     brask_ib_ini_ini_size,
     0x00,
     PACK(brask_ib_ini_ini, s.time_2_clear_err_after_linkup = 0xff),
     {{14, {0x7f, 0x80}}}},
    {"ib_ini_cable_length",
     brask_ib_ini_ini_size,
     0x00,
     PACK(brask_ib_ini_ini, s.llr_max_cable_length = 0x7f),
     {{95, {0xfe}}}},
    {"ib_ini_long_optic",
     brask_ib_ini_ini_size,
     0x00,
     PACK(brask_ib_ini_ini, s.disable_llr_on_long_optic = 1),
     {{95, {0x01}}}},
    {"ib_ini_lcl_elements",
     brask_ib_ini_ini_size,
     0x00,
     PACK(brask_ib_ini_ini, s.lcl[0].spec1_2_ib_support = 1, s.lcl[1].llr_disable_failsafe = 1,
          s.spec1_3_preset.aba_indexes.encode_64_66.aba_index0_start = 0x3f, s.Mloop_en_mask = 3),
     {{0, {0x60}}, {7, {0x01, 0x80}}, {47, {0x3f}}}},
    {"per_lcl_spec1_2",
     brask_ib_ini_per_lcl_ini_size,
     0x00,
     PACK(brask_ib_ini_per_lcl_ini, s.spec1_2_ib_support = 1),
     {{0, {0x00, 0x00, 0x00, 0x01}}}},
    {"per_lcl_failsafe",
     brask_ib_ini_per_lcl_ini_size,
     0x00,
     PACK(brask_ib_ini_per_lcl_ini, s.llr_disable_failsafe = 1),
     {{0, {0x80, 0x00, 0x00, 0x00}}}},
    {"per_lcl_force_speed",
     brask_ib_ini_per_lcl_ini_size,
     0x00,
     PACK(brask_ib_ini_per_lcl_ini, s.force_speed_val = 0xf),
     {{0, {0x00, 0x00, 0x01, 0xe0}}}},
    {"aba_index0_start",
     brask_aba_index_size,
     0x00,
     PACK(brask_aba_index, s.aba_index0_start = 0x3f),
     {{0, {0x00, 0x00, 0x00, 0x3f}}}},
    {"aba_index1_end",
     brask_aba_index_size,
     0x00,
     PACK(brask_aba_index, s.aba_index1_end = 0x3f),
     {{0, {0x3f, 0x00, 0x00, 0x00}}}},
    {"aba_index1", brask_aba_index_size, 0x00, PACK(brask_aba_index, s.aba_index1 = 0x3f), {{7, {0x3f}}}},
    {"aba_index5",
     brask_aba_index_size,
     0x00,
     PACK(brask_aba_index, s.aba_index5 = 0x3f, s.aba_index5_start = 0x3f),
     {{12, {0x00, 0x03, 0xf0, 0x3f}}}},
    {"spec1_3_mask0_start",
     brask_spec1_3_preset_ini_size,
     0x00,
     PACK(brask_spec1_3_preset_ini, s.aba_mask0_start = 0x1f),
     {{7, {0x1f}}}},
    {"spec1_3_aba_en_mask",
     brask_spec1_3_preset_ini_size,
     0x00,
     PACK(brask_spec1_3_preset_ini, s.tx_ABA_en_mask = 3),
     {{6, {0xc0}}}},
    {"aba_indexes_legacy",
     brask_aba_indexes_size,
     0x00,
     PACK(brask_aba_indexes, s.encode_8_10_legacy.aba_index0_start = 1, s.encode_8_10.aba_index0_start = 2),
     {{19, {0x02}}, {35, {0x01}}}},
    // adaptation settings
    {"ffe_tap_set_order",
     brask_ffe_tap_set_size,
     0x00,
     PACK(brask_ffe_tap_set, s.ffe_tap0 = 1, s.ffe_tap1 = 2, s.ffe_tap2 = 3, s.ffe_tap3 = 4, s.ffe_tap4 = 5),
     {{0, {0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x05}}}},
    {"rx_adaptation_redo",
     brask_rx_adaptation_cfg_size,
     0x00,
     PACK(brask_rx_adaptation_cfg, s.redo_calibration = 1),
     {{0, {0x80}}}},
    {"rx_adaptation_count",
     brask_rx_adaptation_cfg_size,
     0x00,
     PACK(brask_rx_adaptation_cfg, s.actual_ffe_tap_config_num = 0xf, s.ffe_tap_config[7].ffe_tap3 = 0x33,
          s.ffe_tap_config[7].ffe_tap4 = 0x44),
     {{3, {0x0f}}, {60, {0x33}}, {67, {0x44}}}},
    {"tx_adaptation_element_2",
     brask_tx_adaptation_cfg_size,
     0x00,
     PACK(brask_tx_adaptation_cfg, s.tx_adaptation_ts_param[2].use_preset = 1, s.tx_adaptation_ts_param[2].post = 1),
     {{12, {0x80, 0x00, 0x00, 0x01}}}},
    {"rx_adapt_ffe_taps",
     brask_rx_adapt_ini_size,
     0x00,
     PACK(brask_rx_adapt_ini, s.num_of_ffe_taps = 7),
     {{2, {0x01, 0xc0}}}},
    {"rx_adapt_ffe_search",
     brask_rx_adapt_ini_size,
     0x00,
     PACK(brask_rx_adapt_ini, s.max_num_ffe_search = 0x3f),
     {{3, {0x3f}}}},
    {"rx_adapt_grade_margin",
     brask_rx_adapt_ini_size,
     0x00,
     PACK(brask_rx_adapt_ini, s.mixer_offset_grade_margin = 0xf),
     {{0, {0xf0}}}},
    // board settings
    {"gpio_functions_bytes",
     brask_gpio_functions_size,
     0x00,
     PACK(brask_gpio_functions, s.physical_led_p1.mapping = 1, s.logical_led_p2.mapping = 2, s.gp_lv.mapping = 3,
          s.gpio_func_reserved_1.mapping = 4, s.ibm_vpd_cache_comp.masked = 1),
     {{0, {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03}}, {52, {0x04, 0x00, 0x00, 0x80}}}},
    {"gpio_configuration_element_5",
     brask_gpio_configurations_size,
     0x00,
     PACK(brask_gpio_configurations, s.gpio[5].masked = 1, s.gpio[5].mode0 = 1, s.gpio[47].pull_up = 1),
     {{5, {0x81}}, {47, {0x08}}}},
    {"gpio_function_byte",
     brask_gpio_function_size,
     0x00,
     PACK(brask_gpio_function, s.mapping = 5, s.reverse_polarity = 1, s.masked = 0),
     {{0, {0x45}}}},
    {"gpio_config_byte",
     brask_gpio_config_size,
     0x00,
     PACK(brask_gpio_config, s.mode0 = 1, s.pull_en = 1),
     {{0, {0x11}}}},
    {"gpio_config_reserved_bits_kept", brask_gpio_config_size, 0xff, PACK(brask_gpio_config), {{0, {0x60}}}},
    {"thermal_threshold",
     brask_thermal_size,
     0x00,
     PACK(brask_thermal, s.warm2cold_threshold = 0x50),
     {{0, {0x00, 0x00, 0x00, 0x50}}}},
    {"thermal_trap_supported", brask_thermal_size, 0x00, PACK(brask_thermal, s.trap_supported = 1), {{7, {0x01}}}},
    {"thermal_masks",
     brask_thermal_size,
     0x00,
     PACK(brask_thermal, s.a2d_compare_mask = 7, s.a2d_measure_mask = 7, s.fw_shut_down_en = 1,
          s.active_ext_sensors = 0xf),
     {{0, {0x7f}}, {6, {0x0f}}}},
    {"power_dvfs", brask_power_size, 0x00, PACK(brask_power, s.fuse_dvfs = 7), {{0, {0x70}}}},
    {"power_dvfs_force",
     brask_power_size,
     0x00,
     PACK(brask_power, s.fuse_dvfs_force = 1, s.iopl_power.dynamic_serdes_manage_en = 1,
          s.iopx_power.ref_clk_right_left_ = 1),
     {{0, {0x80}}, {7, {0x04}}, {11, {0x01}}}},
    {"i2c_device_data",
     brask_i2c_device_data_size,
     0x00,
     PACK(brask_i2c_device_data, s.slave_addr = 0x50, s.bus_id = 3, s.addr_size = 7),
     {{0, {0x00, 0x07, 0x03, 0x50}}}},
    {"i2c_device_15", brask_i2c_size, 0x00, PACK(brask_i2c, s.device[15].slave_addr = 0x7f), {{63, {0x7f}}}},
};

// Makes one test per table row, so a failure names a single layout case. GoogleTest needs the
// suffixes from pack_case_name to be unique and made of letters, digits and underscores; keep to
// that when naming a new row.
INSTANTIATE_TEST_SUITE_P(Layouts, FwImagePack, ::testing::ValuesIn(kFwImagePack), pack_case_name);

// A 24-bit address writes its three bytes; byte 0 of its word keeps what the
// buffer held.
TEST(FwImagePackPartial, AddressWordTopByteKept) {
    // The fill 0x5a differs from both 0x00 and 0xff, so a kept byte cannot be mistaken for one
    // written from a zero field or from the all-ones address below.
    std::vector<u_int8_t> buf(256, 0x5a);
    auto h = std::make_unique<brask_hw_boot_config>();
    // Zeroing the struct matters beyond defined input: any other field that reached byte 0 or byte
    // 4 would write zeros there and show up against the fill.
    memset(h.get(), 0, sizeof *h);
    // The value is wider than the 24 bits on the wire on purpose. If the pack stored the whole
    // 32-bit word, the surplus 0xff would land in byte 0.
    h->manufacture_info_address = 0xffffffff;
    brask_hw_boot_config_pack(h.get(), buf.data());
    // Byte 0 is the top byte of the big-endian address word. It has to be left as found, neither
    // cleared nor filled with the upper bits of the value.
    EXPECT_EQ(buf[0], 0x5a);
    EXPECT_EQ(buf[1], 0xff);
    EXPECT_EQ(buf[2], 0xff);
    EXPECT_EQ(buf[3], 0xff);
    // The byte after the address is the top of the next word and is left alone too, which also
    // shows that the address does not run past byte 3.
    EXPECT_EQ(buf[4], 0x5a);

    // byte 7 of a boot record (the low byte of its second word) is never written
    u_int8_t rec[16];
    // Sixteen bytes hold the whole boot record, whose last field, lbist_pat_cnt_lsb, takes bytes
    // 14 and 15.
    memset(rec, 0x5a, sizeof rec);
    brask_boot_record br;
    // All-ones is the strongest input here: whichever field might cover byte 7, it would turn 0x5a
    // into something else. It also sets bits beyond the wire width of the narrow fields, which the
    // pack has to mask off.
    memset(&br, 0xff, sizeof br);
    brask_boot_record_pack(&br, rec);
    // Only the low byte of the second word is checked here; the bits of that word that do carry
    // fields are covered by the row boot_record_second_word.
    EXPECT_EQ(rec[7], 0x5a);
}

// Text members have a fixed width on the wire and need no NUL there, while the struct has room for
// one more character. Unpack must supply that terminator, because the print and the string
// comparisons below read up to the first NUL.
TEST(FwImageText, UnpackTerminatesAndPrintStopsAtNul) {
    // Zeros everywhere else make the numeric members unpack to 0, which the printed hardware id
    // and version lines further down rely on.
    std::vector<u_int8_t> wire(1024, 0);
    // All 16 wire bytes of psid, 36 to 51, are used, so the text can only end through the
    // terminator that unpack adds.
    memcpy(&wire[36], "0123456789ABCDEF", 16);  // psid without a NUL
    memcpy(&wire[56], "vsd!tail", 8);
    // Overwrites the 't' of "tail", so the wire holds "vsd!", a NUL and then "ail". The leftovers
    // are there to show that the print does not go past the NUL.
    wire[60] = 0;  // vsd holds a NUL at byte 60
    memcpy(&wire[448], "PRODVER_16_CHARS", 16);
    auto ii = std::make_unique<brask_image_info>();
    // A non-zero fill is needed: over zeroed memory the terminator checks would pass even if
    // unpack never wrote a terminator.
    memset(ii.get(), 0x7f, sizeof *ii);
    brask_image_info_unpack(ii.get(), wire.data());
    // Building a std::string reads up to the first NUL, so a missing terminator would pull in the
    // bytes that follow the member.
    EXPECT_EQ(std::string(ii->psid), "0123456789ABCDEF");
    EXPECT_EQ(ii->psid[16], 0);
    // The terminator of vsd belongs at index 208, after its full wire width, although the text
    // already stops at index 4.
    EXPECT_EQ(ii->vsd[208], 0);
    EXPECT_EQ(std::string(ii->prod_ver), "PRODVER_16_CHARS");
    // Level 1 is used instead of 0 so that indented lines can be told from the text members, which
    // print at the left margin whatever the level.
    const std::string text = capture_stream([&](FILE* f) { brask_image_info_print(ii.get(), f, 1); });
    // The newline on both sides of the wanted text pins the whole line: no tab before the label,
    // the label padded to its column, and the value in quotes.
    EXPECT_NE(text.find("\npsid                 : \"0123456789ABCDEF\"\n"), std::string::npos);
    // The closing quote directly after "vsd!" proves that the leftover "ail" is not printed.
    EXPECT_NE(text.find("\nvsd                  : \"vsd!\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nprod_ver             : \"PRODVER_16_CHARS\"\n"), std::string::npos);
    // every other line of the print carries the tab of level 1
    std::istringstream is(text);
    std::string line;
    // Counts lines that do not start with a tab. Empty lines count as well, so a stray blank line
    // in the print would break the total; testing for empty first keeps it explicit that such a
    // line has no first character.
    int untabbed = 0;
    while (std::getline(is, line)) untabbed += line.empty() || line[0] != '\t';
    // The three are psid, vsd and prod_ver. A new text member in this layout that prints the same
    // way would raise the number.
    EXPECT_EQ(untabbed, 3);
    // Array labels pad the index to three places, and this element prints with all eight hex
    // digits even when it is zero.
    EXPECT_NE(text.find("\n\tsupported_hw_id[  3] : 0x00000000\n"), std::string::npos);
    // A nested record puts its label at the current level and its heading and fields one tab
    // deeper. SUBMINOR is printed before MINOR although it comes later on the wire (bytes 6-7
    // against 4-5), so the print does not follow byte order here.
    EXPECT_NE(text.find("\n\tmic_version:\n\t\t======== TRIPPLE_VERSION ========\n\t\tMAJOR                : 0x0\n"
                        "\t\tSUBMINOR             : 0x0\n\t\tMINOR                : 0x0\n"),
              std::string::npos);
}

// The print of a configuration section, written out from the print rules.
TEST(FwImagePrint, GoldenManufacturingInformation) {
    brask_mfg_info m;
    // Needed for the text as well as the numbers: packing copies the full width of psid, so
    // anything left after its NUL would reach the wire.
    memset(&m, 0, sizeof m);
    // Thirteen characters plus the NUL leave part of the member unused, which gives the print a
    // text shorter than its field.
    strcpy(m.psid, "ABC0000000001");
    m.guids_override_en = 1;
    m.guids.guids[0].num_allocated = 8;
    m.guids.guids[0].step = 1;
    m.guids.guids[0].uid = 0x0011223344556677ULL;
    // Uses the second MAC element and leaves its step at 0, so the expected print differs from
    // guids[0] in both position and content and a mix-up of the two arrays shows.
    m.guids.macs[1].num_allocated = 2;
    m.guids.macs[1].uid = 0x0000a0b0c0d0e0f0ULL;
    const std::string text = capture_stream([&](FILE* f) { brask_mfg_info_print(&m, f, 1); });
    // The whole output is compared, not single lines, so any change to spacing, order or labels in
    // this section or its nested records needs the expected file changed with it. The path is
    // joined at compile time, which requires TEST_EXPECTED_DIR to be a string literal.
    EXPECT_EQ(text, test_support::expected_text(TEST_EXPECTED_DIR "/mfg_info_print.txt"));
    // and on the wire
    u_int8_t wire[320] = {0};
    // Packs the same struct that was printed, so text and bytes are checked against one set of
    // values.
    brask_mfg_info_pack(&m, wire);
    EXPECT_EQ(0, memcmp(wire, "ABC0000000001", 13));
    // The override flag is the lowest bit of byte 31, the last byte before the block of GUIDs and
    // MACs.
    EXPECT_EQ(wire[31], 0x01);
    // One 16-byte element: step in byte 2, num_allocated in byte 3, four zero bytes, then the uid
    // with its highest byte first. As guids[0] leads the block, it starts at byte 32 of the
    // section.
    const u_int8_t g0[16] = {0, 0, 1, 8, 0, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(0, memcmp(wire + 32, g0, sizeof g0));
}

// The mask is printed as a name for exact values only: 0, 1, 2 and 4 have one. A combination such
// as 3, which is 1 and 2 together, is not split into two names but prints as unknown, with the
// number still shown.
TEST(FwImagePrint, ThermalCompareMaskNames) {
    struct {
        u_int8_t v;
        // The expected text has no newline in front, so the search does not check indentation, but
        // the newline at its end ensures nothing follows the number.
        const char* line;
    } const cases[] = {
        {0, "a2d_compare_mask     : NONE (0x0)\n"}, {1, "a2d_compare_mask     : IOPX (0x1)\n"},
        {2, "a2d_compare_mask     : IOPL (0x2)\n"}, {3, "a2d_compare_mask     : unknown (0x3)\n"},
        {4, "a2d_compare_mask     : YU (0x4)\n"},   {7, "a2d_compare_mask     : unknown (0x7)\n"},
    };
    for (const auto& c : cases) {
        brask_thermal t;
        // Clearing the record for each case leaves the mask as the only member that differs
        // between the prints.
        memset(&t, 0, sizeof t);
        t.a2d_compare_mask = c.v;
        const std::string text = capture_stream([&](FILE* f) { brask_thermal_dump(&t, f); });
        // The message gives the wanted line followed by the full print, because a failed search
        // alone would not show what was printed instead.
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line << text;
    }
}

TEST(FwImagePrint, LabelsOfArraysAndPorts) {
    // The record is large, with several serdes set tables inside it, so it is kept on the heap.
    auto ps = std::make_unique<brask_port_serdes>();
    memset(ps.get(), 0, sizeof *ps);
    // Setting only the second flag makes the two neighbouring lines differ, so swapped labels or
    // values would be caught.
    ps->port1_exist = 1;
    const std::string t = capture_stream([&](FILE* f) { brask_port_serdes_dump(ps.get(), f); });
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: nothing may come before the heading, and port[0] must be the first member.
    EXPECT_EQ(t.rfind("======== port_serdes ========\nport[  0]:\n\t======== PORT_PHY_ini ========\n", 0), 0u);
    EXPECT_NE(t.find("\nport[  1]:\n\t======== PORT_PHY_ini ========\n"), std::string::npos);
    // One search across three lines fixes the order as well as the values: both flags, then the
    // label of the PLL record.
    EXPECT_NE(t.find("\nport0_exist          : 0x0\nport1_exist          : 0x1\npll_params:\n"), std::string::npos);
    // Index 7 is the highest lane used in the mapping tables. The search is met by either the tx
    // or the rx table, since both print the same label at the same depth.
    EXPECT_NE(t.find("\n\t\tlogic_to_serdes[  7] : 0x00000000\n"), std::string::npos);
    // The index counts as part of the label, so fewer spaces follow it and the colon stays in the
    // same column as for plain names.
    EXPECT_NE(t.find("\n\tpll_fctrl_val[  3]   : 0x00000000\n"), std::string::npos);
    // An array of records prints one label per element with its index, and each element then has
    // its own heading one level deeper.
    EXPECT_NE(t.find("\n\tlcl[  1]:\n\t\t======== ib_ini_per_lcl_ini ========\n"), std::string::npos);
    EXPECT_NE(t.find("\n\tMloop_en_mask        : 0x0\n"), std::string::npos);
    // Label padding is a minimum, not a limit. This name has 29 characters, more than the column
    // holds, so it prints in full with a single space before the colon.
    EXPECT_NE(t.find("\n\t\t\tqorn_100kr4_extended_time_sup : 0x0\n"), std::string::npos);

    brask_ib_port_info pi;
    memset(&pi, 0, sizeof pi);
    const std::string tp = capture_stream([&](FILE* f) { brask_ib_port_info_dump(&pi, f); });
    // Labels keep the mixed case of the members. The last entry also shows the nesting of a union:
    // its own heading first, then a label and a heading for the reading by fields.
    for (const char* s :
         {"\nPart_enforce_out     : 0x0\n", "\nPart_enforce_in      : 0x0\n", "\nHOQLife              : 0x0\n",
          "\ncap_mask:\n\t======== cap_mask ========\n\tfields:\n\t\t======== cap_mask_fields ========\n"})
        EXPECT_NE(tp.find(s), std::string::npos) << s;
    // The second reading of the capability mask follows the same pattern, printing the four bytes
    // as one 32-bit number.
    EXPECT_NE(tp.find("\n\tdword:\n\t\t======== dword_val ========\n\t\tval                  : 0x00000000\n"),
              std::string::npos);
}

// The three unions of the image: a record goes through unchanged, and the
// print shows every reading of the same bytes.
TEST(FwImageUnions, ItocReadingsAndDtocLabels) {
    u_int8_t rec[32];
    // Byte i holds i + 1, so all 32 values differ and none is zero. Any swapped, shifted or
    // dropped byte therefore changes the result, and the expected numbers below can be read
    // straight from their offsets.
    for (int i = 0; i < 32; ++i) rec[i] = static_cast<u_int8_t>(i + 1);
    // Left without initial values, so the comparison after repacking depends on unpack filling the
    // record.
    brask_itoc it;
    brask_itoc_unpack(&it, rec);
    u_int8_t again[32];
    // The input has no zero byte, so a position that pack skipped would stay 0 and fail the
    // comparison.
    memset(again, 0, sizeof again);
    brask_itoc_pack(&it, again);
    // All 32 bytes must match, including bits that a field-by-field copy through one reading would
    // lose. The union has to travel as raw bytes.
    EXPECT_EQ(0, memcmp(rec, again, sizeof rec));
    const std::string t = capture_stream([&](FILE* f) { brask_itoc_dump(&it, f); });
    // Bytes 0 to 3 hold 01 02 03 04, which the header reading takes as one big-endian signature
    // word.
    EXPECT_EQ(t.rfind("======== itoc ========\nheader:\n\t======== itoc_header ========\n"
                      "\tsignature0           : 0x01020304\n",
                      0),
              0u);
    // The same first word read as an entry: the top byte gives type 0x1, and the next 22 bits give
    // the size, 0x020304 shifted right by 2, which is 0x80c1. param0 is then bytes 4 to 7.
    EXPECT_NE(t.find("\nentry:\n\t======== itoc_entry ========\n\tsize                 : 0x80c1\n"
                     "\ttype                 : 0x1\n\tparam0               : 0x05060708\n"),
              std::string::npos);
    // The entry CRC is the last two bytes of the record, 30 and 31, which hold 0x1f and 0x20.
    EXPECT_NE(t.find("\titoc_entry_crc       : 0x1f20\n"), std::string::npos);

    auto d = std::make_unique<brask_dtoc_pointers>();
    memset(d->raw, 0, sizeof d->raw);
    // Two big-endian words, address 0x00010000 and size 0x00000200. They differ so that exchanged
    // fields would be noticed.
    const u_int8_t ptr[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
    memcpy(d->raw, ptr, sizeof ptr);
    const std::string td = capture_stream([&](FILE* f) { brask_dtoc_pointers_dump(d.get(), f); });
    // Written once because the three readings start at the same bytes and must print the same
    // address and size; only the labels in front of them differ.
    const std::string view =
        "\t======== toc_data ========\n\taddress              : 0x00010000\n\tsize                 : 0x00000200\n";
    // Comparing the complete output rules out extra readings and fixes their order. The index in
    // these two labels is not padded, unlike that of the array labels elsewhere, such as port[
    // 0].
    EXPECT_EQ(td, "======== dtoc_pointers ========\ndevice_info[0]:\n" + view + "nv_data[0]:\n" + view + "mfg_info:\n" +
                      view);

    brask_cap_mask cm;
    const u_int8_t word[4] = {0x00, 0x00, 0x00, 0x02};
    brask_cap_mask_unpack(&cm, word);
    EXPECT_EQ(0, memcmp(cm.raw, word, 4));
    // Starts as all ones because the word is mostly zeros: a byte that pack failed to write would
    // stay 0xff instead of passing unnoticed.
    u_int8_t back[4] = {0xff, 0xff, 0xff, 0xff};
    brask_cap_mask_pack(&cm, back);
    EXPECT_EQ(0, memcmp(back, word, 4));
    const std::string tc = capture_stream([&](FILE* f) { brask_cap_mask_dump(&cm, f); });
    // Value 2 sets the second-lowest bit of the last byte, which the reading by fields names
    // is_sm. The next check finds the same bit in the reading as a number.
    EXPECT_NE(tc.find("\tis_sm                : 0x1\n"), std::string::npos);
    EXPECT_NE(tc.find("\tval                  : 0x00000002\n"), std::string::npos);
}

TEST(FwImageUnions, IniPrintsItsNineSections) {
    auto ini = std::make_unique<brask_ini>();
    // Clears the image through its raw bytes, which gives every section defined content to print,
    // with text members that are empty.
    memset(ini->raw, 0, sizeof ini->raw);
    const std::string t = capture_stream([&](FILE* f) { brask_ini_dump(ini.get(), f); });
    std::vector<std::string> top;
    std::istringstream is(t);
    std::string line;
    // Picks out the labels of the outermost sections. Nested labels start with a tab and headings
    // end in '='. The text members of image_info and mfg_info also sit at the left margin, but end
    // in a quote, so the test for the colon is what keeps them out. The check for an empty line
    // must come first, since back() needs at least one character.
    while (std::getline(is, line))
        if (!line.empty() && line[0] != '\t' && line.back() == ':') top.push_back(line);
    // Comparing whole vectors checks number, names and order together, so adding, removing or
    // moving a section of the image means changing this list.
    EXPECT_EQ(top,
              (std::vector<std::string>{"boot_record:", "dtoc_pointers:", "device_info:", "image_info:", "mfg_info:",
                                        "fw_main_config:", "fw_boot_config:", "hw_main_config:", "hw_boot_config:"}));
}

}  // namespace
