// A simulated device behind the simulated driver, opened as an mfile, with
// helpers that turn the access log of one register block into a compact
// list of tokens:
//   "R200x3"        three back-to-back reads of block offset 0x200
//   "W228"          a write of offset 0x228
//   "W200=c2000000" a write of the control word with its value
//   "BR:64"         64 bytes of consecutive data-window reads (W: writes)
#ifndef TESTS_MEMACCESS_GW_FIXTURE_H
#define TESTS_MEMACCESS_GW_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "devsim.h"
#include "dvio.h"
#include "memaccess.h"
#include "models/memory_models.h"
#include "support/sim_devices.h"

inline std::string hex(u_int32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return b;
}

// Tokens of the accesses to [base, base + span), in order. Offsets below
// `window_end` are the data window; `ctl` is the control word's offset.
inline std::vector<std::string> block_tokens(const std::vector<devsim::Access>& log, u_int32_t base, u_int32_t span,
                                             u_int32_t window_start, u_int32_t window_end, u_int32_t ctl) {
    std::vector<std::string> out;
    std::string run_kind;
    u_int64_t run = 0;
    auto flush = [&]() {
        if (run_kind == "R") out.push_back("R" + hex(ctl) + "x" + std::to_string(run));
        if (run_kind == "BR" || run_kind == "BW") out.push_back(run_kind + ":" + std::to_string(run));
        run_kind.clear();
        run = 0;
    };
    for (const devsim::Access& a : log) {
        if (a.addr < base || a.addr >= base + span) continue;
        const u_int32_t off = a.addr - base;
        const bool read = a.op == devsim::Op::Read;
        std::string kind;
        if (off >= window_start && off < window_end) {
            kind = read ? "BR" : "BW";
        } else if (off == ctl && read) {
            kind = "R";
        }
        if (!kind.empty()) {
            if (kind != run_kind) flush();
            run_kind = kind;
            run += kind == "R" ? 1 : 4;
            continue;
        }
        flush();
        if (read) {
            out.push_back("R" + hex(off));
        } else if (off == ctl) {
            out.push_back("W" + hex(off) + "=" + hex(a.value));
        } else {
            out.push_back("W" + hex(off));
        }
    }
    flush();
    return out;
}

inline std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& t : v) s += (s.empty() ? "" : " ") + t;
    return s;
}

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"HMA_OB_GW", "HMA_QPC_GW", "DVIO_VEXOR_WA"}) unsetenv(v);
        driver = &sim.driver();
    }
    void TearDown() override {
        if (hma) hma_close(hma);
        hma = nullptr;
        if (mf) mclose(mf);
        mf = nullptr;
        host.reset();
        for (const char* v : {"HMA_OB_GW", "HMA_QPC_GW"}) unsetenv(v);
    }
    // Opens a device of this personality as an mfile.
    void open_device(const std::string& personality) {
        dev = sim.add_file(personality);
        ASSERT_NE(dev, nullptr) << personality;
        mf = mopen(("/dev/" + personality + "_pci_cr0").c_str());
        ASSERT_NE(mf, nullptr);
    }
    // ...and a memory-gateway handle on it.
    void open_hma(const std::string& personality, HmaOpenOpt mode = HMO_HCA) {
        open_device(personality);
        ASSERT_EQ(hma_opend(&hma, mf, mode), HME_OK);
        dev->clear_log();
    }
    void add_host_memory(u_int64_t size) {
        host = std::make_unique<devsim::HostMemoryFile>(*dev, size);
        ASSERT_TRUE(host->ok());
    }
    std::vector<std::string> ob_tokens(u_int32_t base) const {
        return block_tokens(dev->log(), base, 0x230, 0, 0x200, 0x200);
    }
    // Reads of `addr` after the last write of `value` to it.
    u_int64_t reads_after_write(u_int32_t addr, u_int32_t value_mask) const {
        auto log = dev->log();
        size_t start = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].op == devsim::Op::Write && log[i].addr == addr && (log[i].value & value_mask) == value_mask) {
                start = i + 1;
            }
        }
        u_int64_t n = 0;
        for (size_t i = start; i < log.size(); ++i) {
            if (log[i].op == devsim::Op::Read && log[i].addr == addr) ++n;
        }
        return n;
    }
    const devsim::Access* last_access() const {
        static devsim::Access a;
        auto log = dev->log();
        if (log.empty()) return nullptr;
        a = log.back();
        return &a;
    }

    test_support::SimDevices sim;
    devsim::SimDriver* driver = nullptr;
    devsim::Device* dev = nullptr;
    std::unique_ptr<devsim::HostMemoryFile> host;  // goes before the driver
    mfile* mf = nullptr;
    HcaMemAccess* hma = nullptr;
};

#endif
