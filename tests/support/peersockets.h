#pragma once

// The few BSD socket calls the test peers make on plain descriptors, on POSIX systems and on
// Winsock alike. Winsock's SOCKET fits the int the peers keep: Qt hands it out as a qintptr too.

#include <QtGlobal>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX // std::min and std::max, not the macros
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace PeerSockets {

#ifdef Q_OS_WIN
using Length = int;
constexpr int NoSignal = 0; // Winsock raises no signal for a broken connection
constexpr int EndSending = SD_SEND;
#else
using Length = socklen_t;
constexpr int NoSignal = MSG_NOSIGNAL;
constexpr int EndSending = SHUT_WR;
#endif

// A TCP socket, not inherited by child processes; non-blocking if asked.
inline int openStream(bool nonBlocking) {
#ifdef Q_OS_WIN
    // Qt starts Winsock only once it makes a socket of its own; a peer may come first.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    u_long on = nonBlocking ? 1 : 0;
    ::ioctlsocket(s, FIONBIO, &on);
    return int(s);
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
#endif
}

inline void setNonBlocking(int fd) {
#ifdef Q_OS_WIN
    u_long on = 1;
    ::ioctlsocket(SOCKET(fd), FIONBIO, &on);
#else
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#endif
}

inline void closeSocket(int fd) {
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(fd));
#else
    ::close(fd);
#endif
}

inline int acceptFrom(int listener) {
#ifdef Q_OS_WIN
    const SOCKET s = ::accept(SOCKET(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : int(s);
#else
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

inline qint64 receive(int fd, char *buffer, qint64 size) {
#ifdef Q_OS_WIN
    return ::recv(SOCKET(fd), buffer, int(size), 0);
#else
    return ::recv(fd, buffer, size_t(size), 0);
#endif
}

inline qint64 sendSome(int fd, const char *data, qint64 size) {
#ifdef Q_OS_WIN
    return ::send(SOCKET(fd), data, int(size), NoSignal);
#else
    return ::send(fd, data, size_t(size), NoSignal);
#endif
}

template <typename Value> int setOption(int fd, int level, int name, const Value &value) {
#ifdef Q_OS_WIN
    return ::setsockopt(SOCKET(fd), level, name, reinterpret_cast<const char *>(&value),
                        int(sizeof value));
#else
    return ::setsockopt(fd, level, name, &value, sizeof value);
#endif
}

// The last call found nothing to do now; another try later may.
inline bool wouldBlock() {
#ifdef Q_OS_WIN
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

// Whether the system would take more bytes on the socket now.
inline bool writable(int fd) {
#ifdef Q_OS_WIN
    WSAPOLLFD ready{SOCKET(fd), POLLOUT, 0};
    return ::WSAPoll(&ready, 1, 0) > 0;
#else
    pollfd ready{fd, POLLOUT, 0};
    return ::poll(&ready, 1, 0) > 0;
#endif
}

inline sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// The socket's own port, or its peer's; 0 when it has none.
inline quint16 portOf(int fd, bool peer) {
    sockaddr_in address{};
    Length length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
#ifdef Q_OS_WIN
    const SOCKET s = SOCKET(fd);
#else
    const int s = fd;
#endif
    const int result = peer ? ::getpeername(s, raw, &length) : ::getsockname(s, raw, &length);
    return result == 0 ? ntohs(address.sin_port) : 0;
}

} // namespace PeerSockets
