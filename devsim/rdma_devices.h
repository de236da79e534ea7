// The simulated RDMA devices of this process, served through the stand-in
// verbs library (ibverbs_stub/): while an RdmaDevices lives, the stand-in
// lists its devices, and a memory region registered with one of them
// becomes a host buffer of that device's tracer (the nrl tracer writes into
// it when tracer_key holds the region's key). The stand-in must be the
// "libibverbs.so.1" the loader finds (tests put its folder first on
// LD_LIBRARY_PATH); otherwise ok() is false and nothing is served.
#ifndef DEVSIM_RDMA_DEVICES_H
#define DEVSIM_RDMA_DEVICES_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "devsim.h"
#include "ibverbs_stub.h"

namespace devsim {

class RdmaDevices {
public:
    RdmaDevices();
    ~RdmaDevices();
    RdmaDevices(const RdmaDevices&) = delete;
    RdmaDevices& operator=(const RdmaDevices&) = delete;

    bool ok() const { return state_ != nullptr; }
    // The device `name` reaches `dev` (which must outlive this object).
    void add(const std::string& name, Device* dev);
    // The stand-in's knobs and counters (none when !ok()).
    ibvstub_state* state() const { return state_; }
    // Regions registered now: key to length.
    std::map<u_int32_t, size_t> regions() const { return lengths_; }

private:
    static int devices(void* ctx, const char** names, int max);
    static int reg_mr(void* ctx, const char* name, void* addr, size_t len, u_int32_t* lkey);
    static void dereg_mr(void* ctx, const char* name, u_int32_t lkey);

    void* lib_ = nullptr;
    ibvstub_set_provider_fn set_provider_ = nullptr;
    ibvstub_state* state_ = nullptr;
    std::vector<std::pair<std::string, Device*>> devices_;
    std::map<u_int32_t, size_t> lengths_;
    u_int32_t next_key_ = 0x5a100;
};

}  // namespace devsim

#endif
