// The dump driver: checks that the requested dump can be printed in the
// requested form, optionally releases the hardware semaphores, and prints one
// context, a scan of a range of contexts, the work queue a context points to,
// or a hex dump of context memory. The context and queue-buffer classes are
// chosen by adapter family and context type through the factories; each
// family's factories live in a file of their own.
#ifndef QSNAP_DUMP_H
#define QSNAP_DUMP_H

#include <sys/types.h>

#include <memory>

#include "config.h"
#include "context.h"
#include "hw_access.h"
#include "qbuffer.h"

class Dump {
public:
    Dump(QSnap::HwAccess* hwAccess, Config* config);

    // Performs the configured dump; throws QsnapException on every failure.
    void run();

    // Adapter family of a device kind; "Unsupported Device" for any kind the
    // tool does not serve.
    static QSnap::DeviceFamily::T familyOf(dm_dev_id_t devType);

private:
    void dumpAllContexts(bool printContent);
    void dumpContext(u_int32_t index);
    void dumpWq();
    void dumpWqElements(QSnap::QBuffer* qBuffer);
    void dumpWqElementBlocks(QSnap::QBuffer* qBuffer);
    void dumpIcm();
    void dumpIcm(u_int64_t address, u_int64_t size);

    std::unique_ptr<QSnap::Context> createContext();
    std::unique_ptr<QSnap::Context> createContextNorrel();  // dump_norrel_contexts.cpp
    std::unique_ptr<QSnap::Context> createContextFerrox();  // dump_ferrox_factories.cpp
    std::unique_ptr<QSnap::QBuffer> createQBuffer();
    std::unique_ptr<QSnap::QBuffer> createQBufferNorrel();  // dump_norrel_qbuffers.cpp
    std::unique_ptr<QSnap::QBuffer> createQBufferFerrox();  // dump_ferrox_factories.cpp

    QSnap::HwAccess* _hwAccess;
    Config* _config;
};

#endif  // QSNAP_DUMP_H
