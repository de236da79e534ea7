// The one exception type of qsnap: it carries the complete text the user
// sees after the "-E- " prefix, and beside it the status code of the call
// that failed and what kind of failure it was, so that a scan can tell a
// device it cannot reach from a single context the device turned down.
// Thrown by value, caught by reference.
#ifndef QSNAP_QSNAP_EXCEPTION_H
#define QSNAP_QSNAP_EXCEPTION_H

#include <string>

namespace QSnap {

class QsnapException {
public:
    enum Kind {
        GENERAL = 0,           // any other failure (texts, lookups, arguments)
        ACCESS_FAILURE = 1,    // the device or its interface could not be used
        CONTEXT_REJECTED = 2,  // the device refused this one context or entry
        SCAN_REFUSED = 3       // the device refused every context of a scan; told on
                               // standard error, since standard output holds the scan
    };

    explicit QsnapException(const char* msg) : _msg(msg ? msg : ""), _status(0), _kind(GENERAL) {}
    explicit QsnapException(const std::string& msg) : _msg(msg), _status(0), _kind(GENERAL) {}
    QsnapException(const std::string& msg, int status, Kind kind) : _msg(msg), _status(status), _kind(kind) {}

    const char* what_s() const { return _msg.c_str(); }
    std::string what() const { return _msg; }
    int status() const { return _status; }
    Kind kind() const { return _kind; }

private:
    std::string _msg;
    int _status;
    Kind _kind;
};

}  // namespace QSnap

#endif  // QSNAP_QSNAP_EXCEPTION_H
