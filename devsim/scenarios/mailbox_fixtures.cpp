/*
 * Loads fixtures into the simulated mailbox purely through device register writes: a kind, key
 * words, a window of data words, then a commit. The typed helpers reduce their arguments to that
 * form and all end in mailbox_put_fixture. Byte images are turned into big-endian words on the
 * way, while ICM lines are already words.
 */
#include "mailbox_fixtures.h"

namespace devsim {

using namespace mbox;

namespace {

// The casts keep a first byte of 0x80 or more from being shifted into the sign bit of an int.
u_int32_t be_word(const u_int8_t* p) {
    return static_cast<u_int32_t>(p[0]) << 24 | static_cast<u_int32_t>(p[1]) << 16 | static_cast<u_int32_t>(p[2]) << 8 |
           p[3];
}

// Keys beyond kFixtureKeys are dropped silently, and registers past a short list are not written.
void put_keys(Device& dev, const std::vector<u_int32_t>& keys) {
    for (u_int32_t i = 0; i < keys.size() && i < kFixtureKeys; ++i) dev.write(fixture_key(i), keys[i]);
}

void put_window(Device& dev, const std::vector<u_int32_t>& words) {
    for (u_int32_t i = 0; i < words.size() && i < kWindowWords; ++i) dev.write(window_word(i), words[i]);
}

// The first `words` words of `bytes` in wire order; a partial last word is 0.
std::vector<u_int32_t> wire_words(const u_int8_t* bytes, u_int32_t len, u_int32_t words) {
    std::vector<u_int32_t> w(words, 0);
    // With len 6 and words 2, word 1 would need 8 bytes, so it stays 0.
    for (u_int32_t i = 0; i < words && 4 * i + 4 <= len; ++i) w[i] = be_word(bytes + 4 * i);
    return w;
}

// High word first: 0x100000010 becomes {0x1, 0x10}.
std::vector<u_int32_t> split(u_int64_t v) { return {static_cast<u_int32_t>(v >> 32), static_cast<u_int32_t>(v)}; }

}  // namespace

void mailbox_put_fixture(Device& dev, Fixture kind, const std::vector<u_int32_t>& keys,
                         const std::vector<u_int32_t>& words) {
    dev.write(knob(FixtureKind), kind);
    put_keys(dev, keys);
    put_window(dev, words);
    // Must stay last, so that kind, keys and window are in place at the commit.
    dev.write(knob(FixtureCommit), 1);
}

void mailbox_put_context(Device& dev, u_int32_t ctx_type, u_int16_t gvmi, u_int64_t number, const u_int8_t* image64) {
    const std::vector<u_int32_t> n = split(number);
    mailbox_put_fixture(dev, FxContext, {ctx_type, gvmi, n[0], n[1]}, wire_words(image64, 64, 16));
}

void mailbox_put_icm_line(Device& dev, u_int64_t address, const u_int32_t* words16) {
    mailbox_put_fixture(dev, FxIcmLine, split(address), std::vector<u_int32_t>(words16, words16 + 16));
}

void mailbox_put_queue_entry(Device& dev, u_int8_t q_type, u_int16_t gvmi, u_int32_t q_num, u_int32_t ring_size,
                             u_int32_t index, const u_int8_t* bytes, u_int32_t len) {
    // 512 bytes are the 128 words sent below; a 64-byte entry fills 16 of them and the rest are 0.
    if (len > 512) len = 512;
    mailbox_put_fixture(dev, FxQueueEntry, {q_type, gvmi, q_num, ring_size, index}, wire_words(bytes, len, 128));
}

void mailbox_put_host_bytes(Device& dev, u_int64_t pa, const u_int8_t* bytes, u_int32_t len) {
    // The count also goes out as a key, so it is capped to what the window takes; a len of 10
    // gives 2 words.
    const u_int32_t words = len / 4 > kWindowWords ? kWindowWords : len / 4;
    const std::vector<u_int32_t> a = split(pa);
    mailbox_put_fixture(dev, FxHostMem, {0, a[0], a[1], words}, wire_words(bytes, len, words));
}

void mailbox_put_host_word(Device& dev, u_int64_t pa, u_int32_t value) {
    const u_int8_t b[4] = {static_cast<u_int8_t>(value >> 24), static_cast<u_int8_t>(value >> 16),
                           static_cast<u_int8_t>(value >> 8), static_cast<u_int8_t>(value)};
    mailbox_put_host_bytes(dev, pa, b, 4);
}

}  // namespace devsim
