// The raw calls on Winsock's SOCKETs.

#include "relay/rawsocket.h"

#include "relay/socketsession.h"

#include <algorithm>
#include <climits>

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>

namespace RawSocket {

namespace {

SOCKET os(Handle fd) {
    return SOCKET(fd);
}
// Winsock counts in int.
int clampSize(qint64 size) {
    return int(std::min<qint64>(size, INT_MAX));
}
using AddressLength = int;

} // namespace

} // namespace RawSocket

#include "relay/rawsocket_shared.h"

namespace RawSocket {

void shutdownSending(Handle fd) {
    if (fd < 0)
        return;
    ::shutdown(os(fd), SD_SEND);
}

Input peekInput(Handle fd) {
    if (fd < 0)
        return Input::Broken;
    char byte = 0;
    const int n = ::recv(os(fd), &byte, 1, MSG_PEEK);
    if (n > 0)
        return Input::Bytes;
    if (n == 0)
        return Input::Ended;
    return wouldBlock(lastError()) ? Input::Nothing : Input::Broken;
}

void closeSocket(Handle fd) {
    if (fd < 0)
        return;
    ::closesocket(os(fd));
}

int unacknowledged(Handle) {
    return -1;
}

qint64 pendingInput(Handle fd) {
    if (fd < 0)
        return 0;
    u_long available = 0;
    return ::ioctlsocket(os(fd), FIONREAD, &available) == 0 ? qint64(available) : 0;
}

void setNonBlocking(Handle fd) {
    u_long on = 1;
    ::ioctlsocket(os(fd), FIONBIO, &on);
    ::SetHandleInformation(HANDLE(fd), HANDLE_FLAG_INHERIT, 0);
}

int lastError() {
    return ::WSAGetLastError();
}

bool wouldBlock(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

int brokenPipeError() {
    return WSAECONNABORTED;
}

qint64 sendSome(Handle fd, const char *data, qint64 size) {
    // Windows raises no signal for a broken connection.
    const int n = ::send(os(fd), data, clampSize(size), 0);
    return n < 0 ? -1 : qint64(n);
}

// Qt starts Winsock for its own sockets; a connection of ours may come before any of them, so
// the session handed in keeps Winsock started for ours.
Handle startConnect(const SocketSession &sockets, const QHostAddress &address, quint16 port,
                    int &error) {
    sockaddr_storage storage{};
    const AddressLength length = toSockaddr(address, port, storage);
    if (!sockets.started()) {
        error = WSANOTINITIALISED;
        return NoHandle;
    }
    const SOCKET s = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = lastError();
        return NoHandle;
    }
    const Handle fd = Handle(s);
    setNonBlocking(fd);
    setNoDelay(fd);
    if (::connect(os(fd), reinterpret_cast<sockaddr *>(&storage), length) == 0)
        return fd;
    error = lastError();
    if (error == WSAEWOULDBLOCK)
        return fd;
    closeSocket(fd);
    return NoHandle;
}

int endError(Handle fd) {
    if (const int error = pendingError(fd))
        return error;
    // Wine still marks the reset for a poll.
    WSAPOLLFD look{};
    look.fd = os(fd);
    look.events = POLLRDNORM;
    if (::WSAPoll(&look, 1, 0) > 0 && (look.revents & POLLERR))
        return WSAECONNRESET;
    return 0;
}

} // namespace RawSocket
