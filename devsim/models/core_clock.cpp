// PLL, select and correction words and the free-running counter (see
// core_clock.h).
#include "models/core_clock.h"

#include <math.h>

#include "devsim_model.h"
#include "memory_models.h"

namespace devsim {
namespace core_clock {

namespace {

using namespace kinds;

// The arithmetic on offset is modulo 2^64: a setter may store a wrapped, huge-looking offset, and
// value() wraps back to the right count when it adds the elapsed ticks.
struct Counter {
    double rate = 100;      // ticks per microsecond
    u_int64_t time_us = 0;  // virtual time
    u_int64_t offset = 0;   // value at time 0, plus the ticks of reads
    u_int64_t per_read = 0;
    u_int64_t value() const { return offset + static_cast<u_int64_t>(floor(rate * static_cast<double>(time_us))); }
};

struct Clock {
    double mhz;        // core clock the PLL word gives
    u_int32_t pll;     // PLL word value
    u_int32_t select;  // select word value
};

// The default PLL settings: a chosen core clock per kind.
bool default_clock(int kind, Clock* c) {
    // The clock in MHz is written beside the word, not computed from it, so change both together.
    // The trailing notes give the arithmetic: for pll_word(31, 3, 2) it is 156.25 x (31 + 1) / ((3
    // + 1) x 2^2) = 312.5.
    switch (kind) {
        case Vexor:
            *c = {312.5, pll_word(31, 3, 2), 0};
            return true;  // 156.25 x 32 / 16
        case VexorB0:
            *c = {468.75, pll_word(47, 3, 2), 0};
            return true;  // 156.25 x 48 / 16
        case Kurren:
            *c = {312.5, pll_word(95, 1, 3), 0};
            return true;  // 156.25 / 3 x 96 / 16
        case Trelle:
            *c = {390.625, pll_word(39, 1, 3), 0};
            return true;  // 156.25 x 40 / 16
        case Gorv:
            *c = {625, pll_word(15, 3, 1), 0};
            return true;  // 312.5 x 16 / 8
        case Fenn:
            *c = {500, pll_word(9, 1, 1) | kRef200Bit, 0};
            return true;  // 200 x 10 / 4
        // The PLL settings of this kind go into the select word, marked by kSelectIsPll; its PLL
        // word value stays 0.
        case Lomar:
            *c = {468.75, 0, pll_word(5, 1, 1) | kSelectIsPll};
            return true;  // 312.5 x 6 / 4
        case Brask:
            *c = {625, pll_word(7, 1, 1), 0};
            return true;  // 312.5 x 8 / 4
        default:
            return false;
    }
}

Counter& state(Device& dev) { return model_state<Counter>(dev); }

}  // namespace

void set_time_us(Device& dev, u_int64_t t) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    state(dev).time_us = t;
}

void set_rate(Device& dev, double ticks_per_us) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    Counter& c = state(dev);
    // Take the count under the old rate first. With offset 0, time 10 and a rate going from 100 to
    // 300, v is 1000 and the offset becomes 1000 - 3000, so the count still reads 1000.
    const u_int64_t v = c.value();
    c.rate = ticks_per_us;
    // The count goes on from where it is.
    c.offset = v - static_cast<u_int64_t>(floor(c.rate * static_cast<double>(c.time_us)));
}

void set_counter(Device& dev, u_int64_t value) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    Counter& c = state(dev);
    // Ticks elapsed so far are taken off, so the value holds at the present virtual time, not at
    // time 0.
    c.offset = value - static_cast<u_int64_t>(floor(c.rate * static_cast<double>(c.time_us)));
}

u_int64_t counter(Device& dev) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    return state(dev).value();
}

void advance_per_read(Device& dev, u_int64_t ticks) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    state(dev).per_read = ticks;
}

}  // namespace core_clock
}  // namespace devsim

DEVSIM_MODEL(core_clock) {
    using namespace devsim::core_clock;
    const int kind = dev.personality().kind;
    Counter& c = devsim::model_state<Counter>(dev, true);
    const Words w = words_of(kind);
    Clock clk;
    // For a kind without a default, clk stays unset and unread, and the rate is left alone.
    if (default_clock(kind, &clk)) {
        c.rate = clk.mhz;
        if (w.pll) dev.poke(w.pll, clk.pll);
        if (w.select) dev.poke(w.select, clk.select);
    }
    constexpr double kHourUs = 3600e6;
    c.offset = static_cast<u_int64_t>(c.rate * kHourUs);
    if (!w.counter_hi) return;
    for (const u_int32_t addr : {w.counter_hi, w.counter_lo}) {
        const bool high = addr == w.counter_hi;
        dev.on_read(addr, [high](devsim::Device& d, u_int32_t, u_int32_t& v) {
            Counter& st = devsim::model_state<Counter>(d);
            // Take the count before adding the per-read ticks. With 5 ticks per read, a low word
            // read right after the high one is 5 ticks later, and a carry may fall between the
            // two.
            const u_int64_t now = st.value();
            v = high ? static_cast<u_int32_t>(now >> 32) : static_cast<u_int32_t>(now);
            st.offset += st.per_read;
            return true;
        });
        // The counter is read-only.
        dev.on_write(addr, [](devsim::Device&, u_int32_t, u_int32_t) { return true; });
    }
}
