// The QPC gateway of Ferrox adapters (0x34800, and 0x68800 and 0x1e600):
// index, command, mask, compare, unit and byte-enable words, a control word
// with a read-to-take semaphore, start, busy and a status byte, and a
// window of 32 record words at base + 0x180 + 4k. Reads (opcode 0x41)
// bring a record into the window; writes (opcode 0x81) store the window's
// words whose LE group is set. Status: 1 unknown source, 2 unsupported
// opcode. CR 0x44240 holds the multicast-group index shift (0 at reset).
#include <tuple>

#include "devsim_model.h"
#include "gateway_model.h"

namespace devsim {

namespace {

using namespace qpcgw;
using gw::kBusy;

struct QpcState {
    std::map<std::tuple<u_int32_t, u_int32_t, u_int32_t>, QpcRecord> records;
    std::map<u_int32_t, u_int64_t> requests;
    QpcRecord& record(u_int32_t base, u_int32_t src, u_int32_t index) {
        auto key = std::make_tuple(base, src, index);
        auto it = records.find(key);
        if (it == records.end()) {
            QpcRecord r;
            r.fill(0);
            it = records.emplace(key, r).first;
        }
        return it->second;
    }
};

u_int32_t execute(QpcState& st, Device& d, u_int32_t base, u_int32_t v) {
    const u_int32_t idx = d.peek(base + kIndex);
    const u_int32_t src = (idx >> kSourceShift) & kSourceMask;
    const u_int32_t index = idx & kNumberMask;
    const u_int32_t opcode = (v >> kOpcodeShift) & 0xff;
    ++st.requests[opcode];
    if (src > kMcg) return kUnknownSource;
    QpcRecord& rec = st.record(base, src, index);
    if (opcode == kRead || (v & kReadBit)) {
        if (opcode != kRead) return kBadOpcode;
        for (u_int32_t k = 0; k < kRecordWords; ++k) d.poke(base + kWindow + 4 * k, rec[k]);
        return 0;
    }
    if (opcode != kWrite) return kBadOpcode;
    const u_int32_t le = (d.peek(base + kCommand) >> kCommandLeShift) & 0xf;
    for (u_int32_t k = 0; k < kRecordWords; ++k) {
        // Data word i = 31 - k sits at base + 0x1fc - 4i; LE bit i / 8 sends it.
        if ((le >> ((31 - k) / 8)) & 1) rec[k] = d.peek(base + kWindow + 4 * k);
    }
    return 0;
}

void install_gw(Device& dev, u_int32_t base) {
    install_gateway_semaphore(dev, base + kCtl, [base](Device& d, u_int32_t v) {
        if (v == 0 || !(v & kBusy)) return v;
        const u_int32_t status = execute(model_state<QpcState>(d), d, base, v);
        return (v & ~kBusy & ~kStatusMask) | (status & kStatusMask);
    });
}

}  // namespace

QpcRecord& qpc_record(Device& dev, u_int32_t base, u_int32_t source, u_int32_t index) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    return model_state<QpcState>(dev).record(base, source, index);
}

u_int64_t qpc_requests(Device& dev, u_int32_t opcode) {
    std::lock_guard<std::recursive_mutex> g(dev.mutex());
    auto& r = model_state<QpcState>(dev).requests;
    auto it = r.find(opcode);
    return it == r.end() ? 0 : it->second;
}

}  // namespace devsim

DEVSIM_MODEL(qpc_gw) {
    using namespace devsim;
    model_state<QpcState>(dev, true);
    if (!is_ferrox(dev.personality())) return;
    for (u_int32_t base : kBases) install_gw(dev, base);
    dev.poke(kMcgShiftWord, 0);
}
