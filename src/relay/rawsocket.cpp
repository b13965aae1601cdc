#include "relay/rawsocket.h"

#include <algorithm>
#include <climits>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace RawSocket {

namespace {

#ifdef Q_OS_WIN
SOCKET os(Handle fd) {
    return SOCKET(fd);
}
// Winsock counts in int.
int clampSize(qint64 size) {
    return int(std::min<qint64>(size, INT_MAX));
}
using AddressLength = int;
#else
int os(Handle fd) {
    return int(fd);
}
size_t clampSize(qint64 size) {
    return size_t(size);
}
using AddressLength = socklen_t;
#endif

AddressLength toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage &storage) {
    std::memset(&storage, 0, sizeof storage);
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, 16);
        in6->sin6_scope_id = address.scopeId().toUInt();
        return sizeof *in6;
    }
    auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    in4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof *in4;
}

#ifdef Q_OS_WIN
// Qt starts Winsock for its own sockets; a connection of ours may come before any of them.
bool winsockStarted() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#endif

} // namespace

void resetOnClose(Handle fd) {
    if (fd < 0)
        return;
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
    ::setsockopt(os(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset),
                 sizeof reset);
}

void shutdownSending(Handle fd) {
    if (fd < 0)
        return;
#ifdef Q_OS_WIN
    ::shutdown(os(fd), SD_SEND);
#else
    ::shutdown(os(fd), SHUT_WR);
#endif
}

Input peekInput(Handle fd) {
    if (fd < 0)
        return Input::Broken;
    char byte = 0;
#ifdef Q_OS_WIN
    const int n = ::recv(os(fd), &byte, 1, MSG_PEEK);
#else
    const ssize_t n = ::recv(os(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
#endif
    if (n > 0)
        return Input::Bytes;
    if (n == 0)
        return Input::Ended;
    return wouldBlock(lastError()) ? Input::Nothing : Input::Broken;
}

void cutShort(Handle fd) {
    resetOnClose(fd);
    closeSocket(fd);
}

void closeSocket(Handle fd) {
    if (fd < 0)
        return;
#ifdef Q_OS_WIN
    ::closesocket(os(fd));
#else
    ::close(os(fd));
#endif
}

int unacknowledged(Handle fd) {
#ifdef TIOCOUTQ
    int queued = 0;
    return ::ioctl(os(fd), TIOCOUTQ, &queued) == 0 ? queued : 0;
#else
    Q_UNUSED(fd)
    return -1;
#endif
}

qint64 pendingInput(Handle fd) {
    if (fd < 0)
        return 0;
#ifdef Q_OS_WIN
    u_long available = 0;
    return ::ioctlsocket(os(fd), FIONREAD, &available) == 0 ? qint64(available) : 0;
#else
    int available = 0;
    return ::ioctl(os(fd), FIONREAD, &available) == 0 ? available : 0;
#endif
}

void setNonBlocking(Handle fd) {
#ifdef Q_OS_WIN
    u_long on = 1;
    ::ioctlsocket(os(fd), FIONBIO, &on);
    ::SetHandleInformation(HANDLE(fd), HANDLE_FLAG_INHERIT, 0);
#else
    const int flags = ::fcntl(os(fd), F_GETFL);
    if (flags >= 0)
        ::fcntl(os(fd), F_SETFL, flags | O_NONBLOCK);
    ::fcntl(os(fd), F_SETFD, FD_CLOEXEC);
#endif
}

void setNoDelay(Handle fd) {
    const int on = 1;
    ::setsockopt(os(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

int lastError() {
#ifdef Q_OS_WIN
    return ::WSAGetLastError();
#else
    return errno;
#endif
}

QString errorText(int error) {
    // The system's own words: strerror() on POSIX, FormatMessage() for Winsock's numbers.
    return qt_error_string(error);
}

bool wouldBlock(int error) {
#ifdef Q_OS_WIN
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
#else
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
#endif
}

int brokenPipeError() {
#ifdef Q_OS_WIN
    return WSAECONNABORTED;
#else
    return EPIPE;
#endif
}

qint64 sendSome(Handle fd, const char *data, qint64 size) {
#ifdef Q_OS_WIN
    // Windows raises no signal for a broken connection.
    const int n = ::send(os(fd), data, clampSize(size), 0);
#else
    const ssize_t n = ::send(os(fd), data, clampSize(size), MSG_NOSIGNAL);
#endif
    return n < 0 ? -1 : qint64(n);
}

qint64 receiveSome(Handle fd, char *buffer, qint64 size) {
    const auto n = ::recv(os(fd), buffer, clampSize(size), 0);
    return n < 0 ? -1 : qint64(n);
}

Handle startConnect(const QHostAddress &address, quint16 port, int &error) {
    sockaddr_storage storage{};
    const AddressLength length = toSockaddr(address, port, storage);
#ifdef Q_OS_WIN
    if (!winsockStarted()) {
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
#else
    const int s = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = lastError();
        return NoHandle;
    }
    const Handle fd = s;
#endif
    setNoDelay(fd);
    if (::connect(os(fd), reinterpret_cast<sockaddr *>(&storage), length) == 0)
        return fd;
    error = lastError();
#ifdef Q_OS_WIN
    if (error == WSAEWOULDBLOCK)
        return fd;
#else
    if (error == EINPROGRESS)
        return fd;
#endif
    closeSocket(fd);
    return NoHandle;
}

int pendingError(Handle fd) {
    int error = 0;
    AddressLength length = sizeof error;
    if (::getsockopt(os(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0)
        return lastError();
    return error;
}

int endError(Handle fd) {
#ifdef Q_OS_WIN
    if (const int error = pendingError(fd))
        return error;
    // Wine still marks the reset for a poll.
    WSAPOLLFD look{};
    look.fd = os(fd);
    look.events = POLLRDNORM;
    if (::WSAPoll(&look, 1, 0) > 0 && (look.revents & POLLERR))
        return WSAECONNRESET;
    return 0;
#else
    Q_UNUSED(fd)
    return 0;
#endif
}

QHostAddress peerAddress(Handle fd) {
    if (fd < 0)
        return QHostAddress();
    sockaddr_storage storage{};
    AddressLength length = sizeof storage;
    if (::getpeername(os(fd), reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr *>(&storage));
}

} // namespace RawSocket
