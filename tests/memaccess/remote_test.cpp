// The gateways through the simulated adapter's remote server over
// loopback: the same requests as in process, the same device answers.
#include <string.h>

#include <memory>

#include "devsim.h"
#include "dvio.h"
#include "gw_fixture.h"
#include "qpcaccess.h"
#include "support/loopback_server.h"

namespace {

// The test keeps its own pointer to the device the server exposes, so it can prepare and inspect
// device state directly while the requests travel through mf.
class RemoteGwTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev = std::make_shared<devsim::Device>(*devsim::find_personality("lomar"));
        server.add_device("lomar", dev);
        ASSERT_EQ(server.start(), 0) << server.error();
        // The server has to be running before this, because mopen connects to the name it hands
        // out.
        mf = mopen(server.device_name("lomar").c_str());
        ASSERT_NE(mf, nullptr);
    }
    // The client side closes first, while the server is still there to answer it.
    void TearDown() override {
        if (mf) mclose(mf);
        server.stop();
    }
    test_support::LoopbackServer server;
    std::shared_ptr<devsim::Device> dev;
    mfile* mf = nullptr;
};

TEST_F(RemoteGwTest, MemoryAndContextsOverLoopback) {
    HcaMemAccess* hma = nullptr;
    ASSERT_EQ(hma_opend(&hma, mf, HMO_HCA), HME_OK);
    std::vector<u_int8_t> bytes(1300);
    // 31 is odd, so the pattern repeats only every 256 bytes, and a block misplaced by a smaller
    // distance would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u_int8_t>(i * 31);
    ASSERT_EQ(hma_write(hma, 0x88000, bytes.size(), bytes.data()), HME_OK);
    std::vector<u_int8_t> got(bytes.size());
    ASSERT_EQ(hma_read(hma, 0x88000, got.size(), got.data()), HME_OK);
    EXPECT_EQ(got, bytes);
    std::vector<u_int8_t> mem(bytes.size());
    // Read straight from the device, past the server: the comparison above would also pass if
    // write and read shared the same address error.
    devsim::memory(*dev).read(0x88000, mem.data(), mem.size());
    EXPECT_EQ(mem, bytes);
    EXPECT_EQ(hma_close(hma), HME_OK);

    QpcAccess* qpc = nullptr;
    ASSERT_EQ(qpc_opend(&qpc, mf), HQE_OK);
    devsim::QpcRecord& r = devsim::qpc_record(*dev, 0x34800, QCmp, 17);
    for (u_int32_t k = 0; k < 32; ++k) r[k] = 0xC0DE0000u + k;
    u_int32_t data[32] = {0};
    ASSERT_EQ(qpc_get_context(qpc, 17, data, QCmp), HQE_OK);
    // The word order is reversed as in process: data[0] is 0xC0DE001F, record word 31.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(data[i], 0xC0DE0000u + 31 - i) << i;
    EXPECT_EQ(qpc_close(qpc), HQE_OK);
}

}  // namespace
