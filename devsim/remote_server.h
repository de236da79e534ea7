// The remote register-access protocol served over TCP and UDP on one port
// of a loopback address, for several clients at once: NUL-terminated ASCII
// requests, one reply each.
#ifndef DEVSIM_REMOTE_SERVER_H
#define DEVSIM_REMOTE_SERVER_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim.h"

namespace devsim {

struct ServerOptions {
    std::string listen = "127.0.0.1";
    // A non-loopback `listen` address is accepted only inside this named
    // network namespace ("ip netns add NAME"), which a test makes for itself.
    std::string netns;
    u_int16_t port = 0;  // 0: any free port
    // Answer to "V": "1.1", "1.2", "2.0", "error", "garbage" or "none".
    std::string version_reply = "1.2";
    // Malformed replies for tests, "" for none; see malformed_modes().
    std::string malformed;
    // File that receives every byte the server receives, in order.
    std::string transcript;
    // Called with every request (without its NUL) and the reply built for it.
    std::function<void(const std::string& request, const std::string& reply)> observer;
};

// Names of the malformed-reply modes (N stands for a number of requests).
const std::vector<std::string>& malformed_modes();

class RemoteServer {
public:
    explicit RemoteServer(ServerOptions opts);
    ~RemoteServer();
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    // The device that an open request naming `name` selects.
    void add_device(const std::string& name, std::shared_ptr<Device> dev);
    Device* device(const std::string& name) const;

    // Binds TCP and UDP; 0, or an errno value with `error()` telling why.
    int start();
    const std::string& error() const { return error_; }
    u_int16_t port() const { return port_; }

    // Serves until stop() (which any thread may call).
    void run();
    void stop();

    // Builds the reply to one request; `close_after` asks to end a TCP
    // connection after sending it, `reply_none` to send nothing.
    struct Session {
        Device* dev = nullptr;
        u_int32_t dtype = 0;
        int requests_after_open = 0;
        unsigned long counted = 0;  // requests on the open device (silent-after=N, close-after=N)
    };
    std::string handle(Session& s, const std::string& req, bool udp, bool* close_after, bool* reply_none);

private:
    // A TCP client: its unparsed input and the replies it has not taken
    // yet, so that a client that stops reading never holds up the others.
    struct Conn {
        int fd;
        std::string in;
        std::string out;
        Session session;
        bool closing = false;  // closed once `out` has gone
    };
    void record(const char* data, size_t n);
    bool unterminated(const std::string& reply) const;
    void serve_tcp(Conn& c, bool* drop);
    void flush_tcp(Conn& c, bool* drop);
    void serve_udp();

    ServerOptions opts_;
    std::map<std::string, std::shared_ptr<Device>> devices_;
    int tcp_ = -1, udp_ = -1;
    int wake_[2] = {-1, -1};
    u_int16_t port_ = 0;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::map<std::string, std::pair<std::string, Session>> udp_peers_;
    bool long_reply_sent_ = false;
    // "silent-after" or "close-after" and its N, for those modes.
    std::string counted_;
    unsigned long count_limit_ = 0;
};

// Whether `mode` is a counted mode ("silent-after=N", "close-after=N"); its
// name and N.
bool counted_mode(const std::string& mode, std::string* name, unsigned long* n);

}  // namespace devsim

#endif
