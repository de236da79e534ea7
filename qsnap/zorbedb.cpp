#include "zorbedb.h"

#include <stdlib.h>

#include <string>

#include "qsnap_common.h"
#include "qsnap_exception.h"
#include "ydb_texts.h"

namespace QSnap {

namespace {

const char kLomarMcg[] =
    "<node name=\"LOMAR_MCG\" size=\"0x80.0\" descr=\"\">\n"
    "\t<field name=\"ctl\" offset=\"0x0.0\" size=\"0x10.0\" subnode=\"lomar_hw_mcg_hdr_ctl\" descr=\"\" />\n"
    "\t<field name=\"mgi\" offset=\"0x10.0\" size=\"0x10.0\" subnode=\"lomar_non_ib_hw_mcg_hdr_mgi\" descr=\"\" />\n"
    "\t<field name=\"member\" offset=\"0x20.0\" size=\"0x60.0\" subnode=\"member_dw\" low_bound=\"0\" "
    "high_bound=\"23\" descr=\"\" />\n"
    "</node>\n";

// Frees both texts on every way out of the constructor.
struct Texts {
    char* context = nullptr;
    char* entries = nullptr;
    ~Texts() {
        free(context);
        free(entries);
    }
};

}  // namespace

const char* ZorbeDb::lomarMcgText() { return kLomarMcg; }

ZorbeDb& ZorbeDb::getInstance(dm_dev_id_t device) {
    static ZorbeDb instance(device);
    return instance;
}

ZorbeDb::ZorbeDb(dm_dev_id_t device) {
    QSNAP_TRACE_ENTRY();
    qp_db = db_create();
    wq_db = db_create();
    Texts t;
    bool lomar = false;
    switch (device) {
        case DeviceVexor:
            t.context = get_ydb_vexor_str();
            t.entries = get_ydb_tools_str();
            break;
        case DeviceVexorB0:
            t.context = get_ydb_vexor_b0_str();
            t.entries = get_ydb_tools_str();
            break;
        case DeviceFenn:
            t.context = get_ydb_fenn_str();
            t.entries = get_ydb_tools_str();
            break;
        case DeviceBrask:
            t.context = get_ydb_brask_str();
            t.entries = get_ydb_brask_str();
            break;
        case DeviceLomar:
            t.context = get_ydb_lomar_str();
            t.entries = get_ydb_tools_str();
            lomar = true;
            break;
        default:
            throw QsnapException("Device has no context layout");
    }
    if (!t.context) {
        throw QsnapException("Failed to get contexts layout");
    }
    if (!t.entries) {
        throw QsnapException("Failed to get wqe layout");
    }
    if (db_load_from_str(qp_db, t.context, 0) != 0) {
        throw QsnapException(std::string("Context db_load_from_str failed [") + db_get_last_err() + "]");
    }
    if (lomar && db_load_from_str(qp_db, kLomarMcg, 0) != 0) {
        throw QsnapException(std::string("Lomar MCG db_load_from_str failed [") + db_get_last_err() + "]");
    }
    if (db_load_from_str(wq_db, t.entries, 0) != 0) {
        throw QsnapException(std::string("wqe db_load_from_str failed [") + db_get_last_err() + "]");
    }
}

ZorbeDb::~ZorbeDb() { QSNAP_TRACE_ENTRY(); }

}  // namespace QSnap
