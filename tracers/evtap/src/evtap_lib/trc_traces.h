// Trace-facility modules of the tracer: "TRACER" with its twelve classes and
// "DVIO" for register accesses. The program never creates a trace context,
// so both ids stay 0 and every trace point is silent.
#ifndef EVTAP_TRC_TRACES_H
#define EVTAP_TRC_TRACES_H

#include "ttrace.h"

enum {
    TRC_INFO = 8,
    TRC_INFO1 = 9,
    TRC_INFO2 = 10,
    TRC_INFO3 = 11,
    TRC_MEM = 12,
    TRC_MEM1 = 13,
    TRC_MEM2 = 14,
    TRC_MEM3 = 15,
    TRC_DEBUG = 16,
    TRC_DEBUG1 = 17,
    TRC_DEBUG2 = 18,
    TRC_DEBUG3 = 19,
};

enum { DVIO_CR_READ = 8, DVIO_CR_WRITE = 9 };

extern ttrace_module_id tt_tracer_id;
extern ttrace_module_id tt_dvio_id;

void tt_reg_tracer(context_ptr context);
void tt_reg_dvio(context_ptr context);

#endif
