/* Control of the stand-in RDMA verbs library: the process that loaded it
 * (by the same file name the tracer does) hands it a provider of devices
 * through `ibvstub_set_provider`, so a registered memory region reaches the
 * simulated device in this process. Without a provider the stand-in has no
 * device. Knobs make single steps fail; counters tell what is still open. */
#ifndef DEVSIM_IBVERBS_STUB_H
#define DEVSIM_IBVERBS_STUB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ibvstub_provider {
    void* ctx;
    /* Names of the devices, at most `max` of them; returns their number. */
    int (*devices)(void* ctx, const char** names, int max);
    /* Registers [addr, addr + len) with device `name`: 0 and its key, or -1. */
    int (*reg_mr)(void* ctx, const char* name, void* addr, size_t len, uint32_t* lkey);
    void (*dereg_mr)(void* ctx, const char* name, uint32_t lkey);
};

enum { IBVSTUB_MAX_DEVICES = 8 };

struct ibvstub_state {
    /* Knobs (ibvstub_reset clears them). */
    int fail_list; /* ibv_get_device_list answers none */
    int fail_open; /* ibv_open_device fails */
    int fail_pd;   /* ibv_alloc_pd fails */
    int fail_reg;  /* ibv_reg_mr fails */
    /* What is held now, and the flags of the last registration. */
    int lists, contexts, pds, mrs;
    int last_access;
};

typedef void (*ibvstub_set_provider_fn)(const struct ibvstub_provider* provider);
typedef struct ibvstub_state* (*ibvstub_state_get_fn)(void);

void ibvstub_set_provider(const struct ibvstub_provider* provider);
struct ibvstub_state* ibvstub_state_get(void);
void ibvstub_reset(void);

#ifdef __cplusplus
}
#endif

#endif
