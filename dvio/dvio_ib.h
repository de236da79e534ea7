// In-band register access: the context of a handle opened by a "lid-",
// "iblid-", "lid_noinit-" or "ibdr-" name, and the calls beneath the
// in-band entry points of dvio.h. The management-datagram library is
// loaded at run time; nothing links it.
#ifndef DVIO_DVIO_IB_H
#define DVIO_DVIO_IB_H

#include <infiniband/mad.h>

#include "dvio.h"

// These pointer types repeat libibmad's own prototypes. The functions are looked up by name at run
// time, so neither compiler nor linker checks the match, and a wrong parameter here shows up only
// when the call is made.
typedef struct ibmad_port* (*f_mad_rpc_open_port)(char* dev_name, int dev_port, int* mgmt_classes, int num_classes);
typedef void (*f_mad_rpc_close_port)(struct ibmad_port* srcport);
typedef uint8_t* (*f_ib_vendor_call_via)(void* data, ib_portid_t* portid, ib_vendor_call_t* call,
                                         struct ibmad_port* srcport);
typedef int (*f_ib_resolve_portid_str_via)(ib_portid_t* portid, char* addr_str, enum MAD_DEST dest, ib_portid_t* sm_id,
                                           const struct ibmad_port* srcport);
// The SMP calls take their time-out as an argument, while a vendor call carries it inside
// ib_vendor_call_t. libibmad uses the port's time-out when the argument is 0.
typedef uint8_t* (*f_smp_query_via)(void* buf, ib_portid_t* id, unsigned attrid, unsigned mod, unsigned timeout,
                                    const struct ibmad_port* srcport);
typedef uint8_t* (*f_smp_set_via)(void* buf, ib_portid_t* id, unsigned attrid, unsigned mod, unsigned timeout,
                                  const struct ibmad_port* srcport);
typedef void (*f_mad_rpc_set_retries)(struct ibmad_port* port, int retries);
typedef void (*f_mad_rpc_set_timeout)(struct ibmad_port* port, int timeout);
typedef uint32_t (*f_mad_get_field)(void* buf, int base_offs, enum MAD_FIELDS field);
// libibmad formats into a static buffer, so use or copy the text before the next call.
typedef char* (*f_portid2str)(ib_portid_t* portid);

typedef struct __ibvsmad_hndl_t {
    struct ibmad_port* srcport;
    ib_portid_t portid;
    int sock;
    int tp;
    int i2c_slave;
    int use_smp;
    int timeout;
    int retries_num;
    u_int64_t vkey;
    // Keeps the library loaded. The function pointers and ibdebug below point into it and become
    // invalid once it is unloaded.
    void* dl_handle;
    f_mad_rpc_open_port mad_rpc_open_port;
    f_mad_rpc_close_port mad_rpc_close_port;
    f_ib_vendor_call_via ib_vendor_call_via;
    f_ib_resolve_portid_str_via ib_resolve_portid_str_via;
    f_smp_query_via smp_query_via;
    f_smp_set_via smp_set_via;
    f_mad_rpc_set_retries mad_rpc_set_retries;
    f_mad_rpc_set_timeout mad_rpc_set_timeout;
    f_mad_get_field mad_get_field;
    f_portid2str portid2str;
    // A variable of the library rather than a function, hence held by address: writing through it
    // changes the library's own state.
    int* ibdebug;
} ibvs_mad;

// The library pointers in `ivm` must be filled before a call goes through them.
int process_dynamic_linking(ibvs_mad* ivm, int mad_init);
// 0 on success, ~0 on failure.
u_int64_t ibvsmad_craccess_rw(ibvs_mad* h, u_int32_t memory_address, int method, u_int8_t num_of_dwords,
                              u_int32_t* data);
int is_smp_crspace_supported(ibvs_mad* h);
int is_node_managed(ibvs_mad* h);

#endif
