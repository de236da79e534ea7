// Random records packed with the generated codec of every structure layout
// read back field by field through the database facade, over the embedded
// database that holds the layout, and the fields written through the facade
// unpack with the codec into the same values: the codec runtime and the
// database library place every bit alike.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "layout_field_table.h"
#include "ydb_dbs_test_util.h"

namespace {

using ydbs_test::Db;
using ydbs_test::Node;
using ydbs_test::Text;

struct Table {
    const char* name;
    const layout_info* layouts;
    size_t count;
    char* (*database)(void);
};

u_int64_t hostValue(const std::vector<u_int8_t>& host, const layout_leaf& leaf) {
    u_int64_t v = 0;
    memcpy(&v, host.data() + leaf.host_offset, leaf.host_size < 8 ? leaf.host_size : 8);
    return v;
}

// Leaves whose value the database reads as one field.
bool isField(const layout_leaf& leaf) { return leaf.kind == LEAF_VALUE || leaf.kind == LEAF_CHAR; }

class RoundTrip : public ::testing::TestWithParam<Table> {};

TEST_P(RoundTrip, CodecAndFacadeAgreeOnEveryField) {
    const Table& t = GetParam();
    std::string error;
    Text text(t.database());
    Db db = ydbs_test::loadText(text.get(), &error);
    ASSERT_TRUE(db) << error;

    std::mt19937_64 rng(0x5eed);
    size_t layoutsChecked = 0, fieldsChecked = 0;
    for (size_t li = 0; li < t.count; ++li) {
        const layout_info& l = t.layouts[li];
        // Unions are carried as raw images and checked through their
        // member layouts; the database counts in whole dwords.
        if (l.is_union || l.wire_size < 4) {
            continue;
        }
        Node node(db_get_node(db.get(), l.name));
        ASSERT_TRUE(node) << l.host_name << ": " << db_get_last_err();
        ASSERT_EQ(db_node_size(node.get()), static_cast<int>(l.wire_size * 8)) << l.host_name;

        // Every leaf field of the expanded node by its full name.
        std::map<std::string, ydb_field_t*> byName;
        const int n = db_node_num_of_fields(node.get());
        for (int i = 0; i < n; ++i) {
            ydb_field_t* f = db_node_get_field(node.get(), i);
            char name[DB_NAME_BUF_SIZE];
            db_field_full_name(f, 0, name);
            byName.emplace(name, f);
        }

        const size_t wireBytes = (l.wire_size + 3) / 4 * 4;
        for (int round = 0; round < 3; ++round) {
            // A random host record; the codec keeps each member's own bits.
            std::vector<u_int8_t> host(l.host_size), wire(wireBytes, 0), norm(l.host_size, 0);
            for (u_int8_t& b : host) {
                b = static_cast<u_int8_t>(rng());
            }
            l.pack(host.data(), wire.data());
            l.unpack(norm.data(), wire.data());

            std::vector<u_int8_t> written(wireBytes, 0);
            bool hasRaw = false;
            for (u_int32_t k = 0; k < l.n_leaves; ++k) {
                const layout_leaf& leaf = l.leaves[k];
                if (!isField(leaf)) {
                    hasRaw = true;
                    continue;
                }
                auto it = byName.find(leaf.path);
                ASSERT_NE(it, byName.end()) << l.host_name << "." << leaf.path;
                ydb_field_t* f = it->second;
                ASSERT_EQ(db_field_size(f), static_cast<int>(leaf.width)) << l.host_name << "." << leaf.path;
                const u_int64_t want = hostValue(norm, leaf);
                ASSERT_EQ(db_field_value(f, wire.data()), want) << l.host_name << "." << leaf.path;
                db_field_set_value(f, written.data(), want);
                ++fieldsChecked;
            }
            // Written through the facade, unpacked by the codec.
            std::vector<u_int8_t> back(l.host_size, 0);
            l.unpack(back.data(), written.data());
            for (u_int32_t k = 0; k < l.n_leaves; ++k) {
                const layout_leaf& leaf = l.leaves[k];
                if (isField(leaf)) {
                    ASSERT_EQ(hostValue(back, leaf), hostValue(norm, leaf)) << l.host_name << "." << leaf.path;
                }
            }
            // Without raw union images the two wire images are the same bytes.
            if (!hasRaw) {
                std::vector<u_int8_t> packed(wireBytes, 0);
                l.pack(norm.data(), packed.data());
                ASSERT_EQ(written, packed) << l.host_name;
            }
        }
        ++layoutsChecked;
    }
    EXPECT_GT(layoutsChecked, 0u);
    EXPECT_GT(fieldsChecked, 0u);
}

// The codec tables split by database: brask_ layouts in the Brask database,
// tools_ layouts in the entry database, ferrox_ layouts in the Lomar context
// database (which holds all of them).
std::vector<Table> tables() {
    static std::vector<layout_info> brask, tools;
    if (brask.empty()) {
        for (size_t i = 0; i < layout_table_len; ++i) {
            const layout_info& l = layout_table[i];
            (strncmp(l.host_name, "tools_", 6) == 0 ? tools : brask).push_back(l);
        }
    }
    return {{"brask", brask.data(), brask.size(), get_ydb_brask_str},
            {"tools", tools.data(), tools.size(), get_ydb_tools_str},
            {"ferrox", ferrox_layout_table, ferrox_layout_table_len, get_ydb_lomar_str}};
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip, ::testing::ValuesIn(tables()),
                         [](const ::testing::TestParamInfo<Table>& info) { return std::string(info.param.name); });

// Vexor, Vexor B0 and Fenn hold every Ferrox context layout but Lomar's
// multicast sub-nodes, at the same places.
TEST(YdbFerrox, OtherKindsShareTheContextLayoutsWithoutLomarsSubnodes) {
    const std::vector<std::string> lomarOnly = {"lomar_hw_mcg_hdr_ctl", "lomar_non_ib_hw_mcg_hdr_mgi", "member_dw"};
    std::string error;
    Text lomarText(get_ydb_lomar_str());
    Db lomar = ydbs_test::loadText(lomarText.get(), &error);
    ASSERT_TRUE(lomar) << error;
    for (char* (*get)(void) : {get_ydb_vexor_str, get_ydb_vexor_b0_str, get_ydb_fenn_str}) {
        Text text(get());
        Db db = ydbs_test::loadText(text.get(), &error);
        ASSERT_TRUE(db) << error;
        for (size_t i = 0; i < ferrox_layout_table_len; ++i) {
            const layout_info& l = ferrox_layout_table[i];
            Node mine(db_get_node(db.get(), l.name));
            bool onlyLomar = false;
            for (const std::string& s : lomarOnly) {
                onlyLomar = onlyLomar || s == l.name;
            }
            if (onlyLomar) {
                EXPECT_FALSE(mine) << l.name;
                continue;
            }
            ASSERT_TRUE(mine) << l.name;
            Node ref(db_get_node(lomar.get(), l.name));
            ASSERT_TRUE(ref);
            ASSERT_EQ(db_node_num_of_fields(mine.get()), db_node_num_of_fields(ref.get())) << l.name;
            for (int k = 0; k < db_node_num_of_fields(ref.get()); ++k) {
                EXPECT_EQ(db_field_offset(db_node_get_field(mine.get(), k)),
                          db_field_offset(db_node_get_field(ref.get(), k)))
                    << l.name;
            }
        }
    }
}

}  // namespace
