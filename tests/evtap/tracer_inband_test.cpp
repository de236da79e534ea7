// The tracer over an in-band device name, against the stand-in
// management-datagram library (first on LD_LIBRARY_PATH): host memory cannot
// be read through the outbound gateway of a device reached in-band.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "trc_utils.h"
#include "trc_vtx_trace.h"

namespace {

class TracerInband : public ::testing::Test {
protected:
    void SetUp() override {
        lib = dlopen("libibmad.so.5", RTLD_NOW);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto reset = reinterpret_cast<void (*)()>(dlsym(lib, "ibstub_reset"));
        auto poke = reinterpret_cast<void (*)(uint32_t, uint32_t)>(dlsym(lib, "ibstub_cr_poke"));
        ASSERT_TRUE(reset != nullptr && poke != nullptr) << "the stand-in library is not first on LD_LIBRARY_PATH";
        reset();
        poke(0xf0014, 0x00a001f5);  // a Ferrox 3 adapter
    }
    void TearDown() override {
        if (lib != nullptr) {
            dlclose(lib);
        }
    }
    static trc_vtx_tracer_cfg request(trc_trace_mode_enum mode, trc_mem_access_enum access) {
        trc_vtx_tracer_cfg c{};
        c.trace_mode = mode;
        c.mem_access = access;
        c.qdt_dev = "lid-5";
        c.user_buffer_size = TRC_USER_BUFFER_SIZE_DEFAULT;
        return c;
    }
    void* lib = nullptr;
};

TEST_F(TracerInband, MemoryModeThroughTheOutboundGatewayIsRefused) {
    struct Case {
        trc_trace_mode_enum mode;
        trc_mem_access_enum access;
    } const cases[] = {
        // The Ferrox default is memory mode through the outbound gateway.
        {TRC_TRACE_MODE_UNKNOWN, TRC_MEM_ACCESS_UNKNOWN},
        {TRC_TRACE_MODE_MEM, TRC_MEM_ACCESS_OBGW_DEV},
    };
    for (const Case& c : cases) {
        const trc_vtx_tracer_cfg cfg = request(c.mode, c.access);
        EXPECT_EQ(trc_vtx_trace_init(&cfg), nullptr);
        EXPECT_STREQ(trc_get_err_msg(), "OB GW Access is not allowed using inband device");
    }
}

TEST_F(TracerInband, OtherRoadsAreNotRefusedHere) {
    // Another memory method passes the check (and fails later, at the
    // memory set-up).
    trc_vtx_tracer_cfg cfg = request(TRC_TRACE_MODE_MEM, TRC_MEM_ACCESS_MEM_DEV);
    EXPECT_EQ(trc_vtx_trace_init(&cfg), nullptr);
    EXPECT_EQ(std::string(trc_get_err_msg()).rfind("Failed to initialize the kernel memory access object", 0), 0u)
        << trc_get_err_msg();
    cfg = request(TRC_TRACE_MODE_FIFO, TRC_MEM_ACCESS_OBGW_DEV);
    trc_vtx_tracer_t* t = trc_vtx_trace_init(&cfg);
    EXPECT_NE(t, nullptr) << trc_get_err_msg();
    trc_vtx_trace_destory(t);
}

}  // namespace
