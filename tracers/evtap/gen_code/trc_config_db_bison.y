/* Grammar of the collector's configuration file. The build fails on any
   conflict: the grammar is LALR(1) as it stands. */
%define api.prefix {trc_config_db_}
%expect 0

%code requires {
#include <cstdint>

#include "trc_types.h"
}

%code {
#include <cstring>

#include "trc_config_db.h"

namespace {

// Copies a name into a table cell of `size` bytes; a name that does not fit
// is reported as a syntax error of its line.
bool trc_cfg_copy_name(char* dst, size_t size, const char* name, const char* reason)
{
    size_t n = strlen(name);
    if (n >= size) {
        trc_config_db_set_error_reason(reason);
        trc_config_db_error("name too long");
        return false;
    }
    memcpy(dst, name, n + 1);
    return true;
}

// A table that is already full refuses the entry, reported as a syntax
// error of its line.
bool trc_cfg_has_room(uint32_t used, uint32_t capacity, const char* reason)
{
    if (used >= capacity) {
        trc_config_db_set_error_reason(reason);
        trc_config_db_error("table full");
        return false;
    }
    return true;
}

const char* const kFilterNameTooLong = "filter and sub-filter names have at most 33 characters";

}  // namespace
}

%union {
    uint64_t integer;
    trc_hw_register hw_addr;
    char general_attribute[128];
}

%token tk_comma
%token tk_assign
%token <integer> tk_integer
%token <hw_addr> tk_hw_addr
%token tk_semicolon
%token tk_newline
%token <general_attribute> tk_general_attribute
%token tk_opcode_device
%token tk_opcode_cfg
%token tk_opcode_crspace
%token tk_opcode_event
%token tk_opcode_filter
%token tk_error

%start S

%%

S : CONF_LINE_LIST
  ;

CONF_LINE_LIST : %empty
               | CONF_LINE_LIST CONF_LINE
               ;

CONF_LINE : DEVICE_LINE
          | CFG_LINE
          | CRSPACE_LINE
          | EVENT_LINE
          | FILTER_LINE
          ;

DEVICE_LINE : tk_opcode_device tk_general_attribute
              {
                  trc_cfg_db->vtx_dev = trc_vtx_device_from_str($2);
              }
            ;

CFG_LINE : tk_opcode_cfg tk_general_attribute tk_integer
           {
               if (!trc_cfg_has_room(trc_cfg_db->cfg_num, TRC_CONFIG_DB_MAX_CFG,
                                     "more than 32 configuration entries")) {
                   YYABORT;
               }
               trc_config_db_cfg_entry* e = &trc_cfg_db->cfg_arr[trc_cfg_db->cfg_num];
               memcpy(e->attribute, $2, sizeof(e->attribute));
               e->value = static_cast<uint32_t>($3);
               trc_cfg_db->cfg_num++;
           }
         ;

CRSPACE_LINE : tk_opcode_crspace tk_hw_addr tk_integer
               {
                   if (!trc_cfg_has_room(trc_cfg_db->crspace_num, TRC_CONFIG_DB_MAX_CRSPACE,
                                         "more than 32 CR-space entries")) {
                       YYABORT;
                   }
                   trc_config_db_crspace_entry* e = &trc_cfg_db->crspace_arr[trc_cfg_db->crspace_num];
                   e->hw_addr = $2;
                   e->data = static_cast<uint32_t>($3);
                   trc_cfg_db->crspace_num++;
               }
             | tk_opcode_crspace tk_integer tk_integer
               {
                   if (!trc_cfg_has_room(trc_cfg_db->crspace_num, TRC_CONFIG_DB_MAX_CRSPACE,
                                         "more than 32 CR-space entries")) {
                       YYABORT;
                   }
                   trc_config_db_crspace_entry* e = &trc_cfg_db->crspace_arr[trc_cfg_db->crspace_num];
                   e->hw_addr.addr = static_cast<uint32_t>($2);
                   e->hw_addr.start_bit = 0;
                   e->hw_addr.len = 32;
                   e->data = static_cast<uint32_t>($3);
                   trc_cfg_db->crspace_num++;
               }
             ;

EVENT_LINE : tk_opcode_event tk_general_attribute tk_integer
             {
                 if (!trc_cfg_has_room(trc_cfg_db->event_num, TRC_CONFIG_DB_MAX_EVENTS,
                                       "more than 1024 event entries")) {
                     YYABORT;
                 }
                 trc_config_db_event_entry* e = &trc_cfg_db->event_arr[trc_cfg_db->event_num];
                 memcpy(e->event_name, $2, sizeof(e->event_name));
                 e->enable = static_cast<uint32_t>($3);
                 e->cr_cf_enable_name[0] = '\0';
                 trc_cfg_db->event_num++;
             }
           | tk_opcode_event tk_general_attribute tk_general_attribute
             {
                 if (!trc_cfg_has_room(trc_cfg_db->event_num, TRC_CONFIG_DB_MAX_EVENTS,
                                       "more than 1024 event entries")) {
                     YYABORT;
                 }
                 trc_config_db_event_entry* e = &trc_cfg_db->event_arr[trc_cfg_db->event_num];
                 memcpy(e->event_name, $2, sizeof(e->event_name));
                 e->enable = 1;
                 memcpy(e->cr_cf_enable_name, $3, sizeof(e->cr_cf_enable_name));
                 trc_cfg_db->event_num++;
             }
           ;

FILTER_LINE : tk_opcode_filter tk_general_attribute
              {
                  // Checked before the sub-filters, which fill the entry.
                  if (!trc_cfg_has_room(trc_cfg_db->filter_num, TRC_CONFIG_DB_MAX_FILTERS,
                                        "more than 16 filter entries")) {
                      YYABORT;
                  }
                  char* name = trc_cfg_db->filter_arr[trc_cfg_db->filter_num].filter_name;
                  if (!trc_cfg_copy_name(name, TRC_CONFIG_DB_FILTER_NAME_SIZE, $2, kFilterNameTooLong)) {
                      YYABORT;
                  }
              }
              SUBFILTER_LIST
              {
                  trc_cfg_db->filter_num++;
              }
            ;

SUBFILTER_LIST : %empty
               | SUBFILTER
               | SUBFILTER_LIST tk_comma SUBFILTER
               ;

SUBFILTER : tk_general_attribute tk_assign tk_integer
            {
                trc_config_db_filter_entry* f = &trc_cfg_db->filter_arr[trc_cfg_db->filter_num];
                if (!trc_cfg_has_room(f->subfilter_num, TRC_CONFIG_DB_MAX_SUBFILTERS,
                                      "more than 8 sub-filters in one filter entry")) {
                    YYABORT;
                }
                trc_config_db_subfilter_entry* s = &f->subfilter_arr[f->subfilter_num];
                if (!trc_cfg_copy_name(s->subfilter_name, sizeof(s->subfilter_name), $1, kFilterNameTooLong)) {
                    YYABORT;
                }
                s->val = static_cast<uint32_t>($3);
                f->subfilter_num++;
            }
          ;

%%
