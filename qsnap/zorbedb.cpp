#include "zorbedb.h"

#include <errno.h>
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

// The two embedded texts of each device kind: contexts, then queue entries.
struct DbChoice {
    dm_dev_id_t kind;
    const char* contextDb;
    char* (*context)(void);
    const char* entriesDb;
    char* (*entries)(void);
    bool lomarMcg;  // the multicast-group node is added to the contexts
};

const DbChoice kChoices[] = {
    {DeviceVexor, "vexor", get_ydb_vexor_str, "tools", get_ydb_tools_str, false},
    {DeviceVexorB0, "vexor_b0", get_ydb_vexor_b0_str, "tools", get_ydb_tools_str, false},
    {DeviceFenn, "fenn", get_ydb_fenn_str, "tools", get_ydb_tools_str, false},
    {DeviceBrask, "brask", get_ydb_brask_str, "brask", get_ydb_brask_str, false},
    {DeviceLomar, "lomar", get_ydb_lomar_str, "tools", get_ydb_tools_str, true},
};

// One opened text, freed on every way out of the constructor, with the
// errno its accessor left when it gave none.
struct Text {
    char* text = nullptr;
    int err = 0;
    explicit Text(char* (*open)(void)) {
        errno = 0;
        text = open();
        err = errno;
    }
    ~Text() { free(text); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
};

// A text that did not open: running out of memory is not a damaged
// database, and says which one was loading.
QsnapException openFailure(const char* what, const Text& t, const char* db) {
    if (t.err == ENOMEM) {
        return QsnapException(std::string(what) + ": out of memory while loading the embedded database " + db);
    }
    return QsnapException(what);
}

// Loads one text into db. A load that ran out of memory says so and which
// database was loading, in place of the parser's message.
void load(ydb_db_t* db, const char* text, const char* what, const char* name) {
    errno = 0;
    if (db_load_from_str(db, text, 0) == 0) return;
    if (errno == ENOMEM) {
        throw QsnapException(std::string(what) +
                             " db_load_from_str failed [out of memory while loading the embedded database " + name +
                             "]");
    }
    throw QsnapException(std::string(what) + " db_load_from_str failed [" + db_get_last_err() + "]");
}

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
    const DbChoice* choice = nullptr;
    for (const DbChoice& c : kChoices) {
        if (c.kind == device) choice = &c;
    }
    if (!choice) {
        throw QsnapException("Device has no context layout");
    }
    const Text context(choice->context);
    const Text entries(choice->entries);
    if (!context.text) {
        throw openFailure("Failed to get contexts layout", context, choice->contextDb);
    }
    if (!entries.text) {
        throw openFailure("Failed to get wqe layout", entries, choice->entriesDb);
    }
    load(qp_db, context.text, "Context", choice->contextDb);
    if (choice->lomarMcg) load(qp_db, kLomarMcg, "Lomar MCG", choice->contextDb);
    load(wq_db, entries.text, "wqe", choice->entriesDb);
}

ZorbeDb::~ZorbeDb() { QSNAP_TRACE_ENTRY(); }

}  // namespace QSnap
