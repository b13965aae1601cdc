#include "relay/closingsocket.h"

#include "relay/rawsocket.h"

using namespace RawSocket;

ClosingSocket::ClosingSocket(RawSocket::Handle fd, QByteArray queue, int flushLimitMs,
                             QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_queue(std::move(queue))
    , m_writable(fd, QSocketNotifier::Write)
    , m_readable(fd, QSocketNotifier::Read) {
    connect(&m_writable, &QSocketNotifier::activated, this, &ClosingSocket::flush);
    connect(&m_readable, &QSocketNotifier::activated, this, &ClosingSocket::discard);
    // The system tells no event when its queue empties; a short look now and then does.
    m_check.setInterval(20);
    connect(&m_check, &QTimer::timeout, this, &ClosingSocket::check);
    QTimer::singleShot(flushLimitMs, this, [this] { finish(true); });
    if (unacknowledged(m_fd) < 0)
        m_check.start();
    flush();
    // A peer that closed before this socket was watched may be told by no event (Wine).
    discard();
}

void ClosingSocket::check() {
    if (m_fd < 0)
        return;
    const int unsent = unacknowledged(m_fd);
    if (unsent == 0)
        finish(false);
    if (unsent >= 0)
        return;
    // Where the system does not tell what it still holds (Winsock), the look is for room and
    // for the peer's close, which Wine at times does not tell either.
    if (m_sent < m_queue.size())
        flush();
    if (!m_peerEnded)
        discard();
}

ClosingSocket::~ClosingSocket() {
    end(true);
}

void ClosingSocket::flush() {
    while (m_sent < m_queue.size()) {
        const qint64 n = sendSome(m_fd, m_queue.constData() + m_sent, m_queue.size() - m_sent);
        if (n > 0) {
            m_sent += n;
            continue;
        }
        if (n < 0 && wouldBlock(lastError()))
            return;
        finish(true);
        return;
    }
    m_writable.setEnabled(false);
    m_queue.clear();
    shutdownSending(m_fd);
    if (unacknowledged(m_fd) >= 0)
        m_check.start();
    else if (m_peerEnded)
        finish(false);
}

// What the peer still sends is not read by anyone; its close ends the wait. Its end of sending
// alone does not while bytes queued here have yet to go: it may still be reading.
void ClosingSocket::discard() {
    char sink[4096];
    while (m_fd >= 0) {
        const qint64 n = receiveSome(m_fd, sink, sizeof sink);
        if (n > 0)
            continue;
        if (n < 0 && wouldBlock(lastError()))
            return;
        if (n == 0 && m_sent < m_queue.size()) {
            m_peerEnded = true;
            m_readable.setEnabled(false);
            return;
        }
        finish(n < 0);
        return;
    }
}

void ClosingSocket::finish(bool cut) {
    if (m_fd < 0)
        return;
    end(cut);
    deleteLater();
}

void ClosingSocket::end(bool cut) {
    if (m_fd < 0)
        return;
    m_writable.setEnabled(false);
    m_readable.setEnabled(false);
    m_check.stop();
    if (cut)
        cutShort(m_fd);
    else
        closeSocket(m_fd);
    m_fd = RawSocket::NoHandle;
}
