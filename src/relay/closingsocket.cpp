#include "relay/socketcontrol.h"

#ifdef VANTOREL_RAW_SOCKETS

#include "relay/closingsocket.h"
#include "relay/rawsocket.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

using namespace RawSocket;

ClosingSocket::ClosingSocket(int fd, QByteArray queue, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_queue(std::move(queue))
    , m_writable(qintptr(fd), QSocketNotifier::Write)
    , m_readable(qintptr(fd), QSocketNotifier::Read) {
    connect(&m_writable, &QSocketNotifier::activated, this, &ClosingSocket::flush);
    connect(&m_readable, &QSocketNotifier::activated, this, &ClosingSocket::discard);
    // The system tells no event when its queue empties; a short look now and then does.
    m_check.setInterval(20);
    connect(&m_check, &QTimer::timeout, this, [this] {
        if (unacknowledged(m_fd) == 0)
            finish(false);
    });
    QTimer::singleShot(SocketControl::FlushLimitMs, this, [this] { finish(true); });
    flush();
}

ClosingSocket::~ClosingSocket() {
    end(true);
}

void ClosingSocket::flush() {
    while (m_sent < m_queue.size()) {
        const ssize_t n = ::send(m_fd, m_queue.constData() + m_sent,
                                 size_t(m_queue.size() - m_sent), MSG_NOSIGNAL);
        if (n > 0) {
            m_sent += n;
            continue;
        }
        if (n < 0 && wouldBlock(errno))
            return;
        finish(true);
        return;
    }
    m_writable.setEnabled(false);
    m_queue.clear();
    shutdownSending(m_fd);
    m_check.start();
}

// What the peer still sends is not read by anyone; its close ends the wait.
void ClosingSocket::discard() {
    char sink[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, sink, sizeof sink, 0);
        if (n > 0)
            continue;
        if (n < 0 && wouldBlock(errno))
            return;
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
        ::close(m_fd);
    m_fd = -1;
}

#endif // VANTOREL_RAW_SOCKETS
