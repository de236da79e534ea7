// The tracer's hardware abstraction against the simulated tracer: the
// register map of every family, the write sequences of construction,
// activation, arming and limits, the FIFO read gateway and its bounded waits.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "hw_tracer_regs.h"
#include "tracer_fixture.h"
#include "trc_utils.h"

namespace {

using tracer_test::HwPtr;
using tracer_test::TracerDevice;

// ------------------------------------------------------------ register map

class HwMap : public TracerDevice {};

// Builds one record per personality and checks the family's constants against a table row. The
// record is made over the raw handle kept in mf, so each pass drops the record first and the
// handle after it, before the next device takes over dev and name.
TEST_F(HwMap, FamiliesGetTheirMapAndProperties) {
    struct Case {
        const char* personality;
        trc_vtx_device_enum dev;
        uint32_t fifo, chunk, ts_id;
        int write_ptr;
        bool unreliable;
    } const cases[] = {
        {"vexor", TRC_VTX_DEV_FERROX, 256, 32, 0, 0, false},
        {"vexor-b0", TRC_VTX_DEV_FERROX2, 256, 32, 0, 0, true},
        {"fenn", TRC_VTX_DEV_FERROX3, 256, 32, 0, 0, true},
        {"lomar", TRC_VTX_DEV_FERROX_PRO, 256, 32, 0, 0, true},
        {"kurren", TRC_VTX_DEV_QK4, 1024, 32, 255, 0, false},
        {"trelle", TRC_VTX_DEV_VQ_SERDES, 1024, 32, 255, 0, false},
        {"gorv", TRC_VTX_DEV_WZ, 1024, 32, 510, 1, false},
        {"brask", TRC_VTX_DEV_NRL, 512, 16, 255, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.personality);
        add_device(c.personality);
        HwPtr hw = make_hw();
        ASSERT_NE(hw, nullptr) << trc_get_err_msg();
        EXPECT_EQ(hw->vtx_dev_type, c.dev);
        uint32_t v = 0;
        trc_abstract_hw_get_fifo_size(hw.get(), &v);
        EXPECT_EQ(v, c.fifo);
        trc_abstract_hw_get_chunk_size(hw.get(), &v);
        EXPECT_EQ(v, c.chunk);
        trc_abstract_hw_get_ts_event_id(hw.get(), &v);
        EXPECT_EQ(v, c.ts_id);
        trc_abstract_hw_get_kernel_buf_size(hw.get(), &v);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(trc_abstract_hw_is_fifo_write_ptr_supported(hw.get()), c.write_ptr);
        // One address serves the rows marked unreliable, and the other rows must hold the
        // uninitialized marker. The check therefore also catches a family that gains the field by
        // mistake.
        EXPECT_EQ(hw->hw_layout.unreliable_en.addr, c.unreliable ? 0x81ab8u : TRC_HW_REGISTER_UNINITIALIZED);
        // Absent fields are all ones; the sync word has an address only.
        EXPECT_EQ(hw->hw_layout.cfg_raw_header.start_bit, TRC_HW_REGISTER_UNINITIALIZED);
        EXPECT_EQ(hw->hw_layout.cfg_raw_header.len, TRC_HW_REGISTER_UNINITIALIZED);
        EXPECT_NE(hw->hw_layout.sync_even_addr.addr, TRC_HW_REGISTER_UNINITIALIZED);
        EXPECT_EQ(hw->hw_layout.sync_even_addr.start_bit, TRC_HW_REGISTER_UNINITIALIZED);
        hw.reset();
        mf.reset();
    }
    // A null record is reported by return code and the output is left alone. The preset 7 proves
    // that nothing was stored through the pointer.
    uint32_t untouched = 7;
    EXPECT_EQ(trc_abstract_hw_get_chunk_size(nullptr, &untouched), TRC_RET_INVALID_OBJ_ERR);
    EXPECT_EQ(untouched, 7u);
}

// The library's map and the simulator's own copy must agree field by field
// wherever the simulator models the field.
TEST_F(HwMap, AgreesWithTheSimulatorsCopy) {
    using devsim::tracer_regs::Field;
    // Indexed by the simulator's family number, so the order has to follow kMaps and the array
    // needs an entry for each value below FAMILIES. A new family without a personality here would
    // read past the end.
    const char* personality[] = {"fenn", "kurren", "trelle", "gorv", "brask"};
    for (int f = 0; f < devsim::tracer_regs::FAMILIES; ++f) {
        const devsim::tracer_regs::Map& m = devsim::tracer_regs::kMaps[f];
        SCOPED_TRACE(m.name);
        add_device(personality[f]);
        HwPtr hw = make_hw();
        ASSERT_NE(hw, nullptr) << trc_get_err_msg();
        const trc_hw_layout& l = hw->hw_layout;
        // Pairs each library register with the simulator's field for the same purpose. A field
        // added to both maps is compared only once it has a row here.
        const std::pair<const trc_hw_register*, Field> pairs[] = {
            {&l.trc_active, m.active},
            {&l.trc_flush_traces, m.flush},
            {&l.trc_no_mem_write, m.no_mem_write},
            {&l.timestamp_freq, m.ts_freq},
            {&l.timestamp_for_ever, m.ts_for_ever},
            {&l.timestamp_after_req, m.ts_after_req},
            {&l.timestamp_id, m.ts_id},
            {&l.cluster_req_mask, m.unit_mask},
            {&l.trc_size, m.fill_pairs},
            {&l.trc_ptr, m.mem_ptr},
            {&l.trc_gw_addr, m.gw_addr},
            {&l.pop_en, m.pop_en},
            {&l.pop_on_full, m.pop_on_full},
            {&l.send_pex, m.send_pex},
            {&l.fifo_write_ptr, m.write_ptr_pairs},
            {&l.pci_stop, m.pci_stop},
            {&l.stop_addr, m.stop_addr},
            {&l.cr_event_enable1, m.cr_en1},
            {&l.cr_event_addr_cfg1, m.cr_cfg1},
            {&l.cr_event_addr_shft1, m.cr_shft1},
            {&l.cr_event_addr_cfg2, m.cr_cfg2},
            {&l.cr_event_addr_shft2, m.cr_shft2},
        };
        // A field the simulator has is compared by address, start bit and length. One it lacks
        // must have the uninitialized address in the library's map, so a register invented for the
        // wrong family fails too.
        for (const auto& p : pairs) {
            if (p.second.present()) {
                EXPECT_EQ(p.first->addr, p.second.addr);
                EXPECT_EQ(p.first->start_bit, p.second.start);
                EXPECT_EQ(p.first->len, p.second.len);
            } else {
                EXPECT_EQ(p.first->addr, TRC_HW_REGISTER_UNINITIALIZED) << std::hex << p.first->addr;
            }
        }
        // The last data word and the sync word share an address in the maps other than FX, which
        // has a sync word of its own. The sync event cases below show both kinds: fenn writes
        // 0x100a4, brask writes 0x66578 beside its gateway word 0x66570.
        EXPECT_EQ(l.data_127_96.addr, m.gw_data);
        EXPECT_EQ(l.sync_even_addr.addr, f == devsim::tracer_regs::FX ? devsim::tracer_regs::kFxSyncWord : m.gw_data);
        hw.reset();
        mf.reset();
    }
}

// The handle is opened and the record built inside the death test's statement, so the exit with
// status 1 ends the child process and the test program goes on.
TEST_F(HwMap, RundelStopsTheProgram) {
    add_device("marlo");
    EXPECT_EXIT(
        {
            tracer_test::MfilePtr h(mopen(name.c_str()));
            trc_abstract_hw_init(h.get(), name.c_str(), TRC_TRACE_MODE_FIFO, TRC_MEM_ACCESS_OBGW_DEV);
        },
        ::testing::ExitedWithCode(1), "");
}

// Construction on this family first writes a field of 0x70204 and then clears bit 0 of 0x70200.
// Field writes read the word before changing it, so the fault surfaces as a failed read, and each
// layer puts its own text in front. The comparison covers the whole message, including its closing
// newline.
TEST_F(HwMap, FailedCodeCoverageWriteNamesTheChain) {
    add_device("kurren");
    dev->fail_address(0x70200, EIO, -1);
    HwPtr hw = make_hw();
    EXPECT_EQ(hw, nullptr);
    EXPECT_STREQ(trc_get_err_msg(),
                 "Failed to disable code coverage, Reason: Failed to disable code coverage mechanism, Reason: Failed "
                 "to read from crspace addr=0x70200 for read modify write\n");
}

TEST_F(HwMap, MemoryModeFailsWithoutHostMemoryAccess) {
    // The translation table cannot be read through the outbound gateway.
    add_device("gorv");
    // The fault is set before make_hw because the table is read during construction. The result is
    // a null record with the reason left in the error message.
    dev->fail_address(0x40800 + 0x200, EIO, -1);
    HwPtr hw = make_hw(TRC_TRACE_MODE_MEM, TRC_MEM_ACCESS_OBGW_DEV);
    EXPECT_EQ(hw, nullptr);
    EXPECT_STREQ(trc_get_err_msg(),
                 "Failed to initialize the kernel memory access object, Reason: Failed to initialize the memoty access "
                 "TLB");
}

TEST_F(HwMap, VerbsTeardownLeavesAKeyItNeverWrote) {
    // FIFO mode sets up no memory access: the buffer key in the tracer is
    // another run's (a configuration of memory mode through the gateway),
    // and the teardown of a record made for the VMEM method leaves it and
    // the memory routing as they are.
    add_device("brask");
    // Planted before construction, so the final peek can tell a key left alone from one that was
    // cleared or rewritten.
    dev->poke(0x66528, 0x77);
    HwPtr hw = make_hw(TRC_TRACE_MODE_FIFO, TRC_MEM_ACCESS_VMEM);
    ASSERT_NE(hw, nullptr) << trc_get_err_msg();
    uint32_t size = 1;
    trc_abstract_hw_get_kernel_buf_size(hw.get(), &size);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(hw->hma, nullptr);
    // Clearing the log here leaves the teardown's accesses as the sole content. With an empty
    // expected list any write would be rendered as a whole word, so the joined string is empty
    // exactly when no such write was logged.
    dev->clear_log();
    hw.reset();
    EXPECT_EQ(tracer_test::join(writes_since_clear({})), "");
    EXPECT_EQ(dev->peek(0x66528), 0x77u);
}

// ------------------------------------------------------------ write sequences

using Op = std::function<trc_return_code(trc_abstract_hw_t*)>;

// One row of the write tables. The mode is either passed to the constructor, when there is no op,
// or stored in a finished record before the op runs. The writes are in the notation of the
// fixture: address and value in hexadecimal, start bit and length in decimal, so 70288.16:11=28
// puts 0x28 into bits 16 to 26.
struct SeqCase {
    const char* name;
    const char* personality;
    trc_trace_mode_enum mode;
    Op op;  // none: the construction itself
    std::vector<std::string> writes;
};

// gtest finds this by argument-dependent lookup and prints the case's name in failure messages
// instead of the bytes of the struct.
void PrintTo(const SeqCase& c, std::ostream* os) { *os << c.name; }

class HwWriteSequences : public TracerDevice, public ::testing::WithParamInterface<SeqCase> {};

// The logged writes are compared as a whole vector, so a missing write, an extra one or a changed
// order fails as surely as a wrong value. A field write that also alters neighbouring bits gets a
// suffix in its rendering and cannot match.
TEST_P(HwWriteSequences, AreExactlyThese) {
    const SeqCase& c = GetParam();
    add_device(c.personality);
    HwPtr hw;
    if (!c.op) {
        // The log is cleared before the handle is opened, so writes made while opening would count
        // as part of construction, apart from the write-confirm slots that the rendering skips.
        dev->clear_log();
        hw = make_hw(c.mode);
        ASSERT_NE(hw, nullptr) << trc_get_err_msg();
    } else {
        hw = make_hw();
        ASSERT_NE(hw, nullptr) << trc_get_err_msg();
        // The mode an operation works in; construction in memory mode needs
        // host memory, which the operations here do not touch.
        hw->trace_mode = c.mode;
        // Construction has writes of its own, listed in the Construction table. Clearing after it
        // keeps them out of the operation's sequence.
        dev->clear_log();
        ASSERT_EQ(c.op(hw.get()), TRC_RET_OK) << trc_get_err_msg();
    }
    EXPECT_EQ(writes_since_clear(c.writes), c.writes);
}

const Op activate = trc_abstract_hw_activate_tracer;
const Op arm = trc_abstract_hw_init_for_sync_event;
const Op disarm = trc_abstract_hw_stop_sync_event;
// The arguments are captured by value because the returned operation runs long after this call has
// ended.
Op limit(int on, uint32_t chunk) {
    return [on, chunk](trc_abstract_hw_t* hw) { return trc_abstract_hw_limit_mem_write(hw, on, chunk); };
}
Op ts_for_ever(int on, uint32_t freq) {
    return [on, freq](trc_abstract_hw_t* hw) { return trc_abstract_hw_set_ts_for_ever(hw, on, freq); };
}
// The unit mask is set first because trelle closes memory writes through that mask and has to
// restore it on opening: its row reads 5, 0, 5. On brask the same calls leave the mask alone and
// switch a limit of 0 on and off again. The first failing step ends the sequence and its code is
// returned.
Op close_then_open(uint32_t units) {
    return [units](trc_abstract_hw_t* hw) {
        trc_return_code rc = trc_abstract_hw_set_unit_enablers(hw, units);
        if (rc == TRC_RET_OK) rc = trc_abstract_hw_close_open_mem_write(hw, 1);
        if (rc == TRC_RET_OK) rc = trc_abstract_hw_close_open_mem_write(hw, 0);
        return rc;
    };
}
Op sync_word = trc_abstract_hw_insert_sync_event;

// Six whole-word writes, 0x80 apart, which come in every wz activation after the mode-dependent
// settings and before the closing steps on 0x70200. Kept apart because the three wz rows share
// them.
const std::vector<std::string> kWzAgents = {"38044=ffffffff", "380c4=ffffffff", "38144=ffffffff",
                                            "381c4=ffffffff", "38244=ffffffff", "382c4=ffffffff"};

// Takes the first list by value and appends to that copy, so calls can be nested and kWzAgents
// stays unchanged for the next row.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const auto F = TRC_TRACE_MODE_FIFO;
const auto M = TRC_TRACE_MODE_MEM;
const auto N = TRC_TRACE_MODE_NET;

// Rows without an operation, so the test compares what building the record writes. All are field
// writes that must keep the rest of the word. The lambda turns the row's name into the test name,
// which has to be unique within the table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Construction, HwWriteSequences,
    ::testing::Values(
        SeqCase{"fx1",
                "vexor",
                F,
                nullptr,
                {"81a80.0:1=0", "18e54.16:1=0", "18e54.17:1=0", "40330.8:1=0", "40330.9:1=0", "82200.0:1=0",
                 "34288.31:1=0"}},
        SeqCase{"qk4", "kurren", F, nullptr, {"70204.16:8=ff", "70200.0:1=0", "7028c.31:1=0", "70290.31:1=0"}},
        SeqCase{"vq", "trelle", F, nullptr, {"70204.16:8=ff", "70200.0:1=0"}},
        SeqCase{"wz", "gorv", F, nullptr, {"70204.0:1=0"}}, SeqCase{"nrl", "brask", F, nullptr, {"66504.0:1=0"}}),
    [](const ::testing::TestParamInfo<SeqCase>& i) { return std::string(i.param.name); });

// The mode shows in few writes: on fx, qk4 and vq the first field is 1 for FIFO and 0 otherwise.
// On wz, memory and network differ in the second write of 70200 bit 26, 1 for memory and 0 for
// network. The order at the end matters: bit 1 is raised, bit 0 set and bit 1 lowered again while
// bit 0 stays set; wz does the same with bits 2 and 0, and nrl writes bit 0 once more.
INSTANTIATE_TEST_SUITE_P(
    Activation, HwWriteSequences,
    ::testing::Values(
        SeqCase{"fx1_fifo",
                "vexor",
                F,
                activate,
                {"81a84.2:1=1", "81a84.15:1=1", "81a84.1:1=1", "81a84.0:1=1", "81a84.1:1=0"}},
        SeqCase{"fx2_fifo",
                "vexor-b0",
                F,
                activate,
                {"81a84.2:1=1", "81a84.15:1=1", "81ab8.28:1=1", "81a84.1:1=1", "81a84.0:1=1", "81a84.1:1=0"}},
        SeqCase{"fx3pro_mem",
                "lomar",
                M,
                activate,
                {"81a84.2:1=0", "81a84.15:1=1", "81ab8.28:1=1", "81a84.1:1=1", "81a84.0:1=1", "81a84.1:1=0"}},
        SeqCase{"qk4_fifo",
                "kurren",
                F,
                activate,
                {"70204.2:1=1", "70204.15:1=1", "70288.16:11=28", "70204.1:1=1", "70204.0:1=1", "70204.1:1=0"}},
        SeqCase{"qk4_net",
                "kurren",
                N,
                activate,
                {"70204.2:1=0", "70204.15:1=1", "70288.16:11=28", "70204.1:1=1", "70204.0:1=1", "70204.1:1=0"}},
        SeqCase{"vq_fifo",
                "trelle",
                F,
                activate,
                {"70204.2:1=1", "70204.15:1=1", "70204.1:1=1", "70204.0:1=1", "70204.1:1=0"}},
        SeqCase{"vq_mem",
                "trelle",
                M,
                activate,
                {"70204.2:1=0", "70204.15:1=1", "70204.1:1=1", "70204.0:1=1", "70204.1:1=0"}},
        SeqCase{"wz_fifo", "gorv", F, activate,
                cat(cat({"70234.31:1=1", "70200.26:1=1", "70200.3:1=0", "70200.14:1=1", "70200.7:1=1", "70320.0:5=1f",
                         "58138.10:1=0"},
                        kWzAgents),
                    {"70200.2:1=1", "70200.0:1=1", "70200.2:1=0"})},
        SeqCase{"wz_mem", "gorv", M, activate,
                cat(cat({"70234.31:1=0", "70200.26:1=1", "70200.3:1=1", "70200.14:1=1", "70200.26:1=1", "70200.7:1=1",
                         "70320.0:5=1f", "58138.10:1=0"},
                        kWzAgents),
                    {"70200.2:1=1", "70200.0:1=1", "70200.2:1=0"})},
        SeqCase{"wz_net", "gorv", N, activate,
                cat(cat({"70234.31:1=0", "70200.26:1=1", "70200.3:1=1", "70200.14:1=1", "70200.26:1=0", "70200.7:1=1",
                         "70320.0:5=1f", "58138.10:1=0"},
                        kWzAgents),
                    {"70200.2:1=1", "70200.0:1=1", "70200.2:1=0"})},
        SeqCase{"nrl_fifo",
                "brask",
                F,
                activate,
                {"66514.31:1=1", "66510.31:1=1", "66500.7:1=1", "66500.14:1=1", "66138.8:1=0", "e2438.20:4=f",
                 "66534.1:1=1", "66534.0:1=1", "66534.1:1=0", "66534.0:1=1"}},
        SeqCase{"nrl_mem",
                "brask",
                M,
                activate,
                {"66514.31:1=0", "66510.31:1=0", "66500.7:1=0", "66500.14:1=1", "66138.8:1=0", "e2438.20:4=f",
                 "66534.1:1=1", "66534.0:1=1", "66534.1:1=0", "66534.0:1=1"}}),
    [](const ::testing::TestParamInfo<SeqCase>& i) { return std::string(i.param.name); });

// Arming stores the watched address as a count of 32-bit words in an 18-bit field. For fenn
// 0x100a4 >> 2 is 0x4029, and for brask 0x66578 >> 2 is 0x1995e, the very words that the two
// sync_word rows write. If the sync word moved without this field, the written word and the
// watched one would differ. Disarming zeroes these fields but, as the rows show, does not touch
// the unit mask that arming changed on fx, qk4 and vq.
INSTANTIATE_TEST_SUITE_P(
    SyncEvents, HwWriteSequences,
    ::testing::Values(
        SeqCase{"fx_arm", "fenn", F, arm, {"81a88.16:9=2", "f3448.24:5=2", "f3448.0:18=4029"}},
        // 4096 does not fit the 9-bit unit mask: the field is left 0.
        SeqCase{"qk4_arm",
                "kurren",
                F,
                arm,
                {"70208.16:9=0", "7022c.24:5=2", "7022c.0:18=1c094", "70230.24:5=0", "70230.0:18=3c005"}},
        SeqCase{"vq_arm", "trelle", F, arm, {"70238.0:12=800", "41804.28:1=1", "41808.24:5=2", "41808.0:18=1c0c4"}},
        SeqCase{"wz_arm",
                "gorv",
                F,
                arm,
                {"70300.1:1=1", "70314.24:5=2", "70314.0:18=1c0a4", "70318.24:5=0", "70318.0:18=3c005"}},
        SeqCase{"nrl_arm", "brask", F, arm, {"e2430.25:1=1", "e2438.24:5=2", "e2438.2:18=1995e"}},
        SeqCase{"fx_disarm", "vexor", F, disarm, {"f3448.24:5=0", "f3448.0:18=0"}},
        SeqCase{"qk4_disarm", "kurren", F, disarm, {"7022c.24:5=0", "7022c.0:18=0", "70230.24:5=0", "70230.0:18=0"}},
        SeqCase{"vq_disarm", "trelle", F, disarm, {"41804.28:1=0", "41808.24:5=0", "41808.0:18=0"}},
        SeqCase{"wz_disarm",
                "gorv",
                F,
                disarm,
                {"70300.1:1=0", "70314.24:5=0", "70314.0:18=0", "70318.24:5=0", "70318.0:18=0"}},
        SeqCase{"nrl_disarm", "brask", F, disarm, {"e2430.25:1=0", "e2438.24:5=0", "e2438.2:18=0"}},
        SeqCase{"fx_sync_word", "fenn", F, sync_word, {"100a4=19283746"}},
        SeqCase{"nrl_sync_word", "brask", F, sync_word, {"66578=19283746"}}),
    [](const ::testing::TestParamInfo<SeqCase>& i) { return std::string(i.param.name); });

// The limit value is written before the bit that enables it, so a stale limit is not in force in
// between; removing the limit clears just the bit. For wz, 35 chunks of 32 eight-byte events are
// 8960 bytes, which is 2 whole pages, and less one gives 1. A limit of 0 wraps below zero and
// fills the 9-bit field with 0x1ff. The requested timestamp rate 25 appears as 0x19 when on; when
// off, trelle gets 0x37 and gorv 0 in its place.
INSTANTIATE_TEST_SUITE_P(
    Limits, HwWriteSequences,
    ::testing::Values(
        SeqCase{"fx_limit_35", "fenn", M, limit(1, 35), {"81aa0.8:24=23", "81aa0.7:1=1"}},
        SeqCase{"fx_unlimit", "fenn", M, limit(0, 35), {"81aa0.7:1=0"}},
        // wz counts the limit in 4096-byte pages, less one.
        SeqCase{"wz_limit_35", "gorv", M, limit(1, 35), {"70218.12:9=1", "70218.21:1=1"}},
        SeqCase{"wz_limit_0", "gorv", M, limit(1, 0), {"70218.12:9=1ff", "70218.21:1=1"}},
        SeqCase{"nrl_limit_35", "brask", M, limit(1, 35), {"66518.8:13=23", "66518.21:1=1"}},
        SeqCase{"vq_close_open", "trelle", M, close_then_open(0x5), {"70238.0:12=5", "70238.0:12=0", "70238.0:12=5"}},
        SeqCase{"nrl_close_open", "brask", M, close_then_open(0x5), {"66518.8:13=0", "66518.21:1=1", "66518.21:1=0"}},
        SeqCase{"vq_ts_off", "trelle", F, ts_for_ever(0, 25), {"70204.8:6=37", "70204.14:1=0"}},
        SeqCase{"fx_ts_on", "fenn", F, ts_for_ever(1, 25), {"81a84.8:6=19", "81a84.14:1=1"}},
        SeqCase{"wz_ts_off", "gorv", F, ts_for_ever(0, 25), {"70200.8:6=0"}},
        SeqCase{"nrl_ts_on", "brask", F, ts_for_ever(1, 25), {"66500.8:6=19"}}),
    [](const ::testing::TestParamInfo<SeqCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ modes and units

class HwModes : public TracerDevice {};

// Activates in one mode and derives the mode again from the device. What comes back may be coarser
// than what was asked: kurren's network activation clears 70204 bit 2, the bit its FIFO activation
// sets, and reads back as memory. Only gorv among these rows tells network from memory. Code that
// needs the exact mode should not rely on the value read.
TEST_F(HwModes, TheModeReadBackIsTheOneActivated) {
    struct Case {
        const char* personality;
        trc_trace_mode_enum mode, reads;
    } const cases[] = {
        {"fenn", F, F},
        {"fenn", M, M},
        {"kurren", N, M},
        {"trelle", F, F},
        {"gorv", F, F},
        {"gorv", M, M},
        {"gorv", N, N},
        {"brask", F, F},
        {"brask", M, M},
        // nrl clears pci_stop for the network as for memory.
        {"brask", N, M},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.personality) + " " + trc_trace_mode_str(c.mode));
        add_device(c.personality);
        HwPtr hw = make_hw();
        ASSERT_NE(hw, nullptr) << trc_get_err_msg();
        hw->trace_mode = c.mode;
        ASSERT_EQ(trc_abstract_hw_activate_tracer(hw.get()), TRC_RET_OK) << trc_get_err_msg();
        trc_trace_mode_enum got = TRC_TRACE_MODE_UNKNOWN;
        ASSERT_EQ(trc_abstract_hw_get_tracing_mode(hw.get(), &got), TRC_RET_OK);
        EXPECT_EQ(got, c.reads);
        hw.reset();
        mf.reset();
    }
}

// Both calls succeed without any device access, and the getter leaves the caller's variable as it
// was. The return code does not tell this from a real read, so a caller has to give the variable a
// meaningful value beforehand.
TEST_F(HwModes, UnitEnablersOfFamiliesWithoutThemAreLeftAlone) {
    add_device("gorv");
    HwPtr hw = make_hw();
    ASSERT_NE(hw, nullptr);
    dev->clear_log();
    uint32_t units = 0x1234;
    EXPECT_EQ(trc_abstract_hw_set_unit_enablers(hw.get(), 7), TRC_RET_OK);
    EXPECT_EQ(trc_abstract_hw_get_unit_enablers(hw.get(), &units), TRC_RET_OK);
    EXPECT_EQ(units, 0x1234u);
    EXPECT_EQ(dev->total_accesses(), 0u);
}

TEST_F(HwModes, ActivationFailureNamesTheStep) {
    add_device("brask");
    HwPtr hw = make_hw();
    ASSERT_NE(hw, nullptr);
    // Set after construction, so the fault strikes in activation. By the nrl_fifo row 0x66138 is
    // the fifth write, so four settings have already reached the device when the call fails. The
    // message names the activation, the step and the failing address.
    dev->fail_address(0x66138, EIO, -1);
    EXPECT_EQ(trc_abstract_hw_activate_tracer(hw.get()), TRC_RET_QDT_ERR);
    EXPECT_STREQ(trc_get_err_msg(),
                 "Failed to activate tracer, Reason: Failed to turn on the tracer core array, Reason: Failed to read "
                 "from crspace addr=0x66138 for read modify write");
}

// ------------------------------------------------------------ FIFO gateway

class FifoGateway : public TracerDevice {
protected:
    // Fills the simulated FIFO with distinct events of the family (none a
    // timestamp event) and returns the slots.
    std::vector<u_int64_t> load_distinct(uint32_t fifo) {
        // The second argument runs through 2 to 6 and the next two follow k, so an event delivered
        // from the wrong slot or with its words swapped does not equal the expected one.
        std::vector<u_int64_t> slots;
        for (uint32_t k = 0; k < fifo; ++k) {
            slots.push_back(devsim::tracer_event_word(*dev, 2 + k % 5, 0x100000 + k, k, false));
        }
        // The last two arguments are the fill level in events and the write pointer. Here the FIFO
        // is full with the pointer at slot 0, so slot order and age order coincide.
        devsim::tracer_load_fifo(*dev, slots, fifo, 0);
        return slots;
    }
    static u_int64_t word(const trc_event& e) { return trc_event_get_word(&e); }
};

// Every family's entry addressing and data-word order give the FIFO's events
// in slot order.
TEST_F(FifoGateway, ChunksComeInSlotOrder) {
    // Reads the full FIFO chunk by chunk, event j of chunk c being slot c * chunk_size + j. For
    // brask that is 32 chunks of 16 events, for vexor 8 chunks of 32. The sizes come from the
    // record, so the loop follows the family's map.
    for (const char* p : {"vexor", "kurren", "trelle", "gorv", "brask"}) {
        SCOPED_TRACE(p);
        add_device(p);
        HwPtr hw = make_hw();
        ASSERT_NE(hw, nullptr) << trc_get_err_msg();
        const std::vector<u_int64_t> slots = load_distinct(hw->fifo_size);
        std::vector<trc_event> events(hw->chunk_size);
        for (uint32_t c = 0; c < hw->fifo_size / hw->chunk_size; ++c) {
            ASSERT_EQ(trc_abstract_hw_read_fifo_chunk(hw.get(), c, events.data()), TRC_RET_OK) << trc_get_err_msg();
            for (uint32_t j = 0; j < hw->chunk_size; ++j) {
                ASSERT_EQ(word(events[j]), slots[c * hw->chunk_size + j]) << "chunk " << c << " event " << j;
            }
        }
        // Reads leave the FIFO as it was.
        EXPECT_EQ(devsim::tracer_fifo(*dev), slots);
        hw.reset();
        mf.reset();
    }
}

// Pins the request words bit by bit. On fenn the pair number sits at bit 22: pair 16 gives
// 0x04000000 and pair 17 gives 0x04400000. On kurren the entry sits at bit 20 and runs one behind
// the pair, modulo 512, so pair 0 becomes 511 << 20 = 0x1ff00000. On brask pair 8 gives 8 << 20,
// and the second request adds 0x80000, half a pair's step. The top bits 0xe0000000 are the same in
// each request, and the closing 0 gives the gateway back.
TEST_F(FifoGateway, RequestWordsPerFamily) {
    struct Case {
        const char* personality;
        uint32_t first_pair, pairs;
        std::vector<std::string> writes;
    } const cases[] = {
        // fx chunk 1 starts at pair 16.
        {"fenn", 16, 2, {"81ac0=e4000000", "81ac0=0", "81ac0=e4400000", "81ac0=0"}},
        // qk4 pair 0 is entry 511, pair 16 entry 15.
        {"kurren", 0, 1, {"70240=fff00000", "70240=0"}},
        {"kurren", 16, 1, {"70240=e0f00000", "70240=0"}},
        // nrl: two requests per pair, entries of 32-bit words.
        {"brask", 8, 1, {"66570=e0800000", "66570=e0880000", "66570=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.personality);
        add_device(c.personality);
        HwPtr hw = make_hw();
        ASSERT_NE(hw, nullptr);
        load_distinct(hw->fifo_size);
        dev->clear_log();
        // A pair is two events, so pair numbers are doubled for the reader, which takes an event
        // index and an event count.
        std::vector<trc_event> ev(2 * c.pairs);
        ASSERT_EQ(trc_abstract_hw_read_fifo_events(hw.get(), 2 * c.first_pair, 2 * c.pairs, ev.data()), TRC_RET_OK);
        EXPECT_EQ(writes_since_clear(c.writes), c.writes);
        hw.reset();
        mf.reset();
    }
}

// Pair 15 holds slots 30 and 31, the last two of a 32-event chunk. It is read with no timestamp,
// with one in the second place and with one in both places, and both events must come back in slot
// order each time. The remaining slots hold a filler event, so a read from a neighbouring entry
// would show.
TEST_F(FifoGateway, SkeldaLastPairOfAChunk) {
    add_device("kurren");
    HwPtr hw = make_hw();
    ASSERT_NE(hw, nullptr);
    const u_int64_t a = devsim::tracer_event_word(*dev, 2, 0xa, 1, false);
    const u_int64_t b = devsim::tracer_event_word(*dev, 3, 0xb, 2, false);
    const u_int64_t ts = devsim::tracer_timestamp_word(*dev, 0x1234);
    struct Case {
        u_int64_t e0, e1;
    } const cases[] = {{a, b}, {a, ts}, {ts, ts}};
    for (const Case& c : cases) {
        std::vector<u_int64_t> slots(1024, devsim::tracer_event_word(*dev, 4, 0, 0, false));
        slots[30] = c.e0;
        slots[31] = c.e1;
        devsim::tracer_load_fifo(*dev, slots, 1024, 0);
        trc_event ev[2];
        ASSERT_EQ(trc_abstract_hw_gw_read_event_pair(hw.get(), 15, ev), TRC_RET_OK);
        EXPECT_EQ(word(ev[0]), c.e0);
        EXPECT_EQ(word(ev[1]), c.e1);
    }
}

// The reader works in pairs. A request for one event succeeds without touching the device, so
// success does not mean that the buffer was filled. Index 7 with a count of 4 begins at pair 7 / 2
// = 3 and returns slots 6 to 9, one slot earlier than asked.
TEST_F(FifoGateway, FewerThanTwoEventsReadNothing) {
    add_device("gorv");
    HwPtr hw = make_hw();
    ASSERT_NE(hw, nullptr);
    const std::vector<u_int64_t> slots = load_distinct(hw->fifo_size);
    dev->clear_log();
    trc_event ev[4];
    EXPECT_EQ(trc_abstract_hw_read_fifo_events(hw.get(), 7, 1, ev), TRC_RET_OK);
    EXPECT_EQ(dev->total_accesses(), 0u);
    // An odd index starts at the pair that holds it.
    ASSERT_EQ(trc_abstract_hw_read_fifo_events(hw.get(), 7, 4, ev), TRC_RET_OK);
    EXPECT_EQ(word(ev[0]), slots[6]);
    EXPECT_EQ(word(ev[3]), slots[9]);
}

// A gateway that never frees or never finishes ends the read in bounded
// time, names the bit, and gives the gateway back.
TEST_F(FifoGateway, StuckGatewayEndsInBoundedTime) {
    add_device("gorv");
    HwPtr hw = make_hw();
    ASSERT_NE(hw, nullptr);
    const u_int32_t gw = 0x70280;
    struct Case {
        const char* name;
        u_int32_t mask, value;
        uint32_t polls;
        std::string message;
    } const cases[] = {
        {"lock never frees", 0x80000000u, 0, TRC_GW_LOCK_POLLS,
         "Failed to read lock bit, Reason: bit 31 of the FIFO gateway word 0x70280 did not read 1 in 1000000 reads"},
        {"busy stuck", 0x40000000u, 0x40000000u, TRC_GW_BUSY_POLLS,
         "Failed to read busy bit, Reason: bit 30 of the FIFO gateway word 0x70280 did not read 0 in 10000 reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the bits forced by the preceding case; otherwise the stuck lock would still end
        // the read before the busy wait is reached.
        dev->clear_faults();
        dev->answer_status(gw, c.mask, c.value);
        dev->clear_log();
        // The lock case polls a million times, so single accesses are not recorded during the
        // read. The read counter checked below has to keep counting while the log is off.
        dev->set_log_enabled(false);
        trc_event ev[2];
        EXPECT_EQ(trc_abstract_hw_gw_read_event_pair(hw.get(), 3, ev), TRC_RET_GENERAL_ERR);
        dev->set_log_enabled(true);
        EXPECT_EQ(trc_get_err_msg(), c.message);
        // The waits read the control word; with the busy wait, one more read
        // took the lock first.
        EXPECT_EQ(dev->reads_of(gw), c.polls + (c.mask == 0x40000000u ? 1u : 0u));
        EXPECT_EQ(dev->peek(gw), 0u) << "the control word is cleared on failure";
    }
}

// A stop request ends a transaction only before it has begun: while the
// lock is held by another agent (and then nothing is written, since the
// gateway is not ours); once the request is written the pair is read to
// its end, within the busy wait's own bound.
TEST_F(FifoGateway, StopRequestEndsOnlyTheWaitForAnotherAgentsLock) {
    // The read counts follow from the protocol. A free gateway takes one read for the lock and one
    // busy check for each of the pair's two requests, 3 in all. With five busy reads, the lock
    // read uses up the first, the first request waits through four more and a clear one, and the
    // second needs one: 1 + 5 + 1 = 7.
    struct Case {
        const char* name;
        bool held_elsewhere;
        int busy_polls;  // reads that still show the busy bit
        trc_return_code rc;
        int stopped;
        u_int64_t lock_reads;  // reads of the control word
        const char* writes;
    } const cases[] = {
        {"lock held elsewhere", true, 0, TRC_RET_GENERAL_ERR, 1, 1, ""},
        {"lock free", false, 0, TRC_RET_OK, 0, 3, "66570=e0000000 66570=e0080000 66570=0"},
        {"busy after the request", false, 5, TRC_RET_OK, 0, 7, "66570=e0000000 66570=e0080000 66570=0"},
    };
    add_device("brask");
    HwPtr hw = make_hw();
    ASSERT_NE(hw, nullptr);
    const std::vector<u_int64_t> slots = load_distinct(hw->fifo_size);
    // The request is already pending before the first case and is never withdrawn, so the cases
    // that succeed do so in spite of it.
    volatile sig_atomic_t stop = 1;
    trc_abstract_hw_set_stop_flag(hw.get(), &stop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->clear_faults();
        if (c.held_elsewhere) {
            dev->answer_status(0x66570, 0x80000000u, 0);
        }
        if (c.busy_polls != 0) {
            dev->keep_busy(0x66570, 0x40000000u, c.busy_polls);
        }
        // Gives each case a control word of 0, whatever the previous case left behind. It comes
        // before the log is cleared so that the setup stays out of the compared accesses.
        dev->poke(0x66570, 0);
        dev->clear_log();
        trc_event ev[2];
        EXPECT_EQ(trc_abstract_hw_gw_read_event_pair(hw.get(), 0, ev), c.rc);
        // The same record serves the three cases, so the 0 expected after the first case's 1 shows
        // that the mark describes the latest transaction and does not stick.
        EXPECT_EQ(hw->gw_stopped, c.stopped);
        EXPECT_EQ(dev->reads_of(0x66570), c.lock_reads);
        EXPECT_EQ(tracer_test::join(writes_since_clear({})), c.writes);
        if (c.rc == TRC_RET_OK) {
            EXPECT_EQ(word(ev[0]), slots[0]);
            EXPECT_EQ(word(ev[1]), slots[1]);
        } else {
            EXPECT_STREQ(trc_get_err_msg(),
                         "Failed to read lock bit, Reason: stopped by request after 1 reads of bit 31 of the FIFO "
                         "gateway word 0x66570");
        }
    }
}

TEST_F(FifoGateway, FailedDataReadClearsTheControlWord) {
    add_device("trelle");
    HwPtr hw = make_hw();
    ASSERT_NE(hw, nullptr);
    // 0x70318 is the third word of the 16-byte data block at 0x70310. One bad word fails the whole
    // block, and the message gives the block's start, not the word that failed.
    dev->fail_address(0x70318, EIO, -1);
    trc_event ev[4];
    EXPECT_EQ(trc_abstract_hw_gw_read_event_pair(hw.get(), 0, ev), TRC_RET_GENERAL_ERR);
    EXPECT_STREQ(trc_get_err_msg(),
                 "Failed to read DATA from GW, Reason: Failed to read buffer from crspace addr=0x70310, len=16 bytes");
    EXPECT_EQ(dev->peek(0x70300), 0u);
    // The FIFO readers keep the gateway's text.
    EXPECT_EQ(trc_abstract_hw_read_fifo_events(hw.get(), 0, 4, ev), TRC_RET_QDT_ERR);
    EXPECT_STREQ(trc_get_err_msg(),
                 "Failed to read DATA from GW, Reason: Failed to read buffer from crspace addr=0x70310, len=16 bytes");
}

// Both getters answer in events, though the simulator's map holds these two registers in pairs. A
// level of 300 is 150 pairs and comes back as 300. A pointer of 301 also rounds down to 150 pairs,
// so it reads as 300 and the odd event is lost.
TEST_F(FifoGateway, FillLevelAndWritePointer) {
    add_device("brask");
    HwPtr hw = make_hw();
    ASSERT_NE(hw, nullptr);
    devsim::tracer_load_fifo(*dev, {}, 300, 301);
    uint32_t v = 0;
    ASSERT_EQ(trc_abstract_hw_get_fifo_event_count(hw.get(), &v), TRC_RET_OK);
    EXPECT_EQ(v, 300u);
    ASSERT_EQ(trc_abstract_hw_get_fifo_write_ptr(hw.get(), &v), TRC_RET_OK);
    EXPECT_EQ(v, 300u);
    // Injected after the good reads, so the same call is seen to work first and fail afterwards.
    // This getter replaces the lower layer's text with its own, so no address appears in the
    // message.
    dev->fail_address(0x66520, EIO, 1);
    EXPECT_EQ(trc_abstract_hw_get_fifo_event_count(hw.get(), &v), TRC_RET_QDT_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Failed to read the fifo size register");
}

// An index other than 0 is refused before any device access, with the rejected value in the
// message. Index 0 writes the whole word 0x81a90 instead of a field of it. Callers can restart the
// pointer this way but cannot move it to a chosen chunk.
TEST_F(FifoGateway, MemoryPointerOnlyClears) {
    add_device("fenn");
    HwPtr hw = make_hw();
    ASSERT_NE(hw, nullptr);
    dev->clear_log();
    EXPECT_EQ(trc_abstract_hw_set_chunk_index(hw.get(), 5), TRC_RET_DEV_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Only clearing the HW pointer is allowed (given pointer: 5)");
    EXPECT_EQ(dev->total_accesses(), 0u);
    EXPECT_EQ(trc_abstract_hw_set_chunk_index(hw.get(), 0), TRC_RET_OK);
    EXPECT_EQ(tracer_test::join(writes_since_clear({})), "81a90=0");
}

}  // namespace
