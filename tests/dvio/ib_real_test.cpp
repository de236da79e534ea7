// In-band open against the installed management-datagram library on a
// machine without an InfiniBand port: everything binds, the port does not
// open, and the open fails cleanly.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "dvio.h"
#include "dvio_ib.h"

namespace {

TEST(RealLibibmad, BindsEverySymbolAndFailsAtOpeningThePort) {
    void* probe = dlopen("libibmad.so.5", RTLD_NOW);
    ASSERT_NE(probe, nullptr) << dlerror();
    ASSERT_EQ(dlsym(probe, "ibstub_state_get"), nullptr) << "the stand-in library was found, not the real one";

    ibvs_mad ivm;
    memset(&ivm, 0, sizeof ivm);
    ASSERT_EQ(process_dynamic_linking(&ivm, 1), 0);
    const void* bound[] = {reinterpret_cast<void*>(ivm.mad_rpc_open_port),
                           reinterpret_cast<void*>(ivm.mad_rpc_close_port),
                           reinterpret_cast<void*>(ivm.ib_vendor_call_via),
                           reinterpret_cast<void*>(ivm.ib_resolve_portid_str_via),
                           reinterpret_cast<void*>(ivm.smp_query_via),
                           reinterpret_cast<void*>(ivm.smp_set_via),
                           reinterpret_cast<void*>(ivm.mad_rpc_set_retries),
                           reinterpret_cast<void*>(ivm.mad_rpc_set_timeout),
                           reinterpret_cast<void*>(ivm.mad_get_field),
                           reinterpret_cast<void*>(ivm.portid2str),
                           ivm.ibdebug};
    for (size_t i = 0; i < sizeof bound / sizeof bound[0]; ++i) EXPECT_NE(bound[i], nullptr) << "symbol " << i;
    dlclose(ivm.dl_handle);

    testing::internal::CaptureStdout();
    errno = 0;
    mfile* mf = mopen("lid-1");
    const int err = errno;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(mf, nullptr);
    if (mf) mclose(mf);
    // The port cannot open: the library's own errno, and none of our
    // loading or resolving messages.
    EXPECT_NE(err, 0);
    EXPECT_NE(err, EINVAL);
    EXPECT_EQ(out.find("-E- ibvsmad"), std::string::npos) << out;
    dlclose(probe);
}

}  // namespace
