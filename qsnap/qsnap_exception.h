// The one exception type of qsnap: it carries the complete text the user
// sees after the "-E- " prefix. Thrown by value, caught by reference.
#ifndef QSNAP_QSNAP_EXCEPTION_H
#define QSNAP_QSNAP_EXCEPTION_H

#include <string>

namespace QSnap {

class QsnapException {
public:
    explicit QsnapException(const char* msg) : _msg(msg ? msg : "") {}
    explicit QsnapException(const std::string& msg) : _msg(msg) {}

    const char* what_s() const { return _msg.c_str(); }
    std::string what() const { return _msg; }

private:
    std::string _msg;
};

} // namespace QSnap

#endif // QSNAP_QSNAP_EXCEPTION_H
