// Shared pieces of the embedded-database tests: the accessor table, owned
// texts and databases loaded through the facade.
#ifndef TESTS_TOOLS_LAYOUTS_YDB_DBS_TEST_UTIL_H
#define TESTS_TOOLS_LAYOUTS_YDB_DBS_TEST_UTIL_H

#include <stdlib.h>

#include <memory>
#include <string>

#include "ydb_dbs.h"
#include "ydb_parser.h"

namespace ydbs_test {

struct FreeText {
    void operator()(char* p) const { free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

struct DestroyDb {
    void operator()(ydb_db_t* db) const { db_destroy(db); }
};
using Db = std::unique_ptr<ydb_db_t, DestroyDb>;

struct DestroyNode {
    void operator()(ydb_node_t* n) const { db_node_destroy(n); }
};
using Node = std::unique_ptr<ydb_node_t, DestroyNode>;

struct Accessor {
    const char* name;
    char* (*get)(void);
};

// In the order of the texts in YDB_DB_XML.
inline const Accessor* accessors() {
    static const Accessor table[] = {
        {"vexor", get_ydb_vexor_str}, {"vexor_b0", get_ydb_vexor_b0_str}, {"fenn", get_ydb_fenn_str},
        {"lomar", get_ydb_lomar_str}, {"brask", get_ydb_brask_str},       {"gorv", get_ydb_gorv_str},
        {"nrlfw", get_ydb_nrlfw_str}, {"wexo", get_ydb_wexo_str},         {"tools", get_ydb_tools_str},
    };
    return table;
}
const size_t kAccessorCount = 9;

// Loads one text into a new database; the error text on failure.
inline Db loadText(const char* text, std::string* error) {
    Db db(db_create());
    if (text == nullptr) {
        *error = "no text";
        return nullptr;
    }
    if (db_load_from_str(db.get(), text, 0) != 0) {
        *error = db_get_last_err();
        return nullptr;
    }
    return db;
}

}  // namespace ydbs_test

#endif
