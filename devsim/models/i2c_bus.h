// The simulated I2C bus behind a device: targets with their own offset
// width, a CR-space target (reads a device's CR words over I2C, as the
// local adapter's own address does), targets that NACK k times, and an
// ordered record of what went over the wire. The I2C-master gateway, the
// SMBus engine, the i2c-dev requests and the USB adapter all drive it.
#ifndef DEVSIM_MODELS_I2C_BUS_H
#define DEVSIM_MODELS_I2C_BUS_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <vector>

#include "devsim.h"

namespace devsim {

class SimDriver;

namespace i2c {

enum class Ev { Start, Write, Read, Stop };

struct Event {
    Ev ev;
    u_int8_t addr;  // Start: target address
    bool read;      // Start: read direction
    u_int8_t byte;  // Write/Read: the byte
    bool ack;       // Start/Write: acknowledged
};

// A target with a protocol of its own (a PMBus controller, say): it sees
// every start, byte and stop addressed to it.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void start(bool read) = 0;
    virtual bool write(u_int8_t byte) = 0;  // acknowledged
    virtual bool read(u_int8_t* byte) = 0;
    virtual void stop() = 0;
};

class Bus {
public:
    explicit Bus(Device& dev) : dev_(dev) {}

    // A byte-addressed target (EEPROM-like) whose offset is `offset_width`
    // bytes, most significant first; its bytes are the device's I2C target
    // storage (Device::i2c_read/i2c_write).
    void add_memory(u_int8_t addr, int offset_width, size_t size = 0x10000);
    // A target whose bytes are the big-endian CR words of `backing` (the
    // bus's own device when null), with a 4-byte offset.
    void add_cr_space(u_int8_t addr, Device* backing = nullptr);
    void add_responder(u_int8_t addr, std::shared_ptr<Responder> r);
    // The next k address phases to `addr` are not acknowledged.
    void nack(u_int8_t addr, int k);
    bool has(u_int8_t addr) const;

    bool start(u_int8_t addr, bool read);
    bool write(u_int8_t byte);
    bool read(u_int8_t* byte);
    void stop();

    std::vector<Event> events() const;
    void clear_events();

private:
    struct Target {
        int offset_width;
        bool cr_space;
        Device* backing;
        int nack_left;
        u_int32_t ptr;
        std::shared_ptr<Responder> responder;
    };
    Device& dev_;
    std::map<u_int8_t, Target> targets_;
    std::vector<Event> events_;
    int current_ = -1;  // addressed target, -1: none
    bool reading_ = false;
    int offset_got_ = 0;  // offset bytes received since the last start
    u_int32_t new_ptr_ = 0;
};

// The bus of a device (made fresh when the device is built).
Bus& bus(Device& dev);

// i2c-dev: answers I2C_RDWR for every file of the driver, like the Linux
// adapter driver (the number of messages on success; ENXIO when a target
// does not acknowledge).
void install_dev_i2c(SimDriver& driver);

// The USB-to-I2C adapter behind a driver file: usbdevfs claim, release and
// bulk requests, command blocks 1 (read), 2 (write) and 3 (scan; the answer
// is the addresses that answered and the status byte, 128 bytes only when 127
// targets answered).
struct UsbAdapter {
    int status = 0;         // status byte of every answer
    int short_answer = -1;  // >= 0: the next answer has this many bytes
    int fail_out = 0;       // errno of the next out transfer
    int claims = 0, releases = 0;
    std::vector<std::vector<u_int8_t>> commands;  // every command block sent
    std::vector<unsigned> timeouts;               // of every bulk transfer
    std::vector<bool> all_blocked;                // signals blocked during each bulk transfer
    std::vector<u_int8_t> answer;                 // pending answer
};
UsbAdapter& install_usb_adapter(SimDriver& driver);

}  // namespace i2c
}  // namespace devsim

#endif
