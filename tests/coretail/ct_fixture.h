// A coretail run in process: the simulated driver with a Ferrox device
// whose firmware trace side the test fills (devsim's fw_trace model), the
// program's output captured, and its waits recorded instead of slept.
#ifndef TESTS_CORETAIL_CT_FIXTURE_H
#define TESTS_CORETAIL_CT_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "coretail.h"
#include "devsim.h"
#include "dvio_os.h"
#include "models/fw_trace.h"
#include "models/memory_models.h"
#include "support/argv.h"
#include "support/capture.h"
#include "support/sim_devices.h"
#include "xtrace.h"

class CtFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"HMA_OB_GW", "DVIO_VEXOR_WA"}) unsetenv(v);
        ct_reset();
        out.reset();
        err.reset();
        ct.out = out.file();
        ct.err = err.file();
        ct.out_is_tty = false;
        ct.sleep_us = &CtFixture::record_sleep;
        sleeps().clear();
        xtrace_init(false);
    }
    void TearDown() override {
        if (ct.map_addr) dvio_os().munmap(ct.map_addr, ct.map_len);
        if (ct.f_mem >= 0) dvio_os().close(ct.f_mem);
        if (ct.g_hma) hma_close(ct.g_hma);
        if (ct.mf_cr) mclose(ct.mf_cr);
        ct_reset();
        host.reset();
        received_signal = 0;
    }

    // A device of this personality at "/dev/<entry>".
    devsim::Device& add_device(const std::string& personality, const std::string& entry = "fenn_pci_cr0") {
        dev = sim.add_file(personality, entry);
        cr_dev = "/dev/" + entry;
        return *dev;
    }
    devsim::FwTrace& fw() { return devsim::FwTrace::of(*dev); }
    // An enabled firmware with one processor's ring.
    devsim::FwRing& add_ring(const devsim::FwLayout& l) {
        fw().set_gmon(devsim::fwregs::kGmonEnabled);
        return fw().setup(l);
    }
    // The host memory behind "/dev/mem" (and `also`), for the mapping mode.
    void add_host_memory(u_int64_t size, const std::string& also = "") {
        host = std::make_unique<devsim::HostMemoryFile>(*dev, size);
        ASSERT_TRUE(host->ok());
        if (!also.empty()) host->serve_path(also);
    }

    // The program from its command line (after the descriptors and the
    // output are in order); returns the exit status.
    int run(const std::vector<std::string>& args) {
        argv_ = std::make_unique<test_support::Argv>("coretail", args);
        return coretail_run(argv_->argc(), argv_->argv());
    }
    // The lines of the output after the header (version, firmware version,
    // empty line).
    std::string body() {
        const std::string t = out.text();
        const size_t at = t.find("\n\n");
        return at == std::string::npos ? t : t.substr(at + 2);
    }

    static std::vector<unsigned long>& sleeps() {
        static std::vector<unsigned long> s;
        return s;
    }
    static void record_sleep(unsigned long usec) { sleeps().push_back(usec); }

    test_support::SimDevices sim;
    devsim::Device* dev = nullptr;
    std::unique_ptr<devsim::HostMemoryFile> host;  // goes before the driver
    std::string cr_dev;
    test_support::MemStream out, err;

private:
    std::unique_ptr<test_support::Argv> argv_;  // the configuration points into it
};

// A 16-slot ring of processor sx0 in a 5 MiB firmware, its format texts
// from firmware offset 0x180000 on.
inline devsim::FwLayout small_layout() {
    return devsim::FwLayout::of("sx0", 0x500000, 0x20000000, 0x20100000, 0x100000, 0x200);
}

#endif
