// Generic checks of every layout in the generated field table: round trips
// in both directions, uncovered bits, and agreement with a separately
// written bit reader. New layouts are covered as soon as they are described.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "layout_test_util.h"

using namespace layout_test;

namespace {

constexpr int kRounds = 6;

std::vector<size_t> all_layouts() {
    std::vector<size_t> v;
    for (size_t i = 0; i < layout_table_len; ++i) v.push_back(i);
    return v;
}

std::mt19937_64 rng_for(const layout_info& info, int round) {
    std::seed_seq seq(info.host_name, info.host_name + strlen(info.host_name));
    std::mt19937_64 rng(seq);
    rng.discard(round * 7);
    return rng;
}

std::vector<u_int8_t> random_bytes(std::mt19937_64& rng, size_t n) {
    std::vector<u_int8_t> v(n);
    for (auto& b : v) b = (u_int8_t)rng();
    return v;
}

class EveryLayout : public ::testing::TestWithParam<size_t> {
protected:
    const layout_info& info() const { return layout_table[GetParam()]; }
};

TEST_P(EveryLayout, SizeAndLeavesFitTheWireImage) {
    const layout_info& li = info();
    EXPECT_EQ(li.size(), (int)li.wire_size);
    if (li.is_union) {
        EXPECT_GE(li.host_size, li.wire_size);
    }
    for (u_int32_t i = 0; i < li.n_leaves; ++i) {
        const layout_leaf& lf = li.leaves[i];
        EXPECT_LE(lf.bit + lf.width, li.wire_size * 8) << lf.path;
        EXPECT_LE(lf.host_offset + lf.host_size, li.host_size) << lf.path;
        if (lf.kind == LEAF_RAW) {
            EXPECT_EQ(lf.width, lf.host_size * 8) << lf.path;
        }
    }
}

// Random member values (masked to their widths) survive pack then unpack, and
// unpack sets every member even when the host object held garbage.
TEST_P(EveryLayout, PackThenUnpackKeepsEveryMember) {
    const layout_info& li = info();
    for (int round = 0; round < kRounds; ++round) {
        auto rng = rng_for(li, round);
        HostObject in(li), out(li, 0xA5);
        for (u_int32_t i = 0; i < li.n_leaves; ++i) {
            const layout_leaf& lf = li.leaves[i];
            if (lf.kind == LEAF_RAW) {
                for (u_int32_t k = 0; k < lf.host_size; ++k) in.bytes()[lf.host_offset + k] = (u_int8_t)rng();
            } else {
                set_leaf(in, lf, rng() & width_mask(lf.width));
            }
        }
        std::vector<u_int8_t> buf = random_bytes(rng, li.wire_size);
        li.pack(in.get(), buf.data());
        li.unpack(out.get(), buf.data());
        for (u_int32_t i = 0; i < li.n_leaves; ++i) {
            const layout_leaf& lf = li.leaves[i];
            if (lf.kind == LEAF_RAW) {
                EXPECT_EQ(0, memcmp(in.bytes() + lf.host_offset, out.bytes() + lf.host_offset, lf.host_size))
                    << li.host_name << "." << lf.path << " round " << round;
            } else {
                EXPECT_EQ(get_leaf(in, lf), get_leaf(out, lf)) << li.host_name << "." << lf.path << " round " << round;
            }
        }
        // A string member comes back terminated after its last character.
        for (u_int32_t m = 0; m < li.n_members; ++m) {
            const layout_member_info& mi = li.members[m];
            if (strncmp(mi.type, "char[", 5) != 0) continue;
            const layout_leaf& last =
                leaf(li, std::string(mi.name) + "[" + std::to_string(mi.count ? mi.count - 1 : 0) + "]");
            EXPECT_EQ(0, out.bytes()[last.host_offset + 1]) << li.host_name << "." << mi.name;
        }
    }
}

// Unpack then pack reproduces every covered bit of a random buffer and leaves
// exactly the uncovered bits as the target buffer held them.
TEST_P(EveryLayout, UnpackThenPackKeepsCoveredBitsOnly) {
    const layout_info& li = info();
    std::vector<bool> cov = covered_bits(li);
    for (int round = 0; round < kRounds; ++round) {
        auto rng = rng_for(li, round + 100);
        std::vector<u_int8_t> buf = random_bytes(rng, li.wire_size);
        HostObject host(li, 0x5A);
        li.unpack(host.get(), buf.data());
        std::vector<u_int8_t> zeros(li.wire_size, 0x00), ones(li.wire_size, 0xFF);
        li.pack(host.get(), zeros.data());
        li.pack(host.get(), ones.data());
        int bad = 0;
        for (u_int32_t b = 0; b < li.wire_size * 8 && bad < 5; ++b) {
            int want0 = cov[b] ? wire_bit(buf.data(), b) : 0;
            int want1 = cov[b] ? wire_bit(buf.data(), b) : 1;
            if (wire_bit(zeros.data(), b) != want0 || wire_bit(ones.data(), b) != want1) {
                ++bad;
                ADD_FAILURE() << li.host_name << ": bit " << b << (cov[b] ? " (covered)" : " (uncovered)")
                              << " wrong after unpack/pack, round " << round;
            }
        }
    }
}

// A bit reader that knows nothing of the runtime reads each leaf of a random
// buffer and must agree with what unpack put into the host object.
TEST_P(EveryLayout, IndependentDecoderAgreesWithUnpack) {
    const layout_info& li = info();
    for (int round = 0; round < kRounds; ++round) {
        auto rng = rng_for(li, round + 200);
        std::vector<u_int8_t> buf = random_bytes(rng, li.wire_size);
        HostObject host(li, 0xC3);
        li.unpack(host.get(), buf.data());
        for (u_int32_t i = 0; i < li.n_leaves; ++i) {
            const layout_leaf& lf = li.leaves[i];
            if (lf.kind == LEAF_RAW) {
                ASSERT_EQ(lf.bit % 8, 0u);
                EXPECT_EQ(0, memcmp(buf.data() + lf.bit / 8, host.bytes() + lf.host_offset, lf.width / 8))
                    << li.host_name << "." << lf.path;
            } else {
                EXPECT_EQ(read_bits(buf.data(), lf.bit, lf.width), get_leaf(host, lf))
                    << li.host_name << "." << lf.path << " at bit " << lf.bit << " width " << lf.width;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, EveryLayout, ::testing::ValuesIn(all_layouts()),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(layout_table[p.param].host_name);
                         });

}  // namespace
