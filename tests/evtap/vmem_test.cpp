// The VMEM method on a Norrel adapter: a buffer of this process registered
// with the stand-in verbs library (first on LD_LIBRARY_PATH), written by the
// simulated tracer through the region's key and read back; the set-up's
// refusals and the parking of the tracer when a step after the address
// machine's reset fails.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evtap_support.h"
#include "rdma_devices.h"
#include "tracer_fixture.h"
#include "trc_utils.h"

namespace {

using namespace tracer_test;

// Given to both the PCI function and the RDMA device; sharing the address is what ties the two
// together.
const devsim::PciAddr kAddr{0, 0x3b, 0, 0};
// Expected writes read as address.bit:width=value, or address=value for a whole word. Parking sets
// bit 31 of 0x66510 and replaces the region's key in 0x66528 with all ones.
const std::vector<std::string> kPark = {"66510.31:1=1", "66528=ffffffff"};

class Vmem : public TracerDevice {
protected:
    // The verbs library's counters and failure switches outlive a single test, so they are cleared
    // here. The check before it stops a run that would otherwise reach the host's real library.
    void SetUp() override {
        TracerDevice::SetUp();
        rdma = std::make_unique<devsim::RdmaDevices>();
        ASSERT_TRUE(rdma->ok()) << "the stand-in verbs library is not the one loaded";
        ibvstub_reset();
    }
    // Destroying the tracer writes to the device and releases verbs objects, so it must come
    // before both of those go. A test that ended early on a failed assertion relies on this order.
    void TearDown() override {
        tracer.reset();
        TracerDevice::TearDown();
        rdma.reset();
    }
    // A Norrel PCI function "brask" whose RDMA device `listed` the system
    // lists and the verbs library knows as `known`.
    void norrel(const char* listed = "vtx5_0", const char* known = "vtx5_0") {
        const devsim::Personality* p = devsim::find_personality("brask");
        devices.push_back(std::make_unique<devsim::Device>(*p));
        // The devices list owns the object; dev stays valid as the list grows because the list
        // holds pointers.
        dev = devices.back().get();
        driver->add_pci_function("brask", dev, kAddr);
        // The two names are registered separately so that a test can let the system's list and the
        // verbs library disagree, or leave either one empty.
        if (listed != nullptr) {
            driver->add_rdma_device(listed, kAddr);
        }
        if (known != nullptr) {
            rdma->add(known, dev);
        }
        name = "/dev/brask_pci_cr0";
    }
    // Overwrites the state in place, so the library goes on using the same object.
    void ibvstub_reset() { *rdma->state() = ibvstub_state{}; }

    // Declared before tracer so that, should TearDown not run, the tracer is still destroyed
    // first.
    std::unique_ptr<devsim::RdmaDevices> rdma;
    TracerPtr tracer;
};

// Goes through a whole session: set-up, start, six chunks of events read back, a saved dump parsed
// by the real program, and teardown. Each stage is compared with what the simulated device saw or
// stored, not with the tracer's own account of it.
TEST_F(Vmem, RegisteredBufferIsWrittenByTheTracerAndReadBack) {
    norrel();
    const std::string cfg_path = write_cfg("OP1 nrl\nOP4 PKT_RX 1\n");
    // A PCI CR-space device: memory mode through VMEM by default.
    trc_vtx_tracer_cfg c = request(TRC_TRACE_MODE_UNKNOWN, TRC_MEM_ACCESS_UNKNOWN, cfg_path.c_str());
    // Clears what came before, so that the writes compared below begin with the set-up.
    dev->clear_log();
    tracer.reset(trc_vtx_trace_init(&c));
    ASSERT_NE(tracer, nullptr) << trc_get_err_msg();
    EXPECT_EQ(tracer->tracer_cfg.trace_mode, TRC_TRACE_MODE_MEM);
    EXPECT_EQ(tracer->tracer_cfg.mem_access, TRC_MEM_ACCESS_VMEM);
    trc_abstract_hw_t* hw = tracer->abstract_hw;
    ASSERT_NE(hw->mr, nullptr);
    EXPECT_EQ(hw->kernel_buf_size, 0x40000u);
    // The buffer used is page aligned and lies strictly above vbuff_org, even if the raw memory
    // happened to be aligned already.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(hw->vbuff) % 4096, 0u);
    EXPECT_GT(hw->vbuff, hw->vbuff_org);
    // The same access value that the registration failure reports as mr_flags=0x1.
    EXPECT_EQ(rdma->state()->last_access, 1);
    // The address machine's reset, the region's key, 2 MiB and writing on.
    const std::map<u_int32_t, size_t> regions = rdma->regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions.begin()->second, 0x200000u);
    char key[32];
    snprintf(key, sizeof key, "66528=%x", regions.begin()->first);
    // The order matters: bit 31 of 0x66510, which parks the tracer, is cleared last, once the key
    // of the registered region is in place.
    const std::vector<std::string> setup = {"66510.0:3=4", key, "6652c.0:4=9", "66510.31:1=0"};
    std::vector<std::string> writes = writes_since_clear(setup);
    // Other writes may follow the set-up, so only the leading ones are compared. Taking the
    // minimum keeps a list that is too short from being padded with empty strings.
    writes.resize(std::min(writes.size(), setup.size()));
    EXPECT_EQ(writes, setup);

    testing::internal::CaptureStdout();
    ASSERT_EQ(trc_vtx_trace_config_and_start_hw(tracer.get()), TRC_RET_OK) << trc_get_err_msg();
    testing::internal::GetCapturedStdout();
    std::vector<u_int64_t> stored;
    // Records what the device really stored, as the reference for everything read back later. The
    // vector is captured by reference and has to outlive the scheduled bursts.
    devsim::tracer_observe(*dev, [&stored](const devsim::TracerRecord& r, bool) { stored.push_back(r.word); });
    // Six chunks, one per poll: 15 events and the timestamp that closes
    // them (the parser wants timestamps within a few chunks).
    std::vector<devsim::TracerBurst> bursts;
    for (u_int32_t k = 0; k < 6; ++k) {
        std::vector<devsim::TracerStep> steps;
        for (u_int64_t i = 0; i < 15; ++i) {
            // The payloads never repeat: chunks are 16 apart and hold 15 events, so the first runs
            // from 0x100 to 0x10E and the second starts at 0x110. A lost or swapped chunk
            // therefore shows up.
            steps.push_back({2, 0, 0x100 + 16 * k + i, 1});
        }
        bursts.push_back({2 + k, steps, 0, true});
    }
    trc_vtx_tracer_t* t = tracer.get();
    // The callback ends the collection, which would otherwise go on waiting for new events. It
    // takes a plain pointer because the fixture keeps ownership.
    devsim::tracer_schedule(*dev, devsim::PollWord::MemPtr, bursts, 4, [t]() { trc_vtx_trace_force_stop(t); });
    trc_event* events = nullptr;
    uint32_t count = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(trc_vtx_trace_start_get_all(tracer.get(), 1, &events, &count, nullptr), TRC_RET_OK) << trc_get_err_msg();
    // VMEM never reads old events.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reading new events...\n");
    // Six chunks of 15 events and one timestamp make 6*16 = 96.
    ASSERT_EQ(stored.size(), 96u);
    ASSERT_EQ(count, 96u);
    // Compared index by index, so the order must be right as well as the content.
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(trc_event_get_word(&events[i]), stored[i]) << i;
    }
    // Saved as the collector saves it, the dump parses into exactly these
    // events.
    trc_dump dump;
    ASSERT_EQ(trc_vtx_trace_fill_dump_header(tracer.get(), &dump.dump_header), TRC_RET_OK) << trc_get_err_msg();
    EXPECT_EQ(dump.dump_header.static_header.mem_mode, TRC_MEM_ACCESS_VMEM);
    // The number of events is filled in after the header call, since it is known only from the
    // collection.
    dump.dump_header.static_header.event_num = count;
    dump.events = events;
    const std::string dir = make_temp_dir("vmem");
    ASSERT_EQ(trc_dump_save_file(&dump, (dir + "/vmem.trc").c_str()), TRC_RET_OK) << trc_get_err_msg();
    // Runs inside the temporary directory, which is why the bare file name is enough.
    const ProcessResult parsed =
        run_process(EVTAP_BIN, {"--parse", "-i", "vmem.trc", "--print_raw"}, run_in(dir, "evtap"));
    ASSERT_EQ(parsed.status(), 0) << parsed.out << parsed.err;
    std::vector<u_int64_t> lines;
    // The marker is 14 characters long and is followed by 16 hex digits, one 64-bit event word.
    // The next search starts one character further on so that it does not find the same place
    // again.
    for (size_t at = parsed.out.find("Event Bytes:0x"); at != std::string::npos;
         at = parsed.out.find("Event Bytes:0x", at + 1)) {
        lines.push_back(strtoull(parsed.out.substr(at + 14, 16).c_str(), nullptr, 16));
    }
    // Every event but the closing timestamps (printed with --print_ts only).
    std::vector<u_int64_t> want;
    for (u_int64_t w : stored) {
        // Keeps the 15 events of each chunk, 6*15 = 90 words in all.
        if (devsim::tracer_event_id_of(*dev, w) == 2) {
            want.push_back(w);
        }
    }
    EXPECT_EQ(lines, want);
    // The teardown parks the tracer before the region goes.
    dev->clear_log();
    tracer.reset();
    // Bit 31 of 0x66510 is set before the key is withdrawn, so the tracer is stopped while its
    // region is still valid.
    const std::vector<std::string> teardown = {"66514.31:1=1", "66510.31:1=1", "66500.7:1=1", "66528=ffffffff"};
    EXPECT_EQ(writes_since_clear(teardown), teardown);
    const ibvstub_state* s = rdma->state();
    // Every verbs object taken by the set-up must have been given back: region, protection domain,
    // context and device list.
    EXPECT_EQ(s->mrs, 0);
    EXPECT_EQ(s->pds, 0);
    EXPECT_EQ(s->contexts, 0);
    EXPECT_EQ(s->lists, 0);
    EXPECT_TRUE(rdma->regions().empty());
}

struct RefusalCase {
    const char* name;
    const char* listed;  // RDMA device the system lists (none: no list)
    const char* known;   // and the one the verbs library has
    const char* entry;   // device file (none: the PCI function)
    // Puts the fault into the device or the verbs library just before the set-up runs.
    std::function<void(devsim::Device&, ibvstub_state&)> spoil;
    trc_return_code rc;  // of the set-up, seen through the abstraction
    std::string reason;
    // Shows how far the set-up got before it gave up; empty when it refused before touching the
    // device.
    std::vector<std::string> writes;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class VmemRefusal : public Vmem, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VmemRefusal, ReasonAndWhatWasWritten) {
    const RefusalCase& c = GetParam();
    if (c.entry != nullptr) {
        add_device("brask", c.entry);
    } else {
        norrel(c.listed, c.known);
    }
    // Runs once the device exists, so a fault can be placed on its registers.
    c.spoil(*dev, *rdma->state());
    // A record built in FIFO mode has no memory access yet: set it up here.
    HwPtr hw = make_hw(TRC_TRACE_MODE_FIFO, TRC_MEM_ACCESS_VMEM);
    ASSERT_NE(hw, nullptr) << trc_get_err_msg();
    // Cleared after the record is built, so only the writes of the memory set-up are judged.
    dev->clear_log();
    EXPECT_EQ(trc_abstract_hw_init_mem_access(hw.get(), TRC_MEM_ACCESS_VMEM), c.rc);
    // The text comes without the "Failed to initialize the kernel memory access object" prefix,
    // which is added when the set-up runs as part of creating the record.
    EXPECT_EQ(trc_get_err_msg(), c.reason);
    EXPECT_EQ(writes_since_clear(c.writes), c.writes);
    // What the set-up acquired, the destruction releases.
    hw.reset();
    EXPECT_EQ(rdma->state()->contexts, 0);
    EXPECT_EQ(rdma->state()->pds, 0);
    EXPECT_EQ(rdma->state()->lists, 0);
}

const auto kNothing = [](devsim::Device&, ibvstub_state&) {};
// The first write of the set-up. A row that expects it got past the checks on the device and on
// the RDMA name.
const std::vector<std::string> kReset = {"66510.0:3=4"};

// Works on a copy, so kReset stays as it is for the other rows.
std::vector<std::string> reset_then(std::vector<std::string> more) {
    std::vector<std::string> v = kReset;
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// The rows follow the order of the set-up steps. The first three fail before any register is
// written; the name in the third has 17 characters against a limit of 15. Next comes the address
// machine's reset, then the library's list, the search by name, the open, the protection domain
// and the registration. Moving a step in the set-up changes which writes its row must expect.
INSTANTIATE_TEST_SUITE_P(
    Cases, VmemRefusal,
    ::testing::Values(
        RefusalCase{"not_a_pci_device",
                    nullptr,
                    nullptr,
                    "mif0",
                    kNothing,
                    TRC_RET_DEV_ERR,
                    "Given qdt device isn't pci, can't work in VMEM mode",
                    {}},
        RefusalCase{"no_rdma_device",
                    nullptr,
                    nullptr,
                    nullptr,
                    kNothing,
                    TRC_RET_DEV_ERR,
                    "Can't find ib device attached to the given qdt device",
                    {}},
        RefusalCase{"name_too_long",
                    "vtx5_0123456789ab",
                    nullptr,
                    nullptr,
                    kNothing,
                    TRC_RET_DEV_ERR,
                    "IB device name vtx5_0123456789ab is longer than 15 characters",
                    {}},
        RefusalCase{"address_machine_stuck", "vtx5_0", "vtx5_0", nullptr,
                    [](devsim::Device& d, ibvstub_state&) { d.answer_status(0x66510, 0x3, 0x3); }, TRC_RET_MEM_ERR,
                    "HW-Tracer is stuck, maybe due to brutal evtap exit!!!!!\n", reset_then(kPark)},
        RefusalCase{"no_device_list", "vtx5_0", "vtx5_0", nullptr,
                    [](devsim::Device&, ibvstub_state& s) { s.fail_list = 1; }, TRC_RET_MEM_ERR,
                    "failed to get IB devices list, consider running in \"FIFO\" mode\n", reset_then(kPark)},
        RefusalCase{"no_devices", "vtx5_0", nullptr, nullptr, kNothing, TRC_RET_MEM_ERR,
                    "found 0 ib device(s), consider running in \"FIFO\" mode\n", reset_then(kPark)},
        RefusalCase{"other_device", "vtx5_0", "vtx5_1", nullptr, kNothing, TRC_RET_MEM_ERR,
                    "IB device vtx5_0 wasn't found, consider running in \"FIFO\" mode\n", reset_then(kPark)},
        RefusalCase{"device_does_not_open", "vtx5_0", "vtx5_0", nullptr,
                    [](devsim::Device&, ibvstub_state& s) { s.fail_open = 1; }, TRC_RET_INVALID_OBJ_ERR,
                    "failed to open ib device vtx5_0\n", kReset},
        RefusalCase{"no_protection_domain", "vtx5_0", "vtx5_0", nullptr,
                    [](devsim::Device&, ibvstub_state& s) { s.fail_pd = 1; }, TRC_RET_INVALID_OBJ_ERR,
                    "ibv_alloc_pd failed\n", kReset},
        RefusalCase{"registration_fails", "vtx5_0", "vtx5_0", nullptr,
                    [](devsim::Device&, ibvstub_state& s) { s.fail_reg = 1; }, TRC_RET_MEM_ERR,
                    "ibv_reg_mr failed with mr_flags=0x1\n", reset_then(kPark)}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// The refusal names the device's family, "wz", and reaches the caller with the prefix of the
// record's creation in front.
TEST_F(Vmem, OtherFamiliesAreRefusedBeforeTheDevice) {
    add_device("gorv");
    dev->clear_log();
    HwPtr hw = make_hw(TRC_TRACE_MODE_MEM, TRC_MEM_ACCESS_VMEM);
    EXPECT_EQ(hw, nullptr);
    EXPECT_STREQ(trc_get_err_msg(),
                 "Failed to initialize the kernel memory access object, Reason: Memory Access VMEM isn't supported in: "
                 "wz");
}

// The system's own verbs library on a host without RDMA devices: run
// without the stand-in on the library path.
TEST(VmemSystemLibrary, NoDeviceEndsTheSetUp) {
    void* lib = dlopen("libibverbs.so.1", RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    if (dlsym(lib, "ibvstub_set_provider") != nullptr) {
        dlclose(lib);
        GTEST_SKIP() << "the stand-in is the library loaded here";
    }
    // What the library answers here decides which text is due.
    using list_fn = void** (*)(int*);
    using free_fn = void (*)(void**);
    auto get_list = reinterpret_cast<list_fn>(dlsym(lib, "ibv_get_device_list"));
    auto free_list = reinterpret_cast<free_fn>(dlsym(lib, "ibv_free_device_list"));
    ASSERT_NE(get_list, nullptr);
    // Starts at -1 so that a count the library never stored is not mistaken for an empty list.
    int n = -1;
    void** list = get_list(&n);
    if (list != nullptr) {
        free_list(list);
    }
    dlclose(lib);
    // With real devices present neither of the two expected texts would apply.
    if (list != nullptr && n != 0) {
        GTEST_SKIP() << "this host has RDMA devices";
    }
    // The PCI function and the RDMA name are simulated so that the set-up gets past its own checks
    // and reaches the system library.
    devsim::SimDriver driver;
    devsim::Device dev(*devsim::find_personality("brask"));
    driver.add_pci_function("brask", &dev, kAddr);
    driver.add_rdma_device("vtx5_0", kAddr);
    mfile* mf = mopen("/dev/brask_pci_cr0");
    ASSERT_NE(mf, nullptr);
    trc_abstract_hw_t* hw = trc_abstract_hw_init(mf, "/dev/brask_pci_cr0", TRC_TRACE_MODE_MEM, TRC_MEM_ACCESS_VMEM);
    EXPECT_EQ(hw, nullptr);
    // The library may answer a host without devices with no list or with an empty one, and the
    // set-up reports the two differently.
    const std::string want = list == nullptr ? "failed to get IB devices list, consider running in \"FIFO\" mode\n"
                                             : "found 0 ib device(s), consider running in \"FIFO\" mode\n";
    EXPECT_EQ(trc_get_err_msg(), "Failed to initialize the kernel memory access object, Reason: " + want);
    // Matters when the expectation above fails and a record was created after all. It goes before
    // the device handle it was built on.
    trc_abstract_hw_destroy(hw);
    mclose(mf);
}

}  // namespace
