// The run configuration of qsnap, filled from the command line.
#ifndef QSNAP_CONFIG_H
#define QSNAP_CONFIG_H

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "qsnap_common.h"

class Config {
public:
    Config();

    // Throws QsnapException "No device is given" when devicePath is empty.
    void checkConfig();

    std::string devicePath;             // --device: name given to mopen
    QSnap::ContextType::T contextType;  // --source
    u_int16_t gvmi;                     // --gvmi (Norrel devices)
    u_int32_t contextIndex;             // --qp
    DumpType::T dumpType;               // --dump
    int64_t startIndex;                 // --fi; -1 when not given
    u_int32_t numberOfItems;            // --num; 0 means no limit
    QSnap::FormatType::T format;        // --format
    bool clearSemaphore;                // --clear_semaphore
    u_int64_t address;                  // --address: start of a memory dump
    u_int64_t size;                     // --size: bytes of a memory dump
    dm_dev_id_t devType;                // device kind, set after identification
    int fakeTs;                         // --ts; -1 when not given
    int fakeOpcode;                     // --opcode; -1 when not given
    bool addressSet;                    // --address was given
};

// "qsnap, <tool set> <version>, built on <date>, <time>. Git SHA Hash: <id>"
std::string getVersion();

#endif  // QSNAP_CONFIG_H
