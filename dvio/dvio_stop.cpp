#include "dvio_stop.h"

namespace {
dvio_stop_fn stop_fn = nullptr;
void* stop_arg = nullptr;
}  // namespace

void dvio_set_stop_check(dvio_stop_fn fn, void* arg) {
    stop_fn = fn;
    stop_arg = fn ? arg : nullptr;
}

bool dvio_stop_requested(void) { return stop_fn && stop_fn(stop_arg) != 0; }
