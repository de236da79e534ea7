// Field values at database positions, read and written by this library and
// by the layout codec runtime: two independent implementations of the same
// position rule must agree on every bit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "buf_ops.h"
#include "ydb_test_util.h"
#include "ydb_to_c_utils.h"

namespace {

const size_t kBufBytes = 64;

struct Position {
    u_int32_t offset, size;
};

// Every width at many start bits: inside one dword, crossing into the
// preceding dword (never before the buffer), and 64-bit fields on dword
// boundaries.
std::vector<Position> positions() {
    std::vector<Position> out;
    std::mt19937 rng(8);
    for (u_int32_t size = 1; size <= 32; ++size) {
        for (u_int32_t sb = 0; sb < 32; ++sb) {
            u_int32_t dw = 1 + rng() % (kBufBytes / 4 - 1);
            out.push_back({dw * 32 + sb, size});
        }
    }
    for (u_int32_t dw = 0; dw + 2 <= kBufBytes / 4; ++dw) {
        out.push_back({dw * 32, 64});
    }
    return out;
}

u_int64_t randomValue(std::mt19937_64& rng, u_int32_t size) {
    u_int64_t v = rng();
    return size == 64 ? v : v & ((1ULL << size) - 1);
}

TEST(CodecCrossCheck, ReadsAgreeOnRandomBuffers) {
    std::mt19937_64 rng(1);
    std::vector<u_int8_t> buf(kBufBytes);
    for (int round = 0; round < 20; ++round) {
        for (u_int8_t& b : buf) {
            b = static_cast<u_int8_t>(rng());
        }
        for (const Position& p : positions()) {
            ASSERT_EQ(pop_from_buf(buf.data(), p.offset, p.size), ydb2c_pop_from_buf(buf.data(), p.offset, p.size))
                << formatAddr(p.offset, p.size);
        }
    }
}

TEST(CodecCrossCheck, WritesAgreeBitForBit) {
    std::mt19937_64 rng(2);
    for (const Position& p : positions()) {
        std::vector<u_int8_t> mine(kBufBytes), theirs;
        for (u_int8_t& b : mine) {
            b = static_cast<u_int8_t>(rng());
        }
        theirs = mine;
        u_int64_t v = rng();  // upper bits beyond the size must be ignored by both
        push_to_buf(mine.data(), p.offset, p.size, v);
        ydb2c_push_to_buf(theirs.data(), p.offset, p.size, v);
        ASSERT_EQ(mine, theirs) << formatAddr(p.offset, p.size);
        u_int64_t expect = p.size == 64 ? v : v & ((1ULL << p.size) - 1);
        ASSERT_EQ(ydb2c_pop_from_buf(mine.data(), p.offset, p.size), expect) << formatAddr(p.offset, p.size);
    }
}

// A node expanded by the library; every leaf written through its instance
// is read back by the codec runtime at the instance's position, and the
// other way round.
TEST(CodecCrossCheck, ExpandedLeavesAgreeWithRuntime) {
    Ydb db;
    db.bigEndianArr = true;
    addNode(db, "hdr", 32, {{"opcode", 24, 8}, {"flags", 12, 12}, {"len", 0, 12}});
    addNode(db, "rec", 256,
            {{"h", 0, 32, "hdr"},
             {"bytes", 56, 64, "", 0, 7},
             {"nib", 124, 32, "", 0, 7},
             {"wide", 128, 64},
             {"word", 192, 32},
             {"odd", 224, 5},
             {"bit", 255, 1}});
    std::unique_ptr<YdbInstance> root(db.createLayout("rec"));
    ASSERT_TRUE(root) << db.getLastError();
    InstancesList leaves = root->getLeafFields();
    ASSERT_EQ(leaves.size(), 3u + 8 + 8 + 4);

    std::mt19937_64 rng(3);
    std::vector<u_int8_t> buf(32, 0);
    std::vector<u_int64_t> written;
    for (const YdbInstance* leaf : leaves) {
        u_int64_t v = randomValue(rng, leaf->size);
        leaf->pushBuf(buf.data(), v);
        written.push_back(v);
    }
    for (size_t i = 0; i < leaves.size(); ++i) {
        EXPECT_EQ(ydb2c_pop_from_buf(buf.data(), leaves[i]->offset, leaves[i]->size), written[i])
            << leaves[i]->fullName();
    }
    // Big-endian byte array starting in the first byte of dword 1: element k
    // is byte 4 + k of the buffer.
    for (u_int32_t k = 0; k < 8; ++k) {
        const YdbInstance* e = root->getChildByPath("bytes[" + std::to_string(k) + "]");
        ASSERT_TRUE(e);
        EXPECT_EQ(buf[4 + k], e->popBuf(buf.data())) << e->name;
    }

    std::vector<u_int8_t> other(32, 0);
    for (size_t i = 0; i < leaves.size(); ++i) {
        ydb2c_push_to_buf(other.data(), leaves[i]->offset, leaves[i]->size, written[i]);
    }
    EXPECT_EQ(other, buf);
    for (size_t i = 0; i < leaves.size(); ++i) {
        EXPECT_EQ(leaves[i]->popBuf(other.data()), written[i]) << leaves[i]->fullName();
    }
}

}  // namespace
