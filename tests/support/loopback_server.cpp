/*
 * Serves simulated devices from a background thread, which start() launches only once the server's
 * own start has succeeded.
 */
#include "support/loopback_server.h"

#include <utility>

namespace test_support {

LoopbackServer::LoopbackServer(devsim::ServerOptions options) : server_(std::move(options)) {}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::add_device(const std::string& name, std::shared_ptr<devsim::Device> dev) {
    server_.add_device(name, std::move(dev));
}

int LoopbackServer::start() {
    const int rc = server_.start();
    if (rc == 0) {
        thread_ = std::thread([this] { server_.run(); });
    }
    return rc;
}

std::string LoopbackServer::device_name(const std::string& name) const {
    return "127.0.0.1:" + std::to_string(server_.port()) + "," + name;
}

void LoopbackServer::stop() {
    // The thread uses server_, so it must be joined before the members go; after a join it is no
    // longer joinable, and a second stop() does nothing.
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

}  // namespace test_support
