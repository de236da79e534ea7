/* The stand-in management-datagram library: the entry points the access
 * library binds, with their real signatures, answering from a simulated
 * device. Environment (for cases where the test cannot hold the library
 * open): IBSTUB_FAIL=open|resolve makes that step fail, IBSTUB_TRACE=file
 * appends the name of every call to the file. */
#include <errno.h>
#include <infiniband/mad.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ibmad_stub.h"

/* Answers management datagrams out of one global state block, which holds the settings a test
   makes, the record of calls and a small register space. An entry point first records its call,
   then checks the failure settings, then answers in the caller's own buffer or returns NULL for
   "no answer". Vendor calls and SMPs differ in their limits and count fields but share cr_access
   for register requests. Nothing here takes a lock, so calls from several threads need outside
   ordering. */
int ibdebug;

static struct ibstub_state g_state;
static int g_port_object;
static char g_portid_text[160];

/* Clears everything, including the recorded calls and the register space, and not just the
   settings. */
static void defaults(void) {
    memset(&g_state, 0, sizeof g_state);
    g_state.node_vendor_id = 0x1eef;
    g_state.node_device_id = 0x1234;
}

/* Runs when the library is loaded, so the defaults hold even for a process that never calls
   ibstub_reset. */
__attribute__((constructor)) static void stub_init(void) { defaults(); }

/* Hands out the live block, not a snapshot. Its address stays the same across ibstub_reset, so a
   test can keep the pointer. */
struct ibstub_state* ibstub_state_get(void) {
    return &g_state;
}
void ibstub_reset(void) { defaults(); }

/* The product wraps at 2^32, a multiple of the 8192 slots, so the wrap does not alter the result.
   Address 4 lands in slot 1732 and address 8 in slot 3464. Addresses 0x2000 apart share a slot and
   are separated by probing. */
static unsigned slot_of(uint32_t addr) { return (addr * 2654435761u) % IBSTUB_CR_SLOTS; }

/* Linear probing from the hashed slot. The first unused slot proves the address absent, which
   holds because entries are never removed singly. An address not yet written reads as 0. */
uint32_t ibstub_cr_peek(uint32_t addr) {
    unsigned s = slot_of(addr);
    for (unsigned i = 0; i < IBSTUB_CR_SLOTS; ++i, s = (s + 1) % IBSTUB_CR_SLOTS) {
        if (!g_state.cr_used[s]) return 0;
        if (g_state.cr_addr[s] == addr) return g_state.cr_val[s];
    }
    return 0;
}

/* Updates the entry for the address or claims the first unused slot on the same probe path that
   ibstub_cr_peek follows. Once all slots are taken, known addresses can still be updated but a new
   one is dropped silently. */
void ibstub_cr_poke(uint32_t addr, uint32_t value) {
    unsigned s = slot_of(addr);
    for (unsigned i = 0; i < IBSTUB_CR_SLOTS; ++i, s = (s + 1) % IBSTUB_CR_SLOTS) {
        if (!g_state.cr_used[s] || g_state.cr_addr[s] == addr) {
            g_state.cr_used[s] = 1;
            g_state.cr_addr[s] = addr;
            g_state.cr_val[s] = value;
            return;
        }
    }
}

/* Opening and closing the file for each line gets every name out at once, even if the process
   later dies. A file that cannot be opened is ignored. */
static void trace(const char* fn) {
    const char* path = getenv("IBSTUB_TRACE");
    if (!path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", fn);
    fclose(f);
}

static int env_fails(const char* step) {
    const char* v = getenv("IBSTUB_FAIL");
    return v && strcmp(v, step) == 0;
}

/* Returns the new entry so the caller can add its own fields, or NULL once the table is full; the
   trace line is written in both cases. The data is copied before the answer overwrites the buffer,
   and is cut at IBSTUB_DATA bytes. A destination with lid 0 counts as a directed route. */
static struct ibstub_call* record(int fn, const ib_portid_t* portid, const void* data, size_t len) {
    trace(fn == IBSTUB_OPEN_PORT     ? "mad_rpc_open_port"
          : fn == IBSTUB_CLOSE_PORT  ? "mad_rpc_close_port"
          : fn == IBSTUB_VENDOR_CALL ? "ib_vendor_call_via"
          : fn == IBSTUB_RESOLVE     ? "ib_resolve_portid_str_via"
          : fn == IBSTUB_SMP_QUERY   ? "smp_query_via"
          : fn == IBSTUB_SMP_SET     ? "smp_set_via"
                                     : "other");
    if (g_state.ncalls >= IBSTUB_MAX_CALLS) return NULL;
    struct ibstub_call* c = &g_state.calls[g_state.ncalls++];
    memset(c, 0, sizeof *c);
    c->fn = fn;
    if (portid) {
        c->lid = portid->lid;
        c->drpath = portid->lid == 0;
        c->sl = portid->sl;
    }
    if (data && len) memcpy(c->data, data, len > IBSTUB_DATA ? IBSTUB_DATA : len);
    return c;
}

static uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

/* One CR request: key check, then the dwords at byte 8 on. */
static int cr_access(uint8_t* data, unsigned method, unsigned mod, unsigned count, unsigned max) {
    /* The first eight bytes carry the key, high dword first. A wrong key is refused before
       cr_fail_next is looked at, so it does not use up one of the requested failures. */
    uint64_t key = (uint64_t)be32(data) << 32 | be32(data + 4);
    if (key != g_state.vkey) return -1;
    if (g_state.cr_fail_next > 0) {
        --g_state.cr_fail_next;
        return -1;
    }
    /* The callers' limits match their buffers: 8 + 56 * 4 = 232 bytes for a vendor call and 8 + 14
       * 4 = 64 for an SMP. */
    if (count > max) return -1;
    /* The top byte of the modifier supplies address bits 16 to 23 and the low half bits 0 to 15;
       the bits between carry the count. A modifier of 0x12083456 thus means 8 dwords from address
       0x123456. */
    uint32_t addr = ((mod >> 24) & 0xff) << 16 | (mod & 0xffff);
    for (unsigned i = 0; i < count; ++i) {
        if (method == 1) {
            put32(data + 8 + 4 * i, ibstub_cr_peek(addr + 4 * i));
        } else {
            ibstub_cr_poke(addr + 4 * i, be32(data + 8 + 4 * i));
            /* The register already holds the new value; only the answer is zeroed. */
            if (g_state.set_answer_zero) put32(data + 8 + 4 * i, 0);
        }
    }
    return 0;
}

struct ibmad_port* mad_rpc_open_port(char* dev_name, int dev_port, int* mgmt_classes, int num_classes) {
    record(IBSTUB_OPEN_PORT, NULL, NULL, 0);
    /* Counts attempts, so an open that fails below is included. */
    ++g_state.opens;
    /* Kept apart because the recorded name is an empty string both for NULL and for "". */
    g_state.open_dev_null = dev_name == NULL;
    snprintf(g_state.open_dev, sizeof g_state.open_dev, "%s", dev_name ? dev_name : "");
    g_state.open_port = dev_port;
    g_state.open_nclasses = num_classes;
    /* At most eight classes are stored, while open_nclasses keeps the number the caller gave. */
    for (int i = 0; i < num_classes && i < 8; ++i) g_state.open_classes[i] = mgmt_classes[i];
    if (g_state.open_fails || env_fails("open")) {
        /* An errno chosen through the state wins over the environment, which gives ENODEV. */
        errno = g_state.open_fails ? g_state.open_fails : ENODEV;
        return NULL;
    }
    /* The address of a private object serves as an opaque handle. Closing counts only when this
       same handle comes back. */
    return (struct ibmad_port*)&g_port_object;
}

void mad_rpc_close_port(struct ibmad_port* srcport) {
    record(IBSTUB_CLOSE_PORT, NULL, NULL, 0);
    if (srcport == (struct ibmad_port*)&g_port_object) ++g_state.closes;
}

void mad_rpc_set_retries(struct ibmad_port* port, int retries) {
    (void)port;
    record(IBSTUB_SET_RETRIES, NULL, NULL, 0);
    g_state.retries = retries;
}

void mad_rpc_set_timeout(struct ibmad_port* port, int timeout) {
    (void)port;
    record(IBSTUB_SET_TIMEOUT, NULL, NULL, 0);
    g_state.timeout = timeout;
}

int ib_resolve_portid_str_via(ib_portid_t* portid, char* addr_str, enum MAD_DEST dest, ib_portid_t* sm_id,
                              const struct ibmad_port* srcport) {
    (void)sm_id;
    (void)srcport;
    record(IBSTUB_RESOLVE, NULL, NULL, 0);
    snprintf(g_state.resolved, sizeof g_state.resolved, "%s", addr_str ? addr_str : "");
    g_state.resolved_dest = dest;
    if (!portid || !addr_str || g_state.resolve_fails || env_fails("resolve")) return -1;
    memset(portid, 0, sizeof *portid);
    char* end = NULL;
    if (dest == IB_DEST_LID) {
        /* Base 0 accepts decimal and hex. Zero is refused, which keeps a resolved LID distinct
           from the lid 0 of a directed route. */
        long lid = strtol(addr_str, &end, 0);
        if (end == addr_str || *end || lid <= 0 || lid > 0xffff) return -1;
        portid->lid = (int)lid;
        return 0;
    }
    if (dest == IB_DEST_DRPATH) {
        const char* p = addr_str;
        int n = 0;
        while (*p && n < IB_SUBNET_PATH_HOPS_MAX - 1) {
            long hop = strtol(p, &end, 10);
            if (end == p || hop < 0 || hop > 255) return -1;
            /* Hops are stored from index 1, and index 0 stays zero from the memset. "0,1,3" gives
               p[1]=0, p[2]=1, p[3]=3 and cnt=3. */
            portid->drpath.p[++n] = (uint8_t)hop;
            if (*end == ',')
                ++end;
            else if (*end)
                return -1;
            p = end;
        }
        portid->drpath.cnt = n;
        return 0;
    }
    return -1;
}

uint8_t* ib_vendor_call_via(void* data, ib_portid_t* portid, ib_vendor_call_t* call, struct ibmad_port* srcport) {
    (void)srcport;
    /* Copies IBSTUB_DATA bytes, so a non-null buffer must be at least that long whatever the
       request. */
    struct ibstub_call* c = record(IBSTUB_VENDOR_CALL, portid, data, IBSTUB_DATA);
    if (!call || !data) return NULL;
    if (c) {
        c->method = call->method;
        c->mgmt_class = call->mgmt_class;
        c->attrid = call->attrid;
        c->mod = call->mod;
        c->oui = call->oui;
        c->timeout = call->timeout;
    }
    if (call->oui != 0x1405) return NULL;
    if (call->mgmt_class == 0x0a && call->attrid == 0x12 && call->method == 2) {
        if (g_state.reset_fails) return NULL;
        /* A reset only counts and keeps the modifier as the delay; the register space is left as
           it was. */
        ++g_state.resets;
        g_state.reset_delay = call->mod;
        return data;
    }
    if (call->mgmt_class == 0x09 && call->attrid == 0x50 && (call->method == 1 || call->method == 2)) {
        return cr_access(data, call->method, call->mod, (call->mod >> 16) & 0xff, 56) ? NULL : data;
    }
    return NULL;
}

static uint8_t* smp(void* buf, ib_portid_t* id, unsigned attrid, unsigned mod, unsigned timeout, int set) {
    struct ibstub_call* c = record(set ? IBSTUB_SMP_SET : IBSTUB_SMP_QUERY, id, buf, IB_SMP_DATA_SIZE);
    if (c) {
        c->attrid = attrid;
        c->mod = mod;
        c->timeout = timeout;
    }
    if (!buf) return NULL;
    uint8_t* b = (uint8_t*)buf;
    if (attrid == 0xff50) {
        /* The count field is six bits wide here, against eight in a vendor call. */
        return cr_access(b, set ? 2 : 1, mod, (mod >> 16) & 0x3f, 14) ? NULL : b;
    }
    if (!set && attrid == 0x11) {
        if (g_state.nodeinfo_fails) return NULL;
        memset(b, 0, IB_SMP_DATA_SIZE);
        /* The IDs go in high byte first, at the offsets mad_get_field reads. Device ID 0x1234
           becomes b[30]=0x12 and b[31]=0x34. */
        b[30] = (uint8_t)(g_state.node_device_id >> 8);
        b[31] = (uint8_t)g_state.node_device_id;
        b[37] = (uint8_t)(g_state.node_vendor_id >> 16);
        b[38] = (uint8_t)(g_state.node_vendor_id >> 8);
        b[39] = (uint8_t)g_state.node_vendor_id;
        return b;
    }
    if (!set && attrid == 0x12) {
        if (g_state.switchinfo_fails) return NULL;
        memset(b, 0, IB_SMP_DATA_SIZE);
        if (g_state.enhanced_port0) b[16] |= 0x08;
        return b;
    }
    if (set && attrid == 0xff52) {
        if (g_state.reg_fails) return NULL;
        /* Without a prepared answer the request comes back unchanged. */
        if (g_state.reg_answer_set) memcpy(b, g_state.reg_answer, IB_SMP_DATA_SIZE);
        return b;
    }
    return NULL;
}

uint8_t* smp_query_via(void* buf, ib_portid_t* id, unsigned attrid, unsigned mod, unsigned timeout,
                       const struct ibmad_port* srcport) {
    (void)srcport;
    return smp(buf, id, attrid, mod, timeout, 0);
}

uint8_t* smp_set_via(void* buf, ib_portid_t* id, unsigned attrid, unsigned mod, unsigned timeout,
                     const struct ibmad_port* srcport) {
    (void)srcport;
    return smp(buf, id, attrid, mod, timeout, 1);
}

/* Knows two fields and returns 0 for others. base_offs is added first, so buf may point ahead of
   the NodeInfo data. */
uint32_t mad_get_field(void* buf, int base_offs, enum MAD_FIELDS field) {
    record(IBSTUB_GET_FIELD, NULL, NULL, 0);
    const uint8_t* b = (const uint8_t*)buf + base_offs;
    if (field == IB_NODE_DEVID_F) return (uint32_t)b[30] << 8 | b[31];
    if (field == IB_NODE_VENDORID_F) return (uint32_t)b[37] << 16 | (uint32_t)b[38] << 8 | b[39];
    return 0;
}

/* The text lives in one static buffer, so the next call overwrites it. Three hops 0, 1 and 3 give
   "DR path 0,1,3". */
char* portid2str(ib_portid_t* portid) {
    record(IBSTUB_PORTID2STR, portid, NULL, 0);
    if (!portid) return (char*)"(null)";
    if (portid->lid) {
        snprintf(g_portid_text, sizeof g_portid_text, "Lid %d", portid->lid);
    } else {
        int n = snprintf(g_portid_text, sizeof g_portid_text, "DR path");
        /* Five bytes are the most one step can need: a separator, three digits and the terminator.
           The bound ends the loop before a hop would be cut off. */
        for (int i = 1; i <= portid->drpath.cnt && n < (int)sizeof g_portid_text - 5; ++i) {
            n += snprintf(g_portid_text + n, sizeof g_portid_text - n, "%s%d", i == 1 ? " " : ",", portid->drpath.p[i]);
        }
    }
    return g_portid_text;
}
