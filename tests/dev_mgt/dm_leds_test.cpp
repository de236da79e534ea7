// Status LEDs with the heart-beat rule and its process-wide history, and
// the port LEDs of each kind.
#include <errno.h>

#include "dm_fixture.h"
#include "kurren_regs.h"
#include "mailbox_regs.h"
#include "models/palisk.h"
#include "models/status_word.h"
#include "qk4_mgt.h"
#include "status_word_regs.h"

using dmtest::DmTest;
namespace sw = devsim::status_word;
namespace mbox = devsim::mbox;  // the simulated mailbox's control block

namespace {

// One word feeds two readers. The status LED tests poke its low bits, and the adapter port LED
// test pokes bits 16 to 19, so a fault set on this address fails either call.
constexpr u_int32_t kVexorWord = 0xf0018;

class StatusLeds : public DmTest {
protected:
    // Opens a manager on a device whose processors stand still.
    void open_stopped(const char* personality) {
        // The device has to be open before it can be told to stand still. Stopping matters because
        // a running model toggles its heart beats on each read, which would spoil the words that
        // poll() pokes.
        open_dm(personality);
        sw::set_running(*dev, 0);
    }
    // Puts `word` where this kind keeps its status bits, then reads it back through the manager,
    // so one call is one step of the heart-beat count. The checks are EXPECT because ASSERT cannot
    // be used in a function that returns a value. After a failure the vector is empty, so callers
    // must not index it blindly.
    std::vector<dm_led_status_t> poll(u_int32_t word) {
        dev->poke(sw::address(dev->personality().kind), word);
        const dm_led_status_t* s = dm_get_status_leds(dm);
        EXPECT_NE(s, nullptr) << err();
        if (!s) return {};
        return std::vector<dm_led_status_t>(s, s + dm->sts_leds_db_len);
    }
    // The tables keep their history for the whole process: two polls with
    // the bits of `mask` flipped leave them "changed at the last poll, now 0".
    void forget_history(u_int32_t mask) {
        // The order matters. A bit that was 0 changes twice and a bit that was 1 changes only on
        // the second poll. Either way the poll of 0 is a change for each bit in `mask`, and the
        // count of unchanged polls starts there.
        poll(mask);
        poll(0);
    }
};

// Poll 1 is a change from 0 to 1 and leaves the count at 0. Polls 2 to 16 bring 15 unchanged
// reads, still ON, and poll 17 is the sixteenth, which turns the LED to DISABLED.
TEST_F(StatusLeds, HeartBeatThatStopsReadsDisabledAfterSixteenUnchangedPolls) {
    open_stopped("vexor");
    forget_history(0x3f);
    // SX0 (bit 0) reads 1 from now on.
    std::vector<dm_led_status_t> s = poll(1);
    EXPECT_EQ(s[0], DM_LED_ON) << "a change from the last 0";
    for (int i = 2; i <= 16; ++i) EXPECT_EQ(poll(1)[0], DM_LED_ON) << "poll " << i;
    EXPECT_EQ(poll(1)[0], DM_LED_DISABLED) << "poll 17: 16 polls without change";
    EXPECT_EQ(poll(1)[0], DM_LED_DISABLED);
    // A change clears the count, so the LED shows the bit's own value again, here 0 and therefore
    // OFF.
    EXPECT_EQ(poll(0)[0], DM_LED_OFF) << "the first change brings it back";
}

// This runs out one poll earlier than a bit that rises to 1. The last change was the closing
// poll(0) of forget_history, so poll 1 here already counts as unchanged and poll 16 is the
// sixteenth.
TEST_F(StatusLeds, HeartBeatAtZeroFromTheStart) {
    open_stopped("vexor");
    forget_history(0x3f);
    for (int i = 1; i <= 15; ++i) EXPECT_EQ(poll(0)[1], DM_LED_OFF) << "poll " << i;
    EXPECT_EQ(poll(0)[1], DM_LED_DISABLED) << "poll 16";
}

// The word is held constant for 40 polls, well past the 16 that disable a heart beat, so an entry
// wrongly treated as one would show up. Entry 7 lights for bit 8: table index and bit number are
// not the same thing.
TEST_F(StatusLeds, FixedBitsNeverReadDisabled) {
    open_stopped("quist");
    forget_history(0xffff);
    for (int i = 0; i < 40; ++i) {
        const std::vector<dm_led_status_t> s = poll(1u << 8);  // "Mode: HCA"
        // ASSERT ends the test here if the poll failed and gave an empty vector, before entries 7
        // and 8 are indexed.
        ASSERT_EQ(s.size(), 10u);
        EXPECT_STREQ(dm_get_status_led_id_name(dm, 7), "Mode: HCA");
        EXPECT_EQ(s[7], DM_LED_ON) << i;
        EXPECT_EQ(s[8], DM_LED_OFF) << i;
    }
}

// The array is read directly and not through poll(), which would poke a constant word over the
// toggling bits. With a change on each read the count cannot reach 16.
TEST_F(StatusLeds, RunningProcessorsNeverReadDisabled) {
    open_dm("fenn");  // the model toggles every heart beat on each read
    for (int i = 0; i < 40; ++i) {
        const dm_led_status_t* s = dm_get_status_leds(dm);
        ASSERT_NE(s, nullptr);
        for (int l = 0; l < 6; ++l) EXPECT_NE(s[l], DM_LED_DISABLED) << "poll " << i << " led " << l;
    }
}

// Ten polls on the first handle leave nine unchanged reads, and polls 11 to 16 raise that to 15.
// If the count restarted with the handle, poll 17 would be at most the seventh unchanged read and
// still show ON.
TEST_F(StatusLeds, HistoryIsSharedByEveryHandleOfTheKind) {
    open_stopped("vexor");
    forget_history(0x3f);
    for (int i = 0; i < 10; ++i) poll(1);
    // The manager is closed but `mf` stays in use for the next one. The new handle goes back into
    // `dm` because poll() works through that member.
    dm_close(dm);
    // A new manager of the same kind goes on counting where the last one stopped.
    dm = dm_open(mf);
    ASSERT_NE(dm, nullptr);
    for (int i = 11; i <= 16; ++i) EXPECT_EQ(poll(1)[0], DM_LED_ON) << "poll " << i;
    EXPECT_EQ(poll(1)[0], DM_LED_DISABLED) << "poll 17";
}

TEST_F(StatusLeds, EntriesOfOneWordShareOneRead) {
    open_stopped("gorv");
    // Clearing the log drops the accesses made while opening, so the count below covers a single
    // call. Four table entries draw on this word, and one read per entry would give 4.
    dev->clear_log();
    ASSERT_NE(dm_get_status_leds(dm), nullptr);
    EXPECT_EQ(dev->reads_of(0x60070), 1u);
    EXPECT_STREQ(dm_get_status_led_id_name(dm, 0), "Core zPU heart-led");
    EXPECT_STREQ(dm_get_status_led_id_desc(dm, 3), "RESERVED zPU heart-led");
    EXPECT_EQ(dm_get_status_led_id_name(dm, 4), nullptr) << "index equal to the table length";
    EXPECT_EQ(dm_get_status_led_id_name(dm, -1), nullptr);
}

// A null array has more than one cause, so the error text tells them apart: a failed read names
// its address in hex, while a kind without a table reports that the LEDs are unsupported.
TEST_F(StatusLeds, ReadFailure) {
    open_stopped("vexor");
    dev->fail_address(kVexorWord, EIO);
    EXPECT_EQ(dm_get_status_leds(dm), nullptr);
    EXPECT_EQ(err(), "Failed to read from 0xF0018");
}

TEST_F(StatusLeds, KindWithoutATable) {
    open_dm("kurren");
    EXPECT_EQ(dm_get_status_leds(dm), nullptr);
    EXPECT_EQ(err(), "Unsupported leds status");
    EXPECT_EQ(dm_get_status_led_id_name(dm, 0), nullptr);
}

// Here the heart beats come as one byte in a command's answer, bit l for LED l, so poll() sets a
// knob of the mailbox model where StatusLeds pokes a status word.
class BraskLeds : public DmTest {
protected:
    // The mailbox model answers the next heart-beat command with `v`.
    std::vector<dm_led_status_t> poll(u_int8_t v) {
        EXPECT_EQ(mwrite4(mf, mbox::knob(mbox::Heartbeat), v), 4);
        const dm_led_status_t* s = dm_get_status_leds(dm);
        EXPECT_NE(s, nullptr) << err();
        if (!s) return {};
        // The length is fixed at eight, one LED for each bit of the answered byte, matching name
        // indexes 0 to 7.
        return std::vector<dm_led_status_t>(s, s + 8);
    }
};

TEST_F(BraskLeds, HeartBeatsThroughTheCommandInterface) {
    open_dm("brask");
    EXPECT_STREQ(dm_get_status_led_id_name(dm, 0), " ZPU0 heart-led");
    EXPECT_STREQ(dm_get_status_led_id_name(dm, 1), "IRON heart-led");
    EXPECT_STREQ(dm_get_status_led_id_name(dm, 7), "ZPU7 heart-led");
    // These two polls do the work of forget_history(): whatever the process-wide history held, all
    // eight bits have just changed to 0.
    poll(0xff);
    poll(0x00);
    // LEDs 0 to 3 change at this poll, while LEDs 4 to 7 stay at 0 and already count one unchanged
    // read. The low half therefore goes DISABLED one poll after the high half, at 17 and not 16.
    std::vector<dm_led_status_t> s = poll(0x0f);  // poll 1
    for (int l = 0; l < 4; ++l) EXPECT_EQ(s[l], DM_LED_ON) << l;
    for (int l = 4; l < 8; ++l) EXPECT_EQ(s[l], DM_LED_OFF) << l;
    for (int i = 2; i <= 15; ++i) s = poll(0x0f);
    for (int l = 4; l < 8; ++l) EXPECT_EQ(s[l], DM_LED_OFF) << "poll 15, led " << l;
    s = poll(0x0f);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(s[l], DM_LED_ON) << "poll 16, led " << l;
    for (int l = 4; l < 8; ++l) EXPECT_EQ(s[l], DM_LED_DISABLED) << "poll 16, led " << l;
    s = poll(0x0f);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(s[l], DM_LED_DISABLED) << "poll 17, led " << l;
}

TEST_F(BraskLeds, CommandFailure) {
    open_dm("brask");
    // The forced status makes the command itself fail, so the null result carries the status
    // number in its text.
    ASSERT_EQ(mwrite4(mf, mbox::knob(mbox::ForcedStatus), 3), 4);
    EXPECT_EQ(dm_get_status_leds(dm), nullptr);
    EXPECT_EQ(err(), "Command failed, status: 0x3");
}

// ---- port LEDs ----

TEST_F(DmTest, AdapterPortLedsFromTheGmonWord) {
    open_dm("vexor");
    sw::set_running(*dev, 0);
    // Each port has a pair of bits, physical then logical: 16 and 17 for port 1, 18 and 19 for
    // port 2. Bits 16 and 18 give phy 3, and bit 19 gives log 2. Port 1 sits at bit 0 of the
    // masks.
    dev->poke(kVexorWord, 0x000d0000);  // bits 16, 18, 19
    u_int64_t phy = 0, log = 0;
    ASSERT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OK);
    EXPECT_EQ(phy, 3u);
    EXPECT_EQ(log, 2u);
    dev->poke(kVexorWord, 0x00020000);  // port 1 logical only
    ASSERT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OK);
    EXPECT_EQ(phy, 0u);
    EXPECT_EQ(log, 1u);
    dev->fail_address(kVexorWord, EIO);
    set_err("");
    EXPECT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_ERR);
    EXPECT_EQ(err(), "Failed to read from qdt device");
}

TEST_F(DmTest, BraskPortLedsThroughTheCommandInterface) {
    open_dm("brask");
    // The knob takes the port number from bit 8 up, with bit 0 for the physical and bit 1 for the
    // logical link. It changes one port at a time, so port 1 keeps its state when port 2 is set
    // again below.
    ASSERT_EQ(mwrite4(mf, mbox::knob(mbox::LinkLeds), 1u << 8 | 3), 4);  // port 1: both links
    ASSERT_EQ(mwrite4(mf, mbox::knob(mbox::LinkLeds), 2u << 8 | 0), 4);  // port 2: down
    u_int64_t phy = 0, log = 0;
    ASSERT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OK) << err();
    EXPECT_EQ(phy, 1u);
    EXPECT_EQ(log, 1u);
    ASSERT_EQ(mwrite4(mf, mbox::knob(mbox::LinkLeds), 2u << 8 | 1), 4);  // port 2: physical
    ASSERT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OK);
    EXPECT_EQ(phy, 3u);
    EXPECT_EQ(log, 1u);
    // The ports are asked one by one, so a status forced on the command already shows at port 1,
    // and the text names that port.
    ASSERT_EQ(mwrite4(mf, mbox::knob(mbox::ForcedStatus), 4), 4);
    EXPECT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_ERR);
    EXPECT_EQ(err(), "Get port 1 link status command failed, status: 0x4");
}

TEST_F(DmTest, GorvPortLedsThroughThePortMap) {
    open_device("gorv");
    // Only LEDs switched on after this loop should count, so the first eight, which include the
    // pair of local port 3, start dark.
    for (u_int32_t b = 0; b < 8; ++b) devsim::palisk::set_led(*dev, b, false);
    // Local port 3 (module 2): both links; local port 5 takes its physical
    // LED from bit 40, bit 8 of the block's second word.
    devsim::palisk::set_led(*dev, 4, true);
    devsim::palisk::set_led(*dev, 5, true);
    // The arguments are module, local port, physical LED and logical LED. Module 4 would otherwise
    // use the pair 8 and 9; moving only its physical LED to 40 shows that the map decides, not a
    // fixed rule.
    devsim::palisk::set_module(*dev, 4, 5, 40, 9);
    // Without this move LED 40 would also light local port 21, and phy would carry an extra bit.
    devsim::palisk::set_module(*dev, 20, 21, 150, 151);  // module 20 had LED 40
    devsim::palisk::set_led(*dev, 40, true);
    // The manager is opened only after the map has been edited, so it works with the edited map
    // from the start.
    dm = dm_open(mf);
    ASSERT_NE(dm, nullptr);
    u_int64_t phy = 0, log = 0;
    ASSERT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OK) << err();
    // On this kind a mask bit is the local port number itself, so port 3 is bit 3, whereas
    // adapters put port 1 at bit 0.
    EXPECT_EQ(phy, 1u << 3 | 1u << 5);
    EXPECT_EQ(log, 1u << 3);
    dev->fail_address(0xf00e0, EIO);
    EXPECT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_ERR);
    EXPECT_EQ(err(), "Failed to read leds status");
}

// Port-map entry 64 has no bit of its own in a 64-bit mask: its LED must
// not land on another port's bit.
TEST_F(DmTest, GorvLocalPort64IsLeftOutOfTheMasks) {
    open_device("gorv");
    for (u_int32_t b = 0; b < 8; ++b) devsim::palisk::set_led(*dev, b, false);
    // Shifting a 64-bit one by 64 is undefined, and a count taken modulo 64 would light bit 0.
    // Both LEDs of the entry are on, so such a stray bit would show in either mask.
    devsim::palisk::set_module(*dev, 63, 64, 200, 201);
    devsim::palisk::set_led(*dev, 200, true);
    devsim::palisk::set_led(*dev, 201, true);
    dm = dm_open(mf);
    ASSERT_NE(dm, nullptr);
    u_int64_t phy = 0, log = 0;
    ASSERT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OK);
    EXPECT_EQ(phy, 0u);
    EXPECT_EQ(log, 0u);
}

TEST_F(DmTest, KurrenPortLedsThroughTheSwitchModule) {
    open_dm("kurren");
    // The three words hold LEDs 0 to 95, two to a port: LED 2n is the physical and 2n + 1 the
    // logical light of port n, counted from 0.
    for (u_int32_t w = 0; w < 3; ++w) dev->poke(devsim::kurren::kPortLeds + 4 * w, 0);
    dev->poke(devsim::kurren::kPortLeds, 0x9);  // LED bits 0 and 3
    u_int64_t phy = 0, log = 0;
    ASSERT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OK);
    EXPECT_EQ(phy, 1u) << "port 0 physically up";
    EXPECT_EQ(log, 2u) << "port 1 logically up";
    // LED 71 is bit 7 of the third word, as 71 - 64 = 7, and belongs to port 35, as 2 x 35 + 1 =
    // 71. The first word still holds 0x9, so port 1 stays in the logical mask.
    dev->poke(devsim::kurren::kPortLeds + 8, 1u << 7);  // LED 71: port 35 logical
    ASSERT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OK);
    EXPECT_EQ(log, 2u | 1ull << 35);
    // A fault on the middle word alone fails the whole call, although the words around it can be
    // read.
    dev->fail_address(devsim::kurren::kPortLeds + 4, EIO);
    EXPECT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_ERR);
    EXPECT_EQ(err(), "CR_ERROR");
}

TEST_F(DmTest, PortLedsOfKindsWithoutASource) {
    open_dm("trelle");
    u_int64_t phy = 0, log = 0;
    set_err("");
    EXPECT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OP_NOT_SUPP);
    EXPECT_EQ(err(), "Port leds aren't supported in this device");
    dm_close(dm);
    dm = dm_open_sim(DeviceTalvi);
    // The simulated handle borrows the open `mf`, so the refusal comes from the kind and not from
    // a missing device.
    dm->mf = mf;  // an adapter without a GMON word
    set_err("");
    EXPECT_EQ(dm_get_ports_leds(dm, &phy, &log), DM_RES_OP_NOT_SUPP);
    EXPECT_EQ(err(), "Port leds aren't supported in this device");
}

}  // namespace
