#include "relay/rawsocket.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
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

void resetOnClose(qintptr fd) {
    if (fd < 0)
        return;
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset),
                 sizeof reset);
#else
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
}

void shutdownSending(qintptr fd) {
    if (fd < 0)
        return;
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(fd), SD_SEND);
#else
    ::shutdown(int(fd), SHUT_WR);
#endif
}

Input peekInput(qintptr fd) {
    if (fd < 0)
        return Input::Broken;
    char byte = 0;
#ifdef Q_OS_WIN
    const int n = ::recv(SOCKET(fd), &byte, 1, MSG_PEEK);
    const bool nothing = n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
    const ssize_t n = ::recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool nothing = n < 0 && wouldBlock(errno);
#endif
    if (n > 0)
        return Input::Bytes;
    if (n == 0)
        return Input::Ended;
    return nothing ? Input::Nothing : Input::Broken;
}

#ifdef Q_OS_UNIX
void cutShort(int fd) {
    resetOnClose(fd);
    ::close(fd);
}

int unacknowledged(int fd) {
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void setNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}
#endif

} // namespace RawSocket
