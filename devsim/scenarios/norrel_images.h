// Norrel context images as the simulated mailbox holds them, packed with
// the generated codecs so that their bytes are the ones the register
// database decodes, and the opcodes of send-queue entries. Shared by the
// scenarios and by every test and benchmark that states a Norrel fixture.
#ifndef DEVSIM_SCENARIOS_NORREL_IMAGES_H
#define DEVSIM_SCENARIOS_NORREL_IMAGES_H

#include <string.h>
#include <sys/types.h>

#include <array>

#include "brask_layouts.h"

namespace devsim {

// A 64-byte context image in wire order.
struct ContextImage {
    std::array<u_int8_t, 64> b{};
    const u_int8_t* data() const { return b.data(); }
    u_int8_t* data() { return b.data(); }
};

// A codec record packed into a zero-filled image.
template <typename T>
ContextImage context_image(const T& rec, void (*pack)(const T*, u_int8_t*)) {
    ContextImage i;
    pack(&rec, i.data());
    return i;
}

// A record of a layout with every field 0, for a fixture to fill.
template <typename T>
T zeroed() {
    T rec;
    memset(&rec, 0, sizeof rec);
    return rec;
}

// Opcodes of send-queue entries (the control segment's opcode field).
enum WqeOpcode : u_int8_t {
    kWqeNop = 0,
    kWqeRdmaWrite = 8,
    kWqeSend = 10,
    kWqeAtomicCompareSwap = 17,
    kWqeAtomicFetchAdd = 18,
    kWqeMaskedCompareSwap = 20,
    kWqeMaskedFetchAdd = 21
};

// The images the fixtures share. Each names the fields it sets; every other
// field is 0.

// A memory key: valid, or present but free.
ContextImage mkey_image(u_int8_t key, u_int32_t qpn, bool valid);
// A valid completion-queue context (event queues use the same layout).
ContextImage cq_image(u_int8_t log2_size, u_int32_t producer_index, u_int32_t consumer_index, u_int32_t uar,
                      u_int32_t cipa_0);
// A valid send-queue descriptor context.
ContextImage sxd_image(u_int32_t sq, u_int32_t uar, u_int16_t producer_index);
// Parts of a queue pair, all valid: the generic common part and the common
// part of a connected queue pair; the requestor; the generic responder and
// the responder of an RC, UC or DCI queue pair.
ContextImage qp_common_image(u_int8_t rwq_type, u_int32_t pd, u_int8_t dual_write);
ContextImage qp_connected_image(u_int8_t rwq_type, u_int8_t swqe_log2, u_int8_t rwqe_log2, u_int8_t rwqe_stride,
                                u_int8_t signature);
ContextImage requestor_image(u_int8_t ts, u_int32_t cq, u_int16_t consumer_index, u_int16_t qp_state);
ContextImage responder_image(u_int8_t ts, u_int8_t rwq_type, u_int32_t cq, u_int8_t post_receive_slave_enable);
ContextImage rc_responder_image(u_int8_t ts, u_int8_t rwq_type, u_int32_t cq, u_int16_t consumer_index,
                                u_int32_t e2e_pa_0);

}  // namespace devsim

#endif
