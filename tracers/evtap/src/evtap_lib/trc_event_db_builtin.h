// The built-in event tables of every device family.
#ifndef EVTAP_TRC_EVENT_DB_BUILTIN_H
#define EVTAP_TRC_EVENT_DB_BUILTIN_H

#include "trc_types.h"

// The family's three built-in tables as owned texts (each opened once per
// process). Fails with
// "there is no internal DB for the given device: %s" for a family without
// tables and "Failed to get internal DB for given device: %s" when a table
// does not decode; nothing is left allocated on failure.
trc_return_code trc_event_db_get_internal_db(trc_vtx_device_enum vtx_dev, char** enum_text, char** filter_text,
                                             char** event_text);

#endif
