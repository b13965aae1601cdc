#include "relay/rawsocket.h"

// What the raw calls do alike on every system; the calls themselves are in rawsocket_posix.cpp or
// rawsocket_winsock.cpp.

namespace RawSocket {

void cutShort(Handle fd) {
    resetOnClose(fd);
    closeSocket(fd);
}

QString errorText(int error) {
    // The system's own words: strerror() on POSIX, FormatMessage() for Winsock's numbers.
    return qt_error_string(error);
}

} // namespace RawSocket
