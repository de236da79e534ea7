// A simulated device with its hardware tracer model behind the simulated
// driver, for the tracer library's tests, and the notation their write
// sequences are stated in:
//   "81a84.2:1=1"   a write of the word 0x81a84 that sets bits 2..2 to 1 and
//                   keeps every other bit of the word
//   "38044=ffffffff" a write of a whole word
// An actual write is rendered in the shape of the expected entry at the same
// position, so a wrong value, field or extra bit change shows as a diff.
#ifndef TESTS_EVTAP_TRACER_FIXTURE_H
#define TESTS_EVTAP_TRACER_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim.h"
#include "dvio.h"
#include "models/hw_tracer.h"
#include "evtap_support.h"
#include "sim_driver.h"
#include "support/mfile_ptr.h"
#include "trc_abstract_hw.h"
#include "trc_vtx_trace.h"
#include "write_confirm_regs.h"

namespace tracer_test {

struct FieldWrite {
    u_int32_t addr = 0, start = 0, len = 32, value = 0;
};

inline FieldWrite parse_write(const std::string& s) {
    FieldWrite w;
    const size_t eq = s.find('=');
    const size_t dot = s.find('.');
    w.addr = static_cast<u_int32_t>(strtoul(s.c_str(), nullptr, 16));
    if (dot != std::string::npos && dot < eq) {
        const size_t colon = s.find(':', dot);
        w.start = static_cast<u_int32_t>(strtoul(s.c_str() + dot + 1, nullptr, 10));
        w.len = static_cast<u_int32_t>(strtoul(s.c_str() + colon + 1, nullptr, 10));
    }
    w.value = static_cast<u_int32_t>(strtoul(s.c_str() + eq + 1, nullptr, 16));
    return w;
}

inline std::string format_write(u_int32_t addr, u_int32_t start, u_int32_t len, u_int32_t value) {
    char b[64];
    if (len == 32) {
        snprintf(b, sizeof b, "%x=%x", addr, value);
    } else {
        snprintf(b, sizeof b, "%x.%u:%u=%x", addr, start, len, value);
    }
    return b;
}

// The write-confirm slots of Vexor-family adapters: the transport writes
// them around every register write, so they are not the tracer's writes.
constexpr u_int32_t kConfirmSlots = devsim::write_confirm::kSlotBase;
constexpr u_int32_t kConfirmSlotsEnd = devsim::write_confirm::slot_word(devsim::write_confirm::kSlots);

// The writes of `log`, each in the shape of `expected` at its position.
inline std::vector<std::string> render_writes(const std::vector<devsim::Access>& log,
                                              const std::vector<std::string>& expected) {
    std::vector<std::string> out;
    std::map<u_int32_t, u_int32_t> last;
    for (const devsim::Access& a : log) {
        if (a.err != 0 || (a.addr >= kConfirmSlots && a.addr < kConfirmSlotsEnd)) {
            continue;
        }
        if (a.op == devsim::Op::Read) {
            last[a.addr] = a.value;
            continue;
        }
        const u_int32_t prev = last.count(a.addr) ? last[a.addr] : 0;
        last[a.addr] = a.value;
        const size_t i = out.size();
        if (i < expected.size()) {
            const FieldWrite e = parse_write(expected[i]);
            if (e.addr == a.addr && e.len < 32) {
                const u_int32_t mask = ((1u << e.len) - 1u) << e.start;
                std::string s = format_write(a.addr, e.start, e.len, (a.value & mask) >> e.start);
                if (((prev ^ a.value) & ~mask) != 0) {
                    s += " (and bits outside changed)";
                }
                out.push_back(s);
                continue;
            }
        }
        out.push_back(format_write(a.addr, 0, 32, a.value));
    }
    return out;
}

// The number of register writes in `log` (write-confirm slots aside).
inline size_t writes_of(const std::vector<devsim::Access>& log) {
    size_t n = 0;
    for (const devsim::Access& a : log) {
        if (a.op == devsim::Op::Write && !(a.addr >= kConfirmSlots && a.addr < kConfirmSlotsEnd)) {
            ++n;
        }
    }
    return n;
}

inline std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& t : v) {
        s += (s.empty() ? "" : " ") + t;
    }
    return s;
}

using test_support::MfilePtr;

struct HwDeleter {
    void operator()(trc_abstract_hw_t* hw) const { trc_abstract_hw_destroy(hw); }
};
using HwPtr = std::unique_ptr<trc_abstract_hw_t, HwDeleter>;

struct TracerDeleter {
    void operator()(trc_vtx_tracer_t* t) const { trc_vtx_trace_destory(t); }
};
using TracerPtr = std::unique_ptr<trc_vtx_tracer_t, TracerDeleter>;

// The device of a personality under "/dev/<entry>" (default
// "<personality>_pci_cr0", a PCI CR-space device).
class TracerDevice : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"DVIO_VEXOR_WA", "HMA_OB_GW"}) {
            unsetenv(v);
        }
        driver = std::make_unique<devsim::SimDriver>();
    }
    void TearDown() override {
        mf.reset();
        driver.reset();
        devices.clear();
    }

    devsim::Device* add_device(const std::string& personality, const std::string& entry = "") {
        const devsim::Personality* p = devsim::find_personality(personality);
        EXPECT_NE(p, nullptr) << personality;
        if (p == nullptr) {
            return nullptr;
        }
        devices.push_back(std::make_unique<devsim::Device>(*p));
        dev = devices.back().get();
        name = "/dev/" + (entry.empty() ? personality + "_pci_cr0" : entry);
        driver->add_file(name.substr(5), dev);
        return dev;
    }

    MfilePtr open_mfile() { return MfilePtr(mopen(name.c_str())); }

    // A hardware abstraction over a fresh handle (kept in `mf`).
    HwPtr make_hw(trc_trace_mode_enum mode = TRC_TRACE_MODE_FIFO,
                  trc_mem_access_enum access = TRC_MEM_ACCESS_OBGW_DEV) {
        mf = open_mfile();
        EXPECT_NE(mf, nullptr);
        return HwPtr(mf ? trc_abstract_hw_init(mf.get(), name.c_str(), mode, access) : nullptr);
    }

    std::string write_cfg(const std::string& text) {
        static const std::string dir = make_temp_dir("tracer_cfg");
        const std::string path = dir + "/cfg" + std::to_string(++cfg_count) + ".cfg";
        std::ofstream(path) << text;
        cfg_paths.push_back(path);
        return cfg_paths.back();
    }

    trc_vtx_tracer_cfg request(trc_trace_mode_enum mode = TRC_TRACE_MODE_UNKNOWN,
                               trc_mem_access_enum access = TRC_MEM_ACCESS_UNKNOWN, const char* cfg_path = nullptr) {
        trc_vtx_tracer_cfg c{};
        c.trace_mode = mode;
        c.mem_access = access;
        c.config_path = cfg_path;
        c.qdt_dev = name.c_str();
        c.user_buffer_size = TRC_USER_BUFFER_SIZE_DEFAULT;
        return c;
    }

    std::vector<std::string> writes_since_clear(const std::vector<std::string>& expected) const {
        return render_writes(dev->log(), expected);
    }

    std::unique_ptr<devsim::SimDriver> driver;
    std::vector<std::unique_ptr<devsim::Device>> devices;
    devsim::Device* dev = nullptr;
    std::string name;
    MfilePtr mf;
    int cfg_count = 0;
    std::vector<std::string> cfg_paths;
};

}  // namespace tracer_test

#endif
