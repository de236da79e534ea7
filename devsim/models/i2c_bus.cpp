// The simulated I2C bus of each device and the driver requests that reach
// it from the host (i2c-dev transfers, the USB adapter's bulk commands).
#include "models/i2c_bus.h"

#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/usbdevice_fs.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>

#include <memory>
#include <mutex>

#include "devsim_model.h"
#include "sim_driver.h"

namespace devsim {
namespace i2c {

namespace {
// Keeps one Bus per Device and turns I2C_RDWR and usbdevfs requests into start, byte and stop
// calls on it. A start selects a target and a direction; written bytes first fill the target's
// offset and then its data, and a later read start goes on from the pointer this left. Each phase,
// acknowledged or not, is appended to the event record. g_mu guards only the map of buses, while
// the Bus methods take the device's own recursive mutex.
std::mutex g_mu;
std::map<const Device*, std::unique_ptr<Bus>>& buses() {
    static std::map<const Device*, std::unique_ptr<Bus>> all;
    return all;
}
}  // namespace

Bus& bus(Device& dev) {
    std::lock_guard<std::mutex> g(g_mu);
    // A device seen for the first time gets an empty slot, filled on the next line. The reference
    // handed out is good until the model hook at the end replaces that device's bus.
    auto& b = buses()[&dev];
    if (!b) b = std::make_unique<Bus>(dev);
    return *b;
}

void Bus::add_memory(u_int8_t addr, int offset_width, size_t size) {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    dev_.add_i2c_target(addr, size);
    // Registering an address again replaces the whole target, so its pointer and pending NACK
    // count restart at 0.
    targets_[addr & 0x7f] = Target{offset_width, false, nullptr, 0, 0, nullptr};
}

void Bus::add_cr_space(u_int8_t addr, Device* backing) {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    targets_[addr & 0x7f] = Target{4, true, backing ? backing : &dev_, 0, 0, nullptr};
}

void Bus::add_responder(u_int8_t addr, std::shared_ptr<Responder> r) {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    targets_[addr & 0x7f] = Target{0, false, nullptr, 0, 0, std::move(r)};
}

void Bus::nack(u_int8_t addr, int k) {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    auto it = targets_.find(addr & 0x7f);
    if (it != targets_.end()) it->second.nack_left = k;
}

bool Bus::has(u_int8_t addr) const {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    return targets_.count(addr & 0x7f) != 0;
}

bool Bus::start(u_int8_t addr, bool read) {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    addr &= 0x7f;
    auto it = targets_.find(addr);
    bool ack = it != targets_.end();
    // Each start uses up one pending NACK: after nack(addr, 2) two starts fail and the third is
    // acknowledged.
    if (ack && it->second.nack_left > 0) {
        --it->second.nack_left;
        ack = false;
    }
    events_.push_back(Event{Ev::Start, addr, read, 0, ack});
    if (ack && it->second.responder) it->second.responder->start(read);
    // A refused start leaves nothing addressed, so bytes fail until another start succeeds. The
    // target's own pointer is not reset, which lets a read start follow the write start that set
    // it.
    current_ = ack ? addr : -1;
    reading_ = read;
    offset_got_ = 0;
    new_ptr_ = 0;
    return ack;
}

bool Bus::write(u_int8_t byte) {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    bool ack = current_ >= 0 && !reading_;
    if (ack) {
        Target& t = targets_[static_cast<u_int8_t>(current_)];
        if (t.responder) {
            ack = t.responder->write(byte);
        } else if (offset_got_ < t.offset_width) {
            // Offset bytes come most significant first: for width 2, 0x12 then 0x34 give 0x1234.
            // The target's pointer changes only with the last of them, so a transfer cut short
            // keeps the old one.
            new_ptr_ = new_ptr_ << 8 | byte;
            if (++offset_got_ == t.offset_width) t.ptr = new_ptr_;
        } else if (t.cr_space) {
            // Replaces one byte of a big-endian word. For pointer 0x1001 the word is at 0x1000 and
            // the shift is 8 * (3 - 1) = 16, so bits 16-23 change and the other bytes go back as
            // they were.
            u_int32_t word = t.backing->peek(t.ptr & ~3u);
            const int shift = 8 * (3 - static_cast<int>(t.ptr & 3));
            word = (word & ~(0xffu << shift)) | static_cast<u_int32_t>(byte) << shift;
            t.backing->poke(t.ptr & ~3u, word);
            ++t.ptr;
        } else {
            ack = dev_.i2c_write(static_cast<u_int8_t>(current_), t.ptr, &byte, 1) == 0;
            ++t.ptr;
        }
    }
    events_.push_back(Event{Ev::Write, 0, false, byte, ack});
    return ack;
}

bool Bus::read(u_int8_t* byte) {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    bool ok = current_ >= 0 && reading_;
    u_int8_t b = 0xff;
    if (ok) {
        Target& t = targets_[static_cast<u_int8_t>(current_)];
        if (t.responder) {
            ok = t.responder->read(&b);
        } else if (t.cr_space) {
            b = static_cast<u_int8_t>(t.backing->peek(t.ptr & ~3u) >> (8 * (3 - (t.ptr & 3))));
        } else {
            ok = dev_.i2c_read(static_cast<u_int8_t>(current_), t.ptr, &b, 1) == 0;
        }
        // The pointer outlives the stop, so a read start without a new offset continues after the
        // last byte read.
        ++t.ptr;
    }
    *byte = b;
    events_.push_back(Event{Ev::Read, 0, false, b, ok});
    return ok;
}

void Bus::stop() {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    events_.push_back(Event{Ev::Stop, 0, false, 0, true});
    if (current_ >= 0) {
        Target& t = targets_[static_cast<u_int8_t>(current_)];
        if (t.responder) t.responder->stop();
    }
    current_ = -1;
    offset_got_ = 0;
}

std::vector<Event> Bus::events() const {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    return events_;
}

void Bus::clear_events() {
    std::lock_guard<std::recursive_mutex> g(dev_.mutex());
    events_.clear();
}

void install_dev_i2c(SimDriver& driver) {
    driver.on_ioctl(I2C_RDWR, [](Device* dev, const std::string&, void* arg) {
        auto* rdwr = static_cast<i2c_rdwr_ioctl_data*>(arg);
        if (!rdwr || !rdwr->msgs || rdwr->nmsgs == 0 || rdwr->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
            errno = EINVAL;
            return -1;
        }
        Bus& b = bus(*dev);
        for (u_int32_t i = 0; i < rdwr->nmsgs; ++i) {
            const i2c_msg& m = rdwr->msgs[i];
            const bool rd = m.flags & I2C_M_RD;
            // No stop separates the messages, so each further one begins with a repeated start; a
            // write message holding an offset thus sets where the read message after it begins.
            if (!b.start(static_cast<u_int8_t>(m.addr), rd)) {
                b.stop();
                errno = ENXIO;
                return -1;
            }
            for (u_int16_t k = 0; k < m.len; ++k) {
                bool ok = rd ? b.read(&m.buf[k]) : b.write(m.buf[k]);
                if (!ok) {
                    b.stop();
                    errno = EREMOTEIO;
                    return -1;
                }
            }
        }
        b.stop();
        return static_cast<int>(rdwr->nmsgs);
    });
}

namespace {

bool signals_all_blocked() {
    sigset_t cur;
    // With a null set this changes nothing and only reports the calling thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGHUP}) {
        if (!sigismember(&cur, s)) return false;
    }
    return true;
}

// Runs one command block on the bus and prepares its answer.
void run_command(UsbAdapter& a, Bus& b, const u_int8_t* c, size_t n) {
    a.answer.clear();
    bool ok = n >= 1;
    if (ok && c[0] == 3) {
        // The scan asks has() instead of issuing starts, so it records no events and uses up no
        // pending NACK. Address 0x48 is reported as 0x90.
        for (int addr = 0; addr < 128; ++addr) {
            if (b.has(static_cast<u_int8_t>(addr))) a.answer.push_back(static_cast<u_int8_t>(addr << 1));
        }
        if (a.answer.size() > 127) a.answer.resize(127);
        a.answer.push_back(static_cast<u_int8_t>(a.status));
        return;
    }
    if (ok && c[0] == 2 && n >= 4) {
        const size_t off = c[1];
        // The block is 2, offset length, shifted address, offset bytes, data count, data: 2 offset
        // and 3 data bytes need n = 4 + 2 + 3 = 9. The first comparison must stay first, as it
        // ensures that c[3 + off] lies within the block.
        ok = n >= 4 + off && n == 4 + off + c[3 + off];
        ok = ok && b.start(c[2] >> 1, false);
        for (size_t i = 0; ok && i < off; ++i) ok = b.write(c[3 + i]);
        for (size_t i = 0; ok && i < c[3 + off]; ++i) ok = b.write(c[4 + off + i]);
        b.stop();
        // A failed command never answers 0: a non-zero configured status is kept, else 1 is sent.
        a.answer.push_back(static_cast<u_int8_t>(ok ? a.status : (a.status ? a.status : 1)));
        return;
    }
    if (ok && c[0] == 1 && n >= 4) {
        const size_t off = c[1];
        // Without an offset the block is 1, 0, address, count. With one, a read address and a
        // count follow the offset bytes, so 2 offset bytes make 7 in all. On a wrong length m
        // stays 0 and the answer is the status byte alone.
        ok = n == (off ? off + 5 : 4);
        size_t m = 0;
        if (ok && off) {
            ok = b.start(c[2] >> 1, false);
            for (size_t i = 0; ok && i < off; ++i) ok = b.write(c[3 + i]);
            m = c[4 + off];
            ok = ok && b.start(c[3 + off] >> 1, true);
        } else if (ok) {
            m = c[3];
            ok = b.start(c[2] >> 1, true);
        }
        for (size_t i = 0; ok && i < m; ++i) {
            u_int8_t byte = 0;
            ok = b.read(&byte);
            a.answer.push_back(byte);
        }
        b.stop();
        // Pads a read that broke off, so the status byte stands at index m either way.
        a.answer.resize(m, 0);
        a.answer.push_back(static_cast<u_int8_t>(ok ? a.status : (a.status ? a.status : 1)));
        return;
    }
    a.answer.push_back(1);
}

}  // namespace

UsbAdapter& install_usb_adapter(SimDriver& driver) {
    auto a = std::make_shared<UsbAdapter>();
    driver.on_ioctl(USBDEVFS_CLAIMINTERFACE, [a](Device*, const std::string&, void*) {
        ++a->claims;
        return 0;
    });
    driver.on_ioctl(USBDEVFS_RELEASEINTERFACE, [a](Device*, const std::string&, void*) {
        ++a->releases;
        return 0;
    });
    driver.on_ioctl(USBDEVFS_BULK, [a](Device* dev, const std::string&, void* arg) {
        auto* t = static_cast<usbdevfs_bulktransfer*>(arg);
        a->timeouts.push_back(t->timeout);
        a->all_blocked.push_back(signals_all_blocked());
        const u_int8_t* data = static_cast<const u_int8_t*>(t->data);
        if (t->ep == 2) {
            // An injected failure strikes once, before the command is recorded or run, so the
            // previous answer stays pending.
            if (a->fail_out) {
                errno = a->fail_out;
                a->fail_out = 0;
                return -1;
            }
            a->commands.emplace_back(data, data + t->len);
            run_command(*a, bus(*dev), data, t->len);
            return static_cast<int>(t->len);
        }
        if (t->ep == 0x84) {
            // The answer is copied, not consumed, so a repeated in transfer returns it again until
            // another command runs. short_answer can only shorten it, for one transfer; 0 makes
            // that transfer time out.
            size_t n = a->answer.size();
            if (a->short_answer >= 0) {
                n = static_cast<size_t>(a->short_answer) < n ? static_cast<size_t>(a->short_answer) : n;
                a->short_answer = -1;
            }
            if (n > t->len) n = t->len;
            if (n) memcpy(t->data, a->answer.data(), n);
            if (n == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            return static_cast<int>(n);
        }
        errno = EINVAL;
        return -1;
    });
    // The driver keeps the handler; the adapter state lives as long.
    return *a;
}

}  // namespace i2c
}  // namespace devsim

// Every new device starts with an empty bus.
DEVSIM_MODEL(i2c_bus) {
    std::lock_guard<std::mutex> g(devsim::i2c::g_mu);
    // Buses are keyed by device address, so a new device placed where an old one was would
    // otherwise inherit its targets and events.
    devsim::i2c::buses()[&dev] = std::make_unique<devsim::i2c::Bus>(dev);
}
