// The simulated adapter's remote server on a loopback port of this
// process, served from a thread of its own from start() until stop() or
// the object goes.
#ifndef TESTS_SUPPORT_LOOPBACK_SERVER_H
#define TESTS_SUPPORT_LOOPBACK_SERVER_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>

#include "devsim.h"
#include "remote_server.h"

namespace test_support {

class LoopbackServer {
public:
    explicit LoopbackServer(devsim::ServerOptions options = devsim::ServerOptions());
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The device that an open naming `name` selects.
    void add_device(const std::string& name, std::shared_ptr<devsim::Device> dev);
    // Listens and starts serving: 0, or an errno value with error() telling
    // why.
    int start();
    const std::string& error() const { return server_.error(); }
    u_int16_t port() const { return server_.port(); }
    // The name a client opens `name` by: "127.0.0.1:PORT,name".
    std::string device_name(const std::string& name) const;
    // Stops serving and waits for the thread (nothing when not serving).
    void stop();

private:
    devsim::RemoteServer server_;
    std::thread thread_;
};

}  // namespace test_support

#endif
