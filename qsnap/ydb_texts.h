// The embedded register databases the dump tool loads, one text per device
// generation and one of the tool's own entry layouts. Each call returns a
// new text that the caller frees with free(); null when it cannot be opened.
#ifndef QSNAP_YDB_TEXTS_H
#define QSNAP_YDB_TEXTS_H

#include "ydb_dbs.h"

#endif  // QSNAP_YDB_TEXTS_H
