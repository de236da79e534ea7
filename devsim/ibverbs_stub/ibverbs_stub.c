/* The stand-in RDMA verbs library: the nine entry points the tracer binds,
 * with their published signatures and structures, answered from the
 * provider the host process set (see ibverbs_stub.h). */
#include <infiniband/verbs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ibverbs_stub.h"

/* The header makes these names macros for direct callers. */
#undef ibv_get_device_list
#undef ibv_reg_mr

/* Hands out heap-allocated verbs objects and passes memory registration on to callbacks supplied
   by the host process. Objects depend on each other in a chain: a region reads its context when it
   is deregistered, so regions must go before the protection domain and the context is closed last.
   The counters in the state rise with each object created and fall with each one released, which
   lets a test see leaks. Failure flags in the same state make single steps return NULL. */
static struct ibvstub_state g_state;
static struct ibvstub_provider g_provider;
static int g_has_provider;

/* Copies the structure, so the caller's own may go out of scope, but whatever its ctx points to
   must stay valid while the provider is set. NULL detaches the provider. */
void ibvstub_set_provider(const struct ibvstub_provider* provider) {
    g_has_provider = provider != NULL;
    if (provider) g_provider = *provider;
}

struct ibvstub_state* ibvstub_state_get(void) {
    return &g_state;
}

/* Live-object counts survive the reset because objects still open will decrement them later;
   zeroing them would drive them negative. */
void ibvstub_reset(void) {
    int lists = g_state.lists, contexts = g_state.contexts, pds = g_state.pds, mrs = g_state.mrs;
    memset(&g_state, 0, sizeof g_state);
    g_state.lists = lists;
    g_state.contexts = contexts;
    g_state.pds = pds;
    g_state.mrs = mrs;
}

struct ibv_device** ibv_get_device_list(int* num_devices) {
    if (g_state.fail_list) return NULL;
    const char* names[IBVSTUB_MAX_DEVICES];
    /* Without a provider the result is an empty list, not NULL, so callers can tell "no devices"
       from a failure. */
    int n = g_has_provider ? g_provider.devices(g_provider.ctx, names, IBVSTUB_MAX_DEVICES) : 0;
    if (n < 0) n = 0;
    /* The extra zeroed entry ends the list, and ibv_free_device_list walks until it finds it. */
    struct ibv_device** list = calloc((size_t)n + 1, sizeof *list);
    if (!list) return NULL;
    for (int i = 0; i < n; ++i) {
        list[i] = calloc(1, sizeof **list);
        if (!list[i]) {
            for (int j = 0; j < i; ++j) free(list[j]);
            free(list);
            return NULL;
        }
        snprintf(list[i]->name, sizeof list[i]->name, "%s", names[i]);
        list[i]->node_type = IBV_NODE_CA;
        list[i]->transport_type = IBV_TRANSPORT_IB;
    }
    if (num_devices) *num_devices = n;
    ++g_state.lists;
    return list;
}

const char* ibv_get_device_name(struct ibv_device* device) { return device ? device->name : NULL; }

void ibv_free_device_list(struct ibv_device** list) {
    if (!list) return;
    for (struct ibv_device** p = list; *p; ++p) free(*p);
    free(list);
    --g_state.lists;
}

/* A context remembers its device's name: its pds and regions are that
 * device's. */
struct stub_context {
    /* Must stay the first member: a pointer to it is cast back to stub_context, and
       ibv_close_device frees the whole block through it. */
    struct ibv_context ctx;
    char name[IBV_SYSFS_NAME_MAX];
};

struct ibv_context* ibv_open_device(struct ibv_device* device) {
    if (!device || g_state.fail_open) return NULL;
    struct stub_context* c = calloc(1, sizeof *c);
    if (!c) return NULL;
    c->ctx.device = device;
    /* With its own copy of the name, a context can still register memory after the device list has
       been freed. */
    memcpy(c->name, device->name, sizeof c->name);
    c->name[sizeof c->name - 1] = '\0';
    ++g_state.contexts;
    return &c->ctx;
}

int ibv_close_device(struct ibv_context* context) {
    if (!context) return -1;
    free(context);
    --g_state.contexts;
    return 0;
}

struct ibv_pd* ibv_alloc_pd(struct ibv_context* context) {
    if (!context || g_state.fail_pd) return NULL;
    struct ibv_pd* pd = calloc(1, sizeof *pd);
    if (!pd) return NULL;
    pd->context = context;
    ++g_state.pds;
    return pd;
}

int ibv_dealloc_pd(struct ibv_pd* pd) {
    if (!pd) return -1;
    free(pd);
    --g_state.pds;
    return 0;
}

struct ibv_mr* ibv_reg_mr(struct ibv_pd* pd, void* addr, size_t length, int access) {
    /* Stored before the checks, so the requested access flags are visible even when the
       registration is refused. */
    g_state.last_access = access;
    if (!pd || g_state.fail_reg || !g_has_provider) return NULL;
    const struct stub_context* c = (const struct stub_context*)pd->context;
    uint32_t key = 0;
    if (g_provider.reg_mr(g_provider.ctx, c->name, addr, length, &key) != 0) return NULL;
    struct ibv_mr* mr = calloc(1, sizeof *mr);
    if (!mr) {
        /* The provider has already registered the range, so it is undone here or the key would
           leak. */
        g_provider.dereg_mr(g_provider.ctx, c->name, key);
        return NULL;
    }
    mr->context = pd->context;
    mr->pd = pd;
    mr->addr = addr;
    mr->length = length;
    /* The provider's single key serves as both local and remote key, and lkey is what identifies
       the region on release. */
    mr->lkey = key;
    mr->rkey = key;
    ++g_state.mrs;
    return mr;
}

int ibv_dereg_mr(struct ibv_mr* mr) {
    if (!mr) return -1;
    /* If the provider has been detached meanwhile, the region is still freed and counted, just not
       reported. */
    if (g_has_provider) {
        const struct stub_context* c = (const struct stub_context*)mr->context;
        g_provider.dereg_mr(g_provider.ctx, c->name, mr->lkey);
    }
    free(mr);
    --g_state.mrs;
    return 0;
}
