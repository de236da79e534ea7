/*
 * Builds synthetic trace input for a benchmark: CSV event tables and a binary dump whose events
 * refer to them. Both writers and the scan of the built-in tables rely on the same id ranges and
 * timestamp ids, and every event that is not a timestamp is packed by one bit-layout function, so
 * a change to a range or a layout has to be carried through all of them. The dump is written front
 * to back as header, CR-space block (wz alone) and event words, and the offset function repeats
 * that layout for readers. Random choices come from one seeded generator.
 */
#include "gen_dump.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "tools_layouts.h"
#include "trc_event.h"
#include "trc_event_db.h"
#include "trc_vtx_parser.h"

namespace {

struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the upper 31 bits, because the low bits of such a generator repeat after
        // short periods. Results therefore stay below 2^31.
        return static_cast<uint32_t>(s >> 33);
    }
    // n must not be 0, since the remainder would divide by zero.
    uint32_t below(uint32_t n) { return next() % n; }
};

const uint32_t kWzTsId = 510;
const uint32_t kNrlTsId = 255;

// Generated ids run from 1 to this bound. It has to stay below the ranges gen_dump uses for
// unknown ids, which start at 400 for wz and 201 for nrl.
uint32_t known_ids(trc_vtx_device_enum dev) { return dev == TRC_VTX_DEV_WZ ? 300 : 200; }
uint32_t ts_id(trc_vtx_device_enum dev) { return dev == TRC_VTX_DEV_WZ ? kWzTsId : kNrlTsId; }
uint32_t chunk(trc_vtx_device_enum dev) { return dev == TRC_VTX_DEV_NRL ? 16 : 32; }

const char* const kNames[] = {"RX",
                              "TX_DOORBELL",
                              "QP_STATE_CHANGE",
                              "CQE_WRITE",
                              "PAGE_FAULT_RESOLVED",
                              "DMA",
                              "MAD_RECEIVED_ON_PORT",
                              "SCHEDULER_ARBITRATION_ROUND"};

// The event word of `id` with its 48 data bits, 7-bit timestamp and lost bit.
uint64_t event_word(trc_vtx_device_enum dev, uint32_t id, uint64_t data, uint64_t t7, uint32_t lost) {
    // Bits above 47 would spill into the id on either layout. The other arguments are not masked,
    // so t7 must be below 128 and lost 0 or 1. For nrl, lost 1, t7 3, id 5 and data 0 give
    // 0x8305000000000000; for wz, id 3, data 1, t7 2 and lost 1 give 0x0180000000000182.
    data &= 0xFFFFFFFFFFFFull;
    if (dev == TRC_VTX_DEV_WZ) {
        // The id's low bit is also the top data bit.
        data = (data & 0x7FFFFFFFFFFFull) | (static_cast<uint64_t>(id & 1) << 47);
        return static_cast<uint64_t>(id) << 55 | (data << 8 & ((1ull << 55) - 1)) | static_cast<uint64_t>(lost) << 7 |
               t7;
    }
    return static_cast<uint64_t>(lost) << 63 | t7 << 56 | static_cast<uint64_t>(id) << 48 | data;
}

// A known id of the built-in tables and what keeps its text formatting: the
// CR-space chooser value the header gives it, and the values its data
// chooser field (if any) may hold.
struct BuiltinId {
    uint32_t id = 0;
    uint32_t cr_val = 0;
    uint32_t dc_offs = 0;
    uint32_t dc_len = 0;  // 0: no data chooser
    std::vector<uint32_t> dc_vals;
};

// Tries a word by really formatting it; the text is thrown away and just the return code counts.
bool formats(const trc_event_db* db, trc_vtx_device_enum dev, uint64_t word, uint32_t cr_val) {
    trc_event ev;
    trc_event_init64(&ev, word, dev);
    char text[TRC_FORMATTED_EVENT_SIZE];
    return trc_event_get_formatted_event(db, 0, &ev, cr_val, text) == TRC_RET_OK;
}

// Every id of the family's built-in tables but the timestamp ids, each with
// the first CR-space chooser (from the id's own index on, where the header
// carries values) under which some data formats. Only the wz dumps carry
// CR-space values; without them the value is 0.
std::vector<BuiltinId> builtin_ids(trc_vtx_device_enum dev) {
    std::vector<BuiltinId> ids;
    trc_event_db* db = trc_event_db_load_csv(dev, nullptr, nullptr, nullptr, 1);
    if (db == nullptr) {
        return ids;
    }
    const bool cr_block = dev == TRC_VTX_DEV_WZ;
    for (uint32_t id = 0; id < TRC_EVENT_DB_MAX_EVENTS; ++id) {
        const trc_event_entry* e = db->events[id];
        // The timestamp test takes a decoded event rather than an id, so a word with empty data is
        // built for it.
        trc_event probe;
        trc_event_init64(&probe, event_word(dev, id, 0, 0, 0), dev);
        if (e == nullptr || trc_event_is_ts(&probe, ts_id(dev))) {
            continue;
        }
        // One pass is enough when there is no CR-space value to vary. Otherwise each chooser gets
        // a try, starting at a place that depends on the id: with n = 3, id 7 tries choosers 1, 2
        // and 0, which spreads the ids over the settings.
        const uint32_t n = e->is_cr_cf && cr_block ? e->cr_cf_number : 1;
        for (uint32_t k = 0; k < n; ++k) {
            BuiltinId b;
            b.id = id;
            const trc_crspace_chooser* cr = &e->cr_cf_choosers[0];
            if (e->is_cr_cf) {
                cr = cr_block ? &e->cr_cf_choosers[(id + k) % n] : nullptr;
                // Without a CR-space block the value is 0, so the first chooser listed for 0 is
                // the one that applies. An id without such a chooser is dropped.
                for (uint32_t c = 0; cr == nullptr && c < e->cr_cf_number; ++c) {
                    if (e->cr_cf_choosers[c].cr_cf_val == 0) {
                        cr = &e->cr_cf_choosers[c];
                    }
                }
                if (cr == nullptr) {
                    break;
                }
                b.cr_val = cr->cr_cf_val;
            }
            if (cr->is_data_cf) {
                b.dc_offs = cr->data_cf_offs;
                b.dc_len = cr->data_cf_len;
                // Each value is tried with all other data bits zero. A 4-bit field gives 16 tries;
                // fields wider than 8 bits are tried with their lowest 256 values.
                for (uint32_t v = 0; v < (1u << b.dc_len) && v < 256; ++v) {
                    if (formats(db, dev, event_word(dev, id, static_cast<uint64_t>(v) << b.dc_offs, 0, 0), b.cr_val)) {
                        b.dc_vals.push_back(v);
                    }
                }
                // Moves on to the next CR-space chooser. Every entry with a data chooser thus has
                // at least one value, which gen_dump needs when it draws an index from the list.
                if (b.dc_vals.empty()) {
                    continue;
                }
            } else if (!formats(db, dev, event_word(dev, id, 0, 0, 0), b.cr_val)) {
                continue;
            }
            // Stopping at the first success keeps one entry per id, matching the dump's CR-space
            // block, which has room for one value per id.
            ids.push_back(b);
            break;
        }
    }
    trc_event_db_destroy(db);
    return ids;
}

}  // namespace

// 2048 is 512 ids of four bytes each, so events start at byte 2112 for wz and 64 for nrl. It must
// change together with what gen_dump writes before the events.
uint64_t gen_dump_events_offset(trc_vtx_device_enum dev) { return 64 + (dev == TRC_VTX_DEV_WZ ? 2048 : 0); }

bool gen_tables(trc_vtx_device_enum dev, const std::string& dir) {
    const char* fam = dev == TRC_VTX_DEV_WZ ? "wz" : "nrl";
    std::ofstream en(dir + "/enum.csv");
    en << "Size,Enum,Value,Name,Value,Name,Value,Name,Value,Name,Value,Name,Value,Name,Value,Name,Value,Name\n";
    en << "4,OPCODE,0,SEND,1,SEND_IMM,2,RDMA_WRITE,3,RDMA_READ,4,ATOMIC_CS,5,ATOMIC_FA,6,BIND,7,NOP\n";
    en << "3,QP_STATE,0,RST,1,INIT,2,RTR,3,RTS,4,SQD,5,ERR\n";
    en << "2,PORT_SEL,0,PORT_NONE,1,PORT1,2,PORT2,3,PORT_BOTH\n";
    std::ofstream fi(dir + "/filter.csv");
    fi << "FilterName,FilterDescription,Name,Address,Offset,Len,Enum,Description\n";
    fi << "QP_FILTER,Events of one queue pair,qpn,0x70510,0,24,,Queue pair number\n";
    std::ofstream ev(dir + "/event.csv");
    ev << "EventNum,EventName,EventDescription,Mode,EnableBitAddr,EnableBitOffset,FilterName,CR-CF_Name,CR-CF_Addr,"
          "CR-CF_Offset,CR-CF_Len,CR-CF_Val,CF_Name,CF_Offset,CF_Len,CF_Val";
    // Six groups match the largest row, as an id gets 2 + id % 5 fields at most.
    for (int g = 0; g < 6; ++g) {
        ev << ",FieldName,Offset,Len,EnumType";
    }
    ev << "\n";
    ev << ts_id(dev) << ",TIMESTAMP,Periodic timestamp," << fam << ",0x70400,0,,,,,,,,,,,ts,0,46,\n";
    // Field groups of up to six fields over bits 0-39 (the choosers sit at 40).
    auto fields = [](uint32_t id, int n) {
        static const char* const fn[] = {"qpn", "opcode", "port", "state", "len", "token"};
        static const uint32_t off[] = {0, 24, 28, 30, 33, 36};
        static const uint32_t len[] = {24, 4, 2, 3, 3, 4};
        static const char* const en[] = {"", "OPCODE", "PORT_SEL", "QP_STATE", "", ""};
        std::string s;
        for (int f = 0; f < n; ++f) {
            int k = static_cast<int>((f + id) % 6);
            s += std::string(",") + fn[k] + std::to_string(f) + "," + std::to_string(off[k]) + "," +
                 std::to_string(len[k]) + "," + en[k];
        }
        return s;
    };
    for (uint32_t id = 1; id <= known_ids(dev); ++id) {
        const std::string base = std::string(kNames[id % 8]) + "_" + std::to_string(id);
        const uint32_t kind = id % 10;
        const int nf = 2 + static_cast<int>(id % 5);
        // This text later serves as a printf format with the name as its one argument, so no other
        // percent sign may enter it. The two enable bits wrap at 32: id 31 gets "31;0".
        const std::string head = std::to_string(id) + ",%s,Generated event," + fam + ",0x70400;0x70404," +
                                 std::to_string(id % 32) + ";" + std::to_string((id + 1) % 32) + ",";
        auto row = [&](const std::string& name, const std::string& cr, const std::string& cf, const std::string& f) {
            char line[4096];
            snprintf(line, sizeof(line), head.c_str(), name.c_str());
            ev << line << cr << cf << f << "\n";
        };
        if (kind <= 5) {
            row(base, ",,,,,", ",,,,", fields(id, nf));
        } else if (kind == 6 || kind == 8) {
            const std::string name = kind == 8 ? "NA" : base;
            for (int v = 0; v < 3; ++v) {
                // Each CR-space value selects a different layout, with 2, 3 or 4 fields.
                row(name, ",STAGE_" + std::to_string(v) + ",0x70480,4,2," + std::to_string(v), ",,,,",
                    fields(id + v, 2 + v));
            }
        } else if (kind == 7) {
            // The data chooser takes bits 40-43 and applies under CR-space value 0. The dump
            // stores id % 3 for generated ids, so id 27 uses these rows while id 7 uses the PIPE1
            // row below.
            for (int v = 0; v < 4; ++v) {
                row(base, ",PIPE,0x70480,8,2,0", ",HDR" + std::to_string(v) + ",40,4," + std::to_string(v),
                    fields(id + v, 3 + v % 3));
            }
            // The chooser values of the other CR-space settings.
            for (int c = 1; c < 3; ++c) {
                row(base, ",PIPE" + std::to_string(c) + ",0x70480,8,2," + std::to_string(c), ",,,,", fields(id, 2));
            }
        } else {
            row("CR_ACCESS_" + std::to_string(id), ",,,,,", ",,,,", ",CR_DATA,0,32,,CR_ADDR,32,8,");
        }
    }
    // A file that could not be opened is noticed here too, as its stream is already in a failed
    // state.
    return en.good() && fi.good() && ev.good();
}

bool gen_dump(const GenDumpSpec& spec, const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        return false;
    }
    const trc_vtx_device_enum dev = spec.dev;
    const bool wz = dev == TRC_VTX_DEV_WZ;
    tools_evtap_dump_header h;
    memset(&h, 0, sizeof(h));
    // Four bytes include the terminating zero of the string.
    memcpy(h.signature, "Vtx", 4);
    h.ver_major = 1;
    h.ver_minor = 8080;
    h.dev_freq = 1000;
    h.vtx_device_type = dev;
    // The field has 32 bits, so a larger count would no longer match the number of words written.
    h.event_num = static_cast<uint32_t>(spec.events);
    h.chunk_size = chunk(dev);
    h.ts_event_id = ts_id(dev);
    h.is_cr_cf_included = wz ? 1 : 0;
    std::vector<BuiltinId> builtin;
    if (spec.builtin_ids) {
        builtin = builtin_ids(dev);
        // An empty list would make the later random pick divide by zero.
        if (builtin.empty()) {
            fprintf(stderr, "no usable ids in the built-in tables of %s\n", trc_vtx_device_str(dev));
            fclose(f);
            return false;
        }
    }
    h.trc_mode = 1;
    h.mem_mode = 2;
    uint8_t hb[64] = {};
    tools_evtap_dump_header_pack(&h, hb);
    bool ok = fwrite(hb, 1, 64, f) == 64;
    if (wz) {
        uint8_t cr[2048];
        for (uint32_t id = 0; id < 512; ++id) {
            // Events with a CR-space chooser take settings 0-2 by id, or the
            // setting chosen for the built-in id.
            uint32_t v = id % 3;
            // Ids missing from the list keep id % 3.
            for (const BuiltinId& b : builtin) {
                v = b.id == id ? b.cr_val : v;
            }
            cr[4 * id] = 0;
            cr[4 * id + 1] = 0;
            cr[4 * id + 2] = 0;
            cr[4 * id + 3] = static_cast<uint8_t>(v);
        }
        ok = ok && fwrite(cr, 1, sizeof(cr), f) == sizeof(cr);
    }
    // The multiplier sets neighbouring seeds far apart. Adding, removing or reordering a draw
    // changes everything generated after it.
    Rng rng{spec.seed * 0x9E3779B97F4A7C15ull + 7};
    std::vector<uint64_t> buf;
    buf.reserve(1 << 16);
    uint64_t now = 1u << 20;
    // Gives 14 for wz and 6 for nrl, so every 15th or 7th word is a timestamp.
    const uint32_t ts_every = chunk(dev) / 2 - 2;  // within half a chunk
    uint32_t since_ts = 0;
    auto word = [&](uint32_t id, uint64_t data, uint64_t t7, uint32_t lost) {
        return event_word(dev, id, data, t7, lost);
    };
    // A timestamp word has no lost flag: the eight bits that hold it and the 7-bit time in an
    // event carry the low eight bits of the full time. For nrl, 0x123456 becomes
    // 0x56FF000000001234.
    auto ts_word = [&](uint64_t full) -> uint64_t {
        if (wz) {
            return static_cast<uint64_t>(kWzTsId | (full & 1 ? 1 : 0)) << 55 | (full & ((1ull << 55) - 1));
        }
        // nrl: data = full >> 8, bits 56-63 = low 8 bits.
        return (full & 0xFF) << 56 | static_cast<uint64_t>(kNrlTsId) << 48 | ((full >> 8) & 0xFFFFFFFFFFFFull);
    };
    for (uint64_t i = 0; i < spec.events && ok; ++i) {
        uint64_t w;
        now += 1 + rng.below(9);
        if (since_ts >= ts_every) {
            w = ts_word(now);
            since_ts = 0;
        } else {
            ++since_ts;
            // An event may lie up to 3 ticks back, hence before its predecessor: 100 can be
            // followed by 101 - 3 = 98.
            const uint64_t t = now - rng.below(4);  // small disorder
            const uint32_t lost = rng.below(1000) == 0 ? 1 : 0;
            // About one event in 10,000 is id 1 with a fixed payload, whichever tables are in use.
            if (rng.below(10000) == 0) {
                w = word(1, 0x19283746, t & 0x7F, 0);
            } else {
                uint32_t id;
                // Random bits stop at bit 39, leaving the chooser bits above to the branches
                // below.
                uint64_t data = (static_cast<uint64_t>(rng.next()) << 16 ^ rng.next()) & 0xFFFFFFFFFFull;
                if (spec.unknown_percent != 0 && rng.below(100) < spec.unknown_percent) {
                    id = wz ? 400 + rng.below(100) : 201 + rng.below(50);
                } else if (spec.builtin_ids) {
                    const BuiltinId& b = builtin[rng.below(static_cast<uint32_t>(builtin.size()))];
                    id = b.id;
                    data |= static_cast<uint64_t>(rng.next() & 0xFF) << 40;
                    if (b.dc_len != 0) {
                        // Clears the chooser field and inserts a value known to format. With
                        // offset 40 and length 4, bits 40-43 are replaced and the rest stays
                        // random.
                        const uint64_t field = ((1ull << b.dc_len) - 1) << b.dc_offs;
                        const uint32_t v = b.dc_vals[rng.below(static_cast<uint32_t>(b.dc_vals.size()))];
                        data = (data & ~field) | static_cast<uint64_t>(v) << b.dc_offs;
                    }
                } else {
                    id = 1 + rng.below(known_ids(dev));
                    data |= static_cast<uint64_t>(rng.below(4)) << 40;  // data chooser values 0-3
                }
                w = word(id, data, t & 0x7F, lost);
            }
        }
        buf.push_back(w);
        // Flushing at capacity keeps the buffer from growing. A short write clears ok, which ends
        // the loop.
        if (buf.size() == buf.capacity()) {
            ok = fwrite(buf.data(), 8, buf.size(), f) == buf.size();
            buf.clear();
        }
    }
    if (ok && !buf.empty()) {
        ok = fwrite(buf.data(), 8, buf.size(), f) == buf.size();
    }
    // Closing flushes what stdio still holds, so a full disk may show up only here.
    if (fclose(f) != 0) {
        ok = false;
    }
    if (!ok) {
        fprintf(stderr, "failed to write %s\n", path.c_str());
    }
    return ok;
}
