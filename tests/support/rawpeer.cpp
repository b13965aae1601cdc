#include "rawpeer.h"

#include "peersockets.h"

using namespace PeerSockets;

namespace {
constexpr int LookMs = 50;
}

RawPeer::RawPeer(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_notifier(qintptr(fd), QSocketNotifier::Read)
    , m_writable(qintptr(fd), QSocketNotifier::Write) {
    setNonBlocking(fd);
    connect(&m_notifier, &QSocketNotifier::activated, this, &RawPeer::take);
    m_writable.setEnabled(false);
    connect(&m_writable, &QSocketNotifier::activated, this, &RawPeer::flush);
    m_look.setInterval(LookMs);
    connect(&m_look, &QTimer::timeout, this, &RawPeer::look);
    m_look.start();
}

void RawPeer::look() {
    if (m_fd < 0) {
        m_look.stop();
        return;
    }
    if (!m_paused && !m_ended)
        take();
    if (m_sent < m_queue.size())
        flush();
}

RawPeer::~RawPeer() {
    close();
}

std::unique_ptr<RawPeer> RawPeer::connectTo(quint16 port) {
    // Blocking, so that connect() returns with the outcome known; the constructor makes the
    // descriptor non-blocking afterwards.
    const int fd = openStream(false);
    const sockaddr_in address = loopback(port);
    if (fd < 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            closeSocket(fd);
        return nullptr;
    }
    return std::make_unique<RawPeer>(fd);
}

void RawPeer::setPaused(bool paused) {
    m_paused = paused;
    m_notifier.setEnabled(!paused && !m_ended && m_fd >= 0);
    // What came meanwhile may be told by no event (Wine).
    if (!paused)
        take();
}

void RawPeer::take() {
    if (m_paused || m_fd < 0)
        return;
    char buffer[65536];
    for (;;) {
        const qint64 n = receive(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_received.append(buffer, n);
            emit receivedMore();
            continue;
        }
        if (n < 0 && wouldBlock())
            return;
        // An ended socket stays readable, so the notifier would keep firing. A read of 0 is an
        // orderly end, a negative one a broken connection.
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
        const qint64 n = sendSome(m_fd, m_queue.constData() + m_sent, m_queue.size() - m_sent);
        if (n > 0) {
            m_sent += n;
            continue;
        }
        if (n < 0 && wouldBlock())
            break;
        // Counting the rest as sent also lets a pending closeWhenSent() go through.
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
        ::shutdown(m_fd, EndSending);
}

void RawPeer::close() {
    if (m_fd < 0)
        return;
    m_notifier.setEnabled(false);
    m_writable.setEnabled(false);
    m_look.stop();
    closeSocket(m_fd);
    m_fd = -1;
}

void RawPeer::reset() {
    if (m_fd < 0)
        return;
    // Lingering for zero seconds makes the close discard unsent data and send a reset instead of
    // an orderly end.
    const linger hard{1, 0};
    setOption(m_fd, SOL_SOCKET, SO_LINGER, hard);
    close();
}

RawListener::RawListener(QObject *parent)
    : QObject(parent) {
    m_fd = openStream(true);
    sockaddr_in address = loopback(0);
    Length length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(m_fd, 4) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_notifier = std::make_unique<QSocketNotifier>(qintptr(m_fd), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &RawListener::acceptWaiting);
    m_look.setInterval(LookMs);
    connect(&m_look, &QTimer::timeout, this, &RawListener::acceptWaiting);
    m_look.start();
}

void RawListener::acceptWaiting() {
    const int fd = acceptFrom(m_fd);
    if (fd < 0)
        return;
    m_peer = std::make_unique<RawPeer>(fd);
    emit accepted(m_peer.get());
}

RawListener::~RawListener() {
    m_look.stop();
    m_notifier.reset();
    if (m_fd >= 0)
        closeSocket(m_fd);
}
