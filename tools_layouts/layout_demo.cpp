// Packs a sample firmware QP context into a 64-byte context image, carries it
// through the context union as the command interface does, and prints the
// firmware-QP view and the raw words decoded by the generated codecs.
#include <stdio.h>
#include <string.h>

#include "brask_layouts.h"

int main() {
    brask_fw_qpc qpc;
    memset(&qpc, 0, sizeof qpc);
    qpc.fw_ref_count.ref_valid = 1;
    qpc.fw_ref_count.ref_counter = 3;
    qpc.expected_oldest_non_acked_psn = 0x123456;
    qpc.rq_type = 2;
    qpc.sw_uar = 0x42;
    qpc.xport_retry_limit = 7;
    qpc.rnr_retry_limit = 7;
    qpc.responder.qp_state = 3;
    qpc.responder.qpc_valid = 1;
    qpc.responder.trap_reason = 1;
    qpc.requestor.qp_state = 3;
    qpc.requestor.qpc_valid = 1;
    qpc.requestor.syndrome = 0x22;

    u_int8_t image[64];
    memset(image, 0, sizeof image);
    brask_fw_qpc_pack(&qpc, image);

    // The context union carries the image unchanged; a reader decodes the
    // view it asked for from those bytes.
    brask_brask_hw_fw_ctx ctx;
    brask_brask_hw_fw_ctx_unpack(&ctx, image);

    brask_fw_qpc view;
    brask_fw_qpc_unpack(&view, ctx.raw);
    printf("Firmware QP context, decoded from the 64-byte context image:\n");
    brask_fw_qpc_dump(&view, stdout);

    brask_ctx_as_dwords words;
    brask_ctx_as_dwords_unpack(&words, ctx.raw);
    printf("\nThe same image as words:\n");
    brask_ctx_as_dwords_dump(&words, stdout);
    return 0;
}
