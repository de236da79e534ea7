// Event database of one device family: enum types, filters with their
// sub-filters, and up to 512 events with enable bits, CR-space choosers, data
// choosers and field layouts; built from three CSV tables.
#ifndef EVTAP_TRC_EVENT_DB_H
#define EVTAP_TRC_EVENT_DB_H

#include <cstddef>
#include <cstdint>

#include "trc_csv.h"
#include "trc_types.h"

#define TRC_EVENT_DB_MAX_EVENTS 512
#define TRC_EVENT_DB_MAX_ENABLE_BITS 16
#define TRC_EVENT_DB_MAX_CR_CF 16
#define TRC_EVENT_DB_MAX_DATA_CF 16
// Width of an event's data in bits; every field and data chooser lies in it.
#define TRC_EVENT_DATA_BITS 48
static_assert(TRC_EVENT_DB_MAX_DATA_CF <= 16, "a chooser's data choosers are marked in 16 bits");

// The built-in tables give the CR-space filter and its base-address
// sub-filter these names besides the "CR_SPACE"/"base_addr" spellings.
#define TRC_CR_SPACE_FILTER_ALT_NAME "_6372737061636566696c746572303031"
#define TRC_CR_SPACE_BASE_ADDR_ALT_NAME "_62617365616464727375626669303031"

struct trc_enum_val_entry {
    char enum_val_name[64];
    uint32_t enum_val;
};

struct trc_enum_type_entry {
    char enum_type_name[64];
    uint32_t size;
    uint32_t num_of_enums;
    int32_t num_of_allocated;
    trc_enum_val_entry* enums;
};

struct trc_enum_db {
    uint32_t num_of_enum_types;
    int32_t num_of_allocated;
    trc_enum_type_entry* enum_types;
};

struct trc_sub_filter_entry {
    char sub_filter_name[34];
    trc_hw_register addr;
    trc_enum_type_entry* enum_type;
    char subfilter_desc[128];
};

struct trc_filter_entry {
    char filter_name[34];
    char filter_desc[128];
    uint32_t num_of_subfilters;
    int32_t num_of_allocated;
    trc_sub_filter_entry* sub_filters;
};

struct trc_filter_db {
    uint32_t num_of_filters;
    int32_t num_of_allocated;
    trc_filter_entry* filters;
};

struct trc_format_field_entry {
    char field_name[64];
    uint8_t bit_offset;
    uint8_t len;
    trc_enum_type_entry* enum_type;
};

struct trc_event_format {
    uint8_t num_of_fields;
    int32_t num_of_allocated;
    trc_format_field_entry* fields;
};

struct trc_data_chooser {
    char data_cf_name[64];
    uint8_t data_cf_val;
    trc_event_format event_format;
};

struct trc_crspace_chooser {
    char cr_cf_name[128];
    uint8_t cr_cf_val;
    int32_t is_data_cf;
    uint8_t data_cf_offs;
    uint8_t data_cf_len;
    uint8_t data_cf_number;
    trc_data_chooser data_choosers[TRC_EVENT_DB_MAX_DATA_CF];
};

struct trc_event_entry {
    char event_name[128];
    char description[256];
    trc_filter_entry* filter;
    uint32_t enable_addr_len;
    trc_hw_register enable_addr[TRC_EVENT_DB_MAX_ENABLE_BITS];
    int32_t is_cr_cf;
    uint32_t cr_cf_number;
    trc_hw_register cr_cf_addr;
    trc_crspace_chooser cr_cf_choosers[TRC_EVENT_DB_MAX_CR_CF];
};

struct trc_event_db {
    trc_enum_db* enum_db;
    trc_filter_db* filter_db;
    trc_event_entry* events[TRC_EVENT_DB_MAX_EVENTS];
    uint32_t max_event_name_len;
    // Where the entries live: one page-aligned slot per event id, taken from
    // zero pages as they are first written (trc_event_db_new_entry).
    char* event_store;
    // Per event id and CR-space chooser, bit d set once data chooser d was
    // given a field list: what trc_event_db_destroy frees, found without
    // reading (and so mapping) the pages of slots never written.
    uint16_t field_lists[TRC_EVENT_DB_MAX_EVENTS][TRC_EVENT_DB_MAX_CR_CF];
};

// The zeroed entry of an event id that has none yet; none when it cannot be
// allocated.
trc_event_entry* trc_event_db_new_entry(trc_event_db* ptr_event_db, uint32_t event_id);

// Column descriptor of a CSV table.
struct trc_csv_col_desc_t {
    const char* col_title;
    int32_t csv_idx;
    int is_mandatory;
    int is_val_mandatory;
    int is_number;
    int32_t max_string_size;
    int32_t repeat_offs;
};

// Loading and lookups.
trc_event_db* trc_event_db_load_csv(trc_vtx_device_enum vtx_dev, const char* event_csv_path, const char* enum_csv_path,
                                    const char* filter_csv_path, int validate_csv);
void trc_event_db_destroy(trc_event_db* ptr_event_db);
int trc_event_db_find_event(const trc_event_db* ptr_event_db, const char* event_name);
trc_filter_entry* trc_event_db_find_filter(const trc_filter_db* ptr_filter_db, const char* filter_name);
trc_sub_filter_entry* trc_event_db_find_subfilter(const trc_filter_entry* ptr_filter_entry, const char* subfilter_name);
trc_enum_type_entry* trc_event_db_find_enum_type(const trc_enum_db* ptr_enum_db, const char* enum_type_name);
const char* trc_event_db_get_enum_name_of_val(const trc_enum_type_entry* ptr_enum_type_entry, uint32_t enum_val);
// Opens one built-in table: AES-256-CBC, then xz; an owned text or none.
char* trc_event_db_unzip_decrypt_string(const unsigned char* db, size_t db_size);

// Table machinery shared by the three tables.
trc_return_code trc_parse_csv_header(const trc_csv* ptr_csv, trc_csv_col_desc_t* header_title_arr,
                                     int header_title_arr_len);
trc_return_code trc_basic_csv_validation(const trc_csv* ptr_csv, const trc_csv_col_desc_t* trc_csv_col_desc_arr,
                                         int trc_csv_col_desc_arr_len);
int trc_event_db_is_empty_cell(const char* cell_content);
trc_enum_db* trc_event_db_load_enums(const trc_csv* ptr_enum_csv, int validate_csv);
trc_filter_db* trc_event_db_load_filters(const trc_csv* ptr_filter_csv, const trc_enum_db* ptr_enum_db,
                                         int validate_csv);
void trc_event_db_destroy_enums(trc_enum_db* ptr_enum_db);
void trc_event_db_destroy_filters(trc_filter_db* ptr_filter_db);
// Reads the event table into the database's events (its enum part must be
// loaded); on failure the events read so far stay for trc_event_db_destroy.
trc_return_code trc_event_db_load_events(trc_event_db* ptr_event_db, const trc_csv* ptr_event_csv,
                                         trc_vtx_device_enum vtx_dev, int validate_csv);
int trc_event_db_is_valid_mode(const char* mode, trc_vtx_device_enum vtx_dev);

#endif
