// Plain-function interface of the register database library: opaque
// handles, return codes and one process-wide last-error text, with C
// linkage (so a tool can also reach a function by its plain name, as the
// linker's --wrap does).
#ifndef YDB_PARSER_YDB_PARSER_H
#define YDB_PARSER_YDB_PARSER_H

#include <stdio.h>
#include <sys/types.h>

typedef struct ydb_db_handle ydb_db_t;
typedef struct ydb_node_handle ydb_node_t;
typedef struct ydb_field_handle ydb_field_t;

enum {
    DB_FORMAT_STANDARD = 0,          // "%-40s : 0x%x %s\n"
    DB_FORMAT_STANDARD_NO_ENUM = 1,  // "%-40s : 0x%x\n"
    DB_FORMAT_FULL_DETAILS = 2       // "%-40s : 0x%x %s - address: 0x%x.%d:%d\n"
};

// Size of the caller buffers that receive names: names longer than
// DB_NAME_BUF_SIZE - 1 characters are refused by the loader, and every copy
// is cut to fit this size with its NUL.
#define DB_NAME_BUF_SIZE 256

#ifdef __cplusplus
extern "C" {
#endif

// Database.
ydb_db_t* db_create(void);
void db_destroy(ydb_db_t* db);
// Loads return 0, or 1 with the reason in the last-error text; a load that
// ran out of memory also sets errno to ENOMEM.
int db_load(ydb_db_t* db, const char* ydb_file_path, int add_reserved);
int db_load_from_str(ydb_db_t* db, const char* ydb_data, int add_reserved);
void db_print_nodes(ydb_db_t* db);
const char* db_get_last_err(void);

// Nodes.
ydb_node_t* db_get_node(ydb_db_t* db, const char* node_name);
void db_node_destroy(ydb_node_t* node);
int db_node_size(ydb_node_t* node);
int db_node_num_of_fields(ydb_node_t* node);
void db_node_name(ydb_node_t* node, char* name);
ydb_field_t* db_node_get_field(ydb_node_t* node, int field_idx);
ydb_field_t* db_node_get_field_by_path(ydb_node_t* node, const char* path, int is_case_sensitive);

// Fields.
void db_field_name(ydb_field_t* field, char* name);
void db_field_full_name(ydb_field_t* field, int skip_level, char* name);
int db_field_offset(ydb_field_t* field);
int db_field_size(ydb_field_t* field);
u_int64_t db_field_value(ydb_field_t* field, const u_int8_t* buf);
void db_field_set_value(ydb_field_t* field, u_int8_t* buf, u_int64_t value);
int db_field_enum(ydb_field_t* field, u_int64_t value, char* enum_str);

// Printing of the leaf fields whose bit position relative to the node lies
// in [from, to]; reserved fields are skipped.
void db_node_range_dump(ydb_node_t* node, u_int32_t from, u_int32_t to, const u_int8_t* buf, int format, FILE* stream);
void db_node_dump(ydb_node_t* node, const u_int8_t* buf, int format, FILE* stream);

#ifdef __cplusplus
}
#endif

#endif
