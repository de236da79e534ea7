/*
 * Connects simulated devices to the verbs library loaded at run time. The constructor registers
 * three static callbacks with this object as their context. Each callback casts the context back
 * and works on devices_, matching by name to register or deregister a region.
 */
#include "rdma_devices.h"

#include <dlfcn.h>

#include "models/hw_tracer.h"

namespace devsim {

RdmaDevices::RdmaDevices() {
    lib_ = dlopen("libibverbs.so.1", RTLD_NOW);
    if (!lib_) return;
    set_provider_ = reinterpret_cast<ibvstub_set_provider_fn>(dlsym(lib_, "ibvstub_set_provider"));
    auto get_state = reinterpret_cast<ibvstub_state_get_fn>(dlsym(lib_, "ibvstub_state_get"));
    if (!set_provider_ || !get_state) return;
    state_ = get_state();
    ibvstub_provider p{this, devices, reg_mr, dereg_mr};
    set_provider_(&p);
}

RdmaDevices::~RdmaDevices() {
    // Must precede dlclose: set_provider_ points into the library, and the callbacks' context is
    // this object.
    if (set_provider_) set_provider_(nullptr);
    if (lib_) dlclose(lib_);
}

void RdmaDevices::add(const std::string& name, Device* dev) { devices_.emplace_back(name, dev); }

int RdmaDevices::devices(void* ctx, const char** names, int max) {
    auto* self = static_cast<RdmaDevices*>(ctx);
    int n = 0;
    for (const auto& d : self->devices_) {
        if (n == max) break;
        names[n++] = d.first.c_str();
    }
    return n;
}

int RdmaDevices::reg_mr(void* ctx, const char* name, void* addr, size_t len, u_int32_t* lkey) {
    auto* self = static_cast<RdmaDevices*>(ctx);
    for (const auto& d : self->devices_) {
        if (d.first != name) continue;
        // One counter serves all devices: the first two regions get 0x5a100 and 0x5a101, whichever
        // device they name, and deregistering returns no key.
        const u_int32_t key = self->next_key_++;
        tracer_add_host_buffer(*d.second, key, addr, len);
        self->lengths_[key] = len;
        *lkey = key;
        return 0;
    }
    // Unknown name: *lkey is left unwritten and no key is consumed.
    return -1;
}

void RdmaDevices::dereg_mr(void* ctx, const char* name, u_int32_t lkey) {
    auto* self = static_cast<RdmaDevices*>(ctx);
    for (const auto& d : self->devices_) {
        if (d.first == name) tracer_remove_host_buffer(*d.second, lkey);
    }
    self->lengths_.erase(lkey);
}

}  // namespace devsim
