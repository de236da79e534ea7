// The user's configuration file of the collector: its tables, the loader and
// the generated scanner and parser that fill them.
//
// Entries start with an opcode: "OP1" device family, "OP2" general setting,
// "OP3" CR-space setting, "OP4" event, "OP5" filter with its sub-filters.
// General and CR-space settings are recorded only; nothing applies them.
#ifndef EVTAP_TRC_CONFIG_DB_H
#define EVTAP_TRC_CONFIG_DB_H

#include <cstdint>
#include <cstdio>

#include "trc_types.h"

#define TRC_CONFIG_DB_MAX_CFG 32
#define TRC_CONFIG_DB_MAX_CRSPACE 32
#define TRC_CONFIG_DB_MAX_EVENTS 1024
#define TRC_CONFIG_DB_MAX_FILTERS 16
#define TRC_CONFIG_DB_MAX_SUBFILTERS 8
// Text sizes with their terminating NUL: names of at most 127 characters,
// filter and sub-filter names of at most 33.
#define TRC_CONFIG_DB_NAME_SIZE 128
#define TRC_CONFIG_DB_FILTER_NAME_SIZE 34

struct trc_config_db_cfg_entry {
    char attribute[TRC_CONFIG_DB_NAME_SIZE];
    uint32_t value;
};

struct trc_config_db_crspace_entry {
    trc_hw_register hw_addr;
    uint32_t data;
};

struct trc_config_db_event_entry {
    char event_name[TRC_CONFIG_DB_NAME_SIZE];
    uint32_t enable;
    // Empty when the line gives a number.
    char cr_cf_enable_name[TRC_CONFIG_DB_NAME_SIZE];
};

struct trc_config_db_subfilter_entry {
    char subfilter_name[TRC_CONFIG_DB_FILTER_NAME_SIZE];
    uint32_t val;
};

struct trc_config_db_filter_entry {
    char filter_name[TRC_CONFIG_DB_FILTER_NAME_SIZE];
    uint32_t subfilter_num;
    trc_config_db_subfilter_entry subfilter_arr[TRC_CONFIG_DB_MAX_SUBFILTERS];
};

struct trc_config_db {
    trc_config_db_cfg_entry cfg_arr[TRC_CONFIG_DB_MAX_CFG];
    uint32_t cfg_num;
    trc_config_db_crspace_entry crspace_arr[TRC_CONFIG_DB_MAX_CRSPACE];
    uint32_t crspace_num;
    trc_config_db_event_entry event_arr[TRC_CONFIG_DB_MAX_EVENTS];
    uint32_t event_num;
    trc_config_db_filter_entry filter_arr[TRC_CONFIG_DB_MAX_FILTERS];
    uint32_t filter_num;
    trc_vtx_device_enum vtx_dev;
};

// Loads the file: a new record that the caller destroys, or NULL with the
// reason in the last-error text.
trc_config_db* trc_config_db_load(const char* path);
trc_return_code trc_config_db_destroy(trc_config_db* db);

// The record the parser fills (process-wide; one load at a time).
extern trc_config_db* trc_cfg_db;

// Generated parser and scanner.
int trc_config_db_parse(void);
void trc_config_db_error(const char* msg);
int trc_config_db_lex(void);
int trc_config_db_lex_destroy(void);
extern FILE* trc_config_db_in;
extern char* trc_config_db_text;
extern int trc_config_db_lineno;

// Shared by the scanner and the parser: records why the next syntax error is
// reported, for errors the bare message would not explain (a name or a table
// that is too long). Cleared by the report.
void trc_config_db_set_error_reason(const char* reason);

#endif
