// Control of the stand-in management-datagram library: tests load it by
// the same file name the access library does and reach its state through
// `ibstub_state_get`. The stand-in answers CR-access datagrams and SMPs
// from its own small CR space and records every call.
#ifndef DEVSIM_IBMAD_STUB_H
#define DEVSIM_IBMAD_STUB_H

#include <stdint.h>

enum ibstub_fn {
    IBSTUB_OPEN_PORT = 1,
    IBSTUB_CLOSE_PORT,
    IBSTUB_VENDOR_CALL,
    IBSTUB_RESOLVE,
    IBSTUB_SMP_QUERY,
    IBSTUB_SMP_SET,
    IBSTUB_SET_RETRIES,
    IBSTUB_SET_TIMEOUT,
    IBSTUB_GET_FIELD,
    IBSTUB_PORTID2STR
};

enum { IBSTUB_MAX_CALLS = 1024, IBSTUB_DATA = 232, IBSTUB_CR_SLOTS = 8192 };

struct ibstub_call {
    int fn;
    unsigned method;      // vendor calls
    unsigned mgmt_class;  // vendor calls
    unsigned attrid;      // vendor calls and SMPs
    unsigned mod;
    unsigned timeout;
    uint32_t oui;
    int lid;     // destination as resolved
    int drpath;  // 1 when the destination is a directed route
    uint8_t sl;
    uint8_t data[IBSTUB_DATA];  // the data field as the caller passed it
};

struct ibstub_state {
    // Configuration (ibstub_reset restores the defaults).
    uint64_t vkey;            // requests with another key are not answered
    uint32_t node_vendor_id;  // NodeInfo answer
    uint32_t node_device_id;
    int nodeinfo_fails;  // NodeInfo query gets no answer
    int switchinfo_fails;
    int enhanced_port0;  // SwitchInfo bit EnhancedPort0
    int open_fails;      // nonzero: open_port fails with this errno
    int resolve_fails;
    int cr_fail_next;     // the next k CR requests get no answer
    int set_answer_zero;  // CR Set answers carry zero dwords
    int reg_fails;        // register-access SMPs get no answer
    int reset_fails;
    uint8_t reg_answer[64];  // register-access SMP answer (when reg_answer_set)
    int reg_answer_set;

    // Recorded.
    int opens, closes;
    char open_dev[64];
    int open_dev_null;
    int open_port;
    int open_classes[8];
    int open_nclasses;
    int retries, timeout;
    char resolved[128];
    int resolved_dest;
    int resets;
    unsigned reset_delay;
    int ncalls;
    struct ibstub_call calls[IBSTUB_MAX_CALLS];

    // CR space of the answering device.
    uint32_t cr_addr[IBSTUB_CR_SLOTS];
    uint32_t cr_val[IBSTUB_CR_SLOTS];
    uint8_t cr_used[IBSTUB_CR_SLOTS];
};

#ifdef __cplusplus
extern "C" {
#endif
struct ibstub_state* ibstub_state_get(void);
void ibstub_reset(void);
uint32_t ibstub_cr_peek(uint32_t addr);
void ibstub_cr_poke(uint32_t addr, uint32_t value);
#ifdef __cplusplus
}
#endif

#endif
