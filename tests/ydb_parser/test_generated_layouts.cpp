// The register-database XML that the layout generator writes, loaded by this
// library, places every value field where the generated codec packs it: a
// value set in the host record and packed is read back at the instance's
// position, and a value written at the instance's position unpacks into
// the host member.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "layout_field_table.h"
#include "ydb_db.h"

namespace {

struct Loaded {
    Ydb brask, tools;
    bool ok = false;
    std::string error;
    Loaded() {
        ok = brask.load(YDB_BRASK_LAYOUTS_XML) && tools.load(YDB_TOOLS_LAYOUTS_XML);
        error = brask.getLastError() + " / " + tools.getLastError();
    }
};

const Loaded& databases() {
    static Loaded l;
    return l;
}

u_int64_t hostValue(const std::vector<u_int8_t>& host, const layout_leaf& leaf) {
    u_int64_t v = 0;
    std::memcpy(&v, host.data() + leaf.host_offset, leaf.host_size < 8 ? leaf.host_size : 8);
    return v;
}

TEST(GeneratedLayouts, DatabasesLoad) { ASSERT_TRUE(databases().ok) << databases().error; }

TEST(GeneratedLayouts, EveryValueFieldWhereTheCodecPutsIt) {
    ASSERT_TRUE(databases().ok) << databases().error;
    std::mt19937_64 rng(11);
    size_t checked = 0;
    for (size_t li = 0; li < layout_table_len; ++li) {
        const layout_info& layout = layout_table[li];
        // Buffers of the database library are made of whole dwords; a layout
        // of one or two bytes is one big-endian unit of its own size only for
        // its codec, and is checked where it sits inside a larger layout.
        if (layout.wire_size < 4) {
            continue;
        }
        Ydb& db = const_cast<Ydb&>(std::string(layout.host_name).rfind("tools_", 0) == 0 ? databases().tools
                                                                                         : databases().brask);
        std::unique_ptr<YdbInstance> root(db.createLayout(layout.name));
        ASSERT_TRUE(root) << layout.host_name << ": " << db.getLastError();
        EXPECT_EQ(root->size, layout.wire_size * 8) << layout.host_name;
        for (u_int32_t k = 0; k < layout.n_leaves; ++k) {
            const layout_leaf& leaf = layout.leaves[k];
            if (leaf.kind != LEAF_VALUE) {
                continue;
            }
            const YdbInstance* inst = root->getChildByPath(leaf.path);
            ASSERT_TRUE(inst) << layout.host_name << "." << leaf.path;
            ASSERT_EQ(inst->size, leaf.width) << layout.host_name << "." << leaf.path;
            const u_int64_t value = rng() & (leaf.width >= 64 ? ~0ULL : (1ULL << leaf.width) - 1);

            std::vector<u_int8_t> host(layout.host_size + 8, 0), wire(layout.wire_size + 8, 0);
            std::memcpy(host.data() + leaf.host_offset, &value, leaf.host_size < 8 ? leaf.host_size : 8);
            layout.pack(host.data(), wire.data());
            ASSERT_EQ(inst->popBuf(wire.data()), value) << layout.host_name << "." << leaf.path;

            std::vector<u_int8_t> wire2(layout.wire_size + 8, 0), host2(layout.host_size + 8, 0);
            inst->pushBuf(wire2.data(), value);
            ASSERT_EQ(wire2, wire) << layout.host_name << "." << leaf.path;
            layout.unpack(host2.data(), wire2.data());
            ASSERT_EQ(hostValue(host2, leaf), value) << layout.host_name << "." << leaf.path;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000u);
}

}  // namespace
