// The evtap program driver.
#ifndef EVTAP_EVTAP_H
#define EVTAP_EVTAP_H

#include "cmdline.h"

// Declares the option check and the mode printouts, which read parsed gengetopt options through a
// const pointer; arginfo is only declared here and needs one definition elsewhere.
extern struct gengetopt_args_info arginfo;

int check_args(const struct gengetopt_args_info* args);
void print_collector_mode_configuration(const struct gengetopt_args_info* args);
void print_parser_mode_configuration(const struct gengetopt_args_info* args);
void print_version();
void print_devices_list();
int create_dir(const char* path);
int is_dir_exists(const char* path);
void tt_reg_evtap();

#endif
