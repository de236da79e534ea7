// Loads, once per run, the two register databases that decode the contexts
// and the queue entries of the opened device kind, and hands their handles
// to every context and queue-buffer object.
#ifndef QSNAP_ZORBEDB_H
#define QSNAP_ZORBEDB_H

#include "tools_dev_types.h"
#include "ydb_parser.h"

namespace QSnap {

class ZorbeDb {
public:
    // The process-wide instance; the first call builds it for `device` and
    // every later call returns it, whatever kind it names.
    static ZorbeDb& getInstance(dm_dev_id_t device);
    ~ZorbeDb();

    ydb_db_t* qp_db;  // contexts
    ydb_db_t* wq_db;  // queue entries

    // The multicast-group node added to the Lomar context database.
    static const char* lomarMcgText();

private:
    explicit ZorbeDb(dm_dev_id_t device);
    ZorbeDb(const ZorbeDb&);
    ZorbeDb& operator=(const ZorbeDb&);
};

}  // namespace QSnap

#endif  // QSNAP_ZORBEDB_H
