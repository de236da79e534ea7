// Device personalities: the words identification reads, per device kind.
#include <algorithm>

#include "devsim.h"
#include "devsim_model.h"
#include "identity_regs.h"

namespace devsim {

namespace {

constexpr u_int16_t kVendor = 0x1eef;

using namespace kinds;

// The revision comes first: word(0xb0, 0x0190) is revision 0xb0 of id 0x0190.
constexpr u_int32_t word(u_int32_t rev, u_int32_t id) { return idregs::hw_id_word(rev, id); }

// Rows are filled by position, so they must follow the field order of Personality. Several names
// may share a kind, as orvel2 and orvel2-direct do, and the marlo and talvi rows carry equal id
// words, so only the name tells every row apart.
std::vector<Personality> build() {
    return {
        {"orvel", Orvel, word(0xa0, 0xa87c), 0, 0, false, 0xa87c, kVendor},
        {"quist", Quist, word(0xa1, 0x5a44), 0, 0, false, 0x5a44, kVendor},
        {"dremm", Dremm, word(0xb0, 0x6278), 0, 0x00006278, false, 0x6278, kVendor},
        // The multi-function variant reads the same id; its 0x82600 word differs.
        {"dremm-mf", DremmMF, word(0xb0, 0x6278), 0, 0x0000627a, false, 0x627a, kVendor},
        // The first id word explains nothing; the second one names the kind.
        {"orvel2", Orvel2, word(0x00, 0x0000), word(0xa1, 0xb924), 0, false, 0xb924, kVendor},
        {"orvel2-direct", Orvel2, word(0xa1, 0xb924), 0, 0, false, 0xb924, kVendor},
        {"pallo", Pallo, word(0xa0, 0x6274), 0, 0, false, 0x6274, kVendor},
        {"pallo-alt", Pallo, word(0xa0, 0x5e8c), 0, 0, false, 0x5e8c, kVendor},
        {"vexor", Vexor, word(0xa0, 0x0190), 0, 0, true, 0x0190, kVendor},
        {"vexor-b0", VexorB0, word(0xb0, 0x0190), 0, 0, true, 0x0190, kVendor},
        {"kurren", Kurren, word(0xa0, 0x01b3), 0, 0, false, 0x01b3, kVendor},
        {"trelle", Trelle, word(0xa0, 0x17d4), 0, 0, false, 0x17d4, kVendor},
        {"gorv", Gorv, word(0xa0, 0x0245), 0, 0, false, 0x0245, kVendor},
        {"fenn", Fenn, word(0xa0, 0x01f5), 0, 0, true, 0x01f5, kVendor},
        {"brask", Brask, word(0x00, 0x01ff), 0, 0, false, 0x01ff, kVendor},
        {"lomar", Lomar, word(0xa0, 0x01f7), 0, 0, true, 0x01f7, kVendor},
        {"marlo", Marlo, word(0xa0, 0xdead), 0, 0, false, 0xdead, kVendor},
        {"talvi", Talvi, word(0xa0, 0xdead), 0, 0, false, 0xdead, kVendor},
        // A Vexor id with a revision no row accepts.
        {"vexor-c0", Unknown, word(0xc0, 0x0190), 0, 0, false, 0x0190, kVendor},
        {"unknown", Unknown, word(0x00, 0x1234), 0, 0, false, 0x1234, kVendor},
    };
}

}  // namespace

// Built on the first call and never changed afterwards, so references to the list and pointers to
// its rows stay good until the program exits.
const std::vector<Personality>& personalities() {
    static const std::vector<Personality> all = build();
    return all;
}

// Needs the exact name, including case, and returns null when no row has it. The result points
// into the shared list, so the caller must not free it.
const Personality* find_personality(const std::string& name) {
    const auto& all = personalities();
    auto it = std::find_if(all.begin(), all.end(), [&](const Personality& p) { return p.name == name; });
    return it == all.end() ? nullptr : &*it;
}

// These are the same four kinds whose rows in build() have the flag set to true; a new kind of
// this family needs both places changed.
bool is_ferrox(const Personality& p) {
    return p.kind == Vexor || p.kind == VexorB0 || p.kind == Fenn || p.kind == Lomar;
}
bool is_norrel(const Personality& p) { return p.kind == Brask; }
// Goes by kind alone: Talvi is not counted although its id word equals Marlo's, and Unknown rows
// are never switches.
bool is_switch(const Personality& p) {
    return p.kind == Orvel || p.kind == Orvel2 || p.kind == Kurren || p.kind == Gorv || p.kind == Marlo;
}

}  // namespace devsim
