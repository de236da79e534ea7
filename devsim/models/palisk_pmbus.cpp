// The two PMBus power controllers of the Gorv board on its I2C bus (see
// palisk.h). Installed after the bus model (file-name order), which gives
// every new device an empty bus.
#include <map>
#include <memory>
#include <vector>

#include "devsim_model.h"
#include "identity_regs.h"
#include "memory_models.h"
#include "models/i2c_bus.h"
#include "models/palisk.h"

namespace {

using namespace devsim::palisk;

// Answers one controller's bus transactions. A host writes a command byte and perhaps data, then
// starts a read, for which start() builds the reply from the command kept in cmd_. write() refuses
// a page of pages_ or more, so start() can index the rails by page_ without a check; as page_
// begins at 0, pages must be at least 1.
class Controller : public devsim::i2c::Responder {
public:
    explicit Controller(int pages) : pages_(pages), vout_(pages, 0), iout_(pages, 0) {}
    void set(int page, u_int16_t vout, u_int16_t iout) {
        if (page < 0 || page >= pages_) return;
        vout_[page] = vout;
        iout_[page] = iout;
    }
    int page() const { return page_; }
    int phase() const { return phase_; }

    // A write start makes the next byte a command. A read start leaves cmd_ alone, since in a
    // PMBus read it follows the command byte, and copies the rail's values at that moment, so a
    // later set() does not alter a reply under way.
    void start(bool read) override {
        if (!read) {
            have_cmd_ = false;
            return;
        }
        reply_.clear();
        next_ = 0;
        if (cmd_ == kCmdReadVout) word(vout_[page_]);
        if (cmd_ == kCmdReadIout) word(iout_[page_]);
        if (cmd_ == kCmdPage) reply_.push_back(static_cast<u_int8_t>(page_));
    }
    bool write(u_int8_t byte) override {
        if (!have_cmd_) {
            cmd_ = byte;
            have_cmd_ = true;
            return true;
        }
        if (cmd_ == kCmdPage) {
            // A refused page leaves the earlier selection in place: with 2 pages, byte 2 is
            // refused and page_ stays 0 or 1.
            if (byte >= pages_) return false;
            page_ = byte;
        } else if (cmd_ == kCmdPhase) {
            phase_ = byte;
        }
        return true;
    }
    // Past the end of the reply, or after a command that has none, the host reads 0xff bytes,
    // still acknowledged.
    bool read(u_int8_t* byte) override {
        *byte = next_ < reply_.size() ? reply_[next_] : 0xff;
        ++next_;
        return true;
    }
    void stop() override { have_cmd_ = false; }

private:
    // PMBus sends words low byte first: 0x0e66 goes out as 0x66, then 0x0e.
    void word(u_int16_t w) {
        reply_.push_back(static_cast<u_int8_t>(w));
        reply_.push_back(static_cast<u_int8_t>(w >> 8));
    }
    int pages_;
    std::vector<u_int16_t> vout_, iout_;
    int page_ = 0;
    int phase_ = 0;
    u_int8_t cmd_ = 0;
    bool have_cmd_ = false;
    std::vector<u_int8_t> reply_;
    size_t next_ = 0;
};

struct Board {
    std::map<u_int8_t, std::shared_ptr<Controller>> ucd;
};

// Null for an address without a controller, which includes every address on kinds other than Gorv.
// The map owns the object, and callers hold the device mutex while using it.
Controller* find(devsim::Device& dev, u_int8_t addr) {
    auto& b = devsim::model_state<Board>(dev);
    auto it = b.ucd.find(addr);
    return it == b.ucd.end() ? nullptr : it->second.get();
}

}  // namespace

namespace devsim {
namespace palisk {

void set_rail(Device& dev, u_int8_t controller, int page, u_int16_t vout, u_int16_t iout) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    if (Controller* c = find(dev, controller)) c->set(page, vout, iout);
}

int selected_page(Device& dev, u_int8_t controller) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    Controller* c = find(dev, controller);
    return c ? c->page() : -1;
}

int selected_phase(Device& dev, u_int8_t controller) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    Controller* c = find(dev, controller);
    return c ? c->phase() : -1;
}

}  // namespace palisk
}  // namespace devsim

DEVSIM_MODEL(palisk_pmbus) {
    using namespace devsim::palisk;
    Board& b = devsim::model_state<Board>(dev, true);
    if (dev.personality().kind != devsim::kinds::Gorv) return;
    b.ucd[kUcd0] = std::make_shared<Controller>(2);
    b.ucd[kUcd1] = std::make_shared<Controller>(1);
    // The bus gets the same objects the map holds, so set_rail() changes what the host reads.
    for (auto& c : b.ucd) devsim::i2c::bus(dev).add_responder(c.first, c.second);
    // LINEAR16 mantissas of 2^-12 V; LINEAR11 words, exponent in bits 15..11.
    set_rail(dev, kUcd0, 0, 0x0e66, 0xf828);  // 0.9 V (3686 / 4096), 40 x 2^-1 = 20 A
    set_rail(dev, kUcd0, 1, 0x1333, 0xf014);  // 1.2 V (4915 / 4096), 20 x 2^-2 = 5 A
    set_rail(dev, kUcd1, 0, 0x34cd, 0xe810);  // 3.3 V (13517 / 4096), 16 x 2^-3 = 2 A
}
