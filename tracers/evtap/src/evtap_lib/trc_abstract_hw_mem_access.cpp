// Host-memory set-up of MEM mode: learns the buffer's size and address from
// the tracer's registers and prepares the way to read it.
//
// Not built yet: every method is refused, so MEM mode fails at construction
// with a clear reason while FIFO mode is fully available.
#include "trc_abstract_hw.h"
#include "trc_utils.h"

trc_return_code trc_abstract_hw_init_mem_access(trc_abstract_hw_t* /*hw*/, trc_mem_access_enum mem_access)
{
    trc_set_err_msg("Host memory access (%s) is not available in this build", TRC_MEM_access_str(mem_access));
    return TRC_RET_GENERAL_ERR;
}
