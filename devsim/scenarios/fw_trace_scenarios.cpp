// The firmware trace scenarios (see fw_trace_scenarios.h for what each
// holds). Header words of the messages are 0x00ab0000 plus the MSN's low
// half, so each line names its message twice.
#include "fw_trace_scenarios.h"

#include <errno.h>

#include <string>

#include "models/fw_trace.h"

namespace devsim {

namespace {

using fwregs::kGmonEnabled;

FwRing& begin(Device& dev, const FwLayout& l) {
    FwTrace& t = FwTrace::of(dev);
    t.set_version(16, 35, 1012, 0x26, 0x12, 0x2025, 0x20, 0x24, 0x05);
    // The bits below the state are not part of it.
    t.set_gmon(kGmonEnabled, 0x1234);
    return t.setup(l);
}

u_int32_t header(const FwRing& r) { return 0x00ab0000u | (r.next_msn() & 0xffff); }

// Format strings laid out one after another from a firmware offset.
class Texts {
public:
    Texts(FwRing& r, u_int32_t at) : ring_(r), at_(at) {}
    u_int32_t operator()(const std::string& text) {
        const u_int32_t here = ring_.put_text(at_, text);
        at_ += static_cast<u_int32_t>(text.size() + 1 + 3) & ~3u;
        return here;
    }

private:
    FwRing& ring_;
    u_int32_t at_;
};

// A 16-slot ring of `zpu`; the firmware's tables at `root`, its blocks
// spread over the area at `blocks`.
FwLayout layout(const char* zpu, u_int32_t fw_size, u_int64_t root, u_int64_t blocks, u_int32_t ring_offset) {
    return FwLayout::of(zpu, fw_size, root, blocks, ring_offset, 0x200);
}

FwLayout fresh_layout() {
    FwLayout l = layout("sx0", 0x500000, 0x180000000ull, 0x180100000ull, 0x100000);
    l.base_low_bits = 0x123;
    return l;
}

}  // namespace

void fill_fwtrace_fresh(Device& dev) {
    FwRing& r = begin(dev, fresh_layout());
    Texts text(r, 0x180000);
    const u_int32_t boot = text("boot stage %d of %d\n");
    const u_int32_t link = text("port %u link up, speed %uG\n");
    const u_int32_t qp = text("QP 0x%06x moved to state %d\n");
    for (u_int32_t stage = 1; stage <= 3; ++stage) r.log(header(r), boot, {stage, 3});
    FwTrace::of(dev).at_look(8, [link, qp](FwTrace& t) {
        FwRing& w = *t.ring("sx0");
        w.log(header(w), link, {1, 100});
        w.log(header(w), qp, {0x12, 3});
    });
}

void fill_fwtrace_wrapped(Device& dev) {
    FwRing& r = begin(dev, layout("rx0", 0x800000, 0x40000000ull, 0x240000000ull, 0x2f0008));
    // Above 6 MiB: behind the fourth second-level page.
    Texts text(r, 0x6a0000);
    const u_int32_t event = text("rx0 event %u: value 0x%08x\n");
    for (u_int32_t msn = 1; msn <= 40; ++msn) r.log(header(r), event, {msn, msn * 0x1111u});
}

void fill_fwtrace_lapped(Device& dev) {
    FwRing& r = begin(dev, layout("sx1", 0x600000, 0x30000000ull, 0x30100000ull, 0x180000));
    Texts text(r, 0x190000);
    const u_int32_t credit = text("sx1 credit %u\n");
    for (u_int32_t i = 1; i <= 5; ++i) r.log(header(r), credit, {i});
    // A burst of forty messages laps the reader more than twice.
    FwTrace::of(dev).at_look(10, [credit](FwTrace& t) {
        FwRing& w = *t.ring("sx1");
        for (u_int32_t i = 6; i <= 45; ++i) w.log(header(w), credit, {i});
    });
}

void fill_fwtrace_msn_wrap(Device& dev) {
    // The ring straddles a block boundary.
    FwRing& r = begin(dev, layout("qpc", 0x500000, 0x50000000ull, 0x50100000ull, 0x1fff00));
    Texts text(r, 0x300000);
    const u_int32_t seq = text("qpc seq %u\n");
    r.start_at(0xffffffe6u, 6);
    for (int i = 0; i < 15; ++i) r.log(header(r), seq, {r.next_msn()});
    FwTrace::of(dev).at_look(20, [seq](FwTrace& t) {
        FwRing& w = *t.ring("qpc");
        for (int i = 0; i < 15; ++i) w.log(header(w), seq, {w.next_msn()});
    });
}

void fill_fwtrace_bad_formats(Device& dev) {
    FwRing& r = begin(dev, fresh_layout());
    r.log(header(r), 0xa40, {0x11, 0x22, 0x33, 0x44, 0x55});
    // The last bytes of the image, without a terminating NUL.
    const std::string tail = "last page text\n";
    const u_int32_t at = r.layout().fw_size - static_cast<u_int32_t>(tail.size());
    r.write(at, tail.data(), tail.size());
    r.log(header(r), at, {});
    r.log(header(r), r.layout().fw_size, {1});
}

void fill_fwtrace_unmapped_format(Device& dev) {
    FwLayout l = fresh_layout();
    l.untranslated = {0x200, 0x202};
    FwRing& r = begin(dev, l);
    Texts text(r, 0x180000);
    r.log(header(r), text("mapped format %u\n"), {1});
    // Its NUL is the last byte before the untranslated block 0x200.
    const std::string beside = "beside the hole %u\n";
    r.log(header(r), r.put_text(0x200000 - static_cast<u_int32_t>(beside.size() + 1), beside), {2});
    // The text is there, but the page tables give its block no address.
    const u_int32_t unmapped = r.put_text(0x200010, "unmapped format %u\n");
    r.log(header(r), unmapped, {3});
    // Runs from the translated block 0x201 into the untranslated 0x202.
    r.log(header(r), r.put_text(0x201ff8, "runs into the hole %u\n"), {4});
    r.log(header(r), unmapped, {5});
    r.log(header(r), text("mapped again %u\n"), {6});
}

// Fenn, rx1: three temperature messages; what the firmware does next is
// the scenario's.
void rx1_temperatures(Device& dev) {
    FwLayout l = fresh_layout();
    l.zpu = "rx1";
    FwRing& r = begin(dev, l);
    Texts text(r, 0x180000);
    const u_int32_t temp = text("rx1 temperature %u C\n");
    for (u_int32_t t = 61; t <= 63; ++t) r.log(header(r), temp, {t});
}

void fill_fwtrace_disabled(Device& dev) {
    rx1_temperatures(dev);
    FwTrace::of(dev).at_look(7, [](FwTrace& t) { t.set_gmon(0x0f); });
}

void fill_fwtrace_cr_read_fails(Device& dev) {
    rx1_temperatures(dev);
    // The seventh look is answered; every read of the word after it fails.
    FwTrace::of(dev).at_look(7, [&dev](FwTrace&) { dev.fail_address(fwregs::kGmon, EIO); });
}

void fill_fwtrace_formats(Device& dev) {
    FwLayout l = fresh_layout();
    // 16 MiB: every second-level page of the root is in use.
    l.fw_size = 0x1000000;
    FwRing& r = begin(dev, l);
    Texts text(r, 0xf80000);
    struct Message {
        const char* format;
        std::initializer_list<u_int32_t> args;
    };
    const Message messages[] = {
        {"d=%d i=%i u=%u o=%o x=%x\n", {0xfffffffbu, 42, 3000000000u, 8, 255}},
        {"X=%X c=%c p=%p null=%p pct=%%\n", {0xbeef, 'A', 0x1234, 0}},
        {"[%-6d][%+d][% d][%#o][%#x]\n", {7, 7, 7, 8, 255}},
        {"[%06d][%8.3d][%.0d][%*d][%-+5d]\n", {0xffffffd6u, 5, 0, 6, 9}},
        {"hh=%hhd hhu=%hhu h=%hd hx=%hx l=%ld\n", {0x1ff, 0x1ff, 0x18000, 0x12345678, 0xffffffffu}},
        {"ll=%lld llx=%llx\n", {1, 2, 0xffffffffu, 0x7fffffff}},
        {"j=%jd q=%qx z=%zu t=%td|\n", {0xfffffffeu, 0xffffffffu, 0x10, 0x20, 0xffffffffu}},
        {"%x %x %x %x %x %x %x %x|\n", {1, 2, 3, 4, 5}},
        {"s=%s n=%n f=%f e=%.2e\n", {0x00123450, 0x1000, 0, 0x3ff80000, 0}},
        {"%x %x %x %x %x %x %llx\n", {0xa, 0xb, 0xc, 0xd, 0xe}},
    };
    for (const Message& m : messages) r.log(header(r), text(m.format), m.args);
}

void fill_fwtrace_demo(Device& dev) {
    FwRing& sx0 = begin(dev, fresh_layout());
    Texts text(sx0, 0x180000);
    const u_int32_t up = text("firmware %u.%u.%u up\n");
    const u_int32_t link = text("port %u: link up, %uG\n");
    const u_int32_t traffic = text("port %u: rx %u tx %u packets\n");
    sx0.log(header(sx0), up, {16, 35, 1012});
    sx0.log(header(sx0), link, {1, 100});
    sx0.log(header(sx0), link, {2, 100});

    FwRing& qpc = FwTrace::of(dev).setup(layout("qpc", 0x500000, 0x1c0000000ull, 0x1c0100000ull, 0x100000));
    Texts qtext(qpc, 0x180000);
    const u_int32_t cache = qtext("qpc: %u contexts in cache\n");
    const u_int32_t error = qtext("qpc: QP 0x%06x error, syndrome 0x%02x\n");
    qpc.log(header(qpc), cache, {4096});

    FwTrace& t = FwTrace::of(dev);
    t.every_looks(25, [traffic](FwTrace& tr) {
        FwRing& w = *tr.ring("sx0");
        const u_int32_t n = static_cast<u_int32_t>(tr.looks());
        w.log(header(w), traffic, {1 + n / 25 % 2, n * 37, n * 41});
    });
    t.every_looks(40, [error](FwTrace& tr) {
        FwRing& w = *tr.ring("qpc");
        const u_int32_t n = static_cast<u_int32_t>(tr.looks());
        w.log(header(w), error, {0x100 + n / 40, 0x20 + n / 40 % 8});
    });
}

}  // namespace devsim
