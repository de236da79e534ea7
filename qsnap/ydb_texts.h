// The embedded register databases the dump tool loads, one text per device
// generation and one of the tool's own entry layouts. Each call returns a
// new text that the caller frees with free(); null when it cannot be opened.
#ifndef QSNAP_YDB_TEXTS_H
#define QSNAP_YDB_TEXTS_H

#if defined(QSNAP_HAVE_YDB_DBS)
#include "ydb_dbs.h"
#else
char* get_ydb_brask_str();
char* get_ydb_fenn_str();
char* get_ydb_vexor_str();
char* get_ydb_vexor_b0_str();
char* get_ydb_lomar_str();
char* get_ydb_tools_str();
#endif

#endif // QSNAP_YDB_TEXTS_H
