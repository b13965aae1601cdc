#include "rawpeer.h"

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

RawPeer::RawPeer(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_notifier(qintptr(fd), QSocketNotifier::Read)
    , m_writable(qintptr(fd), QSocketNotifier::Write) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    connect(&m_notifier, &QSocketNotifier::activated, this, &RawPeer::take);
    m_writable.setEnabled(false);
    connect(&m_writable, &QSocketNotifier::activated, this, &RawPeer::flush);
}

RawPeer::~RawPeer() {
    close();
}

std::unique_ptr<RawPeer> RawPeer::connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<RawPeer>(fd);
}

void RawPeer::take() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_received.append(buffer, n);
            emit receivedMore();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        m_notifier.setEnabled(false);
        m_ended = true;
        m_broken = n < 0;
        emit peerEnded();
        return;
    }
}

void RawPeer::send(QByteArrayView bytes) {
    m_queue.append(bytes);
    flush();
}

void RawPeer::flush() {
    while (m_fd >= 0 && m_sent < m_queue.size()) {
        const ssize_t n = ::send(m_fd, m_queue.constData() + m_sent,
                                 size_t(m_queue.size() - m_sent), MSG_NOSIGNAL);
        if (n > 0) {
            m_sent += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        m_sent = m_queue.size(); // the peer is gone: nothing more can be sent
    }
    const bool done = m_sent == m_queue.size();
    m_writable.setEnabled(m_fd >= 0 && !done);
    if (done && m_closeWhenSent)
        close();
}

void RawPeer::closeWhenSent() {
    m_closeWhenSent = true;
    flush();
}

void RawPeer::endSending() {
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

void RawPeer::close() {
    if (m_fd < 0)
        return;
    m_notifier.setEnabled(false);
    m_writable.setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
}

void RawPeer::reset() {
    if (m_fd < 0)
        return;
    const linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

RawListener::RawListener(QObject *parent)
    : QObject(parent) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(m_fd, 4) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_notifier = std::make_unique<QSocketNotifier>(qintptr(m_fd), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        m_peer = std::make_unique<RawPeer>(fd);
        emit accepted(m_peer.get());
    });
}

RawListener::~RawListener() {
    m_notifier.reset();
    ::close(m_fd);
}
