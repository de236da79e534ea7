// The SMBus engine of a local device: CR words of that device, driven byte
// by byte. Every poll is bounded; a poll that runs out fails with
// ETIMEDOUT.
#include "smbus.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dvio_internal.h"

namespace {

// Moves bytes over a bus by reading and writing controller words through the mfile held in the
// handle. smbus_open takes the engine over, smbus_command sends address, command and data through
// transfer_byte and recieve_byte, and smbus_close gives the engine back; smbus_tkz_execution runs
// the three in that order. The handle also carries i2c_was_enabled_ from open to close, so a close
// has to follow an open on the same handle. The steps are chained with ||, so the first nonzero
// result skips the rest of its chain.
constexpr u_int32_t kGwCtrl = 0xf01ac;
constexpr u_int32_t kEngineCfg = 0xf01e0;
constexpr u_int32_t kTiming = 0xf01e8;
constexpr u_int32_t kStatus = 0xf01ec;
constexpr u_int32_t kControl = 0xf01f0;
constexpr u_int32_t kData = 0xf01f4;
constexpr u_int32_t kEvent = 0xf0260;
constexpr u_int32_t kRxStatus = 0xf0264;
constexpr u_int32_t kGwEnable = 1u << 22;
constexpr u_int32_t kRxBusyMask = 0x1670000u;

int rd(Smbus_t* s, u_int32_t addr, u_int32_t* v) { return mread4(s->qdt_dev_, addr, v) == 4 ? 0 : -1; }
int wr(Smbus_t* s, u_int32_t addr, u_int32_t v) { return mwrite4(s->qdt_dev_, addr, v) == 4 ? 0 : -1; }

// A failed read skips the write, so the register is never written from the zero that v starts
// with; bits outside the given mask keep the value just read.
int set_bits(Smbus_t* s, u_int32_t addr, u_int32_t bits) {
    u_int32_t v = 0;
    return rd(s, addr, &v) || wr(s, addr, v | bits) ? -1 : 0;
}

int clear_bits(Smbus_t* s, u_int32_t addr, u_int32_t bits) {
    u_int32_t v = 0;
    return rd(s, addr, &v) || wr(s, addr, v & ~bits) ? -1 : 0;
}

int timed_out() { return dvio_fail(ETIMEDOUT); }

// Reads `addr` until `done` says so.
template <typename Done>
int poll(Smbus_t* s, u_int32_t addr, Done done) {
    for (int i = 0; i < SMBUS_MAX_POLLS; ++i) {
        u_int32_t v = 0;
        // A failed register access ends the poll at once with -1; only a condition that stays
        // unmet uses up the reads and ends in ETIMEDOUT.
        if (rd(s, addr, &v)) return -1;
        if (done(v)) return 0;
    }
    return timed_out();
}

}  // namespace

int wait_until_bus_becomes_free(Smbus_t* s) {
    u_int32_t ctrl = 0, st = 0;
    if (rd(s, kControl, &ctrl) || rd(s, kStatus, &st)) return -1;
    // Bit 0 of the control word marks the engine as busy here. Status bit 11 overrides it, but
    // only in this first look; the poll below watches bit 0 alone.
    if (!(ctrl & 1) || (st & (1u << 11))) return 0;
    return poll(s, kControl, [](u_int32_t v) { return !(v & 1); });
}

int test_end_of_transaction_by_the_bit_counter(Smbus_t* s) {
    u_int32_t st = 0;
    if (rd(s, kStatus, &st)) return -1;
    // Bits 21 to 23 of the status must all be set: 0x00e00000 ends the loop, 0x00c00000 gives 6
    // and goes on. Each pass reads kData before the status again and drops the value.
    for (int i = 0; ((st >> 21) & 7) != 7; ++i) {
        if (i >= SMBUS_MAX_POLLS) return timed_out();
        u_int32_t d = 0;
        if (rd(s, kData, &d) || rd(s, kStatus, &st)) return -1;
    }
    return 0;
}

int check_if_ack_or_nack(Smbus_t* s) {
    u_int32_t d = 0, ev = 0;
    if (rd(s, kData, &d) || rd(s, kEvent, &ev)) return -1;
    // 0 means acknowledged, 1 refused, -1 a failed register read. An acknowledge needs both bit 8
    // of the data word clear and bit 22 of the event word set.
    return (d & 0x100) || !(ev & (1u << 22)) ? 1 : 0;
}

int transfer_byte(Smbus_t* s, unsigned int data, int control) {
    // Control 1 goes with address bytes, 2 with bytes that have more to follow, 3 with the last
    // byte of a write. The three words differ only in bits 19 and 20; an unknown control value
    // writes 0.
    u_int32_t ctl = control == 1 ? 0x60500000u : control == 2 ? 0x60400000u : control == 3 ? 0x60480000u : 0;
    // The data word has to be in place before the control word is written. After that the bit
    // counter and then event bit 24 are awaited, and only then is the acknowledge looked at.
    if (wait_until_bus_becomes_free(s) || wr(s, kData, data) || wr(s, kControl, ctl) ||
        test_end_of_transaction_by_the_bit_counter(s) ||
        poll(s, kEvent, [](u_int32_t v) { return (v & (1u << 24)) != 0; })) {
        return -1;
    }
    if (check_if_ack_or_nack(s) != 0) return -1;
    if (test_end_of_transaction_by_the_bit_counter(s)) return -1;
    return check_if_ack_or_nack(s) == 0 ? 0 : -1;
}

// The last byte of a read uses other control words than the ones before it, both to request the
// byte and after it has been fetched, so is_last has to be right. *byte is stored before the final
// acknowledge check and counts only when 0 is returned.
int recieve_byte(Smbus_t* s, int is_last, unsigned int* byte) {
    u_int32_t d = 0, ctl = 0;
    if (wait_until_bus_becomes_free(s) || test_end_of_transaction_by_the_bit_counter(s) ||
        wr(s, kControl, is_last ? 0x50480000u : 0x50400000u) || wait_until_bus_becomes_free(s) ||
        test_end_of_transaction_by_the_bit_counter(s) ||
        poll(s, kRxStatus, [](u_int32_t v) { return (v & kRxBusyMask) == 0; }) || rd(s, kData, &d) ||
        rd(s, kControl, &ctl) || wr(s, kControl, is_last ? 0x42400000u : 0x44400000u)) {
        return -1;
    }
    *byte = d & 0xff;
    return check_if_ack_or_nack(s) == 0 ? 0 : -1;
}

// Bit 19 is written as the whole control word here, whereas a read ends by adding the same bit to
// the word already there.
int generate_stop_for_write(Smbus_t* s) { return wr(s, kControl, 0x80000) || set_bits(s, kStatus, 1u << 2) ? -1 : 0; }

int smbus_open(Smbus_t* s) {
    u_int32_t first = 0, cfg = 0, gw = 0;
    if (rd(s, kEngineCfg, &first) || wr(s, kEngineCfg, first | 0x80000000u)) return -1;
    if (wait_until_bus_becomes_free(s)) return -1;
    // Bits 16 to 24 are replaced and the other bits of 0xbc200000 are forced on: a cfg of
    // 0x80001234 gives 0xbc201234.
    if (rd(s, kEngineCfg, &cfg) || wr(s, kTiming, (cfg & 0xfe00ffffu) | 0xbc200000u)) return -1;
    if (wr(s, kData, first | 0x80000000u)) return -1;
    if (rd(s, kGwCtrl, &gw)) return -1;
    // The enable bit has to be recorded before it is cleared below, because smbus_close turns it
    // back on only if it was set here.
    s->i2c_was_enabled_ = (gw & kGwEnable) ? TRUE : FALSE;
    if (s->i2c_was_enabled_ && wr(s, kGwCtrl, gw & ~kGwEnable)) return -1;
    return 0;
}

int smbus_close(Smbus_t* s) {
    if (wr(s, kControl, 0x40800000u) || clear_bits(s, kEngineCfg, 0x80000000u)) return -1;
    if (s->i2c_was_enabled_ && set_bits(s, kGwCtrl, kGwEnable)) return -1;
    return wr(s, kControl, 0) || wr(s, kStatus, 4) ? -1 : 0;
}

int smbus_command(Smbus_t* s, unsigned int address_width, unsigned int address, unsigned int data_width,
                  unsigned int command, unsigned int read_write_cmd, char* data) {
    // The 7-bit address moves up by one to leave bit 0 for the direction: 0x48 is sent as 0x90 for
    // writing and 0x91 for reading.
    const unsigned int addr8 = (address & 0x7f) << 1;
    if (transfer_byte(s, addr8, 1)) return -1;
    if (address_width >= 1 && address_width <= 4) {
        for (unsigned int i = 0; i < address_width; ++i) {
            // The command goes out most significant byte first: width 2 with 0x1234 sends 0x12,
            // then 0x34.
            if (transfer_byte(s, (command >> (8 * (address_width - 1 - i))) & 0xff, 2)) return -1;
        }
    } else if (address_width == 0) {
        // Without a command width, a zero byte is sent and the device is addressed a second time.
        // A width above 4 takes neither branch and sends no command bytes.
        if (transfer_byte(s, 0, 2) || transfer_byte(s, addr8, 1)) return -1;
    }
    if (read_write_cmd == 2) {
        for (unsigned int i = 0; i < data_width; ++i) {
            // The cast keeps a char such as 0x80 from being sign-extended into the upper bits of
            // the data word.
            if (transfer_byte(s, static_cast<u_int8_t>(data[i]), i + 1 == data_width ? 3 : 2)) return -1;
        }
        return generate_stop_for_write(s);
    }
    if (read_write_cmd == 1) {
        // A read addresses the device again with bit 0 set, after the command bytes were sent in
        // the write direction.
        if (transfer_byte(s, addr8 | 1, 1)) return -1;
        for (unsigned int i = 0; i < data_width; ++i) {
            unsigned int b = 0;
            if (recieve_byte(s, i + 1 == data_width, &b)) return -1;
            data[i] = static_cast<char>(b);
        }
        return set_bits(s, kControl, 0x80000);
    }
    return 0;
}

int smbus_tkz_execution(Smbus_t* s, mfile* mf, unsigned int address_width, unsigned int address,
                        unsigned int data_width, char* data, unsigned int command, int cmd) {
    s->qdt_dev_ = mf;
    s->set_device_ = TRUE;
    s->address_width_ = address_width;
    s->set_address_width_ = TRUE;
    s->address_ = address;
    s->slave_ = address;
    s->set_slave_ = TRUE;
    s->data_width_ = data_width;
    s->set_data_width_ = TRUE;
    s->data_ = data;
    s->set_data_ = data ? TRUE : FALSE;
    s->command_ = command;
    s->set_command_ = TRUE;
    s->cmd_ = cmd;
    // 1 reads and 2 writes. The handle's fields are already filled in by now, so a rejected call
    // still changes them, but the hardware has not been touched.
    if (cmd != 1 && cmd != 2) return 1;
    if (cmd == 1 && !data) return 1;
    if (smbus_open(s)) return -1;
    // A failed command gives 1, like bad arguments, while a failure to open or close the engine
    // gives -1.
    if (smbus_command(s, address_width, address, data_width, command, static_cast<unsigned>(cmd), data)) {
        return 1;
    }
    return smbus_close(s) ? -1 : 0;
}

int create_smbus(Smbus_t* s, char* qdt_dev) {
    memset(s, 0, sizeof *s);
    s->cmd_ = -1;
    s->qdt_dev_ = mopen(qdt_dev);
    if (!s->qdt_dev_) return -1;
    // Set before the engine is started, so destroy_smbus accepts this handle even if smbus_open
    // fails.
    s->set_device_ = TRUE;
    return smbus_open(s) ? -1 : 0;
}

int destroy_smbus(Smbus_t* s) {
    if (!s->set_device_) return -1;
    // data_ belongs to the caller (often a word on its stack).
    s->data_ = nullptr;
    s->set_data_ = FALSE;
    return smbus_close(s) ? -1 : 0;
}

int set_slave_address(Smbus_t* s, unsigned int slave_address) {
    s->slave_ = slave_address;
    s->set_slave_ = TRUE;
    return 0;
}

void wait(int) {}

// The prefix is optional and an empty string gives 0. A bad digit gives 0xffffffff, which is also
// the result for "ffffffff"; beyond eight digits only the low 32 bits remain.
unsigned int str2hex(char* str) {
    const char* p = str;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    u_int32_t v = 0;
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return 0xffffffffu;
        v = (v << 4) | static_cast<u_int32_t>(d);
    }
    return v;
}

int str2decimal(char* str) {
    int v = 0;
    // Text that does not start with a number gives 0, the same as "0"; anything after the number
    // is ignored.
    if (sscanf(str, "%d", &v) != 1) return 0;
    return v;
}

unsigned int* str2LongHex(char* str, unsigned int width) {
    // One word more than width / 4, so width 4 yields two words. The buffer has a fixed 1024
    // bytes, which makes 1023 the largest width accepted. The caller releases it with free.
    const unsigned int words = width / 4 + 1;
    if (words > 1024 / sizeof(unsigned int)) return nullptr;
    unsigned int* out = static_cast<unsigned int*>(calloc(1, 1024));
    if (!out) return nullptr;
    const size_t len = strlen(str);
    size_t pos = 0;
    for (unsigned int i = 0; i < words && pos < len; ++i) {
        // The first piece is two characters longer to take in the "0x": "0x1122334455667788"
        // becomes 0x11223344 and 0x55667788. Words past the end of the text stay zero from calloc.
        const size_t take = i == 0 ? 10 : 8;
        char part[11] = {0};
        memcpy(part, str + pos, len - pos < take ? len - pos : take);
        pos += take;
        out[i] = str2hex(part);
    }
    return out;
}
