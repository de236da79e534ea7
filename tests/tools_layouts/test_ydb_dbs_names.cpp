// Every node and field that the dump tool looks up by name is in the
// database it loads for the device kind: the context database and the entry
// database of each kind, loaded from the embedded texts as the tool loads
// them. Fields that the tool reads through one node and then through the
// node that this first read selects sit at the same place in both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ydb_dbs_test_util.h"

namespace {

using ydbs_test::Db;
using ydbs_test::Node;
using ydbs_test::Text;

// ------------------------------------------------------------------ tables

struct Lookup {
    // The exact name handed to db_get_node. A node that cannot be expanded is reported once under
    // this name, and its fields are then not looked up.
    const char* node;
    // Each entry is a dotted path from the node's own start, such as "line1.ts": the sub-node
    // first, then the field in it.
    std::vector<const char*> fields;  // empty: the node only has to expand
};

// Ferrox contexts. The queue-pair selectors read line1.ts through SQPC or
// RQPC; the ring and index fields are then read through the selected node.
const std::vector<const char*> kSendQpFields = {"line3.qp_number",
                                                "line1.ts",
                                                "line0.port_number",
                                                "line1.wqe_page_offset",
                                                "line1.wqe_pair_buffer_size",
                                                "line1.wqbb",
                                                "line1.wqe_buffer_size",
                                                "line2.wqe_consumer_index",
                                                "line1.pd"};
// Differs from the send list in two places: line1.wqe_stride stands where the send side has
// line1.wqbb, and the producer index is added. The list also feeds the variant comparison at the
// end, so a field added here must sit at the same offset, with the same size, in RQPC, RQPC_UD and
// RQPC_FC.
const std::vector<const char*> kRecvQpFields = {"line3.qp_number",
                                                "line1.ts",
                                                "line0.port_number",
                                                "line1.wqe_page_offset",
                                                "line1.wqe_pair_buffer_size",
                                                "line1.wqe_stride",
                                                "line1.wqe_buffer_size",
                                                "line2.wqe_consumer_index",
                                                "line2.wqe_producer_index_srq_e2e_produce_index",
                                                "line1.pd"};

// The two queue-pair lists are copied in while this table is initialised, so they have to be
// defined above it in this file. In a single source file such objects are initialised from top to
// bottom.
const std::vector<Lookup> kFerroxContexts = {
    {"SQPC", kSendQpFields},
    {"SQPC_UD", kSendQpFields},
    {"SQPC_FC", kSendQpFields},
    {"RQPC", kRecvQpFields},
    {"RQPC_UD", kRecvQpFields},
    {"RQPC_FC", kRecvQpFields},
    // a receive context of transport RSS: the ring size check reads ts, the
    // completion-queue lookup ts and the port
    {"RSSC", {"line1.ts", "line0.port_number", "line3.qp_number"}},
    // completion and event queues
    {"CQC", {"line1.cqn", "line1.size", "line1.shrink", "line0.ci", "line0.pi", "line0.offset"}},
    {"B0_MCG", {"ctl.member_cnt", "ctl.protocol"}},
};

// The three sub-nodes that kLomarMcg refers to. They are a table of their own because the other
// Ferrox kinds share kFerroxContexts and are expected not to have them.
const std::vector<Lookup> kLomarOnly = {
    {"lomar_hw_mcg_hdr_ctl", {}},
    {"lomar_non_ib_hw_mcg_hdr_mgi", {}},
    {"member_dw", {}},
};

// Ferrox entries, in the tool's own entry database.
const std::vector<Lookup> kFerroxEntries = {
    {"swqe", {"ctrl.opcode"}},
    {"swqe_inline", {"in_line.is_inline"}},
    {"swqe_remote_inline", {"in_line.is_inline"}},
    {"swqe_ud_inline", {"in_line.is_inline"}},
    {"swqe_ud_eth_inline", {"in_line.is_inline"}},
    {"swqe_vtx_inline", {"in_line.is_inline"}},
    {"swqe_lso", {"lso_hdr_size"}},
    {"swqe_ps", {}},
    {"swqe_remote_ps", {}},
    {"swqe_remote_atomic_ps", {}},
    {"swqe_remote_ex_atomic_ps", {}},
    {"swqe_rd", {}},
    {"swqe_bi", {}},
    {"swqe_fr", {}},
    {"swqe_li", {}},
    {"swqe_ud_ps", {}},
    {"swqe_ud_eth_ps", {}},
    {"swqe_vtx_ps", {}},
    {"swqe_fc", {}},
    {"swqe_fc_eth", {}},
    {"cqe", {"ctrl1.qpn", "ctrl2.s_r"}},
    {"cqe_fexch", {}},
    {"cqe_raweth", {}},
    {"cqe_udoeth", {}},
    {"cqe_udoib", {}},
    {"eqe", {}},
    {"srwqe", {}},
    {"ps", {}},
};

// Norrel contexts: validity fields, node selectors and the fixed rings.
const std::vector<Lookup> kBraskContexts = {
    {"hw_sxdc", {"valid", "swqe_producer_index"}},
    {"hw_mkc", {"valid"}},
    {"hw_cqc", {"cqc_valid", "log2_size", "consumer_index", "producer_index", "cqe_128b_size", "cipa_1", "cipa_0"}},
    {"hw_srq", {"srq_valid", "rwqe_stride", "rwqe_buffer_size", "rwqe_consumer_index", "e2e_pa_63_34", "e2e_pa_33_2"}},
    {"hw_s_qpc_common", {"qp_valid", "ts"}},
    {"hw_r_qpc_common", {"qp_valid", "ts", "rwq_type", "post_receive_slave_enable"}},
    {"hw_c_qpc_connected_common", {"dual_write"}},
    {"hw_s_qpc_dci", {"ts"}},
    {"hw_s_qpc_rc_uc_dcr", {"ts"}},
    {"hw_s_qpc_ud_l2", {"ts"}},
    {"hw_dct", {"ts"}},
    {"hw_r_qpc_dcr", {"ts", "rwq_type"}},
    {"hw_r_qpc_xrc", {"ts", "rwq_type"}},
    {"hw_r_qpc_rc_uc_2cycbuff", {"ts", "rwq_type"}},
    {"hw_r_qpc_rc_uc_2srq", {"ts", "rwq_type"}},
    {"hw_r_qpc_rc_uc_cd", {"ts", "rwq_type"}},
    {"hw_r_qpc_rc_uc_dci", {"ts", "rwq_type"}},
    {"hw_r_qpc_ud_l2_2cyclicbuff", {"ts", "rwq_type"}},
    {"hw_r_qpc_ud_l2_2srq", {"ts", "rwq_type"}},
    {"hw_r_qpc_ud_l2_cd", {"ts", "rwq_type"}},
    {"hw_r_qpc_ud_l2", {"ts", "rwq_type"}},
    {"hw_c_qpc_connected_dual", {}},
    {"hw_c_qpc_connected_2cycbuff", {}},
    {"hw_c_qpc_connected", {}},
    {"hw_c_qpc_unconnected_2cycbuff", {}},
    {"hw_c_qpc_unconnected", {}},
};

// Norrel entries, decoded with the same device database.
const std::vector<Lookup> kBraskEntries = {
    {"sw_eqe", {}},
    {"sw_cqe_64b", {}},
    {"grh_inline_data", {}},
    {"wqe_srq_next", {}},
    {"wqe_gather_scatter_entry", {"wqe_inline"}},
    {"wqe_signature", {}},
    {"wqe_control", {"ds", "opcode_mode", "opcode"}},
    {"wqe_address_vector", {}},
    {"wqe_xrc", {}},
    {"wqe_vtx", {}},
    {"wqe_rdma_read", {}},
    {"wqe_atomic_cmp_swap", {}},
    {"wqe_atomic_fetch_add", {}},
    {"wqe_extended_atomic_cmp_swap_4byte", {}},
    {"wqe_extended_atomic_cmp_swap_8byte", {}},
    {"wqe_extended_atomic_cmp_swap_16byte", {}},
    {"wqe_extended_atomic_cmp_swap_32byte", {}},
    {"wqe_extended_atomic_cmp_swap_64byte", {}},
    {"wqe_extended_atomic_cmp_swap_128byte", {}},
    {"wqe_extended_atomic_cmp_swap_256byte", {}},
    {"wqe_extended_atomic_fetch_add_8byte", {}},
    {"wqe_extended_atomic_fetch_add_16byte", {}},
    {"wqe_extended_atomic_fetch_add_32byte", {}},
    {"wqe_extended_atomic_fetch_add_64byte", {}},
    {"wqe_extended_atomic_fetch_add_128byte", {}},
    {"wqe_extended_atomic_fetch_add_256byte", {}},
    {"wqe_inline_header", {"wqe_inline", "byte_count"}},
};

// A field of a Norrel queue pair read through the nodes of the full
// context (common, requestor, responder): found in one of them.
struct AnyOf {
    // One field name, or several separated by '|'. One alternative found in one of the nodes is
    // enough.
    const char* field;
    // Tried in order. The failure message prints entries 0 to 2, so an AnyOf needs at least three
    // nodes.
    std::vector<const char*> nodes;
};

// The rings a queue pair with a normal receive queue can be dumped with:
// connected (with and without dual write, with and without collective
// receive), DC and XRC responders, and datagram queue pairs.
const std::vector<AnyOf> kBraskQpRings = [] {
    // One node for each of the three parts of a full context. A ring field may sit in whichever
    // part the layout puts it, so the three are searched together.
    struct Combo {
        const char *common, *requestor, *responder;
    };
    const Combo combos[] = {
        {"hw_c_qpc_connected", "hw_s_qpc_rc_uc_dcr", "hw_r_qpc_rc_uc_dci"},
        {"hw_c_qpc_connected", "hw_s_qpc_rc_uc_dcr", "hw_r_qpc_rc_uc_cd"},
        {"hw_c_qpc_connected_dual", "hw_s_qpc_rc_uc_dcr", "hw_r_qpc_rc_uc_dci"},
        {"hw_c_qpc_connected", "hw_s_qpc_dci", "hw_r_qpc_dcr"},
        {"hw_c_qpc_connected", "hw_s_qpc_rc_uc_dcr", "hw_r_qpc_xrc"},
        {"hw_c_qpc_unconnected", "hw_s_qpc_ud_l2", "hw_r_qpc_ud_l2"},
        {"hw_c_qpc_unconnected", "hw_s_qpc_ud_l2", "hw_r_qpc_ud_l2_cd"},
    };
    // Seven combinations with seven entries each, six plain fields and the producer index pair,
    // give 49 checks. A new combination adds seven more.
    std::vector<AnyOf> out;
    for (const Combo& c : combos) {
        for (const char* f : {"swqe_buffer_size", "swqe_consumer_index", "rwqe_stride", "rwqe_buffer_size",
                              "rwqe_consumer_index", "wq_signature"}) {
            // Each field becomes its own entry, so a failure names the field and the three nodes
            // that lack it, not just the combination.
            out.push_back({f, {c.common, c.requestor, c.responder}});
        }
        // the producer index: the doorbell record, else the context's own copy
        out.push_back({"e2e_pa_1|rwqe_producer_index", {c.common, c.requestor, c.responder}});
    }
    return out;
}();

// Ties a device kind to the two databases used for it and to the names that each must hold. The
// first four kinds share one entry database; Brask uses a single text for both roles.
struct Kind {
    // Also the suffix of the generated test names, so it must be unique and made of letters,
    // digits or underscores only.
    const char* name;
    dm_dev_id_t id;
    char* (*contexts)(void);
    char* (*entries)(void);
    // Pointers to the tables above, not copies: several kinds share a table, and Lomar adds a
    // second one to the common Ferrox contexts.
    std::vector<const std::vector<Lookup>*> contextLookups, entryLookups;
};

// The list is built on the first call and then kept for the whole run, so the references that
// KindTest::kind() hands out stay valid. The order matters only in that test parameters are
// indexes into it.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {"Vexor", DeviceVexor, get_ydb_vexor_str, get_ydb_tools_str, {&kFerroxContexts}, {&kFerroxEntries}},
        {"VexorB0", DeviceVexorB0, get_ydb_vexor_b0_str, get_ydb_tools_str, {&kFerroxContexts}, {&kFerroxEntries}},
        {"Fenn", DeviceFenn, get_ydb_fenn_str, get_ydb_tools_str, {&kFerroxContexts}, {&kFerroxEntries}},
        {"Lomar",
         DeviceLomar,
         get_ydb_lomar_str,
         get_ydb_tools_str,
         {&kFerroxContexts, &kLomarOnly},
         {&kFerroxEntries}},
        {"Brask", DeviceBrask, get_ydb_brask_str, get_ydb_brask_str, {&kBraskContexts}, {&kBraskEntries}},
    };
    return k;
}

// The multicast layout that the dump tool adds to Lomar's context database.
const char kLomarMcg[] =
    "<node name=\"LOMAR_MCG\" size=\"0x80.0\" descr=\"\">"
    "<field name=\"ctl\" offset=\"0x0.0\" size=\"0x10.0\" subnode=\"lomar_hw_mcg_hdr_ctl\" descr=\"\" />"
    "<field name=\"mgi\" offset=\"0x10.0\" size=\"0x10.0\" subnode=\"lomar_non_ib_hw_mcg_hdr_mgi\" descr=\"\" />"
    "<field name=\"member\" offset=\"0x20.0\" size=\"0x60.0\" subnode=\"member_dw\" low_bound=\"0\" "
    "high_bound=\"23\" descr=\"\" />"
    "</node>";

// ------------------------------------------------------------------ checks

Db load(char* (*get)(void), std::string* error) {
    // The text is a local and is gone when this function returns; callers work with the loaded
    // database alone and test it for null, with the reason in error.
    Text text(get());
    return ydbs_test::loadText(text.get(), error);
}

// A node that does not expand counts as a missing field, not as an error, since the caller is
// still trying other nodes. The field pointer is only compared with null and never returned,
// because the node it came from is released here.
bool hasField(ydb_db_t* db, const char* node, const char* path) {
    Node n(db_get_node(db, node));
    return n && db_node_get_field_by_path(n.get(), path, 1) != nullptr;
}

// Names "node" or "node.path" that are missing.
std::vector<std::string> missing(ydb_db_t* db, const std::vector<Lookup>& lookups) {
    // Gathers every gap instead of stopping at the first, so one run shows all the names a
    // database lacks. An empty result means that everything was found.
    std::vector<std::string> out;
    for (const Lookup& l : lookups) {
        Node n(db_get_node(db, l.node));
        if (!n) {
            // The library's error text is taken right after the failed call, before another lookup
            // can replace it. Without a node there is nothing to search, hence the skip to the
            // next entry.
            out.push_back(std::string(l.node) + " (" + db_get_last_err() + ")");
            continue;
        }
        for (const char* f : l.fields) {
            if (db_node_get_field_by_path(n.get(), f, 1) == nullptr) {
                out.push_back(std::string(l.node) + "." + f);
            }
        }
    }
    return out;
}

// The parameter is an index into kinds(), not the kind itself, so the range in the instantiation
// has to match the length of that list.
class KindTest : public ::testing::TestWithParam<size_t> {
protected:
    const Kind& kind() const { return kinds()[GetParam()]; }
};

TEST_P(KindTest, ContextDatabaseHoldsEveryNameTheToolLooksUp) {
    std::string error;
    Db db = load(kind().contexts, &error);
    // A failed load has to end the test here, as the lookups below need a database.
    ASSERT_TRUE(db) << error;
    for (const std::vector<Lookup>* table : kind().contextLookups) {
        // Compared with an empty list rather than asked whether it is empty: on failure the test
        // output then prints the missing names themselves.
        EXPECT_EQ(missing(db.get(), *table), std::vector<std::string>()) << kind().name;
    }
}

TEST_P(KindTest, EntryDatabaseHoldsEveryNameTheToolLooksUp) {
    std::string error;
    Db db = load(kind().entries, &error);
    ASSERT_TRUE(db) << error;
    for (const std::vector<Lookup>* table : kind().entryLookups) {
        EXPECT_EQ(missing(db.get(), *table), std::vector<std::string>()) << kind().name;
    }
}

TEST_P(KindTest, DeviceKindGivesTheContextDatabase) {
    Text byKind(get_ydb_str_by_dev_id(kind().id));
    Text direct(kind().contexts());
    // Both must be non-null before the comparison, because EXPECT_STREQ takes two null pointers as
    // equal and would pass with no database at all.
    ASSERT_TRUE(byKind && direct);
    EXPECT_STREQ(byKind.get(), direct.get());
}

// The range excludes its end, so it yields 0 to 4, one for each of the five entries of kinds(). A
// kind added there is tested only once the end is raised as well.
INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, ::testing::Range(size_t(0), size_t(5)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(kinds()[info.param].name);
                         });

TEST(YdbNames, NorrelQueuePairRingsAreFoundThroughTheFullContextNodes) {
    std::string error;
    Db db = load(get_ydb_brask_str, &error);
    ASSERT_TRUE(db) << error;
    for (const AnyOf& a : kBraskQpRings) {
        const std::string f = a.field;
        std::vector<std::string> alternatives;
        // Splits the field at '|'. For "e2e_pa_1|rwqe_producer_index", 28 characters long, the bar
        // is at 8: the first pass takes characters 0 to 7, the next starts at 9 and takes the
        // remaining 19, and then p is 29 and the loop ends. A name without a bar gives one piece.
        for (size_t p = 0, q; p <= f.size(); p = q + 1) {
            q = f.find('|', p);
            if (q == std::string::npos) {
                // The last piece ends at the end of the string. If q stayed npos, q + 1 would wrap
                // to 0 and the loop would start over without end.
                q = f.size();
            }
            alternatives.push_back(f.substr(p, q - p));
        }
        bool found = false;
        for (const std::string& alt : alternatives) {
            for (const char* node : a.nodes) {
                // Once found is true the short circuit skips hasField, so no further nodes are
                // expanded.
                found = found || hasField(db.get(), node, alt.c_str());
            }
        }
        EXPECT_TRUE(found) << a.field << " in " << a.nodes[0] << ", " << a.nodes[1] << ", " << a.nodes[2];
    }
}

TEST(YdbNames, LomarMulticastLayoutExpandsOnlyOverTheLomarDatabase) {
    struct Case {
        const char* kind;
        char* (*contexts)(void);
        bool expands;
    };
    const Case cases[] = {{"Lomar", get_ydb_lomar_str, true},
                          {"Vexor", get_ydb_vexor_str, false},
                          {"VexorB0", get_ydb_vexor_b0_str, false},
                          {"Fenn", get_ydb_fenn_str, false}};
    for (const Case& c : cases) {
        std::string error;
        Db db = load(c.contexts, &error);
        ASSERT_TRUE(db) << c.kind << ": " << error;
        // The load must succeed for every kind, even where the sub-nodes are absent. The
        // references are expected to fail only when the node is expanded, which is the next step.
        ASSERT_EQ(db_load_from_str(db.get(), kLomarMcg, 0), 0) << c.kind << ": " << db_get_last_err();
        Node n(db_get_node(db.get(), "LOMAR_MCG"));
        // For the three other kinds a null node is the expected result, and the checks on its
        // content are skipped.
        EXPECT_EQ(n != nullptr, c.expands) << c.kind;
        if (!n) {
            continue;
        }
        // The library counts in bits: size 0x80.0 is 128 bytes, made up of 16 for ctl, 16 for mgi
        // and 96 for the members.
        EXPECT_EQ(db_node_size(n.get()), 128 * 8);
        // Bounds 0 to 23 give 24 members in 0x60 bytes, 4 bytes each. Index 23 is therefore the
        // last one that exists, and 24 must not resolve.
        EXPECT_TRUE(db_node_get_field_by_path(n.get(), "member[23].qpn", 1));
        EXPECT_FALSE(db_node_get_field_by_path(n.get(), "member[24].qpn", 1));
        // the protocol selects the layout: it must read the same in both
        ydb_field_t* lp = db_node_get_field_by_path(n.get(), "ctl.protocol", 1);
        ydb_field_t* lc = db_node_get_field_by_path(n.get(), "ctl.member_cnt", 1);
        // Expanded from the same database, so the two layouts are compared as the tool would meet
        // them for one device.
        Node b0(db_get_node(db.get(), "B0_MCG"));
        ASSERT_TRUE(lp && lc && b0);
        ydb_field_t* bp = db_node_get_field_by_path(b0.get(), "ctl.protocol", 1);
        ydb_field_t* bc = db_node_get_field_by_path(b0.get(), "ctl.member_cnt", 1);
        ASSERT_TRUE(bp && bc);
        // Offset and size must both agree: a field at the same place but of another width would
        // still read a different value.
        EXPECT_EQ(db_field_offset(lp), db_field_offset(bp));
        EXPECT_EQ(db_field_size(lp), db_field_size(bp));
        EXPECT_EQ(db_field_offset(lc), db_field_offset(bc));
        EXPECT_EQ(db_field_size(lc), db_field_size(bc));
    }
}

// A selector read through one node must give the value that the selected
// node holds, and a field read through whichever node was selected must mean
// the same bits.
TEST(YdbNames, FerroxVariantsShareTheFieldsTheToolReadsThroughAnyOfThem) {
    // The first node is the reference and each other node is compared with it, so agreement
    // carries over to all nodes of a group.
    struct Group {
        std::vector<const char*> nodes;
        std::vector<const char*> fields;
    };
    // The last group links the send and receive sides and lists only fields that both have,
    // leaving out wqbb, wqe_stride and the receive producer index. Through SQPC and RQPC the
    // groups together show that all seven nodes agree on ts, the port number and the queue-pair
    // number.
    const Group groups[] = {
        {{"SQPC", "SQPC_UD", "SQPC_FC"}, kSendQpFields},
        {{"RQPC", "RQPC_UD", "RQPC_FC"}, kRecvQpFields},
        {{"RQPC", "RSSC"}, {"line1.ts", "line0.port_number", "line3.qp_number"}},
        {{"SQPC", "RQPC"},
         {"line1.ts", "line0.port_number", "line3.qp_number", "line1.wqe_page_offset", "line1.wqe_pair_buffer_size",
          "line1.wqe_buffer_size", "line2.wqe_consumer_index", "line1.pd"}},
    };
    std::string error;
    Db db = load(get_ydb_lomar_str, &error);
    ASSERT_TRUE(db) << error;
    for (const Group& g : groups) {
        Node first(db_get_node(db.get(), g.nodes[0]));
        ASSERT_TRUE(first) << g.nodes[0];
        // Starts at 1 because entry 0 is the reference itself.
        for (size_t i = 1; i < g.nodes.size(); ++i) {
            Node other(db_get_node(db.get(), g.nodes[i]));
            ASSERT_TRUE(other) << g.nodes[i];
            for (const char* f : g.fields) {
                ydb_field_t* a = db_node_get_field_by_path(first.get(), f, 1);
                ydb_field_t* b = db_node_get_field_by_path(other.get(), f, 1);
                // A missing field ends the test, since its offset could not be read. The
                // mismatches below are only recorded, so one run lists every field that differs.
                ASSERT_TRUE(a && b) << f;
                EXPECT_EQ(db_field_offset(a), db_field_offset(b)) << g.nodes[0] << " / " << g.nodes[i] << " " << f;
                EXPECT_EQ(db_field_size(a), db_field_size(b)) << g.nodes[0] << " / " << g.nodes[i] << " " << f;
            }
        }
    }
}

}  // namespace
