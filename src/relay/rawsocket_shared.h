#pragma once

// The system calls that read the same on POSIX and Winsock, for the two files that make them
// (rawsocket_posix.cpp, rawsocket_winsock.cpp; the build compiles one). Each includes its
// system's socket headers and says, in RawSocket's unnamed namespace, what the system calls a
// socket (`os(fd)`) and an address's length (`AddressLength`), then includes this.

#include "relay/rawsocket.h"

#include <cstring>

namespace RawSocket {

namespace {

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

void setNoDelay(Handle fd) {
    const int on = 1;
    ::setsockopt(os(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

qint64 receiveSome(Handle fd, char *buffer, qint64 size) {
    const auto n = ::recv(os(fd), buffer, clampSize(size), 0);
    return n < 0 ? -1 : qint64(n);
}

int pendingError(Handle fd) {
    int error = 0;
    AddressLength length = sizeof error;
    if (::getsockopt(os(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0)
        return lastError();
    return error;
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
