// Event database: loading from the three tables, lookups and release.
#include "trc_event_db.h"

#include <sys/mman.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trc_event_db_builtin.h"
#include "trc_utils.h"

// Slots of the entries: an entry is mostly its unused chooser variants, so
// each starts on a page of its own in a mapping of zero pages, and only the
// pages written are ever backed by memory.
static const size_t TRC_EVENT_SLOT_SIZE = (sizeof(trc_event_entry) + 4095) / 4096 * 4096;
// All 512 slots are reserved in one mapping, so an entry never moves when others are added, and
// pointers or string views into it hold until trc_event_db_destroy.
static const size_t TRC_EVENT_STORE_SIZE = TRC_EVENT_DB_MAX_EVENTS * TRC_EVENT_SLOT_SIZE;

// The leak checker of a sanitizer build looks for pointers in the heap and
// the program's data, not in mappings of its own: the store's field lists
// are reachable only from the store, so it is shown to the checker.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TRC_LSAN_ROOTS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define TRC_LSAN_ROOTS 1
#endif
#ifdef TRC_LSAN_ROOTS
#include <sanitizer/lsan_interface.h>
// The two hooks must get the same address and size, since the checker matches a region on removal
// by both.
static void trc_store_mapped(void* store) { __lsan_register_root_region(store, TRC_EVENT_STORE_SIZE); }
static void trc_store_unmapped(void* store) { __lsan_unregister_root_region(store, TRC_EVENT_STORE_SIZE); }
#else
static void trc_store_mapped(void*) {}
static void trc_store_unmapped(void*) {}
#endif

// The first call maps the store; after that an entry's address is just the base plus id times the
// slot size, so id 3 starts three slots in. Nothing is cleared here: the zeroes come from the
// fresh anonymous mapping. Calling it again for an id that has an entry would hand back the old
// contents.
trc_event_entry* trc_event_db_new_entry(trc_event_db* ptr_event_db, uint32_t event_id) {
    if (event_id >= TRC_EVENT_DB_MAX_EVENTS) {
        return nullptr;
    }
    if (ptr_event_db->event_store == nullptr) {
        void* store = mmap(nullptr, TRC_EVENT_STORE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null, so a null test would miss it.
        if (store == MAP_FAILED) {
            return nullptr;
        }
        trc_store_mapped(store);
        ptr_event_db->event_store = static_cast<char*>(store);
    }
    trc_event_entry* ev =
        reinterpret_cast<trc_event_entry*>(ptr_event_db->event_store + event_id * TRC_EVENT_SLOT_SIZE);
    // From here on lookups see the entry, even while the caller is still filling it.
    ptr_event_db->events[event_id] = ev;
    return ev;
}

// Also takes a database whose loading stopped halfway, where enum_db, filter_db and event_store
// may still be null from calloc. The field lists are separate heap blocks whose pointers lie
// inside the store, so they have to be freed before the store is unmapped.
void trc_event_db_destroy(trc_event_db* ptr_event_db) {
    if (ptr_event_db == nullptr) {
        return;
    }
    trc_event_db_destroy_enums(ptr_event_db->enum_db);
    trc_event_db_destroy_filters(ptr_event_db->filter_db);
    for (int id = 0; id < TRC_EVENT_DB_MAX_EVENTS; ++id) {
        trc_event_entry* ev = ptr_event_db->events[id];
        if (ev == nullptr) {
            continue;
        }
        // Every chooser slot that was given fields, not only those in use: a
        // later row may have turned an event with choosers back into a plain
        // one.
        for (int c = 0; c < TRC_EVENT_DB_MAX_CR_CF; ++c) {
            // Visits the set bits from the lowest up: for 0b0101 it frees list 0, set &= set - 1
            // leaves 0b0100, it frees list 2 and stops at 0. The loop test also keeps zero away
            // from __builtin_ctz, whose result is undefined for it.
            for (unsigned set = ptr_event_db->field_lists[id][c]; set != 0; set &= set - 1) {
                free(ev->cr_cf_choosers[c].data_choosers[__builtin_ctz(set)].event_format.fields);
            }
        }
    }
    if (ptr_event_db->event_store != nullptr) {
        // Deregistered first, so that the checker never scans an address range that is gone.
        trc_store_unmapped(ptr_event_db->event_store);
        munmap(ptr_event_db->event_store, TRC_EVENT_STORE_SIZE);
    }
    free(ptr_event_db);
}

// Walks the ids upwards, so the lowest matching id wins when a name occurs twice. An event named
// "NA" can also be found by a name made from its id; trc_event_names::find in the event loader has
// to give the same answers.
int trc_event_db_find_event(const trc_event_db* ptr_event_db, const char* event_name) {
    if (ptr_event_db == nullptr || event_name == nullptr) {
        return -1;
    }
    for (int id = 0; id < TRC_EVENT_DB_MAX_EVENTS; ++id) {
        const trc_event_entry* ev = ptr_event_db->events[id];
        if (ev == nullptr) {
            continue;
        }
        if (trc_string_cmp(ev->event_name, event_name) == 0) {
            return id;
        }
        if (trc_string_cmp(ev->event_name, "NA") == 0) {
            char generated[128];
            // Five upper-case hex digits with leading zeroes: id 26 becomes "E0001A", and the
            // highest id, 511, "E001FF".
            snprintf(generated, sizeof(generated), "E%05X", static_cast<unsigned>(id));
            if (strcmp(generated, event_name) == 0) {
                return id;
            }
        }
    }
    return -1;
}

namespace {

// The first of `count` entries whose name member `name_of` is `name`, or null.
template <typename Entry, size_t N>
Entry* find_named(Entry* entries, uint32_t count, char (Entry::*name_of)[N], const char* name) {
    // N is deduced from the member, which lets name arrays of 34 and 64 characters share this
    // search.
    if (name == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (trc_string_cmp(entries[i].*name_of, name) == 0) {
            return &entries[i];
        }
    }
    return nullptr;
}

}  // namespace

trc_filter_entry* trc_event_db_find_filter(const trc_filter_db* ptr_filter_db, const char* filter_name) {
    if (ptr_filter_db == nullptr) {
        return nullptr;
    }
    // The result points into the database's own array: the caller must not free it or keep it past
    // the database.
    return find_named(ptr_filter_db->filters, ptr_filter_db->num_of_filters, &trc_filter_entry::filter_name,
                      filter_name);
}

trc_sub_filter_entry* trc_event_db_find_subfilter(const trc_filter_entry* ptr_filter_entry,
                                                  const char* subfilter_name) {
    // Null is accepted, so the result of trc_event_db_find_filter can be passed on unchecked.
    if (ptr_filter_entry == nullptr) {
        return nullptr;
    }
    return find_named(ptr_filter_entry->sub_filters, ptr_filter_entry->num_of_subfilters,
                      &trc_sub_filter_entry::sub_filter_name, subfilter_name);
}

trc_enum_type_entry* trc_event_db_find_enum_type(const trc_enum_db* ptr_enum_db, const char* enum_type_name) {
    if (ptr_enum_db == nullptr) {
        return nullptr;
    }
    // Event fields keep the pointer returned here, so the enum_types array must not be moved once
    // events are loaded.
    return find_named(ptr_enum_db->enum_types, ptr_enum_db->num_of_enum_types, &trc_enum_type_entry::enum_type_name,
                      enum_type_name);
}

// When several names share a value the first one wins; null means that the type is missing or has
// no such value.
const char* trc_event_db_get_enum_name_of_val(const trc_enum_type_entry* ptr_enum_type_entry, uint32_t enum_val) {
    if (ptr_enum_type_entry == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < ptr_enum_type_entry->num_of_enums; ++i) {
        if (ptr_enum_type_entry->enums[i].enum_val == enum_val) {
            return ptr_enum_type_entry->enums[i].enum_val_name;
        }
    }
    return nullptr;
}

// Loads one table from its path, or from the decoded built-in text.
static trc_csv* trc_event_db_load_table(const char* path, const char* builtin, const char* kind) {
    trc_csv* csv = path != nullptr ? trc_csv_load_from_file(path) : trc_csv_load_from_string(builtin);
    if (csv == nullptr) {
        const char* reason = trc_get_err_msg();
        if (path != nullptr) {
            trc_set_err_msg("Failed to load %s DB CSV, Reason: %s", kind, reason);
        } else {
            trc_set_err_msg("Failed to load internal %s DB CSV, Reason: %s", kind, reason);
        }
    }
    return csv;
}

// The tables are parsed in the order enum, filter, event, because filters and event fields refer
// to enum types. The built-in texts are fetched even if all three paths are given, so a device
// without them fails here. Each step runs only while ok holds, and every path after the fetch ends
// in the shared cleanup.
trc_event_db* trc_event_db_load_csv(trc_vtx_device_enum vtx_dev, const char* event_csv_path, const char* enum_csv_path,
                                    const char* filter_csv_path, int validate_csv) {
    char* texts[3] = {nullptr, nullptr, nullptr};  // enum, filter, event
    if (trc_event_db_get_internal_db(vtx_dev, &texts[0], &texts[1], &texts[2]) != TRC_RET_OK) {
        const char* reason = trc_get_err_msg();
        trc_set_err_msg("Error: %s", reason);
        return nullptr;
    }
    trc_csv* tables[3] = {nullptr, nullptr, nullptr};
    const char* paths[3] = {enum_csv_path, filter_csv_path, event_csv_path};
    const char* kinds[3] = {"ENUM", "FILTER", "EVENT"};
    trc_event_db* db = nullptr;
    bool ok = true;
    for (int t = 0; t < 3 && ok; ++t) {
        tables[t] = trc_event_db_load_table(paths[t], texts[t], kinds[t]);
        // Nulling the slot makes the second free in the cleanup harmless; that one is for texts
        // left over when an earlier table failed.
        free(texts[t]);
        texts[t] = nullptr;
        ok = tables[t] != nullptr;
    }
    if (ok) {
        // Zeroing matters: a null in events means that the id has no entry, and
        // trc_event_db_destroy relies on the null members.
        db = static_cast<trc_event_db*>(calloc(1, sizeof(trc_event_db)));
        if (db == nullptr) {
            trc_set_err_msg("Failed to allocate memory for event DB");
            ok = false;
        }
    }
    if (ok) {
        db->enum_db = trc_event_db_load_enums(tables[0], validate_csv);
        if (db->enum_db == nullptr) {
            const char* reason = trc_get_err_msg();
            trc_set_err_msg("Failed to parse enums CSV, Reason: %s", reason);
            ok = false;
        }
    }
    if (ok) {
        db->filter_db = trc_event_db_load_filters(tables[1], db->enum_db, validate_csv);
        if (db->filter_db == nullptr) {
            const char* reason = trc_get_err_msg();
            trc_set_err_msg("Failed to parse filters CSV, Reason: %s", reason);
            ok = false;
        }
    }
    if (ok) {
        ok = trc_event_db_load_events(db, tables[2], vtx_dev, validate_csv) == TRC_RET_OK;
    }
    // The tables go away on success too, so nothing in the database may point into a CSV cell.
    for (int t = 0; t < 3; ++t) {
        free(texts[t]);
        if (tables[t] != nullptr) {
            trc_csv_destroy(tables[t]);
        }
    }
    if (!ok) {
        trc_event_db_destroy(db);
        return nullptr;
    }
    return db;
}
