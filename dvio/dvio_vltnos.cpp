// The switch operating system's register access is not available in this
// system: its handle refuses everything.
#include <errno.h>

#include "dvio.h"
#include "dvio_internal.h"

namespace {
int vos_open_op(mfile* mf, const char* dev, DType) {
    mf->tp = QDT_VLTNOS;
    return vos_open(dev, mf) != 0 ? dvio_fail(EOPNOTSUPP) : 0;
}
int vos_close_op(mfile* mf) { return vos_close(mf); }
}  // namespace

int vos_open(const char*, mfile*) { return -1; }
int vos_reg_access(mfile*, reg_access_t, void*, u_int32_t) { return -1; }
int vos_close(mfile*) { return -1; }

const dvio_ops dvio_vltnos_ops = {"vltnos",
                                  vos_open_op,
                                  dvio_refuse_eopnotsupp_read4,
                                  dvio_refuse_eopnotsupp_write4,
                                  dvio_refuse_eperm_chunk,
                                  dvio_refuse_eperm_chunk,
                                  dvio_chunk_size_fixed4,
                                  dvio_refuse_eopnotsupp_i2c,
                                  dvio_refuse_eopnotsupp_i2c,
                                  dvio_refuse_enosys_detect,
                                  vos_close_op};
