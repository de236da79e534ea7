// The tracer object against the simulated tracer: creation with the family
// defaults, configuration and start (first-activation fill, event and
// chooser rules, filters, family checks, buffer invalidation), and that
// exactly the configured events reach the FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "memaccess.h"
#include "models/memory_models.h"
#include "tracer_fixture.h"
#include "trc_qdt.h"
#include "trc_utils.h"

namespace {

using tracer_test::TracerDevice;
using tracer_test::TracerPtr;

const auto F = TRC_TRACE_MODE_FIFO;
const auto M = TRC_TRACE_MODE_MEM;
const auto N = TRC_TRACE_MODE_NET;
const auto U = TRC_TRACE_MODE_UNKNOWN;
const auto OBGW = TRC_MEM_ACCESS_OBGW_DEV;
const auto VMEM = TRC_MEM_ACCESS_VMEM;
const auto ANY = TRC_MEM_ACCESS_UNKNOWN;

// ------------------------------------------------------------ creation

struct ChooserCase {
    const char* personality;
    const char* entry;  // device file; "" for "<personality>_pci_cr0"
    trc_trace_mode_enum mode;
    trc_mem_access_enum access;
    trc_trace_mode_enum want_mode;
    trc_mem_access_enum want_access;
};

void PrintTo(const ChooserCase& c, std::ostream* os) { *os << c.personality << " " << c.entry; }

class ModeChooser : public TracerDevice, public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(ModeChooser, ResolvesTheFamilyDefaults) {
    const ChooserCase& c = GetParam();
    add_device(c.personality, c.entry);
    tracer_test::MfilePtr h = open_mfile();
    ASSERT_NE(h, nullptr);
    trc_vtx_tracer_t t{};
    t.qdt_dev = h.get();
    ASSERT_EQ(trc_qdt_get_vtx_dev_type(h.get(), &t.vtx_dev), TRC_RET_OK);
    t.tracer_cfg = request(c.mode, c.access);
    ASSERT_EQ(trc_vtx_trace_set_mode_and_memaccess(&t), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(t.tracer_cfg.trace_mode, c.want_mode);
    EXPECT_EQ(t.tracer_cfg.mem_access, c.want_access);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeChooser,
    ::testing::Values(ChooserCase{"vexor", "", U, ANY, M, OBGW}, ChooserCase{"lomar", "", U, ANY, M, OBGW},
                      ChooserCase{"kurren", "", U, ANY, F, OBGW}, ChooserCase{"trelle", "", U, ANY, F, OBGW},
                      ChooserCase{"gorv", "", U, ANY, F, OBGW}, ChooserCase{"marlo", "", U, ANY, F, OBGW},
                      // nrl: a device whose flags are exactly the PCI CR-space one
                      // registers its own buffer; other flags keep the FIFO.
                      ChooserCase{"brask", "brask_pciconf0", U, ANY, M, VMEM},
                      ChooserCase{"brask", "brask_pci_cr0", U, ANY, M, VMEM},
                      ChooserCase{"brask", "mif0", U, ANY, F, VMEM},
                      ChooserCase{"brask", "brask_pci0", U, ANY, F, OBGW},
                      // An explicit value is never replaced.
                      ChooserCase{"fenn", "", F, TRC_MEM_ACCESS_MEM_DEV, F, TRC_MEM_ACCESS_MEM_DEV},
                      ChooserCase{"brask", "brask_pciconf0", N, TRC_MEM_ACCESS_FMEM_DEV, N, TRC_MEM_ACCESS_FMEM_DEV},
                      ChooserCase{"brask", "brask_pci0", M, ANY, M, OBGW}, ChooserCase{"gorv", "", U, VMEM, F, VMEM}));

class TracerCreation : public TracerDevice {};

TEST_F(TracerCreation, UnknownFamilyIsRefused) {
    trc_vtx_tracer_t t{};
    t.vtx_dev = TRC_VTX_DEV_UNKNOWN;
    t.tracer_cfg = request();
    EXPECT_EQ(trc_vtx_trace_set_mode_and_memaccess(&t), TRC_RET_DEV_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Unknown or unsupported vtx device: unknown");
}

TEST_F(TracerCreation, BufferSizeDefaults) {
    struct Case {
        const char* personality;
        trc_trace_mode_enum mode;
        uint32_t given, want;
    } const cases[] = {
        {"gorv", U, TRC_USER_BUFFER_SIZE_DEFAULT, 1024},
        {"brask", F, TRC_USER_BUFFER_SIZE_DEFAULT, 512},
        {"kurren", N, TRC_USER_BUFFER_SIZE_DEFAULT, 1},
        {"vexor", F, 77, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.personality);
        add_device(c.personality);
        trc_vtx_tracer_cfg cfg = request(c.mode, ANY);
        cfg.user_buffer_size = c.given;
        TracerPtr t(trc_vtx_trace_init(&cfg));
        ASSERT_NE(t, nullptr) << trc_get_err_msg();
        EXPECT_EQ(t->tracer_cfg.user_buffer_size, c.want);
        EXPECT_NE(t->event_db, nullptr);
        EXPECT_EQ(t->ts_id, t->abstract_hw->ts_id);
        EXPECT_STREQ(t->comment_chr, "");
        EXPECT_EQ(t->vtx_dev, trc_vtx_trace_get_vtx_dev_type(t.get()));
    }
}

TEST_F(TracerCreation, FailuresLeaveNothingOpen) {
    struct Case {
        const char* personality;
        const char* device;  // none: the personality's own file
        trc_trace_mode_enum mode;
        std::string message;
    } const cases[] = {
        {"gorv", "/dev/nothing_pci_cr0", U,
         "Failed to open qdt device: /dev/nothing_pci_cr0, Reason: No such file or directory"},
        {"unknown", nullptr, U, "Failed to get veltrane device id, cr-space read error"},
        // Memory mode (the Ferrox default) fails when the abstraction is
        // built: no firmware has set the buffer's address.
        {"fenn", nullptr, U,
         "Failed to initialize the kernel memory access object, Reason: Kernel buffer address wasn't initialized by "
         "FW, check FW status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.personality);
        add_device(c.personality);
        trc_vtx_tracer_cfg cfg = request(c.mode, ANY);
        if (c.device != nullptr) {
            cfg.qdt_dev = c.device;
        }
        EXPECT_EQ(trc_vtx_trace_init(&cfg), nullptr);
        EXPECT_EQ(trc_get_err_msg(), c.message);
        EXPECT_EQ(driver->open_files(), 0);
    }
    EXPECT_EQ(trc_vtx_trace_destory(nullptr), TRC_RET_OK);
}

TEST_F(TracerCreation, BridgeWhoseSlicesDisagree) {
    add_device("trelle");
    dev->poke(0x4600, 2 << 4);   // slice 0: Ethernet over InfiniBand
    dev->poke(0x24600, 4 << 4);  // slice 1: Fibre Channel over InfiniBand
    trc_vtx_tracer_cfg cfg = request(F, OBGW);
    EXPECT_EQ(trc_vtx_trace_init(&cfg), nullptr);
    EXPECT_STREQ(trc_get_err_msg(),
                 "Error while getting VQ operation mode: The two slices of the Quenta aren't configured to same "
                 "operation mode: slice[0]:vq_ethoib, slice[1]: vq_fcoib");
    EXPECT_EQ(driver->open_files(), 0);
}

TEST_F(TracerCreation, StopRequestsWriteNothing) {
    add_device("gorv");
    trc_vtx_tracer_cfg cfg = request(F, OBGW);
    TracerPtr t(trc_vtx_trace_init(&cfg));
    ASSERT_NE(t, nullptr) << trc_get_err_msg();
    dev->clear_log();
    EXPECT_EQ(trc_vtx_trace_force_stop(t.get()), TRC_RET_OK);
    EXPECT_EQ(t->stop, 1);
    EXPECT_EQ(trc_vtx_trace_stop_hw(t.get()), TRC_RET_OK);
    EXPECT_EQ(dev->total_accesses(), 0u);
    // The abstraction's waits see the tracer's flag.
    EXPECT_EQ(t->abstract_hw->stop_flag, &t->stop);
}

// ------------------------------------------------------------ configuration

class TracerStart : public TracerDevice {
protected:
    // A FIFO-mode tracer on a device of the personality, configured with
    // `cfg_text`; returns the start's result and the printed text.
    trc_return_code start(const std::string& personality, const std::string& cfg_text, int is_csv = 0) {
        return create(personality, cfg_text, is_csv) ? again() : TRC_RET_GENERAL_ERR;
    }
    // The tracer of a new device, with its configuration file, not yet
    // configured.
    bool create(const std::string& personality, const std::string& cfg_text, int is_csv = 0) {
        add_device(personality);
        path = write_cfg(cfg_text);
        trc_vtx_tracer_cfg cfg = request(F, OBGW, path.c_str());
        cfg.is_csv = is_csv;
        tracer.reset(trc_vtx_trace_init(&cfg));
        EXPECT_NE(tracer, nullptr) << trc_get_err_msg();
        return tracer != nullptr;
    }
    // Configures the same tracer once more.
    trc_return_code again() {
        testing::internal::CaptureStdout();
        trc_return_code rc = trc_vtx_trace_config_and_start_hw(tracer.get());
        printed = testing::internal::GetCapturedStdout();
        return rc;
    }
    u_int32_t word(u_int32_t addr) const { return dev->peek(addr); }

    std::string path;
    TracerPtr tracer;
    std::string printed;
};

struct FamilyCase {
    const char* personality;
    const char* family;
    uint32_t fifo;
    bool sync_bug;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.personality; }

// One device of every family (fx1 and fx3 of the Ferrox adapters).
const FamilyCase kFamilies[] = {
    {"vexor", "fx1", 256, false}, {"fenn", "fx3", 256, false}, {"kurren", "qk4", 1024, true},
    {"trelle", "vq", 1024, true}, {"gorv", "wz", 1024, false}, {"brask", "nrl", 512, false},
};

std::string family_name(const ::testing::TestParamInfo<FamilyCase>& i) { return i.param.personality; }

class FirstActivation : public TracerStart, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FirstActivation, FillsTheFifoWithSyncEvents) {
    const FamilyCase& c = GetParam();
    ASSERT_EQ(start(c.personality, std::string("OP1 ") + c.family + "\n"), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(printed, "First activation - inserting " + std::to_string(c.fifo) + " events\n");
    EXPECT_EQ(devsim::tracer_fifo_fill(*dev), c.fifo);
    const std::vector<devsim::TracerRecord> h = devsim::tracer_history(*dev);
    ASSERT_EQ(h.size(), c.fifo);
    // Each sync event is followed by the full timestamp three cycles later,
    // as the stream parser expects; the library reads them so.
    std::vector<trc_event> chunk(tracer->abstract_hw->chunk_size);
    ASSERT_EQ(trc_abstract_hw_read_fifo_chunk(tracer->abstract_hw, 0, chunk.data()), TRC_RET_OK) << trc_get_err_msg();
    for (size_t i = 0; i + 1 < chunk.size(); i += 2) {
        EXPECT_TRUE(trc_abstract_hw_is_sync_event(&chunk[i])) << i;
        EXPECT_TRUE(trc_event_is_ts(&chunk[i + 1], tracer->ts_id)) << i;
        EXPECT_EQ(trc_event_get_full_ts(&chunk[i + 1]) & 0x7f, (trc_event_get_ts(&chunk[i]) + 3u) & 0x7f) << i;
    }
    // The filters are disarmed again: later writes of the sync word are
    // not recorded.
    ASSERT_EQ(trc_abstract_hw_insert_sync_event(tracer->abstract_hw), TRC_RET_OK);
    EXPECT_EQ(devsim::tracer_history(*dev).size(), c.fifo);

    // A second start finds the FIFO full: only the families with the
    // timestamp-synchronisation weakness get a chunk of sync events.
    devsim::tracer_clear_history(*dev);
    ASSERT_EQ(again(), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(devsim::tracer_history(*dev).size(), c.sync_bug ? tracer->abstract_hw->chunk_size : 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, FirstActivation, ::testing::ValuesIn(kFamilies), family_name);

TEST_F(TracerStart, CsvModeMarksTheTracersLines) {
    ASSERT_EQ(start("vexor", "OP1 fx1\n", 1), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(printed, "#First activation - inserting 256 events\n");
}

TEST_F(TracerStart, FifoThatStaysShortFailsTheStart) {
    add_device("gorv");
    // The fill level never rises.
    dev->answer_status(0x70220, 0x3ff, 0);
    path = write_cfg("OP1 wz\n");
    trc_vtx_tracer_cfg cfg = request(F, OBGW, path.c_str());
    tracer.reset(trc_vtx_trace_init(&cfg));
    ASSERT_NE(tracer, nullptr);
    EXPECT_EQ(again(), TRC_RET_GENERAL_ERR);
    EXPECT_STREQ(trc_get_err_msg(),
                 "Failed to insert SyncEvent, Reason: Failed to insert sync event in order fill the fifo");
}

TEST_F(TracerStart, OnlyTheConfiguredEventsAreEnabled) {
    add_device("fenn");
    // Every enable and chooser bit starts set: the start must clear exactly
    // the fields of the family's events and set the configured ones.
    for (u_int32_t a : {0x81b00u, 0x81b04u, 0x81b08u, 0x81b80u}) {
        dev->poke(a, 0xffffffffu);
    }
    path = write_cfg("OP1 fx3\nOP4 PKT_RX 1\nOP4 PIPE_STAGE 3\nOP4 HEARTBEAT 0\nOP4 E00005 2\n");
    trc_vtx_tracer_cfg cfg = request(F, OBGW, path.c_str());
    tracer.reset(trc_vtx_trace_init(&cfg));
    ASSERT_NE(tracer, nullptr) << trc_get_err_msg();
    ASSERT_EQ(again(), TRC_RET_OK) << trc_get_err_msg();
    // fx3 has events 0 to 6, 9 and 11 in word 0x81b00 (bits of other events
    // stay as they were); PKT_RX (2), PIPE_STAGE (3) and the unnamed event 5
    // are on.
    EXPECT_EQ(word(0x81b00), (0xffffffffu & ~0xa7fu) | 0x2cu);
    EXPECT_EQ(word(0x81b04), (0xffffffffu & ~0x14u) | 0x4u);
    EXPECT_EQ(word(0x81b08), 0xffffffffu & ~0x10u);
    // PIPE_STAGE's chooser (bits 4-5) holds 3 - 1; CR_ACCESS's chooser
    // (bit 0) is not written while the event is off.
    EXPECT_EQ(word(0x81b80) & 0x31u, 0x21u);
}

struct EventLineCase {
    const char* name;
    std::string lines;
    int id;  // the event whose enabler is checked
    uint32_t enable, cr_cf_val;
    std::string error;  // non-empty: the start fails with it, before any write
};

void PrintTo(const EventLineCase& c, std::ostream* os) { *os << c.name; }

class EventLines : public TracerStart, public ::testing::WithParamInterface<EventLineCase> {};

TEST_P(EventLines, FollowTheChooserRules) {
    const EventLineCase& c = GetParam();
    ASSERT_TRUE(create("fenn", "OP1 fx3\n" + c.lines));
    dev->clear_log();
    const trc_return_code rc = again();
    if (!c.error.empty()) {
        EXPECT_EQ(rc, TRC_RET_GENERAL_ERR);
        EXPECT_EQ(trc_get_err_msg(), c.error);
        EXPECT_EQ(tracer_test::writes_of(dev->log()), 0u);
        return;
    }
    ASSERT_EQ(rc, TRC_RET_OK) << trc_get_err_msg();
    ASSERT_NE(tracer->events_enablers[c.id], nullptr);
    EXPECT_EQ(tracer->events_enablers[c.id]->enable, c.enable);
    EXPECT_EQ(tracer->events_enablers[c.id]->cr_cf_val, c.cr_cf_val);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventLines,
    ::testing::Values(
        EventLineCase{"number_picks_chooser_value_minus_one", "OP4 PIPE_STAGE 3\n", 3, 1, 2, ""},
        EventLineCase{"chooser_by_name", "OP4 PIPE_STAGE STAGE_B\n", 3, 1, 1, ""},
        EventLineCase{"zero_keeps_the_chooser", "OP4 PIPE_STAGE STAGE_C\nOP4 PIPE_STAGE 0\n", 3, 0, 2, ""},
        EventLineCase{"later_line_wins", "OP4 PIPE_STAGE 0\nOP4 PIPE_STAGE STAGE_A\n", 3, 1, 0, ""},
        EventLineCase{"event_without_chooser", "OP4 HEARTBEAT 3\n", 6, 1, 0, ""},
        EventLineCase{"unnamed_event_by_its_id", "OP4 E00005 1\n", 5, 1, 0, ""},
        EventLineCase{"unnamed_line_leaves_others_off", "OP4 E00005 1\n", 2, 0, 0, ""},
        EventLineCase{"unknown_chooser", "OP4 PIPE_STAGE STAGE_X\n", 3, 0, 0,
                      "Error in CFG file, in event name: PIPE_STAGE (ID: 3), Can't find CR-SPACE CF=STAGE_X"},
        EventLineCase{"unknown_event", "OP4 NOPE 1\n", 0, 0, 0,
                      "Error in CFG file, Can't find the event name: NOPE in the events DB"},
        // fx1 and fx2 only.
        EventLineCase{"event_of_another_member", "OP4 FX1_FX2_DOORBELL 1\n", 0, 0, 0,
                      "Error in CFG file, Can't find the event name: FX1_FX2_DOORBELL in the events DB"}),
    [](const ::testing::TestParamInfo<EventLineCase>& i) { return std::string(i.param.name); });

struct MismatchCase {
    const char* personality;
    const char* family;
    std::string error;  // empty: accepted
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.personality << " " << c.family; }

class FamilyCheck : public TracerStart, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(FamilyCheck, ConfigurationMustFitTheDevice) {
    const MismatchCase& c = GetParam();
    const trc_return_code rc = start(c.personality, std::string("OP1 ") + c.family + "\n");
    if (c.error.empty()) {
        EXPECT_EQ(rc, TRC_RET_OK) << trc_get_err_msg();
    } else {
        EXPECT_EQ(rc, TRC_RET_GENERAL_ERR);
        EXPECT_EQ(trc_get_err_msg(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyCheck,
    ::testing::Values(
        // Plain vq fits every bridge mode; a bridge mode fits only itself.
        MismatchCase{"trelle", "vq", ""}, MismatchCase{"trelle", "vq_serdes", ""},
        MismatchCase{"trelle", "vq_ethoib",
                     "Configuration file isn't suitable for this device: vq_serdes, it's for: vq_ethoib"},
        MismatchCase{"gorv", "fx3", "Configuration file isn't suitable for this device: wz, it's for: fx3"},
        MismatchCase{"fenn", "fx1", "Configuration file isn't suitable for this device: fx3, it's for: fx1"},
        MismatchCase{"brask", "wdl", "Configuration file isn't suitable for this device: nrl, it's for: wdl"}));

TEST_F(TracerStart, FiltersAreProgrammed) {
    ASSERT_EQ(start("gorv",
                    "OP1 wz\nOP5 CR_SPACE base_addr=0x1000, size=0x10\n"
                    "OP5 _6372737061636566696c746572303031 _62617365616464727375626669303031=0x2000, mask=3\n"
                    "OP5 QP_FILTER qpn=0x1004\n"),
              TRC_RET_OK)
        << trc_get_err_msg();
    // The CR-space filters' base addresses are byte addresses written as
    // word addresses.
    EXPECT_EQ(word(0x70500) & 0x3fffff, 0x400u);
    EXPECT_EQ(word(0x70504) & 0xffff, 0x10u);
    EXPECT_EQ(word(0x70508) & 0x3fffff, 0x800u);
    EXPECT_EQ(word(0x7050c) & 0x3fffff, 3u);
    EXPECT_EQ(word(0x70510) & 0xffffff, 0x1004u);
}

// A name the database lacks fails the start before anything is written:
// the tracer is left as it was, not active with half its filters.
TEST_F(TracerStart, FilterRefusalsWriteNothing) {
    struct Case {
        std::string line;
        std::string error;
    } const cases[] = {
        {"OP5 NOPE qpn=1\n", "Failed to set filter configurations, Reason: Given filter name: NOPE is illegal"},
        {"OP5 QP_FILTER qpn=7, bogus=2\n",
         "Failed to set filter configurations, Reason: Given subfilter: bogus in filter: QP_FILTER is illegal"},
        {"OP5 QP_FILTER qpn=7\nOP5 CR_SPACE size=1, nope=1\n",
         "Failed to set filter configurations, Reason: Given subfilter: nope in filter: CR_SPACE is illegal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(create("gorv", "OP1 wz\nOP4 PKT_RX 1\n" + c.line));
        dev->clear_log();
        EXPECT_EQ(again(), TRC_RET_GENERAL_ERR);
        EXPECT_EQ(trc_get_err_msg(), c.error);
        EXPECT_EQ(tracer_test::writes_of(dev->log()), 0u) << tracer_test::join(writes_since_clear({}));
        tracer.reset();
    }
}

// On every family exactly the configured events of enabled units reach the
// FIFO, and only while all their enable bits are set.
class EnabledEvents : public TracerStart, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(EnabledEvents, AloneReachTheFifo) {
    const FamilyCase& c = GetParam();
    ASSERT_EQ(start(c.personality, std::string("OP1 ") + c.family +
                                       "\nOP4 PKT_RX 1\nOP4 PIPE_STAGE STAGE_B\nOP4 E00005 1\nOP4 HEARTBEAT 0\n"),
              TRC_RET_OK)
        << trc_get_err_msg();
    // Units 0 and 1 may emit (families without unit enablers ignore this).
    ASSERT_EQ(trc_abstract_hw_set_unit_enablers(tracer->abstract_hw, 0x3), TRC_RET_OK);
    const bool has_units = tracer->abstract_hw->hw_layout.cluster_req_mask.addr != TRC_HW_REGISTER_UNINITIALIZED;
    devsim::tracer_clear_history(*dev);
    const std::vector<devsim::TracerStep> script = {
        {2, 0, 0x11, 5},  // PKT_RX: on
        {6, 0, 0x12, 5},  // HEARTBEAT: off
        {3, 1, 0x13, 5},  // PIPE_STAGE: on
        {4, 1, 0x14, 5},  // QP_STATE_CHANGE: never named
        {5, 0, 0x15, 5},  // the unnamed event: on
        {2, 2, 0x16, 5},  // PKT_RX from a unit that may not emit
        {0, 0, 0x17, 5},  // TIMESTAMP (fx) or no event: off
        {255, 0, 0x18, 5},
    };
    devsim::tracer_run(*dev, script);
    std::vector<u_int32_t> ids;
    for (const devsim::TracerRecord& r : devsim::tracer_history(*dev)) {
        ids.push_back(r.id);
    }
    const std::vector<u_int32_t> want =
        has_units ? std::vector<u_int32_t>{2, 3, 5} : std::vector<u_int32_t>{2, 3, 5, 2};
    EXPECT_EQ(ids, want);
    // The newest events of the FIFO are these, with their data.
    const std::vector<u_int64_t> fifo = devsim::tracer_fifo(*dev);
    const u_int32_t next = devsim::tracer_write_slot(*dev);
    for (size_t k = 0; k < want.size(); ++k) {
        const u_int64_t w = fifo[(next + fifo.size() - want.size() + k) % fifo.size()];
        EXPECT_EQ(devsim::tracer_event_id_of(*dev, w), want[k]);
    }
    // An event with two enable slots stops when one of them is cleared.
    const trc_event_entry* pkt = tracer->event_db->events[2];
    ASSERT_EQ(pkt->enable_addr_len, 2u);
    ASSERT_EQ(trc_qdt_write_register(tracer->qdt_dev, pkt->enable_addr[1], 0), TRC_RET_OK);
    devsim::tracer_clear_history(*dev);
    EXPECT_EQ(devsim::tracer_run(*dev, {{2, 0, 0x21, 5}, {3, 1, 0x22, 5}}), 1u);
    ASSERT_EQ(devsim::tracer_history(*dev).size(), 1u);
    EXPECT_EQ(devsim::tracer_history(*dev)[0].id, 3u);
}

INSTANTIATE_TEST_SUITE_P(Families, EnabledEvents, ::testing::ValuesIn(kFamilies), family_name);

// ------------------------------------------------------------ memory mode

// Buffer invalidation in memory mode, on a bridge whose host buffer is
// reached through its outbound gateway. The memory-access set-up is not
// built yet, so the test hands the abstraction a gateway handle itself.
class KernelBuffer : public TracerStart {
protected:
    static constexpr u_int64_t kBase = 0x100000;
    static constexpr u_int32_t kEvents = 3 * 8192;  // three pieces of the fill

    void SetUp() override {
        TracerStart::SetUp();
        add_device("trelle");
        path = write_cfg("OP1 vq\nOP4 PKT_RX 1\n");
        trc_vtx_tracer_cfg cfg = request(F, OBGW, path.c_str());
        tracer.reset(trc_vtx_trace_init(&cfg));
        ASSERT_NE(tracer, nullptr) << trc_get_err_msg();
        trc_abstract_hw_t* hw = tracer->abstract_hw;
        ASSERT_EQ(hma_opend(&hw->hma, tracer->qdt_dev, HMO_HCA), HME_OK);
        hw->kernel_buf_size = kEvents;
        hw->trc_base_addr = kBase;
        hw->trace_mode = M;
        tracer->tracer_cfg.trace_mode = M;
    }
    u_int8_t mem(u_int64_t off) const {
        u_int8_t b = 0;
        devsim::memory(*dev).read(kBase + off, &b, 1);
        return b;
    }
};

TEST_F(KernelBuffer, IsInvalidatedBeforeActivation) {
    ASSERT_EQ(again(), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(printed, "-I-\tInvalidating kernel buffer... (Press ^C to skip)\n-I-\tDone\n");
    EXPECT_EQ(mem(0), 0xff);
    EXPECT_EQ(mem(kEvents * 8ull - 1), 0xff);
    EXPECT_EQ(mem(kEvents * 8ull), 0x00);
    // Memory writing is open again and the limit lifted.
    EXPECT_EQ(word(0x70220) & 0x80, 0u);
    // The bridge's chunk of sync events, each with its timestamp, went
    // towards host memory, not into the FIFO.
    EXPECT_EQ(devsim::tracer_memory_events(*dev).size(), 32u);
    EXPECT_EQ(devsim::tracer_fifo_fill(*dev), 0u);
}

TEST_F(KernelBuffer, StopBeforeTheFillSkipsIt) {
    tracer->stop = 1;
    ASSERT_EQ(again(), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(printed, "-I-\tInvalidating kernel buffer... (Press ^C to skip)\n-I-\tSkipped\n");
    EXPECT_EQ(tracer->stop, 0) << "the request is used up by the skip";
    EXPECT_EQ(mem(0), 0x00);
    // The start went on: the tracer is active.
    EXPECT_EQ(word(0x70204) & 1, 1u);
}

TEST_F(KernelBuffer, StopDuringTheFillEndsItAfterThePiece) {
    // The tenth gateway command raises the stop request, inside the first
    // 64 KiB piece.
    int commands = 0;
    trc_vtx_tracer_t* t = tracer.get();
    dev->on_write(0x40600, [&commands, t](devsim::Device&, u_int32_t, u_int32_t v) {
        if ((v & 0x40000000u) != 0 && ++commands == 10) {
            t->stop = 1;
        }
        return false;
    });
    ASSERT_EQ(again(), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(printed, "-I-\tInvalidating kernel buffer... (Press ^C to skip)\n-I-\tSkipped\n");
    EXPECT_EQ(mem(64 * 1024 - 1), 0xff);
    EXPECT_EQ(mem(64 * 1024), 0x00);
}

TEST_F(KernelBuffer, FailedFillIsReported) {
    dev->fail_address(0x40600, EIO, -1);
    EXPECT_EQ(again(), TRC_RET_GENERAL_ERR);
    EXPECT_EQ(std::string(trc_get_err_msg())
                  .rfind("Failed to invalidate events buffer, Reason: Failed to invalidate "
                         "kernel buffer, error code: ",
                         0),
              0u)
        << trc_get_err_msg();
}

}  // namespace
