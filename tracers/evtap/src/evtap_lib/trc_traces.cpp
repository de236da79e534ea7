/*
 * Registers two modules with the trace facility and keeps the ids it returns in two globals. Each
 * registration passes a table pairing class names with the header's class numbers. Registering the
 * tracer module also registers the DVIO one, so a single call sets both ids.
 */
#include "trc_traces.h"

ttrace_module_id tt_tracer_id = 0;
ttrace_module_id tt_dvio_id = 0;

// clang-format off
static const ttrace_verbos_map trc_tracer_classes[] = {
    {"TRC_INFO",   TRC_INFO},
    {"TRC_INFO1",  TRC_INFO1},
    {"TRC_INFO2",  TRC_INFO2},
    {"TRC_INFO3",  TRC_INFO3},
    {"TRC_MEM",    TRC_MEM},
    {"TRC_MEM1",   TRC_MEM1},
    {"TRC_MEM2",   TRC_MEM2},
    {"TRC_MEM3",   TRC_MEM3},
    {"TRC_DEBUG",  TRC_DEBUG},
    {"TRC_DEBUG1", TRC_DEBUG1},
    {"TRC_DEBUG2", TRC_DEBUG2},
    {"TRC_DEBUG3", TRC_DEBUG3},
};
// clang-format on

static const ttrace_verbos_map trc_dvio_classes[] = {
    {"CR_READ", DVIO_CR_READ},
    {"CR_WRITE", DVIO_CR_WRITE},
};

void tt_reg_tracer(context_ptr context) {
    // The count is computed from the table, so a new row needs no change here.
    tt_tracer_id = ttrace_register_module(context, "TRACER", trc_tracer_classes,
                                          sizeof(trc_tracer_classes) / sizeof(trc_tracer_classes[0]));
    tt_reg_dvio(context);
}

void tt_reg_dvio(context_ptr context) {
    tt_dvio_id = ttrace_register_module(context, "DVIO", trc_dvio_classes,
                                        sizeof(trc_dvio_classes) / sizeof(trc_dvio_classes[0]));
}
