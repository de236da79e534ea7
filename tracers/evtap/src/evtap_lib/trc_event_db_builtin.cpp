// The built-in event tables: per family an enum, a filter and an event
// table, each stored as an envelope (xz, then AES-256-CBC) made at build time.
#include "trc_event_db_builtin.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "static_db_fx_enum.h"
#include "static_db_fx_event.h"
#include "static_db_fx_filter.h"
#include "static_db_nrl_enum.h"
#include "static_db_nrl_event.h"
#include "static_db_nrl_filter.h"
#include "static_db_qk4_enum.h"
#include "static_db_qk4_event.h"
#include "static_db_qk4_filter.h"
#include "static_db_vq_enum.h"
#include "static_db_vq_event.h"
#include "static_db_vq_filter.h"
#include "static_db_wdl_enum.h"
#include "static_db_wdl_event.h"
#include "static_db_wdl_filter.h"
#include "static_db_wz_enum.h"
#include "static_db_wz_event.h"
#include "static_db_wz_filter.h"
#include "tools_envelope.h"
#include "trc_event_db.h"
#include "trc_utils.h"

namespace {

// The size is held by address and is read only when the table is opened.
struct builtin_table {
    const unsigned char* data;
    const u_int32_t* size;
};

struct builtin_set {
    builtin_table enums;
    builtin_table filters;
    builtin_table events;
};

// The initialisers are positional: enum, filter, event must stay in the member order of
// builtin_set, or texts would reach the wrong parser.
#define TRC_BUILTIN_SET(fam)                                            \
    {                                                                   \
        {static_db_##fam##_enum, &static_db_##fam##_enum_size},         \
            {static_db_##fam##_filter, &static_db_##fam##_filter_size}, \
            {static_db_##fam##_event, &static_db_##fam##_event_size},   \
    }

// The address returned identifies the family: trc_decoded_set_of compares it to find the cached
// texts, so each family must have exactly one static set. Null means that no family matches the
// device.
const builtin_set* trc_builtin_set_of(trc_vtx_device_enum vtx_dev) {
    static const builtin_set fx = TRC_BUILTIN_SET(fx);
    static const builtin_set qk4 = TRC_BUILTIN_SET(qk4);
    static const builtin_set vq = TRC_BUILTIN_SET(vq);
    static const builtin_set wz = TRC_BUILTIN_SET(wz);
    static const builtin_set nrl = TRC_BUILTIN_SET(nrl);
    static const builtin_set wdl = TRC_BUILTIN_SET(wdl);
    if (trc_vtx_dev_is_fx(vtx_dev)) {
        return &fx;
    }
    if (trc_vtx_dev_is_qk4(vtx_dev)) {
        return &qk4;
    }
    if (trc_vtx_dev_is_vq(vtx_dev)) {
        return &vq;
    }
    if (trc_vtx_dev_is_wz(vtx_dev)) {
        return &wz;
    }
    if (trc_vtx_dev_is_nrl(vtx_dev)) {
        return &nrl;
    }
    if (trc_vtx_dev_is_wdl(vtx_dev)) {
        return &wdl;
    }
    return nullptr;
}

}  // namespace

// The text returned is released with free, by the cache's deleter or by whoever else calls this.
char* trc_event_db_unzip_decrypt_string(const unsigned char* db, size_t db_size) {
    if (db == nullptr || db_size == 0) {
        return nullptr;
    }
    return tools_envelope_open(db, db_size);
}

namespace {

// A set's three texts, opened once per process: every load of a database
// takes them, even when files replace them, and opening an envelope costs
// far more than copying its text.
struct decoded_set {
    std::once_flag once;
    std::unique_ptr<char, decltype(&free)> texts[3] = {{nullptr, &free}, {nullptr, &free}, {nullptr, &free}};
};

// Slot i of decoded belongs to the set at order[i], so the Ferrox texts are in decoded[0]. The
// order array is filled through trc_builtin_set_of to get the very addresses that callers pass in.
// A further family needs a place in the array sizes, the order list and the loop bound.
decoded_set* trc_decoded_set_of(const builtin_set* set) {
    static decoded_set decoded[6];
    static const builtin_set* const order[6] = {
        trc_builtin_set_of(TRC_VTX_DEV_FERROX), trc_builtin_set_of(TRC_VTX_DEV_QK4),
        trc_builtin_set_of(TRC_VTX_DEV_VQ),     trc_builtin_set_of(TRC_VTX_DEV_WZ),
        trc_builtin_set_of(TRC_VTX_DEV_NRL),    trc_builtin_set_of(TRC_VTX_DEV_WDL)};
    for (int i = 0; i < 6; ++i) {
        if (order[i] == set) {
            decoded_set* d = &decoded[i];
            // Threads arriving together wait here until the first has opened all three tables;
            // afterwards the texts are only read. A table that fails to open leaves its text null,
            // and since the lambda still returns normally it is not tried again in this process.
            std::call_once(d->once, [d, set] {
                // Same order as the indices that trc_event_db_get_internal_db reads: 0 enum, 1
                // filter, 2 event.
                const builtin_table* tables[3] = {&set->enums, &set->filters, &set->events};
                for (int t = 0; t < 3; ++t) {
                    d->texts[t].reset(trc_event_db_unzip_decrypt_string(tables[t]->data, *tables[t]->size));
                }
            });
            return d;
        }
    }
    return nullptr;
}

// Callers free what they receive, so they get a copy and the cached text stays for the next load.
// A null text stays null, which the caller takes as failure.
char* trc_copy_of(const std::unique_ptr<char, decltype(&free)>& text) {
    return text != nullptr ? strdup(text.get()) : nullptr;
}

}  // namespace

trc_return_code trc_event_db_get_internal_db(trc_vtx_device_enum vtx_dev, char** enum_text, char** filter_text,
                                             char** event_text) {
    *enum_text = nullptr;
    *filter_text = nullptr;
    *event_text = nullptr;
    const builtin_set* set = trc_builtin_set_of(vtx_dev);
    if (set == nullptr) {
        trc_set_err_msg("there is no internal DB for the given device: %s", trc_vtx_device_str(vtx_dev));
        return TRC_RET_DEV_ERR;
    }
    const decoded_set* decoded = trc_decoded_set_of(set);
    if (decoded != nullptr) {
        *enum_text = trc_copy_of(decoded->texts[0]);
        *filter_text = trc_copy_of(decoded->texts[1]);
        *event_text = trc_copy_of(decoded->texts[2]);
    }
    // Catches both a table that did not open and a copy that could not be allocated. It is all or
    // nothing: with two copies made and one missing, the two are given back, and free ignores the
    // null one.
    if (*enum_text == nullptr || *filter_text == nullptr || *event_text == nullptr) {
        free(*enum_text);
        free(*filter_text);
        free(*event_text);
        *enum_text = nullptr;
        *filter_text = nullptr;
        *event_text = nullptr;
        trc_set_err_msg("Failed to get internal DB for given device: %s", trc_vtx_device_str(vtx_dev));
        return TRC_RET_GENERAL_ERR;
    }
    return TRC_RET_OK;
}
