// The firmware trace model, checked byte by byte against the firmware's
// formats as written here (big-endian table entries with the valid bit in
// bit 0, big-endian slot words, the newest message's mark in the slot after
// it), so that the model and the viewer cannot share one mistake.
#include <gtest/gtest.h>

#include <vector>

#include "devsim.h"
#include "models/fw_trace.h"
#include "models/memory_models.h"

namespace {

using devsim::Device;

std::vector<u_int8_t> bytes_at(Device& d, u_int64_t pa, size_t n) {
    std::vector<u_int8_t> b(n);
    devsim::memory(d).read(pa, b.data(), n);
    return b;
}

devsim::FwLayout layout() {
    devsim::FwLayout l = devsim::FwLayout::of("rx1", 0x500000, 0x123456000ull, 0x200000000ull, 0x140000, 0x80);
    l.base_low_bits = 0xabc;
    l.untranslated = {300};
    return l;
}

TEST(FwTrace, PublishesTheCrWords) {
    Device d(*devsim::find_personality("fenn"));
    devsim::FwTrace& t = devsim::FwTrace::of(d);
    t.setup(layout());
    t.set_gmon(0x5e, 0x42);
    t.set_version(2, 10, 800, 0x02, 0x15, 0x99, 0x14, 0x30, 0x00);
    EXPECT_EQ(d.peek(0xf0018), 0x5e000042u);
    EXPECT_EQ(d.peek(0x1f0b4), 0x500000u);
    EXPECT_EQ(d.peek(0x1f07c), 0x80u);
    EXPECT_EQ(d.peek(0x41210), 0x1u);         // rx1 base, high word
    EXPECT_EQ(d.peek(0x41214), 0x23456abcu);  // low word with the bits below the page
    EXPECT_EQ(d.peek(0x1f08c), 0x140000u);
    EXPECT_EQ(d.peek(0x1f064), 0x00020000u);
    EXPECT_EQ(d.peek(0x1f068), 0x000a0320u);
    EXPECT_EQ(d.peek(0x1f06c), 0x00301400u);
    EXPECT_EQ(d.peek(0x1f070), 0x00991502u);
}

TEST(FwTrace, PageTablesAreBigEndianWithTheValidBitLow) {
    Device d(*devsim::find_personality("lomar"));
    const devsim::FwLayout l = layout();
    devsim::FwTrace::of(d).setup(l);
    // Root entry 1: the second-level page two pages above the root.
    EXPECT_EQ(bytes_at(d, l.root + 8, 8), (std::vector<u_int8_t>{0, 0, 0, 0x01, 0x23, 0x45, 0x80, 0x01}));
    // Block 256 sits in entry 256 of the first second-level page.
    const u_int64_t b256 = devsim::fw_block_address(l, 256);
    std::vector<u_int8_t> want(8);
    for (int i = 0; i < 8; ++i) want[i] = static_cast<u_int8_t>((b256 | 1) >> (56 - 8 * i));
    EXPECT_EQ(bytes_at(d, l.root + 0x1000 + 8 * 256, 8), want);
    // Block 300 is left without an address; blocks past the firmware too.
    EXPECT_EQ(bytes_at(d, l.root + 0x1000 + 8 * 300, 8), std::vector<u_int8_t>(8, 0));
    EXPECT_EQ(bytes_at(d, l.root + 0x3000 + 8 * 0x100, 8), std::vector<u_int8_t>(8, 0));
    // Spread in a scrambled order: neighbours are not neighbours in memory.
    EXPECT_NE(devsim::fw_block_address(l, 257), b256 + 0x1000);
}

TEST(FwTrace, WriterFillsSlotsAndMarksTheNewest) {
    Device d(*devsim::find_personality("fenn"));
    const devsim::FwLayout l = layout();
    devsim::FwRing& r = devsim::FwTrace::of(d).setup(l);
    ASSERT_EQ(r.slots(), 4u);
    r.start_at(0xfffffffe, 3);
    r.log(0x1234, 0x150000, {7, 8});
    r.log(0x1235, 0x150000, {9});
    EXPECT_EQ(bytes_at(d, devsim::fw_block_address(l, 0x140) + 3 * 32, 16),
              (std::vector<u_int8_t>{0xff, 0xff, 0xff, 0xfe, 0, 0, 0x12, 0x34, 0, 0x15, 0, 0, 0, 0, 0, 7}));
    const auto s0 = r.slot(0);
    EXPECT_EQ(s0[0], 0xffffffffu);
    EXPECT_EQ(s0[3], 9u);
    EXPECT_EQ(s0[4], 0u);
    EXPECT_EQ(r.slot(1)[0], 0xffffffffu) << "the mark of the newest message";
    EXPECT_EQ(r.next_msn(), 0u);
    EXPECT_EQ(r.next_slot(), 1u);
}

TEST(FwTrace, ActionsRunAtTheirLookBeforeTheReadIsAnswered) {
    Device d(*devsim::find_personality("vexor"));
    devsim::FwTrace& t = devsim::FwTrace::of(d);
    t.set_gmon(0x5e);
    t.at_look(3, [](devsim::FwTrace& tr) { tr.set_gmon(0x01); });
    int periodic = 0;
    t.every_looks(2, [&periodic](devsim::FwTrace&) { ++periodic; });
    std::vector<u_int32_t> seen;
    for (int i = 0; i < 4; ++i) {
        u_int32_t v = 0;
        ASSERT_EQ(d.read(0xf0018, &v), 0);
        seen.push_back(v >> 24);
    }
    EXPECT_EQ(seen, (std::vector<u_int32_t>{0x5e, 0x5e, 0x01, 0x01}));
    EXPECT_EQ(t.looks(), 4u);
    EXPECT_EQ(periodic, 2);
}

}  // namespace
