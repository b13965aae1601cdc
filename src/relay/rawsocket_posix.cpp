// The raw calls on POSIX descriptors.

#include "relay/rawsocket.h"

#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace RawSocket {

namespace {

// Narrows the pointer-sized Handle to the int that POSIX calls take; NoHandle stays -1, which they
// refuse with EBADF. rawsocket_shared.h relies on it, so it must be defined before that include.
int os(Handle fd) {
    return int(fd);
}
size_t clampSize(qint64 size) {
    return size_t(size);
}
using AddressLength = socklen_t;

} // namespace

} // namespace RawSocket

#include "relay/rawsocket_shared.h"

namespace RawSocket {

void shutdownSending(Handle fd) {
    if (fd < 0)
        return;
    ::shutdown(os(fd), SHUT_WR);
}

Input peekInput(Handle fd) {
    if (fd < 0)
        return Input::Broken;
    char byte = 0;
    // MSG_PEEK leaves the byte queued for the next real receive, and MSG_DONTWAIT keeps the look
    // from sleeping even on a blocking socket.
    const ssize_t n = ::recv(os(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return Input::Bytes;
    if (n == 0)
        return Input::Ended;
    // EINTR counts as Nothing too, so an interrupted look is not taken for a broken connection.
    return wouldBlock(lastError()) ? Input::Nothing : Input::Broken;
}

void closeSocket(Handle fd) {
    if (fd < 0)
        return;
    ::close(os(fd));
}

int unacknowledged(Handle fd) {
#ifdef TIOCOUTQ
    int queued = 0;
    // A failed ioctl reads as 0, the same as nothing queued; -1 comes only from a build without
    // TIOCOUTQ.
    return ::ioctl(os(fd), TIOCOUTQ, &queued) == 0 ? queued : 0;
#else
    Q_UNUSED(fd)
    return -1;
#endif
}

qint64 pendingInput(Handle fd) {
    if (fd < 0)
        return 0;
    int available = 0;
    return ::ioctl(os(fd), FIONREAD, &available) == 0 ? available : 0;
}

void setNonBlocking(Handle fd) {
    // The flags are read first so that adding O_NONBLOCK keeps the others already set.
    const int flags = ::fcntl(os(fd), F_GETFL);
    if (flags >= 0)
        ::fcntl(os(fd), F_SETFL, flags | O_NONBLOCK);
    ::fcntl(os(fd), F_SETFD, FD_CLOEXEC);
}

int lastError() {
    return errno;
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int brokenPipeError() {
    return EPIPE;
}

qint64 sendSome(Handle fd, const char *data, qint64 size) {
    const ssize_t n = ::send(os(fd), data, clampSize(size), MSG_NOSIGNAL);
    return n < 0 ? -1 : qint64(n);
}

// POSIX sockets need no session started.
Handle startConnect(const SocketSession &, const QHostAddress &address, quint16 port, int &error) {
    sockaddr_storage storage{};
    const AddressLength length = toSockaddr(address, port, storage);
    const int s = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = lastError();
        return NoHandle;
    }
    const Handle fd = s;
    setNoDelay(fd);
    if (::connect(os(fd), reinterpret_cast<sockaddr *>(&storage), length) == 0)
        return fd;
    // Saved before closeSocket(), whose close() may overwrite errno.
    error = lastError();
    // The attempt goes on in the background. `error` keeps EINPROGRESS here, so callers must judge
    // by the returned handle, not by `error`.
    if (error == EINPROGRESS)
        return fd;
    closeSocket(fd);
    return NoHandle;
}

int endError(Handle fd) {
    // Reading SO_ERROR also clears it, so a second call may no longer find the same error.
    if (const int error = pendingError(fd))
        return error;
    // A zero timeout makes this a look, not a wait; poll() reports POLLERR without being asked for
    // it.
    pollfd look{os(fd), POLLIN, 0};
    if (::poll(&look, 1, 0) > 0 && (look.revents & POLLERR))
        return ECONNRESET;
    return 0;
}

} // namespace RawSocket
