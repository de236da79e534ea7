// The database glue: the Norrel instance holds the context and entry nodes
// the tool looks up, and the multicast-group node added for Lomar devices
// expands against the Lomar context database.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "ydb_texts.h"
#include "zorbedb.h"

using namespace QSnap;

namespace {

TEST(ZorbeDb, OneInstanceWhateverKindLaterCallsName) {
    ZorbeDb& norrel = ZorbeDb::getInstance(DeviceBrask);
    EXPECT_EQ(&norrel, &ZorbeDb::getInstance(DeviceFenn));
    EXPECT_NE(norrel.qp_db, norrel.wq_db);
    for (const char* node :
         {"hw_cqc", "hw_mkc", "hw_srq", "hw_sxdc", "hw_s_qpc_common", "hw_r_qpc_common", "hw_c_qpc_connected_common"}) {
        ydb_node_t* a = db_get_node(norrel.qp_db, node);
        ydb_node_t* b = db_get_node(norrel.wq_db, node);
        EXPECT_NE(nullptr, a) << node;
        EXPECT_NE(nullptr, b) << node;
        db_node_destroy(a);
        db_node_destroy(b);
    }
}

TEST(ZorbeDb, LomarMulticastGroupNode) {
    char* lomar = get_ydb_lomar_str();
    if (!lomar) {
        GTEST_SKIP() << "this build has no Lomar database";
    }
    ydb_db_t* db = db_create();
    ASSERT_EQ(0, db_load_from_str(db, lomar, 0)) << db_get_last_err();
    free(lomar);
    ASSERT_EQ(0, db_load_from_str(db, ZorbeDb::lomarMcgText(), 0)) << db_get_last_err();
    ydb_node_t* node = db_get_node(db, "LOMAR_MCG");
    ASSERT_NE(nullptr, node) << db_get_last_err();
    EXPECT_EQ(128 * 8, db_node_size(node));
    // 24 members of 4 bytes: the last is number 23.
    EXPECT_NE(nullptr, db_node_get_field_by_path(node, "member[23].qpn", 1)) << db_get_last_err();
    EXPECT_EQ(nullptr, db_node_get_field_by_path(node, "member[24].qpn", 1));
    EXPECT_NE(nullptr, db_node_get_field_by_path(node, "mgi.mac_31_0", 1)) << db_get_last_err();
    db_node_destroy(node);
    db_destroy(db);
}

}  // namespace
